#pragma once
// Views and definitions for the shape builders' tests: a camera at (0, 0, 10)
// looking down -z with y up (right = x, depth(p) = p.z - 10), a 90 degree
// lens over a viewport 101 pixels wide (pixel scale 50), and definitions
// with their settings kept together.
#include <array>
#include <memory>

#include "game/particles/particle_settings.h"
#include "render/matrix.h"
#include "render/particles/particle_source.h"
#include "render/particles/particle_view.h"

namespace particles_gl_test {

inline render::ParticleView view(bool glow = false, int width = 101) {
    const float eye[3] = {0, 0, 10}, direction[3] = {0, 0, -1}, up[3] = {0, 1, 0};
    float v[16], p[16], vp[16];
    glu::look_view(v, eye, direction, up);
    glu::perspective(p, 1.0f, 1.0f, 1.0f, 2000.0f);
    glu::mul(vp, p, v);
    return render::ParticleView::make(vp, v, eye, width, glow);
}

// A definition and its settings; change def, then call settings().
struct Definition {
    qb::ParticleRendererDef def;
    game::RendererSettings rs;

    explicit Definition(const std::string& kind) { def.kind = kind; }
    const game::RendererSettings& settings() {
        rs = game::renderer_settings(def);
        return rs;
    }
};

inline game::Particle particle(const render::Vec3& at, float size = 1.0f) {
    game::Particle p;
    p.position = at;
    p.size = size;
    p.flags = game::Particle::kAlive;
    return p;
}

// Corner k of quad q of a builder's output (triangles (0, 1, 2), (0, 2, 3)).
inline render::Vec3 corner(const std::vector<render::ParticleVertex>& out, std::size_t q, int k) {
    static constexpr int at[4] = {0, 1, 2, 5};
    const render::ParticleVertex& v = out[q * 6 + std::size_t(at[k])];
    return {v.x, v.y, v.z};
}

}  // namespace particles_gl_test
