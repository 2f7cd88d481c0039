// Brains: attaching a behavior's class to an object, starting and pulsing
// it, calls into its methods, and the executor properties of the data that
// attach brains.
#include "game/world/brain.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <span>

#include "game/world/references.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/session_records.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "vm/compiler/behaviors.h"
#include "vm/compiler/compiler.h"
#include "data/switches.h"

namespace game {

namespace {

using RefKey = std::pair<const qb::ObjectsFile*, std::uint32_t>;

RefKey key_of(const qb::ObjectRef& ref) { return {ref.file, ref.index}; }

// Runs one executor step for the brain; an error becomes the brain's line
// in script_errors and stops it.
void pulse_once(World& world, Brain& brain) {
    try {
        brain.executor->pulse();
    } catch (const std::exception& e) {
        world.log_error(brain.object->name + ": " + e.what(), e);
        brain.instance.stop = true;
    }
}

// The instance data a class touches: the furthest member access of its code
// and of its member variables, 4 bytes for the last access.
std::uint64_t instance_data_size(const vm::ScriptClass& cls) {
    std::int64_t size = 0;
    for (const vm::ScriptMethod& m : cls.methods) {
        for (const vm::Instruction& in : vm::decode(m.compiled->code)) {
            const auto& o = in.operands;
            std::int64_t end = 0;
            switch (in.opcode) {
            case 65:
                if (o.size() >= 3) end = o[0] + o[2];
                break;
            case 66:
                if (o.size() >= 3) end = o[1] + o[2];
                break;
            case 27: case 29: case 53: case 54: case 55: case 56: case 57: case 58: case 59:
                if (!o.empty()) end = o[0] + 4;
                break;
            default: break;
            }
            size = std::max(size, end);
        }
    }
    for (const vm::BehaviorCode& b : cls.compiled->behaviors)
        for (const vm::ClassInstance& member : b.instances) size = std::max<std::int64_t>(size, member.offset + 4ll);
    return std::uint64_t(size);
}

}  // namespace

// --- reading behavior objects ---

// The compiler reads the same links when it compiles a class, so both ask
// one reader.
std::vector<qb::ObjectRef> World::referenced_behaviors(const qb::ObjectRef& behavior) const {
    return vm::referenced_behaviors(data, behavior);
}

std::vector<qb::ObjectRef> World::behavior_globals(const qb::ObjectRef& behavior) const {
    return vm::behavior_globals(data, behavior);
}

// --- attaching ---

Brain* World::attach_brain(GameObject* obj, const qb::ObjectRef& behavior, const std::string& entry) {
    const qb::ObjectsFile::ObjectData row = behavior.file->object_data(behavior.info());
    const auto payload = behavior.file->ex_payload(row, "VMC2");
    const std::vector<qb::Reference> refs = vm::class_behavior_refs(row.links);

    // Every brain of a behavior shares the class read from its row once
    // the first has read it: the same row gives the same class.
    auto known = class_codes.find(key_of(behavior));
    std::shared_ptr<const vm::VMClass> compiled;
    if (known == class_codes.end() && payload) {
        compiled = std::make_shared<const vm::VMClass>(vm::VMClass::parse(payload->bytes, refs.size()));
    } else if (known == class_codes.end()) {
        auto it = compiled_classes.find(key_of(behavior));
        if (it == compiled_classes.end()) {
            std::vector<std::string> warnings;
            auto fresh = std::make_shared<const vm::VMClass>(vm::compile_class(data, behavior, &warnings));
            for (const std::string& w : warnings) script_errors.push_back("compiler: " + w);
            it = compiled_classes.emplace(key_of(behavior), std::move(fresh)).first;
        }
        compiled = it->second;
    }

    auto brain = std::make_unique<Brain>();
    brain->object = obj;
    static const bool debug_attach = qb::switch_on(qb::Switch::kDebugAttach);
    if (debug_attach)
        std::fprintf(stderr, "[attach %u] %s on %s%s\n", frame, behavior.info().name.c_str(), obj->name.c_str(),
                     payload ? "" : " (compiled)");
    if (known == class_codes.end())
        known = class_codes.emplace(key_of(behavior), vm::read_class(row.contents, std::move(compiled))).first;
    vm::load_class(brain->cls, memory, known->second);

    // The class's own behaviors (unresolved ones keep their place), then
    // depth first every behavior they reference, last own behavior first.
    std::vector<qb::ObjectRef> own;
    for (const qb::Reference& r : refs) own.push_back(data.resolve(*behavior.file, r));
    brain->own_behaviors = own.size();
    const std::vector<qb::ObjectRef> listed = vm::visible_behaviors(data, own);
    for (const qb::ObjectRef& r : listed) {
        brain->behavior_ids.push_back(r ? behavior_id(r) : 0);
        brain->behavior_names.push_back(r ? r.info().name : "?");
    }
    for (const qb::ObjectRef& r : listed) {
        if (!r) continue;
        const std::vector<qb::ObjectRef> g = behavior_globals(r);
        brain->globals.insert(brain->globals.end(), g.begin(), g.end());
    }

    if (qb::switch_value(qb::Switch::kDebugBehaviors)) {
        for (std::size_t i = 0; i < own.size(); ++i) {
            if (!own[i]) continue;
            std::fprintf(stderr, "  %s uses:", own[i].info().name.c_str());
            for (const qb::ObjectRef& r : referenced_behaviors(own[i])) std::fprintf(stderr, " %s", r.info().name.c_str());
            std::fprintf(stderr, "\n");
        }
        for (std::size_t i = 0; i < brain->behavior_names.size(); ++i)
            std::fprintf(stderr, "%s behavior %zu: %s (id %u)\n", behavior.info().name.c_str(), i,
                         brain->behavior_names[i].c_str(), brain->behavior_ids[i]);
    }

    auto size_known = instance_sizes.find(key_of(behavior));
    if (size_known == instance_sizes.end())
        size_known = instance_sizes.emplace(key_of(behavior), instance_data_size(brain->cls) + 64).first;
    const std::uint64_t data_size = size_known->second;
    if (data_size > 0xFFFFFFFFull) throw vm::MemoryError("vm: script address space exhausted");
    vm::Instance& inst = brain->instance;
    inst.cls = &brain->cls;
    inst.members_size = std::uint32_t(data_size);
    inst.members = memory.alloc(inst.members_size, 8);
    inst.object = obj->handle;
    inst.instance_handle = memory.alloc(vm::kInstanceBlockSize, 8);
    inst.master = true;
    inst.live = true;
    brain->executor = std::make_unique<vm::Executor>(memory, *this, inst, 0x40000, vm_options);
    // Most brains' methods run once or twice, if at all (a crowd of robots
    // that each look around once as they start): records for those would
    // cost more than they save.
    brain->executor->runs_before_translation = 2;

    const auto& classes = brain->cls.compiled->classes;
    for (const vm::BehaviorCode& b : brain->cls.compiled->behaviors) {
        for (const vm::ClassInstance& member : b.instances) {
            if (member.borrowed || std::uint64_t(member.offset) + 4 > inst.members_size) continue;
            const std::string name = member.class_index < classes.size() ? classes[member.class_index].name : "";
            const std::uint32_t count = std::uint32_t(std::max(member.element_size, 0));
            const std::uint32_t block = make_instance(name, count);
            brain->owned_blocks.emplace_back(block, std::max(count, 1u) * vm::kInstanceBlockSize);
            std::memcpy(memory.ptr(inst.members + member.offset, 4), &block, 4);
        }
    }

    vm::ScriptMethod* start = brain->cls.find_by_name(entry + "()");
    if (!start) throw std::runtime_error("no entry " + entry + " in " + brain->cls.name);
    brain->executor->start(*start);
    if (!obj->brain) obj->brain = brain.get();
    Brain* b = brain.get();
    brains.push_back(std::move(brain));
    brain_by_executor.emplace(b->executor.get(), b);
    b->executor->host_record = b;
    return b;
}

// --- starting and pulsing ---

void World::start_brain(Brain* brain) {
    pulse_once(*this, *brain);
    if (!brain->instance.stop) pulse_once(*this, *brain);
    if (!brain->executor->frames.empty() && !brain->instance.stop) register_brain(brain);
}

void World::start_pending_brains() {
    std::vector<Brain*> queued;
    queued.swap(pending_brains);
    for (Brain* b : queued) start_brain(b);
}

void World::register_brain(Brain* brain) {
    if (brain->registered) return;
    brain->registered = true;
    if (brain->rate != 0) add_brain_job(brain);
}

void World::add_brain_job(Brain* brain) {
    Temporal job;
    job.kind = Temporal::kBrain;
    job.brain = brain;
    add_temporal(brain->rate, job, clock_key(brain->object));
}

void pulse(World& world, Brain* brain) {
    if (!brain || brain->instance.stop || brain->executor->frames.empty()) return;
    const GameObject* o = brain->object;
    if (o->is_actor && (o->destroyed || !in_scene(o))) return;
    pulse_once(world, *brain);
}

void World::release_brain_blocks(Brain& brain) {
    if (brain.blocks_released) return;
    if (brain.executor && brain.executor->stack_size != 0) return;
    brain.blocks_released = true;
    vm::Instance& inst = brain.instance;
    memory.release(inst.members, inst.members_size);
    inst.members = 0;
    inst.members_size = 0;
    // Scripts of other brains may have kept these: they wait until none does.
    retire_block(inst.instance_handle, vm::kInstanceBlockSize);
    inst.instance_handle = 0;
    for (const auto& [addr, len] : brain.owned_blocks) retire_block(addr, len);
    brain.owned_blocks.clear();
    // Its interface handles stay valid while a script keeps one; the entry
    // goes with the block.
    for (auto it = interface_ids.lower_bound({&brain, 0}); it != interface_ids.end() && it->first.first == &brain; ++it)
        retire_block(it->second, kInterfaceBlockSize);
    brain.final_instances.clear();
    // A code address of 0 makes any stray entry fail on its first read.
    for (vm::ScriptMethod& m : brain.cls.methods) {
        memory.release(m.code_address, m.code_size == 0 ? 1 : m.code_size);
        m.code_address = 0;
        m.translation.reset();
        m.translation_due = false;
    }
    forget_class(brain.cls);
}

void settle(World& world, Brain& brain, unsigned long long start_count) {
    if (brain.executor->starts == start_count || brain.executor->running > 0) return;
    pulse_once(world, brain);
    pulse_once(world, brain);
}

std::vector<Brain*> World::all_brains() const {
    std::vector<Brain*> out;
    out.reserve(brains.size());
    for (const auto& b : brains) out.push_back(b.get());
    return out;
}

Brain* World::brain_of(const vm::Executor& ex) const {
    if (ex.host_record && &ex.host == this) return static_cast<Brain*>(ex.host_record);
    auto it = brain_by_executor.find(&ex);
    return it == brain_by_executor.end() ? nullptr : it->second;
}

std::vector<Brain*> World::brain_list(GameObject* obj) {
    std::vector<Brain*> out;
    std::set<const GameObject*> visiting;
    collect_brains(obj, out, visiting);
    return out;
}

void World::collect_brains(GameObject* obj, std::vector<Brain*>& out, std::set<const GameObject*>& visiting) {
    // Owner links and session lists come from scripts and data: an object
    // met again on the way down adds nothing, so a loop of owners ends.
    if (!obj || !visiting.insert(obj).second) return;
    auto own = [&] {
        for (const auto& b : brains)
            if (b->object == obj) out.push_back(b.get());
    };
    for (const GameObject* a = obj; a; a = a->parent) {
        for (const auto& session : sessions) {
            if (!session || session->root != a) continue;
            if (obj == session->root) {
                own();
                for (GameObject* modifier : session->modifiers) collect_brains(modifier, out, visiting);
                return;
            }
            if (const SessionNode* node = session->node(obj)) {
                for (GameObject* property : node->properties) collect_brains(property, out, visiting);
                return;
            }
        }
    }
    own();
    if (obj->is("Actor\\Creature"))
        for (GameObject& o : objects)
            if (o.owner == obj) collect_brains(&o, out, visiting);
}

// --- calls ---

bool Brain::call(World& world, const std::string& name, std::vector<unsigned char>& bytes) {
    if (!executor || executor->stack_size == 0) return false;
    vm::ScriptMethod* m = cls.find_by_name(name);
    if (!m) return false;
    const std::size_t block = std::size_t(m->compiled->result_size) + m->compiled->param_size;
    if (bytes.size() < block) bytes.resize(block, 0);
    const unsigned long long starts = executor->starts;
    try {
        executor->call(*m, bytes);
    } catch (const std::exception& e) {
        world.log_error(object->name + ": " + name + ": " + e.what(), e);
        return false;
    }
    settle(world, *this, starts);
    return true;
}

bool Brain::call_handle(World& world, unsigned handle, std::span<const unsigned char> bytes) {
    if (!executor || executor->stack_size == 0) return false;
    vm::ScriptMethod* m = nullptr;
    for (vm::ScriptMethod& candidate : cls.methods) {
        if (candidate.handle == handle) {
            m = &candidate;
            break;
        }
    }
    if (!m) return false;
    m = resolve_in_state(*this, m);

    // The block: a zeroed result, the arguments, zeros up to the parameters'
    // size. A hook's block is small, and lies on the stack then.
    const std::size_t result = m->compiled->result_size;
    const std::size_t size = std::max(result + bytes.size(), result + m->compiled->param_size);
    std::array<std::uint8_t, 64> small;
    std::vector<std::uint8_t> large;
    std::uint8_t* data = small.data();
    if (size > small.size()) {
        large.resize(size);
        data = large.data();
    }
    std::memset(data, 0, size);
    if (!bytes.empty()) std::memcpy(data + result, bytes.data(), bytes.size());
    const std::span<std::uint8_t> block(data, size);
    const unsigned long long starts = executor->starts;
    try {
        executor->call(*m, block);
    } catch (const std::exception& e) {
        // The brain keeps running: an event handler's fault is the
        // handler's, not the whole script's.
        world.log_error(object->name + ": " + m->name() + ": " + e.what(), e);
        return false;
    }
    settle(world, *this, starts);
    return true;
}

// --- executor properties ---

ExecutorClass executor_class(const qb::World& data, const qb::ObjectRef& property) {
    ExecutorClass out;
    for (const ReferenceList& list : reference_lists(data, property))
        for (const ReferenceGroup& group : list)
            for (const qb::ObjectRef& r : group)
                if (r && r.info().class_path == "Class") out.behavior = r;
    try {
        qb::Contents in{property.file->object_data(property.info()).contents, 0};
        const std::uint8_t v = qb::begin_chunk(in).id;
        in.skip(in.u32());
        const std::uint32_t length = in.u32();
        if (length >= 2 && length <= 63) {
            const qb::ByteView bytes = in.bytes(length);
            std::string name(bytes.begin(), bytes.end());
            while (!name.empty() && name.back() == '\0') name.pop_back();
            out.entry = name;
        } else {
            in.skip(length);
        }
        if (v == 2) out.rate = 16;
        if (v >= 3) out.rate = in.u32();
        if (v >= 4) {
            out.start_at_once = in.u8() != 0;
            out.second_flag = in.u8();
        }
    } catch (const std::exception&) {
        // A short record keeps what it had: the fields not read stay at
        // rate 0 with both flags set.
        out.rate = 0;
        out.start_at_once = true;
        out.second_flag = 1;
    }
    return out;
}

namespace {

// The brain an executor property gives the object, started when asked; a
// failure to attach is the object's script error, and null.
Brain* attach_executor(World& world, GameObject* obj, const ExecutorClass& ec, bool start) {
    if (!ec.behavior) return nullptr;
    try {
        Brain* b = world.attach_brain(obj, ec.behavior, ec.entry);
        b->started = true;
        b->rate = ec.rate;
        b->start_at_once = ec.start_at_once;
        b->property_flag = ec.second_flag;
        if (start) world.start_brain(b);
        return b;
    } catch (const std::exception& e) {
        world.log_error(obj->name + ": " + e.what(), e);
        return nullptr;
    }
}

}  // namespace

std::vector<Brain*> World::activate_executors(GameObject* obj, const std::vector<qb::ObjectRef>& properties,
                                              bool start) {
    std::vector<Brain*> out;
    // A destroyed object left the table of activated ones: it gets no brains.
    if (!obj || obj->destroyed || !activated.insert(obj).second) return out;
    for (const qb::ObjectRef& property : properties) {
        if (!property || property.info().class_path != "ClassExecutor") continue;
        if (Brain* b = attach_executor(*this, obj, executor_class(data, property), start)) out.push_back(b);
    }
    return out;
}

void World::add_executor_property(GameObject* obj, const qb::ObjectRef& property) {
    if (!obj || !property) return;
    for (const qb::ObjectRef& held : obj->executor_properties)
        if (held == property) return;
    obj->executor_properties.push_back(property);
    const bool running = activated.count(obj) != 0;
    static const bool debug = qb::switch_on(qb::Switch::kDebugRefs);
    if (debug)
        std::fprintf(stderr, "[executor %u] %s gets %s%s\n", frame, obj->name.c_str(), property.info().name.c_str(),
                     running ? " (running)" : "");
    if (!running) return;
    attach_executor(*this, obj, executor_class(data, property), true);
}

}  // namespace game
