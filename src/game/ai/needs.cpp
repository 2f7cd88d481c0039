// Creature needs and the four natives that read them.
#include "game/ai/needs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "data/float_int.h"
#include "game/ai/targeting.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/shapes.h"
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
#include "data/switches.h"

namespace game {

namespace {

// Rates what a creature wants near it. update() moves a shared probe sphere to the creature,
// collects the need properties on what it touches, scores them with desire() and keeps the
// positive ones and the greatest in the creature's Known entry until the clock stamp changes.
// find_powerup() scores that list again with the power-up rules alone, then allows for full hands,
// things already held and distance. The natives and the hook set at registration share one
// NeedSystem, so calls within one stamp see the same list.
constexpr std::uint32_t kNeedGroup = 0x800;
constexpr const char* kNeedClass = "UniqueActorProperty\\Need";

constexpr std::uint32_t kAffinityCarryable = 1448;
constexpr std::uint32_t kAffinityPowerup = 1480;
constexpr std::uint32_t kAffinityDefendObjective = 1672;

// Read once per process: the switch is a start-up choice.
bool debug_needs() {
    static const bool on = qb::switch_on(qb::Switch::kDebugNeeds);
    return on;
}

using geom::position;

// Stats are read at the game clock, not at the scene clock.
float stat(GameObject* creature, std::uint32_t id, World& world) {
    const Pilot* p = pilot_of(creature);
    return p ? p->stat(id, float(world.now())) : 1.0f;
}

// The step count ends the climb if parents ever form a loop; callers pass the number of world
// objects as the limit. Null in gives null out.
GameObject* topmost(GameObject* o, std::size_t limit) {
    std::size_t n = 0;
    while (o && o->parent && n++ <= limit) o = o->parent;
    return o;
}

bool is_affector(const GameObject* o) { return o && o->shape != kNoShape; }

GameObject* live_reference(World& world, World::ObjectValue* v) {
    if (!v || v->references.empty()) return nullptr;
    return world.object(v->references.front());
}

// An integer named value, when the object has one.
bool int_value(World& world, GameObject* o, const char* name, std::int32_t& out) {
    World::ObjectValue* v = world.object_value(o, name);
    if (!v) return false;
    out = std::int32_t(v->word);
    return true;
}

// Direct children are searched before the model's objects and the first match wins, so an actor
// yields at most one need.
GameObject* need_property_of(GameObject* a) {
    for (GameObject* c : a->children)
        if (c->is(kNeedClass)) return c;
    for (GameObject* c : a->model_objects)
        if (c->is(kNeedClass)) return c;
    return nullptr;
}

}  // namespace

NeedWeights read_need_weights(World&, const GameObject& property) {
    NeedWeights w;
    if (!property.file || property.index >= property.file->objects.size()) return w;
    try {
        qb::Contents in{property.file->object_data(property.file->objects[property.index]).contents, 0};
        std::vector<qb::ChunkHead> heads;
        std::vector<std::uint64_t> starts;
        while (in.remaining() >= 2) {
            const qb::ChunkHead head = qb::begin_chunk(in);
            heads.push_back(head);
            starts.push_back(in.pos);
            if (head.end > in.size()) break;
            in.seek(head.end);
        }
        if (heads.size() < 3 || heads[2].id != 1) return w;
        in.seek(starts[2]);
        static constexpr int kStoredOrder[5] = {0, 2, 3, 4, 1};
        NeedWeights read;
        // Stored floats 10, 20, 30, 40, 50 end up as weight {10, 50, 20, 30, 40}.
        for (int slot : kStoredOrder) read.weight[std::size_t(slot)] = in.f32();
        return read;
    } catch (const std::runtime_error&) {
        return NeedWeights{};
    }
}

// A failed read is kept too, as zeros, so the data is not parsed again. A std::map leaves its
// elements in place, so the returned reference outlasts later insertions.
const NeedWeights& NeedSystem::weights_of(GameObject* property) {
    auto it = weights.find(property);
    if (it == weights.end()) it = weights.emplace(property, read_need_weights(*world, *property)).first;
    return it->second;
}

GameObject* NeedSystem::test_sphere() {
    if (!sphere_ || sphere_->destroyed) {
        sphere_ = world->create("NeedTestSphere", "Actor\\Affector\\Sphere");
        // A probe, never part of the scene: other queries must not meet it.
        sphere_->set_inactive(true);
    }
    return sphere_;
}

// Returns the live entry in known, not a copy: the next call for this creature at a new stamp
// empties and refills its list, so references into needs must not be held across clock steps.
NeedSystem::Known& NeedSystem::update(GameObject* creature) {
    Known& k = known[creature];
    // Through a float, as the clock was kept: 24 significant bits.
    const std::uint32_t now = std::uint32_t(qb::truncate_to_int64(double(float(world->scene_ms)))) + 1u;
    // Past 2^24 ms neighbouring times share a float: scene times 16777216 and 16777217 both give
    // stamp 16777217, and the second call reuses the first result.
    if (k.stamp == now) return k;
    k.stamp = now;
    GameObject* previous = k.greatest;
    k.needs.clear();
    k.greatest = nullptr;
    k.greatest_desire = 0.0f;
    if (debug_needs() && world->frame % 600 == 0) dump(creature);

    GameObject* sphere = test_sphere();
    sphere->shape = kSphere;
    sphere->local = qb::Transform{};
    const Vec3 focus = focal_point(*creature);
    sphere->local.m[9] = focus[0];
    sphere->local.m[10] = focus[1];
    sphere->local.m[11] = focus[2];
    sphere->sphere[1] = 100000.0f;
    const std::vector<Contact> contacts = touches(*world, sphere, kNeedGroup, false, false);

    // Runs from the last contact to the first, and a newcomer must be strictly greater, so of
    // equal desires the contact with the higher index wins.
    for (std::size_t i = contacts.size(); i-- > 0;) {
        GameObject* a = contacts[i].affector;
        if (!a) continue;
        GameObject* p = need_property_of(a);
        if (!p) continue;
        const Need need{p, a, weights_of(p)};
        float d = desire(need, kAll, creature);
        if (!(d > 0.0f)) continue;
        k.needs.push_back(need);
        // The need that was greatest stays preferred.
        if (p == previous) d *= 1.3f;
        // The bonus stays in the stored value: a previous greatest at 1.0 competes as 1.3, beats a
        // newcomer at 1.2, and GreatestNeedDesire() then reports 1.3.
        if (d > k.greatest_desire) {
            k.greatest = p;
            k.greatest_desire = d;
        }
    }
    return k;
}

// Zero means ruled out or unwanted. Otherwise the objective and power-up ratings compete and the
// larger stands, while the enemy rating is added on top. With stats, intensity and same_team at 1,
// weights {0, 1, 2, 1, 1} and an enemy fighter as owner, kAll gives max(1, 1, 2, 0) + 1.5 = 3.5.
float NeedSystem::desire(const Need& need, unsigned flags, GameObject* creature) {
    World& w = *world;
    GameObject* p = need.property;
    GameObject* s = need.source;
    const std::size_t limit = w.objects.size();

    bool free = true;
    // An exclusive need held by another creature is worth nothing. Held by this creature, free
    // turns false and the later test for things hanging on the creature is skipped, so it can
    // still be rated. A holder that no longer exists counts as free.
    if (World::ObjectValue* v = w.object_value(p, "Exclusive"); v && !v->references.empty()) {
        GameObject* holder = live_reference(w, v);
        if (holder && holder != creature) return 0.0f;
        free = holder == nullptr;
    }

    GameObject* owner = is_affector(s) ? w.affector_owner(s) : s;
    if (!owner) owner = s;
    if (creature == owner) return 0.0f;
    if (free && topmost(owner, limit) == creature) return 0.0f;

    float intensity = 1.0f, same_team = 1.0f;
    std::int32_t area = 0;
    // A non-zero Area turns the need into a zone: its strength at the creature scales the
    // objective and power-up ratings, and a team mismatch cancels the objective one. The
    // property's own TeamIndex goes before the owner's; with neither, the team is -1.
    if (is_affector(s) && int_value(w, p, "Area", area) && area != 0) {
        intensity = affector_intensity_at(w, *s, position(*creature));
        std::int32_t team = -1;
        if (!int_value(w, p, "TeamIndex", team) && !int_value(w, owner, "TeamIndex", team)) team = -1;
        if (!creature->has_fighter_stats) return 0.0f;
        same_team = team == creature->team ? 1.0f : 0.0f;
    } else if (!creature->has_fighter_stats) {
        return 0.0f;
    }
    if (!pilot_of(creature)) return 0.0f;

    const std::array<float, 5>& wt = need.weights.weight;
    float r = 0.0f;
    if (flags & kObjective)
        r = std::max(r, stat(creature, kAffinityDefendObjective, w) * intensity * same_team * wt[1]);
    if (flags & kPowerup) {
        const float powerup = stat(creature, kAffinityPowerup, w);
        r = std::max({r, stat(creature, kAffinityCarryable, w) * intensity * wt[3], powerup * intensity * wt[2],
                      powerup * intensity * wt[0]});
    }
    if ((flags & kEnemy) && owner->has_fighter_stats && (creature->team < 0 || creature->team != owner->team))
        r += 1.5f * wt[4];
    return r;
}

// level is both threshold and result: a find must exceed twice the value passed in, and its rating
// is written back. Passing 3 asks for more than 6; a find rated 8 leaves level at 8, and no find
// leaves 0.
GameObject* NeedSystem::find_powerup(GameObject* creature, float& level) {
    World& w = *world;
    Known& k = update(creature);
    const Pilot* pilot = pilot_of(creature);
    const float carry = pilot ? pilot->stat(kAffinityCarryable, float(w.now())) : 1.0f;
    const std::size_t limit = w.objects.size();
    GameObject* best = nullptr;
    float best_d = 0.0f;
    for (std::size_t i = k.needs.size(); i-- > 0;) {
        const Need& need = k.needs[i];
        float d = desire(need, kPowerup, creature);
        GameObject* x = need.source;
        // An affector stands for its owner, except when the owner is a fighter: then the affector
        // itself is the answer, not the fighter.
        if (is_affector(x)) {
            GameObject* owner = w.affector_owner(x);
            if (owner && owner != x && !owner->has_fighter_stats) x = owner;
        }
        // Already held.
        if (topmost(x, limit) == creature) d = 0.0f;
        // A full hand rules the object out; an empty one scales it by the carryable stat.
        // Something with both interfaces needs both hands empty and is scaled twice.
        if (w.has_interface_named(x, "BCarryableRight")) d = creature->creature().right_carryable ? 0.0f : d * carry;
        if (w.has_interface_named(x, "BCarryableLeft")) d = creature->creature().left_carryable ? 0.0f : d * carry;
        if (d > 0.0f) {
            const Vec3 a = position(*x), b = position(*creature);
            const float dist = geom::length(geom::sub(a, b));
            // Distance can raise the rating but not lower it: the boost passes 1 below a distance
            // of 43.5, and at 18.5 q is 50 / 25 = 2, so the rating is multiplied by 4.
            const float q = 50.0f / (dist + 6.5f);
            const float boost = q * q;
            if (boost > 1.0f) d *= boost;
        }
        if (d > best_d) {
            best = x;
            best_d = std::max(best_d, d);
        }
    }
    if (best_d <= 2.0f * level) {
        level = 0.0f;
        return nullptr;
    }
    level = best_d;
    return best;
}

// Walks the scene instead of the list from update(), so it also shows needs that the probe missed
// or that rated zero. -1 marks a missing pilot or parent.
void NeedSystem::dump(GameObject* creature) {
    World& w = *world;
    const Pilot* pilot = pilot_of(creature);
    const float t = float(w.now());
    const float carry = pilot ? pilot->stat(kAffinityCarryable, t) : -1.0f;
    const float powerup = pilot ? pilot->stat(kAffinityPowerup, t) : -1.0f;
    for (GameObject* n : w.scene_objects()) {
        if (!n->is(kNeedClass)) continue;
        GameObject* o = n->parent;
        const NeedWeights& wt = weights_of(n);
        const float d = o ? desire(Need{n, o, wt}, kAll, creature) : -1.0f;
        std::fprintf(stderr,
                     "[needs %u]   %s on %s (%s) active %d groups %#x file %d weights %.1f %.1f %.1f %.1f %.1f stats "
                     "%.2f %.2f desire %.3f\n",
                     w.frame, n->name.c_str(), o ? o->name.c_str() : "-", o ? o->class_path.c_str() : "-",
                     o ? int(in_scene(o)) : 0, o ? o->groups : 0u, n->file ? 1 : 0, double(wt.weight[0]),
                     double(wt.weight[1]), double(wt.weight[2]), double(wt.weight[3]), double(wt.weight[4]),
                     double(carry), double(powerup), double(d));
    }
}

namespace {

void creature_greatest_need(const NativeContext& c) {
    GameObject* self = c.self();
    GameObject* g = self ? c.world.needs->update(self).greatest : nullptr;
    c.ret_u32(g ? g->handle : 0u);
}

void creature_greatest_need_desire(const NativeContext& c) {
    GameObject* self = c.self();
    c.ret_f32(self ? c.world.needs->update(self).greatest_desire : 0.0f);
}

void creature_find_powerup_to_aquire(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) {
        c.ret_u32(0);
        return;
    }
    float level = c.arg<float>(0);
    GameObject* found = self->has_fighter_stats ? c.world.needs->find_powerup(self, level) : nullptr;
    if (debug_needs())
        std::fprintf(stderr, "[needs %u] %s FindPowerupToAquire -> %s (%.3f)\n", c.world.frame, self->name.c_str(),
                     found ? found->name.c_str() : "-", double(level));
    c.ret_u32(found ? found->handle : 0u);
}

void creature_powerup_likelihood(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) {
        c.ret_f32(0.0f);
        return;
    }
    float level = 0.0f;
    if (self->has_fighter_stats) c.world.needs->find_powerup(self, level);
    if (debug_needs() && c.world.frame % 60 == 0) {
        const NeedSystem::Known& k = c.world.needs->update(self);
        const GameObject* g = k.greatest;
        const char* name = !g ? "-" : g->parent ? g->parent->name.c_str() : g->name.c_str();
        std::fprintf(stderr, "[needs %u] %s: %zu known, greatest %s (%.3f), powerup likelihood %.3f\n", c.world.frame,
                     self->name.c_str(), k.needs.size(), name, double(k.greatest_desire), double(level));
    }
    c.ret_f32(level);
}

