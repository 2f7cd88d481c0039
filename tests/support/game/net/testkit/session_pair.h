#pragma once
// Two network sessions joined by an in-memory wire, with clocks the test
// moves: what one end sends, the other receives in order, and nothing
// touches a socket.
//
//   testkit::Pair p(1);   // flow flag
//   p.to_client(testkit::message(game::kLoadAuthorized));
//   p.client->update();
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>

#include "game/net/net_session.h"
#include "game/net/net_wire.h"
#include "game/session/session_clients.h"
#include "game/session/session_life.h"
#include "game/world/game_object.h"
#include "game/world/session_records.h"
#include "game/world/world.h"
#include "testkit/game_scripts.h"

namespace testkit {

using game::NetRole;
using game::NetSession;

// Two ends of an in-memory connection: what one sends, the other receives,
// in order.
struct Wire {
    struct End final : net::Endpoint {
        std::deque<net::Packet>* in = nullptr;
        std::deque<net::Packet>* out = nullptr;
        void send(net::Channel channel, net::Bytes bytes) override { out->push_back({channel, std::move(bytes)}); }
        bool receive(net::Packet& packet) override {
            if (in->empty()) return false;
            packet = std::move(in->front());
            in->pop_front();
            return true;
        }
    };
    std::deque<net::Packet> to_a, to_b;
    End a, b;
    Wire() {
        a.in = &to_a;
        a.out = &to_b;
        b.in = &to_b;
        b.out = &to_a;
    }
};

// A world with a clock the test moves.
struct TimedWorld {
    testkit::GameWorld made;
    game::World& world = *made;
    std::uint32_t ms = 5000;
    explicit TimedWorld(const WorldFiles& files = {}) : made(files) {
        game::install_net_port(world);
        world.realtime_clock = [this] { return ms; };
    }
};

// A server and a client world joined by one wire (the server's world of
// the files given).
struct Pair {
    TimedWorld server_world, client_world;
    Wire wire;  // a: the server's end, b: the client's
    std::unique_ptr<NetSession> server, client;
    NetSession::Peer* at_server = nullptr;
    NetSession::Peer* at_client = nullptr;

    explicit Pair(std::uint8_t flow, const WorldFiles& server_files = {}) : server_world(server_files) {
        server = std::make_unique<NetSession>(server_world.world, NetRole::kServer, game::NetConfig{16000, 1.0f, flow});
        client = std::make_unique<NetSession>(client_world.world, NetRole::kClient, game::NetConfig{16000, 1.0f, flow});
        at_server = &server->add_peer(&wire.a, nullptr);
        at_client = &client->add_peer(&wire.b, nullptr);
    }
    void to_server(net::Bytes bytes) { wire.to_a.push_back({net::Channel::kReliable, std::move(bytes)}); }
    void to_client(net::Bytes bytes) { wire.to_b.push_back({net::Channel::kReliable, std::move(bytes)}); }
    std::uint64_t heard(const NetSession& s, std::uint16_t kind) {
        const auto it = s.unhandled().find(kind);
        return it == s.unhandled().end() ? 0 : it->second;
    }
};

// The session messages of one kind waiting on a wire's side.
inline std::size_t waiting(const std::deque<net::Packet>& side, std::uint16_t kind) {
    std::size_t n = 0;
    for (const net::Packet& p : side)
        n += p.bytes.size() >= 3 && p.bytes[0] == game::kSessionPacket && (p.bytes[1] | p.bytes[2] << 8) == kind;
    return n;
}

// A match on both ends of a pair: a master session with `slots` slots on
// each side; on the server the host's own player ("Host", in slot 0) and
// the peer's client ("Guest", unconnected); the client's session waits
// for its roster at status 100. Each frame moves both clocks by `step`.
struct Match : Pair {
    std::shared_ptr<game::SessionState> on_server, on_client;
    game::SessionClient* host = nullptr;
    game::SessionClient* guest = nullptr;
    std::uint32_t step = 50;

    explicit Match(int slots = 2, const WorldFiles& server_files = {}) : Pair(1, server_files) {
        on_server = made(server_world.world, slots);
        on_client = made(client_world.world, slots);
        server->master = on_server.get();
        client->master = on_client.get();
        on_server->status = 1;
        on_client->status = 100;
        host = game::add_client_to(server_world.world, *on_server, true, "Host");
        game::connect_client(server_world.world, *on_server, *host, *on_server->slots[0]);
        guest = game::add_client_to(server_world.world, *on_server, false, "Guest");
        guest->local = false;
        guest->user_controlled = false;
        at_server->client = guest;
        at_server->status = 2;
    }

    static std::shared_ptr<game::SessionState> made(game::World& w, int slots) {
        std::shared_ptr<game::SessionState> s = game::new_session(w, "Match");
        w.current_session = s;
        for (int i = 0; i < slots; ++i) {
            s->slots.push_back(std::make_unique<game::SessionSlot>());
            game::SessionSlot& slot = *s->slots.back();
            slot.index = i;
            slot.object = w.create_child(s->root, "Slot" + std::to_string(i), "StandardSessionSlot");
            slot.begun = true;
        }
        return s;
    }

    // One frame of each, the server first.
    void frame() {
        server_world.ms += step;
        client_world.ms += step;
        server->update();
        client->update();
    }
    // Frames until `done` holds, at most `most` of them; whether it held.
    template <class Done>
    bool frames_until(Done done, int most = 200) {
        for (int i = 0; i < most; ++i) {
            if (done()) return true;
            frame();
        }
        return done();
    }
};

inline net::Bytes message(std::uint16_t kind, std::initializer_list<std::uint8_t> body = {}) {
    game::SessionWriter w = game::session_message(kind);
    w.bytes.insert(w.bytes.end(), body);
    return std::move(w.bytes);
}

}  // namespace testkit
