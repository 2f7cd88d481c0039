// Pilot natives: what pilot, creature and faction scripts read and change of
// the pilot that flies a fighter.
#include "game/ai/pilots.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "game/ai/targeting.h"
#include "game/world/fighter_records.h"
#include "game/world/native_call.h"
#include "game/ai/navigation.h"
#include "game/physics/combat.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "vm/memory.h"

namespace game {

namespace {

// Lets scripts read and change the pilot behind a fighter: its object, photo, ratings, varying
// stats and difficulty. Handlers first find the pilot record from the object they are called on,
// which may be the pilot object or the fighter, and answer a neutral default when there is none.
// The two families are table driven: registration passes the address of a table row, and one
// shared handler reads it back with c.row<>(). The row type a handler asks for must therefore
// match the table it was registered from.
struct StatRow {
    const char* name;
    std::uint32_t id;
};

// Registration order: the left column of the table, then the right.
constexpr StatRow kStats[] = {
    {"AffinityLeft", 1000},           {"AffinityRight", 1032},      {"AffinityLight", 1064},
    {"AffinityHeavy", 1096},          {"AffinityPunch", 1128},      {"AffinityKick", 1160},
    {"AffinitySpecial", 1192},        {"AffinityMelee", 1256},      {"AffinityPreimptiveAttack", 1288},
    {"AffinityBackAttack", 1320},     {"AffinityCounter", 1352},    {"AffinityJump", 1384},
    {"AffinityGrapple", 1416},        {"AffinityCarryable", 1448},  {"AffinityPowerup", 1480},
    {"AffinityAttackRange", 1512},    {"AffinityVariation", 1544},  {"AffinityMovementUrgency", 1576},
    {"AffinityEvade", 1608},          {"AffinityMercy", 1640},      {"AffinityDefendObjective", 1672},
    {"PerceptionDistance", 1704},     {"PerceptionTiming", 1736},   {"PerceptionTargetAngle", 1768},
    {"PerceptionSelfAngle", 1800},    {"EmotionExcitability", 1832}, {"EmotionCalmDown", 1864},
    {"EmotionAnger", 1896},           {"EmotionFear", 1928},        {"EmotionValor", 1960},
};

// A family: the four major ratings, each by its index in the pilot's ratings.
struct MajorStat {
    const char* name;
    std::size_t index;
};

// The name becomes part of the signatures and the index picks the rating: {"Agility", 1} yields
// NormalizedAgility, NormalizedClampedAgility and AddAgility, all on ratings[1].
constexpr MajorStat kMajorStats[] = {{"Power", 0}, {"Agility", 1}, {"Endurance", 2}, {"Focus", 3}};

std::uint32_t handle_of(const GameObject* o) { return o ? o->handle : 0u; }

GameObject* current_photo(World& world, GameObject& pilot) {
    for (GameObject* c : pilot.children)
        if (c->is("Image")) return c;
    if (!pilot.file) return nullptr;
    for (const qb::ObjectRef& property : world.actor_properties({pilot.file, pilot.index})) {
        // rfind with position 0 is a prefix test, so class paths below "Image" pass as well. A
        // match that gives no global object is passed over and the search goes on.
        if (!property || property.info().class_path.rfind("Image", 0) != 0) continue;
        if (GameObject* image = world.global_object(property)) return image;
    }
    return nullptr;
}

// A faction's photo: a reference behind a presence flag at the start of the
// last chunk of its record, when that chunk is of version 1.
GameObject* faction_photo(World& world, GameObject& faction) {
    if (!faction.file || faction.index >= faction.file->objects.size()) return nullptr;
    try {
        qb::Contents in{faction.file->object_data(faction.file->objects[faction.index]).contents, 0};
        std::uint8_t version = 0;
        std::uint64_t body = 0;
        bool any = false;
        // version and body are overwritten on each round, so after the loop they describe the last
        // chunk. A single leftover byte is too short for another head and is ignored.
        while (in.remaining() > 1) {
            const qb::ChunkHead head = qb::begin_chunk(in);
            // An end past the data or before the body gives up on the record; seeking backwards
            // could otherwise repeat the same chunks without end.
            if (head.end > in.size() || head.end < in.pos) return nullptr;
            version = head.id;
            body = in.pos;
            any = true;
            in.seek(head.end);
        }
        if (!any || version != 1) return nullptr;
        in.seek(body);
        if (in.u8() == 0) return nullptr;
        const qb::ObjectRef ref = world.data.resolve(*faction.file, qb::Reference::read(in));
        return ref ? world.global_object(ref) : nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}

void pilot_controlled_creature(const NativeContext& c) {
    GameObject* f = c.self() ? fighter_above(c.self(), false) : nullptr;
    c.ret_u32(f ? f->handle : 0u);
}

void pilot_current_photo(const NativeContext& c) {
    c.ret_u32(c.self() ? handle_of(current_photo(c.world, *c.self())) : 0u);
}

void faction_photo_image(const NativeContext& c) {
    c.ret_u32(c.self() ? handle_of(faction_photo(c.world, *c.self())) : 0u);
}

void pilot_sex(const NativeContext& c) {
    const Pilot* p = pilot_of(c.self());
    c.ret_u32(p ? p->sex : 0u);
}

void fighter_pilot(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) {
        c.ret_u32(0);
        return;
    }
    if (GameObject* p = pilot_object(self)) {
        c.ret_u32(p->handle);
        return;
    }
    // Reading the pilot can create it. The new child has the class path that pilot_object() looks
    // for, so the next call finds it instead of making a second one.
    const std::string name = self->pilot ? self->pilot->name : std::string("Pilot");
    GameObject* made = c.world.create_child(self, name, "Actor\\Creature\\Pilot");
    c.ret_u32(made ? made->handle : 0u);
}

void creature_major_stat_changed(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) return;
    const std::uint32_t event = new_event(c.world, "CreatureMajorStatsChange");
    const std::uint32_t handle = self->handle;
    // The changed creature is the event's own argument, written as a handle at offset 8 before the
    // event is sent.
    std::memcpy(c.mem().ptr(event + 8, 4), &handle, 4);
    c.world.send_event(self, event);
}

void pilot_set_ai_difficulty_offset(const NativeContext& c) {
    GameObject* f = fighter_above(c.self(), true);
    if (!f || !f->pilot) return;
    // Both inputs are stored before apply_difficulty(), which takes no arguments. The world's
    // difficulty is copied again here, so a change to it since the last call takes effect too.
    f->pilot->difficulty_offset = c.arg<float>(0);
    f->pilot->difficulty = c.world.ai_difficulty;
    f->pilot->apply_difficulty();
}

void pilot_normalized_ai_quality_degredation(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) {
        c.ret_f32(0.43f);
        return;
    }
    const Pilot* p = pilot_of(self);
    // attack_best_enemy() sets the degradation to zero or below, so adding it lowers the skill: a
    // skill of 0.8 with -0.3 reads as 0.5. Without a pilot record 0.43 stands in for the skill.
    c.ret_f32(self->creature().quality_degradation + (p ? p->skill : 0.43f));
}

