// Targeting and interest of computer fighters.
#include "game/ai/targeting.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "data/float_int.h"
#include "game/physics/combat_state.h"
#include "game/world/session_records.h"
#include "game/world/fighter_records.h"
#include "game/world/interest_clock.h"
#include "game/physics/shapes.h"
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
#include "vm/executor.h"
#include "vm/script.h"
#include "data/switches.h"

namespace game {

namespace {

// Decides whom a computer fighter goes for, from where and how readily. An object's interest,
// raised for fighters by enemies close by, weighs into both current_target_of(), which scores
// linked fighters on a timer, and attack_best_enemy(), which picks from the need system's
// candidates and issues the command. Affinity and range then shape the attack, and
// find_desirable_attack_position() looks for a better place to stand. The state lives in the
// creature parts of two objects: targets, usage counters and range on the fighter; best enemy,
// priority, love and hate on the pilot object.
constexpr std::uint32_t kAffinityAttackRange = 1512;

// Scales both how fast an attack's usage counter grows when used and how fast it decays, so it
// governs how soon an attack may be repeated.
constexpr std::uint32_t kAffinityVariation = 1544;

// The stat that weighs each attack-flag bit; 0 reads 1.0 from any pilot.
constexpr std::uint32_t kAffinityStat[16] = {1064, 1096, 1128, 1160, 1192, 1256, 0,    0,
                                             0,    1384, 1416, 0,    0,    1224, 1000, 1032};

// The order is part of the result: the time is passed by reference from one stat read to the next.
// Bits left out, such as 6 or 11, add nothing to the affinity.
constexpr int kAffinityOrder[] = {0, 1, 15, 14, 2, 3, 4, 13, 5, 9, 10};

using geom::distance;

using geom::position;

// Scene time passed through a float: 24 significant bits.
std::uint32_t now_through_float(World& world) { return interest_clock(world.scene_ms); }

float stat_advance(const Pilot* pilot, std::uint32_t id, float& t) { return pilot ? pilot->stat_advance(id, t) : 1.0f; }

// A fighter treats null, non-fighters and fighters with a negative team as enemies; only two
// different objects on the same non-negative team are spared.
bool is_enemy_of(GameObject* self, GameObject* other) {
    if (!self || !self->has_fighter_stats || other == self) return false;
    if (!other) return true;
    if (other->has_fighter_stats && other->team >= 0) return other->team != self->team;
    return true;
}

// The fighters of the scene other than self that are its enemies, in scene order.
// Scripts ask NumEnemy and then Enemy(i) for every i: the scene is walked
// once per tick, not at every call.
const std::vector<GameObject*>& scene_fighters(World& world) {
    // The returned list is shared and holds fighters of every team, the asker too; scene_enemy()
    // filters it. Do not keep the reference past a change to the scene, as a rebuild refills the
    // same vector.
    CombatState::SceneFighters& c = combat(world).scene_fighters;
    // The frame alone is not enough: an object added or removed within the frame changes one of
    // the other keys and forces a rebuild.
    if (c.made && c.frame == world.frame && c.objects == world.objects.size() && c.roots == world.scene_roots.size() &&
        c.serial == world.serial && c.generation == world.affector_generation)
        return c.list;
    c.made = true;
    c.frame = world.frame;
    c.objects = world.objects.size();
    c.roots = world.scene_roots.size();
    c.serial = world.serial;
    c.generation = world.affector_generation;
    // Only the branches that hold a fighter are walked: a crowd entering
    // one by one, each asking as it starts, would otherwise walk the whole
    // scene for each. The walk's list is kept too.
    world.scene_objects_within(store_fighters(world), c.walk);
    c.list.clear();
    for (GameObject* o : c.walk)
        if (o->has_fighter_stats) c.list.push_back(o);
    return c.list;
}

// The enemy of self at index i of the scene's enemies, or null; with i
// past the end, count is how many there are.
GameObject* scene_enemy(World& world, GameObject* self, std::size_t i, std::size_t& count) {
    count = 0;
    if (!self || !self->has_fighter_stats || self->destroyed || !in_scene(self)) return nullptr;
    // count++ comes last in the condition, so it counts enemies and not fighters. With teams 1, 2,
    // 1, 2 and self on team 1, index 1 finds the fourth fighter and leaves count at 2.
    for (GameObject* o : scene_fighters(world))
        if (o != self && (self->team < 0 || o->team != self->team) && count++ == i) return o;
    return nullptr;
}

// A family: the pilot's love and hate lists, each by its member.
struct PilotList {
    const char* name;
    // A pointer to member lets one set of handlers serve both lists; list_of() applies it to the
    // creature part of the object.
    std::vector<std::uint32_t> GameObject::CreaturePart::*member;
};

constexpr PilotList kPilotLists[] = {{"Love", &GameObject::CreaturePart::love},
                                     {"Hate", &GameObject::CreaturePart::hate}};

std::vector<std::uint32_t>& list_of(const NativeContext& c, GameObject& self) {
    return self.creature_mut().*(c.row<PilotList>().member);
}

std::uint32_t pilot_argument(const NativeContext& c) { return c.arg_object(0) ? c.arg_object(0)->handle : 0u; }

void pilot_add_if_absent(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) return;
    const std::uint32_t h = pilot_argument(c);
    auto& v = list_of(c, *self);
    if (std::find(v.begin(), v.end(), h) == v.end()) v.push_back(h);
}

// Keeps duplicates, unlike the variant above; pilot_remove() then erases every copy of the handle
// at once.
void pilot_add(const NativeContext& c) {
    if (GameObject* self = c.self()) list_of(c, *self).push_back(pilot_argument(c));
}

void pilot_remove(const NativeContext& c) {
    if (GameObject* self = c.self()) std::erase(list_of(c, *self), pilot_argument(c));
}

void pilot_remove_all(const NativeContext& c) {
    if (GameObject* self = c.self()) list_of(c, *self).clear();
}

void pilot_num(const NativeContext& c) {
    GameObject* self = c.self();
    c.ret_u32(self ? std::uint32_t(list_of(c, *self).size()) : 0u);
}

void pilot_at(const NativeContext& c) {
    GameObject* self = c.self();
    const int i = c.arg<int>(0);
    std::uint32_t h = 0;
    if (self) {
        const auto& v = list_of(c, *self);
        // A handle whose object is gone stays in the list and is still counted by pilot_num(), but
        // reads as 0 here. Scripts looping over the count must expect nulls.
        if (i >= 0 && std::size_t(i) < v.size() && c.world.object(v[std::size_t(i)])) h = v[std::size_t(i)];
    }
    c.ret_u32(h);
}

}  // namespace

