// The creature group: creation times and tick periods, owners, copies
// without behaviors, state-change hooks, properties and actor children,
// components, sphere radii, float values, incidents with a given time, and
// two operations on script arrays.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/world/affectors.h"
#include "game/world/brain.h"
#include "game/world/native_call.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/session_records.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "vm/memory.h"
#include "data/switches.h"

namespace game {

namespace {

// Natives answer scripts with handles, and 0 stands for no object, so a null pointer passes
// through here without a check by the caller.
std::uint32_t handle_of(const GameObject* o) { return o ? o->handle : 0; }

// Copies the four bytes rather than casting the pointer, so the script address needs no particular
// alignment on the host side.
std::uint32_t load_u32(const vm::Memory& m, std::uint32_t address) {
    std::uint32_t v;
    std::memcpy(&v, m.read(address, 4), 4);
    return v;
}

// Counterpart of load_u32. It asks for a writable pointer through ptr, where the load goes through
// read.
void store_u32(vm::Memory& m, std::uint32_t address, std::uint32_t v) { std::memcpy(m.ptr(address, 4), &v, 4); }

// A data property entry of an actor as an object: the actor itself, the
// first object of its subtree made from that row, else the row's global
// object.
GameObject* resolve_property(World& world, GameObject& actor, const qb::ObjectRef& r) {
    if (!r) return nullptr;
    if (actor.file == r.file && actor.index == r.index) return &actor;
    // Depth-first search in child order: children go on the stack in reverse, so the first child
    // is popped first and its whole subtree is searched before the second child.
    std::vector<GameObject*> stack(actor.children.rbegin(), actor.children.rend());
    // The step count is capped by the number of objects in the world, so a tree that loops back on
    // itself still ends the search.
    for (std::size_t n = 0; !stack.empty() && n <= world.objects.size(); ++n) {
        GameObject* o = stack.back();
        stack.pop_back();
        if (o->file == r.file && o->index == r.index) return o;
        stack.insert(stack.end(), o->children.rbegin(), o->children.rend());
    }
    // Reached when the actor's subtree holds no object made from that row; the lookup then leaves
    // the actor and asks the world.
    return world.global_object(r);
}

// The property at an index: the data's reference properties first, then
// those added at run time.
GameObject* property_at(World& world, GameObject& actor, std::size_t i, const std::vector<qb::ObjectRef>& data) {
    // With 3 data references and 2 added objects, index 1 resolves data[1], index 3 becomes
    // model_objects[0], and index 5 becomes 2, which is out of range and gives null. A data
    // reference that resolves to nothing also gives null but keeps its index.
    if (i < data.size()) return resolve_property(world, actor, data[i]);
    i -= data.size();
    return i < actor.model_objects.size() ? actor.model_objects[i] : nullptr;
}

// The brain named by an instance block, else the caller's own.
Brain* hook_brain(const NativeContext& c, std::uint32_t instance) {
    // Handle 0 matches no brain, and neither does a handle whose brain is not in the list; both
    // cases fall through to the brain of the calling executor.
    for (const auto& b : c.world.brains)
        if (instance != 0 && b->instance.instance_handle == instance) return b.get();
    return c.world.brain_of(c.executor);
}

// Rounds the time down to a multiple of the creature's tick period, so it falls on a tick
// boundary. With a period of 50, a time of 1037 is stored as 1000.
void set_creation_time(World& world, GameObject& o, std::uint32_t t) {
    const std::uint32_t r = world.creature_rate(&o);
    // A period of 0 means there is no grid to align to. The time is stored as given, and the
    // modulo below never divides by zero.
    if (r == 0) {
        o.creation_time = t;
        return;
    }
    o.creation_time = t - t % r;
    // Runs after the rounded time is stored, and only for a creature already registered, so the
    // network layer adjusts the new value and not the old one.
    if (o.creature_registered) world.network->align_creature_time(&o);
}

// Copies the object's tree, marks the root of the copy as executorless, and drops the
// ClassExecutor rows from that root's executor properties. The original is left alone; null comes
// back when the tree could not be copied.
GameObject* executorless_copy(World& world, GameObject& o) {
    GameObject* copy = world.copy_tree(o, false);
    if (!copy) return nullptr;
    copy->executorless = true;
    copy->instance_mark = true;
    auto& list = copy->executor_properties;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const qb::ObjectRef& r) {
                                  // The row index is checked against the file before it is used. A
                                  // reference without a file, or with an index out of range, fails
                                  // the test and so stays in the list.
                                  return r.file && r.index < r.file->objects.size() &&
                                         r.file->objects[r.index].class_path == "ClassExecutor";
                              }),
               list.end());
    return copy;
}

