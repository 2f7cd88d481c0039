// The music library's sound: a performance rendering 60 s of a 32-voice
// segment through the synthesizer, reported as a real-time factor for each
// resampling mode, against FluidSynth rendering the equivalent MIDI file
// with the same DLS collection in the same run ("vs_fluidsynth": its time
// over ours, so above 1 is faster than FluidSynth). Then the worst single
// render call while a 16-part × 200-note pattern is expanded, and the
// allocations of the steady state (which must be none).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "audio/music/common.h"
#include "audio/music/loader.h"
#include "audio/music/performance.h"
#include "audio/music/segment.h"
#include "testkit/counting_alloc.h"
#include "testkit/dls_builder.h"
#include "testkit/midi_file.h"
#include "testkit/music_builders.h"

namespace {

using namespace testkit::music;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 44100;
constexpr double kSeconds = 60;
constexpr int kVoices = 32;

Reference sine_reference() { return Reference().object(guid(0xD150)).name("Sine").file("sine.dls"); }

// A looped sine with an envelope that has a release, so voices overlap as
// they would in music.
Dls collection() {
    Dls dls = sine_collection(0);
    dls.instruments_[0].regions[0].articulations.push_back(
        {false, {{0, 0, 0x0206, 0, -1200 * 65536 * 4}, {0, 0, 0x0209, 0, -1200 * 65536 * 3}}});
    return dls;
}

struct Files {
    std::vector<std::pair<std::string, Bytes>> files;
    static void* resolve(void* self, const char* name, std::uint64_t* length) {
        for (const auto& [n, bytes] : static_cast<Files*>(self)->files) {
            if (n != name) continue;
            void* copy = Dm_alloc(bytes.size());
            std::memcpy(copy, bytes.data(), bytes.size());
            *length = bytes.size();
            return copy;
        }
        return nullptr;
    }
};

// A segment of `measures` 4/4 measures at 120 beats a minute whose style's
// one pattern plays the parts on channels 0 to parts - 1.
Bytes song(Files& files, const std::vector<Part>& parts, std::uint16_t pattern_measures, std::uint32_t measures) {
    Style style;
    style.guid(guid(0x57)).tempo(120);
    Pattern pattern;
    pattern.name("Big").measures(pattern_measures);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        style.part(parts[i]);
        pattern.part(PartRef{parts[i].guid_, std::uint16_t(i)});
    }
    style.pattern(pattern);
    Band band;
    band.guid(guid(0xBA));
    for (std::uint32_t channel = 0; channel < parts.size(); ++channel)
        band.instrument(Instrument().patch(0).channel(channel).flags(0x41).volume(60).dls(sine_reference()));
    files.files.push_back({"style.sty", style.bytes()});
    files.files.push_back({"sine.dls", collection().bytes()});
    return Segment()
        .length(3072 * measures)
        .tempo(0, 120)
        .band(0, band)
        .style(0, Reference().object(guid(0x57)).name("Style").file("style.sty"))
        .command({})
        .bytes();
}

// 32 notes on every beat, a beat long: 32 voices sound all the time.
std::vector<Part> chord_parts() {
    Part part;
    part.guid(guid(0x9A));
    for (std::uint32_t beat = 0; beat < 4; ++beat)
        for (int k = 0; k < kVoices; ++k) {
            Note n;
            n.grid = beat * 4;
            n.value = std::uint16_t(40 + k);
            n.play_mode = 0;
            n.duration = 768;
            n.velocity = 80;
            part.note(n);
        }
    return {part};
}

// 16 parts of 200 notes over 8 measures.
std::vector<Part> big_parts() {
    std::vector<Part> parts;
    for (std::uint32_t p = 0; p < 16; ++p) {
        Part part;
        part.guid(guid(0x100 + p)).measures(8);
        for (std::uint32_t n = 0; n < 200; ++n) {
            Note note;
            note.grid = n * 128 / 200;
            note.value = std::uint16_t(0x4000 + (n % 3) * 0x100);
            note.duration = 192;
            note.time_range = 20;
            note.duration_range = 10;
            note.velocity_range = 8;
            part.note(note);
        }
        parts.push_back(part);
    }
    return parts;
}