// With self_first false the search starts at the parent, so a fighter asked about itself finds an
// outer fighter or null. The count ends the climb if parents form a loop.
GameObject* fighter_above(GameObject* o, bool self_first) {
    std::size_t n = 0;
    for (GameObject* p = self_first ? o : (o ? o->parent : nullptr); p && n < 100000; p = p->parent, ++n)
        if (p->has_fighter_stats) return p;
    return nullptr;
}

// Compares the exact class path of direct children, so neither derived classes nor deeper
// descendants are found.
GameObject* pilot_object(GameObject* fighter) {
    if (!fighter) return nullptr;
    for (GameObject* c : fighter->children)
        if (c->class_path == "Actor\\Creature\\Pilot") return c;
    return nullptr;
}

// The nearest record wins: the object's own, then that of the closest fighter at or above it, then
// that of the fighter's direct children. This is why natives can be called on the pilot object or
// on the fighter.
Pilot* pilot_of(GameObject* o) {
    if (!o) return nullptr;
    if (o->pilot) return o->pilot;
    GameObject* f = fighter_above(o, true);
    if (!f) return nullptr;
    if (f->pilot) return f->pilot;
    for (GameObject* c : f->children)
        if (c->pilot) return c->pilot;
    return nullptr;
}

int World::faction_team(std::uint32_t handle) {
    // Through object_value, so a faction's stored "TeamIndex" child counts
    // as well as a value a script set.
    const ObjectValue* value = object_value(object(handle), "TeamIndex");
    // A faction without the value, or a dead handle, is team 0, which is an ordinary team and not
    // the negative "no team".
    return value ? std::int32_t(value->word) : 0;
}

// Opponents are stored as handles, so dead ones drop out in the lookup; those destroyed or outside
// the scene are filtered here.
std::vector<GameObject*> World::linked_fighters(GameObject& o) {
    std::vector<GameObject*> out;
    for (std::uint32_t h : opponents(o)) {
        GameObject* other = object(h);
        if (other && other != &o && !other->destroyed && in_scene(other)) out.push_back(other);
    }
    return out;
}

std::vector<GameObject*> World::enemies_of(GameObject& o) {
    std::vector<GameObject*> out;
    // A negative team has no allies: two fighters that are both on -1 are enemies.
    for (GameObject* other : linked_fighters(o))
        if (o.team < 0 || other->team != o.team) out.push_back(other);
    return out;
}

