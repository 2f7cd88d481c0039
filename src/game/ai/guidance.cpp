// One guidance step per creature tick, and the natives that start a guide.
#include "game/ai/guidance.h"

#include <algorithm>
#include <cmath>

#include "game/physics/combat_state.h"
#include "game/physics/shapes.h"
#include "game/world/native_call.h"
#include "game/world/world.h"

namespace game {

// Picks the nearest registered fighter that isn't behind f and is closer than 200 units. Local z
// is the facing axis, so a negative value means behind; on equal distances the first one found
// wins.
GameObject* World::best_melee_target(GameObject& f) {
    const qb::Transform fw = f.world();
    GameObject* best = nullptr;
    float nearest = 200.0f;
    for (GameObject* candidate : store_fighters(*this)) {
        GameObject& o = *candidate;
        if (&o == &f || !o.creature_registered) continue;
        const Vec3 l = geom::to_local(fw, geom::position(o));
        if (l[2] < 0.0f) continue;
        const float distance = geom::length(l);
        if (distance < nearest) {
            nearest = distance;
            best = &o;
        }
    }
    return best;
}

// Turns the fighter towards its target by a limited angle and, where the mode allows, pulls it
// closer. Without a target the remaining frames aren't used up.
void World::guide(GameObject* fighter) {
    if (!fighter || fighter->creature().guide_mode == 0) return;
    GameObject& f = *fighter;
    GameObject::CreaturePart& part = f.creature_mut();
    GameObject* target = nullptr;
    bool move = true;
    if (part.guide_mode == 1) {
        target = part.last_actor_hit;
    } else if (part.guide_mode == 2) {
        target = f.last_actor_hit_by;
        // Mode 2 only turns the fighter.
        move = false;
    } else {
        target = best_melee_target(f);
        // Mode 3 pulls only in the air; on the floor it just turns.
        move = part.guide_mode == 3 && !f.on_floor;
    }
    if (!target) {
        if (part.guide_frames <= 0) part.guide_mode = 0;
        return;
    }
    if (part.guide_frames <= 0) {
        part.guide_mode = 0;
        return;
    }
    // The frame is spent even if the target proves too far away or behind. A count of 5 gives five
    // steps, and the next call with a target ends the mode.
    --part.guide_frames;

    const qb::Transform fw = f.world();
    const Vec3 l = geom::to_local(fw, geom::position(*target));
    const float D = geom::length(l);
    // The lower bound also keeps the divisions by D away from zero.
    if (D > 200.0f || D < 0.0001f) return;
    // Cosine of the angle between the facing and the target: 1 straight ahead, 0 at the side.
    const float c = l[2] / D;
    if (c < 0.0f) return;
    // Within this distance the pull stays zero and only the turn remains.
    const bool near = D <= 11.75f;
    float b;
    Vec3 m{};
    if (f.on_floor) {
        b = (1.0f - D / 100.0f) * c * part.guide_rate;
        const float k = 0.75f * b;
        if (!near) m = {l[0] * k, l[1] * k, l[2] * k};
    } else {
        // In the air, a target 100 units straight ahead with rate 0.5 gives b = 0.25 and k =
        // 0.175, so a step of 17.5 units.
        b = (1.0f - D / 200.0f) * c * part.guide_rate;
        const float k = 0.7f * b;
        if (!near) m = {l[0] * k, l[1] * k * 1.3f, l[2] * k};
    }
    if (move) {
        // The pull was computed on the fighter's own axes and must be rotated before it is added
        // to the position.
        const Vec3 step = geom::dir_to_world(fw, m);
        for (int i = 0; i < 3; ++i) f.local.m[9 + i] += step[i];
    }
    // A positive b is also what clamp needs, since its lower bound -b must not exceed b.
    if (b > 0.0f) {
        // The turn angle in degrees, limited to b per step: a target at 45 degrees with b = 1
        // turns the fighter by 1 degree.
        const float a = std::clamp(std::atan2(l[0] / D, c) * 57.29578f, -b, b);
        turn_by_radians(f, a * 0.017453292f);
    }
}

namespace {

void fighter_set_last_actor_hit(const NativeContext& c) {
    if (GameObject* self = c.self()) self->creature_mut().last_actor_hit = c.arg_object(0);
}

void fighter_set_last_actor_hit_by(const NativeContext& c) {
    if (GameObject* self = c.self()) self->last_actor_hit_by = c.arg_object(0);
}

void fighter_last_actor_hit(const NativeContext& c) {
    GameObject* self = c.self();
    // Scripts receive handles, with 0 for no actor.
    c.ret_u32(self && self->creature().last_actor_hit ? self->creature().last_actor_hit->handle : 0u);
}

void fighter_last_actor_hit_by(const NativeContext& c) {
    GameObject* self = c.self();
    c.ret_u32(self && self->last_actor_hit_by ? self->last_actor_hit_by->handle : 0u);
}

// The guidance modes: 1 the last actor hit, 2 the last actor hit by, 3 the
// best melee target.
template <std::uint32_t mode>
void fighter_guide(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) return;
    // Starting a guide replaces the frames, rate and mode of one still running.
    self->creature_mut().guide_frames = c.arg<int>(0);
    const float rate = c.arg<float>(1);
    // A zero rate would cancel both pull and turn, so a small one takes its place.
    self->creature_mut().guide_rate = rate == 0.0f ? 0.01f : rate;
    self->creature_mut().guide_mode = mode;
}

constexpr NativeEntry kGuidanceNatives[] = {
    {"CQRV2Fighter::GuideToLastActorHit(int,float)", fighter_guide<1>},
    {"CQRV2Fighter::GuideToLastActorHitBy(int,float)", fighter_guide<2>},
    {"CQRV2Fighter::GuideToBestMeleeTarget(int,float)", fighter_guide<3>},
    {"CQRV2Fighter::RegisterStandardComboAttack(int,float)", fighter_guide<1>},
    {"CQRV2Fighter::SetLastActorHit(class CActor)", fighter_set_last_actor_hit},
    {"CQRV2Fighter::SetLastActorHitBy(class CActor)", fighter_set_last_actor_hit_by},
    {"CQRV2Fighter::class CActor LastActorHit()", fighter_last_actor_hit},
    {"CQRV2Fighter::class CActor LastActorHitBy()", fighter_last_actor_hit_by},
};

}  // namespace

void register_guidance_natives(World& world) { insert_natives(world, kGuidanceNatives); }

}  // namespace game
