#pragma once
// What a native sees of a script call: its parameters laid out in the call
// frame, the context it is called with, and the readers and writers of the
// value forms that cross the boundary (objects, strings, vectors).
//
//   frame + 0   u32   receiver on entry (object handle or value address),
//                     result on return
//   frame + 4   ...   arguments in declaration order, packed: "byte"/"char"
//                     1 byte, "short"/"word" 2, everything else 4
#include <array>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vm/memory.h"

namespace vm {
class Executor;
}  // namespace vm

namespace game {

class World;
struct GameObject;
struct Input;
class NativeContext;

// A native is a plain function; each group keeps its natives in a static
// table of rows built once per process, and a world binds signatures to
// them.
using NativeFn = void (*)(const NativeContext&);

struct NativeEntry {
    const char* signature;
    NativeFn fn;
};

// A native with state of its own (tests, benchmarks, a host's logging): the
// world keeps the closure beside its binding.
using NativeClosure = std::function<void(const NativeContext&)>;

// What a world binds a signature to. A family member (natives that differ
// by a part of their name) also gets the row of its family's table, which it
// reads through NativeContext::row.
struct NativeBinding {
    NativeFn fn = nullptr;
    const void* row = nullptr;
    std::shared_ptr<const NativeClosure> closure;  // set only for a closure: row points at it
};

struct NativeParam {
    std::string type;  // as written between the commas, blanks kept
    std::int32_t offset = 0;
};

// The parameters of a signature such as "CQRV2Fighter::RunStandard(byte,float)"
// with their frame offsets; none unless the text ends in ")".
std::vector<NativeParam> native_params(std::string_view signature);

class NativeContext {
public:
    // `memory` is the world's script memory.
    NativeContext(World& world, vm::Memory& memory, vm::Executor& executor, std::uint32_t frame,
                  const std::vector<NativeParam>* params, const void* row = nullptr)
        : world(world), executor(executor), frame(frame), params(params), row_(row), memory_(memory) {}

    World& world;
    vm::Executor& executor;
    std::uint32_t frame;
    const std::vector<NativeParam>* params;

    vm::Memory& mem() const { return memory_; }
    std::uint32_t self_handle() const { return load<std::uint32_t>(memory_.read(frame, 4)); }
    GameObject* self() const;
    // The object of the brain that made the call.
    GameObject* owner() const;
    // The user's flags for the user-controlled owner, else the owner's own.
    const Input& input() const;

    // Parameter i as the asked type; zero when i is past the parameters.
    // Read in place: natives read their few arguments on every call.
    template <class T>
    T arg(std::size_t i) const {
        const std::uint8_t* p = param_bytes(i, sizeof(T));
        return p ? load<T>(p) : T{};
    }
    GameObject* arg_object(std::size_t i) const;
    std::string arg_string(std::size_t i) const;

    void ret_u32(std::uint32_t v) const;
    void ret_f32(float x) const;

    // The family row the native was bound with (see NativeBinding).
    template <class Row>
    const Row& row() const {
        return *static_cast<const Row*>(row_);
    }

private:
    const void* row_;
    vm::Memory& memory_;

    // The parameter's bytes, or null when i is past the parameters.
    const std::uint8_t* param_bytes(std::size_t i, std::uint32_t len) const {
        if (!params || i >= params->size()) return nullptr;
        return memory_.read(frame + std::uint32_t((*params)[i].offset), len);
    }
    template <class T>
    static T load(const std::uint8_t* p) {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
};

// Binds the signature to fn (and a family member to its row), replacing
// what a group bound before.
void insert_native(World& world, std::string_view signature, NativeFn fn, const void* row = nullptr);
// Binds every row of a group's table, in the table's order.
void insert_natives(World& world, std::span<const NativeEntry> table);

// Binds the signature to a closure, which the world keeps.
void insert_native_closure(World& world, std::string_view signature, NativeClosure fn);

// A callable that is not a plain function (a lambda that captures) is bound
// as a closure.
template <class F>
concept ClosureNative = !std::is_convertible_v<F, NativeFn> && std::is_invocable_v<F&, const NativeContext&>;

template <ClosureNative F>
void insert_native(World& world, std::string_view signature, F&& fn) {
    insert_native_closure(world, signature, NativeClosure(std::forward<F>(fn)));
}

// The native of calls that have no effect here.
void no_op(const NativeContext& c);

// The signatures a world binds, in the order of TARNEK_LIST_NATIVES.
std::vector<std::string> native_signatures(const World& world);

// Three floats at a script address; (0, 0, 0) for address 0. Each component
// is tested on its own, so the error names the first one that fails.
std::array<float, 3> read_vec(const vm::Memory& memory, std::uint32_t address);
// Writes x, y, z in that order; nothing for address 0.
void write_vec(vm::Memory& memory, std::uint32_t address, const std::array<float, 3>& v);

// The registration functions of the core and script groups (those of the
// other subsystems are declared with their services).
void register_core_natives(World& world);
void register_transform_natives(World& world);
void register_script_natives(World& world);
void register_creature_natives(World& world);

// Every native group in registration order (core first, so a later group's
// text replaces the core's), then the listing of TARNEK_LIST_NATIVES.
void register_native_groups(World& world);

}  // namespace game
