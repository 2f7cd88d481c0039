// The music library's readers and its pattern choice. Parsing a 1 MB DLS
// collection and a 200-pattern style is reported in MB/s, with the time of
// copying the same bytes once (memcpy, measured in the same iterations) as
// the peer: "vs_memcpy" is the parse's time over the copy's, so a reader
// bound by memory rather than by allocation stays within a few copies.
// Pattern choice and the walk of a 16-part × 200-note pattern run on the
// audio thread and must stay well under 1 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "audio/music/dls.h"
#include "audio/music/music_time.h"
#include "audio/music/style.h"
#include "testkit/dls_builder.h"
#include "testkit/music_builders.h"

namespace {

using namespace testkit::music;
using Clock = std::chrono::steady_clock;

// A General MIDI-sized collection: 128 instruments of 8 regions with
// articulation, and waves that bring it to about 1 MB.
Bytes big_collection() {
    Dls dls;
    dls.guid(guid(1)).level2(true);
    const std::vector<Connection> envelope{{0, 0, 0x0206, 0, -100 << 16}, {0, 0, 0x0207, 0, 200 << 16},
                                           {0, 0, 0x0209, 0, 300 << 16},  {0, 0, 0x020A, 0, 500 << 16},
                                           {1, 0, 0x0003, 0, 12 << 16},   {2, 0, 0x0206, 0, 1 << 16}};
    for (std::uint32_t program = 0; program < 128; ++program) {
        DlsInstrument instrument;
        instrument.program = program;
        instrument.name = "Instrument " + std::to_string(program);
        instrument.articulations.push_back({true, envelope});
        for (std::uint16_t r = 0; r < 8; ++r) {
            Region region;
            region.key_low = std::uint16_t(r * 16);
            region.key_high = std::uint16_t(r * 16 + 15);
            region.table_index = (program * 8 + r) % 64;
            region.sample = WaveSample{std::uint16_t(60 + r), 0, 0, 0, Loop{0, 10, 1000}};
            region.articulations.push_back({true, envelope});
            instrument.regions.push_back(region);
        }
        dls.instrument(instrument);
    }
    const std::size_t structure = dls.bytes().size();
    const std::size_t per_wave = ((1u << 20) - structure) / 64 / 2;
    for (int w = 0; w < 64; ++w) dls.wave(Wave::pcm16(sine(per_wave, 50 + w)));
    return dls.bytes();
}

// 16 parts of 200 notes and 200 patterns of 1 to 8 measures, of every
// embellishment and groove range, each naming the 16 parts.
Style big_style() {
    Style style;
    style.guid(guid(2)).name("Big");
    VariationChoices choices{};
    for (int i = 0; i < 8; ++i) choices[i] = 0x0FFFFFFF;
    for (std::uint32_t p = 0; p < 16; ++p) {
        Part part;
        part.guid(guid(100 + p)).name("Part").variation_choices(choices).measures(8);
        for (std::uint32_t n = 0; n < 200; ++n) {
            Note note;
            note.grid = n;
            note.variations = 1u << (n % 8);
            note.value = std::uint16_t(0x2000 + (n % 3) * 0x100);
            note.time_range = std::uint8_t(n % 256);
            note.duration_range = 10;
            note.velocity_range = 8;
            part.note(note);
        }
        style.part(part);
    }
    const std::uint16_t embellishments[] = {0, 0, 0, 1, 2, 4, 8, 0x10, 0x0300};
    for (std::uint32_t t = 0; t < 200; ++t) {
        Pattern pattern;
        pattern.name("Pattern " + std::to_string(t))
            .measures(std::uint16_t(1 + t % 8))
            .embellishment(embellishments[t % 9])
            .groove_bottom(std::uint8_t(1 + t % 60))
            .groove_top(std::uint8_t(40 + t % 60));
        for (std::uint16_t p = 0; p < 16; ++p)
            pattern.part(PartRef{guid(100 + p), p, std::uint8_t(p % 4), 0, 0, std::uint8_t(p % 3)});
        style.pattern(pattern);
    }
    return style;
}

template <class Parse>
void parse_loop(benchmark::State& state, const Bytes& bytes, Parse parse) {
    std::vector<std::uint8_t> copy(bytes.size());
    Clock::duration parsing{}, copying{};
    for (auto _ : state) {
        state.PauseTiming();
        void* buffer = Dm_alloc(bytes.size());
        std::memcpy(buffer, bytes.data(), bytes.size());
        state.ResumeTiming();
        const auto t0 = Clock::now();
        parse(buffer);
        const auto t1 = Clock::now();
        state.PauseTiming();
        const auto t2 = Clock::now();
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
        const auto t3 = Clock::now();
        state.ResumeTiming();
        parsing += t1 - t0;
        copying += t3 - t2;
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes.size()));
    state.counters["MB"] = double(bytes.size()) / 1e6;
    state.counters["vs_memcpy"] =
        std::chrono::duration<double>(parsing).count() / std::chrono::duration<double>(copying).count();
}

