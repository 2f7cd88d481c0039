/*
 * Runs one side of a networked match: keeps the peers, routes their messages, meters outgoing
 * bytes and drives the per-frame step. update() refills the send credit, drains the endpoints
 * through receive(), probes once a second, steps the join flow when it is enabled, and exchanges
 * states last. receive() sorts packets by their first byte and hands session messages to
 * dispatch(), which checks their direction before a handler reads them. install_net_port() has to
 * run before a NetSession is constructed, since the constructor registers only with a NetPlayPort
 * already in place.
 */
#include "game/net/net_session.h"

#include <algorithm>

#include "game/record/net_timelines.h"
#include "game/world/game_object.h"
#include "game/world/session_records.h"
#include "game/world/world.h"

namespace game {

namespace {

// Where each session message may arrive.
enum class Direction : std::uint8_t { kNever, kToClient, kToServer, kBoth };

// A kind missing from this table comes out as kNever, and dispatch() drops it, so a new message
// needs an entry here as well as a handler.
Direction direction(std::uint16_t kind) {
    switch (kind) {
    case kRoster:
    case kRemoteUi:
    case kPageUpdate:
    case kClientInfo:
    case kAnnounce:
    case kPreload:
    case kForceStatus:
    case kLoadAuthorized:
    case kObjectDeleted:
    case kUnknownName:
    case kBan:
    case kUserMessage: return Direction::kToClient;
    case kUiComplete:
    case kRemoteActive:
    case kPageUpdateRequest:
    case kClientData:
    case kResendRequest:
    case kIdRequest:
    case kStatusReport:
    case kCorrectionRequest:
    case kAdminLogin:
    case kReselectFighter: return Direction::kToServer;
    case kStates:
    case kAcks: return Direction::kBoth;
    default: return Direction::kNever;
    }
}

// The state traffic that a peer may send only once sequenced.
bool sequenced_only(std::uint16_t kind) {
    return kind == kStates || kind == kAcks || kind == kResendRequest || kind == kCorrectionRequest;
}

}  // namespace

NetSession::NetSession(World& world, NetRole role, NetConfig config) : world_(world), role_(role), config_(config) {
    world_.network_session = true;
    net_managers_begin(world_, role_, world_.current_session.get());
    master = master_session(world_.current_session.get());
    if (auto* port = dynamic_cast<NetPlayPort*>(world_.network.get())) port->session = this;
}

NetSession::~NetSession() {
    // A session that another replaced leaves the world to the newer one.
    auto* port = dynamic_cast<NetPlayPort*>(world_.network.get());
    // Returning here also skips net_managers_end(), which would otherwise end the view that the
    // newer session began.
    if (port && port->session != this) return;
    if (port) port->session = nullptr;
    world_.network_session = false;
    net_managers_end(world_);
}

std::uint32_t NetSession::now() const { return world_.now(); }

NetSession::Peer& NetSession::add_peer(net::Endpoint* endpoint, GameObject* clock_object) {
    // The new peer starts with status 1000, which counts as sequenced; a caller that wants it to
    // walk the join lowers the status, as reconnect() does.
    Peer& p = peers_.emplace_back();
    p.endpoint = endpoint;
    p.clock_object = clock_object;
    return p;
}

void NetSession::remove_peer(net::Endpoint* endpoint) {
    const auto it = std::find_if(peers_.begin(), peers_.end(), [&](const Peer& p) { return p.endpoint == endpoint; });
    if (it == peers_.end()) return;
    // What went to a peer that left was sent all the same.
    departed_bytes_ += it->bytes_sent;
    // Erasing from a deque can invalidate references to the remaining peers too, so a Peer pointer
    // must not be kept across this call.
    peers_.erase(it);
}

NetSession::Peer* NetSession::peer_of(net::Endpoint* endpoint) {
    for (Peer& p : peers_)
        if (p.endpoint == endpoint) return &p;
    return nullptr;
}

NetSession::Peer& NetSession::reconnect(net::Endpoint* endpoint, SessionClient* client,
                                        const std::vector<std::uint32_t>& told_ids) {
    Peer& p = add_peer(endpoint, nullptr);
    p.client = client;
    // It walks the join again from its first report.
    p.status = 1;
    for (const std::uint32_t id : told_ids) p.told[id] = true;
    // A page the client was answering is shown again on the new connection.
    if (GameObject* page = client ? client->ui_manager : nullptr; page && world_.object(page->handle) == page)
        launch_remote_ui(*client, page);
    return p;
}

void NetSession::send(Peer& peer, net::Channel channel, net::Bytes bytes) {
    const float budget = float(std::int32_t(config_.max_outgoing_bytes));
    // Credit is a share of one second's budget: with 16000 bytes, a 1580-byte message costs (1580
    // + 20) / 16000 = 0.1. It stops at zero and does not hold the message back; senders have to
    // look at the credit themselves.
    send_credit = std::max(0.0f, send_credit - float(bytes.size() + 20) / budget);
    peer.bytes_sent += bytes.size();
    ++counters.packets;
    peer.endpoint->send(channel, std::move(bytes));
}

void NetSession::send_raw(net::Bytes bytes) {
    // Reaches only the first peer, which on a client is its server. Without peers the bytes are
    // dropped.
    if (!peers_.empty()) send(peers_.front(), net::Channel::kReliable, std::move(bytes));
}

std::uint64_t NetSession::bytes_sent() const {
    std::uint64_t sum = departed_bytes_;
    for (const Peer& p : peers_) sum += p.bytes_sent;
    return sum;
}

float NetSession::quality() const {
    const float spent = 1.0f - send_credit;
    // Falls slowly at first and then steeply: credit 1 gives 1, credit 0.5 gives 0.75, and credit
    // 0 is lifted to the floor of 0.01. The cap can lower the result but not raise it.
    return std::max(0.01f, (1.0f - spent * spent) * std::min(1.0f, config_.quality_cap));
}

// The clock object of a peer is the creature of a slot, set once loading
// places the peer's fighter; until then the match itself keeps the time.
GameObject* NetSession::clock_object(const Peer& peer) const {
    if (peer.clock_object) return peer.clock_object;
    return master ? master->root : nullptr;
}

void NetSession::refresh_lag(const Peer& peer) {
    // A null clock object stands for all peers in net_set_lag(), so a server waits until this peer
    // has its own; a client has one peer and passes null on purpose.
    if (!peer.clock_object && role_ != NetRole::kClient) return;
    lag_ms = lag_of(peer);
    net_set_lag(world_, lag_ms, role_ == NetRole::kServer ? peer.clock_object : nullptr);
}

void NetSession::update() {
    const std::uint32_t t = now();
    // Refills a whole budget per second: 250 ms restores 0.25, or 4000 of 16000 bytes. The cap at
    // 1 keeps a long pause from saving up a larger burst.
    send_credit = std::min(1.0f, send_credit + float(t - last_update_ms_) * 0.001f);
    last_update_ms_ = t;

    // A handler may add peers (the deque keeps references) but none removes
    // one while the step walks them.
    for (std::size_t i = 0; i < peers_.size(); ++i)
        for (net::Packet packet; peers_[i].endpoint->receive(packet);) receive(peers_[i], packet);

    if (t - last_probe_ms_ >= 1000) {
        last_probe_ms_ = t;
        for (Peer& p : peers_) {
            WireWriter probe;
            probe.u8(kProbe);
            probe.u32(t);
            // Goes straight to the endpoint, so probes use no credit and are missing from
            // bytes_sent().
            p.endpoint->send(net::Channel::kUnsequenced, std::move(probe.bytes));
            refresh_lag(p);
        }
        // With the flow on, the master's root will do as the clock object; with it off, the peer
        // needs one of its own.
        if (role_ == NetRole::kClient && !peers_.empty() && clock_object(peers_.front()) &&
            (peers_.front().clock_object || config_.flow))
            send_clock(t);
    } else if (role_ == NetRole::kClient && config_.flow && !clock_synced_ && t - last_clock_ms_ >= 200 &&
               !peers_.empty() && clock_object(peers_.front())) {
        // Until the first answer, samples go out five times a second.
        send_clock(t);
    }

    if (master) {
        const bool remote = std::any_of(master->clients.begin(), master->clients.end(),
                                        [](const auto& c) { return c && !c->local; });
        // Set anew each update for every session under this master, so the exemption ends once the
        // last remote client is gone.
        for (const auto& s : world_.sessions)
            if (s && s->root && master_session(s.get()) == master) world_.scene_clock(s->root).pause_exempt = remote;
    }

    if (config_.flow) {
        if (role_ == NetRole::kServer)
            server_flow(t);
        else
            client_flow(t);
        // A sequenced client asks for the ids and the states it lacks.
        if (role_ == NetRole::kClient && master && master->status == 1000) {
            request_ids(t);
            request_resends(t);
        }
        if (role_ == NetRole::kServer || (master && master->status == 1000)) client_data(t);
    }

    // Comes last, so that statuses changed by this update's messages and flow already decide who
    // gets states.
    exchange_states(t);
}

void NetSession::exchange_states(std::uint32_t t) {
    take_due_classes(t);
    const bool client_sequenced = master && master->status == 1000;
    for (Peer& p : peers_) {
        // Stands before the status check, so peers still joining are told ids although they get no
        // states yet.
        if (role_ == NetRole::kServer) announce(p);
        // A server judges each peer by that peer's status, a client by its own master session.
        const bool sequenced = role_ == NetRole::kServer ? p.status == 1000 : client_sequenced;
        if (config_.flow && !sequenced) continue;
        send_states(p, t);
        send_acks(p, t, false);
    }
}

void NetSession::probe_answer(Peer& peer, const net::Packet& packet, std::uint32_t t) {
    WireCursor in(packet.bytes, 1);
    const std::uint32_t time = in.u32();
    if (packet.bytes[0] == kProbe) {
        WireWriter answer;
        answer.u8(kProbeAnswer);
        // The sender's time is echoed unchanged, so the round trip is measured on one clock and
        // the two machines need not agree.
        answer.u32(time);
        peer.endpoint->send(net::Channel::kUnsequenced, std::move(answer.bytes));
        return;
    }
    if (!in.ok()) return;
    // The signed difference stays right when the millisecond counter wraps; a time ahead of now
    // comes out negative and is ignored.
    const std::int32_t r = std::int32_t(t - time);
    if (r < 0) return;
    // The first sample is taken whole, later ones move the average by a quarter: 100 followed by
    // 60 gives 90. Zero means that nothing has been measured.
    peer.rtt_ms = peer.rtt_ms == 0.0f ? float(r) : peer.rtt_ms + (float(r) - peer.rtt_ms) * 0.25f;
}

void NetSession::receive(Peer& peer, const net::Packet& packet) {
    const std::uint32_t t = now();
    peer.last_heard_ms = t;
    if (packet.bytes.empty()) return;
    switch (packet.bytes[0]) {
    case kProbe:
    case kProbeAnswer: return probe_answer(peer, packet, t);
    case kClockSample: return on_clock(peer, packet, t);
    case kSessionPacket: break;
    default: return;
    }
    if (packet.bytes.size() < 2) return;
    // The kind is stored low byte first: 0x34 0x12 reads as 0x1234. A two-byte packet has no high
    // byte, which then counts as zero.
    const std::uint16_t kind = std::uint16_t(packet.bytes[1] | (packet.bytes.size() > 2 ? packet.bytes[2] << 8 : 0));
    SessionReader reader(packet.bytes, 3);
    if (role_ == NetRole::kServer) {
        if (config_.flow && peer.status != 1000 && sequenced_only(kind)) return;
        if (kind < 4) return;
    }
    dispatch(peer, kind, reader);
}

void NetSession::dispatch(Peer& peer, std::uint16_t kind, SessionReader& reader) {
    const Direction d = direction(kind);
    const bool to_me = d == Direction::kBoth || (d == Direction::kToClient && role_ == NetRole::kClient) ||
                       (d == Direction::kToServer && role_ == NetRole::kServer);
    // A client that tries to force the server is told off in the errors.
    if (!to_me && !(kind == kForceStatus && role_ == NetRole::kServer)) return;
    // The groups are asked in turn and the first to return true ends the dispatch; only kinds that
    // all three decline reach the switch below.
    if (roster_message(peer, kind, reader) || flow_message(peer, kind, reader) || admin_message(peer, kind, reader))
        return;
    const std::uint32_t t = now();
    switch (kind) {
    case kStates: return on_states(peer, reader, t);
    case kAcks: return on_acks(peer, reader);
    case kAnnounce: return on_announce(reader, t);
    case kIdRequest: return on_id_request(peer, reader);
    case kUnknownName: return on_unknown_name(reader);
    case kResendRequest: return on_resend_request(peer, reader);
    case kObjectDeleted: return on_object_deleted(reader);
    case kCorrectionRequest: return on_correction_request(peer, reader);
    default: break;
    }
    // A kind no handler reads is counted, so that a test sees it arrive.
    later_work(kind);
}

NetSession* net_session(World& world) {
    auto* port = dynamic_cast<NetPlayPort*>(world.network.get());
    return port ? port->session : nullptr;
}

std::uint32_t NetPlayPort::own_client_id() {
    return session && session->role() == NetRole::kClient ? session->my_client_id : 0;
}

std::optional<float> NetPlayPort::server_round_trip() {
    // No value means there is no server to measure. A client whose first probe is still unanswered
    // gets 0 instead.
    if (!session || session->role() != NetRole::kClient || session->peers().empty()) return std::nullopt;
    return session->peers().front().rtt_ms;
}

NetPlayPort& install_net_port(World& world) {
    // An existing NetPlayPort is kept along with the session registered in it; any other port is
    // replaced.
    if (auto* port = dynamic_cast<NetPlayPort*>(world.network.get())) return *port;
    auto port = std::make_shared<NetPlayPort>();
    world.network = port;
    return *port;
}

}  // namespace game
