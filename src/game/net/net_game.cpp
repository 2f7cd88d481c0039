/*
 * Takes a networked match from connection to play, for the hosting and the joining game alike. A
 * new connection first speaks lobby messages: the client sends a join request, serve_join refuses
 * it or lets admit tie the connection to a SessionClient, and the grant makes the client launch
 * the same match. From then on the peer's packets belong to NetSession. update drives all this
 * once per call: it checks that the session still lives, handles link events, reads the lobby and
 * then runs the session. Handlers may close the game and destroy the link, so update tests link_
 * again after them.
 */
#include "game/net/net_game.h"

#include <chrono>
#include <cstdio>
#include <random>

#include "game/net/net_wire.h"
#include "game/session/session_clients.h"
#include "game/session/session_life.h"
#include "game/world/game_object.h"
#include "game/world/references.h"
#include "game/world/session_records.h"
#include "game/world/world.h"

namespace game {

namespace {

// Sent in the join request and compared by the server with kNetProtocolVersion; the two must agree
// or the join is refused.
constexpr std::uint16_t kLobbyVersion = 1;
constexpr const char* kPlayerDefault = "Player";

// Ban ends are kept on this monotonic clock, so changing the system time neither shortens nor
// lengthens a ban.
std::int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string name_or_default(const std::string& name) { return name.empty() ? kPlayerDefault : name; }

void send_refusal(net::EnetPeer* peer, const std::string& reason) {
    LobbyWriter w = lobby_message(kRefused);
    w.str(reason);
    peer->send(net::Channel::kReliable, std::move(w.bytes));
}

// Gives an empty GUID for an object that has no file or whose index lies outside it.
qb::Guid source_guid(const GameObject* o) {
    if (!o || !o->file || o->index >= o->file->objects.size()) return {};
    return o->file->objects[o->index].guid;
}

}  // namespace

// Starts at offset 3, behind the packet byte and the two-byte kind. The fields must be read in the
// order join_message writes them. On false the request may be partly filled.
bool read_join(std::span<const std::uint8_t> message, JoinRequest& join) {
    LobbyReader in(message, 3);
    join.protocol = in.str();
    join.version = in.u16();
    join.engine = in.str();
    const std::span<const std::uint8_t> hash = in.raw(join.hash.size());
    if (in.ok()) std::copy(hash.begin(), hash.end(), join.hash.begin());
    join.player_name = in.str();
    join.password = in.str();
    return in.ok();
}

net::Bytes join_message(const JoinRequest& join) {
    LobbyWriter w = lobby_message(kJoin);
    w.str(join.protocol);
    w.u16(join.version);
    w.str(join.engine);
    w.raw(join.hash);
    w.str(join.player_name);
    w.str(join.password);
    return std::move(w.bytes);
}

bool read_grant(std::span<const std::uint8_t> message, JoinGrant& grant) {
    LobbyReader in(message, 3);
    // These two words are written as 0 by grant_message and skipped here, but they must be read to
    // reach the name.
    in.u16();
    in.u16();
    grant.server_name = in.str();
    const auto guid_at = [&in](qb::Guid& g) {
        const std::span<const std::uint8_t> b = in.raw(sizeof g.bytes);
        if (in.ok()) std::copy(b.begin(), b.end(), g.bytes.begin());
    };
    guid_at(grant.master);
    // Each GUID takes 16 bytes: with 40 bytes left a count of 2 passes and a count of 3 fails.
    const std::uint16_t n = in.u16();
    // The count is checked against the bytes that are there before anything is sized by it.
    if (!in.ok() || in.left() / 16 < n) return false;
    grant.modifiers.resize(n);
    for (qb::Guid& g : grant.modifiers) guid_at(g);
    grant.starting_match = in.u32();
    grant.max_clients = in.u32();
    return in.ok();
}

net::Bytes grant_message(const JoinGrant& grant) {
    LobbyWriter w = lobby_message(kGranted);
    w.u16(0);
    w.u16(0);
    w.str(grant.server_name);
    w.raw(grant.master.bytes);
    // The count travels in 16 bits, so a longer list is cut; the count and the loop use the same n
    // to stay in step.
    const std::size_t n = std::min<std::size_t>(grant.modifiers.size(), 65535);
    w.u16(std::uint16_t(n));
    for (std::size_t i = 0; i < n; ++i) w.raw(grant.modifiers[i].bytes);
    w.u32(grant.starting_match);
    w.u32(grant.max_clients);
    return std::move(w.bytes);
}

NetGame::NetGame(World& world) : world_(world) {}

NetGame::~NetGame() { close(); }

// Only a client's session may adjust the frame time; a host or a game without a session gets its
// step back unchanged.
std::uint32_t NetGame::frame_ms(std::uint32_t step) {
    return session_ && session_->role() == NetRole::kClient ? session_->frame_ms(step) : step;
}

// Runs the work with the given session as the world's current one, then puts the previous one
// back, kept alive meanwhile by the shared pointer. If the world no longer lists the session, the
// work runs under whichever is current.
void NetGame::as_current(SessionState* session, const std::function<void()>& work) {
    const std::shared_ptr<SessionState> previous = world_.current_session;
    if (std::shared_ptr<SessionState> s = listed(world_, session)) world_.current_session = s;
    work();
    world_.current_session = previous;
}

bool NetGame::host(SessionState& session, const NetOptions& options, std::string* error) {
    // A previous hosting ends first: its clients belong to a link that goes.
    close();
    options_ = options;
    link_ = net::EnetHost::listen(options.port, 16, error);
    if (!link_) return false;
    link_->set_delay(options.delay_ms, options.variation_ms);
    link_->set_peer_timeout(options.kick_time_ms);
    link_->set_lan_only(options.lan_only);
    hash_ = net_data_hash(world_.data);
    hosted_ = &session;
    // Start of the status walk: NetSession::server_flow moves 1 on to 100 and further from there.
    session.status = 1;
    // Random, so that nothing about the server can be read from it.
    session_id_ = std::random_device{}();
    // The NetSession is built with the hosted session as current, since the world may have another
    // one current at this moment.
    as_current(&session, [&] {
        session_ = std::make_unique<NetSession>(world_, NetRole::kServer, NetConfig{options.max_outgoing_bytes, 1.0f, 1});
    });
    session_->message_hook = notice;
    session_->admin_password = options.admin_password;
    session_->ban_hook = [this](net::Endpoint* endpoint, std::uint32_t hours) { ban(endpoint, hours); };
    // The endpoint is looked up among the admitted clients to get back its EnetPeer; one that is
    // not found is ignored.
    session_->drop_hook = [this](net::Endpoint* endpoint) {
        for (const auto& [peer, client] : clients_)
            if (peer == endpoint) return link_->disconnect(peer, false);
    };
    // Called for each LAN query that gets an answer, from inside the link's service call, so it
    // describes the session as it is at that moment.
    link_->set_lan_answer([this] {
        return encode_server_info(
            lan_server_info(options_, hash_, hosted_, link_ ? link_->port() : 0, session_id_));
    });
    state_ = kHosting;
    std::printf("net: hosting on port %u, data %s\n", unsigned(link_->port()), hash_text(hash_).c_str());
    return true;
}

bool NetGame::join(const std::string& address, const NetOptions& options, std::string* error) {
    options_ = options;
    net::Address server;
    if (!net::resolve(address, options.port, server, error)) return false;
    std::unique_ptr<net::EnetHost> link = net::EnetHost::connect(server, error);
    // The old session goes before the old link is replaced, because its peers point into that
    // link.
    session_.reset();
    link_ = std::move(link);
    if (!link_) return false;
    link_->set_delay(options.delay_ms, options.variation_ms);
    link_->set_peer_timeout(options.kick_time_ms);
    hash_ = net_data_hash(world_.data);
    // No request is sent yet: the join message goes out when the connect event arrives in
    // handle_event.
    state_ = kJoining;
    std::printf("net: connecting to %s, data %s\n", escaped(address).c_str(), hash_text(hash_).c_str());
    return true;
}

void NetGame::close() {
    // The order matters: the session holds pointers to the link's peers, so it goes first. The
    // maps below are keyed by those peers and must not outlive them in use.
    session_.reset();
    if (link_) {
        for (net::EnetPeer* p : link_->peers()) link_->disconnect(p, true);
        link_.reset();
    }
    clients_.clear();
    waiting_.clear();
    hosted_ = nullptr;
    server_peer_ = nullptr;
    // A game that was never started stays idle; a second call changes nothing.
    if (state_ != kIdle) state_ = kClosed;
}

void NetGame::fail(const std::string& title, const std::string& text) {
    // Saved first, because close overwrites the state and left is meant only for a game that was
    // in play.
    const State was = state_;
    close();
    if (notice) notice(title, text);
    if (was == kJoined && left) left();
}

void NetGame::ban(net::Endpoint* endpoint, std::uint32_t hours) {
    for (const auto& [peer, client] : clients_) {
        if (peer != endpoint) continue;
        // Keyed by address without the port, so a new connection from the same machine is still
        // banned. The hours are widened before multiplying: 24 hours are 86400000 ms, but from
        // 1194 hours on the product would overflow 32 bits.
        bans_[peer->address().host] = steady_ms() + std::int64_t(hours) * 3600000;
        std::printf("net: %s banned for %u hours\n", escaped(client->player_name).c_str(), hours);
        // The gentle form of disconnect, so the ban message queued before this hook can still
        // arrive. The client record goes later, with the disconnect event.
        link_->disconnect(peer, false);
        return;
    }
}

// The session whose end also ends the network game: the hosted one on a server, the one launched
// from the grant on a client.
SessionState* NetGame::watched() {
    if (hosted_) return hosted_;
    return session_ ? session_->master : nullptr;
}

void NetGame::update() {
    if (!link_) return;
    // The pointer is looked up before it is read: a session the world let
    // go may be freed already.
    if (SessionState* s = watched(); s && (!listed(world_, s) || listed(world_, s)->ended)) {
        std::printf("net: the session ended\n");
        hosted_ = nullptr;
        // The session may be freed already, so the pointer is cleared before close destroys the
        // NetSession that holds it.
        if (session_) session_->master = nullptr;
        close();
        return;
    }
    link_->service();
    bool stop = false;
    // A handler may fail the game, which destroys the link being polled; stop and the test of
    // link_ end the loop before the next poll.
    for (net::EnetHost::Event e; !stop && link_ && link_->poll(e);) handle_event(e, stop);
    if (stop || !link_) return;
    if (state_ == kHosting) drop_waiting_peers();

    for (net::EnetPeer* peer : link_->peers()) {
        // Packets of admitted clients are left in the queue for the NetSession.
        if (state_ == kHosting && clients_.count(peer)) continue;
        if (state_ != kHosting && state_ != kJoining) break;
        for (net::Packet packet; peer->receive(packet);) {
            lobby(peer, packet);
            // A refusal or an unusable grant closes the game, and the peer list this loop walks
            // goes with the link.
            if (!link_) return;
            if (state_ != kHosting && state_ != kJoining) break;
            // The join was accepted by this very packet; what follows it in the queue is session
            // traffic and must not be read as lobby messages.
            if (state_ == kHosting && clients_.count(peer)) break;
        }
    }

    if (session_) {
        session_->update();
        if (session_->notice_pending) {
            // Copied, because fail destroys the session that owns the strings before it passes
            // them to notice.
            const std::string title = session_->notice_title;
            const std::string text = session_->notice_text;
            fail(title, text);
            return;
        }
    }
    // A second service call, so that packets queued during this update need not wait for the next
    // one.
    if (link_) link_->service();
}

void NetGame::handle_event(const net::EnetHost::Event& e, bool& stop) {
    net::EnetPeer* peer = e.peer;
    switch (e.kind) {
    case net::EnetHost::Event::kConnect:
        if (state_ == kJoining) {
            server_peer_ = peer;
            JoinRequest join{std::string(kNetProtocolName), kLobbyVersion, net_engine_version(), hash_,
                             options_.player_name, options_.server_password};
            peer->send(net::Channel::kReliable, join_message(join));
        } else if (state_ == kHosting) {
            // Starts the time a connection has to get admitted; drop_waiting_peers ends it when
            // kJoinWaitMs have passed.
            waiting_[peer] = net::now_ms();
        }
        return;
    case net::EnetHost::Event::kDisconnect:
        if (state_ == kHosting) {
            waiting_.erase(peer);
            const auto it = clients_.find(peer);
            // Covers peers that were never admitted and old connections taken over by a reconnect:
            // admit has already removed those from the map, so their late disconnect does not drop
            // the client now playing on the new one.
            if (it == clients_.end()) return;
            SessionClient* client = it->second;
            std::printf("net: %s left\n", escaped(client->player_name).c_str());
            if (hosted_ && listed(world_, hosted_))
                as_current(hosted_, [&] { drop_client(world_, *hosted_, *client); });
            if (session_) session_->remove_peer(peer);
            clients_.erase(peer);
            return;
        }
        if (peer != server_peer_) return;
        // Set before fail, which destroys the link that update is still polling.
        stop = true;
        if (state_ == kJoined)
            fail("Connection Lost", "The connection to the server was lost.");
        else
            fail("Unable To Join", "The server did not answer.");
        return;
    case net::EnetHost::Event::kInterrupted:
    case net::EnetHost::Event::kRestored: {
        SessionState* s = watched();
        if (!s) return;
        const bool interrupted = e.kind == net::EnetHost::Event::kInterrupted;
        const std::uint32_t event =
            new_event(world_, interrupted ? "SessionConnectionInterrupted" : "SessionConnectionRestored");
        if (s->root) world_.send_event(s->root, event);
        // clients_ is filled only on a host, so a joined game tells the session's root alone.
        if (const auto it = clients_.find(peer); it != clients_.end() && it->second->slot && it->second->slot->object)
            world_.send_event(it->second->slot->object, event);
        std::printf("net: %s %s\n", peer->address().text().c_str(), interrupted ? "interrupted" : "restored");
        return;
    }
    default: return;
    }
}

void NetGame::drop_waiting_peers() {
    const std::uint32_t now = net::now_ms();
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        // Admitted and dead peers only lose their entry; a live one that waited too long is also
        // disconnected. erase returns the next entry, so the loop advances only when nothing was
        // removed.
        if (clients_.count(it->first) || !it->first->live()) {
            it = waiting_.erase(it);
        } else if (now - it->second >= kJoinWaitMs) {
            link_->disconnect(it->first, true);
            it = waiting_.erase(it);
        } else {
            ++it;
        }
    }
}

