// The sample match headless: one world step with two fighters, and the
// start-up to the first step (world construction with every native
// registered, then the launch). The step reports how many times faster than
// real time (20 ms a step) it runs.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "app/app_manager.h"
#include "app/game_view.h"
#include "app/launch.h"
#include "testkit/sample_builders.h"
#include "testkit/temp_dir.h"

namespace {

const std::filesystem::path& sample_data() {
    static testkit::TempDir dir;
    static const bool built = (testkit::write_sample(testkit::sample_sources(), dir.path() / "data"), true);
    (void)built;
    static const std::filesystem::path path = dir.path() / "data";
    return path;
}

struct Match {
    game::World world{sample_data()};
    app::AppManager apps{world};
    app::GameView view{world};
    std::int32_t port = 0;
    app::Launcher launcher{world, apps, port};

    Match() {
        view.wire_session();
        // The launch and slot lines would drown the report.
        std::fflush(stdout);
        const int saved = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        launcher.launch(*app::find_master(world.data, "Sample Duel"), true);
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(null);
        ::close(saved);
    }
};

void BM_SampleMatchStep(benchmark::State& state) {
    Match m;
    for (auto _ : state) m.world.tick(20);
    state.counters["x_real_time"] =
        benchmark::Counter(20e-3 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SampleMatchStep)->Unit(benchmark::kMicrosecond);

void BM_StartUpToFirstStep(benchmark::State& state) {
    sample_data();
    for (auto _ : state) {
        Match m;
        m.world.tick(20);
        benchmark::DoNotOptimize(m.world.frame);
    }
}
BENCHMARK(BM_StartUpToFirstStep)->Unit(benchmark::kMillisecond);

}  // namespace
