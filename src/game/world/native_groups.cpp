// Stand-ins for the native groups of the core and script natives, until
// those arrive: each replaces its function here. (The groups of the other
// subsystems have their stand-ins with the other services.)
#include "game/world/native_call.h"

namespace game {

void register_script_natives(World&) {}

}  // namespace game
