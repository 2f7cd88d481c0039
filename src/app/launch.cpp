/*
 * Turns a session master into a running match, or joins one on a server. Launcher::launch starts
 * the session, sets its client limit, hosts it when it isn't single player, and then waits on the
 * master's requirements; complete() does the rest, either at once or from a callback. Both launch
 * and join_game take their network options from net_options_for.
 */
#include "app/launch.h"

#include <cstdio>

#include "game/session/session_clients.h"
#include "game/session/session_life.h"
#include "game/world/references.h"

namespace app {

std::optional<qb::ObjectRef> find_master(const qb::World& data, const std::string& name) {
    for (const auto& [key, file] : data.files) {
        for (std::uint32_t i = 0; i < file->objects.size(); ++i) {
            const qb::ObjectInfo& info = file->objects[i];
            if (info.class_path == "Description\\SessionMaster" && info.name == name) return qb::ObjectRef{file.get(), i};
        }
    }
    return std::nullopt;
}

game::SessionState* Launcher::launch(const qb::ObjectRef& master, bool single_player) {
    const std::vector<qb::ObjectRef> sessions = game::passive_references(world.data, master);
    // Checked before anything starts, because sessions.front() below needs an entry.
    if (sessions.empty()) {
        apps.notify(master.info().name, "This match has no session to start.");
        return nullptr;
    }
    std::printf("launching %s (%s)%s\n", master.info().name.c_str(), sessions.front().info().name.c_str(),
                single_player ? ", single player" : "");
    game::SessionState* session = game::start_session(world, {sessions.front()});
    session->master_description = world.global_object(master);
    session->single_player = single_player;
    // Read for single-player launches too, which take 20 whatever it says.
    const std::int32_t max_clients = net::decimal_value(game::reg_str(world.settings, "Network\\Max Clients"));
    if (single_player) {
        session->max_player_clients = 20;
    } else {
        // A setting of 8 allows 8 clients; 0 or a negative number falls back to 16.
        session->max_player_clients = max_clients > 0 ? max_clients : 16;
        std::string error;
        // A failed host is reported, but the launch goes on with the session.
        if (!net.host(*session, net_options_for(world, port), &error)) apps.notify("Unable To Host", error);
    }
    // A true result completes the launch here; otherwise that is left to the callback.
    if (apps.satisfy_master_requirements(*session, [this, session] { complete(session); })) complete(session);
    return session;
}

void Launcher::complete(game::SessionState* session) {
    for (const std::shared_ptr<game::SessionState>& s : world.sessions)
        if (s.get() == session) world.current_session = s;
    // The pointer is only compared up to here, never followed, as the session may have gone by the
    // time the callback runs. If it is no longer in the world's list and isn't current, nothing is
    // begun.
    if (world.current_session.get() != session) return;
    game::add_client(world, true, "User");
    game::begin_session(world);
    apps.set_registry_string("SinglePlayerPlayed", "1");
}

game::NetOptions net_options_for(const game::World& world, std::int32_t port) {
    game::NetOptions options = game::net_options(world.settings);
    // The range check comes before the narrowing cast, which would turn 70000 into 4464. Out of
    // range, the port of the settings stays.
    if (port >= 1 && port <= 65535) options.port = std::uint16_t(port);
    return options;
}

bool join_game(game::World& world, game::NetGame& net, std::int32_t port, const std::string& address,
               const std::string& password, std::string* error) {
    game::NetOptions options = net_options_for(world, port);
    // The hosting password is this machine's own: it goes to no server.
    options.server_password = password;
    net.close();
    return net.join(address, options, error);
}

}  // namespace app
