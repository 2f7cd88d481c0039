#pragma once
// What an executor runs: the host interface through which scripts reach the
// engine, the script instance, and the loaded, executable form of a class.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "vm/translate.h"
#include "vm/vmcode.h"

namespace vm {

class Executor;
class Memory;
struct ScriptClass;

// The error of the executor and the interpreter.
class VMError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bytes of the instance blocks that stand for objects and instances.
inline constexpr std::uint32_t kInstanceBlockSize = 256;

// Everything a script does beyond arithmetic, control flow and its own memory.
// Indices are operands of the running instruction, counted in the tables of
// the current class's compiled class; handles are script addresses.
// A native that the executor runs itself, without the host's generic call:
// it reads its arguments from the call frame at `frame` and writes its
// result there, as the host's intrinsic would for it.
using DirectNative = void (*)(Executor& e, std::uint32_t frame);

// What a direct native is known to do, so that the executor may do its
// common case itself. The element forms index an array that the host keeps
// in script memory (see vm/elements.h): their frame holds the array's handle
// and an int index; where held_element finds the element, element_read
// answers its word (when that lies below memory's top) and element_position
// its address, in the frame's first slot, and do nothing else. In every
// other case the executor calls the native.
enum class NativeForm : std::uint8_t { opaque, element_read, element_position };

// A native that the host runs through a binding of its own for one import
// of a class: `call` with `binding` does what intrinsic does for the import,
// without the look-up intrinsic makes. Unlike a direct native it may do all
// that intrinsic may (run scripts, call back into the executor).
struct BoundNative {
    void (*call)(const void* binding, Executor& e, std::uint32_t frame) = nullptr;
    const void* binding = nullptr;
};

class Host {
public:
    virtual ~Host() = default;

    // Runs native `index` of the class's imports with its call frame at `frame`.
    virtual void intrinsic(Executor& e, std::uint32_t index, std::uint32_t frame) = 0;
    // The direct form of native `index` of the class's imports, doing what
    // intrinsic does for it, or null (the base) when it has none. Asked once
    // per class and index; the answer must not change while the class lives.
    virtual DirectNative direct_native(const ScriptClass& cls, std::uint32_t index);
    // What the direct form of native `index` is known to do (the base: no
    // more than what it is). Asked with direct_native, under the same rule.
    virtual NativeForm native_form(const ScriptClass& cls, std::uint32_t index);
    // The bound form of native `index`, for an import without a direct form,
    // or none (the base: `call` null). Asked once per class and index, after
    // direct_native; the binding must stay while the class lives.
    virtual BoundNative bound_native(const ScriptClass& cls, std::uint32_t index);
    virtual void message(Executor& e, const std::string& text) = 0;

    virtual std::uint32_t global_entry(Executor& e, std::uint32_t index);
    virtual std::uint32_t behavior_global_id(Executor& e, std::uint32_t index);
    virtual std::uint32_t global_reference(Executor& e, std::uint32_t index);
    virtual std::uint32_t final_instance(Executor& e, std::uint32_t index);
    virtual std::uint32_t class_handle(Executor& e, std::uint32_t index);
    // Base: a zero-filled block of element_size x 256 bytes (256 when 0).
    virtual std::uint32_t new_instance(Executor& e, std::uint32_t class_index, std::uint32_t element_size);
    // Base: a 256-byte block holding a copy of the block at source (zeros for 0).
    virtual std::uint32_t new_local_instance(Executor& e, std::uint32_t class_index, std::uint32_t source);
    virtual bool restore_param_instances() const;
    virtual void close_instance(Executor& e, std::uint32_t handle);
    virtual void destroy_instance(Executor& e, std::uint32_t handle);
    virtual bool interface_valid(Executor& e, std::uint32_t id);
    virtual std::uint32_t interface_global_id(Executor& e, std::uint32_t id);
    virtual std::uint32_t interface_owner(Executor& e, std::uint32_t id);
    virtual void interface_execute(Executor& e, std::uint32_t id, std::uint32_t slot, std::uint32_t args,
                                   std::uint32_t result);
    // An opcode that needs the object model. Base: throws VMError.
    virtual void unhandled(Executor& e, std::int32_t opcode, std::span<const std::int64_t> operands);
};

// The record that an executor runs for. The host owns it; it must outlive
// its executor.
struct Instance {
    ScriptClass* cls = nullptr;
    std::uint32_t members = 0;       // script address of the member block
    std::uint32_t members_size = 0;
    std::uint32_t object = 0;        // handle of the object the instance belongs to
    std::uint32_t instance_handle = 0;
    bool master = false;
    bool live = false;
    std::int32_t sleep = 0;          // pulses still to skip
    bool stop = false;
    bool trace_calls = false;
    std::vector<std::uint32_t> slots;  // indexed by a 16-bit number
};

struct ScriptMethod {
    const CompiledMethod* compiled = nullptr;
    ScriptClass* script_class = nullptr;
    std::uint32_t index = 0;         // position of the qualified name in method_names
    std::uint32_t code_address = 0;
    std::uint32_t code_size = 0;
    std::uint32_t handle = 0;        // process-wide load number
    ScriptMethod* enclosing = nullptr;
    std::int32_t event = -1;
    std::vector<ScriptMethod*> nested;
    // The code's records, made when the method first runs, or after the
    // executor's runs_before_translation runs without them (entered or
    // resumed), and made again when a write may have reached code; null
    // before and once given up (the code then runs instruction by
    // instruction).
    std::unique_ptr<Translation> translation;
    std::uint32_t retranslations = 0;
    // Whether the records are still to be made, the runs made without them,
    // and Memory::code_writes() when the code was copied in: a write to the
    // code before the records are made counts as one making again, as it
    // would for records made at load.
    bool translation_due = false;
    std::uint8_t untranslated_runs = 0;
    std::uint64_t loaded_at = 0;
    // Whether the method is a function without instances whose code lies
    // in memory and holds an entry: what a call in place needs of it that
    // cannot change (-1 until the first call asks).
    std::int8_t plain_function = -1;
    // Whether an instruction begins at each code position (restores ask),
    // made on first use for the code as it was after `starts_made_at` code
    // writes.
    std::vector<bool> instruction_starts;
    std::uint64_t starts_made_at = ~std::uint64_t(0);

