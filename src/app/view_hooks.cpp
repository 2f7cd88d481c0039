// The game view's hooks in the world: the fighters it makes for the session
// and the slots they take, each printed as the run's log shows it.
#include <cstdio>
#include <string>

#include "app/game_view.h"

namespace app {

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

}  // namespace app
