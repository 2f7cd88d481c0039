/*
 * Computes lengths, mirror images, rescaled vectors and easing values from three-float vectors and
 * single numbers. No function keeps state, so results depend on the arguments alone and calls need
 * no order. Where a length is needed it comes from vector_length, and a length that cannot be
 * divided by ends in an empty result instead of a vector.
 */
#include "game/natives/vector_maths.h"

#include <cmath>

#include "data/float_int.h"

namespace game {

float vector_length(const Vec3& v) { return std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]); }

std::optional<Vec3> reflect_vector(const Vec3& v, const Vec3& n) {
    const float l = vector_length(v);
    if (l == 0) return std::nullopt;
    const Vec3 u{v[0] / l, v[1] / l, v[2] / l};
    const float d = (u[0] * n[0] + u[1] * n[1]) + u[2] * n[2];
    // For v = (3, -4, 0) and n = (0, 1, 0), l is 5, d is -0.8 and e is -1.6, so y becomes (-0.8 +
    // 1.6) · 5 = 4 and the result is (3, 4, 0).
    const float e = d + d;
    return Vec3{(u[0] - e * n[0]) * l, (u[1] - e * n[1]) * l, (u[2] - e * n[2]) * l};
}

Rows reflect_rows(const Rows& rows, const Vec3& n) {
    const float* r0 = &rows[0];
    Vec3 t{n[1] * r0[2] - n[2] * r0[1], n[2] * r0[0] - n[0] * r0[2], n[0] * r0[1] - n[1] * r0[0]};
    const float lt = vector_length(t);
    if (lt > 0) t = {t[0] / lt, t[1] / lt, t[2] / lt};
    const Vec3 s{n[1] * t[2] - n[2] * t[1], n[2] * t[0] - n[0] * t[2], n[0] * t[1] - n[1] * t[0]};
    Rows result;
    // Each row is split into its parts along s, t and n and rebuilt with the part along n negated:
    // with n = (0, 1, 0), the identity's row 1 becomes (0, -1, 0).
    for (int i = 0; i < 3; ++i) {
        const float* r = &rows[3 * i];
        const float a = (s[0] * r[0] + s[1] * r[1]) + s[2] * r[2];
        const float b = (r[0] * t[0] + t[1] * r[1]) + r[2] * t[2];
        const float c = -((r[0] * n[0] + r[1] * n[1]) + r[2] * n[2]);
        result[3 * i] = (s[0] * a + b * t[0]) + n[0] * c;
        result[3 * i + 1] = (s[1] * a + t[1] * b) + n[1] * c;
        result[3 * i + 2] = (a * s[2] + b * t[2]) + c * n[2];
    }
    return result;
}

std::optional<Vec3> divide_vector(const Vec3& v, float s) {
    if (s == 0) return std::nullopt;
    return Vec3{v[0] / s, v[1] / s, v[2] / s};
}

std::optional<Vec3> normalize_vector(const Vec3& v) {
    const float l = vector_length(v);
    // Written as a negation so that a NaN length is refused as well as 0.
    if (!(l > 0)) return std::nullopt;
    return Vec3{v[0] / l, v[1] / l, v[2] / l};
}

std::optional<Vec3> set_vector_length(const Vec3& v, float length) {
    const float l = vector_length(v);
    if (!(l > 0)) return std::nullopt;
    return Vec3{(v[0] / l) * length, (v[1] / l) * length, (v[2] / l) * length};
}

float smooth_fast_to_stop(float t) {
    const float d = 1 - t;
    return 1 - d * d;
}

float smooth_stop_to_fast(float t) { return t * t; }

float difference_between(float a, float b) { return std::fabs(a - b); }

std::int32_t raise_to_power(std::int32_t base, std::int32_t exponent) {
    return qb::truncate_to_int32(std::pow(double(base), double(exponent)));
}

float slide_to(float a, float b, float f) {
    // Returning b itself avoids the rounding of a + (b - a), which need not give b exactly.
    if (f >= 1) return b;
    if (f <= 0) return a;
    return a + (b - a) * f;
}

Vec3 slide_towards(const Vec3& t, const Vec3& target, float steps) {
    if (steps <= 1.5f) return target;
    Vec3 r;
    // Calling this with steps counting down 4, 3, 2, 1 moves evenly: from 10 towards 2 it gives 8,
    // 6, 4 and then the target.
    for (int i = 0; i < 3; ++i) r[i] = t[i] - (t[i] - target[i]) / steps;
    return r;
}

}  // namespace game
