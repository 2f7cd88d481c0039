// Composing at a command: the command cursor tells the pattern choice what
// the coming measures ask for, and the chosen pattern is expanded into the
// music queue: one variation of each part, its notes placed on the grid and
// randomised within their ranges, their music values turned into MIDI keys
// through the chord and scale in force, and its curves cut into steps.
#include <bit>

#include "audio/music/music_time.h"
#include "audio/music/performance.h"
#include "audio/music/segment.h"

namespace {

constexpr std::uint64_t kUnset = ~std::uint64_t(0);

// The scales that replace one with too few notes, tried in this order.
constexpr std::uint32_t kScales[] = {0xAB5AB5, 0x6AD6AD, 0x5AB5AB, 0xAD5AD5, 0x6B56B5, 0x5AD5AD,
                                     0x56B56B, 0xD5AD5A, 0xB56B56, 0xD6AD6A, 0xB5AB5A, 0xAD6AD6};

// The index of the n-th set bit (n from 1); when the pattern runs out, the
// bits examined plus the set bits still missing.
std::int32_t DmInt_setBit(std::uint32_t pattern, std::uint32_t n) {
    // With 0x91 (bits 0, 4 and 7) n = 2 gives 4, and n = 5 finds two bits missing and gives 34. n
    // must be at least 1, since 0 would wrap at the decrement.
    for (std::int32_t i = 0; i < 32; ++i) {
        if (!(pattern >> i & 1)) continue;
        if (--n == 0) return i;
    }
    return 32 + std::int32_t(n);
}

std::uint32_t DmInt_scale(std::uint32_t pattern, std::uint8_t root) {
    const std::uint32_t S = pattern ? pattern : 0xAB5AB5;
    std::uint32_t s = ((S << 12) | (S & 0xFFF)) >> ((root & 12) ^ 12);
    s = (s << 12) | (s & 0xFFF);
    // With fewer than five notes in the octave, the table entry that shares the most of them takes
    // over. Only a strictly better match replaces an earlier one, so the first wins a tie: bits 0,
    // 4 and 7 are all in 0xAB5, and that entry stays.
    if (std::popcount(s & 0xFFF) < 5) {
        std::uint32_t best = 0xAB5AB5;
        int shared = 0;
        for (const std::uint32_t candidate : kScales) {
            const int n = std::popcount(candidate & s & 0xFFF);
            if (n > shared) {
                shared = n;
                best = candidate;
            }
        }
        s = best;
    }
    // Fills the top eight bits from the second octave: 0xAB5AB5 becomes 0xB5AB5AB5, so
    // DmInt_setBit finds notes throughout the 32 bits it examines.
    if (s < 0x1000000) s |= ((s >> 12) & 0xFF) << 24;
    return s;
}

struct PartChord {
    std::uint32_t chord_pattern;
    std::uint32_t scale_pattern;
    std::uint8_t chord_root;
    std::uint8_t scale_root;
};

// Takes the first subchord whose levels mask contains the part's level, and subchord 0 when none
// does.
PartChord DmInt_partChord(const DmMessage_ChordChange& chord, std::uint8_t level) {
    const DmSubChord* sub = &chord.subchords[0];
    const std::uint32_t count = std::min(chord.subchord_count, DmMessage_MAX_SUBCHORDS);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!(chord.subchords[i].levels >> (level % 32) & 1)) continue;
        sub = &chord.subchords[i];
        break;
    }
    return {sub->chord_pattern, sub->scale_pattern, sub->chord_root, sub->scale_root};
}

// The variation of a part: from its lock when another part set it, else by
// the reference's random-variation mode.
std::uint64_t DmInt_variation(DmPerformance* p, const DmPartReference& ref, std::uint64_t* locks) {
    // The first part with a lock id decides and later ones copy it, whatever their own mode. Modes
    // 0 and 2 follow the pattern counter, so successive patterns step through the variations; 1
    // and 3 draw a number. It is stored unreduced, and each part takes the remainder by its own
    // count: 7 gives index 3 among 4 variations but 1 among 3.
    const std::uint8_t lock = ref.variation_lock_id;
    if (lock != 0 && locks[lock] != kUnset) return locks[lock];
    switch (ref.random_variation) {
    case 0:
    case 2: return locks[lock] = p->pattern_counter;
    case 1:
    case 3: return locks[lock] = DmRandom_next(&p->random);
    default: return locks[lock];
    }
}

