#pragma once
// The front of network play that the front end owns for the whole run: it
// hosts a started session or joins a server, owns the link and the network
// session, and runs the lobby by which a server admits, refuses or takes
// back clients before the session protocol speaks with them.
//
//   game::NetGame game(world);
//   game.notice = [](auto& title, auto& text) { ... };
//   game.host(session, game::net_options(world.settings), &error);
//   every frame: world.tick(game.frame_ms(step)); game.update();
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "data/md5.h"
#include "game/net/enet_link.h"
#include "game/net/net_session.h"
#include "game/net/server_info.h"

namespace game {

class World;
struct SessionClient;
struct SessionState;

// The join message (kind 2) as a server reads it.
struct JoinRequest {
    std::string protocol;
    std::uint16_t version = 0;
    std::string engine;
    qb::Md5Digest hash{};
    std::string player_name;
    std::string password;
};
// Reads the body after the head; false when it is short.
bool read_join(std::span<const std::uint8_t> message, JoinRequest& join);
net::Bytes join_message(const JoinRequest& join);

// The granted message (kind 4) as a client reads it.
struct JoinGrant {
    std::string server_name;
    qb::Guid master{};
    std::vector<qb::Guid> modifiers;
    std::uint32_t starting_match = 0;
    std::uint32_t max_clients = 0;
};
bool read_grant(std::span<const std::uint8_t> message, JoinGrant& grant);
net::Bytes grant_message(const JoinGrant& grant);

// A player's name as the lobby keeps it: at most this many bytes.
inline constexpr std::size_t kPlayerNameBytes = 64;
// A connected peer that has sent no join by then is dropped.
inline constexpr std::uint32_t kJoinWaitMs = 10000;
// An admitted client's old connection counts as gone (a join under its
// name from its host takes its place) only after this much silence.
inline constexpr std::uint32_t kReconnectSilenceMs = 6000;

class NetGame {
public:
    enum State : std::uint32_t { kIdle = 0, kHosting = 1, kJoining = 2, kJoined = 3, kClosed = 4 };

    explicit NetGame(World& world);
    ~NetGame();
    NetGame(const NetGame&) = delete;
    NetGame& operator=(const NetGame&) = delete;

    std::function<void(const std::string& title, const std::string& text)> notice;
    std::function<void()> joined;
    std::function<void()> left;

    bool host(SessionState& session, const NetOptions& options, std::string* error);
    bool join(const std::string& address, const NetOptions& options, std::string* error);
    void update();
    std::uint32_t frame_ms(std::uint32_t step);
    void close();
    void fail(const std::string& title, const std::string& text);

    State state() const { return state_; }
    NetSession* session() { return session_.get(); }
    net::EnetHost* link() { return link_.get(); }
    const qb::Md5Digest& data_hash() const { return hash_; }
    std::uint32_t session_id() const { return session_id_; }
    const std::map<net::EnetPeer*, SessionClient*>& clients() const { return clients_; }
    // The IPv4 hosts refused until a steady-clock time in ms.
    const std::map<std::uint32_t, std::int64_t>& bans() const { return bans_; }
    void ban(net::Endpoint* endpoint, std::uint32_t hours);

private:
    void lobby(net::EnetPeer* peer, const net::Packet& packet);
    void serve_join(net::EnetPeer* peer, const JoinRequest& join, bool read);
    void admit(net::EnetPeer* peer, const std::string& name, net::EnetPeer* old_peer);
    void start_client_session(std::span<const std::uint8_t> message);
    void send_grant(net::EnetPeer* peer);
    void handle_event(const net::EnetHost::Event& event, bool& stop);
    void drop_waiting_peers();
    SessionState* watched();
    // The hosted session made current while `work` runs.
    void as_current(SessionState* session, const std::function<void()>& work);

    World& world_;
    State state_ = kIdle;
    NetOptions options_;
    std::unique_ptr<net::EnetHost> link_;
    std::unique_ptr<NetSession> session_;
    SessionState* hosted_ = nullptr;
    net::EnetPeer* server_peer_ = nullptr;
    std::map<net::EnetPeer*, SessionClient*> clients_;
    // Peers not admitted yet, with the network time they connected.
    std::map<net::EnetPeer*, std::uint32_t> waiting_;
    qb::Md5Digest hash_{};
    std::uint32_t session_id_ = 0;
    std::map<std::uint32_t, std::int64_t> bans_;
};

}  // namespace game
