// The sample match drawn as a screenshot run draws it, in this process, at
// 1024 x 768 with Mesa's llvmpipe: per frame this thread's CPU time in the
// simulation (the step) and in the submission (the frame's GL calls), the
// submission's wall time and the wait for the GL to finish, with two and with eight fighters; the
// start-up on the sample data to the first drawn frame; what each of the
// frame's passes costs (BM_SampleFramePasses). The peer is glmark2
// (Debian's glmark2-x11) on the same X display, or a virtual one: its
// "build" scene, a lit model of similar size at the same resolution, as a
// reference of what this software renderer does with such a scene; the
// ratio is our GL time (the submission's wall time and the wait) over its
// frame time.
//
// The long soak: 100,000 frames (TARNEK_SOAK_FRAMES) of repeated matches
// (a new one every 600 frames) drawn the same way, printing ten times
// resident memory, live GL objects (the render kit's counting wrapper),
// script memory and live objects; none may keep growing. Beside them it
// prints the object records and the arena that holds them: a destroyed
// object's record stays until the world ends, so those grow by each
// match's records, and resident memory with them.
//
// Run it under X for the same display as the peer:
//   xvfb-run -a -s '-screen 0 1280x1024x24' env SDL_VIDEODRIVER=x11 LP_NUM_THREADS=2 build/bench/bench/frame_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>

#include "app/frame_draw.h"
#include "app/frame_step.h"
#include "app/front_end.h"
#include "app/sound_step.h"
#include "game/session/session_life.h"
#include "render/gl.h"
#include "render/switches.h"
#include "sample_match.h"
#include "testkit/command.h"
#include "testkit/context_platform.h"
#include "testkit/gl_context.h"
#include "testkit/gl_counts.h"

namespace {

using bench::ms_since;
using bench::quietly;
using bench::resident_kb;
using bench::sample_data;

constexpr int kWidth = 1024, kHeight = 768;

struct FrameRun {
    app::FrontEnd fe;
    std::unique_ptr<testkit::Framebuffer> target;
    double start_up_ms = 0.0;  // to the first frame drawn and finished

