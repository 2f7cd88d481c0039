// A screenshot run of the sample, as CI and a user make one: the program in
// a child process draws 120 frames at 1024 x 768 with Mesa's llvmpipe
// (off-screen EGL, two rasteriser threads) and writes the last. Reported:
// milliseconds per frame (the run of 120 frames less the run of none, which
// still starts, draws one frame and writes it), and the share of the run
// that the PNG write of its one picture takes, measured on that picture in
// this process with the program's own writer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "render/png.h"
#include "testkit/app_builders.h"
#include "testkit/command.h"
#include "testkit/sample_builders.h"
#include "testkit/screenshot.h"
#include "testkit/temp_dir.h"

namespace {

struct Sample {
    testkit::TempDir dir;
    std::filesystem::path data = dir.path() / "data";
    Sample() { testkit::write_sample(testkit::sample_sources(), data, {.mutation = {}}); }
};

const Sample& sample() {
    static const Sample s;
    return s;
}

// Wall milliseconds of one screenshot run of `frames` frames; -1 on failure.
double run_ms(int frames, const std::filesystem::path& shot) {
    const std::string command = "env " + testkit::gl_program_environment() + " " + testkit::shell_quote(TARNEK_PROGRAM) +
                                " " + testkit::shell_quote(sample().data.string()) + " --screenshot " +
                                testkit::shell_quote(shot.string()) + " --frames " + std::to_string(frames) +
                                " --launch 'Sample Duel' >/dev/null 2>&1";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return status == 0 ? ms : -1.0;
}

void BM_ScreenshotRun120Frames(benchmark::State& state) {
    const std::filesystem::path shot = sample().dir.path() / "shot.png";
    const double none = run_ms(0, shot);
    double total = 0.0;
    for (auto _ : state) {
        const double ms = run_ms(120, shot);
        if (ms < 0 || none < 0) {
            state.SkipWithError("the screenshot run failed");
            return;
        }
        total += ms;
        state.SetIterationTime(ms / 1000.0);
    }
    const double run = total / double(state.iterations());
    // The PNG write of the run's picture, in process, best of a few.
    const std::optional<testkit::Picture> picture = testkit::read_png(shot);
    if (!picture) {
        state.SkipWithError("no picture");
        return;
    }
    double png = 1e30;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        glu::write_png((sample().dir.path() / "again.png").string(), picture->width, picture->height,
                       picture->rgba.data(), false);
        png = std::min(png, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["ms_per_frame"] = (run - none) / 120.0;
    state.counters["start_and_one_frame_ms"] = none;
    state.counters["png_write_ms"] = png;
    state.counters["png_share_of_run"] = png / run;
}
BENCHMARK(BM_ScreenshotRun120Frames)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
