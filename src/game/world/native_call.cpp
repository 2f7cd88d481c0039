// Binding a class's imports to registered natives, the call itself, and the
// context natives read their arguments through.
#include "game/world/native_call.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "game/world/brain.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/session_records.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "vm/executor.h"
#include "vm/memory.h"
#include "data/switches.h"

namespace game {

namespace {

std::int32_t param_size(const std::string& type) {
    if (type == "byte" || type == "char") return 1;
    if (type == "short" || type == "word") return 2;
    return 4;
}

template <class T>
T load(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

const Input& no_input() {
    static const Input none{};
    return none;
}

}  // namespace

std::vector<NativeParam> native_params(std::string_view signature) {
    std::vector<NativeParam> params;
    if (signature.empty() || signature.back() != ')') return params;

    // The list belongs to the last "(" that opens the final ")": operator
    // names such as "(opp =)" carry parentheses of their own.
    const std::size_t close = signature.size() - 1;
    std::size_t open = std::string_view::npos;
    int depth = 0;
    for (std::size_t i = signature.size(); i-- > 0;) {
        if (signature[i] == ')') {
            ++depth;
        } else if (signature[i] == '(') {
            if (depth == 1) {
                open = i;
                break;
            }
            --depth;
        }
    }
    if (open == std::string_view::npos) return params;

    const std::string_view list = signature.substr(open + 1, close - open - 1);
    std::int32_t offset = 4;
    std::size_t start = 0;
    depth = 0;
    auto take = [&](std::size_t end) {
        NativeParam p{std::string(list.substr(start, end - start)), offset};
        offset += param_size(p.type);
        params.push_back(std::move(p));
    };
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] == '(') ++depth;
        if (list[i] == ')') --depth;
        if (list[i] == ',' && depth == 0) {
            take(i);
            start = i + 1;
        }
    }
    if (start < list.size()) take(list.size());
    return params;
}

// --- the context ---

GameObject* NativeContext::self() const { return world.object(self_handle()); }

GameObject* NativeContext::owner() const {
    const Brain* brain = world.brain_of(executor);
    return brain ? brain->object : nullptr;
}

const Input& NativeContext::input() const {
    const GameObject* o = owner();
    if (!o) return no_input();
    return o->user_input ? world.input : o->default_input;
}

GameObject* NativeContext::arg_object(std::size_t i) const {
    const std::uint32_t handle = arg<unsigned int>(i);
    return handle ? world.object(handle) : nullptr;
}

std::string NativeContext::arg_string(std::size_t i) const { return world.read_string(arg<unsigned int>(i)); }

namespace {

// The result slot. A frame in the calling executor's stack is written
// straight: a stack holds no method code, so the write needs no note (as the
// executor's own writes to its stack need none).
std::uint8_t* result_slot(const NativeContext& c) {
    const vm::Executor& ex = c.executor;
    if (&ex.memory == &c.world.memory && c.frame >= ex.stack &&
        std::uint64_t(c.frame - ex.stack) + 4 <= ex.stack_size) [[likely]]
        return c.world.memory.base() + c.frame;
    return c.world.memory.ptr(c.frame, 4);
}

}  // namespace

void NativeContext::ret_u32(std::uint32_t v) const { std::memcpy(result_slot(*this), &v, 4); }

void NativeContext::ret_f32(float x) const { std::memcpy(result_slot(*this), &x, 4); }

// --- registration ---

namespace {

void call_closure(const NativeContext& c) { c.row<NativeClosure>()(c); }

}  // namespace

void no_op(const NativeContext&) {}

void insert_native(World& world, std::string_view signature, NativeFn fn, const void* row) {
    world.natives.insert_or_assign(std::string(signature), NativeBinding{fn, row, nullptr});
}

void insert_natives(World& world, std::span<const NativeEntry> table) {
    for (const NativeEntry& entry : table) insert_native(world, entry.signature, entry.fn);
}

void insert_native_closure(World& world, std::string_view signature, NativeClosure fn) {
    auto closure = std::make_shared<const NativeClosure>(std::move(fn));
    const void* row = closure.get();
    world.natives.insert_or_assign(std::string(signature), NativeBinding{call_closure, row, std::move(closure)});
}

std::vector<std::string> native_signatures(const World& world) {
    std::vector<std::string> signatures;
    signatures.reserve(world.natives.size());
    for (const auto& entry : world.natives) signatures.push_back(entry.first);
    return signatures;
}

