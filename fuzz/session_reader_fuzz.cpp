// Packets that a peer sends to a network session, in both roles and with
// the flow on and off: the framing, the acceptance rules and the dispatch
// of every kind, and the squeezed fields of the session reader.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "game/net/net_session.h"
#include "game/net/net_wire.h"
#include "game/world/world.h"
#include "testkit/game_scripts.h"

namespace {

// Takes what the session sends and drops it.
struct Sink final : net::Endpoint {
    void send(net::Channel, net::Bytes) override {}
    bool receive(net::Packet&) override { return false; }
};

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
