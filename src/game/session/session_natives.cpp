// The session group of natives: registration in its fixed order, and what
// every family shares (the call's session and scene, GUID blocks and pools).
#include "game/session/session_natives.h"

#include <cstring>

#include "game/world/brain.h"
#include "game/world/game_object.h"
#include "game/world/world.h"
#include "vm/memory.h"

namespace game {

namespace session_natives {

namespace {

// Climbs from o through its parents, and the nearest session root wins. A null o gives null.
SessionState* session_rooted_at_or_above(World& world, const GameObject* o) {
    // A chain longer than there are objects is a cycle. Nearly every call
    // ends within a few steps, so the count is only taken for a long walk.
    constexpr std::size_t kShortWalk = 64;
    std::size_t limit = kShortWalk;
    for (std::size_t n = 0; o; o = o->parent, ++n) {
        if (n == limit) {
            // The limit is raised at most once. With 200 objects it goes from 64 to 201, and
            // reaching 201 proves a cycle; with fewer than 64 objects, 64 steps already prove it.
            if (limit != kShortWalk || world.objects.size() < kShortWalk) return nullptr;
            limit = world.objects.size() + 1;
        }
        // The flag spares the search through the sessions at ordinary objects. A flagged object
        // that no session has as its root does not end the climb.
        if (!o->session_root) continue;
        for (const auto& s : world.sessions)
            if (s && s->root == o) return s.get();
    }
    return nullptr;
}

}  // namespace

SessionState* self_session(const NativeContext& c) { return session_rooted_at_or_above(c.world, c.self()); }

Brain* calling_brain(const NativeContext& c) { return c.world.brain_of(c.executor); }

SessionState* call_session(const NativeContext& c) {
    if (SessionState* s = self_session(c)) return s;
    if (SessionState* s = session_rooted_at_or_above(c.world, c.owner())) return s;
    return c.world.current_session.get();
}

GameObject* call_scene(const NativeContext& c) {
    World& w = c.world;
    const GameObject* o = c.owner();
    // This only asks whether the owner lies in a session. The root returned comes from
    // call_session, which tries self first and so may pick a different session from the owner's.
    if (session_rooted_at_or_above(w, o)) {
        SessionState* s = call_session(c);
        return s ? s->root : nullptr;
    }
    if (o) {
        const GameObject* top = o;
        // The count ends the climb in a cyclic tree. Outside any session, the topmost ancestor is
        // the key into scene_sessions; if it is not there, the call's session decides.
        for (std::size_t n = 0; top->parent && n <= w.objects.size(); ++n) top = top->parent;
        if (const auto it = w.scene_sessions.find(top); it != w.scene_sessions.end()) return it->second;
    }
    SessionState* s = call_session(c);
    return s ? s->root : nullptr;
}

void ret_object(const NativeContext& c, const GameObject* o) { c.ret_u32(o ? o->handle : 0); }

void num_slot(const NativeContext& c) {
    const SessionState* s = call_session(c);
    c.ret_u32(s ? std::uint32_t(s->slots.size()) : 0);
}

void slot_at(const NativeContext& c) {
    const SessionState* s = call_session(c);
    const std::int32_t i = c.arg<std::int32_t>(0);
    // With 4 slots, 0 to 3 are valid, and -1 or 4 answer 0, the same value ret_object gives for a
    // slot without an object.
    if (!s || i < 0 || std::size_t(i) >= s->slots.size()) return c.ret_u32(0);
    ret_object(c, s->slots[std::size_t(i)]->object);
}

void ret_text(const NativeContext& c, const std::string& text) { c.ret_u32(text.empty() ? 0 : c.world.string(text)); }

std::uint32_t new_guid_block(World& world, const qb::Guid& g) {
    const std::uint32_t block = world.make_passing_instance("CObject::CGUID");
    // The bytes are copied in their stored order, so read_guid on this block gives back an equal
    // GUID.
    std::memcpy(world.memory.ptr(block, 16), g.bytes.data(), 16);
    return block;
}

qb::Guid read_guid(World& world, std::uint32_t address) {
    qb::Guid g;
    std::memcpy(g.bytes.data(), world.memory.read(address, 16), 16);
    return g;
}

std::vector<qb::Guid> read_guid_pool(World& world, std::uint32_t pool) {
    std::uint32_t head[2];
    // A pool block starts with two words, the array's address and its GUID count; write_guid_pool
    // writes the same layout.
    std::memcpy(head, world.memory.read(pool, 8), 8);
    const std::uint32_t array = head[0];
    const std::uint64_t count = head[1];
    std::vector<qb::Guid> out;
    // Returning here leaves the array address untested, so an empty pool may hold any address.
    if (count == 0) return out;
    // The whole array first: its length in 64 bits, address 0 refused by read.
    const std::uint64_t bytes = 16 * count;
    // A count of 0x10000000 needs 0x100000000 bytes, which would become 0 in 32 bits; the cap asks
    // for the largest length instead. The read also comes before the resize, so a count it refuses
    // never sizes the vector.
    const std::uint8_t* p = world.memory.read(array, bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : std::uint32_t(bytes));
    out.resize(std::size_t(count));
    for (std::size_t i = 0; i < out.size(); ++i) std::memcpy(out[i].bytes.data(), p + 16 * i, 16);
    return out;
}

void write_guid_pool(World& world, std::uint32_t pool, const std::vector<qb::Guid>& guids) {
    // Tested before the array is taken, so a bad pool leaks nothing.
    world.memory.read(pool, 8);
    // An empty list still takes room for one GUID, so the pool gets an array address along with a
    // count of 0. Three GUIDs take 48 bytes.
    const std::uint32_t len = std::uint32_t(guids.size() < 1 ? 16 : 16 * guids.size());
    const std::uint32_t array = world.memory.alloc(len, 8);
    std::uint8_t* p = world.memory.ptr(array, len);
    std::memset(p, 0, len);
    for (std::size_t i = 0; i < guids.size(); ++i) std::memcpy(p + 16 * i, guids[i].bytes.data(), 16);
    const std::uint32_t words[2] = {array, std::uint32_t(guids.size())};
    // The head is written last, once the array is filled, so an error raised while allocating
    // leaves the pool's old words in place.
    std::memcpy(world.memory.ptr(pool, 8), words, 8);
}

}  // namespace session_natives

void register_session_natives(World& world) {
    using namespace session_natives;
    // The order of these calls is the registration order, so a new family's place in the list
    // matters.
    register_modifier_natives(world);
    register_environment_natives(world);
    register_slot_natives(world);
    register_session_group(world);
    register_event_natives(world);
    register_client_natives(world);
    register_ui_natives(world);
}

}  // namespace game
