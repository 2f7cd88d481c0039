// The arena's frame and its projector face search. A 65,040-triangle arena
// (sixteen projector-lit floor tiles of 4,050 faces and twenty vertex-lit
// crates) under 8 vertex lights and 4 cone projectors, drawn at 1024 x 768
// with a still camera: the CPU time of one frame's submission (with and
// without llvmpipe's vertex work inside the draw calls), the draw
// calls per batch (counted through the test kit's GL counter) and the face
// searches after the first frame (none expected). Then the cone face search
// through the octree against a brute-force walk over every face of a
// 64,800-face target, in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "render/arena.h"
#include "render/context.h"
#include "render/gl.h"
#include "render/mesh_program.h"
#include "render/projectors.h"
#include "render/scene_lights.h"
#include "render/switches.h"
#include "render/textures.h"
#include "testkit/arena_builders.h"
#include "testkit/gl_context.h"
#include "testkit/gl_counts.h"
#include "testkit/render_builders.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int kWidth = 1024, kHeight = 768;

// Has to run before any GL call. The two settings are made before the context is created so that
// it can pick them up, and the final 0 leaves a value already set in the environment alone.
// LP_NUM_THREADS bounds llvmpipe's rasteriser threads.
void context() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    testkit::gl();
}

// The triangles add up as 16 tiles of 45 x 45 x 2 = 4,050 faces, 64,800 together, and 20 crates of
// 12, another 240.
testkit::Bytes big_arena() {
    testkit::ArenaBuilder a;
    const auto checker = a.checker_image("Checker", {220, 220, 210, 255}, {60, 70, 80, 255});
    const auto orange = a.solid_image("Orange", {230, 140, 40, 255});
    // A tile is 45 cells of 10 across, so a step of 450 makes the tiles meet edge to edge, with
    // centres at -675, -225, 225 and 675.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            a.piece("Tile" + std::to_string(i * 4 + j), testkit::grid_mesh(45, 10),
                    testkit::moved((float(i) - 1.5f) * 450.0f, 0, (float(j) - 1.5f) * 450.0f),
                    testkit::PieceOptions().image(checker).mesh_flags(0x08).dynamic(1).octree(true));
    // Five columns by four rows: the remainder picks the column and the integer division the row.
    // Crate 7 is column 2, row 1, at x = 0 and z = -125.
    for (int k = 0; k < 20; ++k)
        a.piece("Crate" + std::to_string(k), testkit::box_mesh(20, 20, 20),
                testkit::moved(float(k % 5) * 250.0f - 500.0f, 20, float(k / 5) * 250.0f - 375.0f),
                testkit::PieceOptions().image(orange));
    return a.bytes();
}

// A cone light pointing straight down: the third row of the placement is (0, -1, 0), and its last
// row repeats the position. The outer range of 400 is more than the height of 250 used by both
// callers, so the light reaches the floor.
render::SceneLight cone(const render::Point3& at, std::uint32_t handle) {
    render::SceneLight l;
    l.kind = 1;
    l.mask = 16;
    l.position = at;
    l.placement.m = {1, 0, 0, 0, 0, 1, 0, -1, 0, at[0], at[1], at[2]};
    l.inner_range = 200;
    l.outer_range = 400;
    l.inner_angle = 15;
    l.outer_angle = 25;
    l.colour = {0.6f, 0.7f, 1.0f};
    l.object_handle = handle;
    l.data_index = handle;
    l.name = "Cone" + std::to_string(handle);
    return l;
}

