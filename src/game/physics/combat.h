#pragma once
// The world's combat state, shared by the files of the combat natives:
// collision testers, single collisions and the danger delay timers. The
// world keeps it; combat_state(world) makes it empty on first use.
#include <cstdint>
#include <map>
#include <utility>

#include "game/world/game_object.h"

namespace game {

class World;

struct CombatState {
    struct DangerTimer {
        float delay = 0.0f;
        std::uint32_t stamp = 0;
    };
    std::map<const GameObject*, DangerTimer> danger_timers;  // by danger property
};

namespace combat {

CombatState& state(World& world);

}  // namespace combat

}  // namespace game
