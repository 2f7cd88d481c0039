#pragma once
// Float to integer conversions with the results the original program got from
// the x86 truncating conversions: toward zero, and the most negative value
// for NaN and for every value outside the target's range. A bare cast of such
// values is undefined behaviour, and stored data and scripts produce them
// (t * rate, width * t, a script's (int) of a huge float). Every float to int
// conversion of a value that may be out of range goes through these.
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

inline std::int32_t truncate_to_int32(double x) {
    if (!(x > -2147483649.0 && x < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(x);
}

inline std::int64_t truncate_to_int64(double x) {
    // -2^63 and 2^63 are exact doubles; the range is [-2^63, 2^63).
    if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0))
        return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(x);
}

// The compiler's constant folds, casts and enum values saturate instead:
// NaN gives 0 and values beyond the range give its nearest end, so a folded
// constant never depends on a conversion the hardware leaves undefined.
inline std::int64_t saturate_to_int64(double x) {
    if (x != x) return 0;
    if (x >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (x < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(x);
}

}  // namespace qb
