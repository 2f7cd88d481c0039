// Natives of forces, materials and fighter surfaces: scripts apply forces,
// read and set their strength, hook the force system's callbacks, ask about
// walls and touches, and attach one actor under another.
#include <algorithm>
#include <string>

#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/shapes.h"
#include "game/world/native_call.h"
#include "game/physics/combat.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "game/world/world.h"

namespace game {

namespace {

using namespace geom;

constexpr std::uint32_t kLineOfSight = 0x200000;

// Scripts see objects as handles, with 0 for none.
std::uint32_t handle_of(const GameObject* o) { return o ? o->handle : 0u; }

// Whether `ancestor` is `o` or lies above it; a walk bounded by the number
// of objects, so a damaged tree still ends.
bool is_within(World& world, const GameObject* o, const GameObject* ancestor) {
    std::size_t n = 0;
    for (; o && n <= world.objects.size(); o = o->parent, ++n)
        if (o == ancestor) return true;
    return false;
}

void erase_all(std::vector<GameObject*>& list, const GameObject* o) {
    list.erase(std::remove(list.begin(), list.end(), o), list.end());
}

// The new parent adopts the child where it stands now; a fighter holds what
// it is given at its pelvis.
void attach(World& world, GameObject* parent, GameObject* child) {
    if (!child || !parent || child == parent) return;
    GameObject* target = parent;
    // The fighter itself remains the target if it has no child named Pelvis. Attaching a fighter's
    // own pelvis to it makes target and child the same object, which the check below turns away.
    if (parent->has_fighter_stats)
        for (GameObject* c : parent->children)
            if (c->name == "Pelvis") target = c;
    // Under one of its own descendants the child would close a loop that
    // no later walk up or down the tree could leave.
    if (is_within(world, target, child)) return;

    // Both values depend on the old parent chain, so they must be taken before the child is
    // unlinked.
    const Vec3 at = position(child->world());
    GameObject* old_parent = child->parent;
    const bool was_in_scene = !child->destroyed && in_scene(child);

    if (old_parent) erase_all(old_parent->children, child);
    erase_all(world.scene_roots, child);
    // Under the parent itself the child keeps its place: with an unturned parent at x = 10 and a
    // child at x = 12, the local x becomes 2. At a pelvis it moves to the pelvis's origin. The
    // rotation part of local is left alone, so the child's facing in the world can change.
    const Vec3 local = target == parent ? to_local(parent->world(), at) : Vec3{0.0f, 0.0f, 0.0f};
    for (std::size_t i = 0; i < 3; ++i) child->local.m[9 + i] = local[i];
    child->parent = target;
    target->children.push_back(child);

    world.parented(child, was_in_scene);
    world.enter_scene(child);
    // Repeated after enter_scene so that the child, now held by its parent, does not also stand
    // among the scene roots.
    erase_all(world.scene_roots, child);
}

// A clear line is navigable. If something is hit, the face must be level enough to stand on, with
// a normal y of at least 0.75, or about 41 degrees of tilt, and its material must have traction
// above zero. A face without a material passes.
bool navigable(World& world, GameObject* self, const Vec3& from, const Vec3& to) {
    std::uint32_t mask = self ? world.forces->surfaces(*self).groups : 0u;
    // Without a fighter, or with one whose data gave no groups, the line is tested against the
    // line-of-sight group instead of an empty mask.
    if (mask == 0) mask = kLineOfSight;
    const Contact hit = segment(world, from, to, mask);
    if (!hit.hit) return true;
    if (hit.face_normal[1] < 0.75f) return false;
    GameObject* m = world.forces->material_of(hit);
    return !m || world.forces->material(*m).traction > 0.0f;
}

Vec3 average_wall_normal(World& world, GameObject* self) {
    if (!self) return {};
    Vec3 sum{};
    for (const Contact* c : world.forces->walls(*self)) sum = add(sum, c->normal);
    const float size = length(sum);
    // Walls at right angles, (1, 0, 0) and (0, 0, 1), give about (0.71, 0, 0.71). With no walls,
    // or with facing walls whose normals cancel, the sum has no length and goes back as zero
    // rather than being divided.
    return size > 0.0f ? scale(sum, 1.0f / size) : sum;
}

// The hook belongs to the calling script's brain; the executor instance
// argument is never read.
template <HookList ForceSystem::FighterSurfaces::*hooks>
void add_hook(const NativeContext& c) {
    // The template argument picks the list, so one body serves four natives. Duplicates are not
    // checked: a script that registers the same method twice is called twice.
    GameObject* self = c.self();
    if (!self) return;
    (c.world.forces->surfaces(*self).*hooks).emplace_back(c.world.brain_of(c.executor), c.arg<std::uint32_t>(1));
}

GameObject* property_actor(const NativeContext& c) {
    GameObject* self = c.self();
    return self ? c.world.forces->actor_of(*self) : nullptr;
}

void affector_apply_force(const NativeContext& c) {
    GameObject* self = c.self();
    GameObject* force = c.arg_object(0);
    // apply runs only when both objects exist; a missing one reports 0, as a refused force does.
    c.ret_u32(self && force && c.world.forces->apply(*self, *force, c.arg<std::uint32_t>(1)) ? 1u : 0u);
}

void common_force_set_strength(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) return;
    // Replaces the whole stored value with a fresh one holding just the constant, so whatever else
    // described the strength before is dropped.
    qb::FloatValue v;
    v.constant = c.arg<float>(0);
    c.world.forces->force(*self).strength = v;
}

void common_force_set_size(const NativeContext& c) {
    if (GameObject* self = c.self()) c.world.forces->force(*self).size = c.arg<float>(0);
}

void common_force_strength(const NativeContext& c) {
    GameObject* self = c.self();
    c.ret_f32(self ? c.world.forces->strength(*self) : 0.0f);
}

void common_force_strength_at_position(const NativeContext& c) {
    GameObject* self = c.self();
    const std::uint32_t at = c.arg<std::uint32_t>(0);
    // The vector arrives as an address in script memory; address 0 means no vector and must not be
    // read.
    if (!self || at == 0) {
        c.ret_f32(0.0f);
        return;
    }
    c.ret_f32(c.world.forces->strength_at(*self, read_vec(c.mem(), at)));
}

void object_is_force(const NativeContext& c) {
    const GameObject* o = c.arg_object(0);
    c.ret_u32(o && o->is("UniqueActorProperty\\Force") ? 1u : 0u);
}

void object_is_common_force(const NativeContext& c) {
    const GameObject* o = c.arg_object(0);
    c.ret_u32(o && o->is("UniqueActorProperty\\Force\\Common") ? 1u : 0u);
}

void unique_actor_property_owner(const NativeContext& c) {
    GameObject* actor = property_actor(c);
    // A property held by something with a shape belongs to an affector, so the answer goes one
    // step further, to that affector's owner. The Actor() natives stop at the holder itself.
    if (actor && actor->shape != kNoShape) actor = c.world.affector_owner(actor);
    c.ret_u32(handle_of(actor));
}

void actor_attach(const NativeContext& c) { attach(c.world, c.self(), c.arg_object(0)); }

void affector_is_touching(const NativeContext& c) {
    GameObject* self = c.self();
    c.ret_u32(self && !touches(c.world, self, c.arg<std::uint32_t>(0), false, true).empty() ? 1u : 0u);
}

void fighter_is_navigable(const NativeContext& c) {
    const Vec3 from = read_vec(c.mem(), c.arg<std::uint32_t>(0));
    const Vec3 to = read_vec(c.mem(), c.arg<std::uint32_t>(1));
    c.ret_u32(navigable(c.world, c.self(), from, to) ? 1u : 0u);
}

void fighter_skip_fighter_collision(const NativeContext& c) {
    // Asking for the record builds it if needed. This native only raises the flag; it has no
    // counterpart here that lowers it.
    if (GameObject* self = c.self()) c.world.forces->surfaces(*self).skip_fighter_collision = true;
}

void fighter_apply_surface_collision_force(const NativeContext& c) {
    if (GameObject* self = c.self()) c.world.forces->apply_surface_collision_force(*self, c.arg<float>(0));
}

void fighter_skip_friction(const NativeContext& c) {
    // Friction is skipped through the jump flag, so code that reads that flag cannot tell this
    // request from a jump.
    if (GameObject* self = c.self()) self->jump_flag = true;
}

void fighter_set_is_resting_on_floor_off(const NativeContext& c) {
    if (GameObject* self = c.self()) self->on_floor = false;
}

void fighter_num_wall_surfaces(const NativeContext& c) {
    GameObject* self = c.self();
    c.ret_u32(self ? std::uint32_t(c.world.forces->walls(*self).size()) : 0u);
}

void fighter_average_wall_surface_normal(const NativeContext& c) {
    const Vec3 n = average_wall_normal(c.world, c.self());
    // The vector is returned as the address of a new block of three 4-byte floats. A fighter
    // without walls, or no fighter at all, still yields a block, filled with zeros, so the script
    // can read it without a test.
    const std::uint32_t block = c.mem().alloc(12, 8);
    write_vec(c.mem(), block, n);
    c.ret_u32(block);
}

void fighter_unregister_hit_wall_hook(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) return;
    HookList& hooks = c.world.forces->surfaces(*self).wall_hooks;
    // An entry matches only if both brain and method agree, so a script can remove its own hooks
    // but not another's. If it registered the same method several times, one call removes them
    // all.
    const HookList::value_type entry{c.world.brain_of(c.executor), c.arg<std::uint32_t>(1)};
    hooks.erase(std::remove(hooks.begin(), hooks.end(), entry), hooks.end());
}