// A vector that lies wholly below the top is taken in one piece; otherwise
// component by component, so the error names the first one that fails.
std::array<float, 3> read_vec(const vm::Memory& memory, std::uint32_t address) {
    std::array<float, 3> v{};
    if (address == 0) return v;
    if (std::uint64_t(address) + 12 <= memory.top()) {
        std::memcpy(v.data(), memory.read(address, 12), 12);
        return v;
    }
    for (std::uint32_t k = 0; k < 3; ++k) v[k] = load<float>(memory.read(address + 4 * k, 4));
    return v;
}

void write_vec(vm::Memory& memory, std::uint32_t address, const std::array<float, 3>& v) {
    if (address == 0) return;
    if (std::uint64_t(address) + 12 <= memory.top()) {
        std::memcpy(memory.ptr(address, 12), v.data(), 12);
        return;
    }
    for (std::uint32_t k = 0; k < 3; ++k) std::memcpy(memory.ptr(address + 4 * k, 4), &v[k], 4);
}

// A signature that two groups bind answers with the later group's native, so
// the order decides these: ResetCurrentHitList (combat over the core's no-op),
// IsAnimationStreamPlayer and CVector::RotateYDeg (transform over the core's
// class test and the AI's rotation), the generic event's handle, INT1 and
// objects and SendToNow (script over core), IsCommonForce (force over the
// core's class test) and SetCreationTime(int) (creature over script).
void register_native_groups(World& world) {
    register_core_natives(world);
    register_ai_natives(world);
    register_combat_natives(world);
    register_transform_natives(world);
    register_particle_natives(world);
    register_session_natives(world);
    register_script_natives(world);
    register_force_natives(world);
    register_grapple_natives(world);
    register_creature_natives(world);
    register_need_natives(world);
    register_music_natives(world);
    register_simple_physics_natives(world);
    register_observer_natives(world);

    const char* path = qb::switch_value(qb::Switch::kListNatives);
    if (!path) return;
    // A list asked for and not written is the run's error, not a silent gap.
    const auto fail = [path](int error) {
        return std::runtime_error(std::string("TARNEK_LIST_NATIVES: ") + path + ": " + std::strerror(error));
    };
    std::FILE* out = std::fopen(path, "w");
    if (!out) throw fail(errno);
    for (const std::string& signature : native_signatures(world)) std::fprintf(out, "%s\n", signature.c_str());
    const bool written = std::ferror(out) == 0;
    const int error = errno;
    if (std::fclose(out) != 0) throw fail(errno);
    if (!written) throw fail(error);
}

// --- binding and calling ---

namespace {

// The first look-up of an import: its key, its parameters and what the
// registry binds the key to.
[[gnu::noinline]] void make_binding(World& world, World::Bound& b, const vm::VMClass& compiled, unsigned index) {
    const auto& import = compiled.natives[index];
    const std::string class_name =
        import.class_index < compiled.classes.size() ? compiled.classes[import.class_index].name : std::string();
    b.made = true;
    b.key = class_name + "::" + import.signature;
    b.params = native_params(import.signature);
    b.vector_method = b.key.rfind("CObject::CVector::", 0) == 0;
    if (auto it = world.natives.find(b.key); it != world.natives.end()) b.native = &it->second;
}

}  // namespace

[[gnu::noinline]] std::vector<World::Bound>& World::bound_slots(const vm::ScriptClass& cls) {
    const vm::VMClass& compiled = *cls.compiled;
    auto slots = bound.find(&compiled);
    if (slots == bound.end())
        slots = bound.emplace(&compiled, BoundImports{cls.compiled, std::vector<Bound>(compiled.natives.size())}).first;
    last_bound_class_ = &compiled;
    last_bound_ = &slots->second.slots;
    return *last_bound_;
}

World::Bound& World::bind(const vm::ScriptClass& cls, unsigned index) {
    const vm::VMClass& compiled = *cls.compiled;
    // A pulse's calls come from one class in a row: the last class's slots
    // spare them the hash. They have one slot per import, so the test of
    // the index against them is the test against the imports.
    std::vector<Bound>* slots = last_bound_;
    if (&compiled != last_bound_class_) [[unlikely]] {
        if (index >= compiled.natives.size()) return past_imports;
        slots = &bound_slots(cls);
    }
    if (index >= slots->size()) [[unlikely]]
        return past_imports;
    Bound& b = (*slots)[index];
    if (!b.made) [[unlikely]]
        make_binding(*this, b, compiled, index);
    return b;
}