float World::own_interest(GameObject& o) {
    if (o.creature().own_interest_read) return o.creature().own_interest;
    // Nothing to read for an object without creature data: no mark either,
    // so that asking a model part makes no creature part for it.
    if (!o.file || o.index >= o.file->objects.size() || !o.is("Actor\\Creature")) return o.creature().own_interest;
    // Marked before the read, so a record that cannot be read is not tried again.
    // SetGlobalInterest() sets the same mark to keep its value from being overwritten by the data.
    o.creature_mut().own_interest_read = true;
    try {
        qb::Contents in{o.file->object_data(o.file->objects[o.index]).contents, 0};
        // Seeking to the end of the first chunk skips its body; the value sits 8 bytes into the
        // second. Other chunk ids leave the present value alone.
        in.seek(qb::begin_chunk(in).end);
        const qb::ChunkHead second = qb::begin_chunk(in);
        if (second.id >= 2 && second.id <= 4) {
            in.skip(8);
            o.creature_mut().own_interest = in.f32();
        }
    } catch (const std::runtime_error&) {
        // Unreadable data keeps the interest it had.
    }
    return o.creature().own_interest;
}

// For a fighter, its own interest is multiplied by 901 - d for each enemy nearer than 900. With
// own interest 1 and enemies at 500 and 800 that is 401 * 101 = 40501. Own interest of 0 stays 0
// whatever is near, which is what IsAlive() tests. The product is kept until interest_stale() says
// otherwise.
float World::global_interest_of(GameObject* o) {
    if (!o) return 0.0f;
    if (!o->has_fighter_stats) return own_interest(*o);
    const std::uint32_t t = now_through_float(*this);
    GameObject::CreaturePart& part = o->creature_mut();
    if (interest_stale(t, part.interest_time)) {
        part.interest_time = t;
        float v = own_interest(*o);
        const Vec3 p = position(*o);
        // The enemies enemies_of() would list, taken from the last without
        // the lists: a crowd works this out for every fighter, and most of
        // its enemies are too far to count, so the scene is asked only of
        // those near enough.
        const std::vector<std::uint32_t>& linked = opponents(*o);
        for (std::size_t i = linked.size(); i-- > 0;) {
            GameObject* other = object(linked[i]);
            if (!other || other == o || other->destroyed || (o->team >= 0 && other->team == o->team)) continue;
            const float d = distance(p, position(*other));
            if (d < 900.0f && in_scene(other)) v *= (900.0f - d) + 1.0f;
        }
        part.global_interest = v;
    }
    return part.global_interest;
}

// Scores are worked out at intervals, not per call: 1000 ms after a change of target, 200 ms after
// a round that kept it. In between, the stored handle is looked up, which can give null if the
// target has gone.
GameObject* World::current_target_of(GameObject& f) {
    GameObject::CreaturePart& part = f.creature_mut();
    const std::uint32_t t = now_through_float(*this);
    std::uint32_t due = part.target_evaluated + 1000;
    // The scene clock has gone back, as on a restart. Without the reset the old time would hold
    // off the next evaluation until the clock caught up.
    if (t < part.target_evaluated) {
        part.target_evaluated = 0;
        part.target_since = 0;
        due = 1000;
    }
    if (t < due) return object(part.current_target);

    const std::vector<GameObject*> enemies = enemies_of(f);
    const std::vector<GameObject*> linked = linked_fighters(f);
    if (linked.empty()) {
        if (part.current_target != 0) {
            part.target_since = t;
            part.current_target = 0;
            part.target_evaluated = t;
        } else {
            // Backdating by 800 leaves 200 ms to wait: at t = 5000 this stores 4200 and the next
            // round is due at 5200.
            part.target_evaluated = t - 800;
        }
        return object(part.current_target);
    }
    const qb::Transform w = f.world();
    const Vec3 fp{w.m[9], w.m[10], w.m[11]};
    float best = -1e11f;
    std::uint32_t choice = 0;
    for (std::size_t i = linked.size(); i-- > 0;) {
        GameObject* k = linked[i];
        const Vec3 kp = position(*k);
        const Vec3 o{kp[0] - fp[0], kp[1] - fp[1], kp[2] - fp[2]};
        // Turns the offset into the fighter's own axes; l[2] / d is then the cosine of the angle
        // off its third axis, positive when the other is ahead.
        const Vec3 l{w.m[0] * o[0] + w.m[1] * o[1] + w.m[2] * o[2], w.m[3] * o[0] + w.m[4] * o[1] + w.m[5] * o[2],
                     w.m[6] * o[0] + w.m[7] * o[1] + w.m[8] * o[2]};
        const float d = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
        // Nearness gives up to 1 and facing up to 1 more: at distance 100, a fighter straight
        // ahead scores 0.5 + 1 = 1.5 and one behind 0.5.
        float score = 100.0f / (d + 100.0f);
        if (d > 0.0f && l[2] / d > 0.0f) score += l[2] / d;
        if (k->handle == part.current_target) {
            std::uint32_t dt = t - part.target_since;
            if (dt == 0) dt = 1;
            // The present target is favoured, but less as time goes on: three times the score
            // after 1000 ms, 1.1 times after 20000 ms. Raising dt from 0 to 1 avoids a division by
            // zero.
            score *= 2000.0f / float(dt) + 1.0f;
        }
        const float interest = global_interest_of(k);
        // Low interest pulls the score down, high interest gives no gain. At 0 the score is 0 but
        // still beats the starting value, so such a fighter is taken if nothing scores higher.
        if (interest < 1.0f) score *= interest;
        // Allies stay in the running at a quarter of their score, so one can become the target
        // when no enemy does better.
        if (std::find(enemies.begin(), enemies.end(), k) == enemies.end()) score *= 0.25f;
        if (score > best) {
            best = score;
            choice = k->handle;
        }
    }
    // target_since is left alone when the choice stands, so the bonus for the present target keeps
    // fading.
    if (choice == part.current_target) {
        part.target_evaluated = t - 800;
    } else {
        part.target_since = t;
        part.current_target = choice;
        part.target_evaluated = t;
    }
    return object(part.current_target);
}

