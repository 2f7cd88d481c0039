// The p-code reader over arbitrary bytes, then everything a read p-code
// answers: qualified names, the compiled elements and the listing.
#include <cstddef>
#include <cstdint>

#include "vm/compiler/pcode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qb::Contents in{qb::Bytes(data, data + size), 0};
    try {
        const qb::PCode pcode = qb::PCode::parse(in);
        for (std::uint64_t i = 0; i < pcode.elements.size(); ++i) (void)pcode.qualified_name(i);
        (void)vm::compiled_elements(pcode);
        (void)pcode.text();
    } catch (const qb::FormatError&) {
    }
    return 0;
}
