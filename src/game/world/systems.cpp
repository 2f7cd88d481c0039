// The native groups of the systems that have no natives of their own yet.
#include "game/world/systems.h"

#include <cstdio>
#include <cstdlib>

#include "game/world/native_call.h"
#include "game/world/world.h"
#include "data/switches.h"

namespace game {

void register_music_natives(World&) {}

}  // namespace game
