// Material and force records read from data.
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
#include "testkit/physics_builders.h"

namespace {

using game::GameObject;

// Writes material and force records into one data file, R, and loads it through a scene, so the
// defs under test come from parsed bytes. Objects must be in the sample data before folder.add,
// and the file instantiated before object() can find them.
class Records : public ::testing::Test {
protected:
    Records() {
        testkit::MaterialRecord plain;
        plain.surface = "Slippery";
        plain.incident_window = 200;
        plain.traction = 0.5f;
        testkit::MaterialRecord old = plain;
        // The same contents under version 2: the reader then keeps the surface name but leaves the
        // window at 0 and the traction at 1, as the Materials test expects.
        old.surface_version = 2;
        auto spark = d.actor("Spark");
        auto renderer = d.object("Renderer", "ParticleRenderer");
        testkit::MaterialRecord sparks;
        sparks.orientation = 1;
        sparks.normal_offset = 2;
        sparks.renderer = testkit::Ref::local(renderer.index());
        testkit::MaterialRecord impact = sparks;
        impact.force_mask = 4;
        impact.uses_mesh_heights = true;
        // Nine different values, so that size_min 1, strength_spawn_high 8 and strength_blend 0.5
        // show each of those fields taking its own place in the list.
        impact.ranges = {1, 2, 3, 4, 5, 6, 7, 8, 0.5f};
        impact.element = testkit::Ref::local(spark.index());
        add("Plain", "UniqueActorProperty\\Material", plain);
        add("Old", "UniqueActorProperty\\Material", old);
        add("Sparks", "UniqueActorProperty\\Material\\ParticleSpawningMaterial", sparks);
        add("Impact", "UniqueActorProperty\\Material\\ParticleSpawningMaterial\\CommonForce", impact);
        testkit::ForceRecord constant;
        constant.version = 1;
        constant.groups = 5;
        constant.strength = 3;
        testkit::ForceRecord full;
        full.strength = 2;
        full.size = 7;
        full.speed_mode = 2;
        full.period = 500;
        testkit::ForceRecord other;
        other.version = 9;
        other.groups = 6;
        force("Constant", constant);
        force("Full", full);
        force("Other", other);
        folder.add("R", d);
        scene = std::make_unique<testkit::PhysicsScene>(folder);
        w().instantiate_file("R");
    }
    // Keeps the object's index under its name, because object() has to ask the world by file and
    // index.
    void add(const char* name, const char* cls, const testkit::MaterialRecord& r) {
        names.push_back({name, d.object(name, cls).contents(r.contents()).links(r.links()).index()});
    }
    void force(const char* name, const testkit::ForceRecord& r) {
        names.push_back({name, d.object(name, "UniqueActorProperty\\Force\\Common").contents(r.contents()).index()});
    }
    // Callers use the result at once, so the name must be one that the constructor gave to add()
    // or force().
    GameObject* object(const std::string& name) {
        for (const auto& [n, i] : names)
            if (n == name) return w().object_for(w().data.file("R"), i);
        return nullptr;
    }
    game::World& w() { return scene->world(); }

