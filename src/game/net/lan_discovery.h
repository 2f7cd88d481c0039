#pragma once
// Finding servers on the local network. A browsing client sends small TNKQ
// queries to the broadcast address and to its own machine on the game port;
// a server's game socket recognises them before ENet sees them and answers
// from the same socket with TNKR, the query's sequence and its information
// block. The client matches answers to its recent queries and measures the
// round trip.
//
//   query:  "TNKQ", u8 version 1, u32 sequence            (9 bytes)
//   answer: "TNKR", the query's 4 sequence bytes, block   (8 bytes and more)
#include <cstdint>
#include <span>
#include <vector>

#include "game/net/enet_link.h"

struct _ENetEvent;

namespace net {

// The client's query socket.
class Discovery {
public:
    struct Reply {
        Address from;  // the server's game socket
        std::uint32_t round_trip = 0;  // ms
        Bytes information;  // the answer from offset 8 on
    };
    struct Pending {
        std::uint32_t sequence = 0;
        std::uint32_t sent = 0;  // network clock ms
    };
    static constexpr std::size_t kPendingLimit = 64;

    // Starts the network and opens a non-blocking broadcast UDP socket on
    // any free port; without one every call below does nothing.
    Discovery();
    ~Discovery();
    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;

    bool has_socket() const { return socket_ != -1; }
    // One query to 255.255.255.255 and one to 127.0.0.1, on the game port:
    // a machine finds its own server even when broadcasts do not come back.
    void query_broadcast(std::uint16_t port);
    void query(const Address& server);
    // Takes the next answer to one of the last 64 queries; false when none
    // waits. Every answer to one query matches, so a broadcast answered by
    // three servers gives three replies.
    bool receive(Reply& reply);
    // Sends one query to host (ENet byte order) and port.
    void send_to(std::uint32_t host, std::uint16_t port);

    const std::vector<Pending>& pending() const { return pending_; }
    // The port the query socket is bound to (0 without one): where answers go.
    std::uint16_t port() const;

private:
    int socket_ = -1;
    std::uint32_t last_sequence_ = 0;
    std::vector<Pending> pending_;  // oldest first
};

// The 9-byte query carrying `sequence`.
Bytes query_datagram(std::uint32_t sequence);

// Reads an answer datagram: true when it is a TNKR answer to one of the
// pending queries (searched from the oldest), with the round trip measured
// at `now` and the information after the head.
bool read_answer(std::span<const std::uint8_t> datagram, const std::vector<Discovery::Pending>& pending,
                 std::uint32_t now, std::uint32_t& round_trip, Bytes& information);

// Whether a datagram reaching a game socket is a LAN query: 9 bytes or
// more beginning "TNKQ" (the version and anything after the sequence are
// not looked at).
bool is_query(std::span<const std::uint8_t> datagram);
// The answer to a query, made of its sequence and the provider's block.
Bytes answer_datagram(std::span<const std::uint8_t> query, std::span<const std::uint8_t> information);

// ENet's intercept hook on every server host: swallows LAN queries (1) and
// answers them when the host's owner has a LAN answer provider; anything
// else goes on to ENet (0).
int answer_query(_ENetHost* host, _ENetEvent* event);

// The process-wide table from ENet server hosts to their owners, which the
// hook reads from inside ENet's service call.
void enter_host(_ENetHost* host, EnetHost* owner);
void remove_host(_ENetHost* host);

// At most this many answers a second go to one source host: a forged source
// must not turn a server into an amplifier.
inline constexpr std::uint32_t kAnswersPerSecond = 10;

}  // namespace net
