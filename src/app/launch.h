#pragma once
// Starting a match from a session master: the hook the menus and the command
// line call.
#include <optional>
#include <string>

#include "data/scene.h"
#include "game/net/net_game.h"
#include "game/world/world.h"
#include "ui/app_manager.h"

namespace app {

// The first "Description\SessionMaster" named name, files in key order.
std::optional<qb::ObjectRef> find_master(const qb::World& data, const std::string& name);

struct Launcher {
    game::World& world;
    game::ui::AppManager& apps;
    const std::int32_t& port;
    game::NetGame& net;

    // Starts the master's first session; null when the master names none
    // (the user is notified).
    game::SessionState* launch(const qb::ObjectRef& master, bool single_player);
    // Adds the local client and begins the session while it is still current.
    void complete(game::SessionState* session);
};

// The network options of the settings, the command line's port (when it is
// one a socket can use) in place of theirs.
game::NetOptions net_options_for(const game::World& world, std::int32_t port);

// Closes the network game and joins the server at the address with the
// password given (an empty one unless the player typed one for this
// server): false, with the reason in `error`, when it cannot start.
bool join_game(game::World& world, game::NetGame& net, std::int32_t port, const std::string& address,
               const std::string& password, std::string* error);

}  // namespace app
