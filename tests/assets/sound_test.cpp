/*
 * Checks how noise objects become qb::Sound values: read_noise takes the parameters and
 * alternatives, read_sound decodes the wave payload to 16-bit samples. Most tests build bytes in
 * memory, wrap them in a NoiseWorld, which puts them into an objects file inside a world, and read
 * object 0 back. Expected failures are compared by their full message, so the wording and the
 * noise name in it are part of what is fixed here. The last test takes its waves from outside
 * tools, so that the decoder is not measured only against the project's own builders.
 */
#include "assets/sound.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "testkit/asset_builders.h"
#include "testkit/expect.h"
#include "testkit/field_writer.h"
#include "testkit/objects_builder.h"
#include "testkit/require_tool.h"
#include "testkit/sound_builders.h"
#include "testkit/temp_dir.h"

namespace {

using testkit::expect_error;
using testkit::RiffChunk;
using testkit::WaveFormat;

// A world of one file holding one noise "Boom" (object 0) and three more
// noises for alternatives.
struct NoiseWorld {
    // Boom must be added first, since noise() and sound() read object 0. Bang and Crash follow as
    // objects 1 and 2, the numbers the link tests refer to; a higher index names nothing.
    explicit NoiseWorld(const testkit::Noise& fixture, std::optional<testkit::Bytes> wave = std::nullopt,
                        testkit::Bytes links = {}) {
        testkit::ObjectsBuilder b;
        auto noise = b.add("Boom", "Noise").contents(fixture.bytes()).links(links);
        // Without a wave the entry is left out altogether, which is a different case from an entry
        // with no bytes in it.
        if (wave) noise.ex("QbNoiseSampleExDataId", 0, *wave);
        b.add("Bang", "Noise");
        b.add("Crash", "Noise");
        file = &world.add("sounds", b);
    }

    qb::Sound noise() const { return qb::read_noise(world, {file, 0}); }
    qb::Sound sound() const { return qb::read_sound(world, {file, 0}); }

    testkit::DataWorld world;
    // Refers to the file that world handed back, so this object has to outlive any use of the file
    // pointers in a sound's alternatives.
    const qb::ObjectsFile* file = nullptr;
};

// The temporary world is gone once this returns. The samples are held by the result itself, and
// with no links given there are no alternatives that could refer to the lost file.
qb::Sound sound_of(const testkit::Bytes& wave) { return NoiseWorld({}, wave).sound(); }

// Spells samples in the byte order of a wave payload, low byte first: -9 is 0xFFF7 and becomes F7
// FF.
testkit::Bytes le16(const std::vector<std::int16_t>& samples) {
    testkit::Bytes out;
    for (const auto s : samples) {
        out.push_back(std::uint8_t(s & 0xFF));
        out.push_back(std::uint8_t(std::uint16_t(s) >> 8));
    }
    return out;
}

// ---- parameters and alternatives ----------------------------------------------------

TEST(Noise, ParametersByVersion) {
    // All four parameters are set to values other than their defaults, so a field read from a
    // version that lacks it would show.
    const auto stored = testkit::Noise().volume(0.5f).pitch(2).pitch_spread(0.25f).alternative_chance(30);
    // Volume counts from version 1, pitch from 2, spread and chance from 3. Below that the
    // defaults 1, 1, 0 and 0 hold.
    const struct {
        std::uint8_t version;
        float volume, pitch, spread, chance;
    } cases[] = {{0, 1, 1, 0, 0}, {1, 0.5f, 1, 0, 0}, {2, 0.5f, 2, 0, 0}, {3, 0.5f, 2, 0.25f, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.version));
        auto fixture = stored;
        fixture.version(c.version);
        // No wave is given: read_noise has to work without one, while read_sound raises an error
        // in that case.
        const qb::Sound s = NoiseWorld(fixture).noise();
        EXPECT_EQ(s.volume, c.volume);
        EXPECT_EQ(s.pitch, c.pitch);
        EXPECT_EQ(s.pitch_spread, c.spread);
        EXPECT_EQ(s.alternative_chance, c.chance);
        EXPECT_TRUE(s.samples.empty());
        // With no samples read, the rate and block alignment keep their defaults.
        EXPECT_EQ(s.rate, 22050u);
        EXPECT_EQ(s.block_align, 2u);
    }
}

