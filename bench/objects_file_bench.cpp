// Loading a 300-object file should be dominated by reading it from disk.
// Each benchmark reports bytes/s of the file; Parse, ParseAndReadAll and
// ParseReadAllAndParents also report their own time per time of a plain read
// of the same file, both measured in the same loop (per_plain_read).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "data/objects_file.h"
#include "data/objects_model.h"
#include "testkit/objects_builder.h"
#include "testkit/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// 300 objects of 4 to 64 KiB, a third packed (method 0), some with extended
// data, all hung in a tree: about 10 MB.
struct Fixture {
    testkit::TempDir dir;
    std::filesystem::path path;
    std::size_t size = 0;

    Fixture() {
        testkit::ObjectsBuilder b;
        for (std::uint32_t i = 0; i < 300; ++i) {
            auto o = b.add("Object " + std::to_string(i), "Mesh\\Standard")
                         .contents(testkit::Bytes(4096 + (i * 7919) % 61440, std::uint8_t(i)));
            if (i % 3 == 0) o.packed();
            if (i % 4 == 0) o.ex("ObjExtCon", 1, testkit::Bytes(2048, 0x5A));
            o.link_chunk(1, {}).link_chunk(2, {testkit::Ref::local((i + 1) % 300)});
        }
        for (std::uint32_t i = 0; 2 * i + 2 < 300; ++i) b.object(i).children({2 * i + 1, 2 * i + 2});
        const auto bytes = b.bytes();
        size = bytes.size();
        path = dir.write("bench.QBObjects", bytes);
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

// The peer: one sized read of the whole file, as the data world loads it.
qb::Bytes plain_read(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw std::runtime_error("cannot open " + path.string());
    qb::Bytes bytes(std::filesystem::file_size(path));
    const auto got = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    if (got != bytes.size()) throw std::runtime_error("short read of " + path.string());
    return bytes;
}

std::size_t read_all(const qb::ObjectsFile& file) {
    std::size_t n = 0;
    for (const auto& info : file.objects) {
        const auto data = file.object_data(info);
        n += data.contents.size();
        for (const auto& e : data.ex) n += file.ex_payload(e).bytes.size();
    }
    return n;
}

void PlainRead(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(plain_read(f.path));
    state.SetBytesProcessed(std::int64_t(state.iterations() * f.size));
}

// Times the plain read and what follows it separately in the same loop and
// reports the second per the first.
template <class Work>
void after_plain_read(benchmark::State& state, Work work) {
    const auto& f = fixture();
    double read_seconds = 0;
    double work_seconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto bytes = plain_read(f.path);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(work(std::move(bytes)));
        const auto t2 = Clock::now();
        read_seconds += std::chrono::duration<double>(t1 - t0).count();
        work_seconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * f.size));
    state.counters["per_plain_read"] = work_seconds / read_seconds;
}

// What the data world does per file: parse the header.
void Parse(benchmark::State& state) {
    after_plain_read(state, [](qb::Bytes bytes) { return qb::ObjectsFile(std::move(bytes)).objects.size(); });
}

// Parse, then copy out every object's data and payloads once.
void ParseAndReadAll(benchmark::State& state) {
    after_plain_read(state, [](qb::Bytes bytes) {
        const qb::ObjectsFile file(std::move(bytes));
        return read_all(file);
    });
}

// Parse, read everything, and build the parents table (a second full pass).
void ParseReadAllAndParents(benchmark::State& state) {
    after_plain_read(state, [](qb::Bytes bytes) {
        const qb::ObjectsFile file(std::move(bytes));
        return read_all(file) + file.parents().size();
    });
}

void ExactRead(benchmark::State& state) {
    const auto& f = fixture();
    const auto bytes = plain_read(f.path);
    for (auto _ : state) benchmark::DoNotOptimize(qbo::File::read(bytes).objects.size());
    state.SetBytesProcessed(std::int64_t(state.iterations() * f.size));
}

void ExactWrite(benchmark::State& state) {
    const auto& f = fixture();
    const auto model = qbo::File::read(plain_read(f.path));
    for (auto _ : state) benchmark::DoNotOptimize(model.write().size());
    state.SetBytesProcessed(std::int64_t(state.iterations() * f.size));
}

BENCHMARK(PlainRead)->Unit(benchmark::kMillisecond);
BENCHMARK(Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseAndReadAll)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseReadAllAndParents)->Unit(benchmark::kMillisecond);
BENCHMARK(ExactRead)->Unit(benchmark::kMillisecond);
BENCHMARK(ExactWrite)->Unit(benchmark::kMillisecond);

}  // namespace
