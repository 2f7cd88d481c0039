// State bytes from a peer or a file, read as a restore reads them: the
// replicated variables of a class with every kind, an element and the
// fighter's physics part, in turn until the bytes end. The input's first
// byte says whether it is a state of this world (local form) and whether
// the world plays over the network. Only script memory's own error may come
// out; no read or write may reach past a value's bytes (the marks around
// them must stay).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "game/record/state_packer.h"
#include "record_world.h"
#include "vm/memory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    fuzz::RecordWorld r;
    game::ReplayWorld& rw = r.bookkeeping();
    game::Brain& b = r.brain();
    rw.role = data[0] & fuzz::kNetworkFormat ? game::NetRole::kServer : game::NetRole::kNone;
    game::Packer p(std::vector<std::uint8_t>(data + 1, data + size));
    p.local_form = (data[0] & fuzz::kLocalForm) != 0;
    try {
        // Every round reads at least a byte; a bound all the same.
        for (int round = 0; round < 64 && !p.at_end(); ++round) {
            game::extract_variables(rw, p, b.cls, r.list(), b.instance.members, b.instance.slots);
            (void)game::extract_element(rw, p);
            (void)game::decode_physics(rw, p);
        }
    } catch (const vm::MemoryError&) {
    }
    if (!r.marks_intact()) std::abort();
    return 0;
}
