// The 3D renderer's CPU side. Building the batches of a 65k-face mesh (a
// counting allocator shows that no vertex allocates); a frame of 500
// vertex-lit batches under 64 lights, submitted to llvmpipe and not swapped;
// the per-batch light choice (a partial selection) against sorting every
// candidate; and the light gathering with its spatial pre-test against
// touch-testing every light with every render affector.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "game/physics/contacts.h"
#include "render/batches.h"
#include "render/context.h"
#include "render/gl.h"
#include "render/matrix.h"
#include "render/mesh_program.h"
#include "render/scene_lights.h"
#include "render/textures.h"
#include "testkit/counting_alloc.h"
#include "testkit/gl_context.h"
#include "testkit/lighting_builders.h"
#include "testkit/physics_builders.h"
#include "testkit/render_builders.h"

namespace {

using clock_type = std::chrono::steady_clock;
using render::MeshBatch;

// The off-screen context: llvmpipe through EGL, as the tests draw.
testkit::GlContext& context() {
    // The last argument 0 keeps a value already present in the environment, so a caller can still
    // choose another driver or thread count. Both have to be set before testkit::gl(), because a
    // value set once the driver has started comes too late.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    return testkit::gl();
}

// A grid of 181 x 181 vertices: 64,800 faces, smoothing group 1, each face
// linked to its neighbours.
qb::Mesh grid_mesh() {
    // 181 keeps the indexes within 16 bits: 181 * 181 = 32,761 vertices and 2 * 180 * 180 = 64,800
    // faces. A grid of 183 would make 66,248 faces, so the casts to uint16_t below would wrap, and
    // 0xFFFF could no longer stand apart as "no neighbour".
    constexpr int n = 181;
    qb::Mesh mesh;
    // Vertices are laid out row by row, x fastest, which is the order that at() relies on. The
    // heights run from 0 to 0.6, so the grid is not flat.
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x) mesh.vertices.push_back({float(x), 0.1f * float((x * z) % 7), float(z)});
    const auto at = [](int x, int z) { return std::uint16_t(z * n + x); };
    for (int z = 0; z + 1 < n; ++z)
        for (int x = 0; x + 1 < n; ++x) {
            // Taken before either push: face a of this cell gets index f and face b gets f + 1.
            // The links below depend on the two being pushed in that order.
            const auto f = std::uint16_t(mesh.faces.size());
            qb::Mesh::Face a = testkit::face(at(x, z), at(x, z + 1), at(x + 1, z + 1));
            qb::Mesh::Face b = testkit::face(at(x, z), at(x + 1, z + 1), at(x + 1, z));
            // Links run along a row of cells: a meets its own cell's b across the diagonal and the
            // previous cell's b at f - 1, while b meets the next cell's a at f + 2. With x = 1, z
            // = 0, f is 2, so a links to 3 and 1, and b to 2 and 4. The first and last cells of a
            // row have 0xFFFF on the outer side, as do the edges between rows.
            a.aux = {std::uint16_t(f + 1), x > 0 ? std::uint16_t(f - 1) : std::uint16_t(0xFFFF), 0xFFFF};
            b.aux = {f, x + 2 < n ? std::uint16_t(f + 2) : std::uint16_t(0xFFFF), 0xFFFF};
            mesh.faces.push_back(a);
            mesh.faces.push_back(b);
        }
    mesh.flags = 0x18;
    return mesh;
}

// A data world with one 8 x 8 image. The reference in grey points at what world.add returned, so
// an ImageWorld has to outlive the materials and texture lookups that use it.
struct ImageWorld {
    testkit::DataWorld world;
    qb::ObjectRef grey;
    ImageWorld() {
        testkit::ObjectsBuilder b;
        const auto image = testkit::add_solid_image(b, "Grey", 8, 8, {128, 128, 128, 255});
        grey = {&world.add("t", b), image.index()};
    }
};

