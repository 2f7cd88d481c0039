#pragma once
// Float to 32-bit integer conversion with the result the original program got
// from the x86 truncating conversion: toward zero, and INT_MIN for NaN and for
// every value outside the 32-bit range. A bare cast of such values is
// undefined behaviour, and stored data can produce them (t * rate, width * t).
#include <cmath>
#include <cstdint>
#include <limits>

namespace qb {

inline std::int32_t truncate_to_int32(float x) {
    // 2^31 is exactly representable; every float below it and above -2^31 - 1
    // truncates into range.
    if (!(x > -2147483649.0f && x < 2147483648.0f)) return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(x);
}

}  // namespace qb
