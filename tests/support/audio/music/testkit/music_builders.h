#pragma once
// Builders of the interactive-music files: references, bands, segments,
// styles and containers, each a few lines of description. Fields that a
// layout stores but a test rarely sets have defaults; the `*_item_size` and
// `header_extra` knobs write the longer records of newer files, or broken ones.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testkit/riff_writer.h"

namespace testkit::music {

// A "LIST" "DMRF": what a track or instrument names of another file.
struct Reference {
    TESTKIT_MUSIC_FIELD(Guid, class_id, )
    TESTKIT_MUSIC_FIELD(std::uint32_t, valid, 0x1F)
    TESTKIT_MUSIC_FIELD(std::optional<Guid>, object, )
    TESTKIT_MUSIC_FIELD(std::optional<std::string>, name, )
    TESTKIT_MUSIC_FIELD(std::optional<std::string>, file, )
    TESTKIT_MUSIC_FIELD(std::optional<std::string>, category, )  // a "catg" chunk that readers skip

    Chunk chunk() const;
};

// One "LIST" "lbin" of a band: a "bins" chunk and the collection's reference.
struct Instrument {
    // program | bank LSB << 8 | bank MSB << 16 | drum kit << 31
    TESTKIT_MUSIC_FIELD(std::uint32_t, patch, 0)
    TESTKIT_MUSIC_FIELD(std::uint32_t, channel, 0)
    TESTKIT_MUSIC_FIELD(std::uint32_t, flags, 0x1)
    TESTKIT_MUSIC_FIELD(std::uint8_t, pan, 64)
    TESTKIT_MUSIC_FIELD(std::uint8_t, volume, 100)
    TESTKIT_MUSIC_FIELD(std::int16_t, transpose, 0)
    TESTKIT_MUSIC_FIELD(std::uint32_t, priority, 0)
    // nothing: the chunk ends after the priority
    TESTKIT_MUSIC_FIELD(std::optional<std::int16_t>, bend_range, )
    TESTKIT_MUSIC_FIELD(Reference, dls, )

    Chunk chunk() const;
};

// A band form ("RIFF" "DMBD").
struct Band {
    TESTKIT_MUSIC_FIELD(Guid, guid, )
    TESTKIT_MUSIC_FIELD(std::string, name, "Band")
    TESTKIT_MUSIC_FIELD(std::vector<Instrument>, instruments, )
    Band& instrument(Instrument i) {
        instruments_.push_back(std::move(i));
        return *this;
    }

