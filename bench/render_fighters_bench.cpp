// Fighters on the processor: skinning 5,000 vertices under 40 bones against
// the rule's literal vertex-by-vertex form (a counting allocator shows that
// a frame's skinning allocates nothing once its room exists), and one frame
// of four such fighters with two cone lights that shadow them (one static,
// one moving: eight maps), submitted to llvmpipe at 1024 x 768. The frame's
// time is the CPU's issuing of the calls (wall clock, and the main thread's
// CPU time, which other load on the machine does not stretch); the
// rasteriser finishes outside it. llvmpipe shades vertices inside the draw
// call, on the calling thread: with drawn:0 the draws are counted and not
// handed over, which leaves the renderer's own work of issuing them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "render/context.h"
#include "render/fighter_renderer.h"
#include "render/gl.h"
#include "render/matrix.h"
#include "render/mesh_program.h"
#include "render/scene_lights.h"
#include "render/shadows.h"
#include "render/skinning.h"
#include "testkit/anim_builders.h"
#include "testkit/counting_alloc.h"
#include "testkit/fighter_models.h"
#include "testkit/gl_context.h"
#include "testkit/gl_counts.h"

namespace {

using clock_type = std::chrono::steady_clock;
using render::Point3;

constexpr std::size_t kBones = 40;
constexpr std::size_t kBoxes = 625;  // 5,000 vertices, 7,500 faces

// The calling thread's CPU time: the submission's own work, whatever else
// the machine runs.
double thread_cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

testkit::GlContext& context() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    return testkit::gl();
}

// 625 small boxes in a 25 x 25 grid; box b's corners take bone b % 40 with
// weight 200 and the next bone with 55.
struct Skin {
    qb::Mesh mesh;
    std::vector<qb::SkinBone> bones;
    std::vector<std::int32_t> channels;
    std::vector<qb::Transform> inverse;
    std::vector<qb::Transform> pose;
    qb::AnimBank bank = testkit::make_bank(kBones, 8, true);

    Skin() {
        for (std::size_t b = 0; b < kBoxes; ++b) {
            const float x = float(b % 25) * 0.1f - 1.25f, z = float(b / 25) * 0.1f - 1.25f;
            testkit::add_box(mesh, {x, 0.0f, z}, {x + 0.08f, 0.08f, z + 0.08f});
        }
        const std::vector<qb::Transform> rest = bank.pose(qb::AnimSequence{}, 0, true);
        bones.resize(kBones);
        for (std::size_t i = 0; i < kBones; ++i) {
            bones[i].name = bank.channels[i].name;
            bones[i].bind = rest[i];
            bones[i].weights.assign(mesh.vertices.size(), 0);
            channels.push_back(std::int32_t(i));
            inverse.push_back(render::inverse_placement(rest[i]));
        }
        for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
            const std::size_t b = (v / 8) % kBones;
            bones[b].weights[v] = 200;
            bones[(b + 1) % kBones].weights[v] = 55;
        }
        pose = bank.pose(bank.sequences[0], 35.0f, false);
    }
};

// The rule as it reads: each vertex walks every bone and carries the point
// through the three placements one after the other.
void literal_skin(const Skin& s, std::vector<Point3>& out) {
    out.assign(s.mesh.vertices.begin(), s.mesh.vertices.end());
    for (std::size_t v = 0; v < out.size(); ++v) {
        Point3 sum{0, 0, 0};
        float total = 0;
        for (std::size_t i = 0; i < s.bones.size(); ++i) {
            const std::uint8_t byte = v < s.bones[i].weights.size() ? s.bones[i].weights[v] : 0;
            if (byte == 0) continue;
            const float w = float(byte) / 255.0f;
            const Point3 p =
                render::place(s.pose[std::size_t(s.channels[i])], render::place(s.inverse[i], s.mesh.vertices[v]));
            for (std::size_t k = 0; k < 3; ++k) sum[k] += w * p[k];
            total += w;
        }
        if (total > 0)
            for (std::size_t k = 0; k < 3; ++k) out[v][k] = sum[k] / total;
    }
}

void BM_SkinVertices5kVertices40Bones(benchmark::State& state) {
    const Skin s;
    std::vector<Point3> out, peer_out;
    render::SkinScratch scratch;
    render::skin_vertices(s.mesh, s.bones, s.channels, s.inverse, s.pose, {}, out, scratch);  // makes the room
    literal_skin(s, peer_out);
    clock_type::duration ours{}, peer{};
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = testkit::allocations();
        const auto t0 = clock_type::now();
        render::skin_vertices(s.mesh, s.bones, s.channels, s.inverse, s.pose, {}, out, scratch);
        const auto t1 = clock_type::now();
        allocations += testkit::allocations() - before;
        literal_skin(s, peer_out);
        peer += clock_type::now() - t1;
        ours += t1 - t0;
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(peer_out.data());
    }
    const double n = double(state.iterations()), vertices = double(s.mesh.vertices.size());
    state.counters["vertices"] = vertices;
    state.counters["ms"] = std::chrono::duration<double, std::milli>(ours).count() / n;
    state.counters["ns_per_vertex"] = std::chrono::duration<double, std::nano>(ours).count() / n / vertices;
    state.counters["literal_ns_per_vertex"] = std::chrono::duration<double, std::nano>(peer).count() / n / vertices;
    state.counters["ratio"] = std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(peer).count();
    state.counters["allocations"] = double(allocations);
    if (allocations != 0) state.SkipWithError("skinning allocates per frame");
}
BENCHMARK(BM_SkinVertices5kVertices40Bones);

