/*
 * Covers both paths of the target: answers with and without an information block for the browser's
 * side, and a bare query and one with four trailing bytes for the game's.
 */
#include "game/net/lan_discovery.h"
#include "game/net/server_info.h"
#include "seeds.h"
#include "testkit/net_kit.h"

TARNEK_FUZZ_SEEDS(lan_answer_fuzz) {
    const auto block = game::encode_server_info(testkit::example_server_info());
    const auto query = net::query_datagram(5);
    auto longer_query = net::query_datagram(64);
    longer_query.insert(longer_query.end(), {'m', 'o', 'r', 'e'});
    const auto answer = net::answer_datagram(query, block);
    const auto head_only = net::answer_datagram(net::query_datagram(1), {});
    return {answer, head_only, query, longer_query};
}
