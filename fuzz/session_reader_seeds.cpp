/*
 * Builds session messages for the packet target, mostly through the game's own message writer, so
 * that mutation starts behind a real kind header. The first four seeds put one generic body behind
 * different kinds, and the later ones lay out fields for a particular kind. The order of the
 * writer calls is the order of the bytes in the packet, so moving a call changes the seed's
 * meaning. The last three are short raw packets written byte by byte.
 */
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
    // A roster of two, the second this peer's own in slot 2.
    game::SessionWriter roster = game::session_message(game::kRoster);
    roster.squeezed(2);
    for (const std::uint32_t id : {1u, 2u}) {
        roster.squeezed(id);
        roster.str(id == 1 ? "Host" : "Guest");
        roster.squeezed(id);
        roster.u8(id == 1);
    }
    roster.squeezed(2);
    seeds.push_back(roster.bytes);
    // A page with two GUIDs, its answer and its activation.
    game::SessionWriter page = game::session_message(game::kRemoteUi);
    page.squeezed(0x10000);
    page.u8(1);
    page.str("Choose Your Robot");
    page.str("");
    page.squeezed(2);
    // Two 16-byte GUIDs: the first is all zeros, and the second is a 1 (i == 16) followed by
    // fifteen zeros. They match the two entries of the page that the target offers.
    for (int i = 0; i < 32; ++i) page.u8(std::uint8_t(i < 16 ? 0 : i == 16));
    seeds.push_back(page.bytes);
    game::SessionWriter answer = game::session_message(game::kUiComplete);
    answer.squeezed(0x10000);
    for (int i = 0; i < 32; ++i) answer.u8(0);
    seeds.push_back(answer.bytes);
    // A preload of one entry, and a forced status.
    game::SessionWriter preload = game::session_message(game::kPreload);
    preload.u8(1);
    preload.squeezed(1);
    preload.str("Bot");
    preload.squeezed(40);
    preload.u8(0x0E);
    preload.u32(2);
    preload.u8(7);
    preload.u8(9);
    preload.u8(0);
    seeds.push_back(preload.bytes);
    game::SessionWriter forced = game::session_message(game::kForceStatus);
    forced.u32(101);
    seeds.push_back(forced.bytes);
    game::SessionWriter data = game::session_message(game::kClientData);
    data.str("Guest");
    data.squeezed(20);
    data.squeezed(1);
    data.squeezed(0);
    data.squeezed(1);
    seeds.push_back(data.bytes);
    seeds.push_back({game::kProbe, 1, 2, 3, 4});
    seeds.push_back({game::kProbeAnswer, 1, 2});
    seeds.push_back({game::kSessionPacket, game::kLoadAuthorized});
    return seeds;
}
