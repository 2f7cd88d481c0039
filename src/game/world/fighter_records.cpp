// The records that give fighters and pilots their character, as stored in
// their data.
#include "game/world/fighter_records.h"

#include <algorithm>
#include <cmath>

#include "assets/value.h"
#include "data/float_int.h"
#include "game/world/world.h"

namespace game {

namespace {

// The head of a record's last chunk, with `in` left at that chunk's body;
// nothing for a record without chunks or with a chunk that runs past its end.
std::optional<qb::ChunkHead> last_chunk(qb::Contents& in) {
    std::optional<qb::ChunkHead> last;
    std::uint64_t body = 0;
    while (!in.at_end()) {
        const qb::ChunkHead head = qb::begin_chunk(in);
        // An end before the body would send the seek backwards and could repeat the walk forever;
        // one past the record would leave nothing to read.
        if (head.end > in.size() || head.end < in.pos) return std::nullopt;
        last = head;
        body = in.pos;
        in.seek(head.end);
    }
    // The walk has moved on to the record's end, so the reader goes back to the body noted for the
    // last head. With no chunk at all this is position 0 and `last` is empty.
    in.seek(body);
    return last;
}

}  // namespace

// Takes 30 floats that must be there, then two optional tails in order: 6 bytes of flags and
// extension, and 96 bytes of 24 more floats. A body of 126 bytes thus has the first tail and zeros
// for the second.
std::optional<FighterStats> read_fighter_stats(const qb::ObjectsFile& file, const qb::ObjectInfo& info) {
    try {
        qb::Contents in{file.object_data(info).contents, 0};
        // The stats are the last chunk of the record.
        const std::optional<qb::ChunkHead> last = last_chunk(in);
        if (!last || last->id != 2 || last->end - in.pos < 120) return std::nullopt;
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
        // Slots 1, 7 and 11 are scaled from the stored value before them, not read: s[0] = 2.0
        // gives slot 1 = 1.2. The stored s[1], s[7] and s[11] are passed over.
        const float slots[24] = {s[0],  0.6f * s[0], s[2],  s[3],  s[4],  s[5],  s[6],  0.75f * s[6],
                                 s[8],  s[9],        s[10], 0.75f * s[10], s[12], s[13], s[14], s[15],
                                 s[16], s[17],       s[24], s[25], s[26], s[27], s[28], s[29]};
        for (std::size_t i = 0; i < 24; ++i) stats.set_f(i, slots[i]);
        stats.set_f(24, extension);
        stats.set_f(25, s[22]);
        stats.set_f(26, s[18]);
        stats.set_f(27, s[20]);
        stats.set_f(28, s[21]);
        // Slot 29 holds an integer mask, so it is written directly and not through set_f. Zero,
        // stored or from a missing tail, means the constructor's default mask.
        stats.slots[29] = flags ? flags : 0xF01F;
        for (std::size_t i = 0; i < 24; ++i) stats.set_f(30 + i, t[i]);
        return stats;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace game

// ---- pilots ----------------------------------------------------------------------

namespace game {

namespace {

constexpr float kLevels[9] = {0.0f, 0.1f, 0.3f, 0.6f, 1.0f, 1.3f, 1.6f, 2.0f, 3.0f};
constexpr float kVariations[6] = {0.0f, 0.1f, 0.2f, 0.4f, 0.7f, 1.0f};
// Stands in for kLevels as the base of stat 1512; kUrgencies does the same for stat 1576.
constexpr float kAttackRanges[9] = {30, 50, 75, 120, 160, 220, 300, 400, 600};
constexpr float kUrgencies[9] = {0.3f, 0.5f, 0.75f, 1.0f, 1.3f, 1.7f, 2.0f, 3.5f, 6.0f};
constexpr float kDifficulties[9] = {0.0f, 0.1f, 0.2f, 0.3f, 0.45f, 0.6f, 0.75f, 0.9f, 1.0f};
constexpr float kFrequencies[4] = {0.001f, 0.002f, 0.004f, 0.015f};

// The ids in the order the record stores them, which is not ascending: 1704 to 1960 come before
// 1544 to 1672. Reordering would give stats each other's values.
constexpr std::uint32_t kStoredOrder[31] = {1000, 1032, 1064, 1096, 1128, 1160, 1192, 1224, 1256, 1288, 1320,
                                            1352, 1384, 1416, 1448, 1480, 1512, 1704, 1736, 1768, 1800, 1832,
                                            1864, 1896, 1928, 1960, 1544, 1576, 1608, 1640, 1672};

struct Derivation {
    std::uint32_t id;
    float phase, speed, power;
};
// Covers 27 of the 31 stored stats; the other four, 1704 to 1800, are derived in apply_difficulty.
constexpr Derivation kDerivations[] = {
    {1000, 7965, 1.23f, 0.5f},   {1032, 2115, 1.0912f, 0.5f}, {1096, 1525, 1.291f, 0.5f},
    {1064, 9612, 1.0145f, 0.5f}, {1128, 1152, 1.04f, 0.5f},   {1160, 7684, 1.3215f, 0.5f},
    {1192, 5421, 1.512f, 0.5f},  {1224, 4421, 1.142f, 0.5f},  {1256, 7652, 0.93f, 0.5f},
    {1288, 5132, 1.212f, 0.5f},  {1320, 5968, 1.512f, 0.5f},  {1352, 512, 1.3221f, 0.5f},
    {1384, 5151, 1.12411f, 0.5f}, {1416, 9051, 1.19212f, 0.5f}, {1448, 3451, 0.5f, 0.7f},
    {1480, 1691, 0.124f, 0.5f},  {1512, 1245, 2500, 1.0f},    {1544, 1562, 0.1f, 0.5f},
    {1576, 0, 0.145f, 1.0f},     {1608, 0, 0.1f, 1.0f},       {1640, 0, 3.1f, 1.0f},
    {1672, 1512, 12412, 1.5f},   {1832, 1562, 0.052f, 1.0f},  {1864, 590, 0.057f, 1.0f},
    {1896, 1562, 0.05f, 1.0f},   {1928, 562, 0.061f, 1.0f},   {1960, 673, 0.069f, 1.0f},
};

float shaped(std::uint32_t shape, float u) { return shape < 4 ? std::sin(kFrequencies[shape] * u) : u; }

// A share of the base, or the whole base for a variation above 5. It must run again whenever the
// base changes.
void set_amplitude(VariedStat& s) { s.amplitude = s.variation <= 5 ? s.base * kVariations[s.variation] : s.base; }

}  // namespace

float VariedStat::value(float t) const { return base + amplitude * shaped(shape, (t + phase) * speed); }

// Gives what value() gives for the same t, but leaves the phase in t, so stats asked in turn with
// one t add up: phases 7965 and 2115 take t from 0 to 10080.
float VariedStat::advance(float& t) const {
    t += phase;
    return base + amplitude * shaped(shape, t * speed);
}

float Pilot::stat(std::uint32_t id, float t) const {
    const auto it = stats.find(id);
    return it == stats.end() ? 1.0f : it->second.value(t);
}

// For a missing stat t does not move.
float Pilot::stat_advance(std::uint32_t id, float& t) const {
    const auto it = stats.find(id);
    return it == stats.end() ? 1.0f : it->second.advance(t);
}

int Pilot::effective_difficulty() const { return qb::truncate_to_int32(float(difficulty) + difficulty_offset); }

void Pilot::apply_difficulty() {
    // A higher difficulty lowers the skill. With no offset, 2 gives 1 - 2 / 3.5 = 0.43, 0 is held
    // at 0.99 and 4 at 0.01.
    skill = std::clamp(1.0f - (float(effective_difficulty()) + difficulty_offset) / 3.5f, 0.01f, 0.99f);
    const Derivation perception[] = {
        {1704, 5125, 1.21f, 0}, {1736, 9842, 1.3154f, 0}, {1768, 7231, 1.12f, 0}, {1800, 8041, 1.01145f, 0}};
    for (const Derivation& p : perception) {
        // Makes the entry when the pilot has none, with level 0. The stored level must be read
        // before this, as it sets the amplitude.
        VariedStat& s = stats[p.id];
        s.base = 1.0f;
        s.phase = p.phase;
        s.speed = p.speed;
        // Skill 0.43 at level 4 gives 0.43 * 0.45 + 0.172 = 0.37. A level above 8 counts as level
        // 8, whose factor is 1.0 + 0.4.
        s.amplitude = s.level <= 8 ? skill * kDifficulties[s.level] + 0.4f * skill : 1.4f * skill;
    }
}

std::optional<Pilot> read_pilot(const qb::ObjectsFile& file, const qb::ObjectInfo& info, int difficulty) {
    try {
        qb::Contents in{file.object_data(info).contents, 0};
        const std::optional<qb::ChunkHead> last = last_chunk(in);
        if (!last || last->id != 4) return std::nullopt;
        const std::uint64_t end = last->end;
        // Held at 0 because reads may pass the chunk's end, where the unsigned difference would
        // wrap to a huge count.
        auto left = [&] { return end > in.pos ? end - in.pos : 0; };

        Pilot p;
        p.name = info.name;
        for (auto& colour : p.colors) {
            const qb::ColorValue c = qb::read_embedded_color(in);
            colour = {c.constant[0], c.constant[1], c.constant[2]};
            // The float after each colour is not kept, but must be read to reach the next one.
            in.f32();
        }
        if (left() < 16) return std::nullopt;
        for (float& r : p.ratings) {
            r = in.f32();
            // Written as a negation so that NaN, which fails both comparisons, is refused too.
            if (!(r >= 0.0f && r <= 200.0f)) return std::nullopt;
        }
        for (std::uint32_t id : kStoredOrder) {
            in.u8();
            VariedStat& s = p.stats[id];
            // Level and variation are not checked here; the table lookups below test their range.
            s.level = in.squeezed();
            s.variation = in.squeezed();
            s.shape = in.squeezed();
        }
        if (left() >= 8) {
            in.u32();
            p.sex = in.u32();
        }

        p.difficulty = difficulty;
        for (const Derivation& d : kDerivations) {
            VariedStat& s = p.stats[d.id];
            s.phase = d.phase;
            s.speed = d.speed;
            // Level 3 with power 0.5 gives the root of 0.6, 0.77. A level above 8 leaves base 0,
            // and so amplitude 0.
            if (s.level <= 8) s.base = std::pow(kLevels[s.level], d.power);
            set_amplitude(s);
            if (d.id == 1512 && s.level < 9) {
                s.base = kAttackRanges[s.level];
                // The amplitude must follow the new base: level 4 and variation 1 give 160 and 16,
                // not 1.0 and 0.1.
                set_amplitude(s);
            }
            if (d.id == 1576 && s.level <= 8) s.base = kUrgencies[s.level];
        }
        p.apply_difficulty();
        return p;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Vec3 focal_point(const GameObject& actor) {
    const GameObject* focus = &actor;
    if (actor.has_fighter_stats) {
        // Asked for every fighter several times a step, while fighters'
        // trees hardly ever change: the last answer is kept in the fighter
        // (by a fighter of a world, which counts the edits).
        if (actor.rules && actor.found_pelvis_edits == actor.rules->tree_edits) {
            // A search that found no pelvis is remembered as well; the fighter's own position then
            // serves.
            if (actor.found_pelvis) focus = actor.found_pelvis;
            const qb::Transform placed = focus->world();
            return {placed.m[9], placed.m[10], placed.m[11]};
        }
        // The walk's list is kept from call to call (a walk never nests).
        thread_local std::vector<const GameObject*> level;
        level.assign(1, &actor);
        const std::uint64_t walk = new_object_walk();
        actor.walk_mark = walk;
        const GameObject* pelvis = nullptr;
        for (std::size_t i = 0; i < level.size() && !pelvis; ++i)
            for (const GameObject* c : level[i]->children) {
                // Already reached by this walk, so a damaged tree with a loop still ends.
                if (c->walk_mark == walk) continue;
                c->walk_mark = walk;
                if (std::string_view(c->name) == "Pelvis") {
                    pelvis = c;
                    break;
                }
                // May move the storage of `level`, which is harmless: the inner loop runs over the
                // object's children, not over `level`.
                level.push_back(c);
            }
        if (pelvis) focus = pelvis;
        actor.found_pelvis = pelvis;
        // A fighter outside a world has no edit count to compare with, so it is searched again on
        // each call.
        if (actor.rules) actor.found_pelvis_edits = actor.rules->tree_edits;
    }
    const qb::Transform placed = focus->world();
    return {placed.m[9], placed.m[10], placed.m[11]};
}

}  // namespace game
