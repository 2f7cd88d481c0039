/*
 * Builds the column-major matrices that place and project points, on top of small vector helpers.
 * Results depend on the arguments alone and go to the caller's array; no state is kept between
 * calls.
 */
#include "render/matrix.h"

#include <cmath>

namespace glu {

namespace {

void cross(float out[3], const float a[3], const float b[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Divides by the length only when there is one: a zero vector stays zero
// instead of turning into NaN.
void normalise(float v[3]) {
    const float length = std::sqrt(dot(v, v));
    if (!(length > 0.0f)) return;
    for (int i = 0; i < 3; ++i) v[i] /= length;
}

}  // namespace

void mul(float out[16], const float a[16], const float b[16]) {
    float r[16];
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            // Starts from the k = 0 term: for i = 1, j = 2 that is a[1] * b[8], followed by a[5] *
            // b[9].
            float sum = a[i] * b[4 * j];
            for (int k = 1; k < 4; ++k) sum += a[4 * k + i] * b[4 * j + k];
            r[4 * j + i] = sum;
        }
    for (int i = 0; i < 16; ++i) out[i] = r[i];
}

float* look_view(float out[16], const float eye[3], const float direction[3], const float up[3]) {
    float f[3] = {direction[0], direction[1], direction[2]};
    normalise(f);
    float s[3];
    cross(s, f, up);  // up itself is not normalised
    normalise(s);
    float u[3];
    cross(u, s, f);
    // The last column is the rotated, negated eye, so the eye itself lands on the origin.
    const float view[16] = {s[0], u[0], -f[0], 0.0f,  //
                            s[1], u[1], -f[1], 0.0f,  //
                            s[2], u[2], -f[2], 0.0f,  //
                            -dot(s, eye), -dot(u, eye), dot(f, eye), 1.0f};
    for (int i = 0; i < 16; ++i) out[i] = view[i];
    return out;
}

void perspective(float out[16], float f, float aspect, float near, float far) {
    for (int i = 0; i < 16; ++i) out[i] = 0.0f;
    out[0] = f / aspect;
    out[5] = f;
    // Near 1 and far 3 give -2 here and -3 in out[14]: z = -1 maps to -1 / 1, z = -3 to 3 / 3.
    out[10] = (near + far) / (near - far);
    out[11] = -1.0f;
    out[14] = 2.0f * near * far / (near - far);
}

}  // namespace glu