struct Rig {
    Rig(const std::vector<Part>& parts, std::uint16_t pattern_measures, std::uint32_t measures,
        const DmSwitches& switches = {}) {
        files.files.push_back({"song", song(files, parts, pattern_measures, measures)});
        DmLoader_create(&loader, DmLoader_DOWNLOAD);
        DmLoader_addResolver(loader, Files::resolve, &files);
        DmLoader_getSegment(loader, "song", &segment);
        DmPerformance_create(&performance, kRate, switches);
        DmPerformance_playSegment(performance, segment, DmTiming_IMMEDIATE);
    }
    ~Rig() {
        DmPerformance_release(performance);
        DmSegment_release(segment);
        DmLoader_release(loader);
    }
    void render(std::vector<float>& buffer) {
        DmPerformance_renderPcm(performance, buffer.data(), buffer.size(), DmRender_FLOAT | DmRender_STEREO);
    }
    Files files;
    DmLoader* loader = nullptr;
    DmSegment* segment = nullptr;
    DmPerformance* performance = nullptr;
};

// FluidSynth's fast render of the same notes and collection, in seconds.
double fluidsynth_seconds() {
    static const double seconds = [] {
        if (std::system("command -v fluidsynth >/dev/null 2>&1") != 0) return 0.0;
        const auto dir = std::filesystem::temp_directory_path() / ("music_synth_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::vector<MidiNote> notes;
        for (std::uint32_t beat = 0; beat < kSeconds * 2; ++beat)
            for (int k = 0; k < kVoices; ++k) notes.push_back({beat * 480, 480, std::uint8_t(40 + k), 80, 0});
        const Bytes midi = midi_file(notes);
        const Bytes dls = collection().bytes();
        std::ofstream(dir / "song.mid", std::ios::binary).write(reinterpret_cast<const char*>(midi.data()), std::streamsize(midi.size()));
        std::ofstream(dir / "test.dls", std::ios::binary).write(reinterpret_cast<const char*>(dls.data()), std::streamsize(dls.size()));
        const std::string command = "fluidsynth -ni -q -F " + (dir / "out.wav").string() + " -r 44100 " +
                                    (dir / "test.dls").string() + " " + (dir / "song.mid").string() + " >/dev/null 2>&1";
        const auto start = Clock::now();
        const int status = std::system(command.c_str());
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        std::filesystem::remove_all(dir);
        return status == 0 ? elapsed : 0.0;
    }();
    return seconds;
}

void BM_SynthRealTime(benchmark::State& state, const char* mode) {
    DmSwitches switches;
    switches.src = mode;  // the resampling of the performance's synthesizer
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Rig rig(chord_parts(), 1, std::uint32_t(kSeconds / 2), switches);
        std::vector<float> buffer(2 * 1024);
        const std::size_t calls = std::size_t(kSeconds * kRate / 1024);
        state.ResumeTiming();
        const auto start = Clock::now();
        std::uint32_t most = 0;
        for (std::size_t i = 0; i < calls; ++i) {
            rig.render(buffer);
            most = std::max(most, rig.performance->synth.engine->listed);
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(buffer.data());
        state.counters["voices_most"] = double(most);
    }
    state.counters["realtime_x"] = kSeconds / seconds;
    if (const double peer = fluidsynth_seconds(); peer > 0) {
        state.counters["fluidsynth_realtime_x"] = kSeconds / peer;
        state.counters["vs_fluidsynth"] = peer / seconds;
    }
}
BENCHMARK_CAPTURE(BM_SynthRealTime, cubic, "cubic")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_SynthRealTime, sinc, "sinc")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_SynthRealTime, linear, "linear")->Unit(benchmark::kMillisecond)->Iterations(1);

// The audio callback's share: 1024-frame render calls over 32 s of the big
// pattern, each measure's command expanding 16 × 200 notes. Reports the
// worst call and the allocations after the first pass (the steady state).
void BM_WorstRenderCall(benchmark::State& state) {
    double worst = 0;
    std::uint64_t steady_allocations = 0;
    for (auto _ : state) {
        Rig rig(big_parts(), 8, 32);
        std::vector<float> buffer(2 * 1024);
        const std::size_t calls = std::size_t(32.0 * kRate / 1024);
        std::uint64_t heap_before = 0, news_before = 0;
        for (std::size_t i = 0; i < calls; ++i) {
            if (i == calls / 2) {
                heap_before = DmInt_allocCount();
                news_before = testkit::allocations();
            }
            const auto start = Clock::now();
            rig.render(buffer);
            worst = std::max(worst, std::chrono::duration<double>(Clock::now() - start).count());
        }
        steady_allocations = DmInt_allocCount() - heap_before + testkit::allocations() - news_before;
    }
    state.counters["worst_call_ms"] = worst * 1000;
    state.counters["steady_allocations"] = double(steady_allocations);
}
BENCHMARK(BM_WorstRenderCall)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
