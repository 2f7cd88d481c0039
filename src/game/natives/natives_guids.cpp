// GUIDs and GUID pools in script memory. A pool is {data, count}; every
// change writes a whole new block and only then the two words, so a fault
// part way leaves the pool as it was. Old blocks are never released.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "game/natives/natives_script.h"
#include "game/world/native_call.h"
#include "game/world/world.h"
#include "vm/memory.h"

namespace game {

namespace {

using GuidBytes = std::array<std::uint8_t, 16>;

// Address 0 reads as sixteen zero bytes, so a null GUID argument acts like a cleared GUID in the
// natives that read through here.
GuidBytes read_guid(const vm::Memory& m, std::uint32_t address) {
    GuidBytes g{};
    if (address) std::memcpy(g.data(), m.read(address, 16), 16);
    return g;
}

void write_guid(vm::Memory& m, std::uint32_t address, const GuidBytes& g) {
    std::memcpy(m.ptr(address, 16), g.data(), 16);
}

// Copies the pool into a host-side list that callers can edit freely; script memory changes only
// when store_pool writes the result back. A null pool reads as empty.
std::vector<GuidBytes> read_pool(vm::Memory& m, std::uint32_t pool) {
    std::vector<GuidBytes> list;
    if (pool == 0) return list;
    const std::uint32_t data = load_word(m, pool);
    const std::uint32_t count = load_word(m, pool + 4);
    check_run(m, data, count, 16);
    for (std::uint32_t i = 0; i < count; ++i) list.push_back(read_guid(m, data + 16 * i));
    return list;
}

void store_pool(vm::Memory& m, std::uint32_t pool, const std::vector<GuidBytes>& list) {
    // An empty list still takes one 16-byte slot, so the allocation is never zero bytes; three
    // GUIDs take 48. The size is worked out in 64 bits so that the limit test sees it before it is
    // narrowed for alloc.
    const std::uint64_t bytes = 16 * std::max<std::uint64_t>(list.size(), 1);
    if (bytes > 0xFFFFFFFFull) throw vm::MemoryError("vm: script address space exhausted");
    const std::uint32_t block = m.alloc(std::uint32_t(bytes), 8);
    for (std::size_t i = 0; i < list.size(); ++i) write_guid(m, block + std::uint32_t(16 * i), list[i]);
    store_word(m, pool, block);
    store_word(m, pool + 4, std::uint32_t(list.size()));
}

// A null handle equals only another null handle. It differs from a GUID of all zeros, even though
// read_guid would give the same bytes for both, so the null test has to come first.
bool same(vm::Memory& m, std::uint32_t a, std::uint32_t b) {
    if (a == 0 || b == 0) return a == b;
    return read_guid(m, a) == read_guid(m, b);
}

void object_guid(const NativeContext& c) {
    const std::uint32_t g = c.world.make_passing_instance("CObject::CGUID");
    const GameObject* o = c.self();
    // The index is checked against the file's object table before use. An object without a file or
    // a table entry gets no GUID written, but the instance's handle is still returned.
    if (o && o->file && o->index < o->file->objects.size())
        write_guid(c.mem(), g, o->file->objects[o->index].guid.bytes);
    c.ret_u32(g);
}

void guid_assign(const NativeContext& c) {
    const std::uint32_t self = c.self_handle();
    if (self) write_guid(c.mem(), self, read_guid(c.mem(), c.arg<unsigned int>(0)));
}

void guid_clear(const NativeContext& c) {
    if (c.self_handle()) write_guid(c.mem(), c.self_handle(), GuidBytes{});
}

void guid_is_set(const NativeContext& c) {
    const std::uint32_t self = c.self_handle();
    if (self == 0) return c.ret_u32(0);
    // Byte by byte, so a value at the top fails on its first byte past it.
    bool set = false;
    for (std::uint32_t i = 0; i < 16; ++i) set |= *c.mem().read(self + i, 1) != 0;
    c.ret_u32(set ? 1 : 0);
}

void guid_not_equals(const NativeContext& c) {
    c.ret_u32(same(c.mem(), c.self_handle(), c.arg<unsigned int>(0)) ? 0 : 1);
}

// Duplicates are kept, and a null argument appends an all-zero entry. Each call copies the whole
// pool into a new block, so a long run of appends uses memory quadratically.
void guid_pool_add_assign(const NativeContext& c) {
    const std::uint32_t self = c.self_handle();
    if (self == 0) return;
    std::vector<GuidBytes> list = read_pool(c.mem(), self);
    list.push_back(read_guid(c.mem(), c.arg<unsigned int>(0)));
    store_pool(c.mem(), self, list);
}

// Changes the pool it is called on and drops every matching entry: {A, B, A} minus A leaves {B}. A
// new block is written even when nothing matches.
void guid_pool_minus(const NativeContext& c) {
    const std::uint32_t self = c.self_handle();
    if (self == 0) return;
    std::vector<GuidBytes> list = read_pool(c.mem(), self);
    std::erase(list, read_guid(c.mem(), c.arg<unsigned int>(0)));
    store_pool(c.mem(), self, list);
}

// The copy gets its own block, so later changes to one pool don't show in the other. A null source
// empties the target.
void guid_pool_assign(const NativeContext& c) {
    const std::vector<GuidBytes> list = read_pool(c.mem(), c.arg<unsigned int>(0));
    if (c.self_handle()) store_pool(c.mem(), c.self_handle(), list);
}

void guid_pool_num(const NativeContext& c) { c.ret_u32(std::uint32_t(read_pool(c.mem(), c.self_handle()).size())); }

// Backs both IsSame and the == operator in the table below.
void guid_is_same(const NativeContext& c) { c.ret_u32(same(c.mem(), c.self_handle(), c.arg<unsigned int>(0)) ? 1 : 0); }

constexpr NativeEntry kScriptGuidNatives[] = {
    {"CObject::class CGUID GUID()", object_guid},
    {"CObject::CGUID::(opp =)(class CGUID)", guid_assign},
    {"CObject::CGUID::Clear()", guid_clear},
    {"CObject::CGUID::bool IsSet()", guid_is_set},
    {"CObject::CGUID::bool (opp !=)(class CGUID)", guid_not_equals},
    {"CObject::CGUIDPool::(opp +=)(class CGUID)", guid_pool_add_assign},
    {"CObject::CGUIDPool::(opp -)(class CGUID)", guid_pool_minus},
    {"CObject::CGUIDPool::(opp =)(class CGUIDPool)", guid_pool_assign},
    {"CObject::CGUIDPool::int Num()", guid_pool_num},
    {"CObject::CGUID::bool IsSame(class CGUID)", guid_is_same},
    {"CObject::CGUID::bool (opp ==)(class CGUID)", guid_is_same},
};

}  // namespace

void register_script_guids(World& world) { insert_natives(world, kScriptGuidNatives); }

}  // namespace game
