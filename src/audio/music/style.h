#pragma once
// Styles: the material the performance composes from. Parts are sequences of
// notes and controller curves in music values (relative to chord and scale);
// patterns arrange parts over a number of measures for a groove range and an
// embellishment. At each command the performance asks the style for a
// pattern that fits the commands of the coming measures.
#include <cstdint>

#include "audio/music/band.h"
#include "audio/music/common.h"
#include "audio/music/message.h"
#include "audio/music/riff.h"

struct DmNote {
    std::uint32_t grid_start;
    std::uint32_t variation;  // the variations that play the note, one bit each
    std::uint32_t duration;  // ticks
    std::int16_t time_offset;  // ticks
    std::uint16_t music_value;
    std::uint8_t velocity;
    std::uint32_t time_range;  // ticks, expanded from its stored byte
    std::uint32_t duration_range;  // ticks, expanded from its stored byte
    std::uint8_t velocity_range;
    std::uint8_t inversion_id;
    std::uint32_t play_mode_flags;  // 16: the part's
};

struct DmCurve {
    std::uint32_t grid_start;
    std::uint32_t variation;
    std::uint32_t duration;
    std::uint32_t reset_duration;
    std::int16_t time_offset;
    std::int16_t start_value;
    std::int16_t end_value;
    std::int16_t reset_value;
    std::uint32_t event_type;  // 3 pitch bend, 4 controller, ...
    std::uint32_t curve_shape;
    std::uint8_t cc_number;
    std::uint8_t flags;  // bit 0: reset enabled
};

enum : std::uint8_t {
    DmPlayMode_KEY_ROOT = 0x1,
    DmPlayMode_CHORD_ROOT = 0x2,
    DmPlayMode_SCALE_INTERVALS = 0x4,
    DmPlayMode_CHORD_INTERVALS = 0x8,
    DmPlayMode_NONE = 16,  // on a note: the part's flags apply
};

struct DmPart {
    char* name;
    DmTimeSignature time_signature;
    std::uint32_t variation_choices[32];
    DmGuid part_id;
    std::uint16_t measures;
    std::uint8_t play_mode_flags;
    std::uint8_t invert_upper;
    std::uint8_t invert_lower;
    std::uint64_t note_count;
    DmNote* notes;
    std::uint64_t curve_count;
    DmCurve* curves;
};

struct DmPartReference {
    DmGuid part_id;
    std::uint16_t logical_part_id;  // the performance channel of the part's notes
    std::uint8_t variation_lock_id;
    std::uint8_t subchord_level;
    std::uint8_t priority;
    std::uint32_t random_variation;
    char* name;
};

enum : std::uint16_t {
    DmEmbellishment_FILL = 0x1,
    DmEmbellishment_BREAK = 0x2,
    DmEmbellishment_INTRO = 0x4,
    DmEmbellishment_END = 0x8,
    DmEmbellishment_MOTIF = 0x10,
};

void DmPart_init(DmPart* part);
void DmPart_free(DmPart* part);
void DmPartReference_init(DmPartReference* reference);
void DmPartReference_free(DmPartReference* reference);

using DmPartReferenceList = DmArray<DmPartReference, DmPartReference_free>;

struct DmPattern {
    char* name;
    DmTimeSignature time_signature;  // beat 0: the style's
    std::uint8_t groove_bottom;
    std::uint8_t groove_top;
    std::uint16_t embellishment;  // 0 a groove; 256 and more: a custom one, its high byte a command
    std::uint16_t measures;
    std::uint64_t rhythm_count;
    std::uint32_t* rhythm;
    DmPartReferenceList parts;
};

void DmPattern_init(DmPattern* pattern);
void DmPattern_free(DmPattern* pattern);

using DmPartList = DmArray<DmPart, DmPart_free>;
using DmPatternList = DmArray<DmPattern, DmPattern_free>;

struct DmStyle {
    DmRefCount references;
    std::uint8_t* buffer;
    DmGuid guid;
    char* name;
    DmVersion version;
    DmTimeSignature time_signature;
    double tempo;  // beats per minute
    DmBandList bands;
    DmPartList parts;
    DmPatternList patterns;
};

DmResult DmStyle_create(DmStyle** style);
DmStyle* DmStyle_retain(DmStyle* style);
void DmStyle_release(DmStyle* style);
// Reads a style file; takes the buffer over (freed at once when it is not a
// RIFF file, result DmResult_FILE_CORRUPT).
DmResult DmStyle_parse(DmStyle* style, void* buffer, std::uint64_t length);
// Downloads the style's bands in order; stops at the first failure.
DmResult DmStyle_download(DmStyle* style, DmLoader* loader);
// The first part whose GUID is the reference's, or null.
DmPart* DmStyle_findPart(DmStyle* style, const DmPartReference* reference);
// How many variation-choice words, from the first, name a variation (any of
// bits 0 to 27). 0 means the part has no variation to play: callers skip it.
std::uint32_t DmPart_getValidVariationCount(const DmPart* part);
// The ticks a stored time or duration range byte stands for.
std::uint32_t Dm_expandRange(std::uint8_t stored);

inline void DmStyle_releaseItem(DmStyle** style) { DmStyle_release(*style); }

// --- Pattern choice --------------------------------------------------------

// What the command cursor delivers for one measure.
struct DmCommand {
    std::uint32_t command;  // DmCommandType
    std::uint8_t groove_level;
    std::uint8_t groove_range;
};

// Writes the commands of the next `count` measures of `measure_length` ticks.
using DmCommandFill = void (*)(void* context, std::uint32_t measure_length, std::uint32_t count, DmCommand* commands);

struct DmCommandCursor {
    DmCommandFill fill;
    void* context;
    std::uint32_t ticks_to_next_command;  // 0 when no segment plays
    std::uint32_t ticks_to_end;  // 0 when no segment plays
};

// The pattern of the style that fits the coming commands best, chosen at
// random among equals with the source's draws (null: a runtime generator
// of its own, from its seed); the first pattern when none fits, null when
// the style has no patterns (or none with a measure).
DmPattern* DmStyle_getRandomPattern(DmStyle* style, const DmCommandCursor* cursor, DmRandom* random = nullptr);
// Working room that a caller lends to pattern choices, so that once it is
// big enough for a style a choice allocates nothing (the performance chooses
// on the audio thread). Zero-filled to start; freed by its owner.
struct DmPatternChoiceScratch {
    std::uint8_t* marks;
    std::uint64_t mark_capacity;
    DmCommand* commands;
    std::uint64_t command_capacity;
};
void DmPatternChoiceScratch_free(DmPatternChoiceScratch* scratch);
// DmStyle_getRandomPattern with the working arrays in the scratch (grown
// when too small); a null scratch allocates them for the one choice.
DmPattern* DmStyle_choosePattern(DmStyle* style, const DmCommandCursor* cursor, DmPatternChoiceScratch* scratch,
                                 DmRandom* random);
// Whether a pattern fits the first `count` commands.
bool DmPattern_matchesCommands(const DmPattern* pattern, std::uint32_t count, const DmCommand* commands);
