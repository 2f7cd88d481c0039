#include "app/game_view.h"

#include <cstdio>

#include "game/world/session_records.h"

namespace app {

namespace {

const game::GameObject* top_of(const game::GameObject* o) {
    while (o->parent) o = o->parent;
    return o;
}

}  // namespace

void GameView::wire_session() {
    world.fighter_factory = [this](const qb::ObjectRef& ref) {
        Fighter& f = setup_fighter(world, ref.info().name, false, false);
        fighters.push_back(&f);
        return f.object;
    };
    world.slot_hook = [this](game::GameObject* creature, int slot) { slot_taken(creature, slot); };
}

void GameView::slot_taken(game::GameObject* creature, int slot) {
    if (slot == 0) {
        for (Fighter* f : fighters)
            if (f->object == creature) {
                default_viewed = f;
                break;
            }
    }
    if (default_viewed) world.viewed_fighter = default_viewed->object;
    const std::string team = creature->team >= 0 ? ", team " + std::to_string(creature->team) : std::string();
    std::printf("slot %d: %s%s%s\n", slot, creature->name.c_str(), creature->user_input ? " (player)" : " (computer)",
                team.c_str());
}

std::string GameView::find_arena() const {
    for (game::GameObject* o : world.scene_objects()) {
        if (!o->file || o->class_path != "Actor\\Creature\\Environment") continue;
        if (top_of(o)->gui) continue;
        const game::GameObject* session = world.scene_session_of(o);
        if (session && world.current_session && session != world.current_session->root) continue;
        for (const auto& [key, file] : world.data.files)
            if (file.get() == o->file) return key;
    }
    return {};
}

game::GameObject* GameView::scene_camera() const {
    game::GameObject* camera = world.renderer_camera;
    if (!camera || !world.object(camera->handle) || !game::in_scene(camera)) return nullptr;
    for (const game::GameObject* o = camera; o; o = o->parent)
        if (o->has_fighter_stats) return nullptr;
    return camera;
}

}  // namespace app
