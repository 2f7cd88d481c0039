// The affector natives through the world's call path.
#include <gtest/gtest.h>

#include "game/physics/danger.h"
#include "game/physics/natives_affector.h"
#include "game/physics/shapes.h"
#include "game/world/native_call.h"
#include "game/world/world.h"
#include "testkit/game_scripts.h"

namespace {

using game::GameObject;
using testkit::ScriptFrame;

// Calls affector natives by their signature text, as a script would, and checks the fields they
// change on the target object. A test creates an affector under the scene root, builds a call
// frame with a self handle and arguments, runs it, and reads the object or the returned value.
// Handle 0 stands for a missing object, which the setters ignore and the getters answer with zero.
// The last test compares the native tables with the expected signatures and with what a new world
// has bound.
struct AffectorNatives : testing::Test {
    AffectorNatives() {
        scene = w.create_child(nullptr, "Scene", "Actor");
        // The root is entered by hand so that actors created below it belong to the scene. The
        // constructor body can use w although it is declared further down, since members are
        // initialised before the body runs.
        w.scene_roots.push_back(scene);
    }
    ScriptFrame frame(std::string_view key) {
        return ScriptFrame(w, key);
    }
    void set(GameObject* o, const char* key, float v) { frame(key).self(o->handle).arg_f32(0, v).call(); }

