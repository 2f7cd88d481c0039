// The observe command, the camera director: shot quality, the autopilot's
// look and destination points, cuts, the choice of watched creatures, and
// the number and order of the game generator's draws in each cut.
#include "game/observer/observe_command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "game/physics/shapes.h"
#include "game/physics/simple_physics.h"
#include "game/world/random.h"
#include "game/world/world.h"
#include "testkit/observer_builders.h"

namespace {

using game::GameObject;
using game::ObserveCommand;
using game::ObserverSystem;
using game::Vec3;
using game::geom::position;
using testkit::child_of_class;

struct Director : testing::Test {
    game::World& w() { return scene.world(); }
    ObserverSystem& obs() { return *w().observer; }

    ObserveCommand& command(GameObject* cam) {
        return *static_cast<ObserveCommand*>(obs().find(*cam)->commands.front().get());
    }

    void tick_at(GameObject* cam, std::uint32_t ms, float dt = 20.0f) {
        w().scene_ms = ms;
        w().frame = ms / 20;
        obs().delta_tick(*cam, dt);
    }

    // The observer's draws come from this list, counted.
    void script_draws(std::vector<int> values) {
        scripted = std::move(values);
        drawn = 0;
        obs().random = [this] { return drawn < scripted.size() ? scripted[drawn++] : 0; };
    }

