// Named values: small pieces of state looked up on an object by name. A
// run-time entry in the world's map hides a stored "Value" child of the same
// name; the stored child is copied into the map at its first lookup, so every
// later read and write of that name sees the copy.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assets/value.h"
#include "data/float_int.h"
#include "game/natives/natives_script.h"
#include "game/world/native_call.h"
#include "game/world/references.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/session_records.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "vm/memory.h"

namespace game {

namespace {

bool is_value_class(const GameObject* o) { return o && o->is("Value"); }

GameObject* value_child(GameObject* o, std::string_view name) {
    for (GameObject* child : o->children)
        if (child && child->name == name && is_value_class(child)) return child;
    return nullptr;
}

// The payload is the body of the second chunk of the object's contents.
std::optional<qb::Bytes> value_payload(const GameObject* o) {
    if (!o || !o->file || o->index >= o->file->objects.size()) return std::nullopt;
    try {
        qb::Contents in{o->file->object_data(o->file->objects[o->index]).contents};
        const qb::ChunkHead first = qb::begin_chunk(in);
        in.seek(first.end);
        const qb::ChunkHead second = qb::begin_chunk(in);
        in.need(second.end - in.pos);
        const qb::ByteView body = in.bytes(second.end - in.pos);
        return qb::Bytes(body.begin(), body.end());
    } catch (const qb::FormatError&) {
        return std::nullopt;
    }
}

// A stored text: a length, then that many bytes, trailing NULs dropped.
std::string payload_text(const qb::Bytes& payload) {
    qb::Contents in{payload};
    const std::uint32_t n = in.u32();
    const qb::ByteView bytes = in.bytes(n);
    std::string text(bytes.begin(), bytes.end());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

std::uint32_t payload_word(const qb::Bytes& payload) {
    if (payload.size() < 4) return 0;
    std::uint32_t v;
    std::memcpy(&v, payload.data(), 4);
    return v;
}

// The info object of the first session whose root o is.
GameObject* session_info_of_root(World& world, GameObject* o) {
    for (const auto& s : world.sessions)
        if (s && s->root == o) return s->info;
    return nullptr;
}

World::ObjectValue* write_entry(const NativeContext& c, const std::string& name) {
    GameObject* owner = c.world.value_owner(c.self(), name);
    return owner ? &c.world.object_values[owner][name] : nullptr;
}

// The memos are sets of four: an object's few names, read turn about, keep
// their places when they share a set.
constexpr std::size_t kMemoWays = 4;

std::span<World::ValueMemo, kMemoWays> memo_set(World& world, const GameObject* o, std::uint32_t address) {
    static_assert(std::tuple_size_v<std::remove_reference_t<decltype(world.value_memos())>> == 8 * kMemoWays, "the set takes three bits");
    const std::uint64_t key = (std::uint64_t(reinterpret_cast<std::uintptr_t>(o)) >> 4) ^ address;
    const std::size_t set = std::size_t((key * 0x9E3779B97F4A7C15ull) >> 61);
    return std::span<World::ValueMemo, kMemoWays>(world.value_memos().data() + set * kMemoWays, kMemoWays);
}

// How the memos fare on this thread. Where the names read in a round outnumber
// the memos many times (a crowd of fighters), nearly every read misses: the
// memos then stand aside for a while, so a miss costs no more than the plain
// look-up. Only the cost depends on this; every answer is the look-up's.
struct MemoRecord {
    std::uint32_t reads = 0, hits = 0;
    std::uint32_t aside = 0;  // reads still to pass by the memos
};
thread_local MemoRecord t_memo_record;

constexpr std::uint32_t kMemoRound = 256;     // reads between two reckonings
constexpr std::uint32_t kMemoAside = 4096;    // reads passed by after a poor round

void reckon(MemoRecord& r, bool hit) {
    r.hits += hit;
    if (++r.reads < kMemoRound) return;
    if (r.hits < kMemoRound / 4) r.aside = kMemoAside;
    r.reads = r.hits = 0;
}

// Whether the text at address is name (its terminator included), read
// without a search for the terminator.
bool name_lies_at(const vm::Memory& memory, std::uint32_t address, const std::string& name) {
    return std::uint64_t(address) + name.size() + 1 <= memory.top() &&
           std::memcmp(memory.base() + address, name.c_str(), name.size() + 1) == 0;
}

// The value the name gives on the receiver. A call site reads the same name
// of the same object frame after frame: where the object is no session's
// root (whose info's values come first), the entry found is remembered.
World::ObjectValue* found(const NativeContext& c) {
    World& w = c.world;
    const std::uint32_t address = c.arg<unsigned int>(0);
    GameObject* o = c.self();
    if (!o || address == 0 || session_info_of_root(w, o))
        return w.object_value(o, w.string_at(address));
    MemoRecord& record = t_memo_record;
    if (record.aside > 0) {
        --record.aside;
        return w.object_value(o, w.string_at(address));
    }
    const std::span<World::ValueMemo, kMemoWays> set = memo_set(w, o, address);
    World::ValueMemo* spent = nullptr;
    for (World::ValueMemo& memo : set) {
        if (!memo.value) {
            if (!spent) spent = &memo;
        } else if (memo.object == o && memo.address == address) {
            if (name_lies_at(w.memory, address, memo.name)) {
                reckon(record, true);
                return memo.value;
            }
            memo.value = nullptr;  // another text lies there now
            spent = &memo;
        }
    }
    reckon(record, false);
    // Else the ways take their turns.
    World::ValueMemo& memo = spent ? *spent : set[record.reads % kMemoWays];
    const std::string name(w.string_at(address));
    World::ObjectValue* v = w.object_value(o, name);
    // Filled after the look-up, which may have read memos of its own.
    if (v) {
        memo.object = o;
        memo.address = address;
        memo.name = name;
        memo.value = v;
    }
    return v;
}

// Whether the own object's first "Value" child of that name is an INT one.
bool stored_as_int(const NativeContext& c, const std::string& name) {
    const GameObject* o = c.self();
    const GameObject* child = o ? value_child(const_cast<GameObject*>(o), name) : nullptr;
    return child && child->class_path == "Value\\INT";
}

std::optional<qb::FloatValue> own_float_value(const NativeContext& c) {
    const GameObject* o = c.self();
    if (!o || !o->file) return std::nullopt;
    return qb::read_float_value(c.world.data, qb::ObjectRef{o->file, o->index}, 0);
}

float bits_float(std::uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

std::uint32_t float_bits(float f) {
    std::uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

void object_set_bool_value(const NativeContext& c) {
    if (auto* v = write_entry(c, c.arg_string(0))) v->word = c.arg<unsigned int>(1) != 0 ? 1 : 0;
}

void object_set_int_value(const NativeContext& c) {
    if (auto* v = write_entry(c, c.arg_string(0))) v->word = c.arg<unsigned int>(1);
}

void object_set_float_value(const NativeContext& c) {
    if (auto* v = write_entry(c, c.arg_string(0))) v->word = float_bits(c.arg<float>(1));
}

void object_set_value(const NativeContext& c) {
    if (auto* v = write_entry(c, c.arg_string(0))) v->text = c.arg_string(1);
}

void object_set_value_text(const NativeContext& c) {
    World::ObjectValue* v = write_entry(c, c.arg_string(0));
    if (!v) return;
    const std::uint32_t slot = c.arg<unsigned int>(1);
    v->text = slot ? c.world.read_string(load_word(c.mem(), slot)) : std::string();
}

void object_set_object_reference_value(const NativeContext& c) {
    const std::uint32_t h = c.arg<unsigned int>(1);
    const std::string name = c.arg_string(0);
    GameObject* owner = c.world.value_owner(c.self(), name);
    if (!owner || h == 0) return;
    // Looked up first, so a stored list is loaded before it grows.
    World::ObjectValue* v = c.world.object_value(owner, name);
    if (!v) v = &c.world.object_values[owner][name];
    if (std::find(v->references.begin(), v->references.end(), h) == v->references.end()) v->references.push_back(h);
}

void object_remove_object_reference_value(const NativeContext& c) {
    World::ObjectValue* v = found(c);
    const std::int32_t i = c.arg<int>(1);
    if (!v || i < 0 || std::size_t(i) >= v->references.size()) return;
    const auto first = std::find(v->references.begin(), v->references.end(), v->references[std::size_t(i)]);
    v->references.erase(first);
}

void object_clear_all_object_reference_values(const NativeContext& c) {
    if (auto* v = write_entry(c, c.arg_string(0))) v->references.clear();
}

void object_get_bool_value(const NativeContext& c) {
    const auto* v = found(c);
    c.ret_u32(v && v->word != 0 ? 1 : 0);
}

void object_get_int_value(const NativeContext& c) {
    const auto* v = found(c);
    c.ret_u32(v ? v->word : 0);
}

void object_get_float_value(const NativeContext& c) {
    const auto* v = found(c);
    c.ret_f32(v ? bits_float(v->word) : 0.0f);
}

void object_get_float_or_int_value(const NativeContext& c) {
    const std::string name = c.arg_string(0);
    const auto* v = c.world.object_value(c.self(), name);
    if (!v) return c.ret_f32(0.0f);
    c.ret_f32(stored_as_int(c, name) ? float(std::int32_t(v->word)) : bits_float(v->word));
}

void object_get_int_or_float_value(const NativeContext& c) {
    const std::string name = c.arg_string(0);
    const auto* v = c.world.object_value(c.self(), name);
    if (!v) return c.ret_u32(0);
    // A float out of the int range (or NaN) reads as the smallest int,
    // as the machine's truncation gives it.
    c.ret_u32(stored_as_int(c, name) ? v->word : std::uint32_t(qb::truncate_to_int32(bits_float(v->word))));
}

void object_get_num_object_reference_value(const NativeContext& c) {
    const auto* v = found(c);
    c.ret_u32(v ? std::uint32_t(v->references.size()) : 0);
}

void object_get_object_reference_value(const NativeContext& c) {
    const auto* v = found(c);
    c.ret_u32(v && !v->references.empty() ? v->references.front() : 0);
}

void object_get_object_reference_value_at(const NativeContext& c) {
    const auto* v = found(c);
    const std::int32_t i = c.arg<int>(1);
    c.ret_u32(v && i >= 0 && std::size_t(i) < v->references.size() ? v->references[std::size_t(i)] : 0);
}

void value_float_get_value(const NativeContext& c) {
    const auto value = own_float_value(c);
    c.ret_f32(value ? value->eval(0.0f, {}) : 0.0f);
}

void value_float_get_value_at(const NativeContext& c) {
    const auto value = own_float_value(c);
    c.ret_f32(value ? value->eval(c.arg<float>(0), {}) : 0.0f);
}

void value_float_get_normalized_looping_value(const NativeContext& c) {
    const auto value = own_float_value(c);
    const float t = c.arg<float>(0);
    c.ret_f32(value ? value->eval(t - float(qb::truncate_to_int32(t)), {}) : 0.0f);
}

void value_string_get_value(const NativeContext& c) {
    GameObject* o = c.self();
    const std::uint32_t slot = c.arg<unsigned int>(0);
    if (!o || slot == 0) return;
    std::string text;
    if (o->parent && value_child(o->parent, o->name) == o) {
        const auto* v = c.world.object_value(o->parent, o->name);
        if (!v) return;
        text = v->text;
    } else {
        if (o->class_path != "Value\\String") return;
        const auto payload = value_payload(o);
        if (!payload || payload->size() < 4) return;
        text = payload_text(*payload);
    }
    store_word(c.mem(), slot, c.world.string(text));
}

// GetValue into a text slot, with a found-or-not result or without one.
void get_text(const NativeContext& c, bool result) {
    const auto* v = found(c);
    if (!v) {
        if (result) c.ret_u32(0);
        return;
    }
    const std::uint32_t slot = c.arg<unsigned int>(1);
    if (slot) store_word(c.mem(), slot, c.world.string(v->text));
    if (result) c.ret_u32(1);
}

void object_get_value_found(const NativeContext& c) { get_text(c, true); }

void object_get_value(const NativeContext& c) { get_text(c, false); }

constexpr NativeEntry kScriptValueNatives[] = {
    {"CObject::SetBOOLValue(string,bool)", object_set_bool_value},
    {"CObject::SetINTValue(string,int)", object_set_int_value},
    {"CObject::SetFLOATValue(string,float)", object_set_float_value},
    {"CObject::SetValue(string,string)", object_set_value},
    {"CObject::SetValue(string,class CText)", object_set_value_text},
    {"CObject::SetObjectReferenceValue(string,class CObject)", object_set_object_reference_value},
    {"CObject::RemoveObjectReferenceValue(string,int)", object_remove_object_reference_value},
    {"CObject::ClearAllObjectReferenceValues(string)", object_clear_all_object_reference_values},
    {"CObject::bool GetBOOLValue(string)", object_get_bool_value},
    {"CObject::int GetINTValue(string)", object_get_int_value},
    {"CObject::float GetFLOATValue(string)", object_get_float_value},
    {"CObject::float GetFLOATOrINTValue(string)", object_get_float_or_int_value},
    {"CObject::int GetINTOrFLOATValue(string)", object_get_int_or_float_value},
    {"CObject::int GetNumObjectReferenceValue(string)", object_get_num_object_reference_value},
    {"CObject::class CObject GetObjectReferenceValue(string)", object_get_object_reference_value},
    {"CObject::class CObject GetObjectReferenceValue(string,int)", object_get_object_reference_value_at},
    {"CValueFLOAT::float GetValue()", value_float_get_value},
    {"CValueFLOAT::float GetValue(float)", value_float_get_value_at},
    {"CValueFLOAT::float GetNormalizedLoopingValue(float)", value_float_get_normalized_looping_value},
    {"CValueString::GetValue(class CText)", value_string_get_value},
    {"CObject::bool GetValue(string,class CText)", object_get_value_found},
    {"CObject::GetValue(string,class CText)", object_get_value},
};

}  // namespace

World::ObjectValue* World::object_value(GameObject* o, std::string_view wanted) {
    if (!o) return nullptr;
    if (GameObject* info = session_info_of_root(*this, o); info && info != o)
        if (ObjectValue* v = object_value(info, wanted)) return v;
    auto& values = object_values[o];
    if (auto it = values.find(wanted); it != values.end()) return &it->second;
    GameObject* child = value_child(o, wanted);
    if (!child) return nullptr;
    // Copied before anything runs that could write script memory, where the
    // name may lie.
    const std::string name(wanted);
    const std::optional<qb::Bytes> payload = value_payload(child);
    if (!payload) return nullptr;
    ObjectValue v;
    if (child->class_path == "Value\\String") {
        v.text = payload_text(*payload);
    } else if (child->class_path == "Value\\ObjectReference") {
        const qb::ObjectRef row{child->file, child->index};
        for (const ReferenceList& list : reference_lists(data, row))
            for (const ReferenceGroup& group : list)
                for (const qb::ObjectRef& ref : group) {
                    if (!ref) continue;  // a reference that names no loaded entry
                    global_object(ref);
                    if (const GameObject* target = referent(child, ref)) v.references.push_back(target->handle);
                }
    } else {
        v.word = payload_word(*payload);
    }
    return &values.emplace(name, std::move(v)).first->second;
}

GameObject* World::value_owner(GameObject* o, std::string_view name) {
    GameObject* info = o ? session_info_of_root(*this, o) : nullptr;
    if (info && info != o && object_value(info, name)) return info;
    return o;
}

void register_script_values(World& world) { insert_natives(world, kScriptValueNatives); }

}  // namespace game
