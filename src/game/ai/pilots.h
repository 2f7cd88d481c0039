#pragma once
// The pilot natives: a fighter's pilot object and record, its major stats,
// its varying stats and its difficulty.
namespace game {

class World;

void register_pilot_natives(World& world);

}  // namespace game