    testkit::GameWorld world;
    game::World& w = *world;
    GameObject* scene = nullptr;
};

// One box object takes the sphere and cone setters as well: they write the fields of whatever
// object the handle names, whatever its class.
TEST_F(AffectorNatives, ShapeSetters) {
    GameObject* o = w.create_child(scene, "A", "Actor\\Affector\\Box");
    // The lower corner fills box[0] to box[2] and the upper one box[3] to box[5], so the bounds of
    // one axis lie three apart.
    const std::pair<const char*, float*> cases[] = {
        {"CSphereAffector::SetHotspot(float)", &o->sphere[0]}, {"CSphereAffector::SetFalloff(float)", &o->sphere[1]},
        {"CBoxAffector::SetLowerX(float)", &o->box[0]},        {"CBoxAffector::SetUpperX(float)", &o->box[3]},
        {"CBoxAffector::SetLowerY(float)", &o->box[1]},        {"CBoxAffector::SetUpperY(float)", &o->box[4]},
        {"CBoxAffector::SetLowerZ(float)", &o->box[2]},        {"CBoxAffector::SetUpperZ(float)", &o->box[5]},
        {"CConeAffector::SetUmbra(float)", &o->cone[4]},       {"CConeAffector::SetPenumbra(float)", &o->cone[5]},
    };
    // The value grows by one per case, from 11 to 20, so a setter that writes a neighbouring field
    // cannot pass by an equal number.
    float v = 11.0f;
    for (const auto& [key, field] : cases) {
        SCOPED_TRACE(key);
        set(o, key, v);
        EXPECT_EQ(*field, v);
        frame(key).self(0).arg_f32(0, 99).call();  // no self: nothing
        EXPECT_EQ(*field, v);
        v += 1.0f;
    }
    // The lower corner may pass the upper one.
    EXPECT_GT(o->box[0], o->box[3] - 1.5f);
    set(o, "CBoxAffector::SetLowerX(float)", 100);
    // The upper x is still 14 here, yet 100 is stored as given: the setter neither clamps nor
    // swaps.
    EXPECT_EQ(o->box[0], 100.0f);
}

TEST_F(AffectorNatives, NearAndFar) {
    struct Case {
        const char* key;
        float near_before, value;
        std::array<float, 4> after;  // aux, reach_min, near, far
    };
    // SetNear writes the first two values and raises near to at least the new one: near 10 stays
    // 10 for value 5, while near 2 becomes 5. SetFar lowers near to at most far, so near 10
    // becomes 7 with far 7, and leaves the first two alone.
    const Case cases[] = {
        {"CConeAffector::SetNear(float)", 10, 5, {5, 5, 10, 20}},
        {"CConeAffector::SetNear(float)", 2, 5, {5, 5, 5, 20}},
        {"CConeAffector::SetFar(float)", 10, 7, {1, 2, 7, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        GameObject* cone = w.create_child(scene, "C", "Actor\\Affector\\Cone");
        cone->cone = {1, 2, c.near_before, 20, 0, 0};
        set(cone, c.key, c.value);
        EXPECT_EQ(cone->cone[0], c.after[0]);
        EXPECT_EQ(cone->cone[1], c.after[1]);
        EXPECT_EQ(game::cone_near(*cone), c.after[2]);
        EXPECT_EQ(game::cone_far(*cone), c.after[3]);
        EXPECT_EQ(frame("CConeAffector::float Far()").self(cone->handle).call().result_f32(), c.after[3]);
    }
    EXPECT_EQ(frame("CConeAffector::float Far()").self(0).call().result_f32(), 0.0f);
}

// An affector without an assigned owner answers with itself. Passing handle 0 clears the
// assignment.
TEST_F(AffectorNatives, Owners) {
    GameObject* a = w.create_child(scene, "A", "Actor\\Affector\\Sphere");
    GameObject* other = w.create_child(scene, "O", "Actor");
    EXPECT_EQ(frame("CAffector::class CActor OwnerActor()").self(a->handle).call().result_u32(), a->handle);
    frame("CAffector::SetOwnerActor(class CActor)").self(a->handle).arg_u32(0, other->handle).call();
    EXPECT_EQ(a->assigned_owner, other);
    EXPECT_EQ(frame("CAffector::class CActor OwnerActor()").self(a->handle).call().result_u32(), other->handle);
    frame("CAffector::SetOwnerActor(class CActor)").self(a->handle).arg_u32(0, 0).call();
    EXPECT_EQ(a->assigned_owner, nullptr);
    EXPECT_EQ(frame("CAffector::class CActor OwnerActor()").self(0).call().result_u32(), 0u);
}

TEST_F(AffectorNatives, ActivatePreparesOnce) {
    GameObject* a = w.create_child(scene, "A", "Actor\\Affector\\Sphere");
    a->shape = 1;
    a->set_listed(false);
    // The list is asked for before the counter is read, so any numbering this call does stays out
    // of the counts below.
    w.affectors();
    const std::uint64_t before = w.affector_counter;
    frame("CActor::Activate()").self(a->handle).call();
    EXPECT_TRUE(a->listed);
    EXPECT_EQ(w.affector_counter, before + 1);  // numbered by the preparation
    frame("CActor::Activate()").self(a->handle).call();
    // The second activation finds the affector prepared already and uses up no number.
    EXPECT_EQ(w.affector_counter, before + 1);
    frame("CActor::Deactivate()").self(a->handle).call();
    EXPECT_FALSE(a->listed);
    EXPECT_FALSE(game::in_scene(a));
    // A number of 0 marks an affector as not prepared. Resetting it makes the next activation
    // prepare it again, which brings the counter to before + 2.
    a->affector_number = 0;
    frame("CActor::Activate()").self(a->handle).call();
    EXPECT_EQ(w.affector_counter, before + 2);

    // A destroyed actor prepares nothing.
    GameObject* gone = w.create_child(scene, "G", "Actor\\Affector\\Sphere");
    gone->shape = 1;
    gone->set_listed(false);
    // The other conditions match the affector above, so the destroyed flag alone is what holds the
    // preparation back.
    gone->destroyed = 1;
    frame("CActor::Activate()").self(gone->handle).call();
    EXPECT_EQ(w.affector_counter, before + 2);
    EXPECT_EQ(gone->affector_number, 0u);
}

// The affector and danger tables hold their natives in the order the combat
// group binds them, and the world binds each (the box bounds as a family).
TEST(CombatGroupOrder, AffectorAndDangerTablesInBindingOrder) {
    struct Group {
        std::span<const game::NativeEntry> (*table)();
        std::vector<std::string> signatures;
    };
    const Group groups[] = {
        {game::affector_natives,
         {"CActor::Activate()", "CActor::Deactivate()", "CAffector::SetOwnerActor(class CActor)",
          "CAffector::class CActor OwnerActor()", "CSphereAffector::SetHotspot(float)",
          "CSphereAffector::SetFalloff(float)", "CConeAffector::SetUmbra(float)", "CConeAffector::SetPenumbra(float)",
          "CConeAffector::SetNear(float)", "CConeAffector::SetFar(float)", "CConeAffector::float Far()"}},
        {game::danger_natives,
         {"CDanger::SetDangerLevel(float)", "CDanger::float DangerLevel()", "CDanger::SetDangerDelay(float)",
          "CDanger::float DangerDelay(class CActor)", "CCreature::float TotalDangerLevel(class CVector)",
          "CCreature::float TotalDangerLevel()", "CCreature::float GreatestThreatLevel()",
          "CCreature::class CDanger GreatestThreat()", "CQRV2Fighter::bool IsGreatestThreatBlockable()"}},
    };
    testkit::GameWorld world;
    for (const Group& g : groups) {
        const std::span<const game::NativeEntry> table = g.table();
        // A size mismatch has to stop the test here, because the loop indexes both lists by the
        // table's size.
        ASSERT_EQ(table.size(), g.signatures.size());
        for (std::size_t i = 0; i < table.size(); ++i) {
            SCOPED_TRACE(g.signatures[i]);
            EXPECT_EQ(table[i].signature, g.signatures[i]);
            ASSERT_TRUE(world->natives.count(table[i].signature));
            // Comparing the function as well as the name shows that no other entry has taken over
            // the same signature.
            EXPECT_EQ(world->natives.at(table[i].signature).fn, table[i].fn);
        }
    }
    // The box setters are not in the table above, so their six names are put together here and
    // looked up in the world.
    for (const char* bound : {"LowerX", "UpperX", "LowerY", "UpperY", "LowerZ", "UpperZ"})
        EXPECT_TRUE(world->natives.count(std::string("CBoxAffector::Set") + bound + "(float)")) << bound;
}

}  // namespace
