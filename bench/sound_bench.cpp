// The headless sample match with its sound mixed off-line and recorded, as
// the audio golden runs it, against the same match silent (the mixer makes
// no voices without an output, but draws and moves its speakers all the
// same). Each iteration is one whole program run of 1500 steps (30 s of
// game time) through the front end, data loading included; "ratio" is the
// recorded run's time over the silent one's, measured in the same run
// (target: at most 1.2).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "app/front_end.h"
#include "testkit/sample_builders.h"
#include "testkit/temp_dir.h"

namespace {

const testkit::TempDir& work() {
    static const testkit::TempDir dir;
    return dir;
}

const std::string& sample_data() {
    static const std::string path = [] {
        const std::filesystem::path p = work().path() / "data";
        testkit::write_sample(testkit::sample_sources(), p);
        return p.string();
    }();
    return path;
}

// One headless run of the match, its standard output and error sent nowhere.
double run_match(bool recorded) {
    const std::string recording = (work().path() / "audio.raw").string();
    ::setenv("TARNEK_ALL_AI", "1", 1);
    if (recorded)
        ::setenv("TARNEK_RECORD_AUDIO", recording.c_str(), 1);
    else
        ::unsetenv("TARNEK_RECORD_AUDIO");
    const char* argv[] = {"tarnek", sample_data().c_str(), "--headless", "1500", "--launch", "Sample Duel"};
    std::fflush(stdout);
    std::fflush(stderr);
    const int out = ::dup(1), err = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    const auto start = std::chrono::steady_clock::now();
    const int code = app::run(6, argv);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::close(null);
    ::close(out);
    ::close(err);
    return code == 0 ? seconds : -1.0;
}

void BM_SampleMatchRecordedVsSilent(benchmark::State& state) {
    sample_data();
    double recorded = 0.0, silent = 0.0;
    for (auto _ : state) {
        const double s = run_match(false);
        const double r = run_match(true);
        if (s < 0 || r < 0) {
            state.SkipWithError("the match did not run");
            return;
        }
        silent += s;
        recorded += r;
    }
    const double n = double(state.iterations());
    state.counters["silent_ms"] = silent / n * 1000.0;
    state.counters["recorded_ms"] = recorded / n * 1000.0;
    state.counters["ratio"] = recorded / silent;
}
BENCHMARK(BM_SampleMatchRecordedVsSilent)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
