#pragma once
// The 3D view of the run's world: the fighters the world asked for, the
// viewed fighter and the arena. Drawing comes with the renderer.
#include <string>
#include <vector>

#include "app/fighter.h"
#include "game/world/world.h"

namespace app {

class GameView {
public:
    explicit GameView(game::World& world) : world(world) {}

    // Installs the world's fighter factory and slot hook.
    void wire_session();
    // The key of the objects file of the first environment of the scene.
    std::string find_arena() const;
    // The render camera when it is live, in the scene and outside fighters.
    game::GameObject* scene_camera() const;
    // The fighter the view shows: the one whose tree holds the render camera,
    // else the default one (game_view_ear.cpp).
    Fighter* viewed_fighter() const;
    // Where the listener stands and looks, for the mixer.
    qb::Transform ear() const;

    game::World& world;
    std::vector<Fighter*> fighters;
    Fighter* default_viewed = nullptr;
    std::string arena_key;

private:
    void slot_taken(game::GameObject* creature, int slot);
};

}  // namespace app