void NetGame::lobby(net::EnetPeer* peer, const net::Packet& packet) {
    const net::Bytes& m = packet.bytes;
    if (m.size() < 3 || m[0] != kLobbyPacket) return;
    // The kind is stored low byte first: bytes 34 12 in hex read as 0x1234.
    const std::uint16_t kind = std::uint16_t(m[1] | m[2] << 8);
    if (state_ == kHosting) {
        if (kind != kJoin) return;
        JoinRequest join;
        const bool read = read_join(m, join);
        // Names are cut on receipt: nothing longer reaches a line or a record.
        if (join.player_name.size() > kPlayerNameBytes) join.player_name.resize(kPlayerNameBytes);
        // An unreadable request is passed on too, so that its sender gets a refusal instead of
        // silence.
        return serve_join(peer, join, read);
    }
    if (state_ != kJoining) return;
    if (kind == kRefused) {
        LobbyReader in(m, 3);
        std::string reason = in.str();
        if (!in.ok() || reason.empty()) reason = "The server refused the connection.";
        return fail("Unable To Join", reason);
    }
    if (kind == kGranted) start_client_session(m);
}

void NetGame::serve_join(net::EnetPeer* peer, const JoinRequest& join, bool read) {
    // Empty means accepted. Every later check runs only while it is still empty, so the first
    // reason found is the one sent, from protocol mismatch down to password.
    std::string reason;
    if (!read || join.protocol != kNetProtocolName) {
        reason = "The server did not understand the request.";
    } else if (join.version != kNetProtocolVersion) {
        reason = "The server speaks network protocol " + std::to_string(kNetProtocolVersion) + ", this game " +
                 std::to_string(join.version) + ".";
    } else if (join.engine != net_engine_version()) {
        reason = "The server runs version " + net_engine_version() + ", this game " + join.engine + ".";
    } else if (join.hash != hash_) {
        reason = "The server's game data differs from yours (" + hash_text(hash_) + " against " +
                 hash_text(join.hash) + ").";
    } else if (!hosted_ || !hosted_->master_description) {
        reason = "Server Unknown";
    } else if (options_.lan_only && !net::local_network(peer->address().host)) {
        reason = "This server accepts players of its local network only.";
    }
    const std::string name = name_or_default(join.player_name);
    const std::uint32_t from = peer->address().host;
    net::EnetPeer* old_peer = nullptr;
    if (reason.empty()) {
        // Looks for a dropped player coming back: same address and name on another connection. The
        // client record found this way is handed to the new peer.
        for (const auto& [other, client] : clients_) {
            // Only a connection that has gone quiet can be taken over.
            if (other != peer && other->address().host == from && client->player_name == name &&
                other->silent_ms() > kReconnectSilenceMs)
                old_peer = other;
        }
    }
    if (const auto ban = bans_.find(from); ban != bans_.end() && reason.empty() && steady_ms() < ban->second)
        reason = "Banned From Server";
    // A returning player takes over its own place, so a full server still lets it in. A negative
    // limit becomes 0 before the cast; otherwise -1 would turn into a huge number and never count
    // as full.
    if (reason.empty() && !old_peer && hosted_->clients.size() >= std::size_t(std::max(0, hosted_->max_player_clients)))
        reason = "The server is full.";
    if (reason.empty() && !options_.server_password.empty() && join.password != options_.server_password)
        reason = "The password is not correct.";
    if (!reason.empty()) {
        send_refusal(peer, reason);
        // The reason quotes the peer's engine version: escaped like its name.
        std::printf("net: refused %s (%s): %s\n", peer->address().text().c_str(), escaped(join.player_name).c_str(),
                    escaped(reason).c_str());
        // The refusal is delivered, then the connection ends.
        link_->disconnect(peer, false);
        // Without this, drop_waiting_peers could cut the connection hard before the refusal has
        // arrived.
        waiting_.erase(peer);
        return;
    }
    admit(peer, name, old_peer);
}

