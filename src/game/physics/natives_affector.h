#pragma once
// Natives that switch actors on and off and reshape affectors at run time.

namespace game {

class World;

void register_affector_natives(World& world);

}  // namespace game
