#pragma once
// The world services that sessions call and that the world runtime is still
// gaining (player indices, the description readers).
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

// Description readers: the casts a master requires and a modifier is a
// member of, a fighter description's models, a description's casts.
std::vector<qb::ObjectRef> required_casts(const qb::World& data, const qb::ObjectRef& master);
std::vector<qb::ObjectRef> modifier_member_casts(const qb::World& data, const qb::ObjectRef& description);
std::vector<qb::ObjectRef> fighter_models(const qb::World& data, const qb::ObjectRef& fighter_description);
std::vector<qb::ObjectRef> description_references(const qb::World& data, const qb::ObjectRef& description);

}  // namespace standin

}  // namespace game