void affector_is_touching_actor(const NativeContext& c) {
    GameObject* self = c.self();
    GameObject* other = c.arg_object(0);
    // The conditional keeps touch from being called with a null object; a missing one counts as
    // not touching.
    const auto contact = self && other ? touch(c.world, self, other) : std::nullopt;
    c.ret_u32(contact ? 1u : 0u);
}

void material_register_process_force_hook(const NativeContext& c) {
    GameObject* self = c.self();
    if (!self) return;
    // Hooks are kept per material object, so a hook on a shared material is not filed under the
    // copy that unique_property makes for an actor.
    c.world.forces->process_force_hooks[self].emplace_back(c.world.brain_of(c.executor), c.arg<std::uint32_t>(1));
}

void force_actor(const NativeContext& c) { c.ret_u32(handle_of(property_actor(c))); }

// Each text is the key a script's call is bound by, return type and parameter list included, so a
// changed space would break the match. The parameters also separate overloads: IsTouching with a
// dword and with an actor lead to different handlers. One handler may stand under several names,
// as force_actor does.
constexpr NativeEntry kForceNatives[] = {
    {"CAffector::bool ApplyForce(class CForce,dword)", affector_apply_force},
    {"CCommonForce::SetStrength(float)", common_force_set_strength},
    {"CCommonForce::SetSize(float)", common_force_set_size},
    {"CCommonForce::float Strength()", common_force_strength},
    {"CCommonForce::float StrengthAtPosition(class CVector)", common_force_strength_at_position},
    {"CObject::bool IsForce(class CObject)", object_is_force},
    {"CObject::bool IsCommonForce(class CObject)", object_is_common_force},
    {"CUniqueActorProperty::class CActor Owner()", unique_actor_property_owner},
    {"CActor::Attach(class CActor)", actor_attach},
    {"CAffector::bool IsTouching(dword)", affector_is_touching},
    {"CQRV2Fighter::bool IsNavigable(class CVector,class CVector)", fighter_is_navigable},
    {"CQRV2Fighter::SkipFighterCollision()", fighter_skip_fighter_collision},
    {"CQRV2Fighter::ApplySurfaceCollisionForce(float)", fighter_apply_surface_collision_force},
    {"CQRV2Fighter::SkipFriction()", fighter_skip_friction},
    {"CQRV2Fighter::SetIsRestingOnFloorOff()", fighter_set_is_resting_on_floor_off},
    {"CQRV2Fighter::int NumWallSurfaces()", fighter_num_wall_surfaces},
    {"CQRV2Fighter::class CVector AverageWallSurfaceNormal()", fighter_average_wall_surface_normal},
    {"CQRV2Fighter::UnregisterHitWallHook(class CClassExecutorInstance,Method(float))",
     fighter_unregister_hit_wall_hook},
    {"CAffector::bool IsTouching(class CActor)", affector_is_touching_actor},
    {"CMaterial::RegisterProcessForceHook(class CClassExecutorInstance,Method(class CForceclass CVectorclass CVector))",
     material_register_process_force_hook},
    {"CForce::class CActor Actor()", force_actor},
    {"CUniqueActorProperty::class CActor Actor()", force_actor},
    {"CQRV2Fighter::RegisterHitWallHook(class CClassExecutorInstance,Method(float))",
     add_hook<&ForceSystem::FighterSurfaces::wall_hooks>},
    {"CQRV2Fighter::AddTouchFloorRecipient(class CClassExecutorInstance,Method(class CQRV2Event))",
     add_hook<&ForceSystem::FighterSurfaces::touch_floor_hooks>},
    {"CQRV2Fighter::AddLeaveFloorRecipient(class CClassExecutorInstance,Method(class CQRV2Event))",
     add_hook<&ForceSystem::FighterSurfaces::leave_floor_hooks>},
    {"CQRV2Fighter::AddSurfaceChangeRecipient(class CClassExecutorInstance,Method(class CQRV2Event))",
     add_hook<&ForceSystem::FighterSurfaces::surface_change_hooks>},
};

}  // namespace

void register_force_natives(World& world) { insert_natives(world, kForceNatives); }

}  // namespace game
