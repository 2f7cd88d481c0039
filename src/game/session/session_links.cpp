// Stand-ins for world services the sessions call (see session_links.h).
#include "game/session/session_links.h"

#include "game/world/game_object.h"
#include "game/world/world.h"

namespace game::standin {

void set_user_controlled(World& world, GameObject* object, int index) {
    if (!object) return;
    object->user_index = world.all_ai ? -1 : index;
}

}  // namespace game::standin
