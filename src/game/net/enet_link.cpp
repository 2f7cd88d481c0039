/*
 * Carries byte messages between this process and its peers over ENet. Outgoing messages wait in a
 * queue per peer, sorted by due time, until flush hands them to ENet; service() drives that, then
 * turns ENet's events into received messages and host events for the caller to collect. Each ENet
 * link and its wrapper point at each other, through the link's data field and link_, and both
 * pointers must be cleared together when a link ends. Nothing arrives, and no delayed message
 * leaves on time, unless service() is called regularly.
 */
#include "game/net/enet_link.h"

#include <enet/enet.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

#include "game/net/lan_discovery.h"

namespace net {
namespace {

// Limits of every host: a peer may neither send one message nor keep
// waiting data beyond these, and at most a few peers may share one IPv4
// host (the defaults let one source fill every slot).
constexpr std::size_t kMaximumPacketSize = std::size_t(1) << 20;
constexpr std::size_t kMaximumWaitingData = std::size_t(4) << 20;
constexpr std::size_t kDuplicatePeers = 4;
// Channel 0 carries reliable messages and channel 1 unsequenced ones; flush and service use these
// numbers directly, so the count must cover both.
constexpr std::size_t kChannels = 2;

const char* const kNotStarted = "The network could not be started.";

// g_started is written only inside call_once, which network_started passes before reading it, so
// the flag needs no lock of its own.
std::once_flag g_start_once;
bool g_started = false;

void limit(ENetHost* host) {
    host->maximumPacketSize = kMaximumPacketSize;
    host->maximumWaitingData = kMaximumWaitingData;
    host->duplicatePeers = kDuplicatePeers;
}

void fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
}

// Times of the network clock compared by their 32-bit difference.
bool due_by(std::uint32_t due, std::uint32_t now) { return std::int32_t(now - due) >= 0; }
// With a = 5 and b = 4294967290 the difference wraps to 11, so a counts as later although the
// clock passed 2^32 between them.
bool later(std::uint32_t a, std::uint32_t b) { return std::int32_t(a - b) > 0; }

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

bool network_started() {
    // A failed start is remembered too: later calls return false without trying again.
    std::call_once(g_start_once, [] { g_started = enet_initialize() == 0; });
    return g_started;
}

std::uint32_t now_ms() {
    network_started();
    return enet_time_get();
}

bool local_network(std::uint32_t host) {
    std::uint8_t b[4];
    std::memcpy(b, &host, sizeof b);  // network order: the first octet first
    // The mask 0xF0 keeps the upper four bits of the second octet, so 172.16 to 172.31 match and
    // 172.32 does not.
    return b[0] == 127 || b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 169 && b[1] == 254);
}

// Skips blanks, takes one optional sign, then gathers digits in 64 bits: "-12ab" gives -12.
std::int32_t decimal_value(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    std::int64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        if (value > std::int64_t(INT_MAX) + 1) value = std::int64_t(INT_MAX) + 1;  // saturated, no overflow
    }
    if (negative) value = -value;
    // Saturating at INT_MAX + 1 leaves room for the lowest value: 2147483648 with a minus sign
    // becomes INT_MIN, without one it is clamped to INT_MAX.
    return std::int32_t(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

std::string Address::text() const {
    ENetAddress a{host, port};
    char dotted[64] = {};
    if (enet_address_get_host_ip(&a, dotted, sizeof dotted) != 0) return "?";
    return std::string(dotted) + ":" + std::to_string(port);
}

bool resolve(std::string_view text, std::uint16_t default_port, Address& address, std::string* error,
             bool numeric_only) {
    if (!network_started()) {
        fail(error, kNotStarted);
        return false;
    }
    std::string_view host = text;
    std::uint16_t port = default_port;
    // The last colon separates the port. A text ending in a colon is refused, because no digits
    // read as 0, while "80x" after the colon is taken as 80.
    if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        const std::int32_t value = decimal_value(text.substr(colon + 1));
        if (value < 1 || value > 65535) {
            fail(error, quoted(text) + " has no valid port.");
            return false;
        }
        port = std::uint16_t(value);
    }
    host = trim_blanks(host);
    // ENet needs a NUL-terminated string, which a string_view does not promise. Looking up a name,
    // unlike reading a dotted address, can block the caller while the system resolves it.
    const std::string name(host);
    ENetAddress found{0, port};
    // A NUL inside the text would look up only what comes before it.
    const bool looked_up = !name.empty() && name.find('\0') == std::string::npos &&
                           (numeric_only ? enet_address_set_host_ip(&found, name.c_str())
                                         : enet_address_set_host(&found, name.c_str())) == 0;
    if (!looked_up) {
        fail(error, quoted(host) + " was not found.");
        return false;
    }
    address = Address{found.host, port};
    return true;
}

