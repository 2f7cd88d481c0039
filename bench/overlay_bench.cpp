// The overlay's CPU work for text: 10,000 glyphs laid out per frame into the
// renderer's bounded vertex buffer (the uploads left out), against the
// same layout gathered into one vector per text, as a plain vertex list
// would do it. Target: at most 1 ms per frame.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "render/overlay.h"
#include "render/overlay_text.h"
#include "testkit/overlay_fonts.h"

namespace {

constexpr int kLines = 100, kColumns = 100;  // 10,000 glyphs

const qb::Font& font() {
    static const testkit::FontWorld world;
    static const qb::Font f = qb::read_font(*world, "Font_Ariel");
    return f;
}

// A page of printable characters without spaces, so every byte draws.
std::string page() {
    std::string text;
    for (int line = 0; line < kLines; ++line) {
        if (line > 0) text += '\n';
        for (int c = 0; c < kColumns; ++c) text += char('!' + (line * 7 + c) % 94);
    }
    return text;
}

void report(benchmark::State& state, std::size_t glyphs_per_frame) {
    state.counters["glyphs/frame"] = double(glyphs_per_frame);
    // Seconds per glyph, printed with its SI prefix (n for nanoseconds).
    state.counters["s/glyph"] = benchmark::Counter(double(glyphs_per_frame) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// What OverlayRenderer::text does between uploads.
void BM_OverlayTextStreamed(benchmark::State& state) {
    const std::string text = page();
    std::vector<float> scratch(render::OverlayRenderer::kBatchGlyphs * render::kGlyphFloats);
    std::size_t glyphs = 0;
    for (auto _ : state) {
        std::size_t used = 0;
        glyphs = 0;
        render::layout_text(font(), {.text = text, .x = 0.5f, .y = 0.9f, .centred = true}, 0.02f, 0.02f, 0, 0,
                            [&](const render::GlyphQuad& q) {
                                render::glyph_vertices(q, scratch.data() + used);
                                used += render::kGlyphFloats;
                                ++glyphs;
                                if (used == scratch.size()) {
                                    benchmark::DoNotOptimize(scratch.data());  // the upload
                                    used = 0;
                                }
                            });
        benchmark::DoNotOptimize(scratch.data());
        benchmark::ClobberMemory();
    }
    report(state, glyphs);
}
BENCHMARK(BM_OverlayTextStreamed)->Unit(benchmark::kMicrosecond);

// The peer: every vertex of the text in one fresh vector.
void BM_OverlayTextVector(benchmark::State& state) {
    const std::string text = page();
    std::size_t glyphs = 0;
    for (auto _ : state) {
        const std::vector<float> v =
            render::text_vertices(font(), {.text = text, .x = 0.5f, .y = 0.9f, .centred = true}, 0.02f, 0.02f, 0, 0);
        glyphs = v.size() / render::kGlyphFloats;
        benchmark::DoNotOptimize(v.data());
    }
    report(state, glyphs);
}
BENCHMARK(BM_OverlayTextVector)->Unit(benchmark::kMicrosecond);

// The menus' caret offsets of the same 10,000 bytes.
void BM_OverlayCharOffsets(benchmark::State& state) {
    const std::string text = page();
    for (auto _ : state) {
        const std::vector<float> offsets = render::char_offsets(&font(), text, 0.02f, 1024, 768);
        benchmark::DoNotOptimize(offsets.data());
    }
    report(state, text.size());
}
BENCHMARK(BM_OverlayCharOffsets)->Unit(benchmark::kMicrosecond);

}  // namespace
