#pragma once
// The world of one running game. Being filled in.
#include "game/world/game_object.h"

namespace game {

class World;

}  // namespace game
