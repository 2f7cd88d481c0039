#include <gtest/gtest.h>

#include "game/physics/danger.h"
#include "game/physics/shapes.h"
#include "game/world/world.h"
#include "testkit/game_scripts.h"
#include "testkit/physics_builders.h"

namespace {

using game::GameObject;
using game::Vec3;

GameObject* danger(game::World& w, GameObject* source, float level) {
    GameObject* d = w.create_child(source, "Danger", "UniqueActorProperty\\Danger");
    d->danger = level;
    return d;
}

TEST(Danger, ShapesSpreadTheirLevel) {
    struct Case {
        const char* what;
        Vec3 point;
        float total;
    };
    testkit::PhysicsScene s;
    game::World& w = s.world();
    GameObject* sphere = s.sphere("Sphere", {0, 0, 0}, 2, 6, game::kDangerGroup);
    danger(w, sphere, 3);
    GameObject* cone = s.cone("Cone", {100, 0, 0}, 0, 30, game::kDangerGroup);
    cone->cone = {0, 0, 5, 0, 10, 30};
    danger(w, cone, 1);
    GameObject* box = s.box("Box", {200, 0, 0}, {-1, -1, -1}, {1, 1, 1}, game::kDangerGroup);
    danger(w, box, 2);
    const Case cases[] = {
        {"sphere, inside the hotspot", {1, 0, 0}, 3},
        {"sphere, halfway", {0, 4, 0}, 1.5f},
        {"sphere, at the falloff", {0, 0, 6}, 0},
        {"cone, on the axis within near", {100, 0, 4}, 1},
        {"cone, past near without far", {100, 0, 6}, 0},
        {"cone, behind the apex", {100, 0, -4}, 0},
        {"cone, between the angles", {100, 4 * 0.36397023f, 4}, 0.5f},
        {"box, inside", {200.5f, 0, 0}, 2},
        {"box, on a face", {201, 1, -1}, 2},
        {"box, outside", {201.01f, 0, 0}, 0},
    };
    for (const Case& c : cases) EXPECT_NEAR(w.danger_at(c.point), c.total, 1e-3f) << c.what;
}

TEST(Danger, GreatestThreatTiesAndExclusions) {
    testkit::PhysicsScene s;
    game::World& w = s.world();
    GameObject* fighter = s.actor("Fighter", nullptr, "Actor\\Creature\\QRV2Fighter");
    fighter->has_fighter_stats = true;
    GameObject* first = s.sphere("First", {0, 0, 0}, 5, 10, game::kDangerGroup);
    GameObject* d1 = danger(w, first, 1);
    GameObject* second = s.sphere("Second", {0, 0, 0}, 5, 10, game::kDangerGroup);
    danger(w, second, 1);
    GameObject* own = s.sphere("Own", {0, 0, 0}, 5, 10, game::kDangerGroup, fighter);
    danger(w, own, 4);
    GameObject* owned = s.sphere("Owned", {0, 0, 0}, 5, 10, game::kDangerGroup);
    owned->assigned_owner = fighter;
    danger(w, owned, 4);
    GameObject* hidden = s.sphere("Hidden", {0, 0, 0}, 5, 10, game::kDangerGroup);
    danger(w, hidden, 0);
    danger(w, hidden, 9);  // only the first property counts
    GameObject* other_group = s.sphere("Other", {0, 0, 0}, 5, 10, 1);
    danger(w, other_group, 9);

    GameObject* threat = nullptr;
    float level = -1;
    EXPECT_FLOAT_EQ(w.danger_at({0, 0, 0}, fighter, &threat, &level), 2);
    EXPECT_EQ(threat, d1);
    EXPECT_FLOAT_EQ(level, 1);
    EXPECT_FLOAT_EQ(w.danger_at({0, 0, 0}), 10);
    EXPECT_FLOAT_EQ(w.danger_at({50, 0, 0}, nullptr, &threat, &level), 0);
    EXPECT_EQ(threat, nullptr);
    EXPECT_EQ(level, 0);
}

TEST(Danger, NativesAndDelays) {
    testkit::GameWorld world;
    game::World& w = *world;
    GameObject* scene = w.create_child(nullptr, "Scene", "Actor");
    w.scene_roots.push_back(scene);
    GameObject* source = w.create_child(scene, "Source", "Actor\\Affector\\Sphere");
    source->shape = 1;
    source->groups = game::kDangerGroup;
    source->sphere = {2, 6};
    GameObject* d = danger(w, source, 3);
    GameObject* creature = w.create_child(scene, "Creature", "Actor\\Creature");
    creature->local.m[9] = 1;
    auto frame = [&](std::string_view key) {
        return testkit::ScriptFrame(w, key);
    };
    EXPECT_FLOAT_EQ(frame("CDanger::float DangerLevel()").self(d->handle).call().result_f32(), 3);
    EXPECT_FLOAT_EQ(frame("CCreature::float TotalDangerLevel()").self(creature->handle).call().result_f32(), 3);
    EXPECT_FLOAT_EQ(frame("CCreature::float GreatestThreatLevel()").self(creature->handle).call().result_f32(), 3);
    EXPECT_EQ(frame("CCreature::class CDanger GreatestThreat()").self(creature->handle).call().result_u32(), d->handle);
    EXPECT_EQ(frame("CQRV2Fighter::bool IsGreatestThreatBlockable()").self(creature->handle).call().result_u32(), 0u);
    EXPECT_FLOAT_EQ(
        frame("CCreature::float TotalDangerLevel(class CVector)").self(0).arg_vec(0, 0, 4, 0).call().result_f32(), 1.5f);
    frame("CDanger::SetDangerLevel(float)").self(d->handle).arg_f32(0, 0).call();
    EXPECT_EQ(d->danger, 0.0f);
    EXPECT_FLOAT_EQ(frame("CCreature::float TotalDangerLevel()").self(creature->handle).call().result_f32(), 0);

    EXPECT_EQ(frame("CDanger::float DangerDelay(class CActor)").self(d->handle).call().result_f32(), 0.0f);
    w.scene_ms = 1000;
    frame("CDanger::SetDangerDelay(float)").self(d->handle).arg_f32(0, 500).call();
    struct Case {
        std::uint32_t ms;
        float left;
    };
    for (const Case& c : {Case{1000, 500}, Case{1200, 300}, Case{1500, 0}, Case{9000, 0}}) {
        w.scene_ms = c.ms;
        EXPECT_FLOAT_EQ(frame("CDanger::float DangerDelay(class CActor)").self(d->handle).call().result_f32(), c.left)
            << c.ms;
    }
    EXPECT_EQ(frame("CDanger::float DangerLevel()").self(0).call().result_f32(), 0.0f);
}

}  // namespace
