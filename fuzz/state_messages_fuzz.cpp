// State traffic that a peer sends to a network session holding networked
// managers, in both roles and with the flow on and off: States entries that
// reach the timelines, acknowledgements, announcements, id, resend and
// correction requests, deletions and clock answers, then a step that
// schedules states and acknowledgements back.
//
// The first byte picks what the rest is: a session message of one of the
// state kinds, or a clock sample or answer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "game/net/net_session.h"
#include "game/net/net_wire.h"
#include "game/record/record_port.h"
#include "game/record/replay_world.h"
#include "game/session/session_life.h"
#include "game/world/world.h"
#include "testkit/game_builders.h"
#include "testkit/record_builders.h"

namespace {

struct Sink final : net::Endpoint {
    void send(net::Channel, net::Bytes) override {}
    bool receive(net::Packet&) override { return false; }
};

constexpr std::array<std::uint16_t, 8> kKinds{game::kStates,        game::kAcks,          game::kAnnounce,
                                              game::kIdRequest,     game::kUnknownName,   game::kResendRequest,
                                              game::kObjectDeleted, game::kCorrectionRequest};

// The data, written once; each input gets worlds of its own (a world keeps
// the records of its destroyed objects while it lives).
struct Data {
    testkit::GameFolder folder;
    Data() {
        testkit::SampleData d;
        testkit::add_state_manager(d, d.creature("Bot", testkit::creature_with_identity(0x16)));
        testkit::add_state_manager(d, d.actor("Prop"));
        folder.add("Game", d);
    }
};

game::GameObject* make(game::World& w, const char* row, const char* path) {
    return w.copy_tree(*w.global_object(w.data.find(path, row)), false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static Data data_files;
    static Sink sink;
    net::Bytes packet;
    if (data[0] >= 248)
        packet.push_back(game::kClockSample);
    else
        packet = game::session_message(kKinds[data[0] % kKinds.size()]).bytes;
    packet.insert(packet.end(), data + 1, data + size);

    for (const game::NetRole role : {game::NetRole::kServer, game::NetRole::kClient}) {
        for (const std::uint8_t flow : {0, 1}) {
            const auto made = testkit::make_world(data_files.folder);
            game::World& world = *made;
            game::ReplayWorld& rw = game::install_record_port(world);
            game::install_net_port(world);
            auto match = game::new_session(world, "Match");
            world.current_session = match;
            game::NetSession session(world, role, game::NetConfig{16000, 1.0f, flow});
            game::GameObject* bot = make(world, "Bot", "Actor\\Creature");
            game::GameObject* prop = make(world, "Prop", "Actor");
            std::uint32_t id = 1;
            for (game::GameObject* o : {bot, prop}) {
                game::StateManager* m = game::join(rw, o);
                if (!m) continue;
                m->server_id = id++;
                m->name = o->name;
                m->client_sends = true;
                game::LocalState s;
                s.time = 10;
                s.authority = 2;
                s.bytes.assign(4, 1);
                s.network_form = true;
                s.serial = id;
                m->timeline.push_back(std::move(s));
            }
            game::NetSession::Peer& peer = session.add_peer(&sink, role == game::NetRole::kServer ? bot : nullptr);
            session.receive(peer, {net::Channel::kUnsequenced, packet});
            session.update();
        }
    }
    return 0;
}
