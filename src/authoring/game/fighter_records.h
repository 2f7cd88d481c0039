#pragma once
// The stored records of creatures and fighters: the creature rate, the
// fighter stats, pilots and input banks.
//
//   authoring::InputBankRecord bank;
//   bank.entries.push_back({"Punch", {{.buttons = 1, .mask = 1}}});
//   game::InputBank read = game::read_input_bank(bank.bytes());
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "authoring/assets/asset_records.h"
#include "authoring/objects_builder.h"
#include "game/world/world.h"

namespace authoring {

// What the rate chunk may go on with after the rate: the creature's state
// flags, in the place of the interest (whose float is the `third` u32).
// Version 4 stores the identity bits as a u32 and the two capture
// switches as squeezed integers; versions 2 and 3 store four bytes that
// stand for identity bits (version 3 then the two switches too).
struct CreatureStateFlags {
    std::uint32_t delta_ticked = 0;
    std::uint32_t third = 0;  // the u32 after the delta value, not used
    std::uint32_t identity = 0x16;  // version 4
    std::array<std::uint8_t, 4> identity_bytes{};  // versions 2 and 3
    std::uint32_t capture_position = 0;  // 1: the states hold the position
    std::uint32_t capture_orientation = 0;
};

// A creature's data: the actor chunk, then the rate chunk (version 2 to 4,
// the rate its first u32; with an interest, a second u32 0 and the float;
// or with state flags, those).
struct CreatureRecord {
    Actor actor = Actor{}.flags(0xE);
    std::uint8_t rate_version = 2;
    std::uint32_t rate = 20;
    std::optional<float> interest = std::nullopt;
    std::optional<CreatureStateFlags> state_flags = std::nullopt;
    Bytes bytes() const;  // the object's contents
};

// The stored fighter stats: 30 base floats, the flag word and the extension
// float, then 24 extension floats; a fighter's last chunk.
struct FighterStatsRecord {
    std::uint8_t version = 2;
    std::array<float, 30> base{};
    std::optional<std::uint16_t> flags = std::uint16_t(0);
    float extension = 0.0f;
    std::optional<std::array<float, 24>> more;
    std::size_t body_bytes() const;
    Bytes bytes() const;  // the chunk
};

struct FighterRecord {
    CreatureRecord creature;
    FighterStatsRecord stats;
};

// One AI stat of a stored pilot: level, variation, shape.
struct PilotStatRecord {
    std::uint32_t level = 4;
    std::uint32_t variation = 1;
    std::uint32_t shape = 0;
};

// A pilot description's data: one chunk of version 4.
struct PilotRecord {
    std::uint8_t version = 4;
    std::array<std::array<float, 3>, 3> colors{{{0.75f, 0.78f, 0.82f}, {0.1f, 0.35f, 0.85f}, {1.0f, 0.8f, 0.15f}}};
    std::array<float, 4> ratings{50, 50, 50, 50};
    std::array<PilotStatRecord, 31> stats{};  // in stored order
    std::optional<std::uint32_t> sex = 0;
    Bytes bytes() const;
};

// An input bank's contents: a chunk head, the bank's name, then the entries.
struct InputBankRecord {
    std::uint8_t version = 1;
    std::string name = "Bank";
    std::vector<std::pair<std::string, std::vector<game::InputRequirement>>> entries;
    std::optional<std::uint32_t> entry_count;  // what is stored instead of the real count
    std::optional<std::uint32_t> first_count;  // the first entry's stored requirement count
    Bytes bytes() const;
};

}  // namespace authoring
