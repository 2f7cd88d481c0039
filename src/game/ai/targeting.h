#pragma once
// Targeting and interest: pilots, teams, enemies, how interesting a
// creature is, whom a fighter looks at, and how its attacks suit it.
#include <cstdint>

namespace game {

class World;
struct GameObject;
struct Pilot;

// The pilot record an object flies by: its own, its fighter's, or that of
// the fighter's first child that has one.
Pilot* pilot_of(GameObject* o);
// The first child of a fighter whose class path is exactly the pilot's.
GameObject* pilot_object(GameObject* fighter);
// The nearest object from o up (o itself first when `self_first`) that is a fighter.
GameObject* fighter_above(GameObject* o, bool self_first);

// How well a kind of attack suits the fighter now: used kinds lose
// affinity, the others recover every 500 ms.
float attack_affinity(float time, GameObject& fighter, std::uint32_t flags);
// The fighter's attack range, never below 40.
float attack_range(World& world, GameObject& fighter);

// Chooses the pilot's best enemy among what its fighter wants and orders
// the fighter to attack it.
void attack_best_enemy(World& world, GameObject& pilot, float priority);

void register_targeting_natives(World& world);

}  // namespace game
