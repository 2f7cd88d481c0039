// Collision results and the scene tests that refill them.
#include "game/physics/collision_results.h"

#include "game/physics/simple_physics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "game/physics/combat_state.h"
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

// The copy through memcpy asks no alignment of the address and avoids reading script bytes through
// a pointer of another type.
std::uint32_t word_at(World& world, std::uint32_t address) {
    std::uint32_t v;
    std::memcpy(&v, world.memory.read(address, 4), 4);
    return v;
}

void set_word(World& world, std::uint32_t address, std::uint32_t v) { std::memcpy(world.memory.ptr(address, 4), &v, 4); }

// The shape is the object that did the touching, and is null for a line segment; the owner is
// looked up from the touched affector.
Collision collision_of(World& world, GameObject* shape, const Contact& c) {
    return {shape, c.affector, world.affector_owner(c.affector), c.point, c.normal, c.face_normal, c.distance};
}

// Only elements 9 to 11, the translation, are written, so a test shape can be moved between tests
// without losing its rotation.
void place(GameObject& o, const Vec3& at) {
    for (std::size_t k = 0; k < 3; ++k) o.local.m[9 + k] = at[k];
}

// The world's reusable sphere: never destroyed, and keeping whatever the
// last test left in it (its hotspot is the radius when the falloff is not
// positive).
GameObject* test_sphere_object(World& world, const Vec3& at, float radius) {
    GameObject* s = world.create("SceneTestSphere", "Actor\\Affector\\Sphere");
    s->shape = kSphere;
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::copy(std::begin(identity), std::end(identity), s->local.m.begin());
    place(*s, at);
    s->sphere[1] = radius;
    return s;
}

}  // namespace

// The block's word is followed first. If it is 0 or finds no tester, the address of a fresh 4-byte
// allocation becomes the id and is written back, so the next call with this handle finds the same
// tester.
Tester* results_tester(World& world, std::uint32_t handle) {
    if (handle == 0) return nullptr;
    if (const std::uint32_t id = word_at(world, handle))
        if (Tester* t = find_tester(world, id)) return t;
    const std::uint32_t id = world.memory.alloc(4, 8);
    set_word(world, handle, id);
    return &find_or_create_tester(world, id);
}

Tester* look_up_results(World& world, std::uint32_t handle) {
    if (handle == 0) return nullptr;
    return find_tester(world, word_at(world, handle));
}

// The handle is bound before the object is checked, so a null object still leaves a tester behind
// it, with its old collisions untouched.
bool touch_into_results(World& world, GameObject* object, std::uint32_t handle) {
    Tester* t = results_tester(world, handle);
    if (!object || !t) return false;
    t->collisions.clear();
    std::vector<const GameObject*> owners;
    for (const Contact& c : touches(world, object, t->group_filter, false, true)) {
        Collision k = collision_of(world, object, c);
        // Only the first contact of each owner is kept: contacts owned by A, B, A give two
        // collisions.
        if (t->no_repeat_owners) {
            if (std::find(owners.begin(), owners.end(), k.owner) != owners.end()) continue;
            owners.push_back(k.owner);
        }
        t->collisions.push_back(k);
    }
    return !t->collisions.empty();
}

bool test_sphere(World& world, std::uint32_t handle, const Vec3& centre, float radius) {
    return touch_into_results(world, test_sphere_object(world, centre, radius), handle);
}

// The sphere moves half a radius before each test, so the start itself is not tested. With radius
// 2 and length 3 the centres lie 1, 2 and 3 along the path; with length 2.5 they are the same, the
// last one passing the end. A negative length walks the other way.
bool test_sphere_path(World& world, std::uint32_t handle, const Vec3& start, float radius, const Vec3& direction,
                      float length) {
    GameObject* s = test_sphere_object(world, start, radius);
    float step = 0.5f * radius;
    if (length < 0.0f) {
        step = -step;
        length = -length;
    }
    const float size = geom::length(direction);
    // A zero direction stays zero instead of being divided by its length, and the sphere then
    // stays at the start.
    const Vec3 unit = size > 0.0f ? scale(direction, 1.0f / size) : direction;
    const float advance = std::fabs(0.5f * radius);
    Vec3 at = start;
    // A step of nothing tests the first place once: repeating it could
    // find nothing new and would never end.
    for (std::uint32_t n = 0; n < kMaxPathSteps; ++n) {
        at = add(at, scale(unit, step));
        place(*s, at);
        // Each test clears the results first, so after a hit they hold the collisions of that one
        // place, and after a miss they are empty.
        if (handle != 0 && touch_into_results(world, s, handle)) return true;
        // Written as a negation so that a NaN radius also ends the walk.
        if (!(advance > 0.0f)) return false;
        length -= advance;
        if (!(length > 0.0f)) return false;
    }
    return false;
}

bool test_cone(World& world, std::uint32_t handle, const Vec3& apex, std::uint32_t rotation, float penumbra,
               float far) {
    GameObject* c = world.create("SceneTestCone", "Actor\\Affector\\Cone");
    c->shape = kCone;
    place(*c, apex);
    // The rotation is nine consecutive floats in script memory; address 0 leaves the cone's
    // rotation as create returned it.
    if (rotation != 0)
        for (std::uint32_t i = 0; i < 9; ++i) c->local.m[i] = read_field<float>(world.memory, rotation, 4 * i);
    c->cone[5] = penumbra;
    c->cone[3] = far;
    return touch_into_results(world, c, handle);
}

bool test_line_segment(World& world, std::uint32_t handle, const Vec3& from, const Vec3& to) {
    Tester* t = results_tester(world, handle);
    if (!t) return false;
    t->collisions.clear();
    // Repeated owners are left to segment_hits here, unlike in touch_into_results.
    for (const Contact& c : segment_hits(world, from, to, t->group_filter, t->no_repeat_owners))
        t->collisions.push_back(collision_of(world, nullptr, c));
    return !t->collisions.empty();
}

// Closeness within the tolerance is not transitive, so std::sort could not take this comparison.
// Only neighbours are compared: distances 1.008, 1.004, 1.000 stay as they are, though the ends
// differ by more than 0.005.
void sort_by_touch_distance(std::vector<Collision>& list, const Vec3& p) {
    const auto away = [&p](const Collision& c) { return geom::length(sub(c.point, p)); };
    // Each exchange removes one pair that is out of order by more than the
    // tolerance and touches no other, so the passes end.
    for (bool exchanged = true; exchanged;) {
        exchanged = false;
        for (std::size_t k = 1; k < list.size(); ++k)
            if (away(list[k - 1]) > away(list[k]) + 0.005f) {
                std::swap(list[k - 1], list[k]);
                exchanged = true;
            }
    }
}

// The caller gets its own copy, which later steps do not change.
std::vector<Contact> simple_physics_contacts(World& world, GameObject* property) {
    // The contacts the property's last step collected.
    return world.simple_physics->state(property).contacts;
}

// The first call for a property allocates its id, and later calls refill the same tester. A null
// property gives handle 0.
std::uint32_t simple_physics_results(World& world, GameObject* property) {
    if (!property) return 0;
    std::uint32_t& key = combat(world).keys[property];
    if (key == 0) key = world.memory.alloc(4, 8);
    const std::uint32_t id = key;
    Tester& t = find_or_create_tester(world, id);
    t.collisions.clear();
    for (const Contact& c : simple_physics_contacts(world, property))
        t.collisions.push_back(collision_of(world, c.object, c));
    return tester_results_handle(world, id, t);
}

}  // namespace game
