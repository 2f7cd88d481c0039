/*
 * Decides what the view draws and where its camera sits by climbing parent links, with both camera
 * queries starting from one shared liveness test.
 */
#include "game/world/view_queries.h"

#include "game/world/session_records.h"

namespace game {

namespace {

// The object must not be null, and its parent chain must end.
const GameObject* top_of(const GameObject* o) {
    while (o->parent) o = o->parent;
    return o;
}

GameObject* live_camera(const World& world) {
    GameObject* camera = world.renderer_camera;
    if (!camera || !world.object(camera->handle) || !in_scene(camera)) return nullptr;
    return camera;
}

}  // namespace

bool shown(const World& world, const GameObject* object) {
    if (top_of(object)->gui) return false;
    const GameObject* session = world.scene_session_of(object);
    // An object without a session, or a world without a current one, passes this test.
    if (session && world.current_session) return session == world.current_session->root;
    return true;
}

std::string arena_key(World& world) {
    for (GameObject* o : world.scene_objects()) {
        if (!o->file || o->class_path != "Actor\\Creature\\Environment") continue;
        if (!shown(world, o)) continue;
        for (const auto& [key, file] : world.data.files)
            if (file.get() == o->file) return key;
    }
    return {};
}

GameObject* scene_camera(const World& world) {
    GameObject* camera = live_camera(world);
    for (const GameObject* o = camera; o; o = o->parent)
        if (o->has_fighter_stats) return nullptr;
    return camera;
}

GameObject* camera_fighter(const World& world, FunctionRef<bool(const GameObject*)> viewable) {
    // A fighter that viewable rejects does not stop the climb; an outer one may still be accepted.
    for (GameObject* o = live_camera(world); o; o = o->parent)
        if (o->has_fighter_stats && viewable(o)) return o;
    return nullptr;
}

}  // namespace game
