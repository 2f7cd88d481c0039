#pragma once
// The arithmetic of the script vector class and the scalar maths natives,
// each in the float operation order that scripts were written against. An
// empty optional means "write nothing": zero lengths and zero divisors leave
// the script's vector as it was.
#include <cstdint>
#include <optional>

#include "game/natives/rotation.h"

namespace game {

// sqrt((x·x + y·y) + z·z).
float vector_length(const Vec3& v);

// v mirrored at the surface normal n, keeping v's length. The normal is used
// as given, not normalised: scripts pass scaled normals and rely on the result.
std::optional<Vec3> reflect_vector(const Vec3& v, const Vec3& n);

// Every row of a coordinate system mirrored at the normal n.
Rows reflect_rows(const Rows& rows, const Vec3& n);

// Each sign bit flipped: 0 becomes -0.
inline Vec3 reverse_vector(const Vec3& v) { return {-v[0], -v[1], -v[2]}; }

inline Vec3 scale_vector(const Vec3& v, float s) { return {v[0] * s, v[1] * s, v[2] * s}; }
inline Vec3 multiply_vectors(const Vec3& v, const Vec3& w) { return {v[0] * w[0], v[1] * w[1], v[2] * w[2]}; }
// Skips only a divisor equal to 0; a NaN divisor divides.
std::optional<Vec3> divide_vector(const Vec3& v, float s);
inline Vec3 add_vectors(const Vec3& v, const Vec3& w) { return {v[0] + w[0], v[1] + w[1], v[2] + w[2]}; }
// The scalar goes to every component.
inline Vec3 add_to_vector(const Vec3& v, float s) { return {v[0] + s, v[1] + s, v[2] + s}; }
inline Vec3 subtract_vectors(const Vec3& v, const Vec3& w) { return {v[0] - w[0], v[1] - w[1], v[2] - w[2]}; }
std::optional<Vec3> normalize_vector(const Vec3& v);
std::optional<Vec3> set_vector_length(const Vec3& v, float length);

float smooth_fast_to_stop(float t);
float smooth_stop_to_fast(float t);
float difference_between(float a, float b);
// pow in doubles; results outside the int range, and NaN, give INT_MIN.
std::int32_t raise_to_power(std::int32_t base, std::int32_t exponent);

// a at f ≤ 0, b at f ≥ 1, the straight line between.
float slide_to(float a, float b, float f);

// A placement's translation moved a part of the way to a target: all of it
// when steps ≤ 1.5, else 1/steps of the distance.
Vec3 slide_towards(const Vec3& t, const Vec3& target, float steps);

}  // namespace game