void World::jitter_attack_range(GameObject* f) {
    // Runs on each 64th tick and not for players. The priority comes from the pilot object, where
    // attack_best_enemy() left it, while the jitter is kept on the fighter.
    if (!f || f->user_input || (f->tick_count & 63u) != 0) return;
    GameObject* pilot = pilot_object(f);
    if (!pilot) return;
    GameObject::CreaturePart& part = f->creature_mut();
    part.attack_range_jitter += 0.065f;
    // A priority of 0 divides to infinity on purpose: IEEE, no trap.
    const float r = random01(*this) * (2.0f - 1.0f / pilot->creature().attack_priority);
    if (r > 0.9f)
        part.attack_range_jitter *= 0.6f;
    else if (r < 0.1f)
        part.attack_range_jitter += 0.4f;
    part.attack_range_jitter = std::clamp(part.attack_range_jitter, 0.65f, 1.3f);
}

// The mean of stat / usage over the flagged attacks, so recent use lowers it. Two attacks with
// stat 1.2 and usage 1 and 2 give (1.2 + 0.6) / 2 = 0.9. Asking also has a side effect: the first
// call in a new half second lets the usage counters decay.
float attack_affinity(float t, GameObject& f, std::uint32_t flags) {
    const Pilot* pilot = f.pilot;
    float sum = 0.0f;
    int count = 0;
    for (int bit : kAffinityOrder) {
        if (!(flags & (1u << bit))) continue;
        const float s = stat_advance(pilot, kAffinityStat[bit], t);
        const float u = f.creature().attack_usage[std::size_t(bit)];
        // A counter still at zero gives a huge share, so an attack not yet counted passes nearly
        // any test. The first decay lifts the counters to at least 1 and ends that.
        sum += u > 0.0f ? s / u : 1000000.0f;
        ++count;
    }
    const float result = count ? sum / float(count) : 0.1f;
    const std::int32_t epoch = qb::truncate_to_int32(t / 500.0f);
    // One step is taken however many half seconds have passed since the last call. It comes after
    // the result is computed, so it shows from the next call on.
    if (epoch != f.creature().attack_usage_epoch) {
        for (float& counter : f.creature_mut().attack_usage) {
            const float s2 = pilot ? pilot->stat_advance(kAffinityVariation, t) : 1.0f;
            counter = std::max(1.0f, counter - 0.15f * s2);
        }
        f.creature_mut().attack_usage_epoch = epoch;
    }
    return result;
}

float attack_range(World& world, GameObject& f) {
    const float stat = f.pilot ? f.pilot->stat(kAffinityAttackRange, float(world.now())) : 120.0f;
    float r = f.creature().attack_range_jitter * f.creature().attack_range_scale * stat;
    // The negated test also turns NaN into 40. desirability() repeats this formula and floor, so a
    // change here belongs there as well.
    if (!(r > 40.0f)) r = 40.0f;
    return r;
}

