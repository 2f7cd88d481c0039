/*
 * Handles both ends of the search for servers on a local network. On the server, answer_query runs
 * inside ENet's service call, looks the host up in a locked table, spends one of the source's
 * answers for the second and replies through the game socket. On the client, Discovery keeps a
 * socket of its own: send_to records a sequence and its send time, and receive passes datagrams to
 * read_answer, which finds that record and turns it into a round trip. A host gets queries
 * answered only between enter_host and remove_host.
 */
#include "game/net/lan_discovery.h"

#include <enet/enet.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <type_traits>

#include "data/byte_order.h"

namespace net {
namespace {

// On Windows ENet's socket type is a wider unsigned handle, which neither the int member nor its
// -1 for "no socket" would fit; the build stops there instead of cutting the handle short.
static_assert(std::is_same_v<ENetSocket, int>, "the query socket is kept as an int");

constexpr std::uint8_t kQueryMagic[4] = {'T', 'N', 'K', 'Q'};
constexpr std::uint8_t kAnswerMagic[4] = {'T', 'N', 'K', 'R'};
constexpr std::size_t kQuerySize = 9;
constexpr std::size_t kAnswerHead = 8;
constexpr std::size_t kReceiveBuffer = 2048;
// Datagrams one receive call reads at most: a flood of foreign datagrams
// must not keep the caller's frame from ending.
constexpr int kDatagramsPerReceive = 256;
// Sources whose answer counts are kept per server; a full table answers only
// the sources it holds until their second has passed.
constexpr std::size_t kSourcesKept = 1024;

// How many answers a source had in the second that began with its first.
struct Window {
    std::uint32_t start = 0;
    std::uint32_t answers = 0;
};

struct HostEntry {
    EnetHost* owner = nullptr;
    // Keyed by IPv4 address without the port, so programs on one machine share one count.
    std::map<std::uint32_t, Window> sources;
};

// The only lock of network play: ENet calls the hook from inside its
// service call, and hosts come and go around it.
std::mutex g_hosts_lock;
std::map<const ENetHost*, HostEntry> g_hosts;

bool starts_with(std::span<const std::uint8_t> bytes, const std::uint8_t (&magic)[4]) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), magic, 4) == 0;
}

// Unsigned subtraction keeps this right when the clock wraps: start 4294967000 and now 704 give
// 1000, so the second is over.
bool second_over(const Window& w, std::uint32_t now) { return now - w.start >= 1000; }

// Counts one answer to `source`; false when it has had its share this second.
bool allow_answer(HostEntry& entry, std::uint32_t source, std::uint32_t now) {
    auto it = entry.sources.find(source);
    if (it == entry.sources.end()) {
        // The sweep over the whole table runs only when a new source meets a full one; known
        // sources never pay for it.
        if (entry.sources.size() >= kSourcesKept)
            std::erase_if(entry.sources, [now](const auto& kv) { return second_over(kv.second, now); });
        if (entry.sources.size() >= kSourcesKept) return false;
        it = entry.sources.emplace(source, Window{now, 0}).first;
    }
    Window& w = it->second;
    // A refused query neither counts nor moves the window. Ten answers from 5000 on use up the
    // share: a query at 5999 is refused, one at 6000 opens a new window.
    if (second_over(w, now)) w = Window{now, 0};
    if (w.answers >= kAnswersPerSecond) return false;
    ++w.answers;
    return true;
}

}  // namespace

Bytes query_datagram(std::uint32_t sequence) {
    Bytes q(kQueryMagic, kQueryMagic + 4);
    q.push_back(1);
    q.resize(kQuerySize);
    // Byte 4 is the version and bytes 5 to 8 the sequence, lowest byte first: 0x01020304 is stored
    // as 04 03 02 01.
    qb::store_le32(q.data() + 5, sequence);
    return q;
}

bool read_answer(std::span<const std::uint8_t> datagram, const std::vector<Discovery::Pending>& pending,
                 std::uint32_t now, std::uint32_t& round_trip, Bytes& information) {
    if (datagram.size() < kAnswerHead || !starts_with(datagram, kAnswerMagic)) return false;
    const std::uint32_t sequence = qb::load_le32(datagram.data() + 4);
    const auto query = std::find_if(pending.begin(), pending.end(),
                                    [sequence](const Discovery::Pending& p) { return p.sequence == sequence; });
    if (query == pending.end()) return false;
    // The unsigned difference survives a wrap of the clock. The outputs are written only once a
    // pending query has matched; a false return leaves them alone.
    round_trip = now - query->sent;
    information.assign(datagram.begin() + kAnswerHead, datagram.end());
    return true;
}

bool is_query(std::span<const std::uint8_t> datagram) {
    return datagram.size() >= kQuerySize && starts_with(datagram, kQueryMagic);
}

