#pragma once
// Rotations as scripts and actors hold them: nine floats in rows, row 0 the X
// axis, row 1 Y and row 2 Z of the turned thing in its parent's coordinates,
// so a direction d maps to d.x·X + d.y·Y + d.z·Z. Frames are right-handed,
// quaternions run x, y, z, w, angles are radians. Every operation keeps its
// float operations in one fixed order: scripts, replays and network states
// depend on the exact bits.
#include <array>
#include <optional>

namespace game {

using Rows = std::array<float, 9>;
using Vec3 = std::array<float, 3>;
using Quat = std::array<float, 4>;

// π/180 rounded to float; the "Deg" natives multiply by it on the way in and
// divide by it on the way out.
inline constexpr float kDegree = 0.017453292f;

inline constexpr Rows kIdentityRows{1, 0, 0, 0, 1, 0, 0, 0, 1};

// Turns every row about the parent's axis (0 X, 1 Y, anything else Z) by
// +angle, counter-clockwise seen from the positive axis.
void rotate_rows(Rows& rows, int axis, float angle);

// Turns the frame about its own axis: the rows become A × rows with A the
// parent-axis turn of the identity by -angle, so on the identity this turns
// the other way from rotate_rows.
void rotate_rows_local(Rows& rows, int axis, float angle);

// One vector turned about a world axis with the formulas of rotate_rows.
Vec3 rotate_vector(const Vec3& v, int axis, float angle);

// A frame whose Z axis is the direction (normalised when not zero) and whose
// Y axis leans towards up; X = Y × Z is not normalised again.
Rows rows_from_direction(const Vec3& direction, const Vec3& up);

// The local rotation that points an object's world Z axis along a world
// direction: nothing for a direction of length 0 or less. `parent` is the
// rotation of the parent's world placement, null for a root.
std::optional<Rows> point_z_rows(const Vec3& direction, const Rows* parent);

Quat to_quat(const Rows& rows);

// Spherical interpolation from a (t = 0) to b (t = 1), the shorter way; t is
// not clamped.
Rows slerp_rotation(const Rows& a, const Rows& b, float t);

// a × b: b applied after a.
Rows multiply_rows(const Rows& a, const Rows& b);

// v.x·row 0 + v.y·row 1 + v.z·row 2.
Vec3 vector_times_rows(const Vec3& v, const Rows& rows);

// (row 0 · v, row 1 · v, row 2 · v): a world direction in the frame of the
// rows.
Vec3 rows_times_vector(const Rows& rows, const Vec3& v);

// The turn of an actor towards a direction given in its own frame, as the
// angles about X, Y and Z (radians) that the actor's rotation is then turned
// by in that order. A limit of 0 holds that angle at 0; any other limit caps
// its size. The limits are compared with the radians as they are: scripts
// pass degrees there and rely on it.
Vec3 turn_angles(const Vec3& local_direction, const Vec3& limits);

// The rotation moved towards a target in `steps` steps: the target itself
// below 1.5 steps, else a slerp by 1/steps.
Rows rotate_to(const Rows& rows, const Rows& target, float steps);

// A translation moved by a[0]·X + a[1]·Y + a[2]·Z of the rows.
Vec3 move_local(const Vec3& t, const Rows& rows, const Vec3& a);

// A translation moved by d along row `axis` (0 X, 1 Y, 2 Z) of the rows.
Vec3 move_along_row(const Vec3& t, const Rows& rows, int axis, float d);

// The degree-based trigonometry of scripts.
float sin_deg(float degrees);
float cos_deg(float degrees);
float atan2_deg(float y, float x);

// A coordinate system's turn about one axis (0 X, 1 Y, 2 Z), in degrees:
// atan2(-m7, m8), atan2(-m2, m0) and atan2(m1, m0).
float rows_angle_deg(const Rows& rows, int axis);

}  // namespace game
