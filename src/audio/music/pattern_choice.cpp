// Pattern choice: which pattern of a style plays at a command. Four criteria
// are tried from the strictest (the pattern fits every command of its
// measures and the time left) to the loosest (a plain groove in the groove
// range). Within a criterion the longest patterns of the longest measure are
// tried first; when all of them fail, the shorter ones get their turn.
#include <algorithm>

#include "audio/music/music_time.h"
#include "audio/music/style.h"

namespace {

// A pattern's standing within one criterion. The two ASIDE marks are reversible: readmit turns
// them back into CANDIDATE once the preferred patterns have failed. REJECTED lasts until the next
// criterion resets every mark.
enum Mark : std::uint8_t {
    CANDIDATE,
    ASIDE_FOR_LENGTH,
    ASIDE_FOR_SIGNATURE,
    REJECTED,
};

constexpr std::uint32_t CRITERIA[] = {2, 3, 4, 5};

bool DmInt_isMotif(const DmPattern* pattern) { return pattern->embellishment & DmEmbellishment_MOTIF; }

// From 256 up the high byte alone names the one command that fits: 0x0700 fits command 7 only.
// Below that the bits decide, so a pattern with both the fill and the break bit serves either
// command, while a groove needs all bits clear.
bool DmInt_typeMatches(std::uint16_t embellishment, std::uint32_t command) {
    if (embellishment >= 256) return command == std::uint32_t(embellishment >> 8);
    switch (command) {
    case DmCommand_GROOVE: return embellishment == 0;
    case DmCommand_FILL: return embellishment & DmEmbellishment_FILL;
    case DmCommand_INTRO: return embellishment & DmEmbellishment_INTRO;
    case DmCommand_BREAK: return embellishment & DmEmbellishment_BREAK;
    case DmCommand_END: return embellishment & DmEmbellishment_END;
    default: return false;
    }
}

// Fits when the pattern's groove span overlaps the command's, which reaches half the range to each
// side: level 50 with range 20 gives 40 to 60, so a pattern from 55 to 80 fits and one from 61 to
// 80 does not.
bool DmInt_grooveMatches(const DmCommand& command, const DmPattern* pattern) {
    const std::uint32_t level = command.groove_level;
    const std::uint32_t half = command.groove_range / 2u;
    const std::uint32_t upper = std::min(level + half, 100u);
    const std::uint32_t lower = level < half ? 1 : level - half;
    return pattern->groove_bottom <= upper && lower <= pattern->groove_top;
}

DmTimeSignature DmInt_signatureOf(const DmStyle* style, const DmPattern* pattern) {
    return pattern->time_signature.beat != 0 ? pattern->time_signature : style->time_signature;
}

// a/b is a longer measure than c/d when a × d > c × b; between equal
// fractions, more beats win.
bool DmInt_longer(DmTimeSignature x, DmTimeSignature y) {
    // Cross products compare the fractions without rounding: 6/8 against 3/4 gives 24 on both
    // sides, and the six beats win.
    const std::uint32_t left = std::uint32_t(x.beats_per_measure) * y.beat;
    const std::uint32_t right = std::uint32_t(y.beats_per_measure) * x.beat;
    return left > right || (left == right && x.beats_per_measure > y.beats_per_measure);
}

// Everything one choice works on: the style, its patterns and their marks.
struct Choice {
    DmStyle* style;
    DmPattern* patterns;
    std::uint64_t count;
    std::uint8_t* marks;

    void set_aside_for_length() {
        std::uint16_t longest = 0;
        for (std::uint64_t i = 0; i < count; ++i)
            if (marks[i] == CANDIDATE) longest = std::max(longest, patterns[i].measures);
        for (std::uint64_t i = 0; i < count; ++i)
            if (marks[i] == CANDIDATE && patterns[i].measures != longest) marks[i] = ASIDE_FOR_LENGTH;
    }

