#pragma once
// The description readers the sessions ask: the casts a session master
// requires, the casts a modifier is a member of, and the model descriptions
// of a fighter description.
#include <vector>

#include "data/scene.h"

namespace game {

std::vector<qb::ObjectRef> required_casts(const qb::World& data, const qb::ObjectRef& master);
std::vector<qb::ObjectRef> modifier_member_casts(const qb::World& data, const qb::ObjectRef& description);
// Every "Description\\FighterModelDescription" whose class chunk names the
// fighter description's GUID, files in key order, objects in table order.
std::vector<qb::ObjectRef> fighter_models(const qb::World& data, const qb::ObjectRef& fighter_description);

}  // namespace game
