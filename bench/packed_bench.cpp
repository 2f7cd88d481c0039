// Unpacking LZRW3-A against zlib's uncompress on the same 4 MiB of mixed
// text and binary data. "ratio" is zlib's time over ours: above 1 means faster.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <stdexcept>

#include "data/contents.h"
#include "data/lzrw3a.h"
#include "testkit/lzrw3a_encoder.h"
#include "testkit/packed_contents.h"

namespace {

// The packed forms are made once from the same contents, so the benchmarks below unpack the same
// data and differ just in the decoder. Members initialise in declaration order: contents must stay
// first, because the two initialisers after it read it.
struct Corpus {
    std::vector<std::uint8_t> contents = testkit::mixed_sample(4 << 20);
    std::vector<std::uint8_t> lzrw3a = testkit::lzrw3a::compress(contents);
    std::vector<std::uint8_t> packed_md5 = testkit::pack_lzrw3a_md5(contents);
    std::vector<std::uint8_t> zlib;

    Corpus() {
        // compressBound gives the worst-case packed size, so compress2 has room for its output; it
        // then overwrites size with the bytes really written, and the second resize cuts the
        // unused tail.
        uLongf size = compressBound(contents.size());
        zlib.resize(size);
        if (compress2(zlib.data(), &size, contents.data(), contents.size(), Z_DEFAULT_COMPRESSION) != Z_OK)
            throw std::runtime_error("zlib compress2 failed");
        zlib.resize(size);
    }
};

// Built on the first call. Each benchmark calls this before its loop, which keeps the packing out
// of the timings.
const Corpus& corpus() {
    static const Corpus c;
    return c;
}

std::vector<std::uint8_t> zlib_uncompress(const Corpus& c) {
    // The output vector is allocated and zero-filled on each call, so that cost is part of zlib's
    // measured time.
    std::vector<std::uint8_t> out(c.contents.size());
    uLongf size = out.size();
    // size goes in as the capacity and comes back as the length written; a stream that unpacks to
    // fewer bytes still returns Z_OK, hence the second test.
    if (uncompress(out.data(), &size, c.zlib.data(), c.zlib.size()) != Z_OK || size != out.size())
        throw std::runtime_error("zlib uncompress failed");
    return out;
}

void BM_Lzrw3a(benchmark::State& state) {
    const auto& c = corpus();
    for (auto _ : state) benchmark::DoNotOptimize(qb::lzrw3a::decompress(c.lzrw3a, c.contents.size()));
    // Counts unpacked bytes, so the throughputs of the decoders compare directly whatever their
    // packed sizes.
    state.SetBytesProcessed(std::int64_t(state.iterations() * c.contents.size()));
    // Packed size over unpacked size: 0.5 means half the space.
    state.counters["packed_share"] = double(c.lzrw3a.size()) / double(c.contents.size());
}
BENCHMARK(BM_Lzrw3a)->Unit(benchmark::kMillisecond);

void BM_PackedMethod7(benchmark::State& state) {
    const auto& c = corpus();
    for (auto _ : state) benchmark::DoNotOptimize(qb::Contents::decompress(c.packed_md5));
    state.SetBytesProcessed(std::int64_t(state.iterations() * c.contents.size()));
}
BENCHMARK(BM_PackedMethod7)->Unit(benchmark::kMillisecond);

void BM_ZlibUncompress(benchmark::State& state) {
    const auto& c = corpus();
    for (auto _ : state) benchmark::DoNotOptimize(zlib_uncompress(c));
    state.SetBytesProcessed(std::int64_t(state.iterations() * c.contents.size()));
    state.counters["packed_share"] = double(c.zlib.size()) / double(c.contents.size());
}
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);

// Both in each iteration, so the ratio compares like with like.
void BM_Lzrw3aVsZlib(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    const auto& c = corpus();
    clock::duration ours{}, zlib{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        // The temporary result is destroyed at the end of this statement, so freeing it falls
        // before t1 and counts as ours, as it does for zlib before t2.
        benchmark::DoNotOptimize(qb::lzrw3a::decompress(c.lzrw3a, c.contents.size()));
        const auto t1 = clock::now();
        benchmark::DoNotOptimize(zlib_uncompress(c));
        const auto t2 = clock::now();
        ours += t1 - t0;
        zlib += t2 - t1;
    }
    const double seconds = std::chrono::duration<double>(ours).count();
    state.counters["ratio"] = std::chrono::duration<double>(zlib).count() / seconds;
    // Decimal megabytes of unpacked data: 10 iterations of 4,194,304 bytes in 0.1 s give about
    // 419.
    state.counters["lzrw3a_MB/s"] = double(state.iterations()) * double(c.contents.size()) / seconds / 1e6;
}
BENCHMARK(BM_Lzrw3aVsZlib)->Unit(benchmark::kMillisecond);

}  // namespace
