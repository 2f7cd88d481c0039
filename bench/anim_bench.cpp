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

// One pose of a chain of 20,000 channels stored child first (each channel's
// parent is the next one), as a hostile add-on bank may store it.
void BM_PoseOfAChainStoredChildFirst(benchmark::State& state) {
    qb::AnimBank bank;
    for (std::uint16_t c = 0; c < 20000; ++c) bank.channels.push_back({"Bone", std::uint16_t(c + 1), {1, 0, 0}, {0, 0, 0, 1}});
    bank.channels.back().parent = 0xFFFF;
    for (auto _ : state) {
        auto pose = bank.pose(qb::AnimSequence{}, 0, true);
        benchmark::DoNotOptimize(pose.data());
    }
}
BENCHMARK(BM_PoseOfAChainStoredChildFirst)->Unit(benchmark::kMillisecond);

}  // namespace
