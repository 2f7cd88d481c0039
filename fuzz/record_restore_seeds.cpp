// States the engine captures in the restore world: the prop's and the
// fighter's, in local and in network form.
#include "game/record/replay_world.h"
#include "game/record/state_capture.h"
#include "game/record/state_packer.h"
#include "restore_world.h"
#include "seeds.h"

TARNEK_FUZZ_SEEDS(record_restore_fuzz) {
    fuzz::RestoreWorld r;
    game::ReplayWorld& rw = r.bookkeeping();
    fuzz::Seeds seeds;
    for (game::GameObject* o : {r.prop(), r.fighter()}) {
        game::register_state(rw, o, {});
        // The entry just registered is the last one. The reference is used until the repack below,
        // so nothing may be registered in between.
        const game::LocalState& s = game::manager_of(rw, o)->timeline.back();
        const std::uint8_t to = o == r.fighter() ? fuzz::kToFighter : 0;
        // The target reads the first byte as flags and the rest as state: kToFighter picks the
        // fighter, its absence the prop.
        std::vector<std::uint8_t> local{std::uint8_t(to | fuzz::kLocalState)};
        local.insert(local.end(), s.bytes.begin(), s.bytes.end());
        seeds.push_back(std::move(local));
        // Without kLocalState, so the target restores these bytes as non-local, in line with the
        // false given to repack_state.
        std::vector<std::uint8_t> network{to};
        const std::vector<std::uint8_t> repacked = game::repack_state(rw, s, false);
        network.insert(network.end(), repacked.begin(), repacked.end());
        seeds.push_back(std::move(network));
    }
    return seeds;
}