    // Leaves candidates of one signature only, so the first of them can give the measure length
    // for the whole pass.
    void set_aside_for_signature() {
        const DmPattern* best = nullptr;
        for (std::uint64_t i = 0; i < count; ++i) {
            if (marks[i] != CANDIDATE) continue;
            if (!best || DmInt_longer(DmInt_signatureOf(style, &patterns[i]), DmInt_signatureOf(style, best)))
                best = &patterns[i];
        }
        if (!best) return;
        const DmTimeSignature wanted = DmInt_signatureOf(style, best);
        for (std::uint64_t i = 0; i < count; ++i) {
            if (marks[i] != CANDIDATE) continue;
            const DmTimeSignature s = DmInt_signatureOf(style, &patterns[i]);
            if (s.beats_per_measure != wanted.beats_per_measure || s.beat != wanted.beat)
                marks[i] = ASIDE_FOR_SIGNATURE;
        }
    }

    const DmPattern* first_candidate() const {
        for (std::uint64_t i = 0; i < count; ++i)
            if (marks[i] == CANDIDATE) return &patterns[i];
        return nullptr;
    }

    std::uint64_t candidates() const { return std::uint64_t(std::count(marks, marks + count, CANDIDATE)); }

    // Counts among the candidates only: with candidates at 0, 2 and 5, position 1 gives pattern 2.
    DmPattern* candidate(std::uint64_t position) {
        for (std::uint64_t i = 0; i < count; ++i)
            if (marks[i] == CANDIDATE && position-- == 0) return &patterns[i];
        return nullptr;
    }

    // Makes the patterns set aside with `mark` candidates again; false when there were none.
    bool readmit(Mark mark) {
        bool any = false;
        for (std::uint64_t i = 0; i < count; ++i) {
            if (marks[i] != mark) continue;
            marks[i] = CANDIDATE;
            any = true;
        }
        return any;
    }

    // Here n is the number of measures looked ahead and d the measures until the next command; 0
    // sets no limit. Criterion 2 tests commands and length, 3 the first command only, 4 drops the
    // groove range, and the default ignores the requested type and takes plain grooves in range.
    bool rejects(std::uint32_t criterion, const DmPattern* p, const DmCommand* commands, std::uint32_t n,
                 std::uint64_t d) const {
        if (DmInt_isMotif(p)) return true;
        switch (criterion) {
        case 2:
            return !DmPattern_matchesCommands(p, n, commands) || (n != 0 && p->measures > n) ||
                   (d != 0 && p->measures > d);
        case 3: return !DmPattern_matchesCommands(p, 1, commands);
        case 4: return !DmInt_typeMatches(p->embellishment, commands[0].command);
        default: return !DmInt_grooveMatches(commands[0], p) || p->embellishment != 0;
        }
    }
};

}  // namespace

// Checks as many measures as both the pattern and the list have. A two-measure fill pattern fits a
// fill followed by a groove at the same level; a groove at another level is tested like a new
// command, and the fill pattern fails it.
bool DmPattern_matchesCommands(const DmPattern* pattern, std::uint32_t count, const DmCommand* commands) {
    const std::uint32_t k = std::min<std::uint32_t>(count, pattern->measures);
    if (k == 0) return true;
    if (DmInt_isMotif(pattern)) return false;
    const DmCommand& first = commands[0];
    if (!DmInt_typeMatches(pattern->embellishment, first.command) || !DmInt_grooveMatches(first, pattern)) return false;
    for (std::uint32_t i = 1; i < k; ++i) {
        const DmCommand& c = commands[i];
        // A groove that keeps the first command's level changes nothing.
        if (c.command == DmCommand_GROOVE && c.groove_level == first.groove_level) continue;
        if (!DmInt_typeMatches(pattern->embellishment, c.command) || !DmInt_grooveMatches(c, pattern)) return false;
    }
    return true;
}

DmPattern* DmStyle_getRandomPattern(DmStyle* style, const DmCommandCursor* cursor, DmRandom* random) {
    DmRandom own;
    return DmStyle_choosePattern(style, cursor, nullptr, random ? random : &own);
}

namespace {

// Makes the scratch hold the two working arrays; false when it cannot.
bool DmInt_growScratch(DmPatternChoiceScratch* scratch, std::uint64_t marks, std::uint64_t commands) {
    // The old contents are dropped, not copied. A failed allocation leaves capacity 0, so the next
    // call tries again.
    if (scratch->mark_capacity < marks) {
        Dm_free(scratch->marks);
        scratch->marks = DmInt_allocArray<std::uint8_t>(marks);
        scratch->mark_capacity = scratch->marks ? marks : 0;
    }
    if (scratch->command_capacity < commands) {
        Dm_free(scratch->commands);
        scratch->commands = DmInt_allocArray<DmCommand>(commands);
        scratch->command_capacity = scratch->commands ? commands : 0;
    }
    return scratch->marks && scratch->commands;
}

}  // namespace

