#pragma once
// Fighter guidance: during an attack, turn a fighter towards (and perhaps
// move it to) the actor it hit, the actor that hit it, or the nearest
// fighter in front of it, for a counted number of creature ticks.
namespace game {

class World;

void register_guidance_natives(World& world);

}  // namespace game