    testkit::PhysicsScene scene;
    std::vector<int> scripted;
    std::size_t drawn = 0;
};

TEST_F(Director, ExplicitOrdersFollowUntilTheFirstCutAndOffsetAfter) {
    GameObject* cam = testkit::camera_creature(scene, "Cam", {0, 30, -300});
    GameObject* a = testkit::watched_creature(scene, "A", {-100, 0, 0});
    GameObject* b = testkit::watched_creature(scene, "B", {100, 0, 0});
    obs().observe(*cam, {a, b});
    ObserveCommand& c = command(cam);
    for (std::uint32_t ms = 20; ms <= 2000; ms += 20) tick_at(cam, ms);
    EXPECT_EQ(c.mode, 1);
    EXPECT_EQ(c.fov, 60.0f);
    EXPECT_EQ(c.move->radius, 12.0f);
    EXPECT_EQ(c.watched, (std::vector<GameObject*>{a, b})) << "explicit orders never evaluate";
    // The first cut comes as soon as the scene time passes 2000 ms: until
    // then no shot has been rated, and the timer stands at minus infinity.
    tick_at(cam, 2020);
    EXPECT_EQ(c.mode, 2);
    EXPECT_EQ(c.fov, 60.0f);
    EXPECT_EQ(c.timer, 15000.0f);
    EXPECT_EQ(c.last_move, 2020.0f);
    EXPECT_EQ(c.best, 2.0f);
    EXPECT_EQ(c.move->radius, 12.0f) << "the offset shot's radius comes with its first tick";
    EXPECT_EQ(position(cam->local), c.move->target) << "a cut snaps the camera to its destination";
    tick_at(cam, 2040);
    EXPECT_EQ(c.move->radius, 10.0f);
    EXPECT_EQ(child_of_class(cam, "Camera")->fov_override, 60.0f);
}

TEST_F(Director, ACutDrawsInAFixedOrder) {
    struct Case {
        const char* name;
        bool interesting;
        Vec3 b;  // the second creature (none when interesting)
        std::vector<int> draws;
        std::size_t used;
        std::int32_t mode;
        Vec3 offset;
    };
    const Case cases[] = {
        // angle, radius, spin, mode, fov rate, fov scale, wider?, by how much
        {"interesting, no widening", true, {}, {16384, 0, 32767, 16384, 0, 32767, 0, 99}, 7, 1, {}},
        {"interesting, widened", true, {}, {16384, 0, 32767, 0, 0, 32767, 16384, 16384}, 8, 0, {}},
        // angle, radius, spin, mode, dropped, fov rate, fov scale, height, side, turn
        {"explicit, far apart", false, {150, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 32767, 0, 99}, 9, 2, {22, 24.2f, -44}},
        {"explicit, other side", false, {150, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 16384, 99}, 9, 2, {-22, 8.8f, -44}},
        {"explicit, close: a quarter turn", false, {50, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 32767, 0, 16384}, 10, 2,
         {44, 24.2f, 22}},
        {"explicit, close: the other way", false, {50, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 32767, 0, 0}, 10, 2,
         {-44, 24.2f, -22}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        testkit::PhysicsScene s;
        ObserverSystem& o = *s.world().observer;
        GameObject* cam = testkit::camera_creature(s, "Cam", {0, 30, -300});
        GameObject* a = testkit::watched_creature(s, "A", {0, 0, 0});
        if (k.interesting)
            o.observe_interesting(*cam, 0.5f);
        else
            o.observe(*cam, {a, testkit::watched_creature(s, "B", k.b)});
        auto& c = *static_cast<ObserveCommand*>(o.find(*cam)->commands.front().get());
        if (k.interesting) c.watched = {a};
        std::size_t n = 0;
        o.random = [&] { return n < k.draws.size() ? k.draws[n++] : 0; };
        c.major_move(*o.find(*cam));
        EXPECT_EQ(n, k.used);
        EXPECT_EQ(c.mode, k.mode);
        EXPECT_FLOAT_EQ(c.orbit_angle, float((k.draws[0] * 360) >> 15) * 0.017453292f);
        EXPECT_FLOAT_EQ(c.orbit_radius, float(k.draws[1]) * 25.0f / 32768.0f + 25.0f);
        EXPECT_FLOAT_EQ(c.spin, float(k.draws[2]) * 0.001f / 32768.0f - 0.0005f);
        if (k.mode == 2) {
            EXPECT_EQ(c.fov, 60.0f);
            EXPECT_EQ(c.fov_scale, 0.7f);
            EXPECT_EQ(c.fov_rate, 0.0f);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.offset[std::size_t(i)], k.offset[std::size_t(i)], 1e-3f);
        } else {
            EXPECT_FLOAT_EQ(c.fov_rate, (float(k.draws[4]) * 1.5f / 32768.0f + 1.0f) * 0.0006f);
            EXPECT_FLOAT_EQ(c.fov_scale, (float(k.draws[5]) * 0.15f / 32768.0f + 1.0f) * 1.1f);
        }
    }
}

TEST_F(Director, TheWorldsGeneratorAdvancesByTheDrawsOfEachCut) {
    GameObject* cam = testkit::camera_creature(scene, "Cam", {0, 30, -300});
    GameObject* a = testkit::watched_creature(scene, "A", {-100, 0, 0});
    GameObject* b = testkit::watched_creature(scene, "B", {100, 0, 0});
    std::size_t draws = 0;
    obs().random = [&] {
        ++draws;
        return game::crt_rand(w());
    };
    game::crt_srand(w(), 7);
    game::CrtRandom mirror{7};
    obs().observe(*cam, {a, b});
    EXPECT_EQ(draws, 1u) << "the spin of a new order";
    for (std::uint32_t ms = 20; ms <= 2020; ms += 20) tick_at(cam, ms);
    EXPECT_EQ(draws, 10u) << "then nine for a cut of two creatures 200 apart without destinations";
    for (std::size_t i = 0; i < draws; ++i) mirror.next();
    EXPECT_EQ(game::crt_rand_state(w()), mirror.state);
}

TEST_F(Director, NoWatchedCreatureLooksAtTheOrigin) {
    GameObject* cam = testkit::camera_creature(scene, "Cam", {0, 30, -300});
    obs().observe_interesting(*cam, 0.5f);
    ObserveCommand& c = command(cam);
    tick_at(cam, 20);
    EXPECT_TRUE(c.watched.empty());
    EXPECT_EQ(c.mode, 1);
    EXPECT_EQ(c.look->target, (Vec3{0, 0, 0}));
    EXPECT_EQ(c.move->target[0], 0.0f);
    EXPECT_EQ(c.move->target[2], 0.0f);
    EXPECT_GE(c.move->target[1], 5.0f);
    EXPECT_LE(c.move->target[1], 200.0f);
    EXPECT_FLOAT_EQ(c.diag, std::sqrt(3.0f) * 30.0f) << "the point grown to 15 on every side";
}

TEST_F(Director, EvaluationKeepsCreaturesAtTheThresholdAndNearTheBest) {
    GameObject* cam = testkit::camera_creature(scene, "Cam", {0, 30, -300});
    GameObject* at = testkit::watched_creature(scene, "AtThreshold", {300, 0, -60}, 0.5f);
    GameObject* below = testkit::watched_creature(scene, "Below", {0, 0, 0}, 0.4f);
    GameObject* best = testkit::watched_creature(scene, "Best", {300, 0, 0}, 2.0f);
    GameObject* same = testkit::watched_creature(scene, "Same", {300, 0, 0}, 1.0f);
    GameObject* wide = testkit::watched_creature(scene, "Wide", {300, 0, 300}, 1.0f);
    obs().observe_interesting(*cam, 0.5f);
    ObserveCommand& c = command(cam);
    // Before any destination was gathered the limit is 0: the best and what
    // stands where it stands. The camera is a creature of no interest.
    c.evaluate();
    EXPECT_EQ(c.watched, (std::vector<GameObject*>{best, same}));
    EXPECT_EQ(c.ignored, (std::vector<GameObject*>{below, cam, at, wide}));
    EXPECT_EQ(c.timer, -3000.0f);
    EXPECT_EQ(c.evaluate_countdown, 10000.0f);
    // A gathering that found nothing spreads the limit to 2.1 times the mean
    // distance from the best (the best itself counted): here 2.1 x 90.
    c.dest_spread = 1e7f;
    c.evaluate();
    EXPECT_EQ(c.watched, (std::vector<GameObject*>{at, best, same}));
    EXPECT_EQ(c.ignored, (std::vector<GameObject*>{below, cam, wide}));
    // Nobody at or above the threshold: the former choice stays.
    for (GameObject* o : {at, best, same, wide}) o->creature_mut().own_interest = 0.1f;
    c.timer = 7;
    c.evaluate();
    EXPECT_EQ(c.watched, (std::vector<GameObject*>{at, best, same}));
    EXPECT_EQ(c.timer, 7.0f);
}

TEST_F(Director, ACameraAtTheBoxCentreStillRatesAndCuts) {
    // Camera and eye point at the origin, the box's centre before and after
    // the first tick: distance 0.
    GameObject* cam = testkit::camera_creature(scene, "Cam", {0, 0, 0});
    testkit::watched_creature(scene, "A", {0, -15, 0});
    obs().observe_interesting(*cam, 0.5f);
    ObserveCommand& c = command(cam);
    tick_at(cam, 20);
    EXPECT_FLOAT_EQ(c.quality, 4.0f) << "inside the box: 3 (R - 0) / R + 1, and level";
    tick_at(cam, 40);
    EXPECT_FLOAT_EQ(c.quality, 4.0f);
    EXPECT_TRUE(std::isfinite(c.fov));
    testkit::PhysicsScene::move(cam, {0, 0, 0});
    tick_at(cam, 2020);
    EXPECT_EQ(c.timer, 15000.0f) << "cut";
    EXPECT_TRUE(std::isfinite(c.fov));
    EXPECT_TRUE(std::isfinite(child_of_class(cam, "Camera")->fov_override));
}

TEST_F(Director, ProbesVisitEveryOtherDestination) {
    GameObject* cam = testkit::camera_creature(scene, "Cam", {0, 30, -300});
    GameObject* a = testkit::watched_creature(scene, "A", {0, 0, 0});
    obs().observe(*cam, {a});
    ObserveCommand& c = command(cam);
    for (int i = 0; i < 5; ++i) c.dests.push_back(scene.actor("D" + std::to_string(i)));
    for (int i = 0; i < 5; ++i) testkit::PhysicsScene::move(c.dests[std::size_t(i)], {float(i) * 1000, 0, 0});
    std::vector<float> probed;
    w().segment_blocked = [&](const Vec3& from, const Vec3&) {
        if (from[1] == 0.0f && from[0] >= 1000) probed.push_back(from[0] / 1000);
        return false;
    };
    for (std::uint32_t ms = 20; ms <= 100; ms += 20) tick_at(cam, ms);
    EXPECT_EQ(probed, (std::vector<float>{1, 3, 1, 3}));
}

TEST_F(Director, BlockedSightCostsQualityAndTime) {
    GameObject* cam = testkit::camera_creature(scene, "Cam", {0, 0, -100});
    GameObject* a = testkit::watched_creature(scene, "A", {0, -15, 0});
    obs().observe(*cam, {a});
    ObserveCommand& c = command(cam);
    tick_at(cam, 20);
    const float clear = c.shot_quality({0, 0, -100});
    w().segment_blocked = [](const Vec3& from, const Vec3&) { return from[2] == -100.0f; };  // from the camera only
    EXPECT_FLOAT_EQ(c.shot_quality({0, 0, -100}), 2 * clear);
    w().segment_blocked = [](const Vec3&, const Vec3& to) { return to[2] == -100.0f; };  // towards the camera only
    EXPECT_FLOAT_EQ(c.shot_quality({0, 0, -100}), 5 * clear);
    c.timer = 1000;
    c.best = 1e9f;  // no cut
    tick_at(cam, 40, 10);
    EXPECT_FLOAT_EQ(c.timer, 1000 - (c.quality / c.best * 10 * 0.5f + 10 * 0.5f) - 5 * 10);
}

// The box pass pays time for each line of sight blocked at its own eye
// height: at the quality's height (15) the quality's answers serve it, at 25
// (once a quote was seen) it asks its own.
TEST_F(Director, TheBoxPassWeighsSightAtItsOwnEyeHeight) {
    struct Case {
        const char* name;
        bool quote_seen;
        float blocked_eye;  // lines towards an eye at this height are blocked
        int costs;          // how often the pass pays
    };
    const Case cases[] = {
        {"eye 15, blocked at 15", false, 15, 1},
        {"eye 15, blocked at 25", false, 25, 0},
        {"eye 25, blocked at 15", true, 15, 0},
        {"eye 25, blocked at 25", true, 25, 1},
    };
    float x = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        x += 1000;
        GameObject* cam = testkit::camera_creature(scene, "Cam", {x, 0, -100});
        GameObject* a = testkit::watched_creature(scene, "A", {x, 0, 0});
        obs().observe(*cam, {a});
        ObserveCommand& c = command(cam);
        c.quote_seen = k.quote_seen;
        w().segment_blocked = [](const Vec3&, const Vec3&) { return false; };
        tick_at(cam, 20);
        const float y = k.blocked_eye;
        w().segment_blocked = [y](const Vec3&, const Vec3& to) { return to[1] == y; };
        c.timer = 1000;
        c.best = 1e9f;  // no cut
        tick_at(cam, 40, 10);
        EXPECT_FLOAT_EQ(c.timer, 1000 - (c.quality / c.best * 10 * 0.5f + 10 * 0.5f) - float(k.costs) * 5 * 10);
    }
}