void BM_MusicParseDls(benchmark::State& state) {
    static const Bytes bytes = big_collection();
    parse_loop(state, bytes, [](void* buffer) {
        DmDls* dls = nullptr;
        DmDls_create(&dls);
        if (DmDls_parse(dls, buffer, bytes.size()) != DmResult_SUCCESS || dls->instrument_count != 128) std::abort();
        DmDls_release(dls);
    });
}
BENCHMARK(BM_MusicParseDls)->Unit(benchmark::kMicrosecond);

void BM_MusicParseStyle(benchmark::State& state) {
    static const Bytes bytes = big_style().bytes();
    parse_loop(state, bytes, [](void* buffer) {
        DmStyle* style = nullptr;
        DmStyle_create(&style);
        if (DmStyle_parse(style, buffer, bytes.size()) != DmResult_SUCCESS || style->patterns.length != 200)
            std::abort();
        DmStyle_release(style);
    });
}
BENCHMARK(BM_MusicParseStyle)->Unit(benchmark::kMicrosecond);

DmStyle* parsed_big_style() {
    static DmStyle* style = [] {
        const Bytes bytes = big_style().bytes();
        void* buffer = Dm_alloc(bytes.size());
        std::memcpy(buffer, bytes.data(), bytes.size());
        DmStyle* s = nullptr;
        DmStyle_create(&s);
        DmStyle_parse(s, buffer, bytes.size());
        return s;
    }();
    return style;
}

void fill(void* context, std::uint32_t, std::uint32_t count, DmCommand* commands) {
    const auto command = *static_cast<const std::uint32_t*>(context);
    for (std::uint32_t i = 0; i < count; ++i) commands[i] = {i == 0 ? command : 0u, 50, 20};
}

// The choice at a command, cycling through the six commands, with eight
// measures left before the next command and the segment's end.
void BM_MusicPatternChoice(benchmark::State& state) {
    DmStyle* style = parsed_big_style();
    std::uint32_t command = 0;
    const DmCommandCursor cursor{fill, &command, 8 * 3072, 8 * 3072};
    DmRandom random;
    for (auto _ : state) {
        command = (command + 1) % 6;
        benchmark::DoNotOptimize(DmStyle_getRandomPattern(style, &cursor, &random));
    }
}
BENCHMARK(BM_MusicPatternChoice)->Unit(benchmark::kMicrosecond);

// The choice and the data side of playing what was chosen: each part found,
// its variation picked, and every note of the variation placed with its
// ranges, as the sequencer does before it converts music values.
void BM_MusicPatternChoiceAndWalk(benchmark::State& state) {
    DmStyle* style = parsed_big_style();
    std::uint32_t command = 0;
    const DmCommandCursor cursor{fill, &command, 8 * 3072, 8 * 3072};
    std::uint64_t notes = 0;
    DmRandom random;
    for (auto _ : state) {
        command = (command + 1) % 6;
        const DmPattern* pattern = DmStyle_getRandomPattern(style, &cursor, &random);
        std::uint64_t sum = 0;
        for (std::uint64_t r = 0; r < pattern->parts.length; ++r) {
            const DmPart* part = DmStyle_findPart(style, &pattern->parts.data[r]);
            const std::uint32_t variations = DmPart_getValidVariationCount(part);
            if (!part || variations == 0) continue;
            const std::uint32_t bit = 1u << (DmRandom_next(&random) % variations % 32);
            for (std::uint64_t n = 0; n < part->note_count; ++n) {
                const DmNote& note = part->notes[n];
                if (!(note.variation & bit)) continue;
                std::uint32_t start = Dm_getTimeOffset(note.grid_start, note.time_offset, part->time_signature);
                if (note.time_range) start += DmRandom_next(&random) % note.time_range;
                sum += start + note.duration +
                       (note.duration_range ? DmRandom_next(&random) % note.duration_range : 0);
                ++notes;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["notes_per_pattern"] = double(notes) / double(state.iterations());
}
BENCHMARK(BM_MusicPatternChoiceAndWalk)->Unit(benchmark::kMicrosecond);

}  // namespace
