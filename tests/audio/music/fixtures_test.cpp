// The music writer of the test kit checked by tools that share nothing with
// it or with the music library: Python's chunk module walks every RIFF it
// makes, and FluidSynth loads and plays the DLS collections it makes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "testkit/command.h"
#include "testkit/dls_builder.h"
#include "testkit/midi_file.h"
#include "testkit/music_builders.h"
#include "testkit/require_tool.h"
#include "testkit/temp_dir.h"

namespace {

using namespace testkit::music;

// One writer output of every kind, with the odd sizes and nesting that make
// padding matter.
std::vector<std::pair<std::string, Chunk>> samples() {
    const Reference style_ref = Reference().object(guid(2)).name("Style").file("style.sty");
    const Reference gm = Reference().object(guid(3)).name("GM").file("gm.dls").category("odd");
    const Band band = Band()
                          .guid(guid(4))
                          .name("Odd band")
                          .instrument(Instrument().patch(5).dls(gm))
                          .instrument(Instrument().patch(0x80000000).channel(9).flags(0x101).bend_range(12).dls(gm));
    Chord chord;
    chord.subchords.resize(3);
    const Segment segment = Segment()
                                .guid(guid(1))
                                .name("Segment one")
                                .header_extra(5)
                                .tempo(0, 120)
                                .tempo(768, 90)
                                .command({0, 0, 0, 1, 50, 20, 0})
                                .chord(chord)
                                .style(0, style_ref)
                                .band(0, band)
                                .tempo_item_size(17);
    const Style style = Style()
                            .guid(guid(2))
                            .name("Style")
                            .band(band)
                            .part(Part().guid(guid(10)).note(Note{}).curve(Curve{}).note_item_size(23))
                            .pattern(Pattern().name("Groove").measures(2).part(PartRef{guid(10), 3}));
    Dls level1 = sine_collection(0);
    Dls level2 = sine_collection(1).level2(true).name("Level two");
    level2.instruments_[0].regions[0].articulations.push_back({true, {{0, 0, 0x0206, 0, -100}}});
    level2.instruments_[0].articulations.push_back({false, {{0, 0, 0x0004, 0, 1 << 16}}});
    Dls adpcm = Dls().name("x").wave(Wave::adpcm(adpcm_block(0, 16, 100, 0, {1, 0, 3}, 36), 36));
    return {
        {"segment", segment.chunk()},
        {"style", style.chunk()},
        {"band", band.chunk()},
        {"dls level 1", level1.chunk()},
        {"dls level 2", level2.chunk()},
        {"dls adpcm", adpcm.chunk()},
        {"container",
         Container().object(segment.chunk()).object(style.chunk(), style_ref).object(level1.chunk()).chunk()},
    };
}

// The tree as the Python script below prints it: "id:size" for a chunk,
// "id[type]:size(children)" for a list or form.
std::string tree(const Chunk& c) {
    std::string out = c.id + (c.is_container() ? "[" + c.type + "]" : "") + ":" + std::to_string(c.true_size());
    if (!c.is_container()) return out;
    out += "(";
    for (std::size_t i = 0; i < c.children.size(); ++i) out += (i ? "," : "") + tree(c.children[i]);
    return out + ")";
}

constexpr const char* kWalk = R"PY(
import io, sys, warnings
warnings.simplefilter('ignore', DeprecationWarning)
import chunk

def walk(data):
    f = io.BytesIO(data)
    items = []
    while f.tell() < len(data):
        c = chunk.Chunk(f, bigendian=False)
        name = c.getname().decode('latin-1')
        body = c.read()
        if len(body) != c.getsize():
            sys.exit('%s: %d of %d bytes' % (name, len(body), c.getsize()))
        c.close()
        if name in ('RIFF', 'LIST'):
            items.append('%s[%s]:%d(%s)' % (name, body[:4].decode('latin-1'), len(body), walk(body[4:])))
        else:
            items.append('%s:%d' % (name, len(body)))
    if f.tell() != len(data):
        sys.exit('%d bytes walked of %d: a size or a pad byte is wrong' % (f.tell(), len(data)))
    return ','.join(items)

for path in sys.argv[1:]:
    print(walk(open(path, 'rb').read()))
)PY";

