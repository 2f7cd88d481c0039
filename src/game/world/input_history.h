#pragma once
// The user's recent input as a short history of changes, and the input
// banks that list a fighter's special moves as steps to find in it.
#include <cstdint>

#include "data/objects_file.h"
#include "game/world/world.h"

namespace game {

// The nine direction bits, one per joystick direction, clockwise from up;
// a bit's number is its direction code.
enum DirectionBit : std::uint16_t {
    kDirUp = 0x1,
    kDirUpRight = 0x2,
    kDirRight = 0x4,
    kDirDownRight = 0x8,
    kDirDown = 0x10,
    kDirDownLeft = 0x20,
    kDirLeft = 0x40,
    kDirUpLeft = 0x80,
    kDirNeutral = 0x100,
};

// The button bits of an input record.
std::uint16_t input_buttons(const Input& input);
// The one direction bit of the four direction flags.
std::uint16_t input_direction(const Input& input);

// A fighter's input bank: move name -> its steps. A bank that does not
// parse is empty.
InputBank read_input_bank(const qb::ObjectsFile& file, const qb::ObjectInfo& info);
InputBank read_input_bank(qb::Bytes contents);

}  // namespace game
