// The records that give fighters their character, as stored in their data.
#include "game/world/world.h"

namespace game {

std::optional<FighterStats> read_fighter_stats(const qb::ObjectsFile& file, const qb::ObjectInfo& info) {
    try {
        qb::Contents in{file.object_data(info).contents, 0};
        // The stats are the last chunk of the record.
        std::optional<qb::ChunkHead> last;
        std::uint64_t body = 0;
        while (!in.at_end()) {
            const qb::ChunkHead head = qb::begin_chunk(in);
            if (head.end > in.size() || head.end < in.pos) return std::nullopt;
            last = head;
            body = in.pos;
            in.seek(head.end);
        }
        if (!last || last->id != 2 || last->end - body < 120) return std::nullopt;

        in.seek(body);
        float s[30];
        for (float& v : s) v = in.f32();
        std::uint16_t flags = 0;
        float extension = 0.0f;
        if (last->end - in.pos >= 6) {
            flags = in.u16();
            extension = in.f32();
        }
        float t[24] = {};
        if (last->end - in.pos >= 96)
            for (float& v : t) v = in.f32();

        FighterStats stats;
        const float slots[24] = {s[0],  0.6f * s[0], s[2],  s[3],  s[4],  s[5],  s[6],  0.75f * s[6],
                                 s[8],  s[9],        s[10], 0.75f * s[10], s[12], s[13], s[14], s[15],
                                 s[16], s[17],       s[24], s[25], s[26], s[27], s[28], s[29]};
        for (std::size_t i = 0; i < 24; ++i) stats.set_f(i, slots[i]);
        stats.set_f(24, extension);
        stats.set_f(25, s[22]);
        stats.set_f(26, s[18]);
        stats.set_f(27, s[20]);
        stats.set_f(28, s[21]);
        stats.slots[29] = flags ? flags : 0xF01F;
        for (std::size_t i = 0; i < 24; ++i) stats.set_f(30 + i, t[i]);
        return stats;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace game
