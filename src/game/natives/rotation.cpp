/*
 * Turns, builds and blends 3x3 rotations kept as nine floats, row by row: the X, Y and Z axes of a
 * frame, written in the frame around it. Vectors multiply from the left, so vector_times_rows
 * carries a local vector outward, and rows_times_vector carries it back in when the rows are
 * orthonormal. Blending goes through quaternions ordered x, y, z, w, and to_quat and the end of
 * slerp_rotation must agree on that layout. No state is kept between calls.
 */
#include "game/natives/rotation.h"

#include <cmath>

namespace game {
namespace {

float dot(const float* a, const Vec3& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }

float length(const Vec3& v) { return std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]); }

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Counterclockwise about a positive axis: a quarter turn about axis 2 takes (1, 0, 0) to (0, 1,
// 0). Any axis other than 0 or 1 counts as Z.
Vec3 turn(const Vec3& v, int axis, float c, float s) {
    const float x = v[0], y = v[1], z = v[2];
    switch (axis) {
    case 0: return {x, y * c - z * s, y * s + z * c};
    case 1: return {x * c + z * s, y, -x * s + z * c};
    default: return {x * c - y * s, x * s + y * c, z};
    }
}

Vec3 row(const Rows& rows, int i) { return {rows[3 * i], rows[3 * i + 1], rows[3 * i + 2]}; }

void set_row(Rows& rows, int i, const Vec3& v) {
    rows[3 * i] = v[0];
    rows[3 * i + 1] = v[1];
    rows[3 * i + 2] = v[2];
}

// Angles outside (-π, π] come back in once.
float wrap(float angle) {
    // One full turn at most is added or taken off: 7 gives about 0.717, but 10 gives about 3.717,
    // still outside.
    if (angle < -3.1415927f) return angle + 6.2831855f;
    if (angle > 3.1415927f) return angle - 6.2831855f;
    return angle;
}

// Expects most to be zero or positive; zero pins the angle to 0.
float limit(float angle, float most) {
    if (most == 0) return 0;
    if (std::fabs(angle) > most) return angle < 0 ? -most : most;
    return angle;
}

}  // namespace

// Turns about the axes of the surrounding frame, since each row is turned as a vector there.
void rotate_rows(Rows& rows, int axis, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    for (int i = 0; i < 3; ++i) set_row(rows, i, turn(row(rows, i), axis, c, s));
}

// Turns about the frame's own axis by mixing the other two rows. The sense is opposite to
// rotate_rows: from identity, a positive quarter turn about axis 0 takes the Y row to (0, 0, -1)
// here and to (0, 0, 1) there.
void rotate_rows_local(Rows& rows, int axis, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    // Copies, because the second set_row still needs the old value of the row the first one
    // overwrites.
    const Vec3 x = row(rows, 0), y = row(rows, 1), z = row(rows, 2);
    // The two rows that turn, as (first, second) of (X, Y), (X, Z) or (Y, Z).
    const auto mix = [](const Vec3& a, float ka, const Vec3& b, float kb) {
        return Vec3{ka * a[0] + kb * b[0], ka * a[1] + kb * b[1], ka * a[2] + kb * b[2]};
    };
    switch (axis) {
    case 0:
        set_row(rows, 1, mix(y, c, z, -s));
        set_row(rows, 2, mix(y, s, z, c));
        break;
    case 1:
        set_row(rows, 0, mix(x, c, z, s));
        set_row(rows, 2, mix(x, -s, z, c));
        break;
    default:
        set_row(rows, 0, mix(x, c, y, -s));
        set_row(rows, 1, mix(x, s, y, c));
        break;
    }
}

Vec3 rotate_vector(const Vec3& v, int axis, float angle) {
    return turn(v, axis, std::cos(angle), std::sin(angle));
}

