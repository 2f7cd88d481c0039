// Description and resource natives: copies by GUID, a description's
// resource, the object it refers to, a random fighter model, cast membership.
#include <cstdio>
#include <cstdlib>

#include "game/session/description_readers.h"
#include "game/world/references.h"
#include "game/session/session_natives.h"
#include "game/world/descriptions.h"
#include "game/world/game_object.h"
#include "game/ai/navigation.h"
#include "game/physics/combat.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/session/session_clients.h"
#include "game/session/session_life.h"
#include "game/world/session_records.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "data/switches.h"

namespace game::session_natives {

namespace {

// Answers script calls on descriptions by going from a world object to its data record, following
// references there, and returning to world objects through global_object. source_of is the first
// step: it gives the data reference of an object that has a file, and an empty reference for null
// or for an object without one. A lookup that finds nothing answers 0 or a null object. IsMemberOf
// has its own table and register function, so it can be inserted at a different point from the
// rest.
qb::ObjectRef source_of(const GameObject* o) { return o && o->file ? qb::ObjectRef{o->file, o->index} : qb::ObjectRef{}; }

void construct(const NativeContext& c) {
    World& w = c.world;
    const std::uint32_t address = c.arg<std::uint32_t>(0);
    if (address == 0) return c.ret_u32(0);
    const qb::ObjectRef ref = w.data.by_guid(read_guid(w, address));
    GameObject* found = ref ? w.global_object(ref) : nullptr;
    // The script receives a copy of the tree, so what it does to the result does not change the
    // global object found by GUID.
    ret_object(c, found ? w.copy_tree(*found, false) : nullptr);
}

void description_resource(const NativeContext& c) { ret_object(c, new_resource(c.world, c.self(), qb::Guid{})); }

void master_resource(const NativeContext& c) {
    World& w = c.world;
    const std::vector<qb::ObjectRef> refs = passive_references(w.data, source_of(c.self()));
    // Only the first passive reference counts as the master resource; further ones are ignored.
    ret_object(c, refs.empty() ? nullptr : w.global_object(refs.front()));
}

void new_fighter_resource(const NativeContext& c) {
    World& w = c.world;
    const std::uint32_t address = c.arg<std::uint32_t>(0);
    qb::Guid g;
    // A null argument is accepted: g keeps its default value, and the call goes on as
    // NewResource() without a GUID does.
    if (address != 0) g = read_guid(w, address);
    ret_object(c, new_resource(w, c.self(), g));
}

void random_model(const NativeContext& c) {
    World& w = c.world;
    const qb::ObjectRef self = source_of(c.self());
    if (!self) return c.ret_u32(0);
    const std::vector<qb::ObjectRef> models = fighter_models(w.data, self);
    // Returns before crt_rand, so a fighter without models draws no random number.
    if (models.empty()) return c.ret_u32(0);
    // In 64 bits: (r × n) overflows 32 above 65538 models.
    const std::int64_t r = crt_rand(w);
    // Scales a 15-bit random number to an index below the model count. With 3 models, r = 20000
    // gives 60000 >> 15 = 1, and the largest r, 32767, gives 98301 >> 15 = 2, so the index never
    // reaches 3.
    const std::size_t i = std::size_t((r * std::int64_t(models.size())) >> 15);
    ret_object(c, models[i] ? w.global_object(models[i]) : nullptr);
}

void is_member_of(const NativeContext& c) {
    World& w = c.world;
    const GameObject* description = c.self();
    const GameObject* cast = c.arg_object(0);
    int result = 0;
    // Both objects need a data record to compare; if either has none, the answer is false.
    if (description && description->file && cast && cast->file) {
        // Casts are compared by the text of their GUID, so a match does not depend on both
        // references pointing to the same file and index.
        const std::string want = cast->file->objects[cast->index].guid.str();
        for (const qb::ObjectRef& ref : read_description(w.data, source_of(description)).casts)
            if (ref && ref.info().guid.str() == want) result = 1;
    }
    // The switch is read on the first call and kept for the life of the process; changing it later
    // has no effect here.
    static const bool trace = qb::switch_on(qb::Switch::kDebugCasts);
    if (trace) {
        const std::string d = description && description->file ? description->file->objects[description->index].name : "-";
        const std::string k = !cast ? "null" : cast->file ? cast->file->objects[cast->index].name : cast->name;
        std::fprintf(stderr, "[cast] %s in %s: %d\n", d.c_str(), k.c_str(), result);
    }
    c.ret_u32(std::uint32_t(result));
}

constexpr NativeEntry kDescriptionNatives[] = {
    {"CObject::class CObject Construct(class CGUID)", construct},
    {"CDescription::class CObject NewResource()", description_resource},
    {"CDescription::class CObject MasterResource()", master_resource},
    {"CFighterDescription::class CObject NewResource(class CGUID)", new_fighter_resource},
    {"CFighterDescription::class CDescription GetRandomFighterModelDescription()", random_model},
};

}  // namespace

void register_description_natives(World& world) { insert_natives(world, kDescriptionNatives); }

namespace {

constexpr NativeEntry kIsMemberOfNatives[] = {
    {"CDescription::bool IsMemberOf(class CCast)", is_member_of},
};

}  // namespace

void register_is_member_of(World& world) { insert_natives(world, kIsMemberOfNatives); }

}  // namespace game::session_natives