// Picks the candidate with the lowest weighted distance, stores it on the pilot object and orders
// the fighter to attack it. With no acceptable candidate it returns early, leaving the former
// enemy and priority in place.
void attack_best_enemy(World& world, GameObject& pilot, float priority) {
    GameObject* f = fighter_above(&pilot, false);
    if (!f || !world.needs_hook) return;
    const float now = float(world.scene_ms);
    const std::vector<std::pair<GameObject*, float>> candidates = world.needs_hook(f);
    const Vec3 fp = position(*f);
    GameObject* choice = nullptr;
    float best = 100000.0f;
    for (std::size_t i = candidates.size(); i-- > 0;) {
        GameObject* o = candidates[i].first;
        if (!o) continue;
        float d = distance(fp, position(*o));
        if (o->handle == pilot.creature().best_enemy) {
            const float held = (pilot.creature().best_enemy_since - now) / 3500.0f;
            if (held < 1.0f) d *= 1.0f - 0.5f * held;
        }
        if (o->has_fighter_stats && f->pilot) {
            GameObject* other_pilot = nullptr;
            for (GameObject* c : o->children)
                if (c->class_path == "Actor\\Creature\\Pilot") other_pilot = c;
            if (other_pilot) {
                // A copy, since stat_advance() takes the time by reference and now is needed
                // unchanged for later candidates.
                float t = now;
                const auto in = [&](const std::vector<std::uint32_t>& list) {
                    return std::find(list.begin(), list.end(), other_pilot->handle) != list.end();
                };
                // The lists hold handles of pilots, hence the test on the pilot object. With both
                // stats at 1, a loved pilot at 100 counts as 200 away and a hated one as 50; on
                // both lists the effects cancel.
                if (in(pilot.creature().love)) d = f->pilot->stat_advance(1960, t) * d * 2.0f;
                if (in(pilot.creature().hate)) d = d / (2.0f * f->pilot->stat_advance(1896, t));
            }
        }
        // The small addend avoids dividing by zero and puts unwanted candidates far behind: 300 at
        // desire 1.5 becomes about 199, while 100 at desire 0 becomes 10000.
        d = d / (candidates[i].second + 0.01f);
        // !choice admits the first acceptable candidate even beyond the starting limit of 100000.
        // Interest is asked last because it may have to be worked out; at 0 the candidate is
        // refused.
        if ((d < best || !choice) && world.global_interest_of(o) > 0.0f) {
            choice = o;
            best = d;
        }
    }
    if (!choice) return;
    pilot.creature_mut().attack_priority = priority;
    GameObject::Command order;
    order.kind = 16;
    order.target = choice->handle;
    order.priority = priority;
    // Issued on each call, even for the same enemy; the bookkeeping below runs on a change of
    // enemy.
    world.issue_command(*f, order);
    if (choice->handle != pilot.creature().best_enemy) {
        pilot.creature_mut().best_enemy = choice->handle;
        pilot.creature_mut().best_enemy_since = now;
        const Pilot* p = pilot_of(f);
        // Brings a stronger pilot down to 0.5 once the skill is added back: 0.8 stores -0.3. A
        // skill of 0.5 or less stores 0.
        pilot.creature_mut().quality_degradation = p && p->skill > 0.5f ? -(p->skill - 0.5f) : 0.0f;
        // A player in a match nobody can join meets the AI at full strength.
        if (choice->user_input && !session_joinable(world, world.current_session.get()))
            pilot.creature_mut().quality_degradation = 0.0f;
    }
}

