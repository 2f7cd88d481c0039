/*
 * Builds interactive music as nested RIFF forms in memory, from the inside out: small helpers
 * append little-endian fields, chunk and form wrap them with an id and a length, and the functions
 * for style, band and collection assemble whole objects. song_segment and song_container are
 * separate calls that must be given the same song, because the segment holds only a reference to
 * the style while the container holds the style itself. The band refers to the collection in the
 * same way. These references rest on the constant GUIDs and on the names in the song.
 */
#include "authoring/assets/music_writer.h"

#include <array>
#include <bit>
#include <cstring>
#include <initializer_list>

namespace authoring {

namespace {

using Guid16 = std::array<std::uint8_t, 16>;

// Little-endian fields, appended.
struct Fields {
    Bytes data;
    Fields& u8(std::uint8_t v) {
        data.push_back(v);
        return *this;
    }
    // Wider fields are built from narrower ones, low part first, so the bytes do not depend on the
    // host's byte order: 3072 (0x0C00) goes through u32 as 00 0C 00 00.
    Fields& u16(std::uint16_t v) { return u8(std::uint8_t(v)).u8(std::uint8_t(v >> 8)); }
    Fields& u32(std::uint32_t v) { return u16(std::uint16_t(v)).u16(std::uint16_t(v >> 16)); }
    Fields& f64(double v) {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
        return u32(std::uint32_t(bits)).u32(std::uint32_t(bits >> 32));
    }
    Fields& guid(const Guid16& g) {
        data.insert(data.end(), g.begin(), g.end());
        return *this;
    }
    Fields& zeros(std::size_t n) {
        data.insert(data.end(), n, 0);
        return *this;
    }
    // 4/4 with four grids to a beat.
    Fields& common_time() { return u8(4).u8(4).u16(4); }
};

// Copies exactly four characters and looks for no terminator, so shorter ids need trailing spaces,
// as in "DLS " or "fmt ".
void put_id(Bytes& out, const char* id) { out.insert(out.end(), id, id + 4); }

void put_u32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// A plain chunk, padded to an even length.
Bytes chunk(const char* id, const Bytes& body) {
    Bytes out;
    put_id(out, id);
    // The length leaves out the pad byte: "Collection" with its zero makes 11 bytes, so the chunk
    // says 11 but takes 8 + 11 + 1 = 20.
    put_u32(out, std::uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2) out.push_back(0);
    return out;
}

// A "RIFF" or "LIST" chunk of a type around its member chunks.
Bytes form(const char* id, const char* type, std::initializer_list<Bytes> members) {
    // The type counts towards the length. Members arrive already padded to even lengths, so a form
    // never needs a pad byte of its own.
    Bytes body;
    put_id(body, type);
    for (const Bytes& m : members) body.insert(body.end(), m.begin(), m.end());
    return chunk(id, body);
}

Bytes list(const char* type, std::initializer_list<Bytes> members) { return form("LIST", type, members); }

// A zero-terminated UTF-16LE text of an ASCII name.
Bytes utf16(const std::string& text) {
    Fields f;
    for (const char c : text) f.u16(std::uint8_t(c));
    f.u16(0);
    return f.data;
}

Bytes unfo(const std::string& name) { return list("UNFO", {chunk("UNAM", utf16(name))}); }

Bytes info(const std::string& name) {
    Bytes text(name.begin(), name.end());
    text.push_back(0);
    return list("INFO", {chunk("INAM", text)});
}

// The GUIDs of the song's objects: a marker and a number.
Guid16 guid_of(std::uint8_t n) {
    // The ids do not depend on the song, so a segment and a container built in separate calls
    // still agree on them.
    Guid16 g{'t', 'a', 'r', 'n', 'e', 'k', '-', 's', 'o', 'n', 'g', 0, 0, 0, 0, 0};
    g[15] = n;
    return g;
}

const Guid16 kSegment = guid_of(1);
const Guid16 kStyle = guid_of(2);
const Guid16 kPart = guid_of(3);
const Guid16 kBand = guid_of(4);
const Guid16 kCollection = guid_of(5);
const Guid16 kInstrument = guid_of(6);
const Guid16 kTrack = guid_of(7);

// A "DMRF" reference by object GUID, name and file name.
Bytes reference(const Guid16& object, const std::string& name, const std::string& file) {
    return list("DMRF", {chunk("refh", Fields().zeros(16).u32(0x1F).data), chunk("guid", Fields().guid(object).data),
                         chunk("name", utf16(name)), chunk("file", utf16(file))});
}

// One track of a segment: its header, then its body.
Bytes track(const char* body_id, const Bytes& body) {
    // The header repeats the id of the body that follows, so body_id must equal the body's chunk
    // id or, for a list, its type.
    Fields header;
    header.guid(kTrack).u32(0).u32(1);
    put_id(header.data, body_id);
    header.u32(0);
    return form("RIFF", "DMTK", {chunk("trkh", header.data), body});
}

Bytes style(const Song& song) {
    Fields part_header;
    part_header.common_time().u32(0x0FFFFFFF).zeros(31 * 4).guid(kPart);
    part_header.u16(std::uint16_t(song.measures)).u8(0).u8(127).u8(0).u8(0);
    Fields notes;
    // The size of one note record comes first: 12 bytes of u32, 4 of u16, the velocity, five
    // single bytes and two zeros make 24. It must change with the record.
    notes.u32(24);
    for (const SongNote& n : song.notes) {
        // Play mode 0: the value is the MIDI key itself.
        notes.u32(n.grid).u32(0xFFFFFFFF).u32(n.duration).u16(0).u16(n.key).u8(n.velocity);
        notes.u8(0).u8(0).u8(0).u8(0).u8(0).zeros(2);
    }
    Fields pattern_header;
    pattern_header.common_time().u8(1).u8(100).u16(0).u16(std::uint16_t(song.measures));
    Fields rhythm;
    // One word for each measure, so the number of words follows the count in the pattern header.
    for (std::uint32_t m = 0; m < song.measures; ++m) rhythm.u32(0);
    Fields part_ref;
    // The pattern finds its part by this GUID, which has to equal the one in the part header.
    part_ref.guid(kPart).u16(0).u8(0).u8(0).u8(0).u8(0);
    return form("RIFF", "DMST",
                {chunk("styh", Fields().common_time().f64(song.tempo).data), chunk("guid", Fields().guid(kStyle).data),
                 unfo(song.style),
                 list("part", {chunk("prth", part_header.data), chunk("note", notes.data), unfo("Melody")}),
                 list("pttn", {chunk("ptnh", pattern_header.data), chunk("rhtm", rhythm.data),
                               list("pref", {chunk("prfc", part_ref.data), unfo("Melody")}), unfo("Groove")})});
}

Bytes band(const Song& song) {
    Fields instrument;
    instrument.u32(0).u32(0);  // program 0 of bank 0, no assigned patch
    for (int i = 0; i < 4; ++i) instrument.u32(0xFFFFFFFF);
    // Channel 0; the patch is valid (0x1) and the volume applies (0x40).
    instrument.u32(0).u32(0x41).u8(64).u8(127).u16(0).u32(0);
    return form("RIFF", "DMBD",
                {chunk("guid", Fields().guid(kBand).data), unfo(song.band),
                 list("lbil", {list("lbin", {chunk("bins", instrument.data),
                                             reference(kCollection, song.collection, song.collection + ".dls")})})});
}

Bytes wave_sample(const Song& song) {
    Fields f;
    // The size 20 covers this field itself up to the loop count (4 + 2 + 2 + 4 + 4 + 4), but not
    // the loop record after it.
    f.u32(20).u16(song.unity_key).u16(0).u32(0).u32(0);
    // A loop length of zero means a wave without a loop: the count is 0 and no loop record
    // follows.
    if (song.loop_length == 0) return chunk("wsmp", f.u32(0).data);
    f.u32(1).u32(16).u32(0).u32(song.loop_start).u32(song.loop_length);
    return chunk("wsmp", f.data);
}

Bytes collection(const Song& song) {
    Fields samples;
    for (const std::int16_t s : song.wave) samples.u16(std::uint16_t(s));
    Fields format;
    format.u16(1).u16(1).u32(song.wave_rate).u32(song.wave_rate * 2).u16(2).u16(16).u16(0);
    Fields region_header;
    // The single region spans keys 0 to 127 and velocities 0 to 127, so each note reaches the same
    // wave.
    region_header.u16(0).u16(127).u16(0).u16(127).u16(0).u16(0);
    // The parts are linked by number: insh gives one region at bank 0, program 0, the patch that
    // band asks for, and wlnk points to entry 0 of ptbl, whose offset 0 is the first wave in wvpl.
    // Another instrument or wave means changing these counts and offsets too.
    return form(
        "RIFF", "DLS ",
        {chunk("colh", Fields().u32(1).data), chunk("dlid", Fields().guid(kCollection).data),
         chunk("vers", Fields().u32(0x00010000).u32(0).data), info(song.collection),
         list("lins", {list("ins ", {chunk("insh", Fields().u32(1).u32(0).u32(0).data),
                                     chunk("dlid", Fields().guid(kInstrument).data),
                                     list("lrgn", {list("rgn ", {chunk("rgnh", region_header.data), wave_sample(song),
                                                                 chunk("wlnk", Fields().u16(0).u16(0).u32(1).u32(0).data)})}),
                                     info(song.collection + " instrument")})}),
         chunk("ptbl", Fields().u32(8).u32(1).u32(0).data),
         list("wvpl", {list("wave", {chunk("fmt ", format.data), wave_sample(song), chunk("data", samples.data)})})});
}

}  // namespace

Bytes song_segment(const Song& song) {
    Fields header;
    // A quarter note is 768 ticks, so a 4/4 measure is 4 x 768 = 3072 and two measures are 6144.
    header.u32(song.repeats).u32(3072 * song.measures).u32(0).u32(0).u32(0).u32(0);
    Fields tempo;
    // The leading 16 is the size of the item after it: two u32 and the 8-byte tempo.
    tempo.u32(16).u32(0).u32(0).f64(song.tempo);
    // A groove at level 50 from the first beat.
    Fields command;
    // The leading 12 is again the item size: 4 + 2 + six single bytes.
    command.u32(12).u32(0).u16(0).u8(0).u8(0).u8(50).u8(0).u8(0).u8(0);
    const Bytes style_track =
        list("sttr", {list("strf", {chunk("stmp", Fields().u32(0).data), reference(kStyle, song.style, song.style + ".sty")})});
    return form("RIFF", "DMSG",
                {chunk("segh", header.data), chunk("guid", Fields().guid(kSegment).data), unfo("Song"),
                 list("trkl", {track("tetr", chunk("tetr", tempo.data)), track("cmnd", chunk("cmnd", command.data)),
                               track("sttr", style_track)})});
}

Bytes song_container(const Song& song) {
    return form("RIFF", "DMCN", {list("cosl", {list("cobl", {style(song)}), list("cobl", {band(song)}),
                                              list("cobl", {collection(song)})})});
}

}  // namespace authoring
