// GatherAllObjectsDerivedFrom over 50 files of 1000 objects each, timed
// against plain scans of the same object tables (the class test on every
// entry, nothing made) in the same run. Reported: ms per 1000 calls of each
// and their ratio (the target is at most 1.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "game/world/native_call.h"
#include "game/world/world.h"
#include "testkit/game_builders.h"
#include "testkit/game_scripts.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFiles = 50, kObjectsPerFile = 1000, kCalls = 1000;

// Mostly folders, and one creature per file: the gathered class is rare, as
// a script's gather of its scene's fighters is.
testkit::WorldFiles files() {
    testkit::WorldFiles out;
    for (int f = 0; f < kFiles; ++f) {
        testkit::SampleData d(0x10000 + std::uint32_t(f) * 0x1000);
        d.actor("Fighter" + std::to_string(f), std::nullopt, "Actor\\Creature");
        for (int i = 1; i < kObjectsPerFile; ++i) d.object("Item" + std::to_string(i), i % 2 ? "Folder" : "Actorish");
        out.emplace_back("F" + std::to_string(f), d.bytes());
    }
    return out;
}

std::size_t plain_scan(const game::World& w, const std::string& base) {
    std::size_t found = 0;
    for (const auto& [key, file] : w.data.files)
        for (const qb::ObjectInfo& info : file->objects)
            if (info.class_path == base ||
                (info.class_path.size() > base.size() && info.class_path[base.size()] == '\\' &&
                 info.class_path.compare(0, base.size(), base) == 0))
                ++found;
    return found;
}

void GatherAgainstPlainScan(benchmark::State& state) {
    testkit::GameWorld world(files());
    game::World& w = *world;
    const std::uint32_t array = w.memory.alloc(12, 8);
    testkit::ScriptFrame gather(w, "CObject::CSingleDimensionReferenceArray::GatherAllObjectsDerivedFrom(classtype )");
    gather.self(array).arg_u32(0, w.string("CCreature"));
    gather.call();  // the global objects are made once, outside the timing

    double gather_ms = 0, scan_ms = 0;
    std::size_t sink = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < kCalls; ++i) gather.call();
        gather_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        start = Clock::now();
        for (int i = 0; i < kCalls; ++i) sink += plain_scan(w, "Actor\\Creature");
        scan_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    benchmark::DoNotOptimize(sink);
    const double rounds = double(state.iterations());
    state.counters["gather_ms_per_1000"] = gather_ms / rounds;
    state.counters["scan_ms_per_1000"] = scan_ms / rounds;
    state.counters["ratio"] = gather_ms / scan_ms;
}
BENCHMARK(GatherAgainstPlainScan)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
