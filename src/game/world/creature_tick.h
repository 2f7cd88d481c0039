#pragma once
// The creature tick and the fighter's own motion between ticks.
#include "game/world/game_object.h"

namespace game {
class World;
struct Brain;
}

namespace game {

// Pulls a fighter's momentum towards the velocity of the surface it stands
// on, by its traction; also used by the forces for moving surfaces.
void surface_friction(GameObject& fighter, float factor, const Vec3& surface_velocity);

// The first brain attached to the creature, or null.
Brain* first_brain(World& world, GameObject* creature);

}  // namespace game