void DmPatternChoiceScratch_free(DmPatternChoiceScratch* scratch) {
    if (!scratch) return;
    Dm_free(scratch->marks);
    Dm_free(scratch->commands);
    *scratch = {};
}

// Returns a pointer into the style's own pattern array. Null comes back only when there is no
// style, no pattern or no pattern with a measure; running out of memory or of criteria falls back
// to the first pattern.
DmPattern* DmStyle_choosePattern(DmStyle* style, const DmCommandCursor* cursor, DmPatternChoiceScratch* scratch,
                                 DmRandom* random) {
    if (!style || style->patterns.length == 0) return nullptr;
    DmPattern* patterns = style->patterns.data;
    const std::uint64_t count = style->patterns.length;
    // Caps n further down and so sizes the command array, of which the cursor's fill is asked for
    // n entries.
    std::uint32_t most_measures = 0;
    for (std::uint64_t i = 0; i < count; ++i)
        most_measures = std::max<std::uint32_t>(most_measures, patterns[i].measures);
    if (most_measures == 0) return nullptr;

    Choice choice{style, patterns, count, nullptr};
    DmCommand* commands = nullptr;
    if (scratch) {
        if (DmInt_growScratch(scratch, count, most_measures)) {
            choice.marks = scratch->marks;
            commands = scratch->commands;
        }
    } else {
        choice.marks = DmInt_allocArray<std::uint8_t>(count);
        commands = DmInt_allocArray<DmCommand>(most_measures);
    }
    DmPattern* chosen = nullptr;
    std::uint32_t n = 1;  // the wanted command count carries over between passes
    for (std::uint32_t criterion : CRITERIA) {
        if (!choice.marks || !commands) break;
        std::fill(choice.marks, choice.marks + count, CANDIDATE);
        bool by_length = true;
        for (;;) {
            if (by_length) choice.set_aside_for_length();
            choice.set_aside_for_signature();

            const DmPattern* first = choice.first_candidate();
            const std::uint32_t ml = first ? Dm_getMeasureLength(DmInt_signatureOf(style, first)) : 0;
            std::uint64_t d = 0;
            if (ml != 0) {
                const std::uint32_t to_next = cursor ? cursor->ticks_to_next_command : 0;
                const std::uint32_t to_end = cursor ? cursor->ticks_to_end : 0;
                // Rounded up, while n is rounded down: with 3072-tick measures, 4000 ticks to the
                // next command make d 2, and 10000 ticks to the end make n 3. With 0 ticks d is 0.
                d = (std::uint64_t(to_next) + ml - 1) / ml;
                if (to_end != 0) n = std::max<std::uint32_t>(to_end / ml, 1);
                n = std::min(n, most_measures);
                // Asked again on each pass because the measure length, and so which command falls
                // in which measure, changes with the signature.
                if (cursor && cursor->fill) cursor->fill(cursor->context, ml, n, commands);
            }

            for (std::uint64_t i = 0; i < count; ++i) {
                if (choice.marks[i] == CANDIDATE && choice.rejects(criterion, &patterns[i], commands, n, d))
                    choice.marks[i] = REJECTED;
            }
            if (const std::uint64_t left = choice.candidates(); left != 0) {
                // Uses one draw even for a single candidate, so the random sequence does not
                // depend on how many were left.
                chosen = choice.candidate(DmRandom_next(random) % left);
                break;
            }
            if (choice.readmit(ASIDE_FOR_SIGNATURE)) {
                // These patterns already came through the length step and have equal measures, so
                // repeating it would change nothing.
                by_length = false;
                continue;
            }
            // Brings back the shorter patterns, of which the longest go first again. The loop ends
            // because every failed pass rejects at least one pattern and rejected ones are not
            // readmitted.
            if (choice.readmit(ASIDE_FOR_LENGTH)) {
                by_length = true;
                continue;
            }
            break;
        }
        if (chosen) break;
    }
    if (!scratch) {
        Dm_free(choice.marks);
        Dm_free(commands);
    }
    return chosen ? chosen : &patterns[0];
}
