// The particle renderer's CPU half and the glow on llvmpipe. 50,000 camera-
// facing quads built into 300,000 vertices (GL excluded) against a plain
// loop that writes the same vertices with nothing to decide ("ratio" is the
// builder's time over the loop's; the target is 5 ms for the builder); and
// the glow pass over a 1024 x 768 frame, in ms per frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "game/particles/particle_settings.h"
#include "render/gl.h"
#include "render/glow_area.h"
#include "render/matrix.h"
#include "render/particles/glow.h"
#include "render/particles/quads.h"
#include "testkit/gl_context.h"

namespace {

constexpr std::size_t kQuads = 50000;

render::ParticleView camera() {
    const float eye[3] = {0, 0, 100}, direction[3] = {0, 0, -1}, up[3] = {0, 1, 0};
    float v[16], p[16], vp[16];
    glu::look_view(v, eye, direction, up);
    glu::perspective(p, 1.0f, 4.0f / 3.0f, 1.0f, 2000.0f);
    glu::mul(vp, p, v);
    return render::ParticleView::make(vp, v, eye, 1024, false);
}

// A cloud of particles of one additive instance, fading with age.
struct Cloud {
    qb::ParticleRendererDef def;
    game::RendererSettings settings;
    std::vector<game::Particle> particles;
    render::ParticleSource source;

    Cloud() {
        def.kind = "BillboardedQuad";
        def.blend_mode = 1;
        def.quad_mode = 2;  // colour: base x (1 - age)
        settings = game::renderer_settings(def);
        std::uint32_t seed = 1;
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return float((seed >> 8) & 0xFFFF) / 65535.0f;
        };
        for (std::size_t i = 0; i < kQuads; ++i) {
            game::Particle q;
            q.position = {next() * 80 - 40, next() * 60 - 30, next() * 40 - 20};
            q.size = 0.5f + next();
            q.age = next();
            q.serial = std::int32_t(i);
            q.flags = game::Particle::kAlive;
            particles.push_back(q);
        }
        source.settings = &settings;
        source.particles = particles;
    }
};

// What a loop without modes, tests or colour rules writes for each quad.
void plain_quads(const render::ParticleView& view, const std::vector<game::Particle>& particles,
                 std::vector<render::ParticleVertex>& out) {
    for (const game::Particle& p : particles) {
        const float s = p.size, k = 1.0f - p.age;
        const render::Vec3 r = render::pv::mul(view.right, s), u = render::pv::mul(view.up, s);
        const render::Vec3 c[4] = {render::pv::sub(render::pv::sub(p.position, r), u),
                                   render::pv::sub(render::pv::add(p.position, r), u),
                                   render::pv::add(render::pv::add(p.position, r), u),
                                   render::pv::add(render::pv::sub(p.position, r), u)};
        const float uv[4][2] = {{1, 1}, {0, 1}, {0, 0}, {1, 0}};
        for (const int i : {0, 1, 2, 0, 2, 3})
            out.push_back({c[i][0], c[i][1], c[i][2], uv[i][0], uv[i][1], k, k, k, 1});
    }
}

void BM_BuildQuadsVsPlainLoop(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    Cloud cloud;
    const render::ParticleView view = camera();
    std::vector<render::ParticleVertex> out;
    out.reserve(kQuads * 6);
    clock::duration ours{}, plain{};
    std::size_t vertices = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        out.clear();
        render::build_quads(view, cloud.source, out);
        vertices = out.size();
        benchmark::DoNotOptimize(out.data());
        const auto t1 = clock::now();
        out.clear();
        plain_quads(view, cloud.particles, out);
        benchmark::DoNotOptimize(out.data());
        const auto t2 = clock::now();
        ours += t1 - t0;
        plain += t2 - t1;
    }
    const double n = double(state.iterations());
    const double ours_ms = std::chrono::duration<double, std::milli>(ours).count() / n;
    const double plain_ms = std::chrono::duration<double, std::milli>(plain).count() / n;
    state.counters["vertices"] = double(vertices);
    state.counters["build_ms"] = ours_ms;
    state.counters["plain_ms"] = plain_ms;
    state.counters["ns_per_quad"] = ours_ms * 1e6 / double(kQuads);
    state.counters["plain_ns_per_quad"] = plain_ms * 1e6 / double(kQuads);
    state.counters["ratio"] = ours_ms / plain_ms;
}
BENCHMARK(BM_BuildQuadsVsPlainLoop)->Unit(benchmark::kMillisecond);

// begin, a glowing rectangle, end, and glFinish so the driver's work counts.
// The rectangle is noted as glowing anywhere (0: the composite covers the
// whole frame) or by its corners (1: it covers what the glow can reach).
void BM_GlowPass1024x768(benchmark::State& state) {
    testkit::gl();
    const testkit::Framebuffer fb(1024, 768);
    glViewport(0, 0, 1024, 768);
    render::GlowRenderer glow;
    render::GlowArea area;
    glow.begin(area);
    glow.end(area, 1024, 768);
    constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The rectangle in the 256 target's normalised device coordinates.
    const float corners[] = {100 / 128.0f - 1, 100 / 128.0f - 1, 0, 140 / 128.0f - 1, 160 / 128.0f - 1, 0};
    for (auto _ : state) {
        glow.begin(area);
        glEnable(GL_SCISSOR_TEST);
        glScissor(100, 100, 40, 60);
        glClearColor(1, 0.8f, 0.3f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        if (state.range(0) == 0)
            render::note_glow_everywhere(area);
        else
            render::note_glow_points(area, kIdentity, corners, 2, 3);
        glow.end(area, 1024, 768);
        glFinish();
    }
}
BENCHMARK(BM_GlowPass1024x768)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
