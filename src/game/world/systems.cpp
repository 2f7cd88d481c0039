// The renderer's camera, and the native groups of the systems that have no
// natives of their own yet.
#include "game/world/systems.h"

#include <cstdio>
#include <cstdlib>

#include "game/world/native_call.h"
#include "game/world/world.h"
#include "data/switches.h"

namespace game {

void set_renderer_camera(World& world, GameObject* object) {
    if (!object) return;
    world.renderer_camera = object;
    static const bool trace = qb::switch_on(qb::Switch::kDebugObserver);
    if (trace)
        std::fprintf(stderr, "[camera %u] %s%s%s\n", world.frame, object->name.c_str(), object->parent ? " under " : "",
                     object->parent ? object->parent->name.c_str() : "");
    world.renderer->camera_changed(object);
    world.send_event(world.create("Renderer", "Renderer"), new_event(world, "RendererSetCamera"));
}

void register_particle_natives(World&) {}
void register_observer_natives(World&) {}

}  // namespace game
