#pragma once
// The world services that sessions call and that the world runtime is still
// gaining (player indices).
// Each keeps the final name inside `standin`; when the world's own arrives
// the callers drop the namespace and this file goes.
#include <cstdint>
#include <string>
#include <vector>

#include "data/scene.h"

namespace game {

class World;
struct GameObject;

namespace standin {

// The player index; the all-AI switch makes everyone computer-controlled.
void set_user_controlled(World& world, GameObject* object, int index);

}  // namespace standin

}  // namespace game
