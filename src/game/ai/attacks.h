#pragma once
// Whether a prepared attack may hit a victim, the recorded hits, the block
// test and the packed form of a hit effect.
#include <array>
#include <cstdint>
#include <vector>

#include "game/physics/combat_state.h"
#include "game/physics/contacts.h"
#include "game/world/game_object.h"

namespace game {

class World;

// The victim decision: records the hit and answers true when the attack
// may hit the victim now.
bool add_potential_victim(World& world, std::uint32_t record, AttackState& state, GameObject* victim);

// The first collision whose touched owner (not the attack's owner) the
// attack may hit: the hit point is written and the victim answered; null
// when none. A collision tester's pass hands its collisions here.
GameObject* connect_contacts(World& world, std::uint32_t record, AttackState& state,
                             const std::vector<Collision>& contacts);

// The block test of an attack travelling along `direction` against a
// defender, for the sectors of `mask`; writes the Blocked bit.
bool test_block(World& world, std::uint32_t record, GameObject* defender, const Vec3& direction, std::uint16_t mask);

// The hit-effect buffer of a record, and its reading back.
void pack_hit_effect(World& world, std::uint32_t record, std::vector<std::uint8_t>& out);
void unpack_hit_effect(World& world, std::uint32_t record, const std::vector<std::uint8_t>& in);

// Copies the fighter's spark effect to the point of a hit (rows: the spark's
// orientation, none for identity) and hands it to the particle system.
GameObject* spawn_hit_spark(World& world, GameObject& fighter, const Vec3& point, const std::array<Vec3, 3>* rows,
                            int kind, float strength);

void register_attack_natives(World& world);

}  // namespace game
