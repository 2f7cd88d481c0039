/*
 * Lets scripts list and unlist actors, assign an affector's owner and change the numbers that
 * shape spheres, cones and boxes. Each handler takes its object from the call context and, without
 * one, changes nothing or returns zero. Most names come from a fixed table; the box bounds share
 * one handler, which learns its bound from the row registered with the name. Switching an actor on
 * or off also tells the world that its affectors have changed.
 */
#include "game/physics/natives_affector.h"

#include <algorithm>
#include <string>

#include "game/physics/combat.h"
#include "game/physics/danger.h"
#include "game/physics/shapes.h"
#include "game/world/native_call.h"
#include "game/world/world.h"

namespace game {

namespace {

// A float setter of self; nothing without self.
template <void (*set)(GameObject&, float)>
void setter(const NativeContext& c) {
    if (GameObject* o = c.self()) set(*o, c.arg<float>(0));
}

void actor_activate(const NativeContext& c) {
    GameObject* o = c.self();
    if (!o || o->listed) return;
    // The flag decides whether the branch's affectors are listed.
    c.world.affectors_changed();
    if (o->destroyed) {
        o->set_listed(true);
        return;
    }
    // Must be asked before the flag changes, so that only a branch that enters the scene through
    // this call is prepared. A destroyed actor has already left with nothing but its flag set.
    const bool was_in_scene = in_scene(o);
    o->set_listed(true);
    if (!was_in_scene && in_scene(o)) c.world.prepare_branch(o);
}

void actor_deactivate(const NativeContext& c) {
    GameObject* o = c.self();
    if (!o) return;
    o->set_listed_2(false);
    o->set_listed(false);
    c.world.affectors_changed();
}

void affector_set_owner_actor(const NativeContext& c) {
    if (GameObject* o = c.self()) o->assigned_owner = c.arg_object(0);
}

void affector_owner_actor(const NativeContext& c) {
    GameObject* o = c.self();
    GameObject* owner = o ? c.world.affector_owner(o) : nullptr;
    c.ret_u32(owner ? owner->handle : 0);
}

void set_hotspot(GameObject& o, float v) { o.sphere[0] = v; }

void set_falloff(GameObject& o, float v) { o.sphere[1] = v; }

void set_umbra(GameObject& o, float v) { o.cone[4] = v; }

void set_penumbra(GameObject& o, float v) { o.cone[5] = v; }

// Pushes cone[2] outwards but does not pull it back: with cone[2] at 50, a value of 80 raises it
// to 80 and a value of 10 leaves it at 50. A later set_far overwrites it either way.
void set_near(GameObject& o, float v) {
    o.cone[0] = v;  // aux
    o.cone[1] = v;  // reach_min
    o.cone[2] = std::max(o.cone[2], v);  // near
}

void set_far(GameObject& o, float v) {
    o.cone[2] = v;
    o.cone[3] = v;
}

void cone_affector_far(const NativeContext& c) {
    GameObject* o = c.self();
    c.ret_f32(o ? cone_far(*o) : 0.0f);
}

constexpr NativeEntry kAffectorNatives[] = {
    {"CActor::Activate()", actor_activate},
    {"CActor::Deactivate()", actor_deactivate},
    {"CAffector::SetOwnerActor(class CActor)", affector_set_owner_actor},
    {"CAffector::class CActor OwnerActor()", affector_owner_actor},
    {"CSphereAffector::SetHotspot(float)", setter<set_hotspot>},
    {"CSphereAffector::SetFalloff(float)", setter<set_falloff>},
    {"CConeAffector::SetUmbra(float)", setter<set_umbra>},
    {"CConeAffector::SetPenumbra(float)", setter<set_penumbra>},
    {"CConeAffector::SetNear(float)", setter<set_near>},
    {"CConeAffector::SetFar(float)", setter<set_far>},
    {"CConeAffector::float Far()", cone_affector_far},
};

// A family: a box's lower and upper bound on each axis, by the bound's
// place in the box (lower x, y, z, then upper x, y, z).
struct BoxBound {
    const char* name;
    std::size_t index;
};

constexpr BoxBound kBoxBounds[] = {{"LowerX", 0}, {"UpperX", 3}, {"LowerY", 1},
                                   {"UpperY", 4}, {"LowerZ", 2}, {"UpperZ", 5}};

// row() gives back the BoxBound registered with the called name, so SetUpperY writes box[4].
void box_affector_set_bound(const NativeContext& c) {
    if (GameObject* o = c.self()) o->box[c.row<BoxBound>().index] = c.arg<float>(0);
}

}  // namespace

std::span<const NativeEntry> affector_natives() { return kAffectorNatives; }

void register_affector_natives(World& world) {
    insert_natives(world, kAffectorNatives);
    // Builds names such as CBoxAffector::SetLowerX(float). The address of each row is handed over,
    // so the rows must live as long as the bindings; a local table would not do.
    for (const BoxBound& bound : kBoxBounds)
        insert_native(world, std::string("CBoxAffector::Set") + bound.name + "(float)", box_affector_set_bound, &bound);
}

}  // namespace game