// The tick of a grid position plus an offset within a pattern; one that
// falls before the pattern's start is at its start.
std::uint32_t DmInt_placement(std::uint32_t grid, std::int64_t offset, DmTimeSignature ts) {
    // Signed 64-bit, so an early offset cannot wrap to a huge tick: with 4 grids to a 768-tick
    // beat, offset -10 puts grid 4 at 758 and grid 0 at 0.
    const std::int64_t at = std::int64_t(Dm_getTimeOffset(grid, 0, ts)) + offset;
    return at < 0 ? 0 : std::uint32_t(at);
}

// Queues a note-on and its note-off. Time, duration and velocity are drawn in this order, and just
// for a range other than 0; another order would make other music from the same random sequence. A
// note without a MIDI key is skipped with success, so the rest of the part still plays.
DmResult DmInt_queueNote(DmPerformance* p, const DmPart* part, const DmNote& n, const DmPartReference& ref,
                         const PartChord& chord, std::uint32_t t0) {
    const std::uint32_t mode = n.play_mode_flags == DmPlayMode_NONE ? part->play_mode_flags : n.play_mode_flags;
    std::uint8_t key = std::uint8_t(n.music_value & 0xFF);
    if (mode != 0 && !Dm_musicValueToMidi(n.music_value, mode, chord.chord_pattern, chord.scale_pattern,
                                          chord.chord_root, chord.scale_root, &key)) {
        Dm_report(DmLogLevel_WARN, "DmPerformance: Unable to convert music value %d to MIDI", n.music_value);
        return DmResult_SUCCESS;
    }
    std::int64_t offset = n.time_offset;
    // Centred on the written offset: a range of 10 draws 0 to 9 and shifts by -5 to 4.
    if (n.time_range != 0) offset += std::int64_t(DmRandom_next(&p->random) % n.time_range) - std::int64_t(n.time_range / 2);
    const std::uint32_t start = t0 + DmInt_placement(n.grid_start, offset, part->time_signature);
    std::int64_t duration = n.duration;
    if (n.duration_range != 0)
        duration += std::int64_t(DmRandom_next(&p->random) % n.duration_range) - std::int64_t(n.duration_range / 2);
    std::int32_t velocity = n.velocity;
    if (n.velocity_range != 0) velocity += std::int32_t(DmRandom_next(&p->random) % n.velocity_range) - n.velocity_range / 2;

    DmMessage m{};
    m.type = DmMessage_NOTE;
    m.note.on = 1;
    m.note.key = key;
    // In MIDI a note-on of velocity 0 means note-off, so 1 is the lowest that still sounds.
    m.note.velocity = std::uint8_t(clamp_s32(velocity, 1, 127));
    m.note.channel = ref.logical_part_id;
    // The other queue modes would merge this with a note within 9 ticks, and chords would lose
    // notes.
    DmResult result = DmMessageQueue_add(&p->music_queue, &m, start, DmQueue_ADD);
    if (result != DmResult_SUCCESS) return result;
    m.note.on = 0;
    // At least one tick, so the note-off does not share the tick of its note-on.
    const auto length = std::uint32_t(std::clamp<std::int64_t>(duration, 1, 0xFFFFFFFF));
    return DmMessageQueue_add(&p->music_queue, &m, start + length, DmQueue_ADD);
}

DmMessage DmInt_curveMessage(const DmCurve& c, const DmPartReference& ref, std::int32_t value,
                             std::uint32_t reset_duration) {
    DmMessage m{};
    if (c.event_type == 3) {
        m.type = DmMessage_PITCH_BEND;
        m.pitch_bend.channel = ref.logical_part_id;
        m.pitch_bend.value = value;
        m.pitch_bend.reset_duration = reset_duration;
        m.pitch_bend.reset_value = c.reset_value;
    } else {
        m.type = DmMessage_CONTROL;
        m.control.control = c.cc_number;
        m.control.value = float(value) / 127.0f;
        m.control.channel = ref.logical_part_id;
        m.control.reset_duration = reset_duration;
        m.control.reset_value = c.reset_value;
    }
    return m;
}