// Walks up the parent chain and counts the object itself as below its ancestor, so equal arguments
// give true. The limit ends the walk if the chain ever forms a loop.
bool is_below(const GameObject* o, const GameObject* ancestor, std::size_t limit) {
    for (std::size_t n = 0; o && n <= limit; o = o->parent, ++n)
        if (o == ancestor) return true;
    return false;
}

// Makes c a component of self: records the link, prepares c if that has not happened yet, then
// moves it under self. The component link is set even when the move is skipped because c is
// already a child or because it would close a cycle.
void add_component(World& world, GameObject& self, GameObject& c) {
    c.component_of = &self;
    if (!c.prepared) {
        // The scene test is made before the move, so it judges the component by its present place
        // in the tree and not by its new parent.
        const bool enters = !c.destroyed && in_scene(&c);
        c.prepared = true;
        if (enters) world.prepare_branch(&c);
    }
    if (c.parent == &self) return;
    // Self below the component would close a parent cycle: no reparent.
    if (is_below(&self, &c, world.objects.size())) return;
    // The component leaves its old parent's list before it joins the new one, so that it is never
    // listed as a child of two objects.
    if (GameObject* old = c.parent) {
        auto& kids = old->children;
        kids.erase(std::remove(kids.begin(), kids.end(), &c), kids.end());
    }
    c.parent = &self;
    self.children.push_back(&c);
    // Needed only when the tree really changed, which is why both early returns above skip it.
    tree_changed(world);
}

// Reports the same period that set_creation_time rounds to, or 0 without a creature.
void creature_scene_ticks_per_update(const NativeContext& c) {
    GameObject* o = c.self();
    c.ret_u32(o ? c.world.creature_rate(o) : 0);
}

void creature_creation_time(const NativeContext& c) {
    const GameObject* o = c.self();
    c.ret_u32(o ? o->creation_time : 0);
}

// Same bits as the dword form; only the script signature differs.
void creature_creation_time_int(const NativeContext& c) {
    const GameObject* o = c.self();
    c.ret_u32(o ? o->creation_time : 0);
}

void creature_register_last_state_time_critical(const NativeContext& c) {
    c.world.replay->register_last_state(c.self(), LastState::kTimeCritical);
}

// Serves both the dword and the int signature, so an int argument is read as unsigned.
void creature_set_creation_time(const NativeContext& c) {
    if (GameObject* o = c.self()) set_creation_time(c.world, *o, c.arg<unsigned int>(0));
}

// When the argument names no object, the owner is cleared.
void creature_set_owner(const NativeContext& c) {
    if (GameObject* o = c.self()) o->owner = c.arg_object(0);
}

void creature_owner(const NativeContext& c) {
    const GameObject* o = c.self();
    c.ret_u32(o ? handle_of(o->owner) : 0);
}

// Script side of executorless_copy. It returns 0 both when there is no creature and when the copy
// fails.
void creature_new_executorless_copy(const NativeContext& c) {
    GameObject* o = c.self();
    c.ret_u32(o ? handle_of(executorless_copy(c.world, *o)) : 0);
}

// The roles are reversed compared with creature_set_owner: the argument is the projectile, and the
// calling fighter becomes its owner. An argument of another class is ignored.
void fighter_set_as_projectile_owner(const NativeContext& c) {
    GameObject* p = c.arg_object(0);
    if (p && p->is("Actor\\Creature\\QRV2Projectile")) p->owner = c.self();
}

// The argument may be declared as a plain actor in the script, so its class is checked here before
// the replay gets it.
void creature_append_creature_id(const NativeContext& c) {
    GameObject* self = c.self();
    GameObject* other = c.arg_object(0);
    if (self && other && other->is("Actor\\Creature")) c.world.replay->append_creature_id(self, other);
}