void fighter_ai_difficulty(const NativeContext& c) {
    GameObject* self = c.self();
    c.ret_u32(std::uint32_t(self && self->pilot ? self->pilot->effective_difficulty() : 2));
}

void pilot_normalized(const NativeContext& c) {
    const Pilot* p = pilot_of(c.self());
    // Ratings count in hundredths and are not limited here: 120 reads as 1.2, while the clamped
    // variant answers 1.0. No pilot reads as an average 0.5.
    c.ret_f32(p ? p->ratings[c.row<MajorStat>().index] / 100.0f : 0.5f);
}

void pilot_normalized_clamped(const NativeContext& c) {
    const Pilot* p = pilot_of(c.self());
    c.ret_f32(p ? std::clamp(p->ratings[c.row<MajorStat>().index] / 100.0f, 0.0f, 1.0f) : 0.5f);
}

void pilot_add(const NativeContext& c) {
    if (Pilot* p = pilot_of(c.self())) p->ratings[c.row<MajorStat>().index] += c.arg<float>(0);
}

void pilot_get_stat(const NativeContext& c) {
    GameObject* self = c.self();
    const Pilot* p = pilot_of(self);
    // Sampled at scene time plus the object's own phase, not at world.now() as in the need
    // ratings, so the two can differ within a frame. A non-null p implies a non-null self.
    c.ret_f32(p ? p->stat(c.row<StatRow>().id, float(c.world.scene_ms) + self->pilot_phase) : 1.0f);
}

constexpr NativeEntry kPilotNatives[] = {
    {"CPilot::class CCreature ControlledCreature()", pilot_controlled_creature},
    {"CPilot::class CImage CurrentPhoto()", pilot_current_photo},
    {"CFaction::class CImage Photo()", faction_photo_image},
    {"CPilot::dword Sex()", pilot_sex},
    {"CQRV2Fighter::class CPilot Pilot()", fighter_pilot},
    {"CCreature::MajorStatChanged()", creature_major_stat_changed},
    {"CPilot::SetAIDifficultyOffset(float)", pilot_set_ai_difficulty_offset},
    {"CPilot::float NormalizedAIQualityDegredation()", pilot_normalized_ai_quality_degredation},
    {"CQRV2Fighter::int AIDifficulty()", fighter_ai_difficulty},
};

}  // namespace

void register_pilot_natives(World& world) {
    insert_natives(world, kPilotNatives);
    // Iterate by reference: the address of the row is kept for later calls, and the address of a
    // loop copy would dangle.
    for (const MajorStat& stat : kMajorStats) {
        const std::string name = stat.name;
        insert_native(world, "CPilot::float Normalized" + name + "()", pilot_normalized, &stat);
        insert_native(world, "CPilot::float NormalizedClamped" + name + "()", pilot_normalized_clamped, &stat);
        insert_native(world, "CPilot::Add" + name + "(float)", pilot_add, &stat);
    }
    for (const StatRow& row : kStats)
        insert_native(world, std::string("CPilot::float GetStat") + row.name + "()", pilot_get_stat, &row);
}

}  // namespace game
