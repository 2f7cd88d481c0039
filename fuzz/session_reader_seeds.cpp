#include "game/net/net_wire.h"
#include "seeds.h"

TARNEK_FUZZ_SEEDS(session_reader_fuzz) {
    fuzz::Seeds seeds;
    for (const std::uint16_t kind : {game::kRoster, game::kStates, game::kStatusReport, game::kBan}) {
        game::SessionWriter w = game::session_message(kind);
        w.squeezed(65535);
        w.str("Guest");
        w.squeezed(254);
        seeds.push_back(w.bytes);
    }
    seeds.push_back({game::kProbe, 1, 2, 3, 4});
    seeds.push_back({game::kProbeAnswer, 1, 2});
    seeds.push_back({game::kSessionPacket, game::kLoadAuthorized});
    return seeds;
}
