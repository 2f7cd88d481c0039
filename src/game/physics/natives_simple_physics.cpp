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

using namespace geom;

namespace {

// A change of the calling property's state; nothing without self.
template <class Change>
Native on_state(Change change) {
    return [change](const NativeContext& c) {
        if (GameObject* o = c.self()) change(c, c.world.simple_physics->state(o));
    };
}

// A change that needs the property's actor: v, given in the actor's axes,
// turned into world axes.
template <class Change>
Native on_state_local(Change change) {
    return [change](const NativeContext& c) {
        GameObject* o = c.self();
        if (!o) return;
        SimplePhysicsSystem& sp = *c.world.simple_physics;
        SimplePhysics& s = sp.state(o);
        GameObject* actor = sp.actor_of(o);
        if (!actor) return;
        change(c, s, actor->world());
    };
}

Vec3 floats(const NativeContext& c) { return {c.arg<float>(0), c.arg<float>(1), c.arg<float>(2)}; }

Vec3 vector_arg(const NativeContext& c) { return read_vec(c.mem(), c.arg<unsigned>(0)); }

Brain* calling_brain(const NativeContext& c) { return c.world.brain_of(c.executor); }

}  // namespace

void actor_physics(const NativeContext& c) {
    GameObject* o = c.self();
    const int i = c.arg<int>(0);
    std::uint32_t handle = 0;
    if (o && i >= 0) {
        const std::vector<GameObject*> list = c.world.simple_physics->physics_of(o);
        if (std::size_t(i) < list.size()) handle = list[std::size_t(i)]->handle;
    }
    c.ret_u32(handle);
}

void actor_enable_physics(const NativeContext& c) {
    if (GameObject* o = c.self()) o->physics_enabled = true;
}

void actor_disable_physics(const NativeContext& c) {
    if (GameObject* o = c.self()) o->physics_enabled = false;
}

void physics_delta_tick(const NativeContext& c) {
    GameObject* o = c.self();
    if (o && o->class_path == "Physics\\Simple") c.world.simple_physics->delta_tick(o);
}

void simple_physics_momentum(const NativeContext& c) {
    SimplePhysicsSystem& sp = *c.world.simple_physics;
    if (sp.momentum_block == 0) sp.momentum_block = c.world.memory.alloc(12, 8);
    GameObject* o = c.self();
    write_vec(c.mem(), sp.momentum_block, o ? sp.state(o).momentum : Vec3{});
    c.ret_u32(sp.momentum_block);
}

void physics_get_momentum(const NativeContext& c) {
    GameObject* o = c.self();
    write_vec(c.mem(), c.arg<unsigned>(0), o ? c.world.simple_physics->state(o).momentum : Vec3{});
}

void simple_physics_momentum_length(const NativeContext& c) {
    GameObject* o = c.self();
    c.ret_f32(o ? length(c.world.simple_physics->state(o).momentum) : 0.0f);
}

constexpr NativeEntry kSimplePhysicsNativesNatives[] = {
    {"CActor::class CPhysics Physics(int)", actor_physics},
    {"CActor::EnablePhysics()", actor_enable_physics},
    {"CActor::DisablePhysics()", actor_disable_physics},
    {"CPhysics::DeltaTick(float)", physics_delta_tick},
    {"CSimplePhysics::class CVector Momentum()", simple_physics_momentum},
    {"CPhysics::GetMomentum(class CVector)", physics_get_momentum},
    {"CSimplePhysics::float MomentumLength()", simple_physics_momentum_length},
};

