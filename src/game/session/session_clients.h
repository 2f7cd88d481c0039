#pragma once
// A session's participants (clients), their connection to playing positions
// (slots), and the activation and completion of the user-interface managers
// its scripts show them.
#include <cstdint>
#include <string>

#include "data/contents.h"
#include "game/world/session_records.h"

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

// The most player clients a session may be given from outside (settings,
// peers).
inline constexpr std::int32_t kMostPlayerClients = 256;

// Values from peers enter through these. A vote counts only on a client of
// the session other than the voter, and replaces the voter's earlier vote on
// it; false when refused.
bool record_vote(SessionState& session, SessionClient& voter, std::int32_t vote, std::uint32_t network_id);
// A player count from settings or a peer: 16 in place of a value that is
// not positive, at most kMostPlayerClients.
void set_max_player_clients(SessionState& session, std::int64_t count);

}  // namespace game