DmResult DmInt_queueCurve(DmPerformance* p, const DmPart* part, const DmCurve& c, const DmPartReference& ref,
                          std::uint32_t t0) {
    if (c.event_type == 5 || c.event_type == 6) {
        Dm_report(DmLogLevel_WARN, "DmPerformance: Curve type %d not implemented (midi channel pressure)",
                  int(c.event_type));
        return DmResult_SUCCESS;
    }
    if (c.event_type != 3 && c.event_type != 4) return DmResult_SUCCESS;
    // The limit of 0 to 127 holds for controllers only; pitch bend values pass unchecked.
    if (c.event_type == 4 && (c.start_value < 0 || c.start_value > 127 || c.end_value < 0 || c.end_value > 127)) {
        Dm_report(DmLogLevel_DEBUG, "DmPerformance: Curve is out-of-range");
        return DmResult_SUCCESS;
    }
    const std::uint32_t start = t0 + DmInt_placement(c.grid_start, c.time_offset, part->time_signature);
    // Goes into the curve's last message only; those on the way carry 0.
    const std::uint32_t reset = (c.flags & 1) && std::int32_t(c.reset_duration) >= 0 ? c.reset_duration : 0;
    const std::int64_t from = c.start_value, to = c.end_value;
    if (c.curve_shape == 1) {  // instant
        const DmMessage m = DmInt_curveMessage(c, ref, std::int32_t(to), reset);
        return DmMessageQueue_add(&p->music_queue, &m, start, DmQueue_ADD);
    }
    const std::int64_t distance = from > to ? from - to : to - from;
    // The ticks in which a pitch bend moves by 100 or a controller by 3, but at least 16: a
    // controller from 0 to 127 over 768 ticks gives 768 × 3 / 127 = 18. A distance of 0 counts as
    // 1 to avoid dividing by zero.
    std::uint64_t step = std::uint64_t(c.duration) * (c.event_type == 3 ? 100 : 3) / std::uint64_t(distance ? distance : 1);
    if (step < 16) step = 16;
    else if ((step %= 65536) == 0) step = 65536;
    // The four shapes' tables are all k × 100 for k = 0 to 192: a straight ramp.
    const bool ramp = c.curve_shape == 0 || (c.curve_shape >= 2 && c.curve_shape <= 4);
    std::int64_t last = INT64_MIN;
    for (std::uint64_t q = 0;;) {
        // The end value goes out at the curve's last tick, with the reset. A duration of 0 ends
        // here at once, before the divisions by it below.
        if (q >= c.duration) {
            const DmMessage m = DmInt_curveMessage(c, ref, std::int32_t(to), reset);
            return DmMessageQueue_add(&p->music_queue, &m, start + c.duration, DmQueue_ADD);
        }
        // In a ramp from 0 to 127 over 768 ticks, q = 18 gives index 4 and value 400 × 127 / 19200
        // = 2. Other shapes jump straight to the end value.
        const std::uint64_t index = ramp ? q * 193 / c.duration : 192;
        const std::int64_t value = index <= 191 ? from + std::int64_t(index * 100) * (to - from) / 19200 : to;
        if (value != last) {
            last = value;
            const DmMessage m = DmInt_curveMessage(c, ref, std::int32_t(value), 0);
            const DmResult result = DmMessageQueue_add(&p->music_queue, &m, start + std::uint32_t(q), DmQueue_ADD);
            if (result != DmResult_SUCCESS) return result;
        }
        // The value changes only with the table index: the positions between
        // are skipped, so a long curve costs at most 193 steps, not one per step.
        if (index > 191) {
            q = c.duration;
            continue;
        }
        // The first q that reaches the next index, rounded up to a multiple of step: after index 0
        // of that ramp it is 4, so with step 18 q moves to 18.
        const std::uint64_t next_index_at = ((index + 1) * c.duration + 192) / 193;
        const std::uint64_t next = (next_index_at + step - 1) / step * step;
        q = next > q ? next : q + step;
    }
}

// Queues one part's variation; false when the queue failed.
bool DmInt_playPart(DmPerformance* p, const DmPartReference& ref, std::uint64_t* locks, std::uint32_t t0) {
    const DmPart* part = DmStyle_findPart(p->style, &ref);
    if (!part) {
        Dm_report(DmLogLevel_WARN, "DmPerformance: Part reference could not be resolved!");
        return true;
    }
    const std::uint32_t valid = DmPart_getValidVariationCount(part);
    // No variation to choose from (a count of 0 has no remainder), and a grid
    // of no length places nothing: such a part is silent.
    if (valid == 0 || part->time_signature.grids_per_beat == 0) return true;
    // Chosen after the checks, so a silent part takes no draw and sets no lock.
    const std::uint64_t variation = DmInt_variation(p, ref, locks);
    // The variation as a mask: number 6 with 4 valid ones gives index 2 and mask 4. A note or
    // curve plays when its own mask contains it.
    const std::uint32_t bit = 1u << ((std::uint32_t(variation) % valid) % 32);
    const PartChord chord = DmInt_partChord(p->chord.chord_change, ref.subchord_level);
    for (std::uint64_t i = 0; i < part->note_count; ++i) {
        if (!(part->notes[i].variation & bit)) continue;
        if (DmInt_queueNote(p, part, part->notes[i], ref, chord, t0) != DmResult_SUCCESS) return false;
    }
    for (std::uint64_t i = 0; i < part->curve_count; ++i) {
        if (!(part->curves[i].variation & bit)) continue;
        if (DmInt_queueCurve(p, part, part->curves[i], ref, t0) != DmResult_SUCCESS) return false;
    }
    return true;
}

