#pragma once
// The services the world runtime takes from the simulation around it:
// physics and forces, AI, sessions, particles, music, the observer camera and
// the impulses, replay and network play. Until those subsystems arrive these
// are small stand-ins with the final names and signatures; the subsystems
// replace the bodies, never the callers.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "data/scene.h"
#include "game/ai/navigation.h"
#include "game/particles/particle_system.h"
#include "game/physics/combat.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/session/session_clients.h"
#include "game/session/session_life.h"
#include "game/session/session_records.h"
#include "game/world/game_object.h"
#include "game/world/impulses.h"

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

// ---- collision, forces and physics ------------------------------------------------

// Reads an affector's or a danger property's shape from its data row.
void read_affector(GameObject& object, const qb::World& data, const qb::ObjectsFile& file, std::uint32_t row);
void tick_collision_tester(World& world, std::uint32_t handle);
std::size_t collision_tester_count(const World& world);

// ---- AI and combat -------------------------------------------------------------

// The game's shared generator: the C runtime's linear congruential one.
// Its draw order is behaviour.
int crt_rand();
void crt_srand(std::uint32_t seed);
std::uint32_t crt_rand_state();
// Makes the word the generator's state; null returns to the process's own.
void use_rand_state(std::uint32_t* state);
// One draw scaled to [0, 1).
float random01(World& world);

// ---- sessions ------------------------------------------------------------------------
// The records and the life cycle live in game/session/.

// ---- particles, audio and music ---------------------------------------------------------

class MusicSystem {
public:
    explicit MusicSystem(World& world) : world_(world) {}

private:
    [[maybe_unused]] World& world_;
};

// ---- recording, replay and network play ----------------------------------------------------

// A network state manager: the object whose state it sends, and the id the
// server gave it (0 while none).
struct NetManager {
    GameObject* object = nullptr;
    std::string name;
    std::uint32_t server_id = 0;
};

// What replay and network play answer the world, kept per world. The
// stand-in answers as a single-player world; tests change the answers, and
// every call is logged.
struct ReplayRecord {
    std::uint8_t role = 0;  // 0 none, 1 host, 2 client
    bool current_control = true;
    std::set<const GameObject*> locally_controlled;
    bool net_format = false;  // states use the network encoding
    std::set<const GameObject*> recorded;  // creatures whose recorded states drive them
    std::map<const GameObject*, std::uint32_t> instance_numbers;
    std::vector<std::string> calls;  // the latest calls (at most a few thousand), for tests
    std::vector<NetManager> managers;
    // --- sessions ---
    SessionState* session = nullptr;  // the session being recorded or replayed
    bool replaying = false;
};

ReplayRecord& replay_record(World& world);
std::uint8_t net_role(World& world);
bool locally_controlled(World& world, const GameObject* object);
void set_instance_number(World& world, GameObject* object, std::uint32_t n);
void append_creature_id(World& world, GameObject* creature, GameObject* other);
void register_state(World& world, GameObject* object, bool flag, int kind, int significance);
void register_last_state(World& world, GameObject* object, int last_state);
void net_request_correction(World& world, GameObject* object);
void replay_destroying(World& world, GameObject* object);
void replay_temporal_update(World& world, GameObject* scene);
bool creature_state_tick(World& world, GameObject* creature);
void creature_state_tick_end(World& world, GameObject* creature);
bool replay_held(World& world, GameObject* fighter);
// Whether recorded states drive the object now.
bool replay_driven(World& world, const GameObject* object);
void replay_set_time(World& world, GameObject* creature, std::uint32_t ms);
bool creature_delta_ticked(const GameObject* creature);
void creature_delta_tick(World& world, GameObject* creature);
bool replay_net_format(World& world);
void net_align_creature_time(World& world, GameObject* creature);
std::vector<NetManager> net_managers(World& world);
// Asks to choose another fighter: a client sends the request, a server
// raises it for its own player.
void net_change_fighter(World& world);

// --- sessions ---
// What the sessions take of recording and replay: the stand-ins log each
// call; `replay_session` and `replaying` answer from the record.
void replay_session_begun(World& world, SessionState& session);
void replay_session_ended(World& world, SessionState& session);
void replay_update(World& world);
void replay_after_pass(World& world);
SessionState* replay_session(World& world);
bool replaying(World& world);
void set_locally_controlled(World& world, GameObject* object, bool on);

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
