#pragma once
// The simulation systems that the world holds, and the calls the world
// makes into the folders built above it in this library (physics, AI,
// sessions, particles): declared here so that the world includes nothing
// above it; each is defined by its own folder.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/scene.h"
#include "game/world/game_object.h"
#include "game/world/music_system.h"
#include "game/world/native_call.h"
#include "vm/script.h"

namespace game {

class World;

// ---- front end, game view and camera -----------------------------------------

// The observer camera (observer/).
class ObserverSystem;
std::shared_ptr<ObserverSystem> make_observer(World& world);
// Makes the object the renderer's camera and tells the scene's scripts.
void set_renderer_camera(World& world, GameObject* object);

// ---- the systems the world holds, made by their own folders ------------------------

class ForceSystem;
class SimplePhysicsSystem;
class Navigation;
std::shared_ptr<ForceSystem> make_force_system(World& world);
std::shared_ptr<SimplePhysicsSystem> make_simple_physics(World& world);
std::shared_ptr<Navigation> make_navigation(World& world);

// ---- collision, forces and physics (physics/) ---------------------------------------

// Forces, simple physics and collision testers keep script hooks by brain:
// each entry's brain becomes swap(brain).
struct Brain;
void swap_brains_in_physics(World& world, const std::function<Brain*(Brain*)>& swap);
// The line-of-sight queries of the observer and the AI (collision group
// bit 21): installs the world's segment_blocked and segment_hit.
void install_sight_queries(World& world);
// The force system's part of a fighter's creature tick: false when the
// world's own fallback step applies.
bool force_fighter_tick(World& world, GameObject* fighter);
void push_against_fighters(World& world, GameObject* fighter);
// The force system's step after each group of periodic jobs.
void force_tick(World& world);
// A velocity projected on the floor-like surfaces the fighter touches.
Vec3 onto_fighter_surfaces(World& world, GameObject& fighter, const Vec3& velocity);
// The actor's own copy of a unique actor property; null when none.
GameObject* unique_force_property(World& world, GameObject* actor, GameObject* property);
// Simple physics: its step in each world tick, a creature's own property
// in each creature tick, and the momentum monitors' jobs.
// Answers the scene's objects as it walked them when they still stand (see
// SimplePhysicsSystem::tick), else null.
const std::vector<GameObject*>* simple_physics_tick(World& world);
void simple_physics_creature_tick(World& world, GameObject* creature);
void monitor_tick(World& world, GameObject* property);
// The momentum monitors among the actor's physics properties.
struct MonitorRate {
    GameObject* property = nullptr;
    bool enabled = false;
    std::int32_t rate = 0;  // ms between samples
};
std::vector<MonitorRate> momentum_monitors(World& world, GameObject* actor);

// Reads an affector's or a danger property's shape from its data row.
void read_affector(GameObject& object, const qb::World& data, const qb::ObjectsFile& file, std::uint32_t row);
void tick_collision_tester(World& world, std::uint32_t handle);
std::size_t collision_tester_count(const World& world);

// ---- sessions (session/) ---------------------------------------------------------------

// Once per world tick: every running session's update.
void update_session(World& world);
// An object that is destroyed ends the session it is the root of.
void end_session_object(World& world, GameObject* object);

// ---- particles (particles/) ---------------------------------------------------------------

class ParticleSystem;
std::shared_ptr<ParticleSystem> make_particle_system(World& world);

// Three axis vectors; a rotation applied to v is v.x a0 + v.y a1 + v.z a2.
using Axes = std::array<Vec3, 3>;
inline constexpr Axes kIdentityAxes{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};

// A particle asked of a manual spawner: the particle natives and the
// materials' contacts (physics/) queue them.
struct SpawnRequest {
    Vec3 position{};  // in the object's frame when relative
    float life = 0;  // ms; 0 never ages
    float size = 0;
    Axes orientation = kIdentityAxes;  // used when the spawner keeps orientations
    float alpha = 1;
    float rotation = 0;
    float time = 0;  // scene ms when asked; used by sub-stepping spawners
    bool relative = false;
};

// The world tick's particle step: instances, sparks and trails.
// scene: the objects of the scene as the simple-physics step just walked
// them, when nothing has changed the scene since; null walks it again.
void step_particles(World& world, const std::vector<GameObject*>* scene = nullptr);
// A fighter's creature tick ages its attack trailers.
void tick_attack_trailers(World& world, GameObject* fighter);
// Switches the spawning of every particle instance on the object.
void set_particle_spawning(World& world, GameObject* object, bool on);
// The queue that a manual spawner (modifier) of the object's particle
// renderer reads; null when the renderer is not live or has no such spawner.
std::vector<SpawnRequest>* particle_requests(World& world, GameObject* object, const qb::ObjectRef& renderer,
                                             const qb::ObjectRef& modifier);
// The particle system's part of World::debug_counts.
std::string particle_counts(const World& world);


// ---- native groups of the other subsystems ---------------------------------------------------

void register_ai_natives(World& world);
void register_combat_natives(World& world);
void register_particle_natives(World& world);
void register_session_natives(World& world);
void register_force_natives(World& world);
void register_grapple_natives(World& world);
void register_need_natives(World& world);
void register_music_natives(World& world);
void register_simple_physics_natives(World& world);
void register_observer_natives(World& world);

// The direct form of an array native (indexing, element addresses and
// stores, the length), which the executor runs without the generic call;
// null for any other native (natives/).
vm::DirectNative direct_array_native(NativeFn fn);
// What the executor may do in place of that form's call: the common case of
// indexing and of element addresses (vm::NativeForm); opaque for the others.
vm::NativeForm array_native_form(NativeFn fn);

}  // namespace game
