// The listener's placement: the scene camera's, or the viewed fighter's
// camera actor and listener.
#include "app/game_view.h"

namespace app {

namespace {

// The first object of that name below `root`, depth first: each child, then
// its own subtree, before the next child. A damaged tree ends with the store.
const game::GameObject* find_below(const game::GameObject& root, std::string_view name, std::size_t bound) {
    std::vector<std::pair<const game::GameObject*, std::size_t>> stack{{&root, 0}};
    for (std::size_t visited = 0; !stack.empty() && visited <= bound;) {
        auto& [node, next] = stack.back();
        if (next >= node->children.size()) {
            stack.pop_back();
            continue;
        }
        const game::GameObject* child = node->children[next++];
        ++visited;
        if (child->name == name) return child;
        stack.emplace_back(child, 0);
    }
    return nullptr;
}

}  // namespace

Fighter* GameView::viewed_fighter() const {
    const game::GameObject* camera = world.renderer_camera;
    if (!camera || !world.object(camera->handle) || !game::in_scene(camera)) return default_viewed;
    for (const game::GameObject* o = camera; o; o = o->parent) {
        if (!o->has_fighter_stats) continue;
        for (Fighter* f : fighters)
            if (f->object == o) return f;
    }
    return default_viewed;
}

qb::Transform GameView::ear() const {
    if (const game::GameObject* camera = scene_camera()) return camera->world();
    const Fighter* fighter = viewed_fighter();
    if (!fighter || !fighter->object) return {};
    const game::GameObject& body = *fighter->object;
    const std::size_t bound = world.objects.size();
    const game::GameObject* eyes = find_below(body, "CameraActor", bound);
    if (!eyes) eyes = &body;
    const game::GameObject* ears = find_below(body, "Listener", bound);
    if (!ears) ears = eyes;
    qb::Transform placement = eyes->world();
    const qb::Transform at = ears->world();
    for (int i = 9; i < 12; ++i) placement.m[i] = at.m[i];
    return placement;
}

}  // namespace app