void World::forget_class(const vm::ScriptClass& cls) {
    reference_sources.erase(cls.serial);
    // The bindings go with the last class that reads them: none but this
    // class and the table itself holds the compiled class. (A behavior's
    // classes stay read for the world's life, and so do their bindings.)
    auto it = bound.find(cls.compiled.get());
    if (it == bound.end() || it->second.compiled.use_count() > 2) return;
    if (it->first == last_bound_class_) {
        last_bound_class_ = nullptr;
        last_bound_ = nullptr;
    }
    bound.erase(it);
}

vm::DirectNative World::direct_native(const vm::ScriptClass& cls, std::uint32_t index) {
    // Closures and vector methods keep the generic call.
    const Bound& b = bind(cls, index);
    if (!b.native || b.native->closure || b.vector_method) return nullptr;
    return direct_array_native(b.native->fn);
}

namespace {

// A registered native through its binding: what intrinsic does for it once
// bound.
void call_bound(const void* binding, vm::Executor& ex, std::uint32_t frame) {
    const World::Bound& b = *static_cast<const World::Bound*>(binding);
    b.native->fn(NativeContext(static_cast<World&>(ex.host), static_cast<World&>(ex.host).memory, ex, frame, &b.params, b.native->row));
}

}  // namespace

vm::BoundNative World::bound_native(const vm::ScriptClass& cls, std::uint32_t index) {
    // A binding stays put while its class lives (its slots are sized once).
    // Missing natives and vector methods keep intrinsic, which counts and
    // moves.
    const Bound& b = bind(cls, index);
    if (!b.native || b.vector_method) return {};
    return {call_bound, &b};
}

vm::NativeForm World::native_form(const vm::ScriptClass& cls, std::uint32_t index) {
    if (!direct_native(cls, index)) return vm::NativeForm::opaque;
    return array_native_form(bind(cls, index).native->fn);
}

namespace {

// An import that nothing is registered under answers 0, and the world counts
// the call under its key.
[[gnu::noinline]] void missing_native(World& world, const World::Bound* b, std::uint32_t frame) {
    ++world.missing_natives[b ? b->key : std::string()];
    const std::uint32_t zero = 0;
    std::memcpy(world.memory.ptr(frame, 4), &zero, 4);
}

// A vector method that works on an object's local-position slot moves the
// object. The receiver is taken before the call (the result replaces it in
// the frame), and the object moves only when the slot's bytes changed, so
// reading the vector leaves the placement as it was.
[[gnu::noinline]] void vector_method(World& world, vm::Executor& ex, const World::Bound& b, std::uint32_t frame) {
    vm::Memory& memory = world.memory;
    GameObject* moved = nullptr;
    std::array<std::uint8_t, 12> before{};
    const std::uint32_t v = load<std::uint32_t>(memory.read(frame, 4));
    if (v > 128) {
        GameObject* o = world.object(v - 128);
        if (o && o->local_slot == v) {
            moved = o;
            std::memcpy(before.data(), memory.read(v, 12), 12);
        }
    }

    b.native->fn(NativeContext(world, world.memory, ex, frame, &b.params, b.native->row));

    if (moved && std::memcmp(before.data(), memory.read(moved->local_slot, 12), 12) != 0) {
        const std::array<float, 3> p = read_vec(memory, moved->local_slot);
        moved->local.m[9] = p[0];
        moved->local.m[10] = p[1];
        moved->local.m[11] = p[2];
    }
}

}  // namespace

void World::intrinsic(vm::Executor& ex, std::uint32_t index, std::uint32_t frame) {
    const vm::ScriptClass* cls = ex.script_class;
    if (!cls) [[unlikely]]
        return missing_native(*this, nullptr, frame);
    // bind's common case, spared the call.
    const Bound* bound_here = nullptr;
    if (cls->compiled.get() == last_bound_class_ && index < last_bound_->size()) [[likely]]
        bound_here = &(*last_bound_)[index];
    const Bound& b = bound_here && bound_here->made ? *bound_here : bind(*cls, index);
    if (!b.native) [[unlikely]]
        return missing_native(*this, &b, frame);
    if (b.vector_method) [[unlikely]]
        return vector_method(*this, ex, b, frame);
    b.native->fn(NativeContext(*this, memory, ex, frame, &b.params, b.native->row));
}

}  // namespace game
