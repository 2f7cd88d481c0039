// One creature tick: AI commands, replay's say, physics, the first brain,
// state hooks, then the fighter's guidance, trails and attack jitter.
#include "game/world/creature_tick.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "game/world/brain.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/session_records.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "data/switches.h"

namespace game {

namespace {

constexpr float kGravity = 0.037f;
constexpr float kNoFloor = -1e29f;

bool trace_momentum() {
    static const bool on = qb::switch_on(qb::Switch::kDebugMomentum);
    return on;
}

}  // namespace

Brain* first_brain(World& world, GameObject* creature) {
    if (creature->brain) return creature->brain;
    for (const auto& b : world.brains)
        if (b->object == creature) return b.get();
    return nullptr;
}

// Moves momentum a fraction of the way to v, and snaps to v once the gap is below s * k. With
// factor 1 and traction 0.5, k is 0.5, s is 0.05 and w is 0.025, so momentum 1 over a still floor
// becomes 0.975. A set jump_flag makes s 0: momentum then stays as it is, though a nonzero k still
// records the surface velocity.
void surface_friction(GameObject& f, float factor, const Vec3& v) {
    const float k = factor * f.traction;
    const float s = f.jump_flag ? 0.0f : 0.1f * k;
    if (k == 0.0f) return;
    f.last_surface_velocity = v;
    const Vec3 d{v[0] - f.momentum[0], v[1] - f.momentum[1], v[2] - f.momentum[2]};
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (length < s * k) {
        f.momentum = v;
        return;
    }
    const float w = k < 1.0f ? s * k : s;
    for (int i = 0; i < 3; ++i) f.momentum[i] += d[i] * w;
}

void World::creature_tick(GameObject* creature) {
    const bool fighter = creature->has_fighter_stats;
    if (fighter) {
        if (!creature->pose_valid) validate_animation(*creature);
        if (!restoring_states) run_commands(creature);
    }

    // When replay handles the tick, neither physics nor the brain runs, but the tick count and the
    // fighter steps below still follow.
    const bool handled = replay->creature_state_tick(creature);
    if (!handled) {
        if (fighter)
            physics_step(creature);
        else
            simple_physics_creature_tick(*this, creature);
    }
    if (!handled && creature->is("Actor\\Creature") && creature_rate(creature) != 0)
        if (Brain* b = first_brain(*this, creature)) pulse(*this, b);

    // A brain may have destroyed its own creature; the record stays readable.
    if (object(creature->handle)) run_state_hooks(creature);
    replay->creature_state_tick_end(creature);
    ++creature->tick_count;
    if (fighter) {
        if (!replay->held(creature)) {
            guide(creature);
            tick_attack_trailers(*this, creature);
        }
        jitter_attack_range(creature);
    }
}

void World::physics_step(GameObject* f) {
    if (!f || !f->fighter_ready || !f->physics_enabled) return;
    if (trace_momentum())
        std::fprintf(stderr, "[momentum] frame %u %s (%.2f %.2f %.2f)\n", frame, f->name.c_str(), f->momentum[0],
                     f->momentum[1], f->momentum[2]);
    if (f->invulnerable_frames != 0) --f->invulnerable_frames;
    // A true result ends the step: friction, gravity, the move and the floor test are left out,
    // though the invulnerability count has already gone down.
    if (force_fighter_tick(*this, f)) return;

    if (f->on_floor && f->momentum[1] > 0.0001f) f->on_floor = false;
    if (f->on_floor) {
        // Friction must come before jump_flag is cleared, since a set flag turns friction off for
        // this tick.
        surface_friction(*f, 1.0f, {0.0f, 0.0f, 0.0f});
        f->jump_flag = false;
    } else {
        f->momentum[1] -= kGravity * f->gravity_multiplier;
    }
    if (f->gravity_multiplier < 1.0f)
        f->gravity_multiplier = std::min(f->gravity_multiplier + f->gravity_recover, 1.0f);
    else if (f->gravity_multiplier > 1.0f)
        f->gravity_multiplier = std::max(f->gravity_multiplier - f->gravity_recover, 1.0f);

    auto& m = f->local.m;
    const float old_y = m[10];
    for (int i = 0; i < 3; ++i) m[9 + i] += f->momentum[i];
    push_against_fighters(*this, f);

    const float y = m[10];
    // Asked after the move and the push, with a height 8 above the higher of the old and new
    // positions: a fall from 20 to 5 asks with 28. Without a floor function the ground is 0.
    const float ground = floor ? floor(m[9], m[11], 8.0f + std::max(y, old_y)) : 0.0f;
    if (f->on_floor) {
        // A standing fighter follows ground up to 3 units below it: at height 10, ground at 7 is
        // snapped to, while ground at 6.9 lets it fall.
        if (ground > kNoFloor && ground >= y - 3.0f) {
            m[10] = ground;
            f->momentum[1] = 0.0f;
        } else {
            f->on_floor = false;
        }
    }
    // Landing needs momentum that is not upward, so a rising fighter is not pulled onto ground it
    // is still passing.
    if (!f->on_floor && f->momentum[1] <= 0.0f && ground > kNoFloor && ground >= m[10]) {
        f->on_floor = true;
        m[10] = ground;
        f->momentum[1] = 0.0f;
    }
}

}  // namespace game