// Ties an accepted connection to a client record: a new one for a first join, the existing one
// when old_peer is being replaced.
void NetGame::admit(net::EnetPeer* peer, const std::string& name, net::EnetPeer* old_peer) {
    waiting_.erase(peer);
    if (!old_peer) {
        SessionClient* client = add_client_to(world_, *hosted_, false, name);
        // Marks a remote player: the vote count treats a client that is not local as a voter and
        // as one that can be removed.
        client->local = false;
        client->user_controlled = false;
        client->active = true;
        clients_[peer] = client;
        NetSession::Peer& p = session_->add_peer(peer, nullptr);
        p.client = client;
        // From 2 the server's status ladder accepts only a repeat or a report of 100, so the
        // client has to begin the walk at its start.
        p.status = 2;
        send_grant(peer);
        std::printf("net: %s joined from %s\n", escaped(name).c_str(), peer->address().text().c_str());
        return;
    }
    SessionClient* client = clients_[old_peer];
    // The ids are copied out before remove_peer, since p points at the record that call removes.
    // They are handed to reconnect for the new peer.
    std::vector<std::uint32_t> told;
    if (const NetSession::Peer* p = session_->peer_of(old_peer))
        for (const auto& [id, on] : p->told) told.push_back(id);
    session_->remove_peer(old_peer);
    // Must happen before the old connection ends, or its disconnect event would find the client
    // and drop it from the session.
    clients_.erase(old_peer);
    link_->disconnect(old_peer, true);
    clients_[peer] = client;
    // Rights do not survive a new connection.
    client->administrator = 0;
    session_->reconnect(peer, client, told);
    std::printf("net: %s reconnected from %s\n", escaped(name).c_str(), peer->address().text().c_str());
    send_grant(peer);
}