void register_simple_physics_natives(World& world) {
    insert_natives(world, kSimplePhysicsNativesNatives);
    insert_native(world, "CPhysics::Enable()", on_state([](const NativeContext&, SimplePhysics& s) { s.enabled = true; }));
    insert_native(world, "CPhysics::Disable()",
                  on_state([](const NativeContext&, SimplePhysics& s) { s.enabled = false; }));
    insert_native(world, "CSimplePhysics::SetMomentum(class CVector)",
                  on_state([](const NativeContext& c, SimplePhysics& s) { s.momentum = vector_arg(c); }));
    insert_native(world, "CSimplePhysics::SetMomentumLocal(float,float,float)",
                  on_state_local([](const NativeContext& c, SimplePhysics& s, const qb::Transform& w) {
                      s.momentum = dir_to_world(w, floats(c));
                  }));
    insert_native(world, "CSimplePhysics::SetMomentum(float,float,float)",
                  on_state([](const NativeContext& c, SimplePhysics& s) { s.momentum = floats(c); }));
    insert_native(world, "CSimplePhysics::SetAcceleration(float,float,float)",
                  on_state([](const NativeContext& c, SimplePhysics& s) { s.acceleration = floats(c); }));
    insert_native(world, "CSimplePhysics::SetAcceleration(class CVector)",
                  on_state([](const NativeContext& c, SimplePhysics& s) { s.acceleration = vector_arg(c); }));
    insert_native(world, "CSimplePhysics::IncrementMomentum(float)",
                  on_state([](const NativeContext& c, SimplePhysics& s) {
                      const float old_length = length(s.momentum);
                      const float new_length = old_length + c.arg<float>(0);
                      if (!(new_length > 0.0f))
                          s.momentum = {0.0f, 0.0f, 0.0f};
                      else if (old_length > 0.0f)
                          s.momentum = scale(s.momentum, new_length / old_length);
                  }));
    insert_native(world, "CSimplePhysics::IncrementMomentum(class CVector)",
                  on_state([](const NativeContext& c, SimplePhysics& s) { s.momentum = add(s.momentum, vector_arg(c)); }));
    for (int axis = 0; axis < 3; ++axis) {
        const std::string letter(1, "XYZ"[axis]);
        insert_native(world, "CSimplePhysics::IncrementMomentumLocal" + letter + "(float)",
                      on_state_local([axis](const NativeContext& c, SimplePhysics& s, const qb::Transform& w) {
                          Vec3 v{};
                          v[std::size_t(axis)] = c.arg<float>(0);
                          s.momentum = add(s.momentum, dir_to_world(w, v));
                      }));
    }
    insert_native(world, "CSimplePhysics::CapMomentum(float)", on_state([](const NativeContext& c, SimplePhysics& s) {
                      const float cap = c.arg<float>(0);
                      const float l = length(s.momentum);
                      if (l > cap && l > 0.0f) s.momentum = scale(s.momentum, cap / l);
                  }));
    insert_native(world, "CSimplePhysics::SetMomentumLostOnBounce(float)",
                  on_state([](const NativeContext& c, SimplePhysics& s) { s.lost_on_bounce = c.arg<float>(0); }));
    insert_native(world, "CSimplePhysics::SetMomentumMultiplierOnBounce(float)",
                  on_state([](const NativeContext& c, SimplePhysics& s) { s.multiplier_on_bounce = c.arg<float>(0); }));
    insert_native(world, "CSimplePhysics::SetMomentumVariationOnBounce(float)",
                  on_state([](const NativeContext& c, SimplePhysics& s) { s.variation_on_bounce = c.arg<float>(0); }));
    insert_native(world, "CSimplePhysics::SetWeight(float)",
                  on_state([](const NativeContext& c, SimplePhysics& s) { s.weight = c.arg<float>(0); }));
    insert_native(world, "CSimplePhysics::RegisterBounceHook(class CClassExecutorInstance,Method(float))",
                  on_state([](const NativeContext& c, SimplePhysics& s) {
                      s.bounce_hooks.emplace_back(calling_brain(c), c.arg<unsigned>(1));
                  }));
    insert_native(world, "CSimplePhysics::UnregisterBounceHook(class CClassExecutorInstance,Method(float))",
                  on_state([](const NativeContext& c, SimplePhysics& s) {
                      std::erase(s.bounce_hooks, std::make_pair(calling_brain(c), std::uint32_t(c.arg<unsigned>(1))));
                  }));
}

}  // namespace game