void DmInt_playPattern(DmPerformance* p, const DmPattern* pattern) {
    const std::uint32_t measure = Dm_getMeasureLength(p->time_signature);
    Dm_report(DmLogLevel_INFO, "DmPerformance: Playing pattern '%s' (measure %d, length %d)",
              pattern->name ? pattern->name : "", int(p->now / measure + 1), int(pattern->measures));
    // Must come before the parts are composed, or it would remove their notes too.
    DmMessageQueue_keepNoteOffs(&p->music_queue);
    // Indexed by the 8-bit lock id and made anew here, so a lock holds within one pattern only.
    std::uint64_t locks[256];
    std::fill(locks, locks + 256, kUnset);
    const std::uint32_t t0 = p->now;
    for (std::uint64_t i = 0; i < pattern->parts.length; ++i)
        if (!DmInt_playPart(p, pattern->parts.data[i], locks, t0)) break;

    DmMessage groove{};
    groove.type = DmMessage_COMMAND;
    groove.command_change.command = DmCommand_GROOVE;
    groove.command_change.groove_level = p->groove_level;
    groove.command_change.groove_range = p->groove_range;
    const std::uint64_t before = p->music_queue.length;
    // Asks for the next pattern when this one is over: 4 measures of 3072 ticks put the command
    // 12288 ticks on.
    DmMessageQueue_add(&p->music_queue, &groove, p->now + measure * pattern->measures, DmQueue_KEEP);
    // The length tells whether the command was really added. The counter moves only after the
    // parts are composed, so all of them saw the same value.
    if (p->music_queue.length > before) ++p->pattern_counter;
}

}  // namespace

// The four hex digits of the value are octave, chord position, scale offset and accidental. With
// chord 0x91, scale 0, both roots 0 and a mode of chord root and chord intervals, 0x5210 takes the
// third chord tone, 7; one scale step up makes 9, octave 5 adds 60 and the chord root mode takes
// off 12: key 57. The key is written only on success.
bool Dm_musicValueToMidi(std::uint16_t value, std::uint32_t mode, std::uint32_t chord_pattern,
                         std::uint32_t scale_pattern, std::uint8_t chord_root, std::uint8_t scale_root,
                         std::uint8_t* key) {
    std::uint32_t v = value;
    std::int32_t o = 0;
    // Octaves 0xF and 0xE are -1 and -2.
    if (v >= 0xF000) {
        v = (v + 0x1000) & 0xFFFF;
        o = -12;
    } else if (v >= 0xE000) {
        v = (v + 0x2000) & 0xFFFF;
        o = -24;
    }
    const std::int32_t octave = std::int32_t(v >> 12 & 0xF);
    const std::uint32_t position = v >> 8 & 0xF;
    std::uint32_t offset = v >> 4 & 0xF;
    const std::uint32_t accidentals = v & 0xF;
    // Offsets 9 to 15 count as -7 to -1: 15 becomes 6 steps up with 12 semitones off, which in a
    // seven-note scale is one step down.
    if (offset >= 9) {
        offset -= 9;
        o -= 12;
    }
    std::int32_t root = 0;
    if (mode & DmPlayMode_CHORD_ROOT) {
        root = chord_root;
    } else if (mode & DmPlayMode_KEY_ROOT) {
        Dm_report(DmLogLevel_DEBUG, "DmPerformance: DmPlayMode_KEY_ROOT requested but we don't support it");
        return false;
    }
    if (!(mode & (DmPlayMode_CHORD_INTERVALS | DmPlayMode_SCALE_INTERVALS))) {
        Dm_report(DmLogLevel_DEBUG,
                  "DmPerformance: Neither DmPlayMode_CHORD_INTERVALS, nor DmPlayMode_SCALE_INTERVALS requested");
        return false;
    }
    const std::uint32_t s = DmInt_scale(scale_pattern, scale_root);
    const std::uint32_t Q = chord_pattern ? chord_pattern : 1;
    const auto k = std::uint32_t(std::popcount(Q));
    const std::int32_t a = accidentals >= 9 ? std::int32_t(accidentals) - 16 : std::int32_t(accidentals);
    const std::int32_t m = root % 12;
    const std::uint32_t d = offset & 7;
    std::int32_t result;
    // A position past the chord's last tone goes on to the scale branch if the mode allows it, and
    // otherwise has no key.
    if ((mode & DmPlayMode_CHORD_INTERVALS) && position < k) {
        const std::int32_t t = DmInt_setBit(Q, position + 1);
        result = root + a + t;
        // The shift puts the chord tone at bit 0, so d counts scale notes above it.
        if (d != 0) result += DmInt_setBit(s >> ((m + t) % 12), d + 1);
    } else if (mode & DmPlayMode_SCALE_INTERVALS) {
        // Each position is worth two scale steps: position 2 with no offset takes the fifth scale
        // note.
        result = root + a + DmInt_setBit(s >> m, d + 2 * position + 1);
    } else {
        return false;
    }
    result += o + 12 * octave;
    if (mode & DmPlayMode_CHORD_ROOT) result -= 12;
    if (result < 0) return false;
    *key = std::uint8_t(result);
    return true;
}

