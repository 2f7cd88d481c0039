/*
 * Gives the target two encoded blocks, the test kit's example and one announced by a hosted
 * session, then the first cut one byte short and the second with three bytes appended.
 */
#include "game/net/server_info.h"
#include "seeds.h"
#include "testkit/net_kit.h"

TARNEK_FUZZ_SEEDS(server_info_fuzz) {
    const testkit::HostedSession hosted("Duel", 3, 8, true);
    game::NetOptions options;
    options.server_password = "x";
    auto example = game::encode_server_info(testkit::example_server_info());
    auto announced = game::encode_server_info(game::lan_server_info(options, {1, 2, 3}, &hosted.session, 2002, 9));
    auto truncated = example;
    truncated.pop_back();
    auto trailing = announced;
    trailing.insert(trailing.end(), {1, 2, 3});
    return {example, announced, truncated, trailing};
}