// Planning alone, with no GL context: the texture and image callbacks return constants, so the
// time and the allocation count belong to plan_batches and not to image work.
void BM_PlanBatches65kFaces(benchmark::State& state) {
    const qb::Mesh mesh = grid_mesh();
    ImageWorld images;
    // The single material layer lists each face of the mesh by its index, so the whole grid goes
    // through one material.
    std::vector<std::uint32_t> faces(mesh.faces.size());
    for (std::uint32_t i = 0; i < faces.size(); ++i) faces[i] = i;
    const std::vector<qb::Material> materials{{"Ground", {testkit::image_layer(images.grey, faces)}, 0}};
    const render::TextureSource texture = [](const qb::ObjectRef&) { return 1u; };
    const render::ImageQueries queries{[](const qb::ObjectRef&) { return false; },
                                       [](const qb::ObjectRef&) { return 0u; }, [](const qb::ObjectRef&) { return 0u; }};
    // Overwritten in each iteration, so the counter and the check after the loop see the last run
    // only, without any first-run allocations unless there was just one iteration.
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = testkit::allocations();
        auto planned = render::plan_batches(mesh, materials, {}, texture, queries, {}, nullptr, nullptr, {}, nullptr);
        allocations = testkit::allocations() - before;
        benchmark::DoNotOptimize(planned);
    }
    state.counters["faces"] = double(mesh.faces.size());
    state.counters["allocations"] = double(allocations);
    // The limit leaves room for vectors that grow, yet is far below the 32,761 vertices: even one
    // allocation per hundred vertices would exceed it.
    if (allocations > 200) state.SkipWithError("planning allocates per vertex");
}
BENCHMARK(BM_PlanBatches65kFaces)->Unit(benchmark::kMillisecond);

// The same grid as in the planning benchmark, but built into real batches with real textures, so a
// current GL context is needed from the first call to the last release.
void BM_BuildBatches65kFaces(benchmark::State& state) {
    context();
    render::Context cx;
    const qb::Mesh mesh = grid_mesh();
    ImageWorld images;
    cx.world = &images.world.world();
    std::vector<std::uint32_t> faces(mesh.faces.size());
    for (std::uint32_t i = 0; i < faces.size(); ++i) faces[i] = i;
    const std::vector<qb::Material> materials{{"Ground", {testkit::image_layer(images.grey, faces)}, 0}};
    render::TextureCache cache;
    const render::TextureSource texture = [&](const qb::ObjectRef& i) { return render::texture_of(cx, cache, i); };
    for (auto _ : state) {
        auto batches = render::build_batches(cx, mesh, materials, {}, texture, nullptr, nullptr, false, {}, nullptr);
        // Waits for the GL work that the build issued, so the measured time covers its completion
        // and none of it spills into the next iteration.
        glFinish();
        // Each iteration frees its own batches, or they would pile up over the run; the pause
        // keeps that cost out of the result.
        state.PauseTiming();
        render::release_batches(batches);
        state.ResumeTiming();
    }
    render::release_textures(cx, cache);
    render::release_world_textures(cx, images.world.world());
    // Locals are destroyed in reverse order, so images goes before cx. Clearing the pointer keeps
    // cx from holding a dead world in between.
    cx.world = nullptr;
}
BENCHMARK(BM_BuildBatches65kFaces)->Unit(benchmark::kMillisecond);

// 64 sphere lights on a 8 x 8 grid over 800 x 800 units, each reaching the
// whole arena: every batch chooses 8 of 64.
std::vector<render::SceneLight> sixty_four_lights() {
    std::vector<render::SceneLight> lights;
    for (int i = 0; i < 64; ++i) {
        render::SceneLight l;
        // The column is i % 8 and the row i / 8: light 10 stands at x = 200, z = 100. The farthest
        // batch point is about 1,081 units from a corner light, well inside the outer range of
        // 2000.
        l.position = {float(i % 8) * 100.0f, 20.0f, float(i / 8) * 100.0f};
        l.inner_range = 20;
        l.outer_range = 2000;
        l.colour = {1.0f, 0.9f, 0.8f};
        lights.push_back(l);
    }
    return lights;
}

std::vector<std::array<float, 3>> batch_points() {
    std::vector<std::array<float, 3>> points;
    // 25 columns 32 apart and 20 rows 40 apart: point 27 is at x = 64, z = 40. The spacing differs
    // from that of the lights, so the points lie at varied distances from them.
    for (int i = 0; i < 500; ++i) points.push_back({float(i % 25) * 32.0f, 0.0f, float(i / 25) * 40.0f});
    return points;
}

