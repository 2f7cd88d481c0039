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

NativeTable affector_natives() {
    NativeTable rows;
    rows.emplace_back("CActor::Activate()", [](const NativeContext& c) {
        GameObject* o = c.self();
        if (!o || o->listed) return;
        // The flag decides whether the branch's affectors are listed.
        c.world.affectors_changed();
        if (o->destroyed) {
            o->listed = true;
            return;
        }
        const bool was_in_scene = in_scene(o);
        o->listed = true;
        if (!was_in_scene && in_scene(o)) c.world.prepare_branch(o);
    });
    rows.emplace_back("CActor::Deactivate()", [](const NativeContext& c) {
        GameObject* o = c.self();
        if (!o) return;
        o->listed = o->listed_2 = false;
        c.world.affectors_changed();
    });
    rows.emplace_back("CAffector::SetOwnerActor(class CActor)", [](const NativeContext& c) {
        if (GameObject* o = c.self()) o->assigned_owner = c.arg_object(0);
    });
    rows.emplace_back("CAffector::class CActor OwnerActor()", [](const NativeContext& c) {
        GameObject* o = c.self();
        GameObject* owner = o ? c.world.affector_owner(o) : nullptr;
        c.ret_u32(owner ? owner->handle : 0);
    });
    rows.emplace_back("CSphereAffector::SetHotspot(float)", setter([](GameObject& o, float v) { o.sphere[0] = v; }));
    rows.emplace_back("CSphereAffector::SetFalloff(float)", setter([](GameObject& o, float v) { o.sphere[1] = v; }));
    for (int axis = 0; axis < 3; ++axis) {
        const std::string letter(1, char('X' + axis));
        rows.emplace_back("CBoxAffector::SetLower" + letter + "(float)",
                      setter([axis](GameObject& o, float v) { o.box[std::size_t(axis)] = v; }));
        rows.emplace_back("CBoxAffector::SetUpper" + letter + "(float)",
                      setter([axis](GameObject& o, float v) { o.box[std::size_t(axis) + 3] = v; }));
    }
    rows.emplace_back("CConeAffector::SetUmbra(float)", setter([](GameObject& o, float v) { o.cone[4] = v; }));
    rows.emplace_back("CConeAffector::SetPenumbra(float)", setter([](GameObject& o, float v) { o.cone[5] = v; }));
    rows.emplace_back("CConeAffector::SetNear(float)", setter([](GameObject& o, float v) {
                      o.cone[0] = v;                       // aux
                      o.cone[1] = v;                       // reach_min
                      o.cone[2] = std::max(o.cone[2], v);  // near
                  }));
    rows.emplace_back("CConeAffector::SetFar(float)", setter([](GameObject& o, float v) {
                      o.cone[2] = v;
                      o.cone[3] = v;
                  }));
    rows.emplace_back("CConeAffector::float Far()", [](const NativeContext& c) {
        GameObject* o = c.self();
        c.ret_f32(o ? cone_far(*o) : 0.0f);
    });
    return rows;
}

void register_affector_natives(World& world) {
    for (auto& [signature, fn] : affector_natives()) insert_native(world, signature, std::move(fn));
}

}  // namespace game
