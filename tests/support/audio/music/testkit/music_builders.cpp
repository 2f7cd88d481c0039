/*
 * Serialises segments, styles, bands, containers and their parts into nested RIFF chunks. The
 * chunk() methods work from the outside in: each builds its header fields, asks its children for
 * their chunks and wraps the result in a list or form. A segment also passes itself to the track
 * builders, which read its items and the declared item sizes and wrap their data through track().
 * Values are written as given, with no check that references or sizes agree, so consistency is up
 * to the caller.
 */
#include "testkit/music_builders.h"

#include <algorithm>

namespace testkit::music {
namespace {

// Fixed-length records of the track items: the fields written in their
// order, then cut or zero-filled to the item size the file declares (0:
// the fields alone, for the files that lie about it).
Bytes sized(Fields fields, std::uint32_t item_size) {
    Bytes out = fields.take();
    if (item_size != 0) out.resize(item_size, 0);
    return out;
}

// Wraps a track body in its own form. The header names the body either by chunk id, for a plain
// chunk, or by list type, for a list or nested form; the callers leave the other one empty and it
// is written as 0. `kind` only varies the seed of the class id.
Chunk track(std::uint32_t kind, std::string_view chunk_id, std::string_view list_type, Chunk body) {
    Fields header;
    header.guid(guid(0x7000 + kind)).u32(0).u32(1);
    if (chunk_id.empty())
        header.u32(0);
    else
        header.fourcc(chunk_id);
    if (list_type.empty())
        header.u32(0);
    else
        header.fourcc(list_type);
    return Chunk::riff("DMTK", {Chunk::plain("trkh", std::move(header)), std::move(body)});
}

// The item size stands once before the items. The fields take 4 + 4 + 8 = 16 bytes, so a declared
// 12 would cut the tempo value in half.
Chunk tempo_track(const Segment& s) {
    Fields f;
    f.u32(s.tempo_item_size_);
    for (const Tempo& t : s.tempos_) f.bytes(sized(Fields().u32(t.time).u32(0).f64(t.bpm), s.tempo_item_size_));
    return track(1, "tetr", "", Chunk::plain("tetr", std::move(f)));
}

Chunk command_track(const Segment& s) {
    Fields f;
    f.u32(s.command_item_size_);
    for (const Command& c : s.commands_) {
        Fields item;
        // These fields come to 11 bytes, so an item size of 12 adds one zero byte.
        item.u32(c.time)
            .u16(c.measure)
            .u8(c.beat)
            .u8(c.command)
            .u8(c.groove_level)
            .u8(c.groove_range)
            .u8(c.repeat_mode);
        f.bytes(sized(std::move(item), s.command_item_size_));
    }
    return track(2, "cmnd", "", Chunk::plain("cmnd", std::move(f)));
}

Chunk chord_track(const Segment& s) {
    std::vector<Chunk> chunks{Chunk::plain("crdh", Fields().u32(0))};
    for (const Chord& c : s.chords_) {
        Fields f;
        f.u32(s.chord_item_size_);
        Fields chord;
        chord.utf16_fixed(c.name, 16).u32(c.time).u16(c.measure).u8(c.beat).u8(c.flags);
        f.bytes(sized(std::move(chord), s.chord_item_size_));
        // The subchords share the chord's chunk, after a count and an item size of their own.
        // Their fields take 18 bytes, so a size of 20 pads two.
        f.u32(std::uint32_t(c.subchords.size())).u32(s.subchord_item_size_);
        for (const SubChord& sc : c.subchords) {
            Fields sub;
            sub.u32(sc.chord_pattern).u32(sc.scale_pattern).u32(sc.inversion_points).u32(sc.levels);
            sub.u8(sc.chord_root).u8(sc.scale_root);
            f.bytes(sized(std::move(sub), s.subchord_item_size_));
        }
        chunks.push_back(Chunk::plain("crdb", std::move(f)));
    }
    return track(3, "", "cord", Chunk::list("cord", std::move(chunks)));
}

Chunk style_track(const Segment& s) {
    std::vector<Chunk> items;
    for (const StyleItem& item : s.styles_)
        items.push_back(Chunk::list("strf", {Chunk::plain("stmp", Fields().u32(item.time)), item.style.chunk()}));
    return track(4, "", "sttr", Chunk::list("sttr", std::move(items)));
}

Chunk band_track(const Segment& s) {
    std::vector<Chunk> bands;
    for (const BandItem& item : s.bands_) {
        // The header's id tells a reader which layout follows: "bd2h" holds two times, the logical
        // one first, and "bdih" just one.
        Chunk header = item.logical_time ? Chunk::plain("bd2h", Fields().u32(*item.logical_time).u32(item.time))
                                         : Chunk::plain("bdih", Fields().u32(item.time));
        bands.push_back(Chunk::list("lbnd", {std::move(header), item.band.chunk()}));
    }
    return track(5, "", "DMBT", Chunk::riff("DMBT", {Chunk::list("lbdl", std::move(bands))}));
}

// The fields take 22 bytes: three of 4, two of 2 and six of 1. A smaller item size drops fields
// from the end.
void write_note(Fields& f, const Note& n, std::uint32_t item_size) {
    Fields item;
    item.u32(n.grid).u32(n.variations).u32(n.duration).s16(n.offset).u16(n.value);
    item.u8(n.velocity).u8(n.time_range).u8(n.duration_range).u8(n.velocity_range).u8(n.inversion).u8(n.play_mode);
    f.bytes(sized(std::move(item), item_size));
}

// Without padding a curve is 28 bytes: 16 + 8 + 4.
void write_curve(Fields& f, const Curve& c, std::uint32_t item_size) {
    Fields item;
    item.u32(c.grid).u32(c.variations).u32(c.duration).u32(c.reset_duration);
    item.s16(c.offset).s16(c.start).s16(c.end).s16(c.reset);
    item.u8(c.event_type).u8(c.shape).u8(c.controller).u8(c.flags);
    f.bytes(sized(std::move(item), item_size));
}

}  // namespace

// `valid_` is written as set and not derived from the optional chunks below, so a test can make
// the two disagree.
Chunk Reference::chunk() const {
    std::vector<Chunk> chunks{Chunk::plain("refh", Fields().guid(class_id_).u32(valid_))};
    if (object_) chunks.push_back(guid_chunk(*object_));
    if (name_) chunks.push_back(Chunk::plain("name", Fields().utf16z(*name_)));
    if (file_) chunks.push_back(Chunk::plain("file", Fields().utf16z(*file_)));
    if (category_) chunks.push_back(Chunk::plain("catg", Fields().utf16z(*category_)));
    return Chunk::list("DMRF", std::move(chunks));
}

Chunk Instrument::chunk() const {
    Fields f;
    f.u32(patch_).u32(0);
    for (int i = 0; i < 4; ++i) f.u32(0xFFFFFFFF);
    f.u32(channel_).u32(flags_).u8(pan_).u8(volume_).s16(transpose_).u32(priority_);
    // The bend range and its pad lengthen the record from 40 to 44 bytes. When unset they are left
    // out, not zeroed, which gives the shorter form.
    if (bend_range_) f.s16(*bend_range_).u16(0);
    return Chunk::list("lbin", {Chunk::plain("bins", std::move(f)), dls_.chunk()});
}

Chunk Band::chunk() const {
    std::vector<Chunk> instruments;
    for (const Instrument& i : instruments_) instruments.push_back(i.chunk());
    return Chunk::riff("DMBD", {guid_chunk(guid_), unfo(name_), Chunk::list("lbil", std::move(instruments))});
}

Chunk Segment::chunk() const {
    Fields header;
    header.u32(repeats_).u32(length_).u32(play_start_).u32(loop_start_).u32(loop_end_).u32(resolution_);
    // Lengthens the header beyond its 24 bytes of fields.
    header.zeros(header_extra_);
    std::vector<Chunk> chunks{Chunk::plain("segh", std::move(header))};
    if (guid_) chunks.push_back(guid_chunk(*guid_));
    chunks.push_back(version(0x00010000, 0));
    chunks.push_back(unfo(name_));

    std::vector<Chunk> tracks;
    // An empty list writes no track at all, rather than a track without items.
    if (!tempos_.empty()) tracks.push_back(tempo_track(*this));
    if (!chords_.empty()) tracks.push_back(chord_track(*this));
    if (!commands_.empty()) tracks.push_back(command_track(*this));
    if (!styles_.empty()) tracks.push_back(style_track(*this));
    if (!bands_.empty()) tracks.push_back(band_track(*this));
    // Kinds from 100 up keep these class ids apart from those of the built-in tracks, 1 to 5. The
    // header takes the chunk's own list type, so the two match.
    for (std::size_t i = 0; i < other_tracks_.size(); ++i)
        tracks.push_back(track(std::uint32_t(100 + i), "", other_tracks_[i].type, other_tracks_[i]));
    chunks.push_back(Chunk::list("trkl", std::move(tracks)));
    return Chunk::riff("DMSG", std::move(chunks));
}

Chunk Part::chunk() const {
    Fields header;
    time_signature_.write(header);
    for (std::uint32_t choice : variation_choices_) header.u32(choice);
    header.guid(guid_).u16(measures_).u8(play_mode_).u8(127).u8(0);
    header.zeros(3).u32(0);  // pad and flags of the longer header that files hold

    // The note chunk is written even without notes and then holds the item size alone; the curve
    // chunk is left out when there are no curves.
    Fields notes;
    notes.u32(note_item_size_);
    for (const Note& n : notes_) write_note(notes, n, note_item_size_);
    std::vector<Chunk> chunks{Chunk::plain("prth", std::move(header)), unfo(name_),
                              Chunk::plain("note", std::move(notes))};
    if (!curves_.empty()) {
        Fields curves;
        curves.u32(curve_item_size_);
        for (const Curve& c : curves_) write_curve(curves, c, curve_item_size_);
        chunks.push_back(Chunk::plain("crve", std::move(curves)));
    }
    return Chunk::list("part", std::move(chunks));
}

Chunk Pattern::chunk() const {
    Fields header;
    time_signature_.write(header);
    header.u8(groove_bottom_).u8(groove_top_).u16(embellishment_).u16(measures_);
    header.u8(groove_bottom_).u8(groove_top_).u32(0);  // destination groove and flags of newer files
    Fields rhythm;
    // One 32-bit word per measure, so 4 measures give 16 bytes.
    for (std::uint16_t m = 0; m < measures_; ++m) rhythm.u32(0);
    std::vector<Chunk> chunks{Chunk::plain("ptnh", std::move(header)), unfo(name_),
                              Chunk::plain("rhtm", std::move(rhythm))};
    for (const PartRef& r : parts_) {
        Fields f;
        // A pattern holds no notes itself: it names a part by id, which has to equal the id of a
        // part in the same style for the link to resolve.
        f.guid(r.part).u16(r.channel).u8(r.lock).u8(r.level).u8(r.priority).u8(r.random_mode);
        f.u16(0).u32(r.channel);  // pad and the performance channel of newer files
        chunks.push_back(Chunk::list("pref", {Chunk::plain("prfc", std::move(f)), unfo(r.name)}));
    }
    return Chunk::list("pttn", std::move(chunks));
}

Chunk Style::chunk() const {
    Fields header;
    time_signature_.write(header);
    header.f64(tempo_);
    std::vector<Chunk> chunks{Chunk::plain("styh", std::move(header)), guid_chunk(guid_), version(0x00010000, 0),
                              unfo(name_)};
    for (const Band& b : bands_) chunks.push_back(b.chunk());
    for (const Part& p : parts_) chunks.push_back(p.chunk());
    for (const Pattern& p : patterns_) chunks.push_back(p.chunk());
    return Chunk::riff("DMST", std::move(chunks));
}

Chunk Container::chunk() const {
    std::vector<Chunk> objects;
    for (const Object& o : objects_) {
        Fields header;
        // The id and type are copied from the embedded chunk, so the header agrees with what
        // follows. The optional reference goes between the header and the object.
        header.guid(guid(0x7100)).u32(0).fourcc(o.riff.id).fourcc(o.riff.type);
        std::vector<Chunk> members{Chunk::plain("cobh", std::move(header))};
        if (o.reference) members.push_back(o.reference->chunk());
        members.push_back(o.riff);
        objects.push_back(Chunk::list("cobl", std::move(members)));
    }
    return Chunk::riff("DMCN",
                       {Chunk::plain("conh", Fields().u32(0)), unfo(name_), Chunk::list("cosl", std::move(objects))});
}

}  // namespace testkit::music