// A fighter of the Skin's size as files: 40 bone actors in a chain, the bank,
// the deform record and the painted mesh.
void build_big_fighter(testkit::FighterFiles& files, const Skin& s) {
    std::vector<std::pair<testkit::FighterFiles::Object, qb::Transform>> bones;
    std::optional<testkit::FighterFiles::Object> parent;
    for (std::size_t i = 0; i < kBones; ++i) {
        const auto actor = files.actor(s.bank.channels[i].name, parent);
        bones.emplace_back(actor, s.bones[i].bind);
        parent = actor;
    }
    files.bank("Moves", s.bank);
    files.deform("Deform", bones);
    const testkit::Bytes red(64, 255), green(64, 0), blue(64, 0);
    const auto mask = files.image("RGBMainBody", 8, 8, red, green, blue);
    std::vector<std::pair<std::string, testkit::Bytes>> weights;
    for (const qb::SkinBone& bone : s.bones) weights.emplace_back(bone.name, bone.weights);
    files.mesh("BodyMesh", s.mesh, mask, weights);
}

render::SceneLight cone(std::array<float, 3> at, bool is_static) {
    render::SceneLight light;
    light.kind = 1;
    light.position = at;
    light.placement.m = {1, 0, 0, 0, 0, 1, 0, -1, 0, at[0], at[1], at[2]};  // the axis (z) points down
    light.inner_range = 40;
    light.outer_range = 60;
    light.inner_angle = 50;
    light.outer_angle = 70;
    light.is_static = is_static;
    return light;
}

void BM_FrameOf4Fighters2ShadowedCones(benchmark::State& state) {
    context();
    const Skin s;
    testkit::DataWorld world;
    testkit::FighterFiles files;
    build_big_fighter(files, s);
    const auto loaded = files.add_to(world);
    render::Context cx;
    std::vector<render::FighterRenderer> fighters(4);
    for (auto& f : fighters) {
        f.load(cx, world, *loaded.model, loaded.fighter, render::FighterRenderer::kSearchModel);
        f.set_paint({{{1, 0, 0}, {0, 0, 1}, {1, 1, 0}}});
    }
    render::ShadowRenderer shadows;
    render::Lighting lighting;
    lighting.lights = {cone({0, 20, 0}, true), cone({5, 15, 5}, false)};
    cx.lighting = lighting;

    const testkit::Framebuffer fb(1024, 768);
    glViewport(0, 0, 1024, 768);
    const float eye[3] = {0, 4, 12}, forward[3] = {0, -0.3f, -1}, up[3] = {0, 1, 0};
    float view[16], projection[16], vp[16];
    glu::look_view(view, eye, forward, up);
    glu::perspective(projection, 1.0f / std::tan(70.5f * 3.14159265f / 360.0f), 1024.0f / 768.0f, 0.1f, 500.0f);
    glu::mul(vp, projection, view);

    // Counts the GL objects the frames leave behind (none should be).
    testkit::GlCounter counter;
    counter.skip_draws(state.range(0) == 0);
    clock_type::duration submit{}, shadow_time{};
    double cpu_ns = 0;
    float time = 0;
    for (auto _ : state) {
        time += 20;
        const auto t0 = clock_type::now();
        const double c0 = thread_cpu_ns();
        cx.lighting.lights = lighting.lights;
        shadows.append(cx.lighting);
        std::vector<render::ShadowRenderer::Caster> casters;
        for (std::size_t i = 0; i < fighters.size(); ++i) {
            render::FighterRenderer::AnimState a;
            a.sequence = 0;
            a.time = std::fmod(time + 10.0f * float(i), 70.0f);
            a.serial = 1;
            a.owner = &fighters[i];
            const qb::Transform at = qb::transform_from({float(i) * 3.0f - 4.5f, 0, 0}, {0, 0, 0, 1});
            fighters[i].draw(vp, eye, at, a);
            render::ShadowRenderer::Caster c;
            c.owner = &fighters[i];
            c.centre[0] = float(i) * 3.0f - 4.5f;
            c.centre[1] = 1;
            c.radius = 2;
            const render::FighterRenderer* f = &fighters[i];
            c.draw = [f](unsigned) { f->draw_flat(); };
            casters.push_back(std::move(c));
        }
        const auto t1 = clock_type::now();
        shadows.update(cx, 3, 0, casters, cx.lighting, view, 70.5f);
        const auto t2 = clock_type::now();
        cpu_ns += thread_cpu_ns() - c0;
        submit += t2 - t0;
        shadow_time += t2 - t1;
        glFinish();
    }
    counter.skip_draws(false);
    std::size_t maps = 0;
    for (const auto& r : shadows.shadows) maps += r.ready && r.texture != 0;
    state.counters["shadow_maps"] = double(maps);
    state.counters["live_textures"] = double(counter.live(testkit::GlKind::Texture));
    state.counters["live_buffers"] = double(counter.live(testkit::GlKind::Buffer));
    state.counters["vertices_per_fighter"] = double(s.mesh.vertices.size());
    state.counters["submit_ms"] =
        std::chrono::duration<double, std::milli>(submit).count() / double(state.iterations());
    state.counters["cpu_ms"] = cpu_ns / 1e6 / double(state.iterations());
    state.counters["shadows_ms"] =
        std::chrono::duration<double, std::milli>(shadow_time).count() / double(state.iterations());
    shadows.release();
    for (auto& f : fighters) f.release();
    cx.lighting = {};
    cx.world = nullptr;
}
BENCHMARK(BM_FrameOf4Fighters2ShadowedCones)->ArgName("drawn")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