// ---- peers ----------------------------------------------------------------------

void EnetPeer::send(Channel channel, Bytes bytes) { owner_->push(*this, channel, std::move(bytes)); }

// Does not look at link_, so messages that arrived before a disconnect can still be read
// afterwards.
bool EnetPeer::receive(Packet& packet) {
    if (received_.empty()) return false;
    packet = std::move(received_.front());
    received_.pop_front();
    return true;
}

Address EnetPeer::address() const {
    if (!link_) return Address{};
    return Address{link_->address.host, link_->address.port};
}

std::uint32_t EnetPeer::round_trip() const { return link_ ? link_->roundTripTime : 0; }

std::uint32_t EnetPeer::silent_ms() const {
    const std::uint32_t silent = now_ms() - last_heard_;
    // ENet's receive time is read after ours: a sign of life a moment ahead.
    return std::int32_t(silent) < 0 ? 0 : silent;
}

// ---- hosts ----------------------------------------------------------------------

std::unique_ptr<EnetHost> EnetHost::listen(std::uint16_t port, std::size_t peer_count, std::string* error) {
    if (!network_started()) {
        fail(error, kNotStarted);
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot be used here. If a later step fails,
    // the unique_ptr destroys the half-built object, and the destructor copes with a null host_.
    std::unique_ptr<EnetHost> host(new EnetHost);
    const ENetAddress any{ENET_HOST_ANY, port};
    host->host_ = enet_host_create(&any, peer_count, kChannels, 0, 0);
    if (!host->host_) {
        fail(error, "Port " + std::to_string(port) + " could not be opened; another program may be using it.");
        return nullptr;
    }
    limit(host->host_);
    // ENet passes the intercept its own host, not this object, so the pairing of the two is
    // entered before the intercept is set.
    enter_host(host->host_, host.get());
    host->host_->intercept = answer_query;
    return host;
}

std::unique_ptr<EnetHost> EnetHost::connect(const Address& server, std::string* error) {
    if (!network_started()) {
        fail(error, kNotStarted);
        return nullptr;
    }
    std::unique_ptr<EnetHost> host(new EnetHost);
    // Without an address the system picks a free local port; the single peer slot is for the
    // server.
    host->host_ = enet_host_create(nullptr, 1, kChannels, 0, 0);
    if (!host->host_) {
        fail(error, "No network socket could be opened.");
        return nullptr;
    }
    limit(host->host_);
    const ENetAddress to{server.host, server.port};
    // This only begins the handshake. Its outcome arrives as an event in a later service() call.
    ENetPeer* link = enet_host_connect(host->host_, &to, kChannels, 0);
    if (!link) {
        fail(error, "The connection could not be started.");
        return nullptr;
    }
    // Wrapped now, so the server's wrapper exists before its connect event.
    host->wrap(link);
    return host;
}

// Tells the live peers that the link ends, without waiting for an answer, and drops messages still
// held. The wrappers die with the host, so no EnetPeer pointer may be used after this.
EnetHost::~EnetHost() {
    if (!host_) return;
    for (auto& peer : wrappers_) {
        if (!peer->link_) continue;
        enet_peer_disconnect_now(peer->link_, 0);
        peer->link_->data = nullptr;
        peer->link_ = nullptr;
    }
    // The entry has to go before the ENet host it refers to is destroyed.
    remove_host(host_);  // a client host is simply not found there
    enet_host_destroy(host_);
}

// Returns the wrapper already stored in the link, or makes one and stores it there. The client's
// connect event therefore finds the wrapper that connect() made, while a server gets a new one for
// each arriving peer.
EnetPeer* EnetHost::wrap(ENetPeer* link) {
    if (link->data) return static_cast<EnetPeer*>(link->data);
    // The vector holds pointers to the wrappers, so its growth never moves an EnetPeer that
    // callers point at.
    wrappers_.push_back(std::unique_ptr<EnetPeer>(new EnetPeer(*this, link)));
    EnetPeer* peer = wrappers_.back().get();
    peer->last_heard_ = now_ms();
    // Compared by 32-bit differences: the first reliable due time must not
    // lie half the clock's range away.
    peer->last_reliable_due_ = peer->last_heard_;
    link->data = peer;
    // Limit 0 keeps ENet's default; both bounds become the kick time as it
    // is now (a later change reaches only peers wrapped later).
    enet_peer_timeout(link, 0, peer_timeout_ms_, peer_timeout_ms_);
    return peer;
}

// Queues one message with its due time, or passes it straight to ENet when no delay is simulated.
// A message for a dead link is dropped silently.
void EnetHost::push(EnetPeer& peer, Channel channel, Bytes bytes) {
    if (!peer.link_) return;
    const std::uint32_t now = now_ms();
    const std::uint8_t unsequenced = channel == Channel::kReliable ? 0 : 1;
    // The negated comparisons count a NaN setting as no delay. Messages still held after the delay
    // was switched off keep new ones off this short way, so a reliable message cannot overtake an
    // earlier one.
    if (!(delay_ms_ > 0) && !(variation_ms_ > 0) && peer.held_.empty()) {
        peer.held_.push_back({now, unsequenced, std::move(bytes)});
        flush(peer, now);
        return;
    }
    float u;
    do u = float(random_()) * 0x1p-32f;  // a float draw of 2^32 - 1 rounds up to 1
    while (!(u < 1.0f));
    // With a delay of 100, a variation of 50 and u = 0.5, the message is held for 125 ms.
    float extra = u * variation_ms_ + delay_ms_;
    if (!(extra > 0)) extra = 0;  // NaN too
    extra = std::min(extra, float(kLongestDelayMs));
    std::uint32_t due = now + std::uint32_t(extra);
    if (!unsequenced) {
        // Reliable messages leave in the order they were sent.
        if (later(peer.last_reliable_due_, due)) due = peer.last_reliable_due_;
        peer.last_reliable_due_ = due;
    }
    // Finds the first message due strictly later, so messages with equal due times stay in the
    // order they were pushed; the reliable order relies on this.
    auto at = std::find_if(peer.held_.begin(), peer.held_.end(),
                           [due](const EnetPeer::Held& h) { return later(h.due, due); });
    peer.held_.insert(at, {due, unsequenced, std::move(bytes)});
}

// Stops at the first message not yet due, which is enough because held_ is sorted by due time.
void EnetHost::flush(EnetPeer& peer, std::uint32_t now) {
    while (!peer.held_.empty() && peer.link_ && due_by(peer.held_.front().due, now)) {
        EnetPeer::Held& held = peer.held_.front();
        const bool reliable = held.unsequenced == 0;
        ENetPacket* packet = enet_packet_create(held.bytes.data(), held.bytes.size(),
                                                reliable ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNSEQUENCED);
        // ENet owns the packet once enet_peer_send succeeds; after a failure it is still ours and
        // must be destroyed. The message leaves held_ either way and is not tried again.
        if (packet && enet_peer_send(peer.link_, reliable ? 0 : 1, packet) < 0) enet_packet_destroy(packet);
        peer.held_.pop_front();
    }
}

void EnetHost::service() {
    if (!host_) return;
    const std::uint32_t now = now_ms();
    // Runs before ENet is serviced, so messages that have come due can leave in this same call.
    for (auto& peer : wrappers_) flush(*peer, now);
    ENetEvent event;
    while (enet_host_service(host_, &event, 0) > 0) {
        switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT: {
            EnetPeer* peer = wrap(event.peer);
            // A client's wrapper dates from the start of the connection attempt, so its silence is
            // counted afresh from here.
            peer->last_heard_ = now;
            events_.push_back({Event::kConnect, peer});
            break;
        }
        case ENET_EVENT_TYPE_DISCONNECT:
            // A client's failed connection attempt ends here too, so kDisconnect can come without
            // a kConnect before it.
            if (auto* peer = static_cast<EnetPeer*>(event.peer->data)) {
                peer->held_.clear();
                peer->link_ = nullptr;
                // ENet reuses its peer slots: a pointer left here would make wrap give the next
                // peer in this slot the dead wrapper.
                event.peer->data = nullptr;
                events_.push_back({Event::kDisconnect, peer});
            }
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            if (auto* peer = static_cast<EnetPeer*>(event.peer->data)) {
                peer->last_heard_ = now;
                const Channel channel = event.channelID != 0 ? Channel::kUnsequenced : Channel::kReliable;
                const std::uint8_t* data = event.packet->data;
                // The bytes are copied because the packet is destroyed below, which happens even
                // when the link has no wrapper.
                peer->received_.push_back({channel, Bytes(data, data + event.packet->dataLength)});
                // Clearing the flag first reported by watch_silence makes kRestored come once for
                // each interruption.
                if (peer->interrupted_) {
                    peer->interrupted_ = false;
                    events_.push_back({Event::kRestored, peer});
                }
            }
            enet_packet_destroy(event.packet);
            break;
        case ENET_EVENT_TYPE_NONE: break;
        }
    }
    // ENet stamped what it received with its own, later reading of the clock.
    watch_silence(now_ms());
    enet_host_flush(host_);
}