void NetGame::send_grant(net::EnetPeer* peer) {
    JoinGrant grant;
    grant.server_name = options_.server_name;
    grant.master = source_guid(hosted_->master_description);
    grant.modifiers = hosted_->modifier_guids;
    // Without an info object or a StartingMatch value the grant keeps its default.
    if (hosted_->info)
        if (const World::ObjectValue* v = world_.object_value(hosted_->info, "StartingMatch"))
            grant.starting_match = v->word;
    grant.max_clients = std::uint32_t(hosted_->max_player_clients);
    peer->send(net::Channel::kReliable, grant_message(grant));
}

// Launches the granted match from this game's own data. An unreadable grant, an unknown master and
// a master without references all leave the list empty and end in the same notice.
void NetGame::start_client_session(std::span<const std::uint8_t> message) {
    JoinGrant grant;
    const bool read = read_grant(message, grant);
    const qb::ObjectRef master = read ? world_.data.by_guid(grant.master) : qb::ObjectRef{};
    const std::vector<qb::ObjectRef> sessions = master ? passive_references(world_.data, master)
                                                       : std::vector<qb::ObjectRef>{};
    if (sessions.empty()) return fail("Unable To Join", "The server's match is not in this game's data.");
    std::printf("net: joined %s, launching %s\n", escaped(grant.server_name).c_str(), master.info().name.c_str());
    SessionState* s = start_session(world_, {sessions.front()});
    s->master_description = world_.global_object(master);
    s->single_player = false;
    // The count travels unsigned and is read back as signed: a server limit of -1 arrives as
    // 4294967295, becomes -1 again and is replaced by 16.
    s->max_player_clients = std::int32_t(grant.max_clients) <= 0 ? 16 : std::int32_t(grant.max_clients);
    s->modifier_guids = grant.modifiers;
    if (s->info) world_.object_values[s->info]["StartingMatch"].word = grant.starting_match;
    // The client starts at 100, the first step the server accepts from a newly admitted peer.
    s->status = 100;
    session_ = std::make_unique<NetSession>(world_, NetRole::kClient, NetConfig{options_.max_outgoing_bytes, 1.0f, 1});
    session_->message_hook = notice;
    // The server is the client's first peer, the one NetSession::report sends to; it has no
    // SessionClient.
    session_->add_peer(server_peer_, nullptr);
    // Runs only now, when the limits, modifiers, starting match and server peer are all in place
    // for whatever the start sets off.
    begin_session(world_);
    // Set before the callback, so joined already sees the game in play; it also stops update from
    // reading further packets as lobby messages.
    state_ = kJoined;
    if (joined) joined();
}

}  // namespace game