constexpr NativeEntry kNeedNatives[] = {
    {"CCreature::class CUniqueActorProperty GreatestNeed()", creature_greatest_need},
    {"CCreature::float GreatestNeedDesire()", creature_greatest_need_desire},
    {"CCreature::class CActor FindPowerupToAquire(float)", creature_find_powerup_to_aquire},
    {"CCreature::float PowerupLikelihood()", creature_powerup_likelihood},
};

}  // namespace

void register_need_natives(World& world) {
    const auto needs = std::make_shared<NeedSystem>(world);
    (void)debug_needs();
    // The list keeps needs whose enemy rating is 0, since update() admits a need on any rule;
    // attack_best_enemy() allows for that in its division. An affector without an owner is dropped
    // here, while desire() falls back to the affector itself.
    world.needs_hook = [needs](GameObject* creature) {
        std::vector<std::pair<GameObject*, float>> out;
        if (!creature) return out;
        for (const NeedSystem::Need& need : needs->update(creature).needs) {
            GameObject* o = need.source;
            if (is_affector(o)) o = needs->world->affector_owner(o);
            if (!o) continue;
            out.emplace_back(o, needs->desire(need, NeedSystem::kEnemy, creature));
        }
        return out;
    };
    world.needs = needs;
    insert_natives(world, kNeedNatives);
}

}  // namespace game
