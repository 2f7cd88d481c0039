// The native interface table of a world with a realistic number of native
// class declarations: a lookup of the cached table against building it. A
// lookup re-reads the declarations to recognise its world (see native_api),
// so the ratio shows what the cache saves: parsing and cutting signatures.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "testkit/memory_world.h"
#include "testkit/pcode_builder.h"
#include "vm/compiler/native_api.h"

namespace {

constexpr int kClasses = 150;
constexpr int kSignatures = 40;

// kClasses "Class" objects among ten times as many others; `variant` changes
// one signature's letter so two worlds differ only there.
testkit::WorldFiles files(char variant) {
    testkit::ObjectsBuilder b;
    for (int c = 0; c < kClasses; ++c) {
        testkit::NativeDeclarations d;
        const std::string cls = "CObject::CClass" + std::to_string(c);
        d.classes = {{"CObject", 1}, {cls, c}};
        for (int s = 0; s < kSignatures; ++s)
            d.natives.push_back({std::uint32_t(s % 2), "float Method" + std::to_string(s) + "(float,int,class CVector)"});
        if (c == 0) d.natives.push_back({0, std::string("int Variant") + variant + "()"});
        testkit::add_native_class(b, "Class" + std::to_string(c), d);
        for (int i = 0; i < 10; ++i) b.add("Thing" + std::to_string(c * 10 + i), "Actor");
    }
    return {{"Main", b.bytes()}};
}

void BM_CachedLookup(benchmark::State& state) {
    const testkit::MemoryWorld world(files('a'));
    vm::pc::native_api(*world);
    for (auto _ : state) benchmark::DoNotOptimize(&vm::pc::native_api(*world));
}

// Worlds that take turns at one address, so every call builds.
void BM_Build(benchmark::State& state) {
    const testkit::TempDir root;
    const auto folder = testkit::empty_data_folder(root);
    const testkit::WorldFiles variants[] = {files('a'), files('b')};
    std::optional<qb::World> slot;
    int turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        slot.reset();
        testkit::emplace_world(slot, folder, variants[turn ^= 1]);
        state.ResumeTiming();
        benchmark::DoNotOptimize(&vm::pc::native_api(*slot));
    }
}

}  // namespace

BENCHMARK(BM_CachedLookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Build)->Unit(benchmark::kMicrosecond);
