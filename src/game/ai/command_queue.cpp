// The creature command queue. The engine never carries an order out: it
// keeps the queue sorted, chooses one active order and its alternates, keeps
// the points of the orders fresh and hands them to the creature's hooks.
#include "game/ai/command_queue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "game/world/brain.h"
#include "game/physics/shapes.h"
#include "game/world/native_call.h"
#include "game/ai/navigation.h"
#include "game/physics/combat.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "vm/memory.h"
#include "data/switches.h"

namespace game {

namespace {

using Command = GameObject::Command;

using geom::distance;

using geom::position;

// The pointer goes into the commands vector, so it must not be kept across anything that may add
// or remove an order.
Command* find_command(GameObject& o, std::uint32_t id) {
    for (Command& c : o.creature_mut().commands)
        if (c.id == id) return &c;
    return nullptr;
}

// Whether the data of a command-manager property names a forget modifier.
bool names_forget_modifier(World& world, const qb::ObjectRef& property) {
    qb::Contents in{property.file->object_data(property.info()).contents, 0};
    // Chunks are walked one after another; fewer than two remaining bytes, or a chunk whose end
    // lies beyond the data, ends the walk with no match.
    while (in.remaining() > 1) {
        const qb::ChunkHead chunk = qb::begin_chunk(in);
        if (chunk.end > in.size()) break;
        while (in.pos < chunk.end) {
            // A zero byte is skipped alone, while a nonzero byte is taken as the mark of a
            // reference that follows it.
            if (in.u8() == 0) continue;
            const qb::Reference ref = qb::Reference::read(in);
            const qb::ObjectRef target = world.data.resolve(*property.file, ref);
            if (target && target.info().class_path == "CommandModifier\\Forget") return true;
        }
        // Realigns on the chunk's end, because the last reference read may have run past it.
        in.seek(chunk.end);
    }
    return false;
}

void trace_run(World& world, GameObject& o) {
    if (!qb::switch_on(qb::Switch::kDebugAi) || world.frame % 30 != 0) return;
    const Command* active = find_command(o, o.creature().active_command);
    std::fprintf(stderr, "ai %s frame %u: %zu commands, active %u, %zu alternates, counter %d\n", o.name.c_str(),
                 world.frame, o.creature().commands.size(), active ? unsigned(active->kind) : 0u,
                 o.creature().alternate_commands.size(), o.creature().command_counter);
}

// The block is allocated on first use and its address stored through the reference, so later calls
// overwrite the same 12 bytes, three floats, instead of allocating for every hook call.
std::uint32_t vector_block(World& world, std::uint32_t& block) {
    if (block == 0) block = world.memory.alloc(12, 8);
    return block;
}

// Copies the raw bytes of the value with no padding, so the order and the types of the append
// calls form the hook's argument layout.
template <class T>
void append(std::vector<unsigned char>& bytes, T v) {
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &v, sizeof(T));
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

// Calls the hook of one order; true when the hook acted (or nothing was due).
bool hook_step(World& world, GameObject& o, std::uint32_t id) {
    GameObject::CreaturePart& part = o.creature_mut();
    Command* found = find_command(o, id);
    // An order that is already gone counts as acted, so run_commands doesn't raise its idle
    // counter for it.
    if (!found) return true;
    // The hook may remove orders and so move the queue under the record.
    const Command c = *found;
    // Set before the call because a hook only reports failure: ExecutorDidNothing clears the flag,
    // and a hook that stays silent counts as having acted.
    part.executor_acted = true;
    // Kept from call to call: the hook copies its arguments before it runs,
    // so a hook stepped inside it may fill this again.
    thread_local std::vector<unsigned char> args;
    args.clear();
    std::uint32_t hook = 0;
    switch (c.kind) {
    case kCommandMoveTo: {
        const std::uint32_t block = vector_block(world, part.move_to_vector);
        write_vec(world.memory, block, c.waypoint);
        // The hook takes the vector by address, then the range, then the distance, as in the
        // registered signature.
        append(args, block);
        append(args, c.range);
        append(args, c.distance);
        hook = part.move_to_hook;
        break;
    }
    case kCommandLookAt: {
        const std::uint32_t block = vector_block(world, part.look_at_vector);
        write_vec(world.memory, block, c.point);
        append(args, block);
        hook = part.look_at_hook;
        break;
    }
    case kCommandAttack:
    case kCommandAcquire: {
        // Orders hold a handle, not a pointer, so a target that has left the world is found here
        // and becomes 0.
        std::uint32_t target = world.object(c.target) ? c.target : 0;
        if (target == 0) {
            // An acquire order without its target has nothing to pass on, so its hook isn't called
            // and the order counts as acted.
            if (c.kind == kCommandAcquire) return true;
            const std::vector<GameObject*> enemies = world.enemies_of(o);
            // An attack order falls back to the first listed enemy. With no enemies the hook still
            // runs, with target 0.
            if (!enemies.empty()) target = enemies.front()->handle;
        }
        append(args, target);
        append(args, c.priority);
        hook = c.kind == kCommandAttack ? part.attack_hook : part.acquire_hook;
        break;
    }
    default:
        return true;
    }
    // Without a hook or a brain nothing is called, and the flag set above makes the result true.
    if (hook != 0 && o.brain) o.brain->call_handle(world, hook, args);
    return part.executor_acted;
}

// Walks the sorted queue and takes at most the first order of each kind. The highest value among
// them becomes the active order, the others its alternates. run_commands calls this only for a
// queue that isn't empty.
void choose(World& world, GameObject& o) {
    GameObject::CreaturePart& part = o.creature_mut();
    part.reselect_command = false;
    part.selected_command = 0;
    part.selected_value = 0.0f;
    part.alternate_commands.clear();
    // Sorting raises reselect_command again after it was cleared above, so a choice that had to
    // sort is repeated on the next tick.
    if (part.commands_changed) sort_commands(world, o);
    // Holds the kinds not yet met in the walk. After a first move order it goes from 0x3e to 0x3c,
    // and a second move order is skipped because 2 & 0x3c is 0.
    std::uint32_t open = kCommandKinds;
    for (std::size_t n = 0; n < part.command_order.size(); ++n) {
        const Command& c = part.commands[part.command_order[n]];
        const std::uint32_t kind = std::uint32_t(c.kind) & kCommandKinds;
        if (n > 0 && (std::uint32_t(c.kind) & open) == 0) continue;
        bool has_value = false;
        float value = 0.0f;
        // A kind without a registered hook gets no value and can be neither active nor alternate,
        // yet it still closes its kind below.
        if ((c.kind == kCommandMoveTo && part.move_to_hook) || (c.kind == kCommandLookAt && part.look_at_hook)) {
            has_value = true;
            // Move and look orders weigh a fixed 1, so an attack of priority 2.5 beats them and
            // one of 0.5 becomes an alternate.
            value = 1.0f;
        } else if ((c.kind == kCommandAttack && part.attack_hook) || (c.kind == kCommandAcquire && part.acquire_hook)) {
            has_value = true;
            value = c.priority;
        }
        if (has_value) {
            // The comparison is strict: on equal values the order met first stays selected, and an
            // attack or acquire order of priority 0 can't be selected.
            if (value > part.selected_value) {
                if (part.selected_command != 0) part.alternate_commands.push_back(part.selected_command);
                part.selected_command = c.id;
                part.selected_value = value;
            } else if (!((c.kind == kCommandAttack || c.kind == kCommandAcquire) && !(c.priority > 0.0f))) {
                // A losing attack or acquire order becomes an alternate only with a priority above
                // 0; losing move and look orders are kept.
                part.alternate_commands.push_back(c.id);
            }
        }
        if (open == kind) break;
        open ^= kind;
    }
    // When nothing was selected the previous active order stays in place.
    if (part.selected_command != 0) part.active_command = part.selected_command;
}

// Keeps the ten best-weighted orders of each kind and removes the rest.
void trim(World& world, GameObject& o) {
    GameObject::CreaturePart& part = o.creature_mut();
    sort_commands(world, o);
    std::vector<std::uint32_t> ids;
    // Ids are collected first because each removal shifts the indices held in command_order.
    for (std::uint64_t i : part.command_order) ids.push_back(part.commands[i].id);
    std::vector<bool> kept(ids.size(), false);
    for (std::int32_t kind : {2, 4, 8, 16, 32}) {
        int marked = 0;
        for (std::size_t i = 0; i < ids.size() && marked < 10; ++i) {
            const Command* c = find_command(o, ids[i]);
            if (c && (c->kind & kind)) {
                kept[i] = true;
                ++marked;
            }
        }
    }
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (!kept[i]) world.remove_command(o, ids[i]);
    part.issued_since_trim = 0;
}

}  // namespace

bool reads_forget_mode(World& world, GameObject& o) {
    for (const qb::ObjectRef& property : world.properties_of(o)) {
        if (!property || property.info().class_path != "UniqueActorProperty\\CommandManager") continue;
        // The try covers one property at a time, so a failure in one doesn't stop the search
        // through the others.
        try {
            if (names_forget_modifier(world, property)) return true;
        } catch (const std::runtime_error&) {
            // An unreadable property counts as naming nothing.
        }
    }
    return false;
}

// Orders the queue by falling weight as a list of indices and leaves the commands vector itself in
// issue order. The indices hold only until the queue next changes, which commands_changed signals.
void sort_commands(World&, GameObject& o) {
    GameObject::CreaturePart& part = o.creature_mut();
    const Vec3 p = position(o);
    part.command_order.clear();
    for (std::size_t i = 0; i < part.commands.size(); ++i) {
        Command& c = part.commands[i];
        c.weight = 1.0f;
        float factor = 1.0f;
        // A move order already within its range drops to weight 0, behind fresh orders. This is
        // measured only when sorting, so arriving doesn't reorder the queue by itself.
        if (c.kind == kCommandMoveTo && c.range > distance(p, c.waypoint)) {
            c.weight = 0.0f;
            factor = 0.0f;
        }
        // When forgetting, an order loses weight with age: 250 ticks give 0.75, and 1500 give
        // -0.5, which is even behind a move order that has arrived.
        if (part.forget_mode > 0) c.weight = (1000.0f - float(c.age)) / 1000.0f * factor;
        part.command_order.push_back(i);
    }
    // The sort must be stable: without forgetting most weights tie at 1, and ties then keep the
    // oldest order first.
    std::stable_sort(part.command_order.begin(), part.command_order.end(), [&](std::uint64_t a, std::uint64_t b) {
        return part.commands[a].weight > part.commands[b].weight;
    });
    part.commands_changed = false;
    part.reselect_command = true;
}

void World::issue_command(GameObject& o, GameObject::Command command) {
    GameObject::CreaturePart& part = o.creature_mut();
    // -1 means not looked up yet; the property data is scanned once and the answer kept.
    if (part.forget_mode == -1) part.forget_mode = reads_forget_mode(*this, o) ? 1 : 0;
    // Ages advance only here, by the ticks since the last issue. The minimum of 1 keeps orders
    // issued within one tick apart in age, so the newer one weighs more when forgetting.
    const std::uint32_t waited = std::max<std::uint32_t>(part.ticks_since_issue, 1);
    for (Command& c : part.commands) c.age += waited;
    part.ticks_since_issue = 0;
    command.id = part.next_command_id++;
    // Gives the order a valid waypoint before the first steering, since the trim below may sort,
    // and so measure the distance to it, at once.
    command.waypoint = command.point;
    command.age = 0;
    part.commands.push_back(command);
    part.commands_changed = true;
    // The 21st order since the last trim starts a new one.
    if (part.forget_mode == 1 && ++part.issued_since_trim > 20) trim(*this, o);
}

// Also clears the id from the active and alternate slots, so no slot names a removed order. An
// unknown id is harmless but still marks the queue as changed.
void World::remove_command(GameObject& o, unsigned id) {
    GameObject::CreaturePart& part = o.creature_mut();
    part.commands_changed = true;
    const auto it =
        std::find_if(part.commands.begin(), part.commands.end(), [&](const Command& c) { return c.id == id; });
    if (it != part.commands.end()) part.commands.erase(it);
    if (part.active_command == id) part.active_command = 0;
    std::erase(part.alternate_commands, id);
}

void World::forget_commands(GameObject& o, unsigned mask) {
    // Runs backwards so that a removal shifts only entries already visited; the size is checked
    // again at each step.
    for (std::size_t i = o.creature().commands.size(); i-- > 0;)
        if (i < o.creature().commands.size() && (std::uint32_t(o.creature().commands[i].kind) & ~mask) == 0)
            remove_command(o, o.creature().commands[i].id);
}

// One tick of the queue: choose if asked to, refresh the points of the orders, then step the hooks
// of the active order and perhaps of its alternates.
void World::run_commands(GameObject* creature) {
    if (!creature) return;
    GameObject& o = *creature;
    GameObject::CreaturePart& part = o.creature_mut();
    // Counted before the early returns, so ticks with an empty queue also add to the waiting time.
    ++part.ticks_since_issue;
    if (part.reselect_command && !part.commands.empty()) choose(*this, o);
    if (part.commands.empty()) return;

    const Vec3 p = position(o);
    for (Command& c : part.commands) {
        if (c.kind == kCommandMoveTo) {
            // The straight line to the goal is the default; steer receives both addresses and can
            // replace the values.
            c.waypoint = c.point;
            c.distance = distance(p, c.point);
            navigation->steer(o, c.point, &c.waypoint, &c.distance);
        } else if (c.kind == kCommandLookAt && c.target != 0) {
            // A look order on an actor follows it each tick. If the actor is gone the last point
            // stays, and an order on a fixed point has target 0 and isn't touched.
            if (GameObject* t = object(c.target)) c.point = position(*t);
        }
    }

    // Choice and points are kept up to date even when no hooks may run.
    if (o.user_input || !o.brain || !o.creature_registered) return;
    trace_run(*this, o);

    if (find_command(o, part.active_command)) {
        // Read before the hook runs, because the hook may remove its own order.
        const std::int32_t kind = find_command(o, part.active_command)->kind;
        if (hook_step(*this, o, part.active_command)) {
            // An attack or acquire order that acted takes the whole tick; the alternates run only
            // beside move and look orders, or when the active hook did nothing.
            if (kind == kCommandAttack || kind == kCommandAcquire) return;
        } else if (++part.command_counter > 8) {
            part.reselect_command = true;
        }
        // Copied because a hook may remove orders, which edits alternate_commands during the loop.
        const std::vector<std::uint32_t> alternates = part.alternate_commands;
        for (std::uint32_t id : alternates) hook_step(*this, o, id);
        return;
    }
    part.active_command = 0;
    // With no active order the same counter asks for a new choice, at a higher limit than for an
    // idle hook.
    if (++part.command_counter > 20) part.reselect_command = true;
}

namespace {

// ---- natives ----------------------------------------------------------------------

void issue(const NativeContext& c, std::int32_t kind, std::uint32_t target, float priority, const Vec3& point,
           float range) {
    GameObject* self = c.self();
    if (!self) return;
    Command command;
    command.kind = kind;
    command.target = target;
    command.priority = priority;
    command.point = point;
    command.range = range;
    c.world.issue_command(*self, command);
}

void standard_hookup_executor_executor_did_nothing(const NativeContext& c) {
    // Read by hook_step right after the hook returns.
    if (GameObject* o = c.owner()) o->creature_mut().executor_acted = false;
}

void creature_command_move_to(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) return;
    const Vec3 point = read_vec(c.mem(), c.arg<std::uint32_t>(0));
    const float range = c.arg<float>(1);
    issue(c, kCommandMoveTo, 0, 0.0f, point, range);
    if (qb::switch_value(qb::Switch::kDebugAi))
        std::fprintf(stderr, "command %s frame %u: move to (%.1f %.1f %.1f) within %.1f\n", self->name.c_str(),
                     c.world.frame, double(point[0]), double(point[1]), double(point[2]), double(range));
}

void creature_command_look_at(const NativeContext& c) {
    GameObject* target = c.arg_object(0);
    if (!c.self() || !target) return;
    // Stores the handle beside the present position, so run_commands can follow the actor.
    issue(c, kCommandLookAt, target->handle, 0.0f, position(*target), 0.0f);
}

void creature_command_look_at_vector(const NativeContext& c) {
    if (!c.self()) return;
    issue(c, kCommandLookAt, 0, 0.0f, read_vec(c.mem(), c.arg<std::uint32_t>(0)), 0.0f);
}

void creature_command_attack(const NativeContext& c) {
    GameObject* target = c.arg_object(0);
    if (!c.self() || !target) return;
    // Attack orders carry no point; hook_step resolves the handle when it calls the hook.
    issue(c, kCommandAttack, target->handle, c.arg<float>(1), {}, 0.0f);
}

void creature_command_aquire(const NativeContext& c) {
    GameObject* target = c.arg_object(0);
    if (!c.self() || !target) return;
    issue(c, kCommandAcquire, target->handle, c.arg<float>(1), {}, 0.0f);
}

void creature_command_forget(const NativeContext& c) {
    if (GameObject* self = c.self()) c.world.forget_commands(*self, c.arg<std::uint32_t>(0));
}

void creature_command_forget_all(const NativeContext& c) {
    if (GameObject* self = c.self()) c.world.forget_commands(*self, 0xffffffffu);
}

// Tests every queued order against the mask, not just the chosen one, so a waiting order also
// answers 1.
void creature_is_command_of_type_active(const NativeContext& c) {
    GameObject* self = c.self();
    std::uint32_t any = 0;
    if (self)
        for (const Command& command : self->creature().commands)
            if (std::uint32_t(command.kind) & c.arg<std::uint32_t>(0)) any = 1;
    c.ret_u32(any);
}

template <std::uint32_t GameObject::CreaturePart::*member>
void register_hook(const NativeContext& c) {
    // Argument 0 is the executor instance; argument 1 is the handle that hook_step later calls.
    if (GameObject* o = c.owner()) o->creature_mut().*member = c.arg<std::uint32_t>(1);
}

constexpr NativeEntry kCommandNatives[] = {
    {"CStandardHookupExecutor::RegisterAttackHook(class CClassExecutorInstance,Method(class CActorfloat))",
     register_hook<&GameObject::CreaturePart::attack_hook>},
    {"CStandardHookupExecutor::RegisterAquireHook(class CClassExecutorInstance,Method(class CActorfloat))",
     register_hook<&GameObject::CreaturePart::acquire_hook>},
    {"CStandardHookupExecutor::RegisterMoveToHook(class CClassExecutorInstance,Method(class CVectorfloatfloat))",
     register_hook<&GameObject::CreaturePart::move_to_hook>},
    {"CStandardHookupExecutor::RegisterLookAtHook(class CClassExecutorInstance,Method(class CVector))",
     register_hook<&GameObject::CreaturePart::look_at_hook>},
    {"CStandardHookupExecutor::ExecutorDidNothing()", standard_hookup_executor_executor_did_nothing},
    {"CCreature::CommandMoveTo(class CVector,float)", creature_command_move_to},
    {"CCreature::CommandLookAt(class CActor)", creature_command_look_at},
    {"CCreature::CommandLookAt(class CVector)", creature_command_look_at_vector},
    {"CCreature::CommandAttack(class CActor,float)", creature_command_attack},
    {"CCreature::CommandAquire(class CActor,float)", creature_command_aquire},
    {"CCreature::CommandForget(dword)", creature_command_forget},
    {"CCreature::CommandForgetAll()", creature_command_forget_all},
    {"CCreature::bool IsCommandOfTypeActive(dword)", creature_is_command_of_type_active},
};

}  // namespace

void register_command_natives(World& world) { insert_natives(world, kCommandNatives); }

}  // namespace game
