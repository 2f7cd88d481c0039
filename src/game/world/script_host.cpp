// The world as the script machine's host: instance blocks and their class
// names, interned texts, a class's constant instances, globals and global
// references, interfaces into other brains, and script messages.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/world/brain.h"
#include "game/world/class_paths.h"
#include "game/world/world.h"
#include "vm/executor.h"
#include "data/switches.h"

namespace game {

// The method an interface or a handle call runs: a virtual one is resolved
// against the state the executor is in (its innermost state frame, else its
// current method).
vm::ScriptMethod* resolve_in_state(Brain& brain, vm::ScriptMethod* m) {
    // A negative event marks a method that is not virtual, and it is returned unchanged. So is a
    // method of a brain without an executor, as there is no state to resolve against.
    if (!m || m->event < 0 || !brain.executor) return m;
    const vm::Executor& ex = *brain.executor;
    const vm::ScriptMethod* running = ex.method;
    // Searched from the innermost frame outward. With no state on the stack, the method now
    // running serves as the context.
    for (auto it = ex.frames.rbegin(); it != ex.frames.rend(); ++it) {
        if (it->method && it->method->compiled->is_state) {
            running = it->method;
            break;
        }
    }
    vm::ScriptMethod* over = brain.cls.resolve_virtual(std::uint32_t(m->event), running);
    // A virtual with no override for this state falls back to the method that was asked for.
    return over ? over : m;
}

namespace {

bool starts_with(const std::string& s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// --- world operations ---

std::uint32_t World::make_instance(const std::string& name, unsigned count) {
    // A count of 0 still makes one block. The size is computed in 64 bits so that the limit check
    // sees the real product and not a wrapped one.
    const std::uint64_t n = count ? count : 1;
    const std::uint64_t bytes = n * vm::kInstanceBlockSize;
    // A count from a script can ask for more than the address space holds;
    // refuse before anything is written rather than wrap the size.
    if (bytes > 0xFFFFFFFFull) throw vm::MemoryError("vm: script address space exhausted");
    const std::uint32_t first = memory.alloc(std::uint32_t(bytes), 8);
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint32_t block = first + std::uint32_t(i * vm::kInstanceBlockSize);
        // Every block of an array is entered under its own address, so the class of an element can
        // be looked up as well as that of the first.
        instances[block] = name;
        if (name == "CObject::CAttackInfo") {
            reset_attack_info(block);
        } else if (name == "CObject::CColorRGBA") {
            const float white = 1.0f;
            std::uint8_t* p = memory.ptr(block, 16);
            for (int k = 0; k < 4; ++k) std::memcpy(p + 4 * k, &white, 4);
        }
    }
    return first;
}

// For instances that no script frame owns: the block is retired here instead of being noted in
// frame_blocks. new_event still writes into it after this returns, so retire_block must not let
// the memory be reused at once.
std::uint32_t World::make_passing_instance(const std::string& name) {
    const std::uint32_t block = make_instance(name, 1);
    retire_block(block, vm::kInstanceBlockSize);
    return block;
}

// Interns a text: equal texts share one address for as long as the table keeps them, so comparing
// addresses compares texts. The extra byte is the terminator that string_at searches for.
std::uint32_t World::string(const std::string& text) {
    if (auto it = strings.find(text); it != strings.end()) return it->second;
    const std::uint32_t address = memory.alloc_copy(text.c_str(), std::uint32_t(text.size() + 1));
    strings.emplace(text, address);
    return address;
}

std::string World::read_string(unsigned addr) { return std::string(string_at(addr)); }

// Returns a view straight into script memory, valid only while that memory stays in place and
// unchanged; read_string makes a copy for longer use. Address 0 reads as an empty text.
std::string_view World::string_at(unsigned addr) {
    if (addr == 0) return {};
    // The terminator is searched for in one go over what lies below the
    // top; a text running into the top fails there, as a byte read would.
    const std::uint32_t top = memory.top();
    if (addr >= top) memory.read(addr, 1);
    const std::uint8_t* start = memory.base() + addr;
    const void* end = std::memchr(start, 0, top - addr);
    if (!end) memory.read(top, 1);
    return std::string_view(reinterpret_cast<const char*>(start),
                            std::size_t(static_cast<const std::uint8_t*>(end) - start));
}

std::uint32_t World::behavior_id(const qb::ObjectRef& behavior) {
    const auto key = std::make_pair(behavior.file, behavior.index);
    auto [it, added] = behavior_ids.emplace(key, 0);
    // The entry is already in the map when its size is taken, so ids start at 1 and 0 stays free
    // to mean no behavior. Entries must not be removed, or a later size could repeat an id in use.
    if (added) it->second = std::uint32_t(behavior_ids.size());
    return it->second;
}

// Finds the first brain on the object that has the behavior and returns a handle for the pair. The
// handle is the address of a block made once per brain and id, so repeated requests give the same
// value. 0 means no such behavior.
std::uint32_t World::interface_for(GameObject* obj, unsigned id) {
    if (!obj || id == 0) return 0;
    for (Brain* brain : brain_list(obj)) {
        if (brain->own_behaviors == 0) continue;
        // A brain's own behaviors fill the first own_behaviors places of behavior_ids. The
        // position found is kept in the interface, since interface_execute looks methods up by it.
        for (std::size_t p = 0; p < brain->own_behaviors && p < brain->behavior_ids.size(); ++p) {
            if (brain->behavior_ids[p] != id) continue;
            const auto key = std::make_pair(brain, std::uint32_t(id));
            if (auto it = interface_ids.find(key); it != interface_ids.end()) return it->second;
            const std::uint32_t handle = memory.alloc(kInterfaceBlockSize, 8);
            interfaces[handle] = Interface{brain, std::uint32_t(p), std::uint32_t(id)};
            interface_ids[key] = handle;
            return handle;
        }
    }
    static const bool debug = qb::switch_on(qb::Switch::kDebugInterfaces);
    if (debug) std::fprintf(stderr, "[interface %u] %s has no behavior %u\n", frame, obj->name.c_str(), id);
    return 0;
}

bool World::has_interface_named(GameObject* obj, const std::string& name) {
    if (!obj) return false;
    for (Brain* brain : brain_list(obj)) {
        for (std::size_t p = 0; p < brain->own_behaviors && p < brain->behavior_ids.size(); ++p) {
            const std::uint32_t id = brain->behavior_ids[p];
            // The table maps rows to ids, so going from an id back to a name means scanning it.
            for (const auto& [ref, behavior_id] : behavior_ids) {
                if (behavior_id != id || !ref.first) continue;
                if (ref.first->objects[ref.second].name == name) return true;
            }
        }
    }
    return false;
}

std::string World::class_path_of_handle(unsigned handle) { return class_path_of_name(read_string(handle)); }

// Looks at direct children only; a matching object deeper down does not count.
bool World::has_behavior_property(GameObject* obj, unsigned handle) {
    const std::string path = class_path_of_handle(handle);
    if (path.empty() || !obj) return false;
    for (const GameObject* child : obj->children)
        if (child->is(path)) return true;
    return false;
}

void World::destroy_closed_instances() {
    // Names of closed instances are kept until this runs, so a block's class can still be asked
    // for between close_instance and here. destroy_instance does not wait and drops the name
    // immediately.
    for (std::uint32_t address : closed_instances) instances.erase(address);
    closed_instances.clear();
}

// The object's own bank comes first, then the first animation group among the brain's globals.
// Null means that neither exists or that the executor has no brain.
const qb::AnimBank* World::script_bank(vm::Executor& ex) {
    Brain* brain = brain_of(ex);
    if (!brain) return nullptr;
    if (brain->object->anim_bank) return brain->object->anim_bank;
    for (const qb::ObjectRef& global : brain->globals) {
        if (!global || global.info().class_path != "AnimationSequenceGroup") continue;
        const auto key = std::make_pair(global.file, global.index);
        auto it = anim_bank_cache.find(key);
        // Banks are cached by file and row and shared between brains. A failed read is cached too,
        // so it is not tried again.
        if (it == anim_bank_cache.end()) {
            auto bank = std::make_unique<qb::AnimBank>();
            try {
                *bank = qb::read_anim_bank(*global.file, global.info());
            } catch (const std::exception&) {
                *bank = qb::AnimBank{};  // an unreadable bank answers as an empty one
            }
            it = anim_bank_cache.emplace(key, std::move(bank)).first;
        }
        return it->second.get();
    }
    return nullptr;
}

// --- host slots ---

void World::log_error(std::string line, const std::exception& error) {
    // Faults in the data are counted apart from other script errors, though both add a line to the
    // same list.
    if (dynamic_cast<const qb::FormatError*>(&error)) ++data_errors;
    script_errors.push_back(std::move(line));
}

void World::message(vm::Executor& ex, const std::string& text) {
    const Brain* brain = brain_of(ex);
    const std::string name = brain ? brain->object->name : "?";
    script_errors.push_back(name + ": " + text);
    if (qb::switch_value(qb::Switch::kScriptTrace))
        std::fprintf(stderr, "frame %4u  %-8s %s\n", frame, name.c_str(), text.c_str());
}

// Yields the handle of the live object behind a global; 0 stands for a bad index, an executor
// without a brain, or a global with no live object.
std::uint32_t World::global_entry(vm::Executor& ex, std::uint32_t i) {
    Brain* brain = brain_of(ex);
    if (!brain || i >= brain->globals.size()) return 0;
    GameObject* o = global_object(brain->globals[i]);
    return o ? o->handle : 0;
}

std::uint32_t World::behavior_global_id(vm::Executor& ex, std::uint32_t i) {
    Brain* brain = brain_of(ex);
    if (!brain || i >= brain->behavior_ids.size()) return 0;
    return brain->behavior_ids[i];
}

// Turns a named reference of the script class into the address of a small block. Names beginning
// with "seq" are looked up in one of three places: 0 the animation bank, 1 the standard input
// table, 2 the object's own table. Which one is settled per class and kind, since the reference
// does not say.
std::uint32_t World::global_reference(vm::Executor& ex, std::uint32_t i) {
    Brain* brain = brain_of(ex);
    const vm::ScriptClass* cls = ex.script_class;
    if (!brain || !cls || i >= cls->compiled->global_refs.size()) return 0;
    const auto& ref = cls->compiled->global_refs[i];

    const qb::AnimBank* bank = script_bank(ex);
    // The object's own table is the one the fighter set-up gave it.
    const InputBank& own_table = brain->object->input_bank
                                     ? *static_cast<const InputBank*>(brain->object->input_bank)
                                     : input_requirements_2;
    // The fighter set-up hands over a standard bank that outlives the world,
    // so sequences resolved here stay valid when a later set-up replaces it.
    const InputBank& standard = standard_input_bank ? *standard_input_bank : input_requirements;
    // The first brain to ask settles the source for this class and kind, and later brains of the
    // class use that result even if their banks or tables differ.
    auto [source_it, fresh] = reference_sources[cls->serial].try_emplace(ref.kind, -1);
    if (fresh) {
        // The tally covers all references of the same kind, not only the one requested, so a name
        // present in several places goes where its siblings are found.
        std::size_t a = 0, w = 0, o = 0;
        for (const auto& other : cls->compiled->global_refs) {
            if (other.kind != ref.kind || !starts_with(other.name, "seq")) continue;
            const std::string rest = other.name.substr(3);
            if (bank && bank->find(rest)) ++a;
            if (standard.count(rest)) ++w;
            if (own_table.count(rest)) ++o;
        }
        int source;
        std::size_t best;
        // Ties favour the animation bank, then the standard table: counts 3, 3, 1 give source 0,
        // and 2, 3, 3 give source 1.
        if (a >= w && a >= o) {
            source = 0;
            best = a;
        } else if (w < o) {
            source = 2;
            best = o;
        } else {
            source = 1;
            best = w;
        }
        // With no name found anywhere the source is -1, and every reference of this kind resolves
        // to 0.
        source_it->second = best == 0 ? -1 : source;
    }
    const int source = source_it->second;

    const std::string key = std::to_string(ref.kind) + ":" + ref.name;
    if (auto it = brain->reference_cache.find(key); it != brain->reference_cache.end()) return it->second;

    std::uint32_t address = 0;
    if (starts_with(ref.name, "seq")) {
        const std::string rest = ref.name.substr(3);
        if (source == 1 || source == 2) {
            const InputBank& table = source == 1 ? standard : own_table;
            if (auto it = table.find(rest); it != table.end()) {
                // The block only lends its address as an id; the requirements stay in the table
                // and are reached by pointer. That table's entries must therefore outlive the id.
                address = memory.alloc(16, 8);
                requirements_by_id[address] = &it->second;
            }
        } else if (source == 0 && bank) {
            for (std::size_t s = 0; s < bank->sequences.size(); ++s) {
                if (bank->sequences[s].name != rest) continue;
                address = memory.alloc(16, 8);
                const std::uint32_t index = std::uint32_t(s);
                // For a bank sequence the block's first word holds the sequence's index, the first
                // one if names repeat.
                std::memcpy(memory.ptr(address, 4), &index, 4);
                break;
            }
        }
    }
    if (address == 0 && qb::switch_value(qb::Switch::kDebugAnim))
        std::fprintf(stderr, "global ref %s kind %u name %s unresolved (bank %p, %zu seqs)\n",
                     brain->object->name.c_str(), ref.kind, ref.name.c_str(), static_cast<const void*>(bank),
                     bank ? bank->sequences.size() : std::size_t(0));
    // A failure is remembered as 0 as well, so a bank or table that arrives later does not change
    // the answer for this brain.
    brain->reference_cache[key] = address;
    return address;
}

// Returns the brain's own copy of a constant stored with the class. It is built on first use and
// the same block is returned afterwards, so a script's changes to it persist for that brain alone.
std::uint32_t World::final_instance(vm::Executor& ex, std::uint32_t i) {
    Brain* brain = brain_of(ex);
    if (!brain) return 0;
    if (auto it = brain->final_instances.find(i); it != brain->final_instances.end()) return it->second;

    const vm::ScriptClass* cls = ex.script_class;
    std::uint32_t block = 0;
    if (!cls || i >= cls->compiled->finals.size()) {
        // A bad index still gets a real block with an empty class name, so the script receives a
        // usable address.
        block = make_instance("", 1);
        brain->owned_blocks.emplace_back(block, vm::kInstanceBlockSize);
    } else {
        const auto& stored = cls->compiled->finals[i];
        const auto& classes = cls->compiled->classes;
        const std::string name = stored.class_index < classes.size() ? classes[stored.class_index].name : "";
        // These two classes store characters, while the live instance holds only the address of an
        // interned text. Their stored length therefore does not matter for the size of the block.
        const bool text = name == "CGenericEvent::CNamedHandle" || name == "CObject::CText";
        if (!text && stored.data.size() > vm::kInstanceBlockSize) {
            // A stored value longer than a block gets a block of its own
            // length rather than running over the next one.
            block = memory.alloc(std::uint32_t(stored.data.size()), 8);
            instances[block] = name;
            brain->owned_blocks.emplace_back(block, std::uint32_t(stored.data.size()));
        } else {
            block = make_instance(name, 1);
            brain->owned_blocks.emplace_back(block, vm::kInstanceBlockSize);
        }
        if (text) {
            qb::Contents in{stored.data, 0};
            // The length prefix differs between the two: a squeezed number for CObject::CText, a
            // plain 32-bit one for the named handle. Trailing zero bytes are then cut, so texts
            // that differ only in padding intern to one address.
            const std::uint32_t length = name == "CObject::CText" ? in.squeezed() : in.u32();
            const qb::ByteView bytes = in.bytes(length);
            std::string value(bytes.begin(), bytes.end());
            while (!value.empty() && value.back() == '\0') value.pop_back();
            const std::uint32_t address = string(value);
            std::memcpy(memory.ptr(block, 4), &address, 4);
        } else if (!stored.data.empty()) {
            // Other values are copied byte for byte. Where the stored data is shorter than the
            // block, the rest keeps what make_instance put there.
            std::memcpy(memory.ptr(block, std::uint32_t(stored.data.size())), stored.data.data(),
                        stored.data.size());
        }
    }
    brain->final_instances[i] = block;
    return block;
}

std::uint32_t World::class_handle(vm::Executor& ex, std::uint32_t i) {
    const vm::ScriptClass* cls = ex.script_class;
    if (!cls || i >= cls->compiled->classes.size()) return 0;
    return string(cls->compiled->classes[i].name);
}

std::uint32_t World::new_instance(vm::Executor& ex, std::uint32_t i, std::uint32_t count) {
    const vm::ScriptClass* cls = ex.script_class;
    std::string name;
    if (cls && i < cls->compiled->classes.size()) name = cls->compiled->classes[i].name;
    const std::uint32_t block = make_instance(name, count);
    // The whole array is recorded under its first address, so retiring that address returns all of
    // it: a count of 3 records three blocks' worth. A count of 0 is raised to 1, to match what
    // make_instance allocated.
    frame_blocks[block] = std::max(count, 1u) * vm::kInstanceBlockSize;
    return block;
}

std::uint32_t World::new_local_instance(vm::Executor& ex, std::uint32_t i, std::uint32_t source) {
    // The base host makes the block. What is added here is its class name and its frame record,
    // without which retire_frame_block would pass it over.
    const std::uint32_t block = vm::Host::new_local_instance(ex, i, source);
    const vm::ScriptClass* cls = ex.script_class;
    if (cls && i < cls->compiled->classes.size()) instances[block] = cls->compiled->classes[i].name;
    frame_blocks[block] = vm::kInstanceBlockSize;
    return block;
}

bool World::restore_param_instances() const { return network_session; }

void World::close_instance(vm::Executor&, std::uint32_t address) {
    // The storage goes back now, but the class name is only queued for destroy_closed_instances.
    closed_instances.push_back(address);
    retire_frame_block(address);
}

void World::destroy_instance(vm::Executor&, std::uint32_t address) {
    instances.erase(address);
    retire_frame_block(address);
}

void World::retire_frame_block(std::uint32_t address) {
    // A slot the script pointed elsewhere names no block of a frame: only
    // blocks made for frames go back this way.
    const auto it = frame_blocks.find(address);
    if (it == frame_blocks.end()) return;
    // The entry is erased after its size has been used, so closing the same address twice retires
    // it once.
    retire_block(address, it->second);
    frame_blocks.erase(it);
}

bool World::interface_valid(vm::Executor&, std::uint32_t h) { return interfaces.count(h) != 0; }

std::uint32_t World::interface_global_id(vm::Executor&, std::uint32_t h) {
    auto it = interfaces.find(h);
    return it == interfaces.end() ? 0 : it->second.global_id;
}

// The handle of the object behind an interface, or 0 when the handle is unknown or its brain has
// no object.
std::uint32_t World::interface_owner(vm::Executor&, std::uint32_t h) {
    auto it = interfaces.find(h);
    if (it == interfaces.end() || !it->second.brain->object) return 0;
    return it->second.brain->object->handle;
}

// Runs a method of another brain, or of the caller's own, through an interface handle. Arguments
// are copied out of script memory into a buffer, the method runs on the target's executor, and the
// result is copied back. An unknown handle writes a zero word to result; a dead brain, an empty
// slot or a failed call leaves result untouched.
void World::interface_execute(vm::Executor& ex, std::uint32_t h, std::uint32_t slot, std::uint32_t args,
                              std::uint32_t result) {
    auto it = interfaces.find(h);
    if (it == interfaces.end()) {
        const std::uint32_t zero = 0;
        std::memcpy(memory.ptr(result, 4), &zero, 4);
        return;
    }
    Brain& brain = *it->second.brain;
    // A destroyed object's brain has given its stack back: nothing can run.
    if (!brain.executor || brain.executor->stack_size == 0) return;
    vm::ScriptMethod* const in_slot = brain.cls.behavior_method(it->second.behavior, slot);
    if (!in_slot) return;
    vm::ScriptMethod* m = resolve_in_state(brain, in_slot);

    // Result and parameters share one buffer, with the result in front. With 4 result bytes and 8
    // of parameters, 12 are read from args and the first 4 go back at the end. A method with
    // neither still gets a 4-byte buffer.
    const std::uint32_t size = m->compiled->result_size + m->compiled->param_size;
    std::vector<std::uint8_t> buffer(std::max<std::uint32_t>(size, 4), 0);
    if (size != 0) std::memcpy(buffer.data(), memory.read(args, size), size);
    // Read before the method runs, so that settle receives the count from before this call.
    const unsigned long long starts = brain.executor->starts;
    // A brain that calls into itself is still in the middle of its own run, so settle is left out
    // for it.
    const bool own = brain_of(ex) == &brain;

    // A state is entered, not called: the executor switches to it and nothing is written to
    // result.
    if (m->compiled->is_state) {
        brain.executor->set_state(*m, buffer);
        if (!own) settle(*this, brain, starts);
        return;
    }
    try {
        brain.executor->call(*m, buffer);
    } catch (const std::exception& e) {
        // An error in the called method is logged under the target object's name and stops here,
        // so the calling script carries on.
        log_error(brain.object->name + ": " + m->name() + ": " + e.what(), e);
        return;
    }
    if (!own) settle(*this, brain, starts);
    const std::uint32_t r = m->compiled->result_size;
    // The address is translated only now, because the script that just ran may have allocated
    // memory in between.
    if (r != 0) std::memcpy(memory.ptr(result, r), buffer.data(), r);
}

}  // namespace game
