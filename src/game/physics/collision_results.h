#pragma once
// Collision results: a script's window on a tester's collisions, and the
// one-shot scene tests (sphere, sphere path, cone, segment, an affector,
// the last simple-physics step) that refill them.
//
// A results handle is the script address of a block whose first word is
// the id of the tester behind it; a block a script made itself (first word
// 0, or an id that names nothing) gets a tester bound on first use.
#include <cstdint>
#include <vector>

#include "game/physics/contacts.h"
#include "game/physics/testers.h"

namespace game {

class World;

// The tester behind a results handle, binding a new one when the block
// names none; null for handle 0. A handle past the end of script memory
// raises the memory error.
Tester* results_tester(World& world, std::uint32_t handle);
// The tester the block names, never binding one; null for handle 0.
Tester* look_up_results(World& world, std::uint32_t handle);

// Refills the results' collisions with the object's touches of the scene.
bool touch_into_results(World& world, GameObject* object, std::uint32_t handle);

// The scene tests, each through a reusable test object of the world.
bool test_sphere(World& world, std::uint32_t handle, const Vec3& centre, float radius);
bool test_sphere_path(World& world, std::uint32_t handle, const Vec3& start, float radius, const Vec3& direction,
                      float length);
bool test_cone(World& world, std::uint32_t handle, const Vec3& apex, std::uint32_t rotation, float penumbra,
               float far);
bool test_line_segment(World& world, std::uint32_t handle, const Vec3& from, const Vec3& to);

// Orders collisions by the distance of their points from p; collisions
// closer in distance than 0.005 keep their order.
void sort_by_touch_distance(std::vector<Collision>& collisions, const Vec3& p);

// The results over the contacts of a simple-physics property's last step;
// the property's tester id is kept in the combat state.
std::uint32_t simple_physics_results(World& world, GameObject* property);
// The contacts of the property's last simple-physics step, in order.
std::vector<Contact> simple_physics_contacts(World& world, GameObject* property);

// The most tests one sphere path makes (a path 8,192 radii long): one of
// billions of radii would otherwise hold the world for minutes.
constexpr std::uint32_t kMaxPathSteps = 16384;

}  // namespace game
