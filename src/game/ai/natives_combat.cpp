// The combat native group.
#include "game/ai/attacks.h"
#include "game/ai/combat_state.h"
#include "game/ai/guidance.h"
#include "game/world/services.h"
#include "game/world/world.h"

namespace game {

void register_combat_natives(World& world) {
    register_attack_record_natives(world);
    register_attack_natives(world);
    register_guidance_natives(world);
}

}  // namespace game
