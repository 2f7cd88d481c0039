#pragma once
// The attack record that scripts fill: its preparation and its natives.
#include <cstdint>

namespace game {

class World;

// Begins a new attack of the record: a new serial and key, cleared flags
// and hit-stream count. `method` is the index of the calling script method.
void prepare_attack(World& world, std::uint32_t record, std::uint32_t method, std::uint32_t argument);

// Registers the attack-record natives of the combat group.
void register_attack_record_natives(World& world);

}  // namespace game
