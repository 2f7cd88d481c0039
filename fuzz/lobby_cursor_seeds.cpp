/*
 * Two whole lobby messages, a join and a grant, each followed by a copy with its tail cut off, so
 * fuzzing starts from complete input and from input that ends early.
 */
#include "game/net/net_game.h"
#include "seeds.h"

TARNEK_FUZZ_SEEDS(lobby_cursor_fuzz) {
    const game::JoinRequest join{"QRVTK-NET", 1, "0.0.0", {1, 2, 3, 4}, "Guest", "pw"};
    game::JoinGrant grant;
    grant.server_name = "Arena";
    grant.modifiers.resize(3);
    grant.modifiers[1].bytes[0] = 7;
    grant.starting_match = 2;
    grant.max_clients = 16;
    auto joined = game::join_message(join);
    auto cut = joined;
    cut.resize(cut.size() - 2);
    auto granted = game::grant_message(grant);
    auto short_grant = granted;
    short_grant.resize(short_grant.size() - 5);
    return {joined, cut, granted, short_grant};
}
