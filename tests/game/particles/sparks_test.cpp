// Hit sparks: the 16-ms ticks of an emitter's clock, its end, the light it
// fades, the draws that make each spark, their motion, and the emitters
// that combat makes at a hit.
#include <gtest/gtest.h>

#include "game/world/brain.h"
#include "game/world/random.h"
#include "particle_fixture.h"
#include "testkit/fighter_builders.h"
#include "testkit/game_scripts.h"

namespace {

using game::GameObject;
using game::SparkEmitter;
using game::Vec3;
using particles_test::Draws;
using particles_test::ParticleData;
using particles_test::ParticleScene;

// Emitters on run-time objects of the game scene; its clock is set by hand.
struct SparkEmitters : testing::Test {
    // Members are built from top to bottom, so the data must stand before the scene and the scene
    // before the references into it.
    ParticleData d;
    ParticleScene s{d};
    game::World& w = s.w();
    game::ParticleSystem& ps = s.ps();

    SparkEmitter& add(std::int32_t kind = 0, std::int32_t count = 12, bool light = false) {
        GameObject* o = w.create_child(nullptr, "Sparky", "SparkEffect");
        // Puts the object at x = 5, so sparks that ignored its position would be noticed.
        o->local.m[9] = 5;
        SparkEmitter e;
        e.object = o;
        e.kind = kind;
        e.count = count;
        if (light) {
            e.light = w.create_child(o, "Glow", "Light");
            e.intensity = 1.0f;
        }
        ps.sparks.push_back(e);
        // Refers to the stored element, not to the local e. It is no longer valid once the emitter
        // is removed, so tests that go on past that keep the object pointer.
        return ps.sparks.back();
    }
    void step_at(std::uint32_t ms) {
        w.scene_ms = ms;
        ps.step_sparks();
    }
};

TEST_F(SparkEmitters, TicksEvery16MillisecondsOfTheObjectsClock) {
    add();
    step_at(40);
    SparkEmitter& e = ps.sparks.at(0);
    EXPECT_EQ(e.life, 1.0f - 0.005f) << "one tick at once";
    // Ticks fall on multiples of 16, not 16 ms after the first one: from 40 the next is 48, not
    // 56.
    EXPECT_EQ(e.next_step, 48.0f);
    EXPECT_TRUE(e.started);
    step_at(47);
    EXPECT_EQ(e.life, 1.0f - 0.005f) << "none before 48";
    step_at(80);
    EXPECT_EQ(e.next_step, 96.0f) << "48, 64 and 80";
    float level = 1.0f;
    // One tick at 40 and three since. They are subtracted one by one, as a single subtraction of
    // 0.02 may round differently and EXPECT_EQ wants the exact float.
    for (int i = 0; i < 4; ++i) level -= 0.005f;
    EXPECT_EQ(e.life, level);
}

TEST_F(SparkEmitters, TheEmitterEndsOnIts201stTickAndDestroysItsObject) {
    SparkEmitter& first = add();
    GameObject* o = first.object;
    step_at(0);  // tick 1
    // At 0.005 a tick, 200 ticks bring life to about 0 and the next one takes it below. Tick 1 is
    // at 0 ms, so tick n is at (n - 1) * 16 and tick 201 at 3200.
    const std::uint32_t end = 200 * 16;  // tick 201
    step_at(end - 16);
    ASSERT_EQ(ps.sparks.size(), 1u);
    EXPECT_GE(ps.sparks[0].life, 0.0f);
    EXPECT_FALSE(o->destroyed);
    step_at(end);
    EXPECT_TRUE(ps.sparks.empty());
    EXPECT_TRUE(o->destroyed);
}

TEST_F(SparkEmitters, TheLightFadesOutInTwentyTicks) {
    add(0, 0, true);
    step_at(0);
    // Each tick takes 0.05 off, so tick 19, at 288 ms, still leaves about 0.05. Tick 20 leaves
    // about 0, give or take rounding, and after that the level is held at exactly 0.
    step_at(18 * 16);
    SparkEmitter& e = ps.sparks.at(0);
    EXPECT_GT(e.intensity, 0.0f);
    step_at(19 * 16);  // tick 20
    EXPECT_NEAR(e.intensity, 0.0f, 1e-6f);
    step_at(25 * 16);
    EXPECT_EQ(e.intensity, 0.0f) << "never below 0";
    const auto& light = ps.light_states.at(e.light);
    EXPECT_EQ(light.intensity, e.intensity);
    EXPECT_EQ(light.intensity_given, 1);
}

TEST_F(SparkEmitters, EachSparkIsMadeFromItsDrawsInOrder) {
    struct Case {
        std::int32_t kind;
        std::uint64_t draws;
    };
    for (const Case c : {Case{0, 120}, Case{2, 108}, Case{0, 0}}) {
        ps.sparks.clear();
        // Kind 0 takes 10 draws a spark and kind 2 takes 9, so 120 and 108 both mean 12 sparks.
        add(c.kind, std::int32_t(c.draws / (c.kind == 0 ? 10 : 9)));
        game::crt_srand(w, 7);
        // Made after the seeding and before the step, so that it yields the numbers the step will
        // use. The next() calls below must keep the step's order; one too many or too few puts the
        // later values off.
        Draws r(w);
        const std::uint64_t before = ps.random_draws();
        step_at(100);
        EXPECT_EQ(ps.random_draws() - before, c.draws) << c.kind;
        if (c.draws == 0) {
            EXPECT_TRUE(ps.sparks.at(0).sparks.empty());
            continue;
        }
        const game::Spark& s = ps.sparks.at(0).sparks.at(0);
        EXPECT_EQ(s.life, 1.0f);
        // Life falls by decay for each millisecond, so draws from 0 to 1 give a spark between
        // about 1272 and 254 ms.
        EXPECT_EQ(s.decay, 0.00078624f + 0.003144963f * r.next());
        EXPECT_EQ(s.width, 0.16f + 0.2f * r.next());
        Vec3 p{5, 0, 0};
        for (float& x : p) x += 3.0f * r.next() - 1.5f;
        Vec3 v;
        if (c.kind == 0) {
            // With h near 1 the spark rises at almost full speed. As h falls, the rise slows and
            // the random spread grows with 1 - h.
            const float h = 1.0f - r.next();
            p[2] += r.next() * 70.0f * 0.10752f;
            v = {0, 0, 0.10752f * h};
            for (float& x : v) x += (0.11424f * r.next() - 0.05712f) * (1.0f - h);
        } else {
            const float a = r.next();
            const float k1 = (0.01344f * r.next() - 0.00672f) * a;
            const float k2 = (0.1344f * r.next() - 0.0672f) * a;
            const float k3 = r.next() * 0.0672f * a;
            v = {k1, k2, k3};
        }
        // The step that makes a spark also moves it, here by 80 ms of flight, though its life is
        // still 1.
        for (int i = 0; i < 3; ++i) p[i] += v[i] * 80.0f;
        EXPECT_EQ(s.velocity, v) << c.kind;
        EXPECT_EQ(s.position, p) << c.kind;
    }
}

TEST_F(SparkEmitters, SparksFlyDecayAndStopWhenDead) {
    add(1, 2);
    step_at(0);
    SparkEmitter& e = ps.sparks.at(0);
    e.sparks[1].life = 0;
    const game::Spark a = e.sparks[0], b = e.sparks[1];
    step_at(1500);
    const float dt = 1000;  // a long step moves a second's worth
    // Position moves by the velocity from before the step; only then does the fall change the
    // velocity. The 1500 ms that passed count as 1000.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(e.sparks[0].position[i], a.position[i] + a.velocity[i] * dt);
    EXPECT_EQ(e.sparks[0].velocity[1], a.velocity[1] - 0.0000384f * dt);
    EXPECT_EQ(e.sparks[0].life, a.life - a.decay * dt);
    EXPECT_EQ(e.sparks[1].position, b.position) << "a dead spark stays where it is";
    EXPECT_EQ(e.sparks.size(), 2u);
}

TEST_F(SparkEmitters, AStoppedClockNeitherTicksNorMoves) {
    add(1, 3);
    // The first step ticks at once and leaves the next tick for 112, so at 100 no tick is due and
    // no time has passed.
    step_at(100);
    SparkEmitter& e = ps.sparks.at(0);
    const auto sparks = e.sparks;
    const float level = e.life;
    step_at(100);
    step_at(100);
    EXPECT_EQ(e.life, level);
    EXPECT_EQ(e.sparks[0].position, sparks[0].position);
}

TEST_F(SparkEmitters, AnEmitterWhoseObjectIsGoneLeavesSilently) {
    SparkEmitter& gone = add(0, 12);
    // Copied out before the second add, which may move the stored emitters.
    GameObject* o = gone.object;
    add(0, 12);
    w.destroy(o);
    const std::uint64_t before = ps.random_draws();
    step_at(40);
    ASSERT_EQ(ps.sparks.size(), 1u) << "removed, and the next one stepped in the same pass";
    EXPECT_EQ(ps.random_draws() - before, 120u) << "only the live one made sparks";
    EXPECT_TRUE(ps.sparks[0].started);
    ps.sparks.push_back({});  // no object at all
    step_at(41);
    EXPECT_EQ(ps.sparks.size(), 1u);
}

TEST_F(SparkEmitters, ANegativeCountMakesNoSparksButStillEnds) {
    add(0, -3);
    step_at(0);
    EXPECT_TRUE(ps.sparks.at(0).sparks.empty());
    // One call catches up on all 200 ticks that remain, so the end depends on the clock and not on
    // the number of calls.
    step_at(200 * 16);
    EXPECT_TRUE(ps.sparks.empty());
}

// A hit on a fighter copies its "SparkEffect" child into the scene and the
// particle system makes the sparks at its next step.
TEST(HitSparks, AHitMakesAnEmitterThatTheWorldSteps) {
    ParticleData d;
    testkit::FighterRecord record;
    auto fighter = d.data().fighter("Bot", record);
    testkit::AffectorRecord sphere;
    sphere.groups = 0;
    // The effect must be the fighter's child under this name. Its own children supply the rest:
    // the mesh gives the emitter its image, and Glow its light.
    auto effect = d.data().object("SparkEffect", "Actor\\Affector\\Sphere", fighter).contents(sphere.bytes());
    d.data().object("Streaks", "Mesh\\Sparks", effect).links(ParticleData::named({d.image()}));
    d.data().object("Glow", "Light", effect);
    testkit::add_script_class(d.builder(), R"(class PBot Actor\Creature\QRV2Fighter
behavior Hit
members
  instance CVector at;
  instance CVector dir;
end
state Main
  at.Set(1.0, 2.0, 3.0);
  dir.Set(0.0, 0.0, 3.0);
  NewGetHitSpark(at, dir);
  while (1) {
    exEndFrame();
  }
end
)");
    ParticleScene s(d);
    game::World& w = s.w();
    GameObject* bot = s.enter("Bot");
    // Starting the brain runs the script up to its first exEndFrame, so the emitter exists before
    // any tick. The sparks themselves are made only by the step.
    w.start_brain(w.attach_brain(bot, w.data.find("Class", "PBot"), "Main"));
    ASSERT_TRUE(w.script_errors.empty()) << w.script_errors.front();
    ASSERT_TRUE(w.missing_natives.empty()) << w.missing_natives.begin()->first;
    ASSERT_EQ(s.ps().sparks.size(), 1u);
    const SparkEmitter& e = s.ps().sparks[0];
    EXPECT_EQ(e.count, 11 + 12) << "strength 3";
    ASSERT_NE(e.light, nullptr);
    EXPECT_EQ(e.image.info().name, "Picture");
    s.tick();
    ASSERT_EQ(s.ps().sparks.size(), 1u);
    EXPECT_EQ(s.ps().sparks[0].sparks.size(), 23u);
    EXPECT_EQ(s.ps().light_states.at(e.light).intensity, 1.0f - 0.05f);
    // Kept because the emitter leaves the list during the ticks below, while the copied object can
    // still be asked whether it was destroyed.
    GameObject* copy = e.object;
    s.tick(201);
    EXPECT_TRUE(s.ps().sparks.empty());
    EXPECT_TRUE(copy->destroyed);
}

}  // namespace
