// MD5 of 256 MiB against coreutils md5sum over the same bytes in a file
// (warm in the page cache). "ratio" is our time over md5sum's: at most 1.5 is
// the target.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "data/md5.h"
#include "testkit/command.h"
#include "testkit/packed_contents.h"
#include "testkit/temp_dir.h"

namespace {

// One shared input feeds both benchmarks: the bytes in memory go to qb::md5, and the same bytes in
// a temporary file go to the md5sum command that the constructor builds and runs once. The second
// benchmark runs the two in turn within each iteration and sums their times apart, so a slow spell
// of the machine tends to fall on both.
struct Input {
    std::vector<std::uint8_t> bytes = testkit::mixed_sample(std::size_t(256) << 20);
    testkit::TempDir dir;
    std::string command;

    Input() {
        const auto file = dir.write("input", bytes);
        command = "md5sum " + testkit::shell_quote(file.string()) + " > /dev/null";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("md5sum failed");  // warms the cache
    }
};

const Input& input() {
    // Built on the first call and kept until the program ends, so the file is written once and
    // outlives both benchmarks.
    static const Input in;
    return in;
}

void BM_Md5(benchmark::State& state) {
    const auto& in = input();
    for (auto _ : state) benchmark::DoNotOptimize(qb::md5(in.bytes));
    state.SetBytesProcessed(std::int64_t(state.iterations() * in.bytes.size()));
}
BENCHMARK(BM_Md5)->Unit(benchmark::kMillisecond);

void BM_Md5VsMd5sum(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    const auto& in = input();
    clock::duration ours{}, tool{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        benchmark::DoNotOptimize(qb::md5(in.bytes));
        const auto t1 = clock::now();
        // The tool's time includes starting the shell and the process.
        if (std::system(in.command.c_str()) != 0) state.SkipWithError("md5sum failed");
        const auto t2 = clock::now();
        ours += t1 - t0;
        tool += t2 - t1;
    }
    state.counters["ratio"] = std::chrono::duration<double>(ours).count() /
                              std::chrono::duration<double>(tool).count();
}
BENCHMARK(BM_Md5VsMd5sum)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
