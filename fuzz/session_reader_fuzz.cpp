// Packets that a peer sends to a network session, in both roles and with
// the flow on and off: the framing, the acceptance rules and the dispatch
// of every kind, and the squeezed fields of the session reader. Then the
// same packet for a match to act on: a master session with two slots, the
// host's own player, the peer's client and a page offered to it, so that
// rosters, client data, pages and status reports reach what they change.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "game/net/net_session.h"
#include "game/net/net_wire.h"
#include "game/session/session_clients.h"
#include "game/session/session_life.h"
#include "game/world/game_object.h"
#include "game/world/session_records.h"
#include "game/world/world.h"
#include "testkit/game_builders.h"
#include "testkit/game_scripts.h"

namespace {

// Takes what the session sends and drops it.
struct Sink final : net::Endpoint {
    void send(net::Channel, net::Bytes) override {}
    bool receive(net::Packet&) override { return false; }
};

// A world of its own for each match: what the packet makes (clients,
// mirrored pages) goes with it.
void with_match(game::NetRole role, const net::Packet& packet, std::int32_t status) {
    static Sink sink;
    static const testkit::GameFolder folder;
    const std::unique_ptr<game::World> made = testkit::make_world(folder);
    game::World& world = *made;
    game::install_net_port(world);
    std::shared_ptr<game::SessionState> s = game::new_session(world, "Match");
    world.current_session = s;
    for (int i = 0; i < 2; ++i) {
        s->slots.push_back(std::make_unique<game::SessionSlot>());
        s->slots.back()->index = i;
        s->slots.back()->object = world.create_child(s->root, "Slot", "StandardSessionSlot");
    }
    game::SessionClient* host = game::add_client_to(world, *s, true, "Host");
    game::connect_client(world, *s, *host, *s->slots[0]);
    game::SessionClient* guest = game::add_client_to(world, *s, false, "Guest");
    guest->local = false;
    game::GameObject* page = world.create_child(s->root, "Choose", "UIManager\\GenericDescriptionSelector");
    game::SessionState::UiManager& offered = s->ui_managers[page];
    offered.available.resize(2);
    offered.available[1].bytes[0] = 1;
    offered.active = true;
    guest->ui_manager = page;
    s->status = role == game::NetRole::kClient ? status : 1;
    game::NetSession session(world, role, game::NetConfig{16000, 1.0f, 1});
    game::NetSession::Peer& peer = session.add_peer(&sink, nullptr);
    peer.client = role == game::NetRole::kServer ? guest : nullptr;
    peer.status = status;
    session.receive(peer, packet);
    session.update();
    session.update();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static testkit::GameWorld made;
    game::World& world = *made;
    static Sink sink;
    game::install_net_port(world);
    const net::Packet packet{net::Channel::kReliable, net::Bytes(data, data + size)};
    for (const game::NetRole role : {game::NetRole::kServer, game::NetRole::kClient}) {
        for (const std::uint8_t flow : {0, 1}) {
            game::NetSession session(world, role, game::NetConfig{16000, 1.0f, flow});
            game::NetSession::Peer& peer = session.add_peer(&sink, nullptr);
            peer.status = size > 0 && data[0] & 1 ? 1000 : 2;
            session.receive(peer, packet);
            session.update();
        }
    }
    const std::int32_t statuses[] = {2, 100, 101, 102, 103, 1000, 2000};
    const std::int32_t status = statuses[size > 1 ? data[1] % 7 : 0];
    for (const game::NetRole role : {game::NetRole::kServer, game::NetRole::kClient})
        with_match(role, packet, status);
    // Every field form over the same bytes ends inside them.
    game::SessionReader reader(packet.bytes);
    for (std::size_t n = 0; reader.ok() && n < size; ++n) {
        const std::size_t before = reader.position();
        if (n % 2)
            reader.str();
        else
            reader.squeezed();
        if (reader.position() > size || (reader.ok() && reader.position() <= before)) __builtin_trap();
    }
    return 0;
}