// Each entry ties a full script signature to a handler. Signatures that differ only in argument
// type or class can share one handler, and the two SetOrigional entries accept the call and do
// nothing.
constexpr NativeEntry kTimeAndOwnerNatives[] = {
    {"CCreature::int SceneTicksPerUpdate()", creature_scene_ticks_per_update},
    {"CCreature::dword CreationTime()", creature_creation_time},
    {"CCreature::int CreationTime()", creature_creation_time_int},
    {"CCreature::RegisterLastStateTimeCritical()", creature_register_last_state_time_critical},
    {"CCreature::SetCreationTime(dword)", creature_set_creation_time},
    {"CCreature::SetCreationTime(int)", creature_set_creation_time},
    {"CCreature::SetOwner(class CActor)", creature_set_owner},
    {"CCreature::class CActor Owner()", creature_owner},
    {"CQRV2Projectile::SetOwner(class CActor)", creature_set_owner},
    {"CQRV2Projectile::class CActor Owner()", creature_owner},
    {"CCreature::class CCreature NewExecutorlessCopy()", creature_new_executorless_copy},
    {"CQRV2Projectile::class CQRV2Projectile NewExecutorlessCopy()", creature_new_executorless_copy},
    {"CQRV2Fighter::SetAsNewProjectileOwner(class CActor)", fighter_set_as_projectile_owner},
    {"CQRV2Fighter::SetAsProjectileCreator(class CActor)", fighter_set_as_projectile_owner},
    {"CCreature::SetOrigional(class CCreature)", no_op},
    {"CQRV2Projectile::SetOrigional(class CQRV2Projectile)", no_op},
    {"CCreature::AppendCreatureID(class CActor)", creature_append_creature_id},
    {"CCreature::AppendCreatureID(class CCreature)", creature_append_creature_id},
};

void creature_register_creature_state_changed_hook(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) return;
    // A hook is a brain paired with a method word: argument 0 picks the brain through hook_brain,
    // argument 1 is the method.
    const BrainHandler hook{hook_brain(c, c.arg<unsigned int>(0)), c.arg<unsigned int>(1)};
    auto& hooks = self->creature_mut().state_hooks;
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
        // A slot whose brain is gone or stopped is taken over in place, so dead hooks do not make
        // the list grow. The new hook then takes that slot's position instead of the end.
        if (!it->first || it->first->stopped()) {
            *it = hook;
            return;
        }
        if (*it == hook) return;
    }
    hooks.push_back(hook);
}

void creature_unregister_creature_state_changed_hook(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) return;
    const BrainHandler hook{hook_brain(c, c.arg<unsigned int>(0)), c.arg<unsigned int>(1)};
    if (!self->has_creature_part()) return;  // no hooks to take off
    auto& hooks = self->creature_mut().state_hooks;
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
        if (*it == hook) {
            // A reverse iterator's base points one element past the one it names, hence the step
            // before the conversion. For a match at index 1, it.base() is index 2 and
            // next(it).base() is index 1.
            hooks.erase(std::next(it).base());
            return;
        }
}

// Calls no hook itself; it only forgets the state recorded in hooked_state.
void creature_force_state_change(const NativeContext& c) {
    if (GameObject* o = c.self()) o->hooked_state = nullptr;
}

void value_float_set(const NativeContext& c) {
    GameObject* o = c.self();
    if (!o || !o->parent) return;
    // The value is filed under the parent object and this object's own name, not in the object
    // itself, so a value without a parent has nowhere to go. The float is kept as its raw bits:
    // 1.0 is stored as 0x3F800000.
    c.world.object_values[o->parent][o->name].word = std::bit_cast<std::uint32_t>(c.arg<float>(0));
}

// The sphere pair holds the hotspot at index 0 and the falloff at index 1.
void sphere_affector_falloff(const NativeContext& c) {
    const GameObject* o = c.self();
    c.ret_f32(o ? o->sphere[1] : 0.0f);
}

void sphere_affector_hotspot(const NativeContext& c) {
    const GameObject* o = c.self();
    c.ret_f32(o ? o->sphere[0] : 0.0f);
}

constexpr NativeEntry kHookAndValueNatives[] = {
    {"CCreature::RegisterCreatureStateChangedHook(class CClassExecutorInstance,Method())",
     creature_register_creature_state_changed_hook},
    {"CCreature::UnregisterCreatureStateChangedHook(class CClassExecutorInstance,Method())",
     creature_unregister_creature_state_changed_hook},
    {"CCreature::ForceStateChange()", creature_force_state_change},
    {"CValueFLOAT::Set(float)", value_float_set},
    {"CSphereAffector::float Falloff()", sphere_affector_falloff},
    {"CSphereAffector::float Hotspot()", sphere_affector_hotspot},
};