    Chunk chunk() const;
    Bytes bytes() const { return chunk().bytes(); }
};

// Items of the segment's tracks.
struct Tempo {
    std::uint32_t time = 0;
    double bpm = 120;
};
struct Command {
    std::uint32_t time = 0;
    std::uint16_t measure = 0;
    std::uint8_t beat = 0;
    std::uint8_t command = 0;  // 0 groove, 1 fill, 2 intro, 3 break, 4 end, 5 end and intro
    std::uint8_t groove_level = 50;
    std::uint8_t groove_range = 0;
    std::uint8_t repeat_mode = 0;
};
struct SubChord {
    std::uint32_t chord_pattern = 0x91;
    std::uint32_t scale_pattern = 0xAB5AB5;
    std::uint32_t inversion_points = 0xFFFFFF;
    std::uint32_t levels = 0xFFFFFFFF;
    std::uint8_t chord_root = 12;
    std::uint8_t scale_root = 0;
};
struct Chord {
    std::string name = "M7";
    std::uint32_t time = 0;
    std::uint16_t measure = 0;
    std::uint8_t beat = 0;
    std::uint8_t flags = 0;
    std::vector<SubChord> subchords{SubChord{}};
};
struct StyleItem {
    std::uint32_t time = 0;
    Reference style;
};
struct BandItem {
    std::uint32_t time = 0;
    Band band;
    std::optional<std::uint32_t> logical_time;  // set: a "bd2h" header instead of "bdih"
};

// A segment form ("RIFF" "DMSG") with a track per kind of item given.
struct Segment {
    TESTKIT_MUSIC_FIELD(std::uint32_t, repeats, 0)
    TESTKIT_MUSIC_FIELD(std::uint32_t, length, 3072 * 4)
    TESTKIT_MUSIC_FIELD(std::uint32_t, play_start, 0)
    TESTKIT_MUSIC_FIELD(std::uint32_t, loop_start, 0)
    TESTKIT_MUSIC_FIELD(std::uint32_t, loop_end, 0)
    TESTKIT_MUSIC_FIELD(std::uint32_t, resolution, 0)
    // bytes after the six header words, as newer files write them
    TESTKIT_MUSIC_FIELD(std::uint32_t, header_extra, 0)
    TESTKIT_MUSIC_FIELD(std::optional<Guid>, guid, )
    TESTKIT_MUSIC_FIELD(std::string, name, "Segment")
    TESTKIT_MUSIC_FIELD(std::vector<Tempo>, tempos, )
    TESTKIT_MUSIC_FIELD(std::vector<Command>, commands, )
    TESTKIT_MUSIC_FIELD(std::vector<Chord>, chords, )
    TESTKIT_MUSIC_FIELD(std::vector<StyleItem>, styles, )
    TESTKIT_MUSIC_FIELD(std::vector<BandItem>, bands, )
    TESTKIT_MUSIC_FIELD(std::uint32_t, tempo_item_size, 16)
    TESTKIT_MUSIC_FIELD(std::uint32_t, command_item_size, 12)
    TESTKIT_MUSIC_FIELD(std::uint32_t, chord_item_size, 40)
    TESTKIT_MUSIC_FIELD(std::uint32_t, subchord_item_size, 20)
    // tracks of other kinds, written as given inside their "RIFF" "DMTK"
    TESTKIT_MUSIC_FIELD(std::vector<Chunk>, other_tracks, )

    Segment& tempo(std::uint32_t time, double bpm) {
        tempos_.push_back({time, bpm});
        return *this;
    }
    Segment& command(Command c) {
        commands_.push_back(c);
        return *this;
    }
    Segment& chord(Chord c) {
        chords_.push_back(std::move(c));
        return *this;
    }
    Segment& style(std::uint32_t time, Reference r) {
        styles_.push_back({time, std::move(r)});
        return *this;
    }
    Segment& band(std::uint32_t time, Band b) {
        bands_.push_back({time, std::move(b), std::nullopt});
        return *this;
    }

    Chunk chunk() const;
    Bytes bytes() const { return chunk().bytes(); }
};

// A note of a style part.
struct Note {
    std::uint32_t grid = 0;
    std::uint32_t variations = 0xFFFFFFFF;
    std::uint32_t duration = 768;
    std::int16_t offset = 0;
    std::uint16_t value = 0;
    std::uint8_t velocity = 100;
    std::uint8_t time_range = 0;
    std::uint8_t duration_range = 0;
    std::uint8_t velocity_range = 0;
    std::uint8_t inversion = 0;
    std::uint8_t play_mode = 16;  // the part's
};

// A controller curve of a style part.
struct Curve {
    std::uint32_t grid = 0;
    std::uint32_t variations = 0xFFFFFFFF;
    std::uint32_t duration = 768;
    std::uint32_t reset_duration = 0;
    std::int16_t offset = 0;
    std::int16_t start = 0;
    std::int16_t end = 127;
    std::int16_t reset = 0;
    std::uint8_t event_type = 4;  // 3 pitch bend, 4 controller
    std::uint8_t shape = 0;
    std::uint8_t controller = 7;
    std::uint8_t flags = 0;
};

using VariationChoices = std::array<std::uint32_t, 32>;

// A "LIST" "part" of a style.
struct Part {
    TESTKIT_MUSIC_FIELD(Guid, guid, )
    TESTKIT_MUSIC_FIELD(std::string, name, "Part")
    TESTKIT_MUSIC_FIELD(TimeSignature, time_signature, )
    // one valid variation unless set
    TESTKIT_MUSIC_FIELD(VariationChoices, variation_choices, 0x0FFFFFFF)
    TESTKIT_MUSIC_FIELD(std::uint16_t, measures, 1)
    TESTKIT_MUSIC_FIELD(std::uint8_t, play_mode, 0x8)
    TESTKIT_MUSIC_FIELD(std::vector<Note>, notes, )
    TESTKIT_MUSIC_FIELD(std::vector<Curve>, curves, )
    TESTKIT_MUSIC_FIELD(std::uint32_t, note_item_size, 24)
    TESTKIT_MUSIC_FIELD(std::uint32_t, curve_item_size, 32)