Rows rows_from_direction(const Vec3& direction, const Vec3& up) {
    Vec3 z = direction;
    const float lz = length(z);
    if (lz > 0) z = {z[0] / lz, z[1] / lz, z[2] / lz};
    const float d = dot(up.data(), z);
    // Y is up with its part along Z removed. When up lies along Z nothing would remain, so another
    // Y is put in: up (0, 1, 0) with direction (0, 1, 0) gives Y = (0, 0, 1) and X = (-1, 0, 0).
    Vec3 y = (d > -1 && d < 1) ? Vec3{up[0] - d * z[0], up[1] - d * z[1], up[2] - d * z[2]}
                               : Vec3{up[0] * d, 0, d};
    const float ly = length(y);
    if (ly > 0) y = {y[0] / ly, y[1] / ly, y[2] / ly};
    const Vec3 x = cross(y, z);
    return {x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]};
}

std::optional<Rows> point_z_rows(const Vec3& direction, const Rows* parent) {
    const float l = length(direction);
    if (l <= 0) return std::nullopt;
    const Vec3 z{direction[0] / l, direction[1] / l, direction[2] / l};
    // A nearly vertical Z would make the cross product with (0, 1, 0) almost vanish, and the
    // division by lx would blow up; the X axis then serves as the hint.
    const Vec3 hint = std::fabs(z[1]) > 0.99f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    Vec3 x = cross(hint, z);
    const float lx = length(x);
    x = {x[0] / lx, x[1] / lx, x[2] / lx};
    const Vec3 y = cross(z, x);
    Rows result;
    const Vec3 axes[3] = {x, y, z};
    for (int i = 0; i < 3; ++i) {
        Vec3 v = axes[i];
        // Expresses the axis in the parent's frame, so that multiply_rows(result, *parent) gives
        // the outer axes again for an orthonormal parent.
        if (parent) v = rows_times_vector(*parent, v);
        set_row(result, i, v);
    }
    return result;
}

// Divides by four times a component known to be large: w when the trace is positive, else the one
// with the largest diagonal entry. A half turn about X, diagonal (1, -1, -1), has trace -1, so s =
// 4 and the result is (1, 0, 0, 0).
Quat to_quat(const Rows& m) {
    const float trace = (m[0] + m[4]) + m[8];
    if (trace > 0) {
        const float s = 2 * std::sqrt(trace + 1);
        return {(m[5] - m[7]) / s, (m[6] - m[2]) / s, (m[1] - m[3]) / s, s / 4};
    }
    if (m[0] > m[4] && m[0] > m[8]) {
        const float s = 2 * std::sqrt(((1 + m[0]) - m[4]) - m[8]);
        return {s / 4, (m[1] + m[3]) / s, (m[6] + m[2]) / s, (m[5] - m[7]) / s};
    }
    if (m[4] > m[8]) {
        const float s = 2 * std::sqrt(((1 + m[4]) - m[0]) - m[8]);
        return {(m[1] + m[3]) / s, s / 4, (m[5] + m[7]) / s, (m[6] - m[2]) / s};
    }
    const float s = 2 * std::sqrt(((1 + m[8]) - m[0]) - m[4]);
    return {(m[6] + m[2]) / s, (m[5] + m[7]) / s, s / 4, (m[1] - m[3]) / s};
}