TEST(Noise, AlternativesThatResolve) {
    // The first list must be ignored and the second holds the alternatives. Of its 1, 40 and 2,
    // the 40 names no object and is dropped, while the order of the others stays.
    const auto links = testkit::noise_links({testkit::Ref::local(2)},
                                            {testkit::Ref::local(1), testkit::Ref::local(40), testkit::Ref::local(2)});
    const NoiseWorld w({}, std::nullopt, links);
    const qb::Sound s = w.noise();
    ASSERT_EQ(s.alternatives.size(), 2u);
    EXPECT_EQ(s.alternatives[0].index, 1u);
    EXPECT_EQ(s.alternatives[1].index, 2u);
    EXPECT_EQ(s.alternatives[0].file, w.file);

    auto cut = links;
    cut.resize(cut.size() - 3);  // inside the third alternative's reference
    // Reference 1 survives, 40 still names nothing and 2 is cut short. Damaged links end the list
    // quietly and raise no error.
    EXPECT_EQ(NoiseWorld({}, std::nullopt, cut).noise().alternatives.size(), 1u);
    EXPECT_TRUE(NoiseWorld({}, std::nullopt, {}).noise().alternatives.empty());
}

// Contents and links spelled field by field: the parameters of version 3,
// and links of a skipped chunk, then a chunk of two runs of references, the
// first dropped and the second the alternatives.
TEST(Noise, StoredFieldByField) {
    using testkit::FieldWriter;
    testkit::ObjectsBuilder b;
    auto bang = b.add("Bang", "Noise");
    auto crash = b.add("Crash", "Noise");
    FieldWriter links;
    // This whole chunk comes before the one that counts, so its reference to Bang must not appear
    // among the alternatives.
    links.chunk(1, [&](FieldWriter& w) { w.u8(1).bytes(testkit::Ref::local(bang.index()).bytes).u8(0); });
    links.chunk(1, [&](FieldWriter& w) {
        // A nonzero byte announces a reference and 0 ends the run. This first run is read past and
        // dropped.
        w.u8(1).bytes(testkit::Ref::local(bang.index()).bytes).u8(0);
        // The alternatives: Crash, then Bang. The byte 5 before Bang shows that the marker need
        // not be 1.
        w.u8(1).bytes(testkit::Ref::local(crash.index()).bytes).u8(5).bytes(testkit::Ref::local(bang.index()).bytes).u8(0);
        // Lies after the 0 that ended the alternatives, so this second Crash must be ignored.
        w.u8(1).bytes(testkit::Ref::local(crash.index()).bytes);
    });
    FieldWriter contents;
    // The chunk number is the version of the contents. The leading block has to be stepped over to
    // reach volume, pitch, spread and chance, in that order.
    contents.chunk(3, [](FieldWriter& w) { w.block("boom").f32(0.5f).f32(2).f32(0.25f).f32(30); });
    auto boom = b.add("Boom", "Noise").contents(contents.take()).links(links.take());
    testkit::DataWorld world;
    const qb::ObjectsFile& file = world.add("sounds", b);
    const qb::Sound s = qb::read_noise(world, {&file, boom.index()});
    EXPECT_EQ(s.volume, 0.5f);
    EXPECT_EQ(s.pitch, 2.0f);
    EXPECT_EQ(s.pitch_spread, 0.25f);
    EXPECT_EQ(s.alternative_chance, 30.0f);
    EXPECT_EQ(s.alternatives, (std::vector<qb::ObjectRef>{{&file, crash.index()}, {&file, bang.index()}}));
}

