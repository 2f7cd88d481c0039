#pragma once
// A session's participants (clients), their connection to playing positions
// (slots), and the activation and completion of the user-interface managers
// its scripts show them.
#include <string>

#include "data/contents.h"
#include "game/session/session_records.h"

namespace game {

class World;
struct GameObject;

// Player names and descriptions come from scripts and peers: kept at most
// this long.
inline constexpr std::size_t kMaxPlayerText = 256;

SessionClient* add_client_to(World& world, SessionState& session, bool user_controlled, const std::string& player_name);
SessionClient* add_client(World& world, bool user_controlled, const std::string& player_name);
void connect_client(World& world, SessionState& session, SessionClient& client, SessionSlot& slot);
void drop_client(World& world, SessionState& session, SessionClient& client);
void remote_ui_activated(World& world, SessionState& session, GameObject* ui_manager, SessionClient* client);
void complete_ui(World& world, GameObject* ui_manager, const qb::Guid& chosen, const qb::Guid* chosen_model);

// A text from a script or a peer, cut to kMaxPlayerText bytes.
std::string bounded_text(const std::string& text);

}  // namespace game
