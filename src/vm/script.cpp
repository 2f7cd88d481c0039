/*
 * Turns a compiled class and its header bytes into a script class that can run, and answers the
 * lookups that find a method in it. read_class() works out the names, method indices and behavior
 * slots, which several classes can share; load_class() then copies each method's code into script
 * memory and links the methods to one another. Both walk the behaviors in the same order, and the
 * indices match up only because of that. The lookups rely on the tables load_class() leaves behind
 * and return null when nothing fits. The Host functions at the top are the defaults for operations
 * a host does not supply.
 */
#include "vm/script.h"

#include <algorithm>
#include <cstring>

#include "data/contents.h"
#include "vm/executor.h"
#include "vm/memory.h"

namespace vm {

// Starts at 1, so 0 is not given out until the 32-bit counter wraps. Loads on several threads
// still draw distinct handles.
std::atomic<std::uint32_t> g_next_method_handle{1};

// Relaxed order is enough, because only the uniqueness of the number matters and no other data is
// published through it.
std::uint64_t new_class_serial() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// --- Host: what a host that leaves an operation alone gets ---

DirectNative Host::direct_native(const ScriptClass&, std::uint32_t) { return nullptr; }
NativeForm Host::native_form(const ScriptClass&, std::uint32_t) { return NativeForm::opaque; }
BoundNative Host::bound_native(const ScriptClass&, std::uint32_t) { return {}; }
std::uint32_t Host::global_entry(Executor&, std::uint32_t) { return 0; }
std::uint32_t Host::behavior_global_id(Executor&, std::uint32_t) { return 0; }
std::uint32_t Host::global_reference(Executor&, std::uint32_t) { return 0; }
std::uint32_t Host::final_instance(Executor&, std::uint32_t) { return 0; }
std::uint32_t Host::class_handle(Executor&, std::uint32_t) { return 0; }
bool Host::restore_param_instances() const { return false; }
void Host::close_instance(Executor&, std::uint32_t) {}
void Host::destroy_instance(Executor&, std::uint32_t) {}
bool Host::interface_valid(Executor&, std::uint32_t) { return false; }
std::uint32_t Host::interface_global_id(Executor&, std::uint32_t) { return 0; }
std::uint32_t Host::interface_owner(Executor&, std::uint32_t) { return 0; }
void Host::interface_execute(Executor&, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}

// One zero-filled block holds all elements back to back: an element size of 3 takes three instance
// blocks, and 0 counts as 1. The product is formed in 64 bits so that the test below sees its true
// value.
std::uint32_t Host::new_instance(Executor& e, std::uint32_t, std::uint32_t element_size) {
    const std::uint64_t bytes = std::uint64_t(element_size ? element_size : 1) * kInstanceBlockSize;
    // A hostile element size must not wrap into a small block.
    if (bytes > 0xFFFFFFFFu) throw MemoryError("vm: script address space exhausted");
    return e.memory.alloc(std::uint32_t(bytes), 8);
}

// A source of 0 gives a zero-filled instance; any other source is copied whole into the new block.
std::uint32_t Host::new_local_instance(Executor& e, std::uint32_t, std::uint32_t source) {
    // The source is tested before the block is taken, so a bad source leaks nothing.
    if (source != 0) e.memory.read(source, kInstanceBlockSize);
    const std::uint32_t handle = e.memory.alloc(kInstanceBlockSize, 8);
    if (source != 0)
        std::memcpy(e.memory.ptr(handle, kInstanceBlockSize), e.memory.read(source, kInstanceBlockSize),
                    kInstanceBlockSize);
    return handle;
}

// Always throws, so an opcode that needs the host ends in an error naming the running method, or
// "?" when there is none.
void Host::unhandled(Executor& e, std::int32_t opcode, std::span<const std::int64_t>) {
    const std::string where = e.method ? e.method->name() : "?";
    throw VMError("vm: opcode " + std::to_string(opcode) + " needs the object model (in " + where + ")");
}

// --- Loading ---

namespace {

// Event numbers come from the compiler's numbering of a class's events; a
// larger one would size the handler table from hostile data.
constexpr std::uint32_t kMaxEvent = 0xFFFF;

// A block with its trailing zero bytes removed.
std::string text(qb::Contents& in) {
    const qb::Bytes bytes = in.block();
    std::size_t n = bytes.size();
    while (n > 0 && bytes[n - 1] == 0) --n;
    // Only the tail is cut: zeros before the last non-zero byte stay in the string, and a block of
    // nothing but zeros gives an empty one.
    return std::string(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
}

// The chunk id decides how much is present: below 2 nothing is read, 2 gives the name, and 3 or
// more adds the secondary name and perhaps a list of method names. A name's position in the
// returned list is its method index.
std::vector<std::string> read_header(ClassCode& code, const std::vector<std::uint8_t>& header) {
    std::vector<std::string> names;
    qb::Contents in{header};
    const qb::ChunkHead head = qb::begin_chunk(in);
    if (head.id >= 2) code.name = text(in);
    if (head.id < 3) return names;
    code.secondary_name = text(in);
    if (in.u8() != 1) return names;
    // Names fixed by an earlier compilation keep their method indices.
    const std::uint32_t count = in.squeezed();
    // The list grows as names are read; the count comes from the data and is not used to reserve
    // space.
    for (std::uint32_t i = 0; i < count; ++i) names.push_back(text(in));
    return names;
}

// New names go after the existing ones, so known indices never shift: with the list [A, B], B
// gives 1 and C is appended as 2. Methods with equal names share one index.
std::uint32_t index_of_name(std::vector<std::string>& names, const std::string& name) {
    auto it = std::find(names.begin(), names.end(), name);
    if (it != names.end()) return std::uint32_t(it - names.begin());
    names.push_back(name);
    return std::uint32_t(names.size() - 1);
}

// Grows the table with nulls up to the index: storing at 5 in a table of 2 leaves 2 to 4 null. A
// pointer already there is replaced.
template <class T>
void store_at(std::vector<T*>& table, std::size_t index, T* value) {
    if (table.size() <= index) table.resize(index + 1, nullptr);
    table[index] = value;
}

// Counts the starting method itself as reached. The walk ends only because load_class() never lets
// the enclosing links form a cycle.
bool reaches(const ScriptMethod* from, const ScriptMethod* target) {
    for (const ScriptMethod* m = from; m; m = m->enclosing)
        if (m == target) return true;
    return false;
}

// The tables keep the address of the new method, so the caller must have reserved room in
// cls.methods beforehand. The method also points into the compiled class, which cls.compiled keeps
// alive.
ScriptMethod& load_method(ScriptClass& cls, Memory& memory, const CompiledMethod& compiled, std::uint32_t index) {
    ScriptMethod& m = cls.methods.emplace_back();
    if (compiled.event) {
        if (*compiled.event > kMaxEvent)
            throw qb::FormatError("VM: event number " + std::to_string(*compiled.event) + " out of range in " +
                                  compiled.qualified_name);
        m.event = std::int32_t(*compiled.event);
        store_at(cls.event_handlers, *compiled.event, &m);
    }
    m.compiled = &compiled;
    m.script_class = &cls;
    if (compiled.code.size() > 0xFFFFFFFFu) throw MemoryError("vm: script address space exhausted");
    m.code_size = std::uint32_t(compiled.code.size());
    // Empty code still gets a block of one byte, and so an address of its own, while add_code()
    // marks nothing for it.
    m.code_address = memory.alloc_copy(compiled.code.data(), m.code_size);
    memory.add_code(m.code_address, m.code_size);
    m.translation_due = true;
    // Remembers the write count at load, so that code_written_since() can later tell whether this
    // code was overwritten after this point.
    m.loaded_at = memory.code_writes();
    m.handle = g_next_method_handle.fetch_add(1, std::memory_order_relaxed);
    m.index = index;
    store_at(cls.methods_by_index, m.index, &m);
    return m;
}

// One shared empty class, so that a ScriptClass not yet loaded costs no allocation for it and its
// pointer is never null.
const std::shared_ptr<const VMClass>& no_compiled_class() {
    static const std::shared_ptr<const VMClass> empty = std::make_shared<const VMClass>();
    return empty;
}

const std::shared_ptr<const MethodNames>& no_method_names() {
    static const std::shared_ptr<const MethodNames> empty = std::make_shared<const MethodNames>();
    return empty;
}

}  // namespace

// The lookups follow method_names without a null test, so both pointers must be set from the
// start.
ScriptClass::ScriptClass() : compiled(no_compiled_class()), method_names(no_method_names()) {}

// Gives each method present two numbers: its position in loading order, kept in behavior_slots,
// and its method index, kept in loaded. A first behavior with methods [A, none, B] gets the slots
// [0, kNoMethod, 1]. The compiled pointer must not be null.
ClassCode read_class(const std::vector<std::uint8_t>& header, std::shared_ptr<const VMClass> compiled) {
    ClassCode code;
    auto names = std::make_shared<MethodNames>();
    names->names = read_header(code, header);
    for (const BehaviorCode& behavior : compiled->behaviors) {
        auto& slots = names->behavior_slots.emplace_back(behavior.methods.size(), MethodNames::kNoMethod);
        for (std::size_t j = 0; j < behavior.methods.size(); ++j) {
            const std::optional<CompiledMethod>& m = behavior.methods[j];
            if (!m) continue;
            slots[j] = std::uint32_t(names->loaded.size());
            names->loaded.push_back(index_of_name(names->names, m->qualified_name));
        }
    }
    code.compiled = std::move(compiled);
    code.method_names = std::move(names);
    return code;
}

// Expects a class with no methods yet, since the positions in behavior_slots count from the first
// method loaded.
void load_class(ScriptClass& cls, Memory& memory, const ClassCode& code) {
    cls.name = code.name;
    cls.secondary_name = code.secondary_name;
    cls.compiled = code.compiled;
    cls.method_names = code.method_names;

    std::vector<std::pair<ScriptMethod*, std::uint32_t>> links;
    const std::vector<std::uint32_t>& indices = cls.method_names->loaded;
    std::size_t loaded = 0;
    // Pointers to methods go into the tables and links during the loop, and a reallocation would
    // leave them dangling.
    cls.methods.reserve(cls.methods.size() + indices.size());
    for (const BehaviorCode& behavior : cls.compiled->behaviors) {
        for (std::size_t j = 0; j < behavior.methods.size(); ++j) {
            if (!behavior.methods[j]) continue;
            // Takes the next index for each method present, skipping empty slots exactly as
            // read_class() did; a difference between the two loops would give methods the wrong
            // indices.
            ScriptMethod& m = load_method(cls, memory, *behavior.methods[j], indices[loaded++]);
            // Only noted here, because the enclosing method may be loaded later than the one it
            // encloses.
            if (j < behavior.enclosing.size() && behavior.enclosing[j]) links.emplace_back(&m, *behavior.enclosing[j]);
        }
    }

    for (auto [m, v] : links) {
        // An index past the table, or one whose name has no method, gives no link. If A is already
        // enclosed by B, a link enclosing B in A is refused, as A reaches B.
        ScriptMethod* p = v < cls.methods_by_index.size() ? cls.methods_by_index[v] : nullptr;
        // A link that would close a cycle is dropped, so every walk along
        // enclosing links ends.
        if (!p || p == m || reaches(p, m)) continue;
        m->enclosing = p;
        p->nested.push_back(m);
    }

    // Nested handlers are reached only through their enclosing methods.
    for (ScriptMethod& m : cls.methods)
        if (m.enclosing && m.event >= 0 && cls.event_handlers[std::size_t(m.event)] == &m)
            cls.event_handlers[std::size_t(m.event)] = nullptr;
    // Puts back handlers that a nested one displaced while loading: if a top-level method for
    // event 5 was followed by a nested one, the slot held the nested one, was cleared above and
    // now gets the top-level method. Among several top-level methods the last loaded wins.
    for (ScriptMethod& m : cls.methods)
        if (!m.enclosing && m.event >= 0) cls.event_handlers[std::size_t(m.event)] = &m;
}

// Wraps the compiled class for this one script class. To load the same code into several, call
// read_class() once and pass its result to the other overload each time.
void load_class(ScriptClass& cls, Memory& memory, const std::vector<std::uint8_t>& header, VMClass compiled) {
    load_class(cls, memory, read_class(header, std::make_shared<const VMClass>(std::move(compiled))));
}

// A name that is not listed gives an index equal to the number of names, which lies past the
// method table and so yields null. A name listed in the header without a method yields null too.
ScriptMethod* ScriptClass::find(const std::string& qualified_name) const {
    const std::vector<std::string>& names = method_names->names;
    const std::size_t index = std::size_t(std::find(names.begin(), names.end(), qualified_name) - names.begin());
    return index < methods_by_index.size() ? methods_by_index[index] : nullptr;
}

// Compares everything after the first colon, so "A:b:c" matches "b:c". Nested methods are passed
// over and the last match wins.
ScriptMethod* ScriptClass::find_by_name(const std::string& signature) const {
    const ScriptMethod* candidate = nullptr;
    for (const ScriptMethod& m : methods) {
        const std::string& q = m.name();
        const std::size_t colon = q.find(':');
        if (colon == std::string::npos || m.enclosing) continue;
        if (q.compare(colon + 1, std::string::npos, signature) == 0) candidate = &m;
    }
    if (!candidate) return nullptr;
    const auto event = std::size_t(candidate->event);
    // The handler registered for the event goes before the match itself when the two differ.
    if (candidate->event >= 0 && event < event_handlers.size() && event_handlers[event]) return event_handlers[event];
    return const_cast<ScriptMethod*>(candidate);
}

// Searches from the inside out, in three rounds: the event tables of the enclosing states, then
// handlers nested in the running method or those around it, then the handlers of the class. Each
// round finishes before the next, so an outer state's table beats a handler nested directly in the
// running method. With no running method only the last round applies.
ScriptMethod* ScriptClass::resolve_virtual(std::uint32_t event, const ScriptMethod* running) const {
    for (const ScriptMethod* m = running; m; m = m->enclosing) {
        const CompiledMethod& c = *m->compiled;
        if (!c.is_state || event >= c.event_table.size()) continue;
        const std::uint32_t index = c.event_table[event];
        // A table entry that names no loaded method does not end the search; the next state
        // outwards is tried.
        if (index < methods_by_index.size() && methods_by_index[index]) return methods_by_index[index];
    }
    for (const ScriptMethod* m = running; m; m = m->enclosing)
        for (ScriptMethod* n : m->nested)
            if (n->event >= 0 && std::uint32_t(n->event) == event) return n;
    return event < event_handlers.size() ? event_handlers[event] : nullptr;
}

ScriptMethod* ScriptClass::behavior_method(std::size_t behavior, std::size_t slot) const {
    const auto& tables = method_names->behavior_slots;
    if (behavior >= tables.size() || slot >= tables[behavior].size()) return nullptr;
    const std::uint32_t at = tables[behavior][slot];
    // The slot holds a position in loading order, not a method index, so it selects from methods.
    // This bounds test is also what has to turn away kNoMethod.
    return at < methods.size() ? const_cast<ScriptMethod*>(&methods[at]) : nullptr;
}

// Counts empty slots as well, so behavior_method() may return null for a slot below this number.
std::size_t ScriptClass::behavior_slot_count(std::size_t behavior) const {
    const auto& tables = method_names->behavior_slots;
    return behavior < tables.size() ? tables[behavior].size() : 0;
}

// Follows the parent method where there is one and the nearest enclosing state otherwise,
// comparing names on the way.
bool ScriptMethod::inherits(const std::string& wanted) const {
    const ScriptMethod* m = this;
    for (int compared = 1;; ++compared) {
        if (m->compiled->name == wanted) return true;
        // Parent numbers come from the compiled class and may form a loop, so the search stops
        // after 64 names, the method's own included.
        if (compared == 64) return false;
        const std::uint32_t parent = m->compiled->parent_method;
        // A number with the top bit set, such as 0xFFFFFFFF, is negative here and means there is
        // no parent method. One that is not negative but names no loaded method ends the search
        // instead of falling back to the enclosing state.
        if (std::int32_t(parent) >= 0) {
            const ScriptClass* cls = m->script_class;
            if (!cls || parent >= cls->methods_by_index.size() || !cls->methods_by_index[parent]) return false;
            m = cls->methods_by_index[parent];
            continue;
        }
        const ScriptMethod* up = m->enclosing;
        while (up && !up->compiled->is_state) up = up->enclosing;
        if (!up) return false;
        m = up;
    }
}

}  // namespace vm