TEST(Noise, ShortContentsRaise) {
    testkit::ObjectsBuilder b;
    // Version 3, a length of 6, then four zero bytes for an empty leading block. The volume would
    // start at offset 6, where only two of its four bytes are left.
    b.add("Boom", "Noise").contents(testkit::Bytes{3, 6, 0, 0, 0, 0, 1, 2});
    testkit::DataWorld world;
    const auto& file = world.add("sounds", b);
    expect_error<qb::FormatError>([&] { qb::read_noise(world, {&file, 0}); },
                                  "Contents: read of 4 bytes at 6 exceeds size 8");
    expect_error<qb::FormatError>([&] { qb::read_noise(world, {}); }, "noise reference names no object");
}

// ---- samples --------------------------------------------------------------------------

TEST(Sound, ReadsPcm16) {
    // Holds both ends of the 16-bit range and small values of either sign, so a mistake in sign or
    // byte order changes at least one sample.
    const std::vector<std::int16_t> samples{0, 1, -1, 32767, -32768, 1234, -4321, 7};
    const testkit::Bytes wave = testkit::pcm16_wave(samples, 2, 44100);
    const qb::Sound s = sound_of(wave);
    EXPECT_EQ(s.samples, samples);
    EXPECT_EQ(s.channels, 2u);
    EXPECT_EQ(s.rate, 44100u);
    EXPECT_EQ(s.block_align, 4u);
    // Length and duration count the whole wave, headers included, not just the data chunk.
    EXPECT_EQ(s.byte_length, wave.size());
    // At 176400 bytes a second any wave under 177 bytes rounds down to 0 ms, as this short one
    // does; LongPayloadDuration covers a large value.
    EXPECT_EQ(s.duration_ms, wave.size() * 1000 / (44100 * 4));
}

TEST(Sound, ReadsPcm8) {
    const qb::Sound s = sound_of(testkit::riff_wave(
        {{"fmt ", WaveFormat().bits(8).bytes(), {}}, {"data", {0, 128, 255, 1, 127}, {}}}));
    // Bytes are unsigned with silence at 128 and are scaled by (b - 128) * 256: 0 gives -32768,
    // 255 gives 127 * 256 = 32512 and 127 gives -256.
    EXPECT_EQ(s.samples, (std::vector<std::int16_t>{-32768, 0, 32512, -32512, -256}));
    EXPECT_EQ(s.block_align, 1u);
}

