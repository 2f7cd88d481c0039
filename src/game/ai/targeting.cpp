// Teams and enemies of the fighters the world has linked.
#include "game/world/services.h"
#include "game/world/world.h"

namespace game {

int World::faction_team(std::uint32_t handle) {
    GameObject* faction = object(handle);
    if (!faction) return 0;
    const auto values = object_values.find(faction);
    if (values == object_values.end()) return 0;
    const auto value = values->second.find("TeamIndex");
    return value == values->second.end() ? 0 : std::int32_t(value->second.word);
}

std::vector<GameObject*> World::linked_fighters(GameObject& o) {
    std::vector<GameObject*> out;
    for (std::uint32_t h : o.opponents) {
        GameObject* other = object(h);
        if (other && other != &o && !other->destroyed && in_scene(other)) out.push_back(other);
    }
    return out;
}

std::vector<GameObject*> World::enemies_of(GameObject& o) {
    std::vector<GameObject*> out;
    for (GameObject* other : linked_fighters(o))
        if (o.team < 0 || other->team != o.team) out.push_back(other);
    return out;
}

}  // namespace game
