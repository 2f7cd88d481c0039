#pragma once
// What the sound tests of the music library share: a synthesizer with the
// test kit's sine instrument on channel 0, a song (segment, style, band and
// collection) that a performance plays, and measurements of rendered PCM.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/music/loader.h"
#include "audio/music/performance.h"
#include "audio/music/segment.h"
#include "audio/music/synth.h"
#include "music_test_support.h"
#include "testkit/dls_builder.h"
#include "testkit/music_builders.h"

namespace music_test {

using namespace testkit::music;

inline Reference sine_reference(std::uint32_t program = 0) {
    return Reference().object(guid(0xD150 + program)).name("Sine").file("sine.dls");
}

// A band that plays program 0 of "sine.dls" on channel 0 at full volume.
inline Band sine_band(std::uint32_t channel = 0) {
    return Band().guid(guid(0xBA)).name("Sine band").instrument(
        Instrument().patch(0).channel(channel).flags(0x41).volume(127).dls(sine_reference()));
}

// A loader over named files, downloading segments as it reads them.
struct Loaded {
    explicit Loaded(std::uint32_t flags = DmLoader_DOWNLOAD) {
        EXPECT_EQ(DmLoader_create(&loader, flags), DmResult_SUCCESS);
        EXPECT_EQ(DmLoader_addResolver(loader, Files::resolve, &files), DmResult_SUCCESS);
    }
    ~Loaded() { DmLoader_release(loader); }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    Files files;
    DmLoader* loader = nullptr;
};

// A synthesizer whose channel 0 plays a collection's first instrument.
struct SynthRig {
    explicit SynthRig(const Dls& collection = sine_collection(0), std::uint32_t rate = 44100,
                      const Band& band_file = sine_band(), const DmSwitches& switches = {}) {
        loaded.files.files["sine.dls"] = collection.bytes();
        band_bytes = band_file.bytes();
        EXPECT_EQ(DmPerformance_loadBand(loaded.loader, band_bytes.data(), band_bytes.size(), &band), DmResult_SUCCESS);
        DmSynth_init(&synth, rate, switches);
        EXPECT_EQ(DmSynth_sendBandUpdate(&synth, band), DmResult_SUCCESS);
    }
    ~SynthRig() {
        DmSynth_free(&synth);
        DmBand_release(band);
    }
    SynthRig(const SynthRig&) = delete;
    SynthRig& operator=(const SynthRig&) = delete;

    DmMsEngine& engine() { return *synth.engine; }
    std::vector<const DmMsVoice*> listed() {
        std::vector<const DmMsVoice*> voices;
        for (std::uint32_t i = 0; i < engine().listed; ++i) voices.push_back(&engine().voices[engine().list[i]]);
        return voices;
    }
    // Stereo float frames.
    std::vector<float> render(std::size_t frames) {
        std::vector<float> out(frames * 2);
        DmSynth_render(&synth, out.data(), out.size(), DmRender_FLOAT | DmRender_STEREO);
        return out;
    }

    Loaded loaded;
    Bytes band_bytes;
    DmBand* band = nullptr;
    DmSynth synth;
};

// A song: a segment of `measures` 4/4 measures at a tempo, with a band
// track (the sine band), a style track and one groove command; its style
// has one one-measure pattern whose single part plays the notes on channel 0.
inline void add_song(Files& files, const std::vector<Note>& notes, double tempo = 120, std::uint32_t measures = 4,
                     std::uint32_t repeats = 0) {
    const Reference style = Reference().object(guid(0x57)).name("Song style").file("style.sty");
    Part part = Part().guid(guid(0x9A)).name("Melody");
    for (const Note& n : notes) part.note(n);
    files.files["style.sty"] = Style()
                                   .guid(guid(0x57))
                                   .tempo(tempo)
                                   .part(part)
                                   .pattern(Pattern().name("Beat").part(PartRef{guid(0x9A), 0}))
                                   .bytes();
    files.files["song"] = Segment()
                              .name("Song")
                              .length(3072 * measures)
                              .repeats(repeats)
                              .tempo(0, tempo)
                              .band(0, sine_band())
                              .style(0, style)
                              .command({})
                              .bytes();
    files.files["sine.dls"] = sine_collection(0).bytes();
}

// A quarter-note grid note (4 grids to a beat) at a fixed MIDI key.
inline Note key_note(std::uint32_t grid, std::uint8_t key, std::uint32_t duration = 384) {
    Note n;
    n.grid = grid;
    n.value = key;
    n.play_mode = 0;
    n.duration = duration;
    return n;
}

// A performance playing the files' "song".
struct PerformanceRig {
    explicit PerformanceRig(std::uint32_t rate = 44100) {
        EXPECT_EQ(DmPerformance_create(&performance, rate), DmResult_SUCCESS);
    }
    ~PerformanceRig() {
        DmPerformance_release(performance);
        if (segment) DmSegment_release(segment);
    }
    PerformanceRig(const PerformanceRig&) = delete;
    PerformanceRig& operator=(const PerformanceRig&) = delete;

    void play(const char* name = "song") {
        ASSERT_EQ(DmLoader_getSegment(loaded.loader, name, &segment), DmResult_SUCCESS);
        ASSERT_EQ(DmPerformance_playSegment(performance, segment, DmTiming_IMMEDIATE), DmResult_SUCCESS);
    }
    // Stereo float frames, rendered in calls of `block` frames.
    std::vector<float> render(std::size_t frames, std::size_t block = 1024) {
        std::vector<float> out(frames * 2);
        for (std::size_t done = 0; done < frames; done += block) {
            const std::size_t n = std::min(block, frames - done);
            EXPECT_EQ(DmPerformance_renderPcm(performance, out.data() + 2 * done, 2 * n, DmRender_FLOAT | DmRender_STEREO),
                      DmResult_SUCCESS);
        }
        return out;
    }

    Loaded loaded;
    DmPerformance* performance = nullptr;
    DmSegment* segment = nullptr;
};

// The frequency of the left channel of stereo frames between two times
// (seconds), from its rising zero crossings; 0 with fewer than two.
inline double frequency(const std::vector<float>& stereo, double rate, double from, double to) {
    const auto first = std::size_t(from * rate), last = std::min(std::size_t(to * rate), stereo.size() / 2);
    std::size_t crossings = 0, first_crossing = 0, last_crossing = 0;
    for (std::size_t i = first + 1; i < last; ++i) {
        if (stereo[2 * (i - 1)] < 0 && stereo[2 * i] >= 0) {
            if (crossings++ == 0) first_crossing = i;
            last_crossing = i;
        }
    }
    if (crossings < 2) return 0;
    return double(crossings - 1) * rate / double(last_crossing - first_crossing);
}

// The times (seconds) at which the left channel becomes loud after at least
// 20 ms of near silence.
inline std::vector<double> onsets(const std::vector<float>& stereo, double rate, float threshold = 0.01f) {
    std::vector<double> times;
    const auto quiet_needed = std::size_t(rate * 0.02);
    std::size_t quiet = quiet_needed;
    for (std::size_t i = 0; i < stereo.size() / 2; ++i) {
        if (std::fabs(stereo[2 * i]) < threshold) {
            ++quiet;
            continue;
        }
        if (quiet >= quiet_needed) times.push_back(double(i) / rate);
        quiet = 0;
    }
    return times;
}

inline double rms(const std::vector<float>& stereo, std::size_t from, std::size_t to) {
    double sum = 0;
    to = std::min(to, stereo.size() / 2);
    for (std::size_t i = from; i < to; ++i) sum += double(stereo[2 * i]) * stereo[2 * i];
    return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

}  // namespace music_test
