// A fighter's surfaces record built from its data.
#include <gtest/gtest.h>

#include "game/physics/forces.h"
#include "game/ai/navigation.h"
#include "game/physics/combat.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/session/session_clients.h"
#include "game/session/session_life.h"
#include "game/world/session_records.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "testkit/fighter_builders.h"
#include "testkit/physics_builders.h"

namespace {

using game::GameObject;

// Fighter F has two push spheres of the same name, and G has a box under that name, to show which
// child is taken from the data.
TEST(FighterSurfaces, PushSphereAndGroundForce) {
    testkit::SampleData d;
    testkit::AffectorRecord sphere;
    sphere.shape = {1, 2};
    testkit::AffectorRecord box;
    box.shape = {-1, -1, -1, 1, 1, 1};
    auto f = d.fighter("F", {});
    d.object("OtherFighterPushSphere", "Actor\\Affector\\Sphere", f).contents(sphere.bytes());
    auto later = d.object("OtherFighterPushSphere", "Actor\\Affector\\Sphere", f).contents(sphere.bytes());
    auto g = d.fighter("G", {});
    // The name alone is not enough: a box is passed over, and G ends up with no push sphere.
    d.object("OtherFighterPushSphere", "Actor\\Affector\\Box", g).contents(box.bytes());
    testkit::GameFolder folder;
    folder.add("S", d);
    testkit::PhysicsScene scene(folder);
    game::World& w = scene.world();
    // Objects must be instantiated before `object_for` can map a data row to its live object.
    w.instantiate_file("S");
    const qb::ObjectsFile* file = w.data.file("S");
    game::ForceSystem& forces = *w.forces;

    GameObject* fighter = w.object_for(file, f.index());
    auto& s = forces.surfaces(*fighter);
    EXPECT_TRUE(s.built);
    // Of two children with the same name, the later one in the data wins.
    EXPECT_EQ(s.push_sphere, w.object_for(file, later.index()));
    // Stops the test on null, as the next checks dereference the force.
    ASSERT_NE(s.ground_force, nullptr);
    EXPECT_EQ(s.ground_force->name, "FighterGroundCollisionForce");
    // The force has no parent, so `actor_of` is what ties it back to its fighter.
    EXPECT_EQ(s.ground_force->parent, nullptr);
    EXPECT_EQ(forces.actor_of(*s.ground_force), fighter);
    EXPECT_EQ(forces.force(*s.ground_force).groups, 0x20u);
    EXPECT_EQ(s.traction, 1.0f);
    EXPECT_EQ(s.sphere, nullptr);
    EXPECT_EQ(s.groups, 0u);
    // A second request returns the very same record, so references to it can be held across calls.
    EXPECT_EQ(&forces.surfaces(*fighter), &s);

    EXPECT_EQ(forces.surfaces(*w.object_for(file, g.index())).push_sphere, nullptr);
    // Made at run time: never built.
    GameObject* plain = scene.actor("Plain", nullptr, "Actor\\Creature\\QRV2Fighter");
    // Asking is still valid for such a fighter: it gets a record, but one marked unbuilt and
    // without a ground force.
    EXPECT_FALSE(forces.surfaces(*plain).built);
    EXPECT_EQ(forces.surfaces(*plain).ground_force, nullptr);
}

}  // namespace
