#pragma once
// The transform group: natives that place, move, turn and aim actors, work
// on coordinate-system values, drive actors along recorded paths and answer
// the renderer's camera and projection questions; and the per-object
// orientation blocks whose changes go back into their objects.
#include <cstdint>

#include "game/natives/rotation.h"

namespace vm {
class Memory;
}

namespace game {

class World;
struct GameObject;

// After a coordinate-system native changed the value at `address`: when the
// value is the orientation block of a live object, the object takes the new
// rows as its local rotation at once.
void write_back_orientation(World& world, vm::Memory& memory, std::uint32_t address);

// A turn of the fighter's pelvis, applied at the next pose validation.
void anim_rotate(GameObject& object, int axis, float angle);

}  // namespace game