// Valid indices run from 0 to one less than what actor_num_properties reports. A negative index,
// one past the end or an entry that resolves to no object returns 0.
void actor_property(const NativeContext& c) {
    GameObject* o = c.self();
    const int i = c.arg<int>(0);
    if (!o || i < 0) return c.ret_u32(0);
    c.ret_u32(handle_of(property_at(c.world, *o, std::size_t(i), c.world.properties_of(*o))));
}

void actor_find_property_by_type(const NativeContext& c) {
    GameObject* o = c.self();
    const std::string path = c.world.class_path_of_handle(c.arg<unsigned int>(0));
    if (!o || path.empty()) return c.ret_u32(0);
    // Fetched once before the loop, so the bound and each lookup work from the same list.
    const std::vector<qb::ObjectRef> data = c.world.properties_of(*o);
    const std::size_t n = data.size() + o->model_objects.size();
    for (std::size_t i = 0; i < n; ++i)
        if (const GameObject* p = property_at(c.world, *o, i, data); p && p->is(path)) return c.ret_u32(p->handle);
    c.ret_u32(0);
}

// Counts direct children only, and only those that are actors, which gives the index range for
// actor_actor_child.
void actor_num_actor_children(const NativeContext& c) {
    const GameObject* o = c.self();
    if (!o) return c.ret_u32(0);
    c.ret_u32(std::uint32_t(
        std::count_if(o->children.begin(), o->children.end(), [](const GameObject* k) { return k->is("Actor"); })));
}

void actor_actor_child(const NativeContext& c) {
    const GameObject* o = c.self();
    int i = c.arg<int>(0);
    if (!o || i < 0) return c.ret_u32(0);
    // The index drops only on actor children, because the class test comes first. With children
    // mesh, A, B and index 1, the mesh is passed over, A lowers the index to 0, and B is returned.
    for (const GameObject* k : o->children)
        if (k->is("Actor") && i-- == 0) return c.ret_u32(k->handle);
    c.ret_u32(0);
}

void creature_add_component(const NativeContext& c) {
    GameObject* self = c.self();
    GameObject* part = c.arg_object(0);
    // An object cannot become its own component, so that case is dropped before add_component sets
    // any link.
    if (self && part && part != self) add_component(c.world, *self, *part);
}

void passive_actor_reference_create(const NativeContext& c) {
    GameObject* self = c.self();
    GameObject* made = self ? c.world.create_from_reference(self) : nullptr;
    // Static, so the debug switch is read once, on the first call; changing it later has no effect
    // here.
    static const bool trace = qb::switch_on(qb::Switch::kDebugRefs);
    if (trace && !made)
        std::fprintf(stderr, "[ref %u] Create on %s failed\n", c.world.frame, self ? self->name.c_str() : "null");
    c.ret_u32(handle_of(made));
}

void actor_add_property(const NativeContext& c) {
    GameObject* self = c.self();
    GameObject* p = c.arg_object(0);
    if (!self || !p) return;
    auto& list = self->model_objects;
    // Adding the same object twice leaves one entry, so indices and counts stay put. The steps
    // below still run on a repeated call.
    if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
    // The executor step needs a file and row to refer to, so an object without a file stops here,
    // listed but with no further effect.
    if (!p->file) return;
    if (p->class_path == "ClassExecutor") c.world.add_executor_property(self, {p->file, p->index});
    if (p->is("Image") && (self->is("TextureManager") || self->is("Mesh"))) c.world.set_instance_image(self, p);
}

// Counts data references even when they resolve to no object, so the result matches the indices
// that actor_property accepts.
void actor_num_properties(const NativeContext& c) {
    const GameObject* o = c.self();
    c.ret_u32(o ? std::uint32_t(c.world.properties_of(*o).size() + o->model_objects.size()) : 0);
}

void remove_all_property(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) return;
    // Only the objects added at run time go; the references from the data still count as
    // properties. The instance image is reset as well, since actor_add_property may have set it.
    self->model_objects.clear();
    c.world.set_instance_image(self, nullptr);
}

constexpr NativeEntry kPropertyNatives[] = {
    {"CActor::class CObject Property(int)", actor_property},
    {"CActor::class CObject FindPropertyByType(classtype )", actor_find_property_by_type},
    {"CActor::int NumActorChildren()", actor_num_actor_children},
    {"CActor::class CActor ActorChild(int)", actor_actor_child},
    {"CCreature::AddComponent(class CCreature)", creature_add_component},
    {"CPassiveActorReference::class CActor Create()", passive_actor_reference_create},
    {"CActor::AddProperty(class CObject)", actor_add_property},
    {"CActor::int NumProperties()", actor_num_properties},
    {"CTextureManager::RemoveAllProperty()", remove_all_property},
    {"CMesh::RemoveAllProperty()", remove_all_property},
};

