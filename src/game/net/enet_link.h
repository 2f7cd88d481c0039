#pragma once
// The engine's only contact with the network transport: ENet hosts and peers
// behind byte messages on two channels, a queue of host events, an optional
// simulated latency, silence detection, address resolution and the network
// clock. Everything above (LAN discovery, the lobby, the session protocol)
// speaks through net::Endpoint, net::Packet and net::EnetHost only.
//
//   auto host = net::EnetHost::listen(2002, 16, &error);
//   host->service();
//   for (net::EnetHost::Event e; host->poll(e);) ...
//   for (net::EnetPeer* peer : host->peers())
//       for (net::Packet p; peer->receive(p);) ...
//   host->service();   // what was sent leaves in the same frame
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

struct _ENetHost;
struct _ENetPeer;

namespace net {

using Bytes = std::vector<std::uint8_t>;

enum class Channel : std::uint8_t { kReliable = 0, kUnsequenced = 1 };

// One received message.
struct Packet {
    Channel channel = Channel::kReliable;
    Bytes bytes;
};

// An IPv4 host in the byte order of ENet's address field (network order in
// memory) and a port.
struct Address {
    std::uint32_t host = 0;
    std::uint16_t port = 2002;

    // "127.0.0.1:2002"; "?" when the host has no text.
    std::string text() const;

    friend bool operator==(const Address&, const Address&) = default;
};

// The connection to one peer.
class Endpoint {
public:
    virtual ~Endpoint() = default;
    virtual void send(Channel channel, Bytes bytes) = 0;
    // Moves the oldest waiting message into `packet`; false when none waits.
    virtual bool receive(Packet& packet) = 0;
};

class EnetHost;

// One per ENet peer that a host has seen; made only by EnetHost::wrap and
// kept until its host goes, so a pointer to it stays valid for the host's
// whole life, also after the peer disconnected (it is then dead: it sends
// nothing, and EnetHost::peers skips it).
class EnetPeer final : public Endpoint {
public:
    void send(Channel channel, Bytes bytes) override;
    bool receive(Packet& packet) override;

    bool live() const { return link_ != nullptr; }
    bool interrupted() const { return interrupted_; }
    // The peer's address; the default address once the link is dead.
    Address address() const;
    // ENet's smoothed round trip in ms; 0 once the link is dead.
    std::uint32_t round_trip() const;
    // Network clock now minus the last sign of life.
    std::uint32_t silent_ms() const;

private:
    friend class EnetHost;

    struct Held {
        std::uint32_t due = 0;
        std::uint8_t unsequenced = 0;
        Bytes bytes;
    };

    explicit EnetPeer(EnetHost& owner, _ENetPeer* link) : owner_(&owner), link_(link) {}

    EnetHost* owner_;
    _ENetPeer* link_;
    std::deque<Packet> received_;
    std::deque<Held> held_;  // by due time
    std::uint32_t last_reliable_due_ = 0;
    std::uint32_t last_heard_ = 0;
    bool interrupted_ = false;
};

// One ENet host, server or client, and every peer wrapper made for it.
class EnetHost {
public:
    struct Event {
        enum Kind : std::uint32_t { kConnect = 0, kDisconnect = 1, kInterrupted = 2, kRestored = 3 };
        std::uint32_t kind = kConnect;
        EnetPeer* peer = nullptr;
    };

    // A peer silent for longer than this is reported interrupted.
    static constexpr std::uint32_t kSilenceMs = 6000;
    // The simulated delay with its variation never holds a message longer.
    static constexpr std::uint32_t kLongestDelayMs = 10000;

    // A server host on every local interface, with room for `peer_count`
    // peers, answering LAN queries on its port; null with the reason in
    // *error (when given) on failure.
    static std::unique_ptr<EnetHost> listen(std::uint16_t port, std::size_t peer_count, std::string* error);
    // A client host with one peer, already connecting to `server`.
    static std::unique_ptr<EnetHost> connect(const Address& server, std::string* error);

    ~EnetHost();
    EnetHost(const EnetHost&) = delete;
    EnetHost& operator=(const EnetHost&) = delete;

    // What the owner sets after creation. The peer timeout applies to peers
    // wrapped from then on.
    void set_delay(float delay_ms, float variation_ms) {
        delay_ms_ = delay_ms;
        variation_ms_ = variation_ms;
    }
    void set_peer_timeout(std::uint32_t ms) { peer_timeout_ms_ = ms; }
    // The block a LAN answer carries after its head; without one, queries
    // are swallowed unanswered.
    void set_lan_answer(std::function<Bytes()> provider) { lan_answer_ = std::move(provider); }
    const std::function<Bytes()>& lan_answer() const { return lan_answer_; }
    // Answers LAN queries only from sources of a local network.
    void set_lan_only(bool on) { lan_only_ = on; }
    bool lan_only() const { return lan_only_; }

    // Hands due held messages to ENet, services it without waiting, turns
    // its events into host events and received messages, detects silent
    // peers and flushes.
    void service();
    bool poll(Event& event);
    // The live wrappers, in the order they were made.
    std::vector<EnetPeer*> peers() const;
    // Ends one link: at once (no disconnect event follows) or after what
    // was sent has been delivered (a disconnect event follows). Held
    // messages go to ENet first either way.
    void disconnect(EnetPeer* peer, bool now);
    std::uint16_t port() const;

    // The internal steps, used by the operations above and by EnetPeer::send.
    EnetPeer* wrap(_ENetPeer* link);
    void push(EnetPeer& peer, Channel channel, Bytes bytes);
    void flush(EnetPeer& peer, std::uint32_t now);

    // The ENet host itself, for tests and benchmarks that hold the link
    // against ENet used bare; null only while construction fails.
    _ENetHost* enet() const { return host_; }

private:
    EnetHost() = default;
    void watch_silence(std::uint32_t now);

    std::function<Bytes()> lan_answer_;
    bool lan_only_ = false;
    _ENetHost* host_ = nullptr;
    float delay_ms_ = 0;
    float variation_ms_ = 0;
    std::uint32_t peer_timeout_ms_ = 60000;
    std::mt19937 random_{2002};  // the delay variation's draws only
    std::vector<std::unique_ptr<EnetPeer>> wrappers_;
    std::deque<Event> events_;
};

// The network clock: ENet's clock in ms, starting the network on first use.
// It wraps at 2^32: compare its times by their 32-bit differences.
std::uint32_t now_ms();

// Whether an IPv4 host (ENet byte order) lies in a local network: loopback
// 127/8, the private 10/8, 172.16/12 and 192.168/16, or link-local 169.254/16.
bool local_network(std::uint32_t host);

// Runs the one-time network start-up (once per process; the library is never
// shut down) and tells whether it succeeded.
bool network_started();

// Turns "host" or "host:port" into an address, the default port when the
// text names none. On failure returns false, leaves `address` as it was and
// puts the reason in *error (when given). With `numeric_only` the host must
// be a dotted address: no name is looked up (what a typed address gets until
// the player asks to find it).
bool resolve(std::string_view text, std::uint16_t default_port, Address& address, std::string* error,
             bool numeric_only = false);

// A signed decimal as the settings and address texts write it: leading blanks
// and a sign allowed, reading stops at the first other character, no digits
// give 0; values beyond 32 bits saturate.
std::int32_t decimal_value(std::string_view text);

}  // namespace net