// Entry 0 is the command being handled; entry i takes the latest segment command after the
// position and up to i measures on. One from an earlier measure lends only its level and range, as
// a groove. From position 0 with 3072-tick measures, a fill at 3072 makes entry 1 a fill and entry
// 2 a groove at the fill's level.
void DmCommandCursor_commands(void* cursor, std::uint32_t measure_length, std::uint32_t count, DmCommand* commands) {
    const auto* c = static_cast<const DmCommandCursorContext*>(cursor);
    if (count == 0) return;
    const DmMessage_CommandChange& handled = c->command->command_change;
    const auto level = std::uint8_t(clamp_s32(handled.groove_level, 1, 100));
    commands[0] = {handled.command, level, handled.groove_range};
    const DmSegment* segment = c->performance->segment;
    const std::uint64_t p = c->position;
    for (std::uint32_t i = 1; i < count; ++i) {
        commands[i] = {DmCommand_GROOVE, level, handled.groove_range};
        if (!segment) continue;
        const DmMessage* found = nullptr;
        for (std::uint64_t j = 0; j < segment->messages.length; ++j) {
            const DmMessage& m = segment->messages.data[j];
            if (m.type != DmMessage_COMMAND || m.time <= p || m.time > p + std::uint64_t(i) * measure_length) continue;
            if (found && m.time <= found->time) continue;
            found = &m;
        }
        if (!found) continue;
        const DmMessage_CommandChange& f = found->command_change;
        const bool in_measure = found->time > p + std::uint64_t(i - 1) * measure_length;
        commands[i] = {in_measure ? f.command : std::uint32_t(DmCommand_GROOVE), f.groove_level, f.groove_range};
    }
}

void DmPerformance_handleCommand(DmPerformance* p, const DmMessage* message) {
    const DmMessage_CommandChange& command = message->command_change;
    // Other commands leave the stored level alone, so after a fill the groove command queued at
    // the pattern's end returns to the last groove.
    if (command.command == DmCommand_GROOVE) {
        p->groove_level = command.groove_level;
        p->groove_range = command.groove_range;
    }
    if (command.command == DmCommand_END_AND_INTRO)
        Dm_report(DmLogLevel_WARN, "DmPerformance: Command message with command %d not implemented", int(command.command));

    DmCommandCursorContext context{p, message, 0};
    DmCommandCursor cursor{DmCommandCursor_commands, &context, 0, 0};
    if (const DmSegment* segment = p->segment) {
        const std::uint32_t position = p->pass_start + p->now - p->segment_start;
        // Past the segment's end both distances come out as 0 instead of wrapping.
        const std::uint32_t end = std::max(segment->length, position);
        // Without a later command the end stands in for it. At position 3072 of 12288, a command
        // at 9216 gives 6144 ticks to it and 9216 to the end.
        std::uint32_t next = end;
        for (std::uint64_t i = 0; i < segment->messages.length; ++i) {
            const DmMessage& m = segment->messages.data[i];
            if (m.type == DmMessage_COMMAND && m.time > position && m.time < next) next = m.time;
        }
        context.position = position;
        cursor.ticks_to_next_command = next - position;
        cursor.ticks_to_end = end - position;
    }
    const DmPattern* pattern = DmStyle_choosePattern(p->style, &cursor, &p->choice_scratch, &p->random);
    // Returning here leaves the queue as it is and adds no groove command for a next choice.
    if (!pattern) {
        Dm_report(DmLogLevel_INFO, "DmPerformance: No suitable pattern found. Silence ensues ...");
        return;
    }
    DmInt_playPattern(p, pattern);
}