Rows slerp_rotation(const Rows& a, const Rows& b, float t) {
    const Quat q1 = to_quat(a);
    Quat q2 = to_quat(b);
    float d = ((q1[0] * q2[0] + q1[1] * q2[1]) + q1[2] * q2[2]) + q1[3] * q2[3];
    // q and -q are the same rotation; flipping one keeps the blend on the shorter arc.
    if (d < 0) {
        for (float& c : q2) c = -c;
        d = -d;
    }
    Quat q;
    // Below about 3.6 degrees between the rotations sin_theta gets too small to divide by, so the
    // blend is linear and the normalization below restores unit length.
    if (d > 0.9995f) {
        for (int i = 0; i < 4; ++i) q[i] = q1[i] + (q2[i] - q1[i]) * t;
    } else {
        const float theta = std::acos(d);
        const float sin_theta = std::sin(theta);
        const float k1 = std::sin((1 - t) * theta), k2 = std::sin(t * theta);
        for (int i = 0; i < 4; ++i) q[i] = (q1[i] * k1) / sin_theta + (q2[i] * k2) / sin_theta;
    }
    float l = std::sqrt(((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3]);
    if (!(l > 0)) l = 1;
    const float x = q[0] / l, y = q[1] / l, z = q[2] / l, w = q[3] / l;
    return {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
            2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
            2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
}

// Applies a first, then b: a local frame goes left, its parent right.
Rows multiply_rows(const Rows& a, const Rows& b) {
    Rows r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = (a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j]) + a[3 * i + 2] * b[6 + j];
    return r;
}

Vec3 vector_times_rows(const Vec3& v, const Rows& rows) {
    Vec3 r;
    for (int j = 0; j < 3; ++j) r[j] = (v[0] * rows[j] + v[1] * rows[3 + j]) + v[2] * rows[6 + j];
    return r;
}

Vec3 rows_times_vector(const Rows& rows, const Vec3& v) {
    return {dot(&rows[0], v), dot(&rows[3], v), dot(&rows[6], v)};
}

Vec3 turn_angles(const Vec3& local_direction, const Vec3& limits) {
    const Rows f = rows_from_direction(local_direction, {0, 1, 0});
    Vec3 angles;
    if (f[0] != 0 || f[1] != 0) {
        // Rounding can push the entry just past 1, where asin would give NaN.
        const float m2 = f[2] < -1 ? -1 : f[2] > 1 ? 1 : f[2];
        // Turning identity with rotate_rows about axes 0, 1 and 2 in that order by these angles
        // rebuilds f. Direction (1, 0, 1) gives about (0, 0.785, 0), and a Y limit of 0.5 then
        // cuts that to 0.5.
        angles = {std::atan2(f[5], f[8]), std::asin(-m2), std::atan2(f[1], f[0])};
    } else {
        angles = {std::atan2(-f[3], -f[6]), 1.5707963f, 0};
    }
    for (int i = 0; i < 3; ++i) angles[i] = limit(wrap(angles[i]), limits[i]);
    return angles;
}

// Goes 1/steps of the remaining way. Passing 3, 2, 1 and feeding each result back covers a third,
// half of the rest, then lands exactly on target.
Rows rotate_to(const Rows& rows, const Rows& target, float steps) {
    if (steps < 1.5f) return target;
    return slerp_rotation(rows, target, 1 / steps);
}

Vec3 move_local(const Vec3& t, const Rows& rows, const Vec3& a) {
    const Vec3 d = vector_times_rows(a, rows);
    return {t[0] + d[0], t[1] + d[1], t[2] + d[2]};
}

// The axis indexes the rows unchecked, so it must be 0, 1 or 2.
Vec3 move_along_row(const Vec3& t, const Rows& rows, int axis, float d) {
    const float* r = &rows[3 * axis];
    return {t[0] + d * r[0], t[1] + d * r[1], t[2] + d * r[2]};
}

float sin_deg(float degrees) { return std::sin(degrees * kDegree); }

float cos_deg(float degrees) { return std::cos(degrees * kDegree); }

float atan2_deg(float y, float x) { return std::atan2(y, x) / kDegree; }

// Reads back the angle that rotate_rows gave identity about that single axis; a turn by
// rotate_rows_local reads with the opposite sign.
float rows_angle_deg(const Rows& m, int axis) {
    switch (axis) {
    case 0: return std::atan2(-m[7], m[8]) / kDegree;
    case 1: return std::atan2(-m[2], m[0]) / kDegree;
    default: return std::atan2(m[1], m[0]) / kDegree;
    }
}

}  // namespace game