TEST_F(Director, TheFirstQuoteCutsAndRaisesTheEye) {
    GameObject* cam = testkit::camera_creature(scene, "Cam", {0, 30, -300});
    GameObject* a = testkit::watched_creature(scene, "A", {0, 0, 0});
    obs().observe(*cam, {a});
    ObserveCommand& c = command(cam);
    tick_at(cam, 20);
    EXPECT_EQ(c.look->target[1], 15.0f);
    w().object_values[w().create("Scene", "Scene")]["QuotesInProgress"].word = 1;
    tick_at(cam, 40);
    EXPECT_TRUE(c.quote_seen);
    EXPECT_EQ(c.timer, 15000.0f) << "cut at once";
    EXPECT_EQ(c.box_centre()[1], 25.0f);
    w().object_values[w().create("Scene", "Scene")]["QuotesInProgress"].word = 0;
    tick_at(cam, 60);
    EXPECT_EQ(c.box_centre()[1], 25.0f) << "for good";
}

TEST_F(Director, CreaturesThatLeaveAreDropped) {
    GameObject* cam = testkit::camera_creature(scene, "Cam", {0, 30, -300});
    GameObject* a = testkit::watched_creature(scene, "A", {0, 0, 0});
    GameObject* b = testkit::watched_creature(scene, "B", {10, 0, 0});
    obs().observe(*cam, {a, b});
    ObserveCommand& c = command(cam);
    c.focus = b;
    w().destroy(b);
    tick_at(cam, 20);
    EXPECT_EQ(c.watched, (std::vector<GameObject*>{a}));
    EXPECT_EQ(c.focus, nullptr);
    // The camera itself gone: nothing happens.
    w().destroy(cam);
    tick_at(cam, 40);
    EXPECT_EQ(c.look->target, (Vec3{0, 15, 0}));
}

TEST_F(Director, AnOrderGivenWhileTheCutAsksForDestinationsLeavesTheCutWhole) {
    // Scripts that the cut's event reaches give the camera a new order (here
    // played by the draw seam, which the cut calls after its event): the
    // running command is retired, not freed under its feet.
    GameObject* cam = testkit::camera_creature(scene, "Cam", {0, 30, -300});
    GameObject* a = testkit::watched_creature(scene, "A", {0, 0, 0});
    obs().observe(*cam, {a});
    int orders = 0;
    ObserveCommand* first = &command(cam);
    ObserverSystem::Manager& m = *obs().find(*cam);
    obs().random = [&] {
        if (orders == 0 && m.commands.size() == 3 && first->timer == 15000.0f) {
            ++orders;
            obs().observe(*cam, {a});
        }
        return 0;
    };
    for (std::uint32_t ms = 20; ms <= 2040; ms += 20) tick_at(cam, ms);
    EXPECT_EQ(orders, 1);
    ASSERT_EQ(m.commands.size(), 3u);
    EXPECT_NE(m.commands.front().get(), first);
    EXPECT_TRUE(m.retired.empty()) << "freed once the tick is over";
}

}  // namespace