namespace {

constexpr std::uint32_t kAffinityLeft = 1000;

constexpr std::uint32_t kAffinityRight = 1032;

constexpr std::uint32_t kAffinityMelee = 1256;

constexpr std::uint32_t kAffinityBackAttack = 1320;

Vec3 normalised(Vec3 v) {
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A vector of almost no length is returned unscaled, so desirability() of the fighter's own
    // place gets a direction term of 0.
    if (l > 1e-6f)
        for (float& x : v) x /= l;
    return v;
}

GameObject* enemy_of_pilot(World& world, GameObject& fighter) {
    GameObject* pilot = pilot_object(&fighter);
    return pilot ? world.object(pilot->creature().best_enemy) : nullptr;
}

// How good a place P is to attack the fighter's best enemy from: inside
// the attack range, on the line from the enemy through the fighter, out of
// danger, and for a fighter enemy, on its weaker side or behind it.
float desirability(World& world, GameObject& g_fighter, const Vec3& p) {
    GameObject* target = enemy_of_pilot(world, g_fighter);
    if (!target) return 0.0f;
    const float now = float(world.now());
    const Vec3 g = position(g_fighter), t = position(*target);
    const Pilot* own = g_fighter.pilot;
    float range = g_fighter.creature().attack_range_jitter * g_fighter.creature().attack_range_scale *
                  (own ? own->stat(kAffinityAttackRange, now) : 120.0f);
    if (!(range > 40.0f)) range = 40.0f;
    const Vec3 u = normalised({p[0] - g[0], p[1] - g[1], p[2] - g[2]});
    const Vec3 w = normalised({g[0] - t[0], g[1] - t[1], g[2] - t[2]});
    // Cosine between the step to the place and the line away from the enemy: 1 for a step straight
    // back, -1 for one straight at it.
    const float a = w[0] * u[0] + w[1] * u[1] + w[2] * u[2];
    // Both factors change sign together, which draws the fighter to the edge of its range. With
    // range 120 and a place 205 from the enemy, reached by a step straight at it, the first term
    // is -85 / 170 * -1 * 0.6 = 0.3; inside the range a step back scores instead.
    float score = (range - distance(p, t)) / (50.0f + range) * a * 0.6f - 0.75f * world.danger_at(p, &g_fighter);
    if (!target->has_fighter_stats) return score;

    float k = 0.07f;
    if (own) {
        const float melee = own->stat(kAffinityMelee, now);
        if (melee < 1.0f) k *= melee;
    }
    const qb::Transform r = target->world();
    // The place in the enemy's own sideways and forward axes, height difference ignored, in units
    // of 130. Farther out than that there is no flank bonus.
    float x = ((p[0] - t[0]) * r.m[0] + (p[2] - t[2]) * r.m[2]) / 130.0f;
    float z = ((p[0] - t[0]) * r.m[6] + (p[2] - t[2]) * r.m[8]) / 130.0f;
    const float l = std::sqrt(x * x + z * z);
    if (l >= 1.0f) return score;
    if (l > 1e-6f) {
        // Turns the length l into 1 - l without changing the direction, so the pull grows towards
        // the enemy: 0.25 becomes 0.75.
        x *= (1.0f - l) / l;
        z *= (1.0f - l) / l;
    }
    // The side on which the fighter now stands. The bonus needs the place to be on the same side,
    // so it does not send the fighter across the enemy's front.
    const float side = (g[0] - t[0]) * r.m[0] + (g[1] - t[1]) * r.m[1] + (g[2] - t[2]) * r.m[2];
    std::uint32_t side_stat = 0;
    if (x <= 0.0f && side < 0.0f)
        side_stat = kAffinityLeft;
    else if (x > 0.0f && side > 0.0f)
        side_stat = kAffinityRight;
    else
        return score;
    if (!own) return score - (z - 1.0f) * k;
    // 1 - z is largest behind the enemy. With the stats at 1 and k at 0.07, half the reach behind
    // gives 1.5 * 0.07 = 0.105, and half the reach in front 0.035.
    return score - (z - 1.0f) * own->stat(side_stat, now) * own->stat(kAffinityBackAttack, now) * k;
}

// Writes the best of eight places around the fighter, or the enemy's place
// when something stands between them; answers how much better it is.
float find_desirable_attack_position(World& world, GameObject& self, std::uint32_t out) {
    Vec3 chosen = position(self);
    float result = 0.0f;
    if (GameObject* target = enemy_of_pilot(world, self)) {
        if (world.segment_blocked && world.segment_blocked(focal_point(self), focal_point(*target))) {
            chosen = position(*target);
            result = 1.0f;
        } else {
            const qb::Transform s = self.world();
            const Vec3 g = position(self), t = position(*target);
            const Vec3 o{t[0] - g[0], t[1] - g[1], t[2] - g[2]};
            const Vec3 r0{s.m[0], s.m[1], s.m[2]}, r2{s.m[6], s.m[7], s.m[8]};
            // The bearing of the enemy in the fighter's own axes. Steps of an eighth turn are
            // added to it, so place 0 lies straight towards the enemy and place 4 straight away.
            const float angle =
                std::atan2(r0[0] * o[0] + r0[1] * o[1] + r0[2] * o[2], r2[0] * o[0] + r2[1] * o[1] + r2[2] * o[2]);
            const float base = desirability(world, self, g);
            // Favours going straight in or straight back over the diagonals. A weight above 1 also
            // makes a negative score worse.
            static constexpr float kWeights[8] = {1.3f, 0.8f, 1.0f, 0.7f, 1.1f, 0.7f, 1.0f, 0.8f};
            float best = -10000.0f;
            for (int i = 0; i < 8; ++i) {
                const float turn = float(i) * 0.785398f + angle;
                const float sn = std::sin(turn), cs = std::cos(turn);
                const Vec3 q{g[0] + 80.0f * (sn * r0[0] + cs * r2[0]), g[1] + 80.0f * (sn * r0[1] + cs * r2[1]),
                             g[2] + 80.0f * (sn * r0[2] + cs * r2[2])};
                const float v = desirability(world, self, q) * kWeights[i];
                if (!(v > best)) continue;
                // Not over a drop: a floor more than 100 below the place.
                if (world.floor && world.floor(q[0], q[2], q[1] + 25.0f) < q[1] - 100.0f) continue;
                chosen = q;
                best = v;
            }
            result = best - base;
        }
    }
    write_vec(world.memory, out, chosen);
    return result;
}

void pilot_attack_best_enemy(const NativeContext& c) {
    if (GameObject* self = c.self()) attack_best_enemy(c.world, *self, c.arg<float>(1));
}

void creature_is_enemy(const NativeContext& c) {
    GameObject* self = c.self();
    // A pilot object is not a fighter itself, so the question is passed to the fighter that holds
    // it.
    if (self && self->is("Actor\\Creature\\Pilot")) self = fighter_above(self, false);
    c.ret_u32(is_enemy_of(self, c.arg_object(0)) ? 1u : 0u);
}

void pilot_is_enemy(const NativeContext& c) {
    c.ret_u32(c.self() && is_enemy_of(fighter_above(c.self(), false), c.arg_object(0)) ? 1u : 0u);
}

void creature_num_enemy(const NativeContext& c) {
    std::size_t count = 0;
    // No enemy can have index SIZE_MAX, so the walk runs to the end and leaves the full count.
    scene_enemy(c.world, c.self(), SIZE_MAX, count);
    c.ret_u32(std::uint32_t(count));
}

void creature_enemy(const NativeContext& c) {
    const int i = c.arg<int>(0);
    std::size_t count = 0;
    const GameObject* enemy = i >= 0 ? scene_enemy(c.world, c.self(), std::size_t(i), count) : nullptr;
    c.ret_u32(enemy ? enemy->handle : 0u);
}

void faction_team_index(const NativeContext& c) {
    c.ret_u32(c.self() ? std::uint32_t(c.world.faction_team(c.self()->handle)) : 0u);
}

void pilot_faction(const NativeContext& c) {
    GameObject* self = c.self();
    // A stored handle that no longer resolves is reported as none but stays in the field.
    c.ret_u32(self && c.world.object(self->faction) ? self->faction : 0u);
}

void pilot_set_faction(const NativeContext& c) {
    if (GameObject* self = c.self()) self->faction = c.arg_object(0) ? c.arg_object(0)->handle : 0u;
}

void creature_test_line_of_sight(const NativeContext& c) {
    GameObject* self = c.self();
    GameObject* other = c.arg_object(0);
    if (!self || !other) {
        c.ret_u32(0);
        return;
    }
    // Until a segment test is installed, sight counts as clear.
    const bool blocked = c.world.segment_blocked && c.world.segment_blocked(focal_point(*self), focal_point(*other));
    c.ret_u32(blocked ? 0u : 1u);
}

void actor_set_global_interest(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) return;
    self->creature_mut().own_interest = c.arg<float>(0);
    // Keeps own_interest() from replacing the script's value with the one in the data. A fighter's
    // kept global interest is not touched, so the change shows there once that value goes stale.
    self->creature_mut().own_interest_read = true;
    static const bool trace = qb::switch_on(qb::Switch::kDebugInterest);
    if (trace) {
        const vm::ScriptMethod* m = c.executor.method;
        std::fprintf(stderr, "[interest %u] %s#%x = %.2f (%s)\n", c.world.frame, self->name.c_str(), self->handle,
                     double(self->creature().own_interest), m && m->compiled ? m->name().c_str() : "-");
    }
}

