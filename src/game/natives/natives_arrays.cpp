// Arrays in script memory: a 12-byte {data, length, capacity} value and an
// element block of 32-bit words. Blocks an array outgrows stay allocated, so
// an element address handed out earlier is still valid memory.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "game/natives/natives_script.h"
#include "game/world/native_call.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "game/world/session_records.h"
#include "game/world/world.h"
#include "data/byte_order.h"
#include "vm/elements.h"
#include "vm/executor.h"
#include "vm/memory.h"

namespace game {

namespace {

// A host-side copy of the three words, so it goes stale as soon as ensure_length moves or
// lengthens the array. Code that calls ensure_length reads the value again before it works out an
// element address.
struct ArrayValue {
    std::uint32_t data = 0, length = 0, capacity = 0;
};

// The layout is data at a, length at a + 4 and capacity at a + 8. ensure_length and assign write
// single fields back at these same offsets, so the three must agree.
ArrayValue read_array(vm::Memory& m, std::uint32_t a) {
    return {load_word(m, a), load_word(m, a + 4), load_word(m, a + 8)};
}

// Makes no bounds test: callers compare i with the length or call ensure_length first. With data
// at 0x1000, element 3 is at 0x100C.
std::uint32_t element_address(const ArrayValue& v, std::uint32_t i) { return v.data + 4 * i; }

// Grows the array to hold n elements and zeroes those it adds. The new
// capacity is worked out in 64 bits: doubling a large capacity, or an
// index near the top of the int range, must not wrap into a small block
// that later writes run past.
void ensure_length(vm::Memory& m, std::uint32_t a, std::uint32_t n) {
    ArrayValue v = read_array(m, a);
    if (v.capacity < n) {
        // This is 1073741823 words, whose byte size 0xFFFFFFFC still fits in 32 bits, so the cast
        // in the alloc call below cannot wrap.
        constexpr std::uint64_t kMaxElements = 0xFFFFFFFFull / 4;
        // Capacity at least doubles, which keeps repeated appends cheap, and a first block has
        // room for 8. From capacity 0, n = 1 gives 8; from capacity 8, n = 9 gives 16.
        std::uint64_t capacity = std::max<std::uint64_t>({n, 8, 2ull * v.capacity});
        // When only the doubling passes the limit, settle for what was asked; the throw below is
        // left for an n that is itself too large.
        if (capacity > kMaxElements) capacity = std::max<std::uint64_t>(n, 8);
        if (capacity > kMaxElements) throw vm::MemoryError("vm: script address space exhausted");
        // The old run is checked before anything is allocated or stored, so a throw here leaves
        // the array's three words as they were.
        check_run(m, v.data, v.length, 4);
        const std::uint32_t block = m.alloc(std::uint32_t(capacity * 4), 8);
        // Only the elements in use are copied. The rest of the new block is not relied on to hold
        // zero; the loop further down clears words as the length comes to cover them.
        for (std::uint32_t i = 0; i < v.length; ++i)
            store_word(m, block + 4 * i, load_word(m, element_address(v, i)));
        v.data = block;
        v.capacity = std::uint32_t(capacity);
        // The length word is left alone here: the array still has its old elements, now in the new
        // block, until the length is raised below.
        store_word(m, a, v.data);
        store_word(m, a + 8, v.capacity);
    }
    if (v.length < n) {
        // Needed even when no new block was made: array_reset drops the length but leaves the old
        // words in place, and they must not reappear when the array grows again.
        for (std::uint32_t i = v.length; i < n; ++i) store_word(m, element_address(v, i), 0);
        // Stored only when n is larger, so this function never shortens an array. assign sets the
        // length to 0 first for that reason.
        store_word(m, a + 4, n);
    }
}

// Copies the elements into a host vector that natives can reorder or resize freely. Script memory
// sees no change until assign stores the list back.
std::vector<std::uint32_t> elements(vm::Memory& m, std::uint32_t a) {
    const ArrayValue v = read_array(m, a);
    // Checked before the reserve, so the length word taken from script memory is tested before it
    // sizes a host allocation.
    check_run(m, v.data, v.length, 4);
    std::vector<std::uint32_t> list;
    list.reserve(v.length);
    for (std::uint32_t i = 0; i < v.length; ++i) list.push_back(load_word(m, element_address(v, i)));
    return list;
}

// Replaces the whole contents, reusing the present block when its capacity is enough.
void assign(vm::Memory& m, std::uint32_t a, const std::vector<std::uint32_t>& list) {
    // With the length at 0, ensure_length has no old elements to copy if it grows, and the array
    // can end up shorter: storing 3 elements over 10 leaves length 3. An empty list leaves length
    // 0 and allocates nothing.
    store_word(m, a + 4, 0);
    ensure_length(m, a, std::uint32_t(list.size()));
    // Read after ensure_length, which may have moved the data to a new block.
    const ArrayValue v = read_array(m, a);
    for (std::uint32_t i = 0; i < list.size(); ++i) store_word(m, element_address(v, i), list[i]);
}

// True for the base class itself and for paths below it. The separator test keeps a base "Actor"
// from matching "ActorX", while "Actor\PassiveReference" matches. Letter case counts.
bool class_matches(const std::string& path, const std::string& base) {
    return path.size() == base.size() ? path == base
                                      : path.size() > base.size() && path[base.size()] == '\\' &&
                                            path.compare(0, base.size(), base) == 0;
}

std::string upper(std::string s) {
    // The cast matters because toupper is undefined for a negative char, which bytes above 127 can
    // be.
    for (char& ch : s) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// Adds to what the array already holds instead of replacing it. The order of the additions is
// visible to scripts, so it follows a fixed walk over files and then over object indices.
void gather_derived(const NativeContext& c) {
    const std::uint32_t self = c.self_handle();
    World& w = c.world;
    const std::string base = w.class_path_of_handle(c.arg<unsigned int>(0));
    if (self == 0 || base.empty()) return;
    std::vector<std::uint32_t> list = elements(c.mem(), self);
    // Seeded with the present elements, so an object already in the array is not added again.
    // Duplicates that were there before the call stay.
    std::unordered_set<std::uint32_t> held(list.begin(), list.end());
    const auto& order = gather_file_order(w);
    // Walked from the back: files found on disk come first, in descending name order, and the
    // files not found on disk come last.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const qb::ObjectsFile* file = *it;
        for (std::uint32_t i = 0; i < file->objects.size(); ++i) {
            if (!class_matches(file->objects[i].class_path, base)) continue;
            const GameObject* o = w.global_object(qb::ObjectRef{file, i});
            // insert reports whether the handle was new, so one call both tests for a duplicate
            // and records the handle.
            if (o && held.insert(o->handle).second) list.push_back(o->handle);
        }
    }
    assign(c.mem(), self, list);
}

void gather_with_property(const NativeContext& c) {
    const std::uint32_t self = c.self_handle();
    if (self == 0) return;
    World& w = c.world;
    std::vector<std::uint32_t> list = elements(c.mem(), self);
    // A negative layer selects actors whose tree root is not a gui root; otherwise the root must
    // be a gui root on exactly this layer.
    const int layer = w.gui_scene_view(c.arg_object(0));
    const std::uint32_t property = c.arg<unsigned int>(1);
    const std::size_t bound = w.objects.size();
    for (GameObject* o : w.scene_objects()) {
        const GameObject* root = o;
        // The gui flag and layer are taken from the root, so climb to it. The step count is
        // bounded by the number of objects, which ends the walk even if the parent links form a
        // ring.
        for (std::size_t n = 0; root->parent && n <= bound; ++n) root = root->parent;
        if (!o->is_actor) continue;
        const bool fits = layer < 0 ? !root->gui : root->gui && root->gui_layer == layer;
        // Appended without a duplicate test, unlike gather_derived, so an actor that the array
        // already holds gets a further entry.
        if (fits && w.has_behavior_property(o, property)) list.push_back(o->handle);
    }
    assign(c.mem(), self, list);
}

// A pure read: an index past the end answers 0 and does not grow the array, whereas
// array_element_position and array_element_set do grow it.
void array_read(const NativeContext& c) {
    const std::uint32_t self = c.self_handle();
    const std::int32_t i = c.arg<int>(0);
    if (self == 0 || i < 0) return c.ret_u32(0);
    const ArrayValue v = read_array(c.mem(), self);
    c.ret_u32(std::uint32_t(i) < v.length ? load_word(c.mem(), element_address(v, std::uint32_t(i))) : 0);
}

void array_element_position(const NativeContext& c) {
    const std::uint32_t self = c.self_handle();
    const std::int32_t i = c.arg<int>(0);
    if (self == 0 || i < 0) return c.ret_u32(0);
    // The caller gets an address it may write through, so the element has to exist first. The cast
    // comes before the addition, so index 0x7FFFFFFF becomes 0x80000000 without signed overflow;
    // ensure_length then throws if the capacity is below that.
    ensure_length(c.mem(), self, std::uint32_t(i) + 1);
    c.ret_u32(element_address(read_array(c.mem(), self), std::uint32_t(i)));
}

// Raises the length itself, not just the capacity: afterwards the array's length is at least n and
// the added elements read as 0. Zero and negative counts do nothing.
void array_assure_length(const NativeContext& c) {
    const std::int32_t n = c.arg<int>(0);
    if (c.self_handle() && n > 0) ensure_length(c.mem(), c.self_handle(), std::uint32_t(n));
}

void array_length(const NativeContext& c) { c.ret_u32(c.self_handle() ? load_word(c.mem(), c.self_handle() + 4) : 0); }

// Block and capacity are kept for reuse, and the old words stay in memory until ensure_length
// clears them.
void array_reset(const NativeContext& c) {
    if (c.self_handle()) store_word(c.mem(), c.self_handle() + 4, 0);
}

void array_element_set(const NativeContext& c) {
    const std::uint32_t self = c.self_handle();
    const std::int32_t i = c.arg<int>(0);
    if (self == 0 || i < 0) return;
    // Setting past the end grows the array and zeroes the gap: with length 2, setting index 5
    // gives length 6 with elements 2 to 4 at 0.
    ensure_length(c.mem(), self, std::uint32_t(i) + 1);
    store_word(c.mem(), element_address(read_array(c.mem(), self), std::uint32_t(i)), c.arg<unsigned int>(1));
}

// The natives of both array classes, bound under each class's prefix.
constexpr const char* kArrayClasses[] = {"CObject::CSingleDimensionPrimitiveArray::",
                                         "CObject::CSingleDimensionReferenceArray::"};
// These signatures are incomplete: register_script_arrays puts each class prefix in front, so one
// entry serves both array classes.
constexpr NativeEntry kArrayNatives[] = {
    {"dword <ArrayRead>(int)", array_read},
    {"dword <ArrayElementPosition>(int)", array_element_position},
    {"AssureLength(int)", array_assure_length},
    {"int Length()", array_length},
    {"Reset()", array_reset},
    {"<ArrayElementSet>(int,class CReferenceTarget)", array_element_set},
};

// A list native: reads the elements, changes the list, stores it whole.
using List = std::vector<std::uint32_t>;

// The change is a template argument, so each one yields a plain function that fits a NativeEntry.
// The list is stored back even when the change did nothing.
template <void (*change)(const NativeContext&, List&)>
void list_native(const NativeContext& c) {
    const std::uint32_t self = c.self_handle();
    if (self == 0) return;
    List list = elements(c.mem(), self);
    change(c, list);
    assign(c.mem(), self, list);
}

void appended(const NativeContext& c, List& list) { list.push_back(c.arg<unsigned int>(0)); }

// Kept out of list_native because it returns without storing when the value is already present.
void append_if_absent(const NativeContext& c) {
    const std::uint32_t self = c.self_handle();
    if (self == 0) return;
    List list = elements(c.mem(), self);
    const std::uint32_t value = c.arg<unsigned int>(0);
    if (std::find(list.begin(), list.end(), value) != list.end()) return;
    list.push_back(value);
    assign(c.mem(), self, list);
}

// Removes every element equal to the argument; the rest close up in their old order.
void removed(const NativeContext& c, List& list) { std::erase(list, c.arg<unsigned int>(0)); }

// One draw per element, from the last down: the draw order is behaviour.
void shuffled(const NativeContext& c, List& list) {
    const std::size_t n = list.size();
    // Each draw ranges over the full list, not just the part still to be visited. For 3 elements,
    // positions 2, 1 and 0 are each swapped with draw % 3. An empty list skips the loop, so there
    // is no division by zero.
    for (std::size_t i = 0; i < n; ++i) std::swap(list[n - 1 - i], list[std::size_t(crt_rand(c.world)) % n]);
}

void is_present(const NativeContext& c) {
    const std::uint32_t self = c.self_handle();
    const std::uint32_t value = c.arg<unsigned int>(0);
    // A zero value is reported as absent even when the array holds zero elements, such as those
    // ensure_length adds.
    if (self == 0 || value == 0) return c.ret_u32(0);
    const List list = elements(c.mem(), self);
    c.ret_u32(std::find(list.begin(), list.end(), value) != list.end() ? 1 : 0);
}

void without_inactive(const NativeContext& c, List& list) {
    std::erase_if(list, [&](std::uint32_t h) { return c.world.object(h) == nullptr; });
}

// Names are paired with handles first, so the sort does no object lookups. Handles without an
// object get an empty name and sort to the front; equal names keep their order because the sort is
// stable.
void sorted_by_name(const NativeContext& c, List& list) {
    std::vector<std::pair<std::string, std::uint32_t>> keyed;
    for (std::uint32_t h : list) {
        const GameObject* o = c.world.object(h);
        keyed.emplace_back(o ? o->name : std::string(), h);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (std::size_t i = 0; i < list.size(); ++i) list[i] = keyed[i].second;
}

constexpr NativeEntry kReferenceArrayNatives[] = {
    {"CObject::CSingleDimensionReferenceArray::(opp +=)(class CReferenceTarget)", list_native<appended>},
    {"CObject::CSingleDimensionReferenceArray::AppendIfAbsent(class CReferenceTarget)", append_if_absent},
    {"CObject::CSingleDimensionReferenceArray::(opp -)(class CReferenceTarget)", list_native<removed>},
    {"CObject::CSingleDimensionReferenceArray::Shuffle()", list_native<shuffled>},
    {"CObject::CSingleDimensionReferenceArray::bool IsPresent(class CReferenceTarget)", is_present},
    {"CObject::CSingleDimensionReferenceArray::ClearInactive()", list_native<without_inactive>},
    {"CObject::CSingleDimensionReferenceArray::SortByName()", list_native<sorted_by_name>},
    {"CObject::CSingleDimensionReferenceArray::GatherAllObjectsDerivedFrom(classtype )", gather_derived},
    {"CObject::CSingleDimensionReferenceArray::GatherAllActorsWithProperty(class CScene,classtype )",
     gather_with_property},
};

}  // namespace

// The order is cached in the world and rebuilt when the data's serial changes. The result refers
// to that cache, so a rebuild changes it under anyone still holding it.
const std::vector<const qb::ObjectsFile*>& gather_file_order(World& world) {
    World::GatherOrder& order = world.gather_order();
    if (order.serial == world.data.serial() && order.known) return order.files;
    std::vector<const qb::ObjectsFile*> absent;
    std::vector<std::pair<std::string, const qb::ObjectsFile*>> present;
    for (const auto& [key, file] : world.data.files) {
        const std::string on_disk = key + ".QBObjects";
        std::error_code ec;
        // The error_code form does not throw, so a path that cannot be examined counts as absent.
        if (std::filesystem::is_regular_file(world.data.folder / on_disk, ec))
            present.emplace_back(upper(on_disk), file.get());
        else
            absent.push_back(file.get());
    }
    // Compares upper-cased names, which makes the order independent of letter case.
    std::stable_sort(present.begin(), present.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    // Files not on disk go first, in the order data.files yields them. With A and B on disk and X
    // not, the list is X, A, B, and gather_derived visits B, A, X.
    order.files = absent;
    for (const auto& p : present) order.files.push_back(p.second);
    order.serial = world.data.serial();
    // The flag marks the cache as built, so a first call cannot take a matching serial for a
    // finished list.
    order.known = true;
    return order.files;
}

namespace {

// The direct forms: the natives above, step for step, reading the frame as
// the native context does (the receiver at the frame, the arguments after
// it) and with the same tests in the same order. The helpers are inlined:
// an array value returned through memory is read back wider than written.
[[gnu::always_inline]] inline std::uint32_t frame_word(const vm::Memory& m, std::uint32_t address) {
    return qb::load_le<std::uint32_t>(m.read(address, 4));
}

[[gnu::always_inline]] inline ArrayValue array_at(const vm::Memory& m, std::uint32_t a) {
    return {frame_word(m, a), frame_word(m, a + 4), frame_word(m, a + 8)};
}

// The result overwrites the frame's first word, where the receiver was, so whatever is needed from
// the frame must be read before this.
[[gnu::always_inline]] inline void answer(vm::Memory& m, std::uint32_t frame, std::uint32_t v) { qb::store_le(m.ptr(frame, 4), v); }

// The common case: the frame's receiver and index below the top, and an
// element that the array holds (see vm/elements.h), so every read the
// step-by-step form makes succeeds. Gives the element's address, or 0 for
// any other case, which the step-by-step form then takes from the start.
[[gnu::always_inline]] inline std::uint32_t held_element(const vm::Memory& m, std::uint32_t frame) {
    // Eight bytes cover receiver and index. The sum is taken in 64 bits because a frame near the
    // top of the 32-bit range would wrap to a small number and pass; the raw reads below rely on
    // this test.
    if (frame == 0 || std::uint64_t(frame) + 8 > m.top()) return 0;
    const std::uint8_t* base = m.base();
    return vm::held_element(m, qb::load_le<std::uint32_t>(base + frame), qb::load_le<std::uint32_t>(base + frame + 4));
}

// The step-by-step forms are apart from the common case, which then saves
// no registers.
[[gnu::noinline]] void read_by_steps(vm::Memory& m, std::uint32_t frame) {
    const std::uint32_t self = frame_word(m, frame);
    const std::int32_t i = std::int32_t(frame_word(m, frame + 4));
    if (self == 0 || i < 0) return answer(m, frame, 0);
    const ArrayValue v = array_at(m, self);
    answer(m, frame, std::uint32_t(i) < v.length ? frame_word(m, element_address(v, std::uint32_t(i))) : 0);
}

void direct_read(vm::Executor& e, std::uint32_t frame) {
    vm::Memory& m = e.memory;
    // The element itself is read raw here, so its four bytes must also lie below the top;
    // otherwise the step-by-step form takes over.
    if (const std::uint32_t at = held_element(m, frame); at != 0 && std::uint64_t(at) + 4 <= m.top()) [[likely]]
        return answer(m, frame, qb::load_le<std::uint32_t>(m.base() + at));
    read_by_steps(m, frame);
}

// The element's array after ensure_length(i + 1): as it is when it holds
// the element already.
[[gnu::always_inline]] inline ArrayValue holding(vm::Memory& m, std::uint32_t self, std::uint32_t i) {
    const ArrayValue v = array_at(m, self);
    // Both tests are needed to skip the call: ensure_length(i + 1) does nothing only when length
    // and capacity both reach i + 1.
    if (i < v.length && i < v.capacity) return v;
    ensure_length(m, self, i + 1);
    return array_at(m, self);
}

[[gnu::noinline]] void element_position_by_steps(vm::Memory& m, std::uint32_t frame) {
    const std::uint32_t self = frame_word(m, frame);
    const std::int32_t i = std::int32_t(frame_word(m, frame + 4));
    if (self == 0 || i < 0) return answer(m, frame, 0);
    answer(m, frame, element_address(holding(m, self, std::uint32_t(i)), std::uint32_t(i)));
}

// The common case needs no further test against the top, since it returns the address without
// reading the element.
void direct_element_position(vm::Executor& e, std::uint32_t frame) {
    vm::Memory& m = e.memory;
    if (const std::uint32_t at = held_element(m, frame)) [[likely]]
        return answer(m, frame, at);
    element_position_by_steps(m, frame);
}

[[gnu::noinline]] void element_set_by_steps(vm::Memory& m, std::uint32_t frame) {
    const std::uint32_t self = frame_word(m, frame);
    const std::int32_t i = std::int32_t(frame_word(m, frame + 4));
    if (self == 0 || i < 0) return;
    const ArrayValue v = holding(m, self, std::uint32_t(i));
    // Read after the array has grown, as in array_element_set, so a failing read leaves the array
    // in the same state in both forms.
    const std::uint32_t value = frame_word(m, frame + 8);
    qb::store_le(m.ptr(element_address(v, std::uint32_t(i)), 4), value);
}

void direct_element_set(vm::Executor& e, std::uint32_t frame) {
    vm::Memory& m = e.memory;
    // held_element vouches for the first 8 bytes of the frame only; the value is the third word,
    // so 12 bytes must lie below the top.
    if (const std::uint32_t at = held_element(m, frame); at != 0 && std::uint64_t(frame) + 12 <= m.top()) [[likely]]
        return qb::store_le(m.ptr(at, 4), qb::load_le<std::uint32_t>(m.base() + frame + 8));
    element_set_by_steps(m, frame);
}

void direct_length(vm::Executor& e, std::uint32_t frame) {
    vm::Memory& m = e.memory;
    const std::uint32_t self = frame_word(m, frame);
    answer(m, frame, self ? frame_word(m, self + 4) : 0);
}

}  // namespace

// Matches on the function's address, so both array classes get the same direct form. Null tells
// the caller that the native has none.
vm::DirectNative direct_array_native(NativeFn fn) {
    if (fn == array_read) return direct_read;
    if (fn == array_element_position) return direct_element_position;
    if (fn == array_element_set) return direct_element_set;
    if (fn == array_length) return direct_length;
    return nullptr;
}

// Only the read and the position have a form of their own; the set and the length count as opaque
// here although they do have direct forms.
vm::NativeForm array_native_form(NativeFn fn) {
    if (fn == array_read) return vm::NativeForm::element_read;
    if (fn == array_element_position) return vm::NativeForm::element_position;
    return vm::NativeForm::opaque;
}

void register_script_arrays(World& world) {
    // The prefix is made a std::string so that + joins it to the signature. Two prefixes and six
    // entries give twelve bindings.
    for (const std::string prefix : kArrayClasses)
        for (const NativeEntry& e : kArrayNatives) insert_native(world, prefix + e.signature, e.fn);
    insert_natives(world, kReferenceArrayNatives);
}

}  // namespace game
