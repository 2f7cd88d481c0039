// What reaches a LAN socket from anyone: answers read by the browser's query
// socket (matched against its last 64 queries), and queries taken by a
// game socket's hook and answered.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "game/net/lan_discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<net::Discovery::Pending> pending = [] {
        std::vector<net::Discovery::Pending> p;
        for (std::uint32_t s = 1; s <= net::Discovery::kPendingLimit; ++s) p.push_back({s, 1000 + s});
        return p;
    }();
    const std::span<const std::uint8_t> datagram(data, size);
    std::uint32_t round_trip = 0;
    net::Bytes information;
    if (net::read_answer(datagram, pending, 900, round_trip, information) &&
        !std::equal(information.begin(), information.end(), data + 8, data + size))
        __builtin_trap();
    if (net::is_query(datagram)) {
        const net::Bytes answer = net::answer_datagram(datagram, datagram);
        if (answer.size() != 8 + size || !std::equal(data + 5, data + 9, answer.begin() + 4)) __builtin_trap();
    }
    return 0;
}