// The peer of the light choice: every candidate sorted, then eight taken.
render::VertexLights full_sort_choice(const std::vector<render::SceneLight>& lights, const std::array<float, 3>& at) {
    struct Pick {
        float key;
        std::size_t index;
    };
    // Built anew on each call, so the peer's time includes growing this vector.
    std::vector<Pick> picks;
    for (std::size_t j = 0; j < lights.size(); ++j) {
        const float f = lights[j].affector_intensity(at) * lights[j].intensity;
        // Written as a negated comparison so that a NaN is dropped along with zero and negative
        // intensities.
        if (!(f > 0.0f)) continue;
        // The key is negated so that an ascending sort puts the brightest first: colour (1, 0.9,
        // 0.8) at f = 0.5 gives -1.35, ahead of -0.27 at f = 0.1.
        picks.push_back({-(lights[j].colour[0] + lights[j].colour[1] + lights[j].colour[2]) * f, j});
    }
    // Equal keys fall back to the light's index. std::sort is not stable, so without this the
    // choice among equally bright lights would be unspecified.
    std::sort(picks.begin(), picks.end(),
              [](const Pick& a, const Pick& b) { return a.key < b.key || (a.key == b.key && a.index < b.index); });
    render::VertexLights out;
    // With fewer than eight candidates, all are taken; with none, the count is 0 and the loop
    // below does nothing.
    out.count = int(std::min<std::size_t>(picks.size(), 8));
    for (int i = 0; i < out.count; ++i) out.position[std::size_t(i)] = lights[picks[std::size_t(i)].index].position;
    return out;
}

// Both choices run over the same 500 points in each iteration, so a change in machine load affects
// both sides. The counters give milliseconds for all 500 points, and a ratio below 1 means the
// partial selection is faster. The benchmark's own time covers both.
void BM_ChooseLights500Batches(benchmark::State& state) {
    const auto lights = sixty_four_lights();
    const auto points = batch_points();
    clock_type::duration ours{}, peer{};
    std::vector<render::VertexLightPick> picks;
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        for (const auto& p : points)
            benchmark::DoNotOptimize(render::select_vertex_lights(lights, p, false, nullptr, picks));
        const auto t1 = clock_type::now();
        for (const auto& p : points) benchmark::DoNotOptimize(full_sort_choice(lights, p));
        peer += clock_type::now() - t1;
        ours += t1 - t0;
    }
    const double n = double(state.iterations());
    state.counters["partial_ms"] = std::chrono::duration<double, std::milli>(ours).count() / n;
    state.counters["full_sort_ms"] = std::chrono::duration<double, std::milli>(peer).count() / n;
    state.counters["ratio"] = std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(peer).count();
}
BENCHMARK(BM_ChooseLights500Batches);

// One frame's submission: 500 vertex-lit batches, each choosing its lights
// at its own centre among 64, drawn into an off-screen framebuffer. The time
// is the CPU's issuing of the calls; the rasteriser finishes outside it.
void BM_SubmitFrame500Batches64Lights(benchmark::State& state) {
    context();
    render::Context cx;
    ImageWorld images;
    cx.world = &images.world.world();
    render::TextureCache cache;
    const render::TextureSource texture = [&](const qb::ObjectRef& i) { return render::texture_of(cx, cache, i); };
    std::vector<MeshBatch> batches;
    for (const auto& p : batch_points()) {
        // Each quad is placed by the transform given here, which is why the frame later draws with
        // an identity model matrix.
        auto made = render::build_batches(
            cx, testkit::quad_mesh(10.0f, 0.0f, 0x18), {{"M", {testkit::image_layer(images.grey, {0, 1})}, 0}},
            testkit::moved(p[0], p[1], p[2]), texture, nullptr, nullptr, false, {}, nullptr);
        // The entries are copied into one list and made is not released, so the single
        // release_batches after the loop covers them all.
        batches.insert(batches.end(), made.begin(), made.end());
    }
    // Set directly instead of through collect_lights, so gathering plays no part in this
    // measurement.
    cx.lighting.lights = sixty_four_lights();
    const testkit::Framebuffer fb(320, 240);
    glViewport(0, 0, 320, 240);
    const unsigned program = render::mesh_program(cx);
    // The forward vector has unit length (0.64 + 0.36 = 1). From a height of 600 it meets the
    // ground after 750 units, at x = 400, z = 150, so the camera looks down into the grid of
    // quads.
    const float eye[3] = {400, 600, -300}, forward[3] = {0, -0.8f, 0.6f}, up[3] = {0, 1, 0};
    float view[16], projection[16], vp[16];
    glu::look_view(view, eye, forward, up);
    glu::perspective(projection, 1.5f, 4.0f / 3.0f, 1.0f, 5000.0f);
    glu::mul(vp, projection, view);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    clock_type::duration submit{};
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        render::use_mesh_program(cx, program, vp, eye);
        render::set_model(cx, program, identity);
        render::draw_batches(cx, program, batches, 0, nullptr, nullptr);
        // The clock is read before glFinish, which leaves the drawing out of submit_ms. The
        // glFinish then drains the frame, so its rasterising does not compete with the next
        // submission; the benchmark's own time does include it.
        submit += clock_type::now() - t0;
        glFinish();
    }
    state.counters["batches"] = double(batches.size());
    state.counters["submit_ms"] = std::chrono::duration<double, std::milli>(submit).count() / double(state.iterations());
    cx.lighting = {};
    render::release_batches(batches);
    render::release_textures(cx, cache);
    render::release_world_textures(cx, images.world.world());
    cx.world = nullptr;
}
BENCHMARK(BM_SubmitFrame500Batches64Lights)->Unit(benchmark::kMillisecond);

