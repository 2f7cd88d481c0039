#pragma once
// What the game view shows of the world, and from where: facts of the
// simulation that the view asks every frame and the mixer every step.
#include <string>

#include "game/world/function_ref.h"
#include "game/world/world.h"

namespace game {

// Whether the game view draws the object: never under a GUI-layer root; an
// object of a session only while that session is current.
bool shown(const World& world, const GameObject* object);

// The key of the objects file of the first environment of the scene that
// the view shows; empty when there is none.
std::string arena_key(World& world);

// The render camera while it is live (still in the world and in the scene)
// and outside every fighter; else null.
GameObject* scene_camera(const World& world);

// The innermost fighter holding the live render camera that `viewable`
// accepts; null when the camera is gone, out of the scene, or held by none.
GameObject* camera_fighter(const World& world, FunctionRef<bool(const GameObject*)> viewable);

}  // namespace game
