#pragma once
// Natives that switch actors on and off and reshape affectors at run time.
#include <span>

#include "game/world/native_call.h"

namespace game {

class World;

// The actor and affector natives but the box bounds (a family bound in a
// loop), in the order they are bound.
std::span<const NativeEntry> affector_natives();
void register_affector_natives(World& world);

}  // namespace game
