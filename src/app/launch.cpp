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
    if (sessions.empty()) {
        apps.notify(master.info().name, "This match has no session to start.");
        return nullptr;
    }
    std::printf("launching %s (%s)%s\n", master.info().name.c_str(), sessions.front().info().name.c_str(),
                single_player ? ", single player" : "");
    game::SessionState* session = game::start_session(world, {sessions.front()});
    session->master_description = world.global_object(master);
    session->single_player = single_player;
    // Hosting waits for network play; a hosted launch plays locally.
    if (apps.satisfy_master_requirements(*session, [this, session] { complete(session); })) complete(session);
    return session;
}

void Launcher::complete(game::SessionState* session) {
    for (const std::shared_ptr<game::SessionState>& s : world.sessions)
        if (s.get() == session) world.current_session = s;
    if (world.current_session.get() != session) return;
    game::add_client(world, true, "User");
    game::begin_session(world);
    apps.set_registry_string("SinglePlayerPlayed", "1");
}

bool join_game(const std::string&, std::string& error) {
    error = "network play is not available";
    return false;
}

}  // namespace app