TEST(Sound, ChunkWalk) {
    const auto fmt = WaveFormat{}.bytes();
    // In the case of data before fmt, the 8-bit format comes too late: the four bytes give two
    // 16-bit samples, not four 8-bit ones. The short fmt begins with tag 2, which would be refused
    // as not PCM if it were used, so reading 8 proves it was skipped.
    const struct {
        const char* name;
        // The third value of a chunk, where given, is the size its header claims. With 1000
        // claimed and four bytes present, the reader takes the four.
        std::vector<RiffChunk> chunks;
        std::vector<std::int16_t> samples;
    } cases[] = {
        {"an odd chunk is padded", {{"junk", {1, 2, 3}, {}}, {"fmt ", fmt, {}}, {"data", le16({5, 6}), {}}}, {5, 6}},
        {"a later data chunk wins", {{"fmt ", fmt, {}}, {"data", le16({1}), {}}, {"data", le16({2, 3}), {}}}, {2, 3}},
        {"data before fmt is 16-bit", {{"data", le16({9, -9}), {}}, {"fmt ", WaveFormat().bits(8).bytes(), {}}}, {9, -9}},
        {"an odd last byte is dropped", {{"fmt ", fmt, {}}, {"data", {1, 0, 2}, {}}}, {1}},
        {"data past the payload", {{"fmt ", fmt, {}}, {"data", le16({4, 5}), 1000}}, {4, 5}},
        {"a short fmt is ignored", {{"fmt ", {2, 0, 1, 0}, {}}, {"data", le16({8}), {}}}, {8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sound_of(testkit::riff_wave(c.chunks)).samples, c.samples);
    }
}

TEST(Sound, FormatFields) {
    const qb::Sound zero_align = sound_of(testkit::riff_wave(
        {{"fmt ", WaveFormat().block_align(0).byte_rate(0).bytes(), {}}, {"data", le16({1, 2}), {}}}));
    // A stored 0 is raised to 1, so the alignment in a sound is not 0 here.
    EXPECT_EQ(zero_align.block_align, 1u);
    EXPECT_EQ(zero_align.duration_ms, 0u);  // no byte rate, no duration
}

// The duration is computed in 64 bits: 5,000,000 bytes times 1000 pass 32 bits.
TEST(Sound, LongPayloadDuration) {
    // The headers take 44 bytes: 12 for RIFF and WAVE, 8 + 16 for fmt and 8 for the data header.
    // Taking them off makes the whole wave exactly 5,000,000 bytes.
    const testkit::Bytes data(5'000'000 - 44, 0);
    const testkit::Bytes wave = testkit::riff_wave({{"fmt ", WaveFormat().byte_rate(1000).bytes(), {}}, {"data", data, {}}});
    ASSERT_EQ(wave.size(), 5'000'000u);
    // 5,000,000,000 / 1000 gives 5,000,000 ms. A product cut to 32 bits would be 705,032,704 and
    // give 705,032 ms.
    EXPECT_EQ(sound_of(wave).duration_ms, 5'000'000u);
}

TEST(Sound, Failures) {
    const auto data = RiffChunk{"data", le16({1, 2}), {}};
    auto not_wave = testkit::pcm16_wave({1, 2});
    // Offset 8 is the first letter of the WAVE tag, after four bytes of RIFF and four of size.
    not_wave[8] = 'X';
    // The 11 bytes are one short of the 12-byte RIFF header. A 24-bit wave has the PCM tag, so it
    // gets past the format check and fails for want of samples, while tags 2 and 3 are refused as
    // not PCM.
    const struct {
        const char* name;
        std::optional<testkit::Bytes> wave;
        const char* message;
    } cases[] = {
        {"no entry", std::nullopt, "noise Boom has no samples"},
        {"11 bytes", testkit::Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'}, "noise Boom: not a RIFF WAVE"},
        {"no WAVE", not_wave, "noise Boom: not a RIFF WAVE"},
        {"MS-ADPCM", testkit::riff_wave({{"fmt ", WaveFormat().tag(2).bytes(), {}}, data}), "noise Boom: not PCM"},
        {"float", testkit::riff_wave({{"fmt ", WaveFormat().tag(3).bits(32).bytes(), {}}, data}), "noise Boom: not PCM"},
        {"no data", testkit::riff_wave({{"fmt ", WaveFormat{}.bytes(), {}}}), "noise Boom: no samples"},
        {"empty data", testkit::riff_wave({{"data", {}, {}}}), "noise Boom: no samples"},
        {"24-bit data", testkit::riff_wave({{"fmt ", WaveFormat().bits(24).bytes(), {}}, data}), "noise Boom: no samples"},
        {"header alone", testkit::riff_wave({}), "noise Boom: no samples"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_error<qb::FormatError>([&] { NoiseWorld({}, c.wave).sound(); }, c.message);
    }
}

// ---- independent check ------------------------------------------------------------------

// Makes WAVE files with Python's wave module, sox and ffmpeg, and writes next
// to each readable one the samples that Python's wave module reads from it
// (8-bit bytes b as (b - 128) * 256), with the channel count and the rate.
constexpr const char* kMakeWaves = R"PY(
import os, random, struct, subprocess, sys, wave
out = sys.argv[1]
random.seed(7)

def write_py(name, channels, width, rate, frames):
    with wave.open(os.path.join(out, name), 'wb') as w:
        w.setnchannels(channels); w.setsampwidth(width); w.setframerate(rate)
        w.writeframes(bytes(random.randrange(256) for _ in range(frames * channels * width)))

def tool(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

write_py('py8.wav', 1, 1, 11025, 1001)
write_py('py16.wav', 1, 2, 22050, 500)
write_py('py16_stereo.wav', 2, 2, 44100, 300)
tool('sox', '-n', '-r', '8000', '-c', '2', '-b', '8', os.path.join(out, 'sox8.wav'), 'synth', '0.05', 'sine', '440')
tool('sox', '-n', '-r', '16000', '-c', '1', '-b', '16', os.path.join(out, 'sox16.wav'), 'synth', '0.05', 'sine', '300')
tool('sox', '-n', '-r', '8000', '-c', '1', '-e', 'ms-adpcm', os.path.join(out, 'adpcm.wav'), 'synth', '0.05', 'sine', '440')
tool('sox', '-n', '-r', '8000', '-c', '1', '-e', 'floating-point', '-b', '32', os.path.join(out, 'float.wav'), 'synth', '0.05', 'sine', '440')
tool('ffmpeg', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=0.05:sample_rate=8000',
     '-ac', '2', '-c:a', 'pcm_s16le', '-metadata', 'comment=with a LIST chunk', os.path.join(out, 'list.wav'))

for name in ['py8.wav', 'py16.wav', 'py16_stereo.wav', 'sox8.wav', 'sox16.wav', 'list.wav']:
    with wave.open(os.path.join(out, name), 'rb') as w:
        raw = w.readframes(w.getnframes())
        if w.getsampwidth() == 1:
            samples = [(b - 128) * 256 for b in raw]
        else:
            samples = list(struct.unpack('<%dh' % (len(raw) // 2), raw))
        with open(os.path.join(out, name + '.expect'), 'w') as e:
            e.write('%d %d\n' % (w.getnchannels(), w.getframerate()))
            e.write(' '.join(map(str, samples)))
)PY";

TEST(Sound, ReadsWhatPythonSoxAndFfmpegWrite) {
    // On a machine without these tools the test ends here and compares nothing.
    if (!testkit::require_tools({"python3", "sox", "ffmpeg"})) return;
    testkit::TempDir dir;
    const auto script = dir.write("make_waves.py", std::string_view(kMakeWaves));
    const std::string command = "python3 " + script.string() + " " + dir.path().string();
    // The script runs its tools with check=True, so a failing tool ends Python with an error
    // status and stops the test here, before any half-made file is read.
    ASSERT_EQ(std::system(command.c_str()), 0);

    // py8.wav has 1001 one-byte frames and so an odd data size, and list.wav is written with a
    // metadata comment. The two refused formats have no .expect file and are handled further down.
    for (const char* name : {"py8.wav", "py16.wav", "py16_stereo.wav", "sox8.wav", "sox16.wav", "list.wav"}) {
        SCOPED_TRACE(name);
        std::ifstream expect(dir / (std::string(name) + ".expect"));
        std::uint32_t channels = 0, rate = 0;
        // The first line of an .expect file holds channels and rate, the second all samples with
        // the channels interleaved.
        expect >> channels >> rate;
        std::vector<std::int16_t> samples;
        for (int v; expect >> v;) samples.push_back(std::int16_t(v));
        // A missing or empty .expect file leaves nothing to compare; without this check the cause
        // would be hard to tell from a decoder fault.
        ASSERT_FALSE(samples.empty());

        const qb::Sound s = sound_of(testkit::read_file(dir / name));
        EXPECT_EQ(s.channels, channels);
        EXPECT_EQ(s.rate, rate);
        EXPECT_EQ(s.samples, samples);
    }
    // Real encoder output for the two refused formats, next to the hand-built headers in Failures.
    for (const char* name : {"adpcm.wav", "float.wav"}) {
        SCOPED_TRACE(name);
        expect_error<qb::FormatError>([&] { sound_of(testkit::read_file(dir / name)); }, "noise Boom: not PCM");
    }
}

}  // namespace
