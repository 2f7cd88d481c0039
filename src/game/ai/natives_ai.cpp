// The AI native group.
#include "game/ai/command_queue.h"
#include "game/ai/targeting.h"
#include "game/world/services.h"
#include "game/world/world.h"

namespace game {

void register_ai_natives(World& world) {
    register_command_natives(world);
    register_targeting_natives(world);
}

}  // namespace game
