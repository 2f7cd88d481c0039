/*
 * Turns creature, fighter, pilot and input bank records into their stored bytes. Each method
 * writes a versioned chunk through a writer of its own and hands the bytes back. Optional fields
 * decide where a chunk's body stops, so leaving one empty gives a shorter layout.
 */
#include "authoring/game/fighter_records.h"

#include "data/contents.h"

namespace authoring {

Bytes CreatureRecord::bytes() const {
    Bytes contents = actor.bytes();
    qb::ContentsWriter w;
    write_chunk(w, rate_version, [&] {
        w.u32(rate);
        // State flags win over the interest: with both set, the interest is not written. With
        // neither, the body is the rate alone.
        if (!state_flags) {
            if (!interest) return;
            w.u32(0);
            w.f32(*interest);
            return;
        }
        const CreatureStateFlags& f = *state_flags;
        w.u32(f.delta_ticked);
        w.u32(f.third);
        if (rate_version == 4) {
            w.u32(f.identity);
        } else {
            for (std::uint8_t b : f.identity_bytes) w.data.push_back(b);
            if (rate_version != 3) return;
        }
        w.squeezed(f.capture_position);
        w.squeezed(f.capture_orientation);
    });
    append(contents, w.data);
    return contents;
}

// The body's size without the chunk head: 30 floats are 120, the u16 and the extension float 6, 24
// more floats 96. The defaults give 126, and a full record 222.
std::size_t FighterStatsRecord::body_bytes() const {
    std::size_t n = 120;
    if (flags) n += 6;
    if (flags && more) n += 96;
    return n;
}

Bytes FighterStatsRecord::bytes() const {
    qb::ContentsWriter w;
    write_chunk(w, version, [&] {
        for (float v : base) w.f32(v);
        // Without the flags the body ends here, so `more` is dropped even when it is set.
        if (!flags) return;
        w.u16(*flags);
        w.f32(extension);
        if (more)
            for (float v : *more) w.f32(v);
    });
    return std::move(w.data);
}

Bytes PilotRecord::bytes() const {
    qb::ContentsWriter w;
    write_chunk(w, version, [&] {
        for (const auto& c : colors) {
            append(w.data, embedded_color({c[0], c[1], c[2], 1.0f}));
            w.f32(0.0f);
        }
        for (float r : ratings) w.f32(r);
        for (const PilotStatRecord& s : stats) {
            w.data.push_back(0);
            w.squeezed(s.level);
            w.squeezed(s.variation);
            w.squeezed(s.shape);
        }
        if (sex) {
            w.u32(0);
            w.u32(*sex);
        }
    });
    return std::move(w.data);
}

Bytes InputBankRecord::bytes() const {
    qb::ContentsWriter w;
    write_chunk(w, version, [&] {
        w.block(Bytes(name.begin(), name.end()));
        // A given count changes only the stored number; the loop below still writes all the
        // entries.
        w.u32(entry_count ? *entry_count : std::uint32_t(entries.size()));
        bool first = true;
        for (const auto& [move, steps] : entries) {
            Bytes stored(move.begin(), move.end());
            // The terminating 0 is part of the move's block and its length; the bank's name above
            // has none.
            stored.push_back(0);
            w.block(stored);
            w.u32(first && first_count ? *first_count : std::uint32_t(steps.size()));
            first = false;
            for (const game::InputRequirement& r : steps)
                for (std::uint16_t v : {r.buttons, r.mask, r.directions, r.min_start, r.min_end, r.max_start, r.max_end})
                    w.u16(v);
        }
    });
    return std::move(w.data);
}

}  // namespace authoring
