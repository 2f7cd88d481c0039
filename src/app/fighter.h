#pragma once
// Turning a fighter's objects file into a fighter that lives in the world.
#include <string>

#include "assets/anim.h"
#include "game/world/brain.h"
#include "game/world/world.h"

namespace app {

// The world keeps the record of every fighter set up, for its whole life.
using Fighter = game::World::FighterRecord;

// Sets up one fighter from the objects file keyed name. Records live as long
// as the world: the fighter's object points into its record. Raises
// std::runtime_error "no fighter file NAME" or "fighter actor or class not found".
Fighter& setup_fighter(game::World& world, const std::string& name, bool player, bool with_stats);

}  // namespace app
