#pragma once
// The matrices of glu and of every renderer: 16 floats in column-major order
// (element 4c + r is row r of column c, as GL's matrix uniforms take them
// untransposed), points as column vectors transformed as M * p, so in a
// product A * B the transform B applies first. No allocation anywhere.
namespace glu {

// out = a * b, each element summed over k = 0..3 in that order. Both inputs
// are read in full first, so out may be a or b.
void mul(float out[16], const float a[16], const float b[16]);

// The view matrix of a camera at eye looking along direction (x to the
// right, y up, looking down -z). Returns out.
float* look_view(float out[16], const float eye[3], const float direction[3], const float up[3]);

// A perspective projection: scale f (1 / tan of the vertical half angle),
// aspect width / height, near and far planes.
void perspective(float out[16], float f, float aspect, float near, float far);

}  // namespace glu
