/*
 * Builds the camera data that the shape builders share for one pass, turns view-space points back
 * into world space, and appends quads as two triangles of three vertices each.
 */
#include "render/particles/particle_view.h"

namespace render {

ParticleView ParticleView::make(const float* vp, const float* view, const float* eye, int viewport_width,
                                bool glow) {
    ParticleView v;
    for (int i = 0; i < 16; ++i) {
        v.vp[i] = vp[i];
        v.view[i] = view[i];
    }
    v.eye = {eye[0], eye[1], eye[2]};
    v.right = {view[0], view[4], view[8]};
    v.up = {view[1], view[5], view[9]};
    v.back = {view[2], view[6], view[10]};
    const Vec3 first_row{vp[0], vp[4], vp[8]};
    // World units times this, divided by the distance, give pixels: a first row of length 1.5 and
    // a viewport 1921 wide give 1440.
    v.pixel_scale = pv::length(first_row) * float(viewport_width - 1) * 0.5f;
    v.glow = glow;
    return v;
}

Vec3 ParticleView::from_view(float x, float y, float z) const {
    // The translation comes off first; the rotation's rows then serve as its inverse's columns.
    const float dx = x - view[12], dy = y - view[13], dz = z - view[14];
    return pv::add(pv::add(pv::mul(right, dx), pv::mul(up, dy)), pv::mul(back, dz));
}

namespace pv {

void push_quad(std::vector<ParticleVertex>& out, const std::array<Vec3, 4>& corners,
               const std::array<std::array<float, 2>, 4>& uv, const Rgba& colour) {
    for (const int k : {0, 1, 2, 0, 2, 3}) out.push_back(vertex(corners[k], uv[k][0], uv[k][1], colour));
}

void push_quad(std::vector<ParticleVertex>& out, const std::array<Vec3, 4>& corners,
               const std::array<std::array<float, 2>, 4>& uv, const std::array<Rgba, 4>& colours) {
    for (const int k : {0, 1, 2, 0, 2, 3}) out.push_back(vertex(corners[k], uv[k][0], uv[k][1], colours[k]));
}

}  // namespace pv

}  // namespace render
