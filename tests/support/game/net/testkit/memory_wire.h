#pragma once
// Two ends of an in-memory connection for session tests: what one end
// sends, the other receives, in order. Nothing is lost or delayed.
//
//   testkit::MemoryWire wire;
//   server_session.add_peer(&wire.a, nullptr);
//   client_session.add_peer(&wire.b, nullptr);
#include <deque>
#include <utility>

#include "game/net/enet_link.h"

namespace testkit {

struct MemoryWire {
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
    MemoryWire() {
        a.in = &to_a;
        a.out = &to_b;
        b.in = &to_b;
        b.out = &to_a;
    }
    MemoryWire(const MemoryWire&) = delete;
    MemoryWire& operator=(const MemoryWire&) = delete;
};

}  // namespace testkit
