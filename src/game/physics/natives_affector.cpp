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
template <class Set>
Native setter(Set set) {
    return [set](const NativeContext& c) {
        if (GameObject* o = c.self()) set(*o, c.arg<float>(0));
    };
}

}  // namespace

void register_affector_natives(World& world) {
    insert_native(world, "CActor::Activate()", [](const NativeContext& c) {
        GameObject* o = c.self();
        if (!o || o->listed) return;
        if (o->destroyed) {
            o->listed = true;
            return;
        }
        const bool was_in_scene = in_scene(o);
        o->listed = true;
        if (!was_in_scene && in_scene(o)) c.world.prepare_branch(o);
    });
    insert_native(world, "CActor::Deactivate()", [](const NativeContext& c) {
        if (GameObject* o = c.self()) o->listed = o->listed_2 = false;
    });
    insert_native(world, "CAffector::SetOwnerActor(class CActor)", [](const NativeContext& c) {
        if (GameObject* o = c.self()) o->assigned_owner = c.arg_object(0);
    });
    insert_native(world, "CAffector::class CActor OwnerActor()", [](const NativeContext& c) {
        GameObject* o = c.self();
        GameObject* owner = o ? c.world.affector_owner(o) : nullptr;
        c.ret_u32(owner ? owner->handle : 0);
    });
    insert_native(world, "CSphereAffector::SetHotspot(float)", setter([](GameObject& o, float v) { o.sphere[0] = v; }));
    insert_native(world, "CSphereAffector::SetFalloff(float)", setter([](GameObject& o, float v) { o.sphere[1] = v; }));
    for (int axis = 0; axis < 3; ++axis) {
        const std::string letter(1, char('X' + axis));
        insert_native(world, "CBoxAffector::SetLower" + letter + "(float)",
                      setter([axis](GameObject& o, float v) { o.box[std::size_t(axis)] = v; }));
        insert_native(world, "CBoxAffector::SetUpper" + letter + "(float)",
                      setter([axis](GameObject& o, float v) { o.box[std::size_t(axis) + 3] = v; }));
    }
    insert_native(world, "CConeAffector::SetUmbra(float)", setter([](GameObject& o, float v) { o.cone[4] = v; }));
    insert_native(world, "CConeAffector::SetPenumbra(float)", setter([](GameObject& o, float v) { o.cone[5] = v; }));
    insert_native(world, "CConeAffector::SetNear(float)", setter([](GameObject& o, float v) {
                      o.cone[0] = v;                       // aux
                      o.cone[1] = v;                       // reach_min
                      o.cone[2] = std::max(o.cone[2], v);  // near
                  }));
    insert_native(world, "CConeAffector::SetFar(float)", setter([](GameObject& o, float v) {
                      o.cone[2] = v;
                      o.cone[3] = v;
                  }));
    insert_native(world, "CConeAffector::float Far()", [](const NativeContext& c) {
        GameObject* o = c.self();
        c.ret_f32(o ? cone_far(*o) : 0.0f);
    });
}


}  // namespace game
