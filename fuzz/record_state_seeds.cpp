// States as the engine writes them, in the fuzz world: every replicated
// variable with a value, in local and network form and in the network
// format, elements of each kind and physics parts.
#include <cstring>

#include "game/record/state_packer.h"
#include "record_world.h"
#include "seeds.h"

TARNEK_FUZZ_SEEDS(record_state_fuzz) {
    fuzz::RecordWorld r;
    game::World& w = r.world();
    game::ReplayWorld& rw = r.bookkeeping();
    game::Brain& b = r.brain();
    b.instance.slots = {r.bot()->handle, 0, r.prop()->handle};
    // Values behind the script objects: a text, a pool of one GUID, an
    // array of two ints.
    auto object_at = [&](std::uint32_t offset) {
        std::uint32_t o;
        std::memcpy(&o, w.memory.read(b.instance.members + offset, 4), 4);
        return o;
    };
    const std::uint32_t text = w.string("seed");
    std::memcpy(w.memory.ptr(object_at(testkit::replicated::kText), 4), &text, 4);
    const std::uint32_t guids = w.memory.alloc(16, 8);
    const std::uint32_t pool[2] = {guids, 1};
    std::memcpy(w.memory.ptr(object_at(testkit::replicated::kGuidPool), 8), pool, 8);
    const std::uint32_t ints = w.memory.alloc(8, 8);
    const std::uint32_t array[3] = {ints, 2, 2};
    std::memcpy(w.memory.ptr(object_at(testkit::replicated::kArray), 12), array, 12);

    fuzz::Seeds seeds;
    for (std::uint8_t mode = 0; mode < 4; ++mode) {
        rw.role = mode & fuzz::kNetworkFormat ? game::NetRole::kServer : game::NetRole::kNone;
        game::Packer p;
        p.local_form = (mode & fuzz::kLocalForm) != 0;
        p.u8(mode);
        game::add_variables(rw, p, b.cls, r.list(), b.instance.members, b.instance.slots);
        game::add_element(rw, p, mode & 1 ? r.prop()->handle : r.bot()->handle);
        game::FighterState f;
        f.momentum = {1, 2, 3};
        f.position = {4, 5, 6};
        f.guide_mode = 1 + mode % 3;
        f.guide_count = 3;
        f.last_actor_hit = r.bot()->handle;
        f.last_actor_hit_by = r.prop()->handle;
        f.invulnerability_frames = 300;
        game::encode_physics(rw, p, f, true);
        seeds.push_back(p.bytes);
    }
    rw.role = game::NetRole::kNone;
    return seeds;
}