void actor_global_interest(const NativeContext& c) { c.ret_f32(c.world.global_interest_of(c.self())); }

void creature_is_alive(const NativeContext& c) {
    GameObject* self = c.self();
    const int alive = self && c.world.global_interest_of(self) != 0.0f ? 1 : 0;
    c.ret_u32(std::uint32_t(alive));
    static const bool trace = qb::switch_on(qb::Switch::kDebugInterest);
    if (trace)
        std::fprintf(stderr, "[alive %u] %s#%x: %d own %.2f\n", c.world.frame, self ? self->name.c_str() : "null",
                     self ? self->handle : 0u, alive, self ? double(self->creature().own_interest) : 0.0);
}

void fighter_ai_attack_affinity(const NativeContext& c) {
    GameObject* self = c.self();
    c.ret_f32(self ? attack_affinity(float(c.world.scene_ms), *self, c.arg<std::uint32_t>(0)) : 0.0f);
}

void fighter_ai_test_attack_affinity(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) {
        c.ret_u32(0);
        return;
    }
    const float confidence = c.arg<float>(0);
    const std::uint32_t flags = c.arg<std::uint32_t>(1);
    const float a = attack_affinity(float(c.world.scene_ms), *self, flags);
    if (qb::switch_value(qb::Switch::kDebugAi))
        std::fprintf(stderr, "test attack %s frame %u: confidence %.3f flags %x affinity %.3f\n", self->name.c_str(),
                     c.world.frame, double(confidence), flags, double(a));
    // A failed test, NaN included, leaves the usage uncounted. An affinity of 0.9 passes with a
    // confidence of 1.2 (1.08) and fails with 1.1 (0.99).
    if (!(a * confidence > 1.0f)) {
        c.ret_u32(0);
        return;
    }
    float t = float(c.world.scene_ms);
    for (std::size_t bit = 0; bit < 22; ++bit) {
        if (!(flags & (1u << bit))) continue;
        // Passing makes the next test harder: with skill 0.5 and a variation stat of 1 the counter
        // rises by 0.8, so an attack at usage 1 goes to 1.8 and its share falls to 1 / 1.8 of what
        // it was.
        const float k = self->pilot
                            ? (0.2f * self->pilot->skill + 0.7f) * self->pilot->stat_advance(kAffinityVariation, t)
                            : 0.786f;
        self->creature_mut().attack_usage[bit] += k;
    }
    c.ret_u32(1);
}

