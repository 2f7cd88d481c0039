#pragma once
// Starting a match from a session master: the hook the menus and the command
// line call.
#include <optional>
#include <string>

#include "data/scene.h"
#include "game/world/world.h"
#include "ui/app_manager.h"

namespace app {

// The first "Description\SessionMaster" named name, files in key order.
std::optional<qb::ObjectRef> find_master(const qb::World& data, const std::string& name);

struct Launcher {
    game::World& world;
    game::ui::AppManager& apps;
    const std::int32_t& port;

    // Starts the master's first session; null when the master names none
    // (the user is notified).
    game::SessionState* launch(const qb::ObjectRef& master, bool single_player);
    // Adds the local client and begins the session while it is still current.
    void complete(game::SessionState* session);
};

// Joins the game at the address: false, with the reason in `error`, when it
// cannot (join and replay come with network play and recording).
bool join_game(const std::string& address, std::string& error);

}  // namespace app
