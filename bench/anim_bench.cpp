// 100,000 poses of a bank of 64 channels, each animated by its own stream of
// 32 position and 32 rotation keys, at times spread over the keys.
#include <benchmark/benchmark.h>

#include "assets/anim.h"
#include "testkit/anim_builders.h"

namespace {

void BM_Poses(benchmark::State& state) {
    const qb::AnimBank bank = testkit::make_bank(64, 32, true);
    const qb::AnimSequence& walk = bank.sequences[0];
    for (auto _ : state) {
        for (int i = 0; i < 100000; ++i) {
            auto pose = bank.pose(walk, float(i % 3200) * 0.1f, i % 2 == 0);
            benchmark::DoNotOptimize(pose.data());
        }
    }
}
BENCHMARK(BM_Poses)->Unit(benchmark::kMillisecond);

}  // namespace
