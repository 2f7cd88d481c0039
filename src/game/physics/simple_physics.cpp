/*
 * Steps the momentum of moving actors and answers their collisions, with state kept per property
 * object. A property's fields and links are read on the first request for its state; from then on
 * a step moves the actor, gathers contacts, pushes it out, bounces it and delivers a force. Steps
 * come from the scene tick, from a creature's own tick or from a delta tick, and these share one
 * clock per property, so that time is not counted twice. Lists, owners and states are cached by
 * object pointer, so entries of destroyed objects must be dropped before a tick uses them.
 */
#include "game/physics/simple_physics.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

#include "data/contents.h"
#include "game/physics/shapes.h"
#include "game/world/forget.h"
#include "game/world/references.h"
#include "game/physics/combat.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "game/world/world.h"

namespace game {

using namespace geom;

namespace {

// Taken off the vertical momentum per fixed step, times the weight. With weight 1, a 16 ms
// variable step takes off 16 * 0.00014453125 = 0.0023125 per ms, which over 16 ms is again a move
// of 0.037.
constexpr float kStepGravity = 0.037f;
// 0.037 / 256: per ms squared, the same fall per step at 16 ms steps.
constexpr float kMsGravity = 0.00014453125f;
// Bounds the walks up the parents, so that a chain that loops still ends.
constexpr std::size_t kDepthBound = std::size_t(1) << 24;

bool begins_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool is_zero(const Vec3& v) { return v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f; }

// A world direction in the axes of the object's parent (unchanged for a root).
Vec3 in_parent_axes(const GameObject& actor, const Vec3& v) {
    // A root's offset is already in world axes. For the others the dot products undo the parent's
    // rotation, which is exact only while its rows are unit length and at right angles.
    if (!actor.parent) return v;
    const qb::Transform p = actor.parent->world();
    return {dot(row(p, 0), v), dot(row(p, 1), v), dot(row(p, 2), v)};
}

void translate(GameObject& actor, const Vec3& d) {
    for (int i = 0; i < 3; ++i) actor.local.m[9 + i] += d[i];
}

}  // namespace

// Reads two chunks in stored order, straight into `s`. The second chunk's id decides how far the
// fields go: below 2 none, at 2 the weight and the two vectors, from 3 on the collision fields
// too. What is not stored keeps its default, and a read that throws leaves the fields before it
// set.
void read_simple_physics(const GameObject& property, SimplePhysics& s) {
    const qb::ObjectsFile& file = *property.file;
    qb::Contents in{file.object_data(file.objects.at(property.index)).contents, 0};
    const qb::ChunkHead first = qb::begin_chunk(in);
    in.block();
    if (first.id == 2) {
        s.enabled = in.u8() != 0;
        s.period = std::int32_t(in.u32());
    }
    // Goes to the chunk's end whatever was read, so an id other than 2 still leaves the reader at
    // the second chunk.
    in.seek(first.end);
    const qb::ChunkHead second = qb::begin_chunk(in);
    if (second.id < 2) return;
    s.weight = in.f32();
    for (float& f : s.momentum) f = in.f32();
    for (float& f : s.acceleration) f = in.f32();
    if (second.id < 3) return;
    s.bounces = in.u8() != 0;
    s.lost_on_bounce = in.f32();
    s.multiplier_on_bounce = in.f32();
    s.variation_on_bounce = in.f32();
    s.collision_groups = in.u32();
    // Only a value of exactly 1 puts the momentum into the creature's states.
    s.capture_momentum = in.squeezed() == 1;
    // Read only to move past it: the push-out byte comes after.
    in.squeezed();
    s.push_out = in.u8() != 0;
}

namespace {

// The walk goes on past the first match, so the fighter nearest the root wins; `o` itself counts,
// and the answer is null when there is none.
GameObject* topmost_fighter(GameObject* o) {
    GameObject* found = nullptr;
    std::size_t n = 0;
    for (; o && n++ < kDepthBound; o = o->parent)
        if (o->has_fighter_stats) found = o;
    return found;
}

}  // namespace

// ---- properties ----------------------------------------------------------------

const std::vector<GameObject*>& SimplePhysicsSystem::physics_of(GameObject* o) {
    // Answers a null object with a reference that outlives the call.
    static const std::vector<GameObject*> none;
    if (!o) return none;
    if (auto it = physics_lists.find(o); it != physics_lists.end()) return it->second;
    std::vector<GameObject*> list;
    for (GameObject* c : o->children)
        if (c->is("Physics")) list.push_back(c);
    for (const qb::ObjectRef& ref : world_.properties_of(*o)) {
        if (!ref || ref.index >= ref.file->objects.size() || !begins_with(ref.info().class_path, "Physics")) continue;
        GameObject* p = nullptr;
        // A reference is looked for in the object itself, then in the branches of its children,
        // and last among the world's global objects.
        if (ref.file == o->file && ref.index == o->index) p = o;
        for (std::size_t i = 0; !p && i < o->children.size(); ++i) p = find_in_branch(o->children[i], ref);
        if (!p) {
            if (GameObject* global = world_.global_object(ref)) p = world_.forces->unique_property(o, global);
        }
        if (!p) continue;
        if (p->class_path == "Physics\\MomentumMonitor") {
            const auto recorded = property_actors.find(p);
            // A monitor already recorded for another object is not shared: this object gets its
            // own copy, kept by the pair so that asking again finds the same one.
            if (recorded != property_actors.end() && recorded->second != o) {
                const auto key = std::make_pair(static_cast<const GameObject*>(o), static_cast<const GameObject*>(p));
                auto copy = monitor_copies.find(key);
                if (copy == monitor_copies.end()) {
                    GameObject* made = world_.copy_tree(*p, false);
                    if (!made) continue;
                    copy = monitor_copies.emplace(key, made).first;
                }
                p = copy->second;
            }
        }
        // A property can be both a child and referenced; it must enter once, or it would be
        // stepped twice a tick.
        if (std::find(list.begin(), list.end(), p) != list.end()) continue;
        list.push_back(p);
        property_actors[p] = o;
    }
    // Children not recorded yet get this object as their actor; an owner recorded earlier stays.
    for (GameObject* p : list) property_actors.try_emplace(p, o);
    // Tells tick() that its remembered movers may be out of date.
    ++lists_made_;
    return physics_lists[o] = std::move(list);
}

// The recorded owner comes before the parents, since a property reached by reference need not hang
// under the actor it moves.
GameObject* SimplePhysicsSystem::actor_of(GameObject* p) {
    if (!p) return nullptr;
    if (auto it = property_actors.find(p); it != property_actors.end()) return it->second;
    std::size_t n = 0;
    for (GameObject* o = p->parent; o && n++ < kDepthBound; o = o->parent)
        if (o->is_actor) return o;
    return nullptr;
}

GameObject* SimplePhysicsSystem::creature_physics(GameObject* c) {
    if (!c) return nullptr;
    // Null answers are stored too, so a creature without physics is searched once.
    if (auto it = creature_properties.find(c); it != creature_properties.end()) return it->second;
    GameObject* found = nullptr;
    if (c->is("Actor\\Creature") && c->file) {
        const std::vector<GameObject*>& list = physics_of(c);
        for (const qb::ObjectRef& ref : world_.properties_of(*c)) {
            if (!ref || ref.index >= ref.file->objects.size() || !begins_with(ref.info().class_path, "Physics"))
                continue;
            for (GameObject* p : list)
                if (p->file == ref.file && p->index == ref.index) found = p;
        }
    }
    creature_properties[c] = found;
    return found;
}

SimplePhysics& SimplePhysicsSystem::state(GameObject* p) {
    SimplePhysics& s = states[p];
    if (!s.loaded && p && p->file) load(p, s);
    return s;
}

void SimplePhysicsSystem::load(GameObject* p, SimplePhysics& s) {
    // Set before reading, so a read that fails is not tried again at the next request.
    s.loaded = true;
    bool whole = true;
    try {
        read_simple_physics(*p, s);
    } catch (const std::exception&) {
        whole = false;
    }
    if (GameObject* actor = actor_of(p)) {
        if (whole) {
            try {
                const std::vector<ReferenceList> lists = reference_lists(world_.data, {p->file, p->index});
                // The third list holds the links: its first entry names the collision shapes, the
                // first reference of its second entry the force.
                if (lists.size() > 2) {
                    const ReferenceList& third = lists[2];
                    if (!third.empty())
                        for (const qb::ObjectRef& ref : third[0])
                            if (GameObject* shape = world_.referent(actor, ref); shape && shape->is("Actor\\Affector"))
                                s.shapes.push_back(shape);
                    if (third.size() > 1 && !third[1].empty())
                        if (GameObject* f = world_.referent(actor, third[1][0]);
                            f && f->is("UniqueActorProperty\\Force"))
                            s.force = f;
                }
            } catch (const std::exception&) {
                // What the links gave before the fault stands.
            }
        }
        // Without linked shapes, an actor that is itself an affector collides with its own shape.
        if (s.shapes.empty() && actor->is("Actor\\Affector")) s.shapes.push_back(actor);
        if (s.force) {
            // The force acts in the name of the topmost fighter above the actor, else of the
            // assigned owner, else of the actor itself.
            GameObject* by = topmost_fighter(actor);
            if (!by) by = actor->assigned_owner ? actor->assigned_owner : actor;
            world_.forces->set_actor(*s.force, by);
        }
        // Stored in the actor's own axes.
        const qb::Transform w = actor->world();
        // Turned once, at loading: from here on both vectors are in world axes and do not follow
        // later turns of the actor.
        s.momentum = dir_to_world(w, s.momentum);
        s.acceleration = dir_to_world(w, s.acceleration);
    }
    // The clock starts at loading, so the time before it is not stepped through.
    s.last_ms = world_.scene_ms_of(p);
}

// ---- stepping --------------------------------------------------------------------

void SimplePhysicsSystem::forget_destroyed() {
    if (world_.serial == destroy_serial_seen_) return;
    std::vector<GameObject*> made;
    // The copies are destroyed before the tables are swept, so that the sweeps below come after
    // both kinds of loss.
    take_copies_of_gone(monitor_copies, made);
    destroy_serial_seen_ = destroy_made(world_, made);

    std::erase_if(states, [&](const auto& e) { return is_gone(e.first); });
    std::erase_if(monitors, [&](const auto& e) { return is_gone(e.first); });
    std::erase_if(property_actors, [&](const auto& e) { return is_gone(e.first); });
    std::erase_if(physics_lists, [&](const auto& e) { return is_gone(e.first); });
    std::erase_if(creature_properties, [&](const auto& e) { return is_gone(e.first); });
}

const std::vector<GameObject*>* SimplePhysicsSystem::tick() {
    forget_destroyed();
    // Kept from tick to tick (a nested tick starts its own: taken out here,
    // the movers are not there for it).
    std::vector<GameObject*> scene = std::move(scene_buffer_);
    // Zeroed so that a nested tick does not take the emptied buffer for a copy of the current
    // walk.
    std::uint64_t scene_walk = std::exchange(scene_buffer_walk_, 0);
    Movers movers = std::move(movers_);
    movers_.valid = false;
    // The same walk number is the same list: the copy it made stands.
    std::uint64_t walk = 0;
    const std::vector<GameObject*>& list = world_.scene_list(&walk);
    if (walk != scene_walk) {
        scene.assign(list.begin(), list.end());
        scene_walk = walk;
    }
    walk_stands_ = true;
    // A new walk of an unchanged scene walks every actor again, which finds
    // the same movers: a list once known never changes.
    if (movers.valid && movers.serial == world_.serial && movers.lists_made == lists_made_ &&
        movers.lists == physics_lists.size() && movers.walk == walk) {
        // The short way: only actors that answered true in the last full walk are asked, while
        // serial, list counts and walk number are all unchanged.
        for (GameObject* a : movers.actors) tick_actor(a);
    } else {
        movers.serial = world_.serial;
        movers.walk = walk;
        movers.actors.clear();
        for (GameObject* a : scene)
            if (tick_actor(a)) movers.actors.push_back(a);
        // What the walk's own lists made is in the movers already.
        movers.lists_made = lists_made_;
        movers.lists = physics_lists.size();
        movers.valid = true;
    }
    movers_ = std::move(movers);
    scene_buffer_ = std::move(scene);
    scene_buffer_walk_ = scene_walk;
    // The caller gets the list only while nothing in the tick worked out a list or met a contact;
    // otherwise it gets null.
    return walk_stands_ ? &scene_buffer_ : nullptr;
}

// Answers whether the actor must stay among the movers, not whether it moved.
bool SimplePhysicsSystem::tick_actor(GameObject* a) {
    // Fighters move by their own tick; the flags are set when the object is
    // made, and a destroyed object is not walked again.
    if (!a->is_actor || a->has_fighter_stats || a->destroyed) return false;
    // Most actors have no physics, and nothing more is asked of them: one
    // whose list is known empty is passed before the scene test, which walks
    // the parents.
    auto listed = physics_lists.find(a);
    if (listed != physics_lists.end() && listed->second.empty()) return false;
    // Outside the scene it still answers true, so that the short way keeps asking it and steps it
    // once it is back.
    if (!in_scene(a)) return true;
    if (listed == physics_lists.end()) {
        // Working the list out may copy a monitor.
        walk_stands_ = false;
        physics_of(a);
        listed = physics_lists.find(a);
    }
    if (listed->second.empty()) return false;
    const std::uint32_t now = world_.scene_ms_of(a);
    // A ticking creature steps its own property in its creature tick.
    GameObject* own = nullptr;
    if (a->is("Actor\\Creature") && world_.creature_rate(a) != 0) own = creature_physics(a);
    // The stored list itself: entries are never removed, so it stays valid
    // while hooks work out the lists of other objects.
    for (GameObject* p : listed->second) {
        if (p == own || p->class_path != "Physics\\Simple") continue;
        SimplePhysics& s = state(p);
        // The clock runs on while physics is off, so switching it on does not release the missed
        // time at once. A clock ahead of now is reset too, since the unsigned difference would
        // wrap to a huge value.
        if (!s.enabled || !a->physics_enabled || now < s.last_ms) {
            s.last_ms = now;
            continue;
        }
        if (s.period > 0) {
            // A hook may change the period between steps.
            while (s.period > 0 && now - s.last_ms >= std::uint32_t(s.period)) {
                // What is left over stays on the clock: with a period of 16 and 40 ms gone by, two
                // steps run and 8 ms wait for the next tick.
                s.last_ms += std::uint32_t(s.period);
                step(p, s, a, 1.0f, false);
            }
            continue;
        }
        // Without a period, all the elapsed time goes into one variable step.
        const std::uint32_t elapsed = now - s.last_ms;
        s.last_ms = now;
        if (elapsed != 0) step(p, s, a, float(elapsed), true);
    }
    return true;
}

void SimplePhysicsSystem::creature_tick(GameObject* creature) {
    GameObject* p = creature_physics(creature);
    if (!p || p->class_path != "Physics\\Simple") return;
    SimplePhysics& s = state(p);
    // Each call is one fixed step, however much time passed; the clock is still set, so that
    // tick_actor does not count this time again if it takes the property over.
    s.last_ms = world_.scene_ms_of(creature);
    if (s.enabled && creature->physics_enabled) step(p, s, creature, 1.0f, false);
}

void SimplePhysicsSystem::delta_tick(GameObject* p) {
    GameObject* a = actor_of(p);
    SimplePhysics& s = state(p);
    const std::uint32_t now = world_.scene_ms_of(p);
    const std::uint32_t previous = s.last_ms;
    // Stored before the step and even when none follows, so time spent disabled is dropped. The
    // period plays no part here.
    s.last_ms = now;
    if (previous < now && s.enabled && a) step(p, s, a, float(now - previous), true);
}

// Momentum is distance per step when `dt` is 1, and per ms when `variable` is set. From rest with
// weight 1, the first fixed step does not move the actor and leaves -0.037; the second moves it by
// that.
void SimplePhysicsSystem::step(GameObject* p, SimplePhysics& s, GameObject* a, float dt, bool variable) {
    if (!is_zero(s.momentum) || !is_zero(s.acceleration) || s.weight != 0.0f) {
        for (int i = 0; i < 3; ++i) s.momentum[i] += s.acceleration[i] * dt;
        translate(*a, in_parent_axes(*a, scale(s.momentum, dt)));
        // After the move: gravity first shows in the next step.
        if (s.weight != 0.0f) s.momentum[1] -= s.weight * (variable ? kMsGravity : kStepGravity) * dt;
    }
    // Cleared even when no groups are set, so contacts of an earlier step do not linger.
    s.contacts.clear();
    if (s.collision_groups != 0) {
        const std::vector<GameObject*> shapes = s.shapes;
        for (GameObject* shape : shapes) {
            if (shape->destroyed || !in_scene(shape)) continue;
            for (const Contact& c : touches(world_, shape, s.collision_groups, true, false)) s.contacts.push_back(c);
        }
    }
    if (s.contacts.empty()) return;
    // Bounce hooks and delivered forces run scripts.
    walk_stands_ = false;
    // A copy, because a hook that steps this property again would clear the list being walked.
    const std::vector<Contact> contacts = s.contacts;
    if (s.push_out) {
        Vec3 sum{};
        for (const Contact& c : contacts) sum = add(sum, scale(c.normal, c.depth));
        const float n = float(contacts.size());
        // The mean, not the sum: two contacts with the same upward normal and depths 0.2 and 0.4
        // lift the actor by 0.3.
        translate(*a, in_parent_axes(*a, {sum[0] / n, sum[1] / n, sum[2] / n}));
    }
    if (s.bounces) bounce(p, s, contacts);
    // Read after the bounce, so a force changed by a hook counts already.
    if (GameObject* f = s.force)
        for (const Contact& c : contacts) world_.forces->deliver(*f, c);
}

// Reflects the momentum off the first contact it heads into, takes off the losses and calls the
// hooks with the impact as the four raw bytes of a float.
void SimplePhysicsSystem::bounce(GameObject*, SimplePhysics& s, const std::vector<Contact>& contacts) {
    const auto call = [&](float impact) {
        std::vector<unsigned char> bytes(4);
        std::memcpy(bytes.data(), &impact, 4);
        call_hooks(world_, s.bounce_hooks, bytes);
    };
    const float speed = length(s.momentum);
    // Hooks still hear of a contact at rest, with impact 0; returning here also avoids dividing by
    // zero below.
    if (speed == 0.0f) {
        call(0.0f);
        return;
    }
    const Vec3 u{s.momentum[0] / speed, s.momentum[1] / speed, s.momentum[2] / speed};
    const Contact* facing = nullptr;
    float h = 0.0f;
    for (const Contact& c : contacts) {
        // With a unit face normal, `h` is 1 head-on and 0 when sliding along the face; it is
        // negative when moving away, and such contacts are passed over.
        h = -dot(c.face_normal, u);
        if (h >= 0.0f) {
            facing = &c;
            break;
        }
    }
    // Moving away from every contact: momentum stays and no hook is called.
    if (!facing) return;
    const Vec3& n = facing->face_normal;
    // The loss grows with `h`: at speed 10 with a loss of 2, a head-on hit leaves 8 and a sliding
    // one 10.
    const float new_speed = speed - s.lost_on_bounce * h;
    if (new_speed > 0.0f) {
        // Falling straight onto a floor, u = (0, -1, 0) and n = (0, 1, 0) with h = 1 give (0, 1,
        // 0), times the new speed.
        for (int i = 0; i < 3; ++i) s.momentum[i] = (u[i] + 2.0f * h * n[i]) * new_speed;
        // Also weighted by `h`: a multiplier of 0.5 halves the momentum head-on and leaves it
        // whole when sliding.
        if (s.multiplier_on_bounce != 1.0f) s.momentum = scale(s.momentum, 1.0f - (1.0f - s.multiplier_on_bounce) * h);
        // One draw per axis, centred on zero: a draw of 16384 adds nothing. With no variation
        // nothing is drawn, so the random sequence does not advance.
        if (s.variation_on_bounce != 0.0f)
            for (float& m : s.momentum)
                m += float(crt_rand(world_)) * s.variation_on_bounce / 32768.0f - s.variation_on_bounce * 0.5f;
    } else {
        // The loss used up all the speed: the actor stops instead of being thrown back the wrong
        // way.
        s.momentum = {0.0f, 0.0f, 0.0f};
    }
    // The speed into the face before the bounce, so the hooks get the same impact whatever was
    // lost.
    call(h * speed);
}

}  // namespace game