// Records an incident and returns 1 unless one of the same kind lies within the recorder's time
// threshold, in which case it returns 0. With a threshold of 500 and a kind recorded at 1000, a
// time of 1400 is refused and 1600 is added. Argument 1 is not read.
void incident_recorder_add_incident_if_absent(const NativeContext& c) {
    World& w = c.world;
    const auto it = w.incident_recorders.find(c.self());
    if (!c.self() || it == w.incident_recorders.end()) return c.ret_u32(0);
    auto& rec = it->second;
    const std::uint32_t time = c.arg<unsigned int>(0), kind = c.arg<unsigned int>(2);
    static const bool trace = qb::switch_on(qb::Switch::kDebugIncidents);
    if (trace) {
        const GameObject* by = c.owner();
        std::fprintf(stderr, "[incident %u] %s asks %u (type %u), %zu recorded\n", w.frame, by ? by->name.c_str() : "?",
                     time, kind, rec.incidents.size());
    }
    // Old incidents stay: this one never purges.
    for (const auto& i : rec.incidents) {
        // The times are unsigned, so the smaller is subtracted from the larger. Taking 1400 from
        // 1000 directly would wrap to 4294966896 and look like a huge gap.
        const std::uint32_t gap = i.time > time ? i.time - time : time - i.time;
        if (i.kind == kind && gap <= rec.time_threshold) return c.ret_u32(0);
    }
    rec.incidents.push_back({time, kind});
    c.ret_u32(1);
}

// Counts the handles in a script array that still lead to an object. The array header in script
// memory holds the data address in its first word and the length in its second.
void single_dimension_reference_array_num_active(const NativeContext& c) {
    const std::uint32_t self = c.self_handle();
    if (self == 0) return c.ret_u32(0);
    vm::Memory& m = c.mem();
    const std::uint32_t length = load_u32(m, self + 4);
    // An empty array returns before its data address is even read.
    if (length == 0) return c.ret_u32(0);
    const std::uint32_t data = load_u32(m, self);
    std::uint32_t live = 0;
    for (std::uint32_t k = 0; k < length; ++k)
        if (c.world.object(load_u32(m, data + 4 * k))) ++live;
    c.ret_u32(live);
}

// Removes one element and keeps the order of the rest. Taking index 1 from a, b, c, d leaves a, c,
// d, d in memory with length 3; the storage is not shrunk, and the last slot keeps its old value
// beyond the length.
void array_remove_index(const NativeContext& c) {
    const std::uint32_t self = c.self_handle();
    const int i = c.arg<int>(0);
    if (self == 0 || i < 0) return;
    vm::Memory& m = c.mem();
    const std::uint32_t length = load_u32(m, self + 4);
    // Also turns away an empty array, so the length written at the end cannot wrap below zero.
    if (std::uint32_t(i) >= length) return;
    const std::uint32_t data = load_u32(m, self);
    // Runs upward so that each word is read before the next step overwrites it.
    for (std::uint32_t k = std::uint32_t(i) + 1; k < length; ++k)
        store_u32(m, data + 4 * (k - 1), load_u32(m, data + 4 * k));
    store_u32(m, self + 4, length - 1);
}

constexpr NativeEntry kIncidentAndArrayNatives[] = {
    {"CScene::CIncidentRecorder::bool AddIncidentIfAbsent(dword,class CReferenceTarget,dword)",
     incident_recorder_add_incident_if_absent},
    {"CObject::CSingleDimensionReferenceArray::int NumActive()", single_dimension_reference_array_num_active},
    {"CObject::CSingleDimensionPrimitiveArray::RemoveIndex(int)", array_remove_index},
    {"CObject::CSingleDimensionReferenceArray::RemoveIndex(int)", array_remove_index},
};

}  // namespace

// The handlers have internal linkage, so scripts reach them only through these tables; a new
// handler needs an entry in one of them.
void register_creature_natives(World& world) {
    insert_natives(world, kTimeAndOwnerNatives);
    insert_natives(world, kHookAndValueNatives);
    insert_natives(world, kPropertyNatives);
    insert_natives(world, kIncidentAndArrayNatives);
}

}  // namespace game
