// States the engine captures in the restore world, in network form, behind
// headers for each role and placement mode.
#include "game/record/replay_world.h"
#include "game/record/state_capture.h"
#include "game/record/state_packer.h"
#include "restore_world.h"
#include "seeds.h"

TARNEK_FUZZ_SEEDS(net_receive_fuzz) {
    fuzz::RestoreWorld r;
    game::ReplayWorld& rw = r.bookkeeping();
    fuzz::Seeds seeds;
    for (game::GameObject* o : {r.prop(), r.fighter()}) {
        game::register_state(rw, o, {});
        const std::vector<std::uint8_t> bytes = game::repack_state(rw, game::manager_of(rw, o)->timeline.back(), false);
        const std::uint8_t to = o == r.fighter() ? fuzz::kToFighter : 0;
        // Server and client, compensated and visible or not; plain, no
        // interrupt and correction states.
        for (const std::uint8_t mode : {0x00, 0x06, 0x0E, 0x02})
            for (const std::uint8_t flags : {0x00, 0x02, 0x18}) {
                std::vector<std::uint8_t> seed{std::uint8_t(to | mode), flags, 1, 2, 3, 0};
                seed.insert(seed.end(), bytes.begin(), bytes.end());
                seeds.push_back(std::move(seed));
            }
    }
    return seeds;
}
