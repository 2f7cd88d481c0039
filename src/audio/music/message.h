#pragma once
// The timed event record of the library: what a segment's tracks hold, what
// the performance queues, and what the sequencer hands to the synthesizer.
// A message is a fixed-size record; a segment, style or band change owns one
// reference of its segment, style or band.
#include <cstdint>

#include "audio/music/common.h"
#include "audio/music/riff.h"

enum DmMessageType : std::uint32_t {
    DmMessage_NOTE = 0,
    DmMessage_CONTROL = 1,
    DmMessage_PITCH_BEND = 2,
    DmMessage_SEGMENT = 3,
    DmMessage_STYLE = 4,
    DmMessage_BAND = 5,
    DmMessage_TEMPO = 6,
    DmMessage_CHORD = 7,
    DmMessage_COMMAND = 8,
};

enum DmCommandType : std::uint32_t {
    DmCommand_GROOVE = 0,
    DmCommand_FILL = 1,
    DmCommand_INTRO = 2,
    DmCommand_BREAK = 3,
    DmCommand_END = 4,
    DmCommand_END_AND_INTRO = 5,
};

struct DmSubChord {
    std::uint32_t chord_pattern;
    std::uint32_t scale_pattern;
    std::uint32_t inversion_points;
    std::uint32_t levels;
    std::uint8_t chord_root;
    std::uint8_t scale_root;
};

inline constexpr std::uint32_t DmMessage_MAX_SUBCHORDS = 4;

struct DmMessage_Note {
    std::uint8_t on;  // 1 note-on, 0 note-off
    std::uint8_t key;
    std::uint8_t velocity;
    std::uint32_t channel;
};

struct DmMessage_Control {
    std::uint8_t control;
    float value;  // 0 to 1
    std::uint32_t channel;
    std::uint32_t reset_duration;  // ticks, 0 for none
    std::int32_t reset_value;  // 0 to 127
};

struct DmMessage_PitchBend {
    std::uint32_t channel;
    std::int32_t value;  // 0 to 16383, 8192 the centre
    std::uint32_t reset_duration;
    std::int32_t reset_value;
};

struct DmMessage_SegmentChange {
    DmSegment* segment;  // null: stop
    std::uint32_t repeat;  // 0 for the first pass
};

struct DmMessage_StyleChange {
    // The reference as the segment's style track holds it; it belongs to the
    // segment (null in composed segments), so copies must not outlive it.
    const DmReference* reference;
    DmStyle* style;  // null until the segment is downloaded
};

struct DmMessage_BandChange {
    DmBand* band;
};

struct DmMessage_TempoChange {
    double tempo;  // beats per minute, always above 0
};

struct DmMessage_ChordChange {
    char name[32];  // UTF-8, whole characters, terminated
    std::uint16_t measure;
    std::uint8_t beat;
    std::uint8_t silent;
    std::uint32_t subchord_count;  // at most 4
    DmSubChord subchords[DmMessage_MAX_SUBCHORDS];
};

struct DmMessage_CommandChange {
    std::uint16_t measure;
    std::uint8_t beat;
    std::uint32_t command;  // DmCommandType
    std::uint8_t groove_level;
    std::uint8_t groove_range;
    std::uint32_t repeat_mode;
};

struct DmMessage {
    DmMessageType type;
    std::uint32_t time;  // ticks from the start of the segment or pattern that made it
    union {
        DmMessage_Note note;
        DmMessage_Control control;
        DmMessage_PitchBend pitch_bend;
        DmMessage_SegmentChange segment_change;
        DmMessage_StyleChange style_change;
        DmMessage_BandChange band_change;
        DmMessage_TempoChange tempo_change;
        DmMessage_ChordChange chord_change;
        DmMessage_CommandChange command_change;
    };
};

// Copies every field and takes one more reference of the segment, band or
// style; the destination's time becomes `time` unless that is negative.
void DmMessage_copy(const DmMessage* source, DmMessage* destination, std::int64_t time);
// Releases the segment, band or style the message owns.
void DmMessage_free(DmMessage* message);

using DmMessageList = DmArray<DmMessage, DmMessage_free>;
