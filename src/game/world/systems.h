#pragma once
// The simulation systems that the world holds, and the calls the world
// makes into the folders built above it in this library (physics, AI,
// sessions): declared here so that the world includes nothing above it;
// each is defined by its own folder.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "data/scene.h"
#include "game/world/game_object.h"
#include "game/world/music_system.h"

namespace game {

class World;

// ---- front end, game view and camera -----------------------------------------

class ObserverSystem {
public:
    explicit ObserverSystem(World& world) : world_(world) {}

private:
    [[maybe_unused]] World& world_;
};

void set_renderer_camera(World& world, GameObject* object);

// ---- the systems the world holds, made by their own folders ------------------------

class ForceSystem;
class SimplePhysicsSystem;
class Navigation;
std::shared_ptr<ForceSystem> make_force_system(World& world);
std::shared_ptr<SimplePhysicsSystem> make_simple_physics(World& world);
std::shared_ptr<Navigation> make_navigation(World& world);

// ---- collision, forces and physics (physics/) ---------------------------------------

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
void simple_physics_tick(World& world);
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

// ---- particles, audio and music ---------------------------------------------------------

class ParticleSystem {
public:
    explicit ParticleSystem(World& world) : world_(world) {}

    void step() {}
    void tick_trailers(GameObject*) {}
    void set_spawning(GameObject* object, bool on) { spawning_[object] = on; }
    std::string debug_counts() const { return "particles 0"; }

    // 18 slots: position, two spawn values, three orientation rows, a scale.
    using SpawnRequest = std::array<std::uint32_t, 18>;
    // The spawner's request list; every list handed out is kept.
    std::vector<SpawnRequest>* requests(GameObject*, const qb::ObjectRef& renderer, const qb::ObjectRef& spawner) {
        return &requests_[{renderer.file, renderer.index, spawner.file, spawner.index}];
    }

    // A hit spark as the combat code hands it over; stepped and retired by
    // the particle system.
    struct Spark {
        GameObject* object = nullptr;
        GameObject* light = nullptr;
        qb::ObjectRef image;
        std::int32_t kind = 0;
        std::int32_t count = 0;
        float life = 1.0f;
        float intensity = 0.0f;
        std::uint8_t flag = 0;
        float last_step = 0.0f;
        float next_step = -1.0f;
        std::vector<Vec3> particles;
    };
    // The overrides a light object gets from the particle natives and sparks.
    struct LightState {
        float intensity = 0.0f;
        std::uint8_t intensity_given = 0;
        std::array<float, 3> color{};
        std::uint8_t color_given = 0;
    };
    std::vector<Spark> sparks;
    std::map<const GameObject*, LightState> light_states;

private:
    [[maybe_unused]] World& world_;
    std::map<const GameObject*, bool> spawning_;
    std::map<std::tuple<const qb::ObjectsFile*, std::uint32_t, const qb::ObjectsFile*, std::uint32_t>,
             std::vector<SpawnRequest>>
        requests_;
};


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

}  // namespace game