    Part& note(Note n) {
        notes_.push_back(n);
        return *this;
    }
    Part& curve(Curve c) {
        curves_.push_back(c);
        return *this;
    }
    Chunk chunk() const;
};

// A "LIST" "pref" of a pattern.
struct PartRef {
    Guid part;
    std::uint16_t channel = 0;  // the logical part identifier
    std::uint8_t lock = 0;
    std::uint8_t level = 0;
    std::uint8_t priority = 0;
    std::uint8_t random_mode = 0;
    std::string name = "Ref";
};

// A "LIST" "pttn" of a style.
struct Pattern {
    TESTKIT_MUSIC_FIELD(std::string, name, "Pattern")
    TESTKIT_MUSIC_FIELD(TimeSignature, time_signature, )
    TESTKIT_MUSIC_FIELD(std::uint8_t, groove_bottom, 1)
    TESTKIT_MUSIC_FIELD(std::uint8_t, groove_top, 100)
    TESTKIT_MUSIC_FIELD(std::uint16_t, embellishment, 0)
    TESTKIT_MUSIC_FIELD(std::uint16_t, measures, 1)
    TESTKIT_MUSIC_FIELD(std::vector<PartRef>, parts, )
    Pattern& part(PartRef r) {
        parts_.push_back(std::move(r));
        return *this;
    }
    Chunk chunk() const;
};

// A style form ("RIFF" "DMST").
struct Style {
    TESTKIT_MUSIC_FIELD(Guid, guid, )
    TESTKIT_MUSIC_FIELD(std::string, name, "Style")
    TESTKIT_MUSIC_FIELD(TimeSignature, time_signature, )
    TESTKIT_MUSIC_FIELD(double, tempo, 120)
    TESTKIT_MUSIC_FIELD(std::vector<Band>, bands, )
    TESTKIT_MUSIC_FIELD(std::vector<Part>, parts, )
    TESTKIT_MUSIC_FIELD(std::vector<Pattern>, patterns, )
    Style& band(Band b) {
        bands_.push_back(std::move(b));
        return *this;
    }
    Style& part(Part p) {
        parts_.push_back(std::move(p));
        return *this;
    }
    Style& pattern(Pattern p) {
        patterns_.push_back(std::move(p));
        return *this;
    }

    Chunk chunk() const;
    Bytes bytes() const { return chunk().bytes(); }
};

// A container form ("RIFF" "DMCN"): embedded objects, each in a "LIST"
// "cobl" of the "LIST" "cosl" with a header and, when given, a reference.
struct Container {
    struct Object {
        Chunk riff;
        std::optional<Reference> reference;
    };
    TESTKIT_MUSIC_FIELD(std::string, name, "Container")
    TESTKIT_MUSIC_FIELD(std::vector<Object>, objects, )
    Container& object(Chunk riff, std::optional<Reference> reference = std::nullopt) {
        objects_.push_back({std::move(riff), std::move(reference)});
        return *this;
    }

    Chunk chunk() const;
    Bytes bytes() const { return chunk().bytes(); }
};

}  // namespace testkit::music