    testkit::SampleData d;
    testkit::GameFolder folder;
    std::vector<std::pair<std::string, std::uint32_t>> names;
    std::unique_ptr<testkit::PhysicsScene> scene;
};

TEST_F(Records, Materials) {
    game::ForceSystem& f = *w().forces;
    const game::MaterialDef& plain = f.material(*object("Plain"));
    EXPECT_EQ(plain.surface, "Slippery");
    EXPECT_EQ(plain.incident_window, 200u);
    EXPECT_EQ(plain.traction, 0.5f);
    EXPECT_FALSE(plain.spawns_particles);
    EXPECT_EQ(plain.orientation, 0u);  // not a particle material: chunk 2 unread

    const game::MaterialDef& old = f.material(*object("Old"));
    EXPECT_EQ(old.surface, "Slippery");
    EXPECT_EQ(old.incident_window, 0u);
    EXPECT_EQ(old.traction, 1.0f);

    const game::MaterialDef& sparks = f.material(*object("Sparks"));
    EXPECT_TRUE(sparks.spawns_particles);
    EXPECT_FALSE(sparks.common_force);
    EXPECT_EQ(sparks.orientation, 1u);
    EXPECT_EQ(sparks.normal_offset, 2.0f);
    EXPECT_TRUE(sparks.renderer);
    EXPECT_FALSE(sparks.spawner);
    EXPECT_EQ(sparks.force_mask, 0u);

    const game::MaterialDef& impact = f.material(*object("Impact"));
    EXPECT_TRUE(impact.common_force);
    EXPECT_EQ(impact.force_mask, 4u);
    EXPECT_TRUE(impact.uses_mesh_heights);
    EXPECT_EQ(impact.size_min, 1.0f);
    EXPECT_EQ(impact.strength_spawn_high, 8.0f);
    EXPECT_EQ(impact.strength_blend, 0.5f);
    EXPECT_TRUE(impact.element);
    // A second lookup gives the same def and not a newly parsed one, which lets other tests change
    // a def in place and have later calls use it.
    EXPECT_EQ(&f.material(*object("Impact")), &impact);
}

TEST_F(Records, Forces) {
    game::ForceSystem& f = *w().forces;
    struct Case {
        const char* name;
        std::uint32_t groups;
        float strength, size;
        std::uint32_t mode, period;
    };
    // Version 9 still gives its groups, 6, while strength and size come out as 1. Full keeps
    // strength 2 in spite of its speed mode 2, because the force hangs under no actor.
    for (const Case& c : {Case{"Constant", 5, 3, 1, 0, 0}, Case{"Full", 1, 2, 7, 2, 500}, Case{"Other", 6, 1, 1, 0, 0}}) {
        SCOPED_TRACE(c.name);
        GameObject* o = object(c.name);
        const game::CommonForceDef& r = f.force(*o);
        EXPECT_EQ(r.groups, c.groups);
        EXPECT_EQ(f.strength(*o), c.strength);  // no actor: no speed
        EXPECT_EQ(r.size, c.size);
        EXPECT_EQ(r.speed_mode, c.mode);
        EXPECT_EQ(r.period, c.period);
    }
}

TEST_F(Records, StrengthFollowsTheFightersSpeed) {
    game::ForceSystem& f = *w().forces;
    GameObject* fighter = scene->actor("Fighter", nullptr, "Actor\\Creature\\QRV2Fighter");
    fighter->has_fighter_stats = true;
    fighter->momentum = {32, 0, 0};  // speed 2
    // The force hangs under the arm while the momentum is on the fighter, so the speed has to be
    // found through the arm's parent.
    GameObject* arm = scene->sphere("Arm", {0, 0, 0}, 1, 0, 1, fighter);
    struct Case {
        std::uint32_t mode;
        float strength;
    };
    // With strength 3 and speed 2, mode 1 gives 3 * 2 = 6 and mode 2 gives 3 + 3 * 2 = 9; modes 0
    // and 3 leave the 3 as it is.
    for (const Case& c : {Case{0, 3}, Case{1, 6}, Case{2, 9}, Case{3, 3}}) {
        GameObject* force = w().create_child(arm, "F", "UniqueActorProperty\\Force\\Common");
        f.force(*force).strength.constant = 3;
        f.force(*force).speed_mode = c.mode;
        EXPECT_EQ(f.strength(*force), c.strength) << c.mode;
        EXPECT_EQ(f.strength_at(*force, {0, 0, 0}), c.strength) << c.mode;
        // Five units off, the point lies outside the arm's sphere of radius 1, and the strength
        // there is zero in each mode.
        EXPECT_EQ(f.strength_at(*force, {5, 0, 0}), 0.0f) << c.mode;
    }
}

TEST_F(Records, ElementsArePlacedOnTheFace) {
    game::ForceSystem& f = *w().forces;
    GameObject* m = object("Impact");
    // This is the world's own def, not a copy, so the wider ranges set below are the ones
    // process() works with.
    game::MaterialDef& md = f.material(*m);
    md.size_min = 0;
    md.size_max = 10;
    md.strength_min = 0;
    md.strength_max = 10;
    GameObject* floor = scene->box("Floor", {0, 0, 0}, {-5, -1, -5}, {5, 0, 5});
    GameObject* force = w().create_child(nullptr, "F", "UniqueActorProperty\\Force\\Common");
    // Matches the force_mask of 4 in Impact's record.
    f.force(*force).groups = 4;
    struct Case {
        game::Vec3 face_normal;
        std::array<float, 9> rows;
    };
    // The third row is the face normal. The first two lie in the face, and their cross product
    // gives the third: {0, 0, 1} x {1, 0, 0} = {0, 1, 0}.
    const Case cases[] = {
        {{0, 1, 0}, {0, 0, 1, 1, 0, 0, 0, 1, 0}},
        {{1, 0, 0}, {0, 0, -1, 0, 1, 0, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        // Objects from this index on are new in this pass, so the copy found below cannot be the
        // one from the pass before.
        const std::size_t before = w().objects.size();
        game::Contact k;
        k.hit = true;
        k.affector = floor;
        k.point = {1, 2, 3};
        k.normal = k.face_normal = c.face_normal;
        f.process(*m, *force, k);
        GameObject* copy = nullptr;
        for (std::size_t i = before; i < w().objects.size(); ++i)
            if (w().objects[i].name == "Spark" && !w().objects[i].parent) copy = &w().objects[i];
        ASSERT_NE(copy, nullptr);
        for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(copy->local.m[i], c.rows[i], 1e-6f) << i;
        EXPECT_EQ(copy->local.m[9], 1.0f);
        EXPECT_EQ(copy->local.m[11], 3.0f);
    }
}

}  // namespace
