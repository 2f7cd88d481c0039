// Parsing a large generated method text. There is no peer to compare with;
// tokenizing alone runs beside the whole parse to show its share.
#include <benchmark/benchmark.h>

#include <string>

#include "testkit/script_samples.h"
#include "vm/compiler/pcode_lexer.h"
#include "vm/compiler/pcode_parser.h"

namespace {

const std::string& source() {
    static const std::string text = testkit::generated_script(1 << 20);
    return text;
}

void BM_Lex(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(vm::pc::lex(source(), "bench"));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(source().size()));
}

// Includes releasing the tree's arena.
void BM_Parse(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(vm::pc::parse(source(), "bench"));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(source().size()));
}

}  // namespace

BENCHMARK(BM_Lex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);