TEST(MusicFixtures, PythonChunkWalksEveryRiff) {
    if (!testkit::require_tool("python3")) return;
    const testkit::TempDir dir;
    const auto script = dir.write("walk.py", std::string_view(kWalk));
    std::string command = "python3 " + testkit::shell_quote(script.string());
    const auto all = samples();
    for (std::size_t i = 0; i < all.size(); ++i)
        command += " " + testkit::shell_quote(dir.write("riff" + std::to_string(i), all[i].second.bytes()).string());
    const auto out = testkit::capture(command);
    ASSERT_TRUE(out) << "the chunk walk failed";

    std::size_t at = 0;
    for (const auto& [name, chunk] : all) {
        SCOPED_TRACE(name);
        const auto end = out->find('\n', at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(out->substr(at, end - at), tree(chunk));
        at = end + 1;
    }
}

// Renders the DLS with FluidSynth playing one note; returns the raw 16-bit
// stereo output and FluidSynth's messages.
struct Render {
    std::vector<std::int16_t> samples;
    std::string messages;
};
Render fluidsynth_render(const Bytes& dls, std::uint8_t program, std::uint8_t key) {
    const testkit::TempDir dir;
    const auto collection = dir.write("test.dls", dls);
    const auto midi = dir.write("note.mid", midi_file({{0, 480, key, 100, 0}}, program));
    const auto out = dir / "out.raw";
    const auto log = dir / "log.txt";
    const std::string command = "fluidsynth -ni -q -T raw -O s16 -r 44100 -F " + testkit::shell_quote(out.string()) +
                                " " + testkit::shell_quote(collection.string()) + " " +
                                testkit::shell_quote(midi.string()) + " >" + testkit::shell_quote(log.string()) +
                                " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    Render r;
    const auto raw = testkit::read_file(out);
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2) r.samples.push_back(std::int16_t(raw[i] | raw[i + 1] << 8));
    const auto text = testkit::read_file(log);
    r.messages.assign(text.begin(), text.end());
    return r;
}

// The frequency of the left channel between two times (seconds), from its
// rising zero crossings.
double frequency(const std::vector<std::int16_t>& stereo, double from, double to) {
    const auto first = std::size_t(from * 44100), last = std::size_t(to * 44100);
    std::size_t crossings = 0, first_crossing = 0, last_crossing = 0;
    for (std::size_t i = first + 1; i < last && 2 * i < stereo.size(); ++i) {
        if (stereo[2 * (i - 1)] < 0 && stereo[2 * i] >= 0) {
            if (crossings++ == 0) first_crossing = i;
            last_crossing = i;
        }
    }
    if (crossings < 2) return 0;
    return double(crossings - 1) * 44100 / double(last_crossing - first_crossing);
}

// FluidSynth falls back to its default General MIDI font when ours fails to
// load, so the check is the pitch of our own sine: a period of 50 samples at
// 22050 Hz played at its unity note is 441 Hz.
TEST(MusicFixtures, FluidSynthLoadsAndPlaysTheCollections) {
    if (!testkit::require_tool("fluidsynth")) return;
    Dls level2 = sine_collection(3).level2(true);
    level2.instruments_[0].regions[0].articulations.push_back({true, {{0, 0, 0x0209, 0, 0}}});
    const struct {
        const char* name;
        Dls dls;
        std::uint8_t program;
    } cases[] = {
        {"level 1", sine_collection(0), 0},
        {"level 2", level2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Render r = fluidsynth_render(c.dls.bytes(), c.program, 60);
        EXPECT_EQ(r.messages.find("Failed to load"), std::string::npos) << r.messages;
        EXPECT_NEAR(frequency(r.samples, 0.05, 0.4), 441.0, 441.0 * 0.005) << r.messages;
    }
}

}  // namespace