void fighter_ai_attack_range(const NativeContext& c) {
    GameObject* self = c.self();
    c.ret_f32(self ? attack_range(c.world, *self) : 40.0f);
}

void fighter_ai_set_attack_range_multiplier(const NativeContext& c) {
    if (GameObject* self = c.self()) self->creature_mut().attack_range_scale = c.arg<float>(0);
}

void fighter_find_desirable_attack_position(const NativeContext& c) {
    GameObject* self = c.self();
    // The vector argument is taken as a raw address in script memory, since the chosen place is
    // written back through it.
    c.ret_f32(self ? find_desirable_attack_position(c.world, *self, c.arg<std::uint32_t>(0)) : 0.0f);
}

constexpr NativeEntry kTargetingNatives[] = {
    {"CPilot::AttackBestEnemy(class CCreature,float)", pilot_attack_best_enemy},
    {"CCreature::bool IsEnemy(class CActor)", creature_is_enemy},
    {"CPilot::bool IsEnemy(class CActor)", pilot_is_enemy},
    {"CCreature::int NumEnemy()", creature_num_enemy},
    {"CCreature::class CCreature Enemy(int)", creature_enemy},
    {"CFaction::int TeamIndex()", faction_team_index},
    {"CPilot::class CFaction Faction()", pilot_faction},
    {"CPilot::SetFaction(class CFaction)", pilot_set_faction},
    {"CCreature::bool TestLineOfSight(class CActor)", creature_test_line_of_sight},
    {"CActor::SetGlobalInterest(float)", actor_set_global_interest},
    {"CActor::float GlobalInterest()", actor_global_interest},
    {"CCreature::bool IsAlive()", creature_is_alive},
    {"CQRV2Fighter::float AIAttackAffinity(dword)", fighter_ai_attack_affinity},
    {"CQRV2Fighter::bool AITestAttackAffinity(float,dword)", fighter_ai_test_attack_affinity},
    {"CQRV2Fighter::float AIAttackRange()", fighter_ai_attack_range},
    {"CQRV2Fighter::AISetAttackRangeMultiplier(float)", fighter_ai_set_attack_range_multiplier},
    {"CQRV2Fighter::float FindDesirableAttackPosition(class CVector)", fighter_find_desirable_attack_position},
};

}  // namespace

void register_targeting_natives(World& world) {
    insert_natives(world, kTargetingNatives);
    const std::string p = "CPilot::";
    // By reference, as the handlers keep the address of the row. "Hate" yields AddIfAbsentHate,
    // AddHate, RemoveHate, RemoveAllHate, NumHate and Hate(int).
    for (const PilotList& list : kPilotLists) {
        const std::string name = list.name;
        insert_native(world, p + "AddIfAbsent" + name + "(class CPilot)", pilot_add_if_absent, &list);
        insert_native(world, p + "Add" + name + "(class CPilot)", pilot_add, &list);
        insert_native(world, p + "Remove" + name + "(class CPilot)", pilot_remove, &list);
        insert_native(world, p + "RemoveAll" + name + "()", pilot_remove_all, &list);
        insert_native(world, p + "int Num" + name + "()", pilot_num, &list);
        insert_native(world, p + "class CPilot " + name + "(int)", pilot_at, &list);
    }
}

}  // namespace game
