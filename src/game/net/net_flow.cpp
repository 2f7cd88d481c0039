// The walk of a joining client from admission to play: the roster and its
// slot (100), the preload of the newest states it needs (101), the
// server's permission to load (102), loading (103) and play (1000).
//
// A client reports each status it reaches; the server believes a report
// only when it is the next step of that walk, a restart at 100, or the
// answer to the server's own forced load.
#include <cstdio>
#include <cstring>

#include "game/net/net_session.h"
#include "game/record/net_timelines.h"
#include "game/world/game_object.h"
#include "game/world/world.h"

namespace game {

namespace {

constexpr std::int32_t kForced = 2000;
constexpr std::uint32_t kPreloadRepeatMs = 1000;

// Whether a peer at `from` may report `to`.
bool ladder_allows(std::int32_t from, std::int32_t to, std::int32_t forced) {
    if (to == 100 || to == from) return true;
    if (from == kForced) return forced != 0 && to == forced;
    switch (from) {
    case 1:
    case 2: return false;
    case 100: return to == 101;
    case 101: return to == 102;
    case 102: return to == 103;
    case 103: return to == 1000;
    default: return false;
    }
}

// Asks the scripts of a client and its slot whether its player has made
// every choice; a script that has not sets the event's word to 0.
bool choices_complete(World& world, SessionClient& client) {
    if (!client.slot) return false;
    const std::uint32_t event = new_event(world, "SlotQuerryUserChoicesComplete");
    const std::int32_t one = 1;
    std::memcpy(world.memory.ptr(event + 4, 4), &one, 4);
    world.send_event(client.object, event);
    if (client.slot && client.slot->object) world.send_event(client.slot->object, event);
    std::int32_t word = 0;
    std::memcpy(&word, world.memory.ptr(event + 4, 4), 4);
    return word != 0;
}

GameObject* slot_creature(const SessionClient* client) {
    return client && client->slot ? client->slot->creature : nullptr;
}

}  // namespace

void NetSession::report(std::int32_t status) {
    if (!master || peers_.empty()) return;
    // A step the session took since the last report goes out first: a
    // roster that comes in the frame the session reached 100 moves it on to
    // 101 before the frame's own report, and the ladder is walked in order.
    if (master->status != reported_status_ && master->status != status) report(master->status);
    master->status = status;
    SessionWriter w = session_message(kStatusReport);
    w.squeezed(std::uint32_t(status));
    send(peers_.front(), net::Channel::kReliable, std::move(w.bytes));
    reported_status_ = status;
    std::printf("net: status %s (%d)\n", net_status_description(status), status);
}

void NetSession::server_flow(std::uint32_t t) {
    if (!master) return;
    for (const auto& c : master->clients)
        if (c && c->network_id == 0) c->network_id = next_client_id_++;

    std::int32_t& own = master->status;
    if (own == 1 || own == 2) {
        own = 100;
    } else if (own == 100) {
        own = 101;
    } else if (own == 101) {
        own = 102;
    } else if (own == 102) {
        SessionClient* user = nullptr;
        for (const auto& c : master->clients)
            if (c && c->local && c->user_controlled) user = c.get();
        if (!user || choices_complete(world_, *user)) own = 103;
    }

    const std::string sig = roster_signature();
    for (std::size_t i = 0; i < peers_.size(); ++i) {
        Peer& p = peers_[i];
        if (!p.client) continue;
        p.clock_object = slot_creature(p.client);
        const std::int32_t s = p.status;
        if (s < 100 || s == kForced) {
            p.preloaded_status = 0;
            continue;
        }
        if (p.roster_signature != sig) send_roster(p, sig);
        if ((s == 101 || s == 103) && s != p.preloaded_status) {
            // A repeated report preloads again, but not more than once a second.
            if (s == p.last_preload_status && t - p.last_preload_ms < kPreloadRepeatMs) continue;
            preload(p);
            p.preloaded_status = s;
            p.last_preload_status = s;
            p.last_preload_ms = t;
            continue;
        }
        p.preloaded_status = 0;
        if (s == 102 && t - p.last_authorize_ms > 999 && p.client && choices_complete(world_, *p.client)) {
            send(p, net::Channel::kReliable, session_message(kLoadAuthorized).bytes);
            p.last_authorize_ms = t;
        }
    }
}

void NetSession::client_flow(std::uint32_t) {
    if (!master || peers_.empty()) return;
    if (master->status != reported_status_) report(master->status);
    if (!master || peers_.empty()) return;
    SessionClient* own = nullptr;
    for (const auto& c : master->clients)
        if (c && my_client_id != 0 && c->network_id == my_client_id) own = c.get();
    peers_.front().clock_object = slot_creature(own);
}

void NetSession::preload(Peer& peer) {
    SessionWriter w = session_message(kPreload);
    for (const NetManager& m : net_managers(world_)) {
        if (m.server_id == 0 || !m.preload || !m.object) continue;
        NetState state;
        if (!net_newest_state(world_, m.object, state)) continue;
        peer.preloaded[m.object] = state.serial;
        w.u8(1);
        w.squeezed(m.server_id);
        w.str(m.name);
        w.squeezed(state.time);
        w.u8(std::uint8_t((state.authority & 3) | (state.significance & 3) << 2));
        w.u32(std::uint32_t(state.bytes.size()));
        w.raw(state.bytes);
    }
    w.u8(0);
    send(peer, net::Channel::kReliable, std::move(w.bytes));
}

void NetSession::force_clients_to_load() {
    for (Peer& p : peers_) {
        if (!p.client) continue;
        SessionWriter w = session_message(kForceStatus);
        w.u32(101);
        send(p, net::Channel::kReliable, std::move(w.bytes));
        p.status = kForced;
        p.forced_status = 101;
        p.preloaded_status = 0;
    }
}

void NetSession::status_report(Peer& peer, SessionReader& in) {
    const std::uint32_t raw = in.squeezed();
    if (!in.ok()) return;
    const std::int32_t status = raw > 0x7FFFFFFF ? -1 : std::int32_t(raw);
    if (!ladder_allows(peer.status, status, peer.forced_status)) return;
    if (status != peer.status)
        std::printf("net: %s reports %s (%u)\n", peer.client ? escaped(peer.client->player_name).c_str() : "",
                    net_status_description(status), unsigned(raw));
    peer.status = status;
    peer.preloaded_status = 0;
    peer.forced_status = 0;
    if (status == 100) peer.roster_signature.clear();
}

void NetSession::receive_preload(SessionReader& in) {
    while (in.left() >= 1 && in.u8() == 1) {
        const std::uint32_t id = in.squeezed();
        const std::string name = in.str();
        NetState state;
        state.time = in.squeezed();
        const std::uint8_t flags = in.u8();
        state.authority = flags & 3;
        state.significance = (flags >> 2) & 3;
        const std::uint32_t n = in.u32();
        const std::span<const std::uint8_t> bytes = in.raw(n);
        if (!in.ok()) break;
        state.bytes.assign(bytes.begin(), bytes.end());
        net_link(world_, id, name);
        if (GameObject* owner = net_owner(world_, id))
            net_receive_state(world_, owner, state, lag_ms);
        else
            world_.script_errors.push_back("net: pre-load manager not set up: " + name);
    }
    if (master && master->status == 101) report(102);
}

bool NetSession::flow_message(Peer& peer, std::uint16_t kind, SessionReader& in) {
    switch (kind) {
    case kStatusReport: status_report(peer, in); return true;
    case kPreload: receive_preload(in); return true;
    case kForceStatus: {
        if (role_ == NetRole::kServer) {
            world_.script_errors.push_back("Client attempted to force server status");
            return true;
        }
        const std::uint32_t status = in.u32();
        if (in.ok() && master) report(std::int32_t(status));
        return true;
    }
    case kLoadAuthorized:
        if (master && master->status == 102) report(103);
        return true;
    default: return false;
    }
}

}  // namespace game