Bytes answer_datagram(std::span<const std::uint8_t> query, std::span<const std::uint8_t> information) {
    Bytes a(kAnswerMagic, kAnswerMagic + 4);
    // The sequence is echoed as raw bytes, never decoded. The query must have passed is_query, or
    // this would read past its end.
    a.insert(a.end(), query.begin() + 5, query.begin() + kQuerySize);
    a.insert(a.end(), information.begin(), information.end());
    return a;
}

// ---- the server's side ----------------------------------------------------------

void enter_host(ENetHost* host, EnetHost* owner) {
    const std::lock_guard lock(g_hosts_lock);
    // Entering a host again replaces its entry, and its answer counts start afresh.
    g_hosts[host] = HostEntry{owner, {}};
}

void remove_host(ENetHost* host) {
    const std::lock_guard lock(g_hosts_lock);
    g_hosts.erase(host);
}

int answer_query(ENetHost* host, ENetEvent*) {
    const std::span<const std::uint8_t> datagram(host->receivedData, host->receivedDataLength);
    if (!is_query(datagram)) return 0;  // protocol traffic
    EnetHost* owner = nullptr;
    {
        // The lock covers the lookup and the count only. The owner's provider runs after it is
        // released, so a provider that reached this table would not deadlock on the non-recursive
        // mutex.
        const std::lock_guard lock(g_hosts_lock);
        const auto it = g_hosts.find(host);
        if (it != g_hosts.end() && allow_answer(it->second, host->receivedAddress.host, now_ms()))
            owner = it->second.owner;
    }
    if (!owner || !owner->lan_answer()) return 1;
    if (owner->lan_only() && !local_network(host->receivedAddress.host)) return 1;
    const Bytes answer = answer_datagram(datagram, owner->lan_answer()());
    ENetBuffer buffer;
    // ENetBuffer has no const form; sending only reads the bytes.
    buffer.data = const_cast<std::uint8_t*>(answer.data());
    buffer.dataLength = answer.size();
    enet_socket_send(host->socket, &host->receivedAddress, &buffer, 1);
    return 1;  // ENet never sees a query, answered or not
}

// ---- the client's side ----------------------------------------------------------

Discovery::Discovery() {
    if (!network_started()) return;
    ENetSocket s = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    if (s == ENET_SOCKET_NULL) return;
    enet_socket_set_option(s, ENET_SOCKOPT_NONBLOCK, 1);
    enet_socket_set_option(s, ENET_SOCKOPT_BROADCAST, 1);
    const ENetAddress any{ENET_HOST_ANY, 0};
    if (enet_socket_bind(s, &any) < 0) {
        // socket_ is not set yet, so the destructor would not close this one.
        enet_socket_destroy(s);
        return;
    }
    socket_ = s;
}

Discovery::~Discovery() {
    if (has_socket()) enet_socket_destroy(socket_);
}

std::uint16_t Discovery::port() const {
    ENetAddress bound{};
    if (!has_socket() || enet_socket_get_address(socket_, &bound) != 0) return 0;
    return bound.port;
}

void Discovery::query_broadcast(std::uint16_t port) {
    if (!has_socket()) return;
    send_to(ENET_HOST_BROADCAST, port);
    ENetAddress self{0, port};
    enet_address_set_host_ip(&self, "127.0.0.1");
    send_to(self.host, port);
}

void Discovery::query(const Address& server) { send_to(server.host, server.port); }

void Discovery::send_to(std::uint32_t host, std::uint16_t port) {
    if (!has_socket()) return;
    // The number is raised before use, so the first query carries 1.
    const Bytes datagram = query_datagram(++last_sequence_);
    pending_.push_back({last_sequence_, now_ms()});
    // The 65th entry pushes out the oldest; a late answer to that query no longer matches and is
    // skipped.
    if (pending_.size() > kPendingLimit) pending_.erase(pending_.begin());
    const ENetAddress to{host, port};
    ENetBuffer buffer;
    buffer.data = const_cast<std::uint8_t*>(datagram.data());
    buffer.dataLength = datagram.size();
    enet_socket_send(socket_, &to, &buffer, 1);  // a query lost is sent again within the second
}

bool Discovery::receive(Reply& reply) {
    if (!has_socket()) return false;
    std::uint8_t data[kReceiveBuffer];
    for (int n = 0; n < kDatagramsPerReceive; ++n) {
        ENetAddress from{};
        ENetBuffer buffer;
        buffer.data = data;
        buffer.dataLength = sizeof data;
        const int got = enet_socket_receive(socket_, &from, &buffer, 1);
        // Zero means nothing is waiting and a negative value is an error; both end this call.
        if (got <= 0) return false;
        if (!read_answer({data, std::size_t(got)}, pending_, now_ms(), reply.round_trip, reply.information)) continue;
        reply.from = Address{from.host, from.port};
        return true;
    }
    return false;
}

}  // namespace net
