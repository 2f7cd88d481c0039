// Natives of simple physics: an actor's physics switch and properties, and
// the momentum, acceleration, weight, bounce and hooks of a property.
#include <algorithm>
#include <string>

#include "game/physics/shapes.h"
#include "game/physics/simple_physics.h"
#include "game/world/native_call.h"
#include "game/physics/combat.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "game/world/world.h"

namespace game {

namespace {

using namespace geom;

// A change of the calling property's state; nothing without self.
template <void (*change)(const NativeContext&, SimplePhysics&)>
void on_state(const NativeContext& c) {
    // The change receives the state by reference and writes straight into it.
    if (GameObject* o = c.self()) change(c, c.world.simple_physics->state(o));
}

// A change that needs the property's actor: v, given in the actor's axes,
// turned into world axes.
template <void (*change)(const NativeContext&, SimplePhysics&, const qb::Transform&)>
void on_state_local(const NativeContext& c) {
    GameObject* o = c.self();
    if (!o) return;
    SimplePhysicsSystem& sp = *c.world.simple_physics;
    SimplePhysics& s = sp.state(o);
    GameObject* actor = sp.actor_of(o);
    // Without an actor there are no axes to turn the values by, so the state is left unchanged.
    if (!actor) return;
    change(c, s, actor->world());
}

// Three plain float arguments, taken in x, y, z order.
Vec3 floats(const NativeContext& c) { return {c.arg<float>(0), c.arg<float>(1), c.arg<float>(2)}; }

// A vector argument arrives as an address in script memory, and its floats are read from there.
Vec3 vector_arg(const NativeContext& c) { return read_vec(c.mem(), c.arg<unsigned>(0)); }

// Bounce hooks are filed under the brain of the executor making the call. Adding and removing both
// go through here, so that the two pairs can match.
Brain* calling_brain(const NativeContext& c) { return c.world.brain_of(c.executor); }

// Answers with an object handle, or 0 when there is no self or the index is negative or past the
// end. With two properties, indices 0 and 1 give a handle and 2 gives 0.
void actor_physics(const NativeContext& c) {
    GameObject* o = c.self();
    const int i = c.arg<int>(0);
    std::uint32_t handle = 0;
    if (o && i >= 0) {
        const std::vector<GameObject*>& list = c.world.simple_physics->physics_of(o);
        if (std::size_t(i) < list.size()) handle = list[std::size_t(i)]->handle;
    }
    c.ret_u32(handle);
}

// This flag sits on the actor. It is separate from the enabled flag in a property's state, which
// physics_enable and physics_disable change.
void actor_enable_physics(const NativeContext& c) {
    if (GameObject* o = c.self()) o->physics_enabled = true;
}

void actor_disable_physics(const NativeContext& c) {
    if (GameObject* o = c.self()) o->physics_enabled = false;
}

void physics_delta_tick(const NativeContext& c) {
    GameObject* o = c.self();
    // The native is declared on the base physics class, so the class path is checked and other
    // kinds of property are passed over. The float argument of the signature is not read here.
    if (o && o->class_path == "Physics\\Simple") c.world.simple_physics->delta_tick(o);
}

void simple_physics_momentum(const NativeContext& c) {
    SimplePhysicsSystem& sp = *c.world.simple_physics;
    // One 12-byte block, room for three floats, is allocated on first use and then shared by the
    // whole system. A later call overwrites what an earlier one returned, so a script has to copy
    // the value if it wants to keep it.
    if (sp.momentum_block == 0) sp.momentum_block = c.world.memory.alloc(12, 8);
    GameObject* o = c.self();
    // With no self a zero vector is written, so the script still gets a readable address.
    write_vec(c.mem(), sp.momentum_block, o ? sp.state(o).momentum : Vec3{});
    c.ret_u32(sp.momentum_block);
}

void physics_get_momentum(const NativeContext& c) {
    GameObject* o = c.self();
    // Writes into the vector supplied by the caller, so unlike the native above the result is not
    // overwritten by the next call for another property.
    write_vec(c.mem(), c.arg<unsigned>(0), o ? c.world.simple_physics->state(o).momentum : Vec3{});
}

void simple_physics_momentum_length(const NativeContext& c) {
    GameObject* o = c.self();
    c.ret_f32(o ? length(c.world.simple_physics->state(o).momentum) : 0.0f);
}

// A family: one native per axis of the actor's frame.
struct Axis {
    const char* letter;
    std::size_t index;
};

// The registration passes the addresses of these entries on as row data, so they must stay in
// static storage.
constexpr Axis kAxes[] = {{"X", 0}, {"Y", 1}, {"Z", 2}};

void increment_momentum_local_axis(const NativeContext& c, SimplePhysics& s, const qb::Transform& w) {
    // Only the component for this native's axis is filled. The Y native called with 3 builds (0,
    // 3, 0), which is turned into world axes and added to the momentum already there.
    Vec3 v{};
    v[c.row<Axis>().index] = c.arg<float>(0);
    s.momentum = add(s.momentum, dir_to_world(w, v));
}

// Switches one property; the other properties of the same actor keep their own flags.
void physics_enable(const NativeContext&, SimplePhysics& s) { s.enabled = true; }

void physics_disable(const NativeContext&, SimplePhysics& s) { s.enabled = false; }

// Stored as given, so the vector is expected in the same world axes that the local variants turn
// their values into.
void simple_physics_set_momentum(const NativeContext& c, SimplePhysics& s) { s.momentum = vector_arg(c); }

// Replaces the momentum, where the per-axis natives add to it.
void simple_physics_set_momentum_local(const NativeContext& c, SimplePhysics& s, const qb::Transform& w) {
    s.momentum = dir_to_world(w, floats(c));
}

void simple_physics_set_momentum_floats(const NativeContext& c, SimplePhysics& s) { s.momentum = floats(c); }

// The acceleration is stored without being turned by the actor's axes; the vector form below does
// the same from script memory.
void simple_physics_set_acceleration(const NativeContext& c, SimplePhysics& s) { s.acceleration = floats(c); }

void simple_physics_set_acceleration_vector(const NativeContext& c, SimplePhysics& s) {
    s.acceleration = vector_arg(c);
}

// Changes the length of the momentum and keeps its direction. A length of 5 with an argument of 3
// is scaled by 8 / 5, or 1.6.
void simple_physics_increment_momentum(const NativeContext& c, SimplePhysics& s) {
    const float old_length = length(s.momentum);
    const float new_length = old_length + c.arg<float>(0);
    // Written as a negated test so that a NaN length also ends as zero. Taking 7 from a length of
    // 5 gives -2 and stops the motion instead of reversing it. A zero momentum has no direction to
    // grow along, so a positive argument leaves it at zero, and the division is skipped.
    if (!(new_length > 0.0f))
        s.momentum = {0.0f, 0.0f, 0.0f};
    else if (old_length > 0.0f)
        s.momentum = scale(s.momentum, new_length / old_length);
}

void simple_physics_increment_momentum_vector(const NativeContext& c, SimplePhysics& s) {
    s.momentum = add(s.momentum, vector_arg(c));
}

void simple_physics_cap_momentum(const NativeContext& c, SimplePhysics& s) {
    const float cap = c.arg<float>(0);
    const float l = length(s.momentum);
    // A length of 10 under a cap of 4 is scaled by 0.4, while a shorter momentum is untouched. The
    // second test keeps a zero length out of the division, which a negative cap would otherwise
    // let through.
    if (l > cap && l > 0.0f) s.momentum = scale(s.momentum, cap / l);
}

// This and the next two natives only record a bounce setting. The value is stored as given, with
// no range check, and the current momentum does not change.
void simple_physics_set_momentum_lost_on_bounce(const NativeContext& c, SimplePhysics& s) {
    s.lost_on_bounce = c.arg<float>(0);
}

void simple_physics_set_momentum_multiplier_on_bounce(const NativeContext& c, SimplePhysics& s) {
    s.multiplier_on_bounce = c.arg<float>(0);
}

void simple_physics_set_momentum_variation_on_bounce(const NativeContext& c, SimplePhysics& s) {
    s.variation_on_bounce = c.arg<float>(0);
}

void simple_physics_set_weight(const NativeContext& c, SimplePhysics& s) { s.weight = c.arg<float>(0); }

// A hook is the calling brain paired with the method word in argument 1; argument 0 is not read.
// Nothing checks for duplicates, so registering twice stores two entries.
void simple_physics_register_bounce_hook(const NativeContext& c, SimplePhysics& s) {
    s.bounce_hooks.emplace_back(calling_brain(c), c.arg<unsigned>(1));
}

// Removes every entry equal to the pair, so one call undoes repeated registrations. A pair that
// was not registered changes nothing.
void simple_physics_unregister_bounce_hook(const NativeContext& c, SimplePhysics& s) {
    std::erase(s.bounce_hooks, std::make_pair(calling_brain(c), std::uint32_t(c.arg<unsigned>(1))));
}

// Overloads are told apart by the parameter list in the signature text, as with the two forms of
// SetMomentum, so the text has to be kept exact. Natives that return a value or act on the actor
// handle a missing self themselves, and the rest rely on the wrappers.
constexpr NativeEntry kSimplePhysicsNatives[] = {
    {"CActor::class CPhysics Physics(int)", actor_physics},
    {"CActor::EnablePhysics()", actor_enable_physics},
    {"CActor::DisablePhysics()", actor_disable_physics},
    {"CPhysics::DeltaTick(float)", physics_delta_tick},
    {"CSimplePhysics::class CVector Momentum()", simple_physics_momentum},
    {"CPhysics::GetMomentum(class CVector)", physics_get_momentum},
    {"CSimplePhysics::float MomentumLength()", simple_physics_momentum_length},
    {"CPhysics::Enable()", on_state<physics_enable>},
    {"CPhysics::Disable()", on_state<physics_disable>},
    {"CSimplePhysics::SetMomentum(class CVector)", on_state<simple_physics_set_momentum>},
    {"CSimplePhysics::SetMomentumLocal(float,float,float)", on_state_local<simple_physics_set_momentum_local>},
    {"CSimplePhysics::SetMomentum(float,float,float)", on_state<simple_physics_set_momentum_floats>},
    {"CSimplePhysics::SetAcceleration(float,float,float)", on_state<simple_physics_set_acceleration>},
    {"CSimplePhysics::SetAcceleration(class CVector)", on_state<simple_physics_set_acceleration_vector>},
    {"CSimplePhysics::IncrementMomentum(float)", on_state<simple_physics_increment_momentum>},
    {"CSimplePhysics::IncrementMomentum(class CVector)", on_state<simple_physics_increment_momentum_vector>},
    {"CSimplePhysics::CapMomentum(float)", on_state<simple_physics_cap_momentum>},
    {"CSimplePhysics::SetMomentumLostOnBounce(float)", on_state<simple_physics_set_momentum_lost_on_bounce>},
    {"CSimplePhysics::SetMomentumMultiplierOnBounce(float)",
     on_state<simple_physics_set_momentum_multiplier_on_bounce>},
    {"CSimplePhysics::SetMomentumVariationOnBounce(float)", on_state<simple_physics_set_momentum_variation_on_bounce>},
    {"CSimplePhysics::SetWeight(float)", on_state<simple_physics_set_weight>},
    {"CSimplePhysics::RegisterBounceHook(class CClassExecutorInstance,Method(float))",
     on_state<simple_physics_register_bounce_hook>},
    {"CSimplePhysics::UnregisterBounceHook(class CClassExecutorInstance,Method(float))",
     on_state<simple_physics_unregister_bounce_hook>},
};

}  // namespace

void register_simple_physics_natives(World& world) {
    insert_natives(world, kSimplePhysicsNatives);
    // The loop variable is a reference, so the address passed on is that of the table entry and
    // stays valid after the loop. The first pass registers IncrementMomentumLocalX(float).
    for (const Axis& axis : kAxes)
        insert_native(world, std::string("CSimplePhysics::IncrementMomentumLocal") + axis.letter + "(float)",
                      on_state_local<increment_momentum_local_axis>, &axis);
}

}  // namespace game
