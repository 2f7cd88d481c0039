// What the world and the natives below physics call of it (declared in
// game/world/systems.h).
#include <memory>

#include "game/physics/combat_state.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/monitors.h"
#include "game/physics/simple_physics.h"
#include "game/world/systems.h"
#include "game/world/world.h"

namespace game {

std::shared_ptr<ForceSystem> make_force_system(World& world) { return std::make_shared<ForceSystem>(world); }
std::shared_ptr<SimplePhysicsSystem> make_simple_physics(World& world) {
    return std::make_shared<SimplePhysicsSystem>(world);
}

// Only the brain of each entry is exchanged; the rest of the entry and its place in the list stay,
// so hooks keep their order. swap is asked again for every entry, including a brain it has already
// answered for.
void ForceSystem::swap_hook_brains(const std::function<Brain*(Brain*)>& swap) {
    auto in = [&](HookList& hooks) {
        for (auto& entry : hooks) entry.first = swap(entry.first);
    };
    for (auto& [fighter, s] : fighter_surfaces_) {
        in(s.wall_hooks);
        in(s.touch_floor_hooks);
        in(s.leave_floor_hooks);
        in(s.surface_change_hooks);
    }
    for (auto& [object, hooks] : process_force_hooks) in(hooks);
}

// Reaches the hooks kept in three places: the force system's lists, the bounce hooks of the simple
// physics records and the testers' notify lists. A list left out would go on naming the replaced
// brain. Systems the world doesn't have are passed over.
void swap_brains_in_physics(World& world, const std::function<Brain*(Brain*)>& swap) {
    if (world.forces) world.forces->swap_hook_brains(swap);
    if (world.simple_physics)
        for (auto& [object, s] : world.simple_physics->states)
            for (auto& entry : s.bounce_hooks) entry.first = swap(entry.first);
    if (world.combat)
        for (auto& [id, tester] : world.combat->testers)
            for (auto& entry : tester.notify) entry.first = swap(entry.first);
}

void install_sight_queries(World& world) {
    constexpr std::uint32_t kSightGroups = 0x200000;
    World* w = &world;
    // Inside a SightHold the blockers are gathered once, at the first query.
    struct Held {
        // The number of the hold the blockers belong to. Another number makes the next query
        // gather afresh, so a hold must carry a number other than the 0 this starts with.
        std::uint64_t serial = 0;
        SightBlockers blockers;
    };
    auto held = std::make_shared<Held>();
    world.segment_blocked = [w, held](const Vec3& a, const Vec3& b) {
        if (w->sight_holds == 0) return segment_blocked(*w, a, b, kSightGroups);
        if (held->serial != w->sight_hold_serial) {
            gather_sight_blockers(*w, kSightGroups, held->blockers);
            held->serial = w->sight_hold_serial;
        }
        return segment_blocked(*w, held->blockers, a, b);
    };
    world.segment_hit = [w](const Vec3& a, const Vec3& b) -> std::optional<Vec3> {
        const Contact c = segment(*w, a, b, kSightGroups);
        if (!c.hit) return std::nullopt;
        return c.point;
    };
}

bool force_fighter_tick(World& world, GameObject* fighter) { return world.forces->fighter_tick(fighter); }
void push_against_fighters(World& world, GameObject* fighter) { world.forces->push_against_fighters(fighter); }
void force_tick(World& world) { world.forces->tick(); }

// Takes out of u the part that points away from floor-like surfaces, so the result runs along
// them. With normal (0, 1, 0), the vector (3, 2, 0) gives d = 2 and becomes (3, 0, 0). Motion into
// a surface (d < 0) and surfaces whose normal has 0.75 or less upward are left alone. Each contact
// works on what the ones before it left.
Vec3 onto_fighter_surfaces(World& world, GameObject& fighter, const Vec3& u) {
    Vec3 v = u;
    for (const Contact& s : world.forces->surfaces(&fighter).contacts) {
        const Vec3& n = s.normal;
        const float d = n[0] * v[0] + n[1] * v[1] + n[2] * v[2];
        if (d >= 0.0f && n[1] > 0.75f)
            for (int i = 0; i < 3; ++i) v[i] = v[i] - d * n[i];
    }
    return v;
}

GameObject* unique_force_property(World& world, GameObject* actor, GameObject* property) {
    return world.forces ? world.forces->unique_property(actor, property) : nullptr;
}

const std::vector<GameObject*>* simple_physics_tick(World& world) { return world.simple_physics->tick(); }
void simple_physics_creature_tick(World& world, GameObject* creature) { world.simple_physics->creature_tick(creature); }
void monitor_tick(World& world, GameObject* property) { world.simple_physics->monitor_tick(property); }

// physics_of answers a stored list that stays in place while other lists are made, so it can be
// walked by reference. The rates are copied: later changes to a monitor don't show in the result.
std::vector<MonitorRate> momentum_monitors(World& world, GameObject* actor) {
    std::vector<MonitorRate> out;
    for (GameObject* property : world.simple_physics->physics_of(actor)) {
        if (!property->is("Physics\\MomentumMonitor")) continue;
        const MomentumMonitor& m = world.simple_physics->monitor(property);
        out.push_back({property, m.enabled, m.rate});
    }
    return out;
}

}  // namespace game