    const std::string& name() const { return compiled->qualified_name; }
    // Whether this method or one of its ancestors (at most 64 compared) has
    // `name` as its signature.
    bool inherits(const std::string& name) const;
};

// Numbers every ScriptClass of the process as it is made; never reused, so a
// host may key what it keeps for a class by it where the class's address
// could be taken by another class after it is freed.
std::uint64_t new_class_serial();

// A class's method names: those its header fixed, then the qualified names
// of its compiled methods not among them. A method's index is the position
// of its name; equal names share one.
struct MethodNames {
    std::vector<std::string> names;
    std::vector<std::uint32_t> loaded;  // the index of each compiled method, in load order
    // By behavior, then by the behavior's method slots: the position in load
    // order of the method in that slot, or kNoMethod. A loaded class finds
    // its ScriptMethod there, so the brains of a behavior keep one table.
    static constexpr std::uint32_t kNoMethod = 0xFFFFFFFFu;
    std::vector<std::vector<std::uint32_t>> behavior_slots;
};

// What a class is before its code is loaded: read once from a header and a
// compiled class, never changed after, and shared by every class loaded
// from it (a crowd of brains of one behavior holds one). What is loaded
// stays each class's own: its methods' code in script memory, which a
// script may write to, and their state.
struct ClassCode {
    std::string name;
    std::string secondary_name;
    std::shared_ptr<const VMClass> compiled;
    std::shared_ptr<const MethodNames> method_names;
};

struct ScriptClass {
    const std::uint64_t serial = new_class_serial();
    std::string name;
    std::string secondary_name;
    // Shared with the other classes loaded from the same code; an unloaded
    // class has an empty one.
    std::shared_ptr<const VMClass> compiled;
    std::shared_ptr<const MethodNames> method_names;
    std::vector<ScriptMethod*> methods_by_index;
    // Load order; sized once as the class loads, so elements never move.
    std::vector<ScriptMethod> methods;
    std::vector<ScriptMethod*> event_handlers;
    // The direct natives that `direct_host` gave for the class's imports,
    // by import index: null until asked (see Executor::call_native), their
    // forms, and the bound forms of those it runs itself.
    const Host* direct_host = nullptr;
    std::vector<DirectNative> direct_natives;
    std::vector<NativeForm> native_forms;
    std::vector<BoundNative> bound_natives;

    ScriptClass();
    ScriptClass(const ScriptClass&) = delete;
    ScriptClass& operator=(const ScriptClass&) = delete;

    ScriptMethod* find(const std::string& qualified_name) const;
    // The top-level method whose name after the first ':' is `signature`,
    // or the class's current handler of its event.
    ScriptMethod* find_by_name(const std::string& signature) const;
    ScriptMethod* resolve_virtual(std::uint32_t event, const ScriptMethod* running) const;
    // The method in slot `slot` of compiled behavior `behavior` (its
    // methods in compiled order), or null for an empty slot or none.
    ScriptMethod* behavior_method(std::size_t behavior, std::size_t slot) const;
    // The slots of compiled behavior `behavior` (0 for none).
    std::size_t behavior_slot_count(std::size_t behavior) const;
};

// The process-wide method handle counter: 1 at start, one per loaded method.
// Handles stay unique across every class of the process, so a handle kept by
// one class never names a method of another; classes may load on any thread.
extern std::atomic<std::uint32_t> g_next_method_handle;

// Reads the class header and numbers the compiled class's methods. Throws
// qb::FormatError for a short header.
ClassCode read_class(const std::vector<std::uint8_t>& header, std::shared_ptr<const VMClass> compiled);

// Fills a fresh `cls` from `code`, which it shares, and copies every
// method's code into memory. Throws qb::FormatError for an event number out
// of range, MemoryError when memory is exhausted.
void load_class(ScriptClass& cls, Memory& memory, const ClassCode& code);
// Both of the above, for a class whose code no other class shares.
void load_class(ScriptClass& cls, Memory& memory, const std::vector<std::uint8_t>& header, VMClass compiled);

}  // namespace vm
