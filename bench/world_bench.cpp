// Building the data world should cost little more than reading its files:
// a synthetic data folder of 100 files, about 300 MB and 300,000 objects.
// BuildWorld reports its time per warm-cache read of the same files, timed
// in the same loop (per_plain_read), and the budget it must meet: 1.5 reads
// (within_budget is 1 when it does). The world maps its files, so it reads
// only the object tables; the time is mostly theirs and the GUID table's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "data/scene.h"
#include "testkit/objects_builder.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFiles = 100;
constexpr int kObjectsPerFile = 3000;
constexpr std::size_t kContentsBytes = 960;

struct Fixture {
    testkit::TempDir dir;
    std::filesystem::path data = dir / "data";
    std::vector<std::filesystem::path> files;
    std::size_t bytes = 0;

    Fixture() {
        std::filesystem::create_directories(data);
        for (int f = 0; f < kFiles; ++f) {
            testkit::ObjectsBuilder b(std::uint32_t(f) * kObjectsPerFile);
            for (int i = 0; i < kObjectsPerFile; ++i) {
                auto o = b.add("Object " + std::to_string(i), "Thing\\Synthetic")
                             .contents(testkit::Bytes(kContentsBytes, std::uint8_t(i)));
                if (i > 0) o.link_chunk(1, {testkit::Ref::local(std::uint32_t(i - 1))});
            }
            const auto file = b.bytes();
            bytes += file.size();
            files.push_back(dir.write("data/File" + std::to_string(f) + ".QBObjects", file));
        }
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

std::size_t plain_read_all(const Fixture& f) {
    std::size_t total = 0;
    for (const auto& path : f.files) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (!file) throw std::runtime_error("cannot open " + path.string());
        std::vector<std::uint8_t> bytes(std::filesystem::file_size(path));
        total += std::fread(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        benchmark::DoNotOptimize(bytes.data());
    }
    return total;
}

// Times the build (and, with rows, a look at every file's rows after it)
// against a plain read of the same files in the same loop.
void build_against_reads(benchmark::State& state, bool rows) {
    const auto& f = fixture();
    testkit::ScopedEnv no_addons("TARNEK_ADDONS", std::nullopt);
    plain_read_all(f);  // warm the cache
    double read_s = 0, build_s = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(plain_read_all(f));
        const auto t1 = Clock::now();
        {
            qb::World world(f.data);
            benchmark::DoNotOptimize(world.guids.size());
            if (rows)
                for (const auto& [key, file] : world.files) benchmark::DoNotOptimize(file->objects.begin());
        }
        const auto t2 = Clock::now();
        read_s += std::chrono::duration<double>(t1 - t0).count();
        build_s += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
    }
    state.SetBytesProcessed(std::int64_t(f.bytes) * state.iterations());
    state.counters["per_plain_read"] = build_s / read_s;
    state.counters["read_s"] = read_s / double(state.iterations());
    if (!rows) state.counters["within_budget"] = build_s <= 1.5 * read_s ? 1 : 0;
}

void BuildWorld(benchmark::State& state) { build_against_reads(state, false); }
BENCHMARK(BuildWorld)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The world makes a file's rows (names, class paths) on the first look at
// them. This is the same build followed by a look at every file's rows: what
// a run that soon reads every table pays in all. It has no budget.
void BuildWorldAndRows(benchmark::State& state) { build_against_reads(state, true); }
BENCHMARK(BuildWorldAndRows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
