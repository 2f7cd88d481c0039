#pragma once
// Session tests with networked state managers: a world with its real
// replay port and a session in a role, managers made on objects of the
// data's rows, newest states put in their timelines, and the States and
// Acks messages a wire carries read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/net/net_session.h"
#include "game/net/net_wire.h"
#include "game/record/net_timelines.h"
#include "game/record/record_port.h"
#include "game/record/replay_world.h"
#include "game/world/world.h"
#include "testkit/game_builders.h"
#include "testkit/session_pair.h"
#include "testkit/record_builders.h"

namespace exchange_test {

using game::NetRole;
using game::NetSession;

// "Prop" (an actor) and "Bot" (a creature counting 20 ms ticks), each with
// a state manager.
inline testkit::SampleData exchange_data() {
    testkit::SampleData d;
    testkit::add_state_manager(d, d.creature("Bot", testkit::creature_with_identity(0x16)));
    testkit::add_state_manager(d, d.actor("Prop"));
    return d;
}

// One world with its network session, on a clock the test moves.
struct Side {
    testkit::GameFolder folder;
    std::unique_ptr<game::World> world;
    game::ReplayWorld* rw = nullptr;
    std::uint32_t ms = 5000;
    std::unique_ptr<NetSession> session;
    std::uint64_t serials = 100;

    Side(NetRole role, std::uint8_t flow) {
        folder.add("Game", exchange_data());
        world = testkit::make_world(folder);
        rw = &game::install_record_port(*world);
        game::install_net_port(*world);
        world->realtime_clock = [this] { return ms; };
        session = std::make_unique<NetSession>(*world, role, game::NetConfig{16000, 1.0f, flow});
    }

    game::GameObject* make(const std::string& row, const std::string& class_path) {
        const qb::ObjectRef ref = world->data.find(class_path, row);
        EXPECT_TRUE(ref) << row;
        return world->copy_tree(*world->global_object(ref), false);
    }
    // A networked manager named `name` on a fresh "Prop" (or "Bot").
    game::StateManager& manager(const std::string& name, std::uint32_t id, std::uint32_t send_class = 4,
                                const std::string& row = "Prop") {
        game::GameObject* o = make(row, row == "Bot" ? "Actor\\Creature" : "Actor");
        game::StateManager* m = game::join(*rw, o);
        EXPECT_TRUE(m && m->networked) << name;
        m->name = name;
        m->server_id = id;
        m->send_class = send_class;
        m->server_sends = true;
        return *m;
    }
    // A new newest state of `bytes` bytes in the manager's timeline.
    std::uint64_t newest(game::StateManager& m, std::uint32_t time, std::uint8_t authority = 2,
                         std::uint8_t significance = 0, std::uint32_t flags = 0, std::size_t bytes = 8) {
        game::LocalState s;
        s.time = time;
        s.authority = authority;
        s.significance = significance;
        s.flags = flags;
        s.bytes.assign(bytes, 0x5A);
        s.network_form = true;
        s.serial = ++serials;
        m.timeline.push_back(std::move(s));
        return serials;
    }
};

// One entry of a States message.
struct Sent {
    std::uint32_t id = 0, time = 0;
    std::uint8_t flags = 0;
    std::size_t bytes = 0;
};

inline bool is_message(const net::Packet& p, std::uint16_t kind) {
    return p.bytes.size() >= 3 && p.bytes[0] == game::kSessionPacket && (p.bytes[1] | p.bytes[2] << 8) == kind;
}

// The States messages on the queue (drained), each with its entries and its size.
struct StatesMessage {
    std::vector<Sent> entries;
    std::size_t size = 0;
    net::Channel channel = net::Channel::kReliable;
};
inline std::vector<StatesMessage> take_states(std::deque<net::Packet>& queue) {
    std::vector<StatesMessage> out;
    for (const net::Packet& p : queue) {
        if (!is_message(p, game::kStates)) continue;
        StatesMessage m{{}, p.bytes.size(), p.channel};
        game::SessionReader r(p.bytes, 3);
        for (std::uint32_t id; (id = r.squeezed()) != 0 && r.ok();) {
            Sent s{id, r.squeezed(), r.u8(), 0};
            s.bytes = r.u32();
            r.raw(s.bytes);
            m.entries.push_back(s);
        }
        EXPECT_TRUE(r.ok() && r.left() == 0) << "a States message ends with its 0";
        out.push_back(std::move(m));
    }
    queue.clear();
    return out;
}

// The ids of every state sent, in order.
inline std::vector<std::uint32_t> ids_of(const std::vector<StatesMessage>& messages) {
    std::vector<std::uint32_t> ids;
    for (const StatesMessage& m : messages)
        for (const Sent& s : m.entries) ids.push_back(s.id);
    return ids;
}

// The messages of one kind on the queue (not drained).
inline std::vector<const net::Packet*> messages_of(const std::deque<net::Packet>& queue, std::uint16_t kind) {
    std::vector<const net::Packet*> out;
    for (const net::Packet& p : queue)
        if (is_message(p, kind)) out.push_back(&p);
    return out;
}

inline net::Bytes message(std::uint16_t kind, const std::function<void(game::SessionWriter&)>& body = {}) {
    game::SessionWriter w = game::session_message(kind);
    if (body) body(w);
    return std::move(w.bytes);
}

}  // namespace exchange_test
