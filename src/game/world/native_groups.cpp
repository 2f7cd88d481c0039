// Stand-ins for the native groups that later subsystems fill: each group
// replaces its function here when it arrives. The force group already
// answers its class test, which replaces the core group's.
#include "game/world/class_paths_stub.h"
#include "game/world/native_call.h"
#include "game/world/world.h"

namespace game {

void register_core_natives(World&) {}
void register_ai_natives(World&) {}
void register_combat_natives(World&) {}
void register_transform_natives(World&) {}
void register_particle_natives(World&) {}
void register_session_natives(World&) {}
void register_script_natives(World&) {}

void register_force_natives(World& world) {
    const auto& table = class_paths();
    const auto it = table.find("CommonForce");
    const std::string path = it == table.end() ? std::string() : it->second;
    insert_native(world, "CObject::bool IsCommonForce(class CObject)", [path](const NativeContext& c) {
        const GameObject* o = c.arg_object(0);
        c.ret_u32(o && !path.empty() && o->is(path) ? 1 : 0);
    });
}

void register_grapple_natives(World&) {}
void register_creature_natives(World&) {}
void register_need_natives(World&) {}
void register_music_natives(World&) {}
void register_simple_physics_natives(World&) {}
void register_observer_natives(World&) {}

}  // namespace game
