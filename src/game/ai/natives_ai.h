#pragma once
// The AI native group (declared with the world's services as
// `register_ai_natives`) and the controller natives it registers.
namespace game {

class World;

// The natives through which controller scripts set and read a fighter's
// held actions and directions.
void register_controller_natives(World& world);

}  // namespace game
