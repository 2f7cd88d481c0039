#pragma once
// The arrays that hosts keep in script memory for scripts to index: a
// 12-byte {data, length, capacity} value of 32-bit words and an element
// block of 32-bit words at `data`. The common case of indexing one is told
// here once, for the host's natives and for the executor, which does it in
// place of a call when the host declares a native's form (NativeForm).
#include <cstdint>

#include "data/byte_order.h"
#include "vm/memory.h"

namespace vm {

// The address of element i of the array whose value is at `array`, when the
// value lies below memory's top, `array` is not 0, i is not negative as an
// int and the array holds it (i below both its length and its capacity);
// 0 otherwise (and where the address itself comes out 0).
[[gnu::always_inline]] inline std::uint32_t held_element(const Memory& m, std::uint32_t array, std::uint32_t i) {
    if (array == 0 || std::int32_t(i) < 0 || std::uint64_t(array) + 12 > m.top()) return 0;
    const std::uint8_t* value = m.base() + array;
    const std::uint32_t data = qb::load_le<std::uint32_t>(value);
    const std::uint32_t length = qb::load_le<std::uint32_t>(value + 4);
    const std::uint32_t capacity = qb::load_le<std::uint32_t>(value + 8);
    if (i >= length || i >= capacity) return 0;
    return data + 4 * i;
}

}  // namespace vm