// 64 lights in an arena file and 200 render affectors spread over it.
struct LightArena {
    // Declared before scene, which is built from it, so the folder is also destroyed after it. The
    // affectors are plain pointers to objects made through the scene and are not freed here.
    testkit::GameFolder folder;
    std::unique_ptr<testkit::PhysicsScene> scene;
    std::vector<game::GameObject*> affectors;

    LightArena() {
        testkit::SampleData d;
        const auto arena = d.actor("Arena");
        for (int i = 0; i < 64; ++i) {
            // Each lamp is a sphere affector with a Light as its child, on the same 8 x 8 layout
            // as sixty_four_lights but with a much shorter reach.
            const auto lamp = d.object("Lamp", "Actor\\Affector\\Sphere", arena);
            d.builder().object(lamp.index()).contents(testkit::affector_contents(
                testkit::Actor{}.flags(0xE).transform(testkit::moved(float(i % 8) * 100, 20, float(i / 8) * 100)).bytes(),
                {20, 60}));
            const auto light = d.object("Light", "Light", lamp);
            d.builder().object(light.index()).contents(testkit::Light{}.bytes());
        }
        folder.add("L", d);
        // The file has to be in the folder before the scene is made from it; instantiate_file then
        // finds it under the name "L".
        scene = std::make_unique<testkit::PhysicsScene>(folder);
        game::World& w = scene->world();
        game::GameObject* root = w.instantiate_file("L");
        root->template_root = false;
        w.scene_roots.push_back(root);
        w.affectors_changed();
        for (int i = 0; i < 200; ++i) {
            // 20 columns 40 apart and 10 rows 80 apart: part 25 is at x = 200, z = 80. The parts
            // cover about the same area as the lamps, so a lamp is near only a few of them.
            game::GameObject* a = scene->sphere("Part", {float(i % 20) * 40, 0, float(i / 20) * 80}, 3.0f);
            a->affector_flags = 0x20;
            a->assigned_owner = scene->actor("Owner");  // one each: no pair is skipped as already reached
            affectors.push_back(a);
        }
        // Flags and owners are written straight into the fields, so the world is told of the
        // change once all 200 parts are complete.
        w.affectors_changed();
    }
};

void BM_CollectLights64x200(benchmark::State& state) {
    context();
    render::Context cx;
    LightArena arena;
    game::World& w = arena.scene->world();
    cx.world = &w.data;
    // Gathered once, outside the timed part, so the peer is charged for its touch tests and not
    // for walking the scene.
    std::vector<game::GameObject*> lamps;
    for (game::GameObject* o : w.scene_objects())
        if (o->name == "Lamp") lamps.push_back(o);
    clock_type::duration ours{}, peer{};
    std::size_t reached = 0;
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        render::collect_lights(cx, w, 1, {}, 0);
        const auto t1 = clock_type::now();
        std::size_t touching = 0;
        // 64 lamps by 200 affectors make 12,800 touch tests in each iteration. The sum is handed
        // to DoNotOptimize so that the work cannot be discarded.
        for (game::GameObject* lamp : lamps)
            for (game::GameObject* a : arena.affectors) touching += game::touch(w, a, lamp).has_value();
        peer += clock_type::now() - t1;
        ours += t1 - t0;
        benchmark::DoNotOptimize(touching);
    }
    // Reads what the last collect_lights left in the context and counts the lights that reach
    // something, which shows whether the timed gathering had real work.
    for (const render::SceneLight& l : cx.lighting.lights) reached += l.reaches.empty() ? 0 : 1;
    const double n = double(state.iterations());
    state.counters["lights"] = double(cx.lighting.lights.size());
    state.counters["lights_reaching"] = double(reached);
    state.counters["collect_ms"] = std::chrono::duration<double, std::milli>(ours).count() / n;
    state.counters["all_touches_ms"] = std::chrono::duration<double, std::milli>(peer).count() / n;
    state.counters["ratio"] = std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(peer).count();
    // The world's textures are released while the arena still exists. The arena is declared after
    // cx and so destroyed first, hence the world pointer and the gathered lights are dropped here.
    render::release_world_textures(cx, w.data);
    cx.world = nullptr;
    cx.lighting = {};
}
BENCHMARK(BM_CollectLights64x200)->Unit(benchmark::kMillisecond);

}  // namespace
