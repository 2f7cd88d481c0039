// Point-streamer trails: points recorded every interval, expired after their
// life, drifting up; switches; trails that outlive three unstepped ticks.
#include <gtest/gtest.h>

#include "particle_fixture.h"

namespace {

using game::GameObject;
using game::Trail;
using particles_test::ParticleData;
using particles_test::ParticleScene;

// An actor "Runner" carrying the point streamer, stepped through the world
// with its clock set by hand.
struct Trails : testing::Test {
    ParticleData d;
    std::unique_ptr<ParticleScene> s;
    GameObject* runner = nullptr;

    // With twice set, the actor lists the same streamer reference two times, the input of the test
    // for duplicate trails.
    void make(bool twice = false) {
        const auto streamer = d.streamer({});
        if (twice)
            d.actor("Runner", {streamer, streamer}, {}, {1, 2, 3}, 6);
        else
            d.actor("Runner", {streamer}, {}, {1, 2, 3}, 6);
        s = std::make_unique<ParticleScene>(d);
        runner = s->enter("Runner");
    }
    game::ParticleSystem& ps() { return s->ps(); }
    // One world step of the trails at scene time ms.
    void step_at(std::uint32_t ms) {
        // The frame number must move on at every step, because a trail records the frame it was
        // last stepped in and is dropped after too many missed ones.
        ++s->w().frame;
        s->w().scene_ms = ms;
        ps().step_trails(s->w().scene_objects());
    }
    Trail& trail() { return *ps().trails.at(0); }
};

TEST_F(Trails, NoPointAtSceneTimeZero) {
    make();
    step_at(0);
    ASSERT_EQ(ps().trails.size(), 1u);
    EXPECT_TRUE(trail().points.empty()) << "the emission test is strict";
    EXPECT_EQ(trail().streamer, s->w().referent(runner, s->data_ref("Streamer")));
}

TEST_F(Trails, PointsEveryIntervalFromTheLastOne) {
    make();
    step_at(30);
    ASSERT_EQ(trail().points.size(), 1u);
    EXPECT_EQ(trail().points[0].position, (game::Vec3{1, 2, 3}));
    EXPECT_EQ(trail().points[0].birth_time, 30.0f);
    EXPECT_EQ(trail().points[0].texture, 30.0f / 2000.0f);
    step_at(80);
    EXPECT_EQ(trail().points.size(), 1u) << "due after 80, not at it";
    step_at(81);
    EXPECT_EQ(trail().points.size(), 2u);
    // The interval of 50 ms counts from the step that emitted, not from the time the point was
    // due: 81 + 50 = 131, and not 130.
    EXPECT_EQ(trail().next_emission, 131.0f);
}

TEST_F(Trails, PointsExpireAfterTheirLife) {
    make();
    step_at(1000);
    step_at(3000);
    // The point born at 1000 has a life of 2000 ms, so it is still there at 3000 and gone at 3001,
    // when the one born at 3000 leads.
    EXPECT_EQ(trail().points.front().birth_time, 1000.0f) << "at exactly its end it stays";
    step_at(3001);
    EXPECT_EQ(trail().points.front().birth_time, 3000.0f);
}

TEST_F(Trails, PointsDriftUpExceptInTheFirstStep) {
    make();
    step_at(30);
    EXPECT_EQ(trail().points[0].position[1], 2.0f);
    step_at(70);
    EXPECT_EQ(trail().points[0].position[1], 2.0f + 0.006f * 40.0f);
    step_at(110);
    // The second point was due after 80 and is born in the step at 110, yet it has already risen
    // by that step's 40 ms, 0.24 units.
    EXPECT_EQ(trail().points[1].position[1], 2.0f + 0.006f * 40.0f) << "the new point drifts in its own step";
}

TEST_F(Trails, SwitchesBeforeAndAfterTheTrailExists) {
    make();
    GameObject* streamer = s->w().global_object(s->data_ref("Streamer"));
    // The switch is thrown before a step has made the trail, so the first step has to create it
    // already disabled.
    ps().set_trail_enabled(streamer, false);
    step_at(30);
    step_at(100);
    EXPECT_FALSE(trail().enabled);
    EXPECT_TRUE(trail().points.empty());
    ps().set_trail_enabled(streamer, true);
    step_at(200);
    EXPECT_EQ(trail().points.size(), 1u);
    ps().set_trail_enabled(streamer, false);
    step_at(300);
    EXPECT_EQ(trail().points.size(), 1u) << "a disabled trail keeps its points and its frame";
    // The frame keeps being refreshed while the trail is disabled, so being switched off does not
    // count as being unstepped.
    EXPECT_EQ(trail().frame, s->w().frame);
}

TEST_F(Trails, HiddenForTwoTicksKeepsTheTrailForThreeLosesIt) {
    make();
    step_at(30);
    runner->rendered = false;
    step_at(50);
    step_at(70);
    runner->rendered = true;
    step_at(90);
    ASSERT_EQ(ps().trails.size(), 1u);
    // The old trail went on: its point from 30 is still there, and the step at 90 added one, due
    // after 80.
    EXPECT_EQ(trail().points.size(), 2u);
    runner->rendered = false;
    step_at(110);
    step_at(130);
    step_at(150);
    EXPECT_TRUE(ps().trails.empty());
    runner->rendered = true;
    step_at(170);
    ASSERT_EQ(ps().trails.size(), 1u);
    EXPECT_EQ(trail().points.size(), 1u) << "back with no old points";
}

TEST_F(Trails, TheSameStreamerTwiceMakesOneTrail) {
    make(true);
    step_at(30);
    step_at(70);
    ASSERT_EQ(ps().trails.size(), 1u);
    EXPECT_EQ(trail().points.size(), 1u);
    // A second drift for the second listing would give 2.48 in place of 2.24.
    EXPECT_EQ(trail().points[0].position[1], 2.0f + 0.006f * 40.0f) << "drifted once";
}

TEST_F(Trails, TheWorldStepStepsTrails) {
    make();
    s->tick(5);
    ASSERT_EQ(ps().trails.size(), 1u);
    EXPECT_EQ(trail().frame, s->w().frame);
    // After the point at 20 the next is due after 70, which the step at 80 is the first to pass; a
    // third would have to wait until after 130.
    EXPECT_EQ(trail().points.size(), 2u) << "at 20 and at 80 ms";
}

}  // namespace
