#pragma once
// Collision testers: a script names the objects whose shapes test and the
// groups they test against, then asks once ("Test") or lets the world ask
// every 16 ms, delivering an attached force and notifying its methods.
//
// Testers, their collision events and results objects are script-memory
// blocks, not game objects: a tester's id is the address of its block.
#include <cstdint>
#include <utility>
#include <vector>

#include "game/world/game_object.h"

namespace game {

class World;
struct Brain;
struct Contact;

// One touch a tester found: the testing shape (null for segment hits),
// the affector touched and its owner at the time, and the contact's
// geometry. Depth and triangle are not kept.
struct Collision {
    GameObject* shape = nullptr;
    GameObject* affector = nullptr;
    GameObject* owner = nullptr;
    Vec3 point{};
    Vec3 normal{};
    Vec3 face_normal{};
    float distance = 0.0f;
};

struct Tester {
    std::uint32_t group_filter = 0;
    bool no_repeat_owners = false;  // read by the results' own tests, never by the periodic one
    bool active = false;
    std::vector<std::pair<Brain*, std::uint32_t>> notify;  // (brain, method handle)
    GameObject* force = nullptr;
    std::uint32_t event_handle = 0;
    std::vector<GameObject*> branches;
    std::vector<GameObject*> sources;
    std::vector<Collision> collisions;
    std::uint32_t results_handle = 0;
};

// The tester of that id, or null; never creates one.
Tester* find_tester(World& world, std::uint32_t id);
// The tester of that id, made empty when there is none yet.
Tester& find_or_create_tester(World& world, std::uint32_t id);

// Runs the test once, replacing the tester's collisions: at most one per
// touched affector, with the first gathered shape that touches it.
void run_tester(World& world, Tester& tester);

// The affectors a tester may touch: the world's per-tick affector list,
// those sharing a bit with `groups`, in list order. Never a scan of every
// object, so twenty active testers a tick stay cheap.
std::vector<GameObject*> tester_affectors(World& world, std::uint32_t groups);

// The contact a force is delivered with at a collision: the collision's
// normal serves as the face normal too, no depth, no triangle.
Contact force_contact(const Collision& collision);

// The tester's results block (16 bytes, its first word the id), made once.
std::uint32_t tester_results_handle(World& world, std::uint32_t id, Tester& tester);

// Registers the tester, collision-event, results and scene-test natives.
void register_collision_tester_natives(World& world);

}  // namespace game
