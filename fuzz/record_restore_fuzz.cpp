// State bytes from a peer or a file given back to an object, as playback
// and network correction do: its brain's variables and frames (with the
// pulse that follows), then its creature section; and the same bytes cut
// into brain sections. A restore never fails: the only way out is a script
// error recorded in the world.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "game/record/replay_world.h"
#include "game/record/state_capture.h"
#include "restore_world.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    fuzz::RestoreWorld r;
    game::ReplayWorld& rw = r.bookkeeping();
    game::GameObject* o = data[0] & fuzz::kToFighter ? r.fighter() : r.prop();
    game::StateManager* m = game::join(rw, o);
    const std::vector<std::uint8_t> state(data + 1, data + size);
    (void)game::split_state(rw, o, state);
    game::restore(rw, *m, 0, state, (data[0] & fuzz::kLocalState) != 0);
    return 0;
}