// Reports silence but does not end the link; that is left to ENet's own timeout. Links still
// connecting or already closing are skipped.
void EnetHost::watch_silence(std::uint32_t now) {
    for (auto& peer : wrappers_) {
        if (!peer->link_ || peer->link_->state != ENET_PEER_STATE_CONNECTED) continue;
        // ENet's own keep-alive traffic is a sign of life too.
        if (later(peer->link_->lastReceiveTime, peer->last_heard_)) peer->last_heard_ = peer->link_->lastReceiveTime;
        // The signed comparison keeps a last_heard_ slightly ahead of now from looking like a huge
        // silence. Exactly 6000 ms is not yet an interruption, and the flag stops a report on
        // every call.
        if (!peer->interrupted_ && std::int32_t(now - peer->last_heard_) > std::int32_t(kSilenceMs)) {
            peer->interrupted_ = true;
            events_.push_back({Event::kInterrupted, peer.get()});
        }
    }
}

// Events queue up across service() calls, so by the time one is read its peer may already be dead,
// though the pointer still holds.
bool EnetHost::poll(Event& event) {
    if (events_.empty()) return false;
    event = events_.front();
    events_.pop_front();
    return true;
}

std::vector<EnetPeer*> EnetHost::peers() const {
    std::vector<EnetPeer*> live;
    for (const auto& peer : wrappers_)
        if (peer->link_) live.push_back(peer.get());
    return live;
}

void EnetHost::disconnect(EnetPeer* peer, bool now) {
    // A null peer, a dead one or one of another host is ignored, so ending a link twice does no
    // harm.
    if (!peer || !peer->link_ || peer->owner_ != this) return;
    // Every held message goes to ENet first, whatever its due time.
    flush(*peer, now_ms() + 2147483647u);
    if (now) {
        enet_peer_disconnect_now(peer->link_, 0);
        peer->link_->data = nullptr;
        peer->link_ = nullptr;
    } else {
        // link_ stays set here, so peers() goes on listing the peer until service() receives the
        // disconnect event.
        enet_peer_disconnect_later(peer->link_, 0);
    }
    enet_host_flush(host_);
}

std::uint16_t EnetHost::port() const {
    if (!host_) return 0;
    ENetAddress bound{};
    // The socket is asked because the system chooses the port when none was given; the address
    // kept in the ENet host is the fallback.
    if (enet_socket_get_address(host_->socket, &bound) == 0) return bound.port;
    return host_->address.port;
}

}  // namespace net
