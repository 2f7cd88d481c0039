/*
 * Writes one body for each state kind and one clock packet, each behind the byte that selects it.
 * The bodies carry no message header, because the target replaces the first byte with the header
 * of the chosen kind.
 */
#include "game/net/net_wire.h"
#include "seeds.h"

// The first byte picks the kind (States, Acks, Announce, IdRequest,
// UnknownName, ResendRequest, ObjectDeleted, CorrectionRequest in turn;
// 255: a clock packet); the rest is the body.
TARNEK_FUZZ_SEEDS(state_messages_fuzz) {
    fuzz::Seeds seeds;
    auto seed = [&](std::uint8_t pick, const game::SessionWriter& body) {
        std::vector<std::uint8_t> s{pick};
        s.insert(s.end(), body.bytes.begin(), body.bytes.end());
        seeds.push_back(s);
    };
    game::SessionWriter states;
    // The target numbers its managers from 1, the creature before the prop, so 1 and 2 can find an
    // object while 9 matches neither.
    for (const std::uint32_t id : {1u, 2u, 9u}) {
        states.squeezed(id);
        states.squeezed(30);
        states.u8(0x5E);
        states.u32(4);
        states.raw(std::vector<std::uint8_t>{1, 2, 3, 4});
    }
    states.squeezed(0);
    seed(0, states);
    game::SessionWriter acks;
    acks.squeezed(1);
    acks.squeezed(10);
    acks.squeezed(2);
    acks.squeezed(10);
    acks.squeezed(0);
    seed(1, acks);
    game::SessionWriter announce;
    announce.squeezed(2);
    announce.squeezed(1);
    announce.str("Bot");
    announce.squeezed(70000);
    announce.str("");
    seed(2, announce);
    game::SessionWriter name;
    // One body serves two kinds here, and the id body below serves three.
    name.str("Prop");
    seed(3, name);
    seed(4, name);
    game::SessionWriter id;
    id.squeezed(2);
    seed(5, id);
    seed(6, id);
    seed(7, id);
    game::SessionWriter clock;
    clock.u32(5000);
    clock.u32(40000);
    clock.u8(1);
    seed(255, clock);
    return seeds;
}