// The lamps hang in two rows of four at height 80. Their handles are 100 to 107 and those of the
// cones 1 to 4, so no two lights of the frame share one.
std::vector<render::SceneLight> frame_lights() {
    std::vector<render::SceneLight> lights;
    for (int i = 0; i < 8; ++i) {
        render::SceneLight l;
        l.mask = 2;
        l.position = {float(i % 4) * 400.0f - 600.0f, 80.0f, float(i / 4) * 600.0f - 300.0f};
        // The position is held twice, in its own field and in the placement, and the two must
        // agree.
        l.placement.m[9] = l.position[0];
        l.placement.m[10] = l.position[1];
        l.placement.m[11] = l.position[2];
        l.inner_range = 100;
        l.outer_range = 500;
        l.colour = {1.0f, 0.9f, 0.8f};
        l.object_handle = std::uint32_t(100 + i);
        l.name = "Lamp" + std::to_string(i);
        lights.push_back(l);
    }
    for (int i = 0; i < 4; ++i)
        lights.push_back(
            cone({float(i % 2) * 600.0f - 300.0f, 250.0f, float(i / 2) * 600.0f - 300.0f}, std::uint32_t(i + 1)));
    return lights;
}

// range(0): 1 hands the draws to llvmpipe, which shades the vertices inside
// each draw call on this thread; 0 counts them without drawing, leaving the
// renderer's own work of issuing the frame.
void BM_ArenaFrame65kTriangles1024x768(benchmark::State& state) {
    context();
    // Starts from default switches, so settings made earlier in the process do not carry over into
    // this measurement.
    render::set_switches({});
    testkit::DataWorld world;
    world.add("COREImages", testkit::core_images());
    world.add("Big", big_arena());
    testkit::Framebuffer fb(kWidth, kHeight);
    glViewport(0, 0, kWidth, kHeight);
    render::Context cx;
    render::ArenaRenderer arena;
    arena.load(cx, world.world(), "Big");
    const testkit::ViewCamera camera({0, 700, 1100}, {0, 0, 0}, kWidth, kHeight);
    cx.lighting.lights = frame_lights();

    clock_type::duration submit{};
    std::size_t frames = 0, searches_after_first = 0, first_searches = 0;
    testkit::GlCounter counter;
    // Set before the first frame, so the whole run either draws or merely counts.
    counter.skip_draws(state.range(0) == 0);
    std::size_t draws_after_first = 0, multi_after_first = 0;
    for (auto _ : state) {
        // Marks the lights as gathered again for this frame although nothing has moved. The
        // later_searches counter then shows whether a new gathering alone makes the renderer
        // search faces again.
        cx.lighting.gathering += 1;
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        const std::size_t searches = render::face_searches(cx);
        // The clock covers the arena's draw call and nothing else; the clear and the reading of
        // the search count stay outside submit_ms.
        const auto t0 = clock_type::now();
        arena.draw(camera.vp, camera.eye.data());
        submit += clock_type::now() - t0;
        state.PauseTiming();
        // Waits for the rendering to end while the timer is paused, so that work left over from
        // this frame does not slow the next frame's submission.
        glFinish();
        // The first frame does the one-time face searches, so its searches are recorded apart and
        // its draws are wiped from the counter. The per-batch figures then describe the frames
        // after it.
        if (frames == 0) {
            first_searches = render::face_searches(cx) - searches;
            counter.reset_draws();
        } else {
            searches_after_first += render::face_searches(cx) - searches;
        }
        ++frames;
        state.ResumeTiming();
    }
    draws_after_first = counter.draws();
    multi_after_first = counter.multi_draws();
    counter.skip_draws(false);
    // The number of frames after the first, but at least 1, so that a run of a single frame
    // divides by 1 and not by 0. With 101 frames the draw counts are divided by 100.
    const double later = double(frames > 1 ? frames - 1 : 1);
    state.counters["triangles"] = double(arena.triangles());
    state.counters["batches"] = double(arena.batches().size());
    // Averaged over all frames, the first with its searches included.
    state.counters["submit_ms"] = std::chrono::duration<double, std::milli>(submit).count() / double(frames);
    state.counters["draws_per_batch"] = double(draws_after_first) / later / double(arena.batches().size());
    state.counters["splash_multidraws"] = double(multi_after_first) / later;
    state.counters["first_frame_searches"] = double(first_searches);
    state.counters["later_searches"] = double(searches_after_first);
    // The arena, projector images, light records and textures are given back while the context
    // still knows its world; the world pointer and the lights are cleared last, before the world
    // itself goes out of scope.
    arena.reset();
    render::release_projector_images(cx);
    render::forget_light_touches(cx);
    render::release_world_textures(cx, world.world());
    cx.world = nullptr;
    cx.lighting = {};
}
BENCHMARK(BM_ArenaFrame65kTriangles1024x768)->ArgName("drawn")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The peer: every face's bounding sphere put through the same cone test.
void brute_force_faces(const render::SceneLight& light, const qb::Mesh& mesh, const render::SplashTarget& target,
                       std::vector<std::uint32_t>& out) {
    // Tests a sphere about the mean of the three corners that reaches the farthest of them. For
    // corners (0,0,0), (10,0,0) and (0,0,10) the centre is (3.33, 0, 3.33) and the radius about
    // 7.45. A face can therefore be listed although just its sphere touches the cone.
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
        render::Point3 centre{0, 0, 0};
        for (const std::uint16_t v : mesh.faces[f].vertex)
            for (std::size_t k = 0; k < 3; ++k) centre[k] += mesh.vertices[v][k] / 3.0f;
        float radius = 0;
        for (const std::uint16_t v : mesh.faces[f].vertex) {
            const float dx = mesh.vertices[v][0] - centre[0], dy = mesh.vertices[v][1] - centre[1],
                        dz = mesh.vertices[v][2] - centre[2];
            radius = std::max(radius, std::sqrt(dx * dx + dy * dy + dz * dz));
        }
        // The centre is moved into place but the radius is used as it is, so the target's
        // placement must not scale. Indices are appended in rising order, and the caller empties
        // the list first.
        if (render::cone_cell_touches(light, render::place(target.placement, centre), radius)) out.push_back(f);
    }
}

