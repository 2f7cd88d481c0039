#pragma once
// The performance's record and what its units share: the sequencer
// (performance.cpp) and the pattern player (pattern_play.cpp).
#include <cstdint>

#include "audio/music/common.h"
#include "audio/music/message.h"
#include "audio/music/message_queue.h"
#include "audio/music/riff.h"
#include "audio/music/style.h"
#include "audio/music/synth.h"

// A controller or pitch bend to restore when a curve's reset time passes.
struct DmCurveReset {
    std::uint32_t channel;
    std::uint8_t controller;
    std::uint8_t pitch_bend;  // 1: a pitch-bend entry
    std::int32_t reset_value;
    std::uint32_t reset_time;  // performance ticks
};
using DmCurveResetList = DmArray<DmCurveReset, DmInt_noRelease<DmCurveReset>>;

struct DmPerformance {
    DmRefCount references;
    std::uint32_t rate;
    DmLock lock;  // the queues and the sequencer's state
    DmMessageQueue control_queue;  // segment changes and the playing segment's messages
    DmMessageQueue music_queue;  // the playing pattern's notes and curves, and the next command
    DmSegment* segment;  // one reference
    std::uint32_t segment_start;  // performance time at which it started
    std::uint32_t pass_start;  // segment time at which its pass started
    DmStyle* style;  // one reference
    DmBand* band;  // one reference
    DmSynth synth;
    DmCurveResetList resets;
    std::uint32_t pattern_counter;  // patterns started: the sequential variation number
    std::uint32_t now;  // ticks
    // The fraction of a tick that the samples rendered so far passed `now`
    // by (or fell short of it): whole ticks per call would drift the tempo.
    double tick_carry;
    std::uint8_t groove_level;
    std::uint8_t groove_range;
    double tempo;  // beats per minute
    DmMessage chord;  // a chord change: the chord in force
    DmTimeSignature time_signature;
    DmPatternChoiceScratch choice_scratch;  // the pattern choice's working room
    DmRandom random;  // what its choices draw from
};

// The chord every segment starts with: C major on the major scale.
DmMessage DmPerformance_defaultChord();
// Handles a command message: chooses a pattern of the current style and
// queues its notes and curves. Under the lock.
void DmPerformance_handleCommand(DmPerformance* performance, const DmMessage* command);
// The MIDI key of a music value in a play mode, for a chord and scale;
// false when it has none.
bool Dm_musicValueToMidi(std::uint16_t value, std::uint32_t play_mode, std::uint32_t chord_pattern,
                         std::uint32_t scale_pattern, std::uint8_t chord_root, std::uint8_t scale_root,
                         std::uint8_t* key);
// Fills the commands of the coming measures for the pattern choice (the
// cursor's context is a DmCommandCursorContext).
void DmCommandCursor_commands(void* cursor, std::uint32_t measure_length, std::uint32_t count, DmCommand* commands);

// A segment that plays a transition into `target`: with an embellishment,
// one measure composed from the style first.
DmResult Dm_composeTransition(DmStyle* style, DmBand* band, const DmMessage* chord, DmSegment* target,
                              std::uint32_t embellishment, DmSegment** segment);

struct DmCommandCursorContext {
    DmPerformance* performance;
    const DmMessage* command;
    std::uint32_t position;  // segment time now
};
