// The lobby's join and granted messages, as a server reads what any peer
// sends before it is admitted and a client reads its server's answer.
#include <cstddef>
#include <cstdint>

#include "game/net/net_game.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    game::JoinRequest join;
    if (game::read_join(bytes, join)) {
        // What reads writes back to a message that reads alike.
        game::JoinRequest again;
        if (!game::read_join(game::join_message(join), again)) __builtin_trap();
        if (again.protocol != join.protocol || again.version != join.version || again.engine != join.engine ||
            again.hash != join.hash || again.player_name != join.player_name || again.password != join.password)
            __builtin_trap();
    }
    game::JoinGrant grant;
    if (game::read_grant(bytes, grant)) {
        game::JoinGrant again;
        if (!game::read_grant(game::grant_message(grant), again)) __builtin_trap();
        if (again.server_name != grant.server_name || again.modifiers.size() != grant.modifiers.size() ||
            again.starting_match != grant.starting_match || again.max_clients != grant.max_clients)
            __builtin_trap();
    }
    return 0;
}