void BM_ConeFaceSearchAgainstEveryFace(benchmark::State& state) {
    context();
    render::Context cx;
    const qb::Mesh grid = testkit::grid_mesh(180, 10);  // 64,800 faces
    render::ProjectorTarget target =
        render::make_projector_target(cx, grid, {}, {}, {1, 1, 1}, std::vector<bool>(grid.faces.size(), true));
    const render::SplashTarget splash = render::splash_target(target, {}, true, nullptr);
    std::vector<render::SceneLight> cones;
    // Four cones over the corners of a 500 x 500 square, so they search different parts of the
    // grid.
    for (int i = 0; i < 4; ++i)
        cones.push_back(cone({float(i % 2) * 500.0f - 250.0f, 250.0f, float(i / 2) * 500.0f - 250.0f}, 1));
    clock_type::duration ours{}, peer{};
    std::size_t found = 0, walked = 0;
    std::vector<std::uint32_t> out;
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        // Both totals restart in each iteration, so the reported counts are for one pass over the
        // four cones, however many iterations run.
        found = 0;
        for (const auto& l : cones) {
            // Clearing keeps the capacity, so after the first passes neither search pays for
            // growing the list.
            out.clear();
            render::search_faces(cx, l, splash, out);
            found += out.size();
        }
        const auto t1 = clock_type::now();
        walked = 0;
        for (const auto& l : cones) {
            out.clear();
            brute_force_faces(l, grid, splash, out);
            walked += out.size();
        }
        peer += clock_type::now() - t1;
        ours += t1 - t0;
    }
    const double n = double(state.iterations());
    state.counters["faces"] = double(grid.faces.size());
    state.counters["octree_faces"] = double(found);
    state.counters["brute_force_faces"] = double(walked);
    state.counters["octree_ms"] = std::chrono::duration<double, std::milli>(ours).count() / n;
    state.counters["every_face_ms"] = std::chrono::duration<double, std::milli>(peer).count() / n;
    // Octree time over brute-force time, so smaller is better: 0.1 ms against 2 ms gives 0.05.
    state.counters["ratio"] = std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(peer).count();
    // The release function takes a list of targets, so the single target is moved into one. The
    // splash view made from it is not used after this point.
    std::vector<render::ProjectorTarget> made;
    made.push_back(std::move(target));
    render::release_targets(cx, made);
}
BENCHMARK(BM_ConeFaceSearchAgainstEveryFace)->Unit(benchmark::kMillisecond);

}  // namespace
