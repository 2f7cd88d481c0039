#pragma once
// Natives that switch actors on and off and reshape affectors at run time.
#include <string>
#include <utility>
#include <vector>

#include "game/world/native_call.h"

namespace game {

class World;

// Signatures with their functions, in the order they are registered.
using NativeTable = std::vector<std::pair<std::string, Native>>;

// The 17 actor and affector natives, in their places 97 to 113 of the
// combat group.
NativeTable affector_natives();
void register_affector_natives(World& world);

}  // namespace game
