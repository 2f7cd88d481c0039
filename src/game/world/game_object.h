#pragma once
// One game object: a row of an objects file brought to life, or an object
// made at run time. Being filled in; see world.h.
#include <cstdint>
#include <string>
#include <vector>

namespace game {

struct GameObject;

}  // namespace game
