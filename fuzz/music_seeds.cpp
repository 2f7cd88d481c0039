/*
 * Builds one band, segment, style and collection and shares them among the seeds of six music
 * targets, alone or packed in a container. They refer to each other by guid and file name: the
 * segment names the style's guid 2 and the band's second instrument the collection's guid 9, so a
 * change to one of these values has to be made on both sides.
 */
#include "seeds.h"
#include "testkit/dls_builder.h"
#include "testkit/music_builders.h"

namespace {

using namespace testkit::music;

// One instrument refers to its collection by name and file only, the other by guid as well. The
// second one's patch equals the bank collection() gives its kit.
Band band() {
    return Band()
        .guid(guid(4))
        .name("Band")
        .instrument(Instrument()
                        .patch(0x00000100)
                        .channel(1)
                        .flags(0x101)
                        .pan(200)
                        .bend_range(12)
                        .dls(Reference().name("GM").file("gm.dls")))
        .instrument(Instrument()
                        .patch(0x80000000)
                        .channel(9)
                        .flags(0x3)
                        .dls(Reference().object(guid(9)).name("Kit").file("kit.dls")));
}

// The length is 4 * 3072 = 12288, so the second tempo and the second command, at 3072, fall a
// quarter of the way in.
Segment segment() {
    Chord chord;
    chord.subchords.resize(5);
    return Segment()
        .name("song")
        .repeats(1)
        .length(4 * 3072)
        .tempo(0, 110)
        .tempo(3072, 90)
        .command({0, 0, 0, 0, 50, 20, 0})
        .command({3072, 1, 0, 1, 60, 7, 9})
        .chord(chord)
        .style(0, Reference().object(guid(2)).name("Style").file("style.sty"))
        .band(0, band());
}

// Two parts, guids 10 and 11, are shared by seven patterns that differ in embellishment and run
// from 1 to 7 measures. The second part declares a note item size of 0 though it holds a note, a
// size that a reader can neither divide by nor step with.
Style style() {
    VariationChoices choices{};
    choices[0] = 0x0FFFFFFF;
    choices[1] = 0x3;
    Note note;
    note.time_range = 233;
    note.duration_range = 191;
    Curve curve;
    curve.event_type = 3;
    Style s = Style().guid(guid(2)).name("style").band(band());
    s.part(Part().guid(guid(10)).variation_choices(choices).note(note).note(Note{}).curve(curve));
    s.part(Part().guid(guid(11)).time_signature({3, 4, 0}).note(Note{}).note_item_size(0));
    const std::uint16_t embellishments[] = {0, 1, 2, 4, 8, 0x10, 0x0300};
    std::uint16_t measures = 1;
    for (std::uint16_t e : embellishments)
        s.pattern(Pattern()
                      .embellishment(e)
                      .measures(measures++)
                      .groove_bottom(20)
                      .groove_top(80)
                      .part(PartRef{guid(10), 1})
                      .part(PartRef{guid(11), 2, 1, 1, 0, 1}));
    // No part has guid 12, so looking up this reference finds nothing.
    s.pattern(Pattern().time_signature({6, 8, 2}).part(PartRef{guid(12)}));
    return s;
}

// Articulations sit both on the instrument and on its region, with the flag false in one and true
// in the other.
Dls collection() {
    Dls dls = sine_collection(0, 0, 40).name("gm").guid(guid(9));
    dls.instruments_[0].articulations.push_back({false, {{0, 0, 0x0206, 1, -1000}, {1, 0x81, 3, 7, 5}}});
    dls.instruments_[0].regions[0].articulations.push_back({true, {{2, 0, 0x030A, 0x1234, 100}}});
    DlsInstrument kit;
    kit.bank = 0x80000000;
    Region r;
    r.table_index = 1;
    kit.regions.push_back(r);
    dls.instrument(kit);
    dls.wave(Wave::adpcm(adpcm_block(0, 16, 100, 0, {1, 0, 7, 8, 15}, 36), 36));
    return dls;
}

}  // namespace

TARNEK_FUZZ_SEEDS(music_riff_fuzz) {
    return {segment().bytes(), style().bytes(), band().bytes(), collection().bytes(),
            Container().object(segment().chunk()).object(band().chunk()).bytes()};
}

// The cues of the second seed are swapped, so a table index no longer equals the position it leads
// to. The last seed gives three pool offsets for two waves of 3 and 1 samples, and 5000 and 1200
// lie far beyond such short data.
TARNEK_FUZZ_SEEDS(music_dls_fuzz) {
    return {collection().bytes(), collection().level2(true).cues(std::vector<std::uint32_t>{1, 0}).bytes(),
            Dls()
                .wave(Wave::pcm16({1, 2, 3}))
                .wave(Wave::pcm16({4}))
                .pool_offsets(std::vector<std::uint32_t>{0, 5000, 1200})
                .bytes()};
}

// The second segment holds a tempo but declares its item size as 0.
TARNEK_FUZZ_SEEDS(music_segment_fuzz) { return {segment().bytes(), Segment().tempo_item_size(0).tempo(0, 60).bytes()}; }

TARNEK_FUZZ_SEEDS(music_style_fuzz) { return {style().bytes()}; }

TARNEK_FUZZ_SEEDS(music_band_fuzz) { return {band().bytes()}; }

TARNEK_FUZZ_SEEDS(music_container_fuzz) {
    return {Container()
                .object(segment().chunk())
                .object(style().chunk())
                .object(band().chunk())
                .object(collection().chunk())
                .bytes()};
}