    explicit FrameRun(int team_size) {
        testkit::gl();
        const std::filesystem::path& data = sample_data(team_size);
        const auto start = std::chrono::steady_clock::now();
        fe.options.command.data_folder = data.string();
        fe.options.command.screenshot = "unused.png";
        fe.options.command.frames = 1 << 30;
        fe.options.command.match = "Sample Duel";
        fe.platform = std::make_unique<testkit::ContextPlatform>(kWidth, kHeight);
        quietly([&] {
            if (app::prepare_run(fe) != 0) throw std::runtime_error("the sample did not start");
        });
        target = std::make_unique<testkit::Framebuffer>(kWidth, kHeight);
        app::start_gl(fe);
        app::start_sound(fe);
        quietly([&] {
            app::step_frame(fe, 20);
            app::draw_frame(fe);
        });
        glFinish();
        start_up_ms = ms_since(start);
    }
};

// glmark2's frame time in ms for its "build" scene at 1024 x 768, on this
// display or a virtual one; 0 when it cannot run.
double glmark2_frame_ms() {
    const char* display = std::getenv("DISPLAY");
    const std::string run = "LP_NUM_THREADS=2 glmark2 --off-screen -s 1024x768 -b build:use-vbo=true 2>&1";
    const std::string command =
        display && *display ? "env " + run : "xvfb-run -a -s '-screen 0 1280x1024x24' env " + run;
    if (!testkit::have_tool("glmark2")) return 0.0;
    const std::optional<std::string> out = testkit::capture(command);
    std::smatch m;
    if (!out || !std::regex_search(*out, m, std::regex("FrameTime: ([0-9.]+) ms"))) return 0.0;
    return std::stod(m[1]);
}

// This thread's CPU time in ms: the submission's wall time also holds the
// waits of a driver whose queue of frames is full (llvmpipe rasterises on
// its own threads), which are the GL's time, not ours.
double thread_cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

void BM_SampleFrame(benchmark::State& state) {
    const int team_size = int(state.range(0));
    FrameRun run(team_size);
    double simulation = 0, submission = 0, submission_wall = 0, wait = 0;
    for (auto _ : state) {
        double c = thread_cpu_ms();
        quietly([&] { app::step_frame(run.fe, 20); });
        simulation += thread_cpu_ms() - c;
        c = thread_cpu_ms();
        auto t = std::chrono::steady_clock::now();
        app::draw_frame(run.fe);
        submission += thread_cpu_ms() - c;
        submission_wall += ms_since(t);
        t = std::chrono::steady_clock::now();
        glFinish();
        wait += ms_since(t);
    }
    const double n = double(state.iterations());
    state.counters["fighters"] = 2.0 * team_size;
    state.counters["simulation_ms"] = simulation / n;
    state.counters["submission_ms"] = submission / n;
    state.counters["submission_wall_ms"] = submission_wall / n;
    state.counters["gl_wait_ms"] = wait / n;
    state.counters["cpu_ms"] = (simulation + submission) / n;
    state.counters["cpu_budget_ms"] = team_size == 1 ? 4.0 : 8.0;
    state.counters["start_up_ms"] = run.start_up_ms;
    static const double peer = glmark2_frame_ms();
    if (peer > 0) {
        state.counters["glmark2_build_ms"] = peer;
        state.counters["gl_over_glmark2"] = (submission_wall + wait) / n / peer;
    }
}
BENCHMARK(BM_SampleFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(300);

// What each pass of the duel's frame costs: frames drawn in turn with
// everything on and with one pass left out (the glow, the lights'
// splashes, the lights with their splashes, the particles, and all of
// these), over the whole match, each frame's GL work waited for; a pass's
// cost is the frame's time less the frame's time without it. The rest is
// what no switch leaves out: the clear, the arena and the robots unlit,
// the overlay and the GUI scene.
struct PassSwitches {
    const char* counter;  // "" for the frame with everything
    bool glow, splashes, lights, particles;
};
constexpr PassSwitches kPassSwitches[] = {
    {"", true, true, true, true},
    {"pass_glow_ms", false, true, true, true},
    {"pass_splashes_ms", true, false, true, true},
    {"pass_lights_and_splashes_ms", true, true, false, true},
    {"pass_particles_ms", true, true, true, false},
    {"rest_ms", false, false, false, false},
};

void set_passes(app::FrontEnd& fe, const PassSwitches& p, const render::Switches& base) {
    fe.render.glow = p.glow;
    fe.render.lighting = p.lights;
    render::Switches switches = base;
    switches.no_projectors = !p.splashes;
    render::set_switches(switches);
    if (p.particles)
        ::unsetenv("TARNEK_NO_PARTICLES");
    else
        ::setenv("TARNEK_NO_PARTICLES", "1", 1);
}

void BM_SampleFramePasses(benchmark::State& state) {
    FrameRun run(1);
    const render::Switches base = render::switches();
    const render::RenderOptions options = run.fe.render;
    constexpr std::size_t kKinds = std::size(kPassSwitches);
    double total[kKinds] = {}, count[kKinds] = {};
    std::size_t frame = 0;
    for (auto _ : state) {
        const std::size_t kind = frame++ % kKinds;
        set_passes(run.fe, kPassSwitches[kind], base);
        quietly([&] { app::step_frame(run.fe, 20); });
        const auto t = std::chrono::steady_clock::now();
        app::draw_frame(run.fe);
        glFinish();
        total[kind] += ms_since(t);
        ++count[kind];
    }
    set_passes(run.fe, kPassSwitches[0], base);
    run.fe.render = options;
    const double all = total[0] / std::max(count[0], 1.0);
    state.counters["frame_ms"] = all;
    for (std::size_t k = 1; k < kKinds; ++k) {
        const double without = total[k] / std::max(count[k], 1.0);
        state.counters[kPassSwitches[k].counter] = k + 1 == kKinds ? without : all - without;
    }
}
// Six kinds of frame in turn over the 300 frames of the match.
BENCHMARK(BM_SampleFramePasses)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_SoakRepeatedMatches(benchmark::State& state) {
    for (auto _ : state) {
        FrameRun run(1);
        app::FrontEnd& fe = run.fe;
        testkit::GlCounter counter;
        // TARNEK_SOAK_FRAMES shortens (or lengthens) the run; the figures are
        // printed ten times over it.
        const char* asked = std::getenv("TARNEK_SOAK_FRAMES");
        const int frames = asked && std::atoi(asked) > 0 ? std::atoi(asked) : 100000;
        const int every = std::max(frames / 10, 1);
        std::fprintf(stderr, "%8s %10s %10s %12s %12s %8s %8s %9s\n", "frame", "rss_kb", "gl_live", "script_top",
                     "script_use", "objects", "records", "arena_kb");
        for (int i = 1; i <= frames; ++i) {
            quietly([&] {
                if (i % 600 == 0) {
                    game::destroy_all_sessions(*fe.world);
                } else if (i % 600 == 2) {
                    fe.launcher->launch(*app::find_master(fe.world->data, "Sample Duel"), true);
                }
                app::step_frame(fe, 20);
                app::draw_frame(fe);
            });
            glFlush();  // as the screenshot run's loop does
            if (i % every != 0) continue;
            glFinish();
            std::size_t gl = 0, objects = 0;
            for (int k = 0; k <= int(testkit::GlKind::Shader); ++k) gl += counter.live(testkit::GlKind(k));
            const game::World& w = *fe.world;
            for (const game::GameObject& o : w.objects) objects += o.destroyed ? 0 : 1;
            const std::size_t resident = resident_kb();
            const std::size_t arena_kb = std::size_t(w.arena.next - w.arena.base) / 1024;
            std::fprintf(stderr, "%8d %10zu %10zu %12u %12llu %8zu %8zu %9zu\n", i, resident, gl, w.memory.top(),
                         (unsigned long long)w.memory.in_use(), objects, w.objects.size(), arena_kb);
            state.counters["rss_kb"] = double(resident);
            state.counters["gl_live"] = double(gl);
            state.counters["script_top"] = double(w.memory.top());
            state.counters["objects"] = double(objects);
            state.counters["records"] = double(w.objects.size());
            state.counters["arena_kb"] = double(arena_kb);
        }
    }
}
BENCHMARK(BM_SoakRepeatedMatches)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
