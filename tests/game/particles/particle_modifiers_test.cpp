// The second half of a step: the birth pass of the modifiers, triangles,
// motion and ageing, "KillWithParticles", and the modifiers of every step,
// with hand-computed values and the exact draws they make.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "game/world/random.h"
#include "particle_fixture.h"

namespace {

using game::GameObject;
using game::Particle;
using game::ParticleInstance;
using game::Vec3;
using particles_test::Draws;
using particles_test::modifier;
using particles_test::ParticleData;
using particles_test::ParticleScene;

// Builds small emitters, steps them and compares particle fields with values worked out by hand.
// Most tests go through Modifying: its constructor completes the data before it makes the scene,
// born() queues a request and steps once, and step() advances the instance by a chosen time.
// Expected values repeat the float operations in a fixed order because EXPECT_EQ compares them
// exactly. Where chance is involved, a Draws taken before the birth replays the coming numbers, so
// it must be read in the order in which the step consumes them. The tests with two actors tick a
// whole ParticleScene instead.
constexpr float kPi = std::numbers::pi_v<float>;

// A manual spawner (which draws nothing) and the modifiers under test on
// an actor "Emitter" at `at`; particles come from requests and the
// instance is stepped by hand.
struct Modifying {
    ParticleData d;
    std::unique_ptr<ParticleScene> scene;
    // The copy in the scene, not the data object, so a test may change its matrix or momentum
    // before the birth.
    GameObject* o = nullptr;
    ParticleInstance* inst = nullptr;
    // The instance's clock in ms. It is handed over as an absolute time, so only step() may
    // advance it.
    float now = 0;

    // The manual spawner goes first in the list, which is why generators[0] is the object that
    // takes the requests in born().
    explicit Modifying(const std::vector<qb::ParticleModifierDef>& modifiers,
                       const std::string& kind = "BillboardedQuad", const std::array<bool, 8>& flags = {},
                       const Vec3& at = {0, 0, 0}, const qb::ParticleRendererDef& def = {}) {
        std::vector<particles_test::Object> mods{d.modifier(modifier("ManualParticleSpawner"))};
        for (const auto& m : modifiers) mods.push_back(d.modifier(m));
        d.actor("Emitter", {d.renderer(kind, d.generator(mods, flags), def)}, {}, at);
        d.actor("Doomed", {}, {}, {0, 0, 0}, 6);
        scene = std::make_unique<ParticleScene>(d);
        scene->enter("Doomed");
        o = scene->enter("Emitter");
        // Seeded after the actors have entered, so that what happened before cannot shift the
        // numbers. A Draws made after construction starts from the state left here.
        game::crt_srand(scene->w(), 99);
        inst = &scene->instance(o);
    }

    game::ParticleSystem& ps() { return scene->ps(); }
    // Queues a particle at p (world) with that life and velocity, and
    // steps 20 ms so that it is born.
    Particle& born(const Vec3& p, float life = 1000) {
        game::SpawnRequest r;
        r.position = p;
        r.life = life;
        r.size = 1;
        // Requests wait on the spawner's control, not on the instance; the step below turns this
        // one into a particle.
        ps().control(inst->generators[0]).requests.push_back(r);
        step();
        // Refers into the instance's list, so use it before the next step. Tests that step again
        // read particles[0] afresh.
        return inst->particles.back();
    }
    void step(float ms = 20) {
        now += ms;
        ps().step(*inst, now);
    }
    // A running total, so tests compare the difference across a birth or a step.
    std::uint64_t draws() const { return scene->ps().random_draws(); }
};

qb::ParticleModifierDef with_strength(const char* name, float strength) {
    qb::ParticleModifierDef m = modifier(name);
    m.strength = strength;
    return m;
}

// The velocity is set after born() returns, so exactly one step acts on it. Wind takes away
// velocity * 20 / 1000 at strength 1: 1 becomes 0.98 and 3 becomes 2.94.
TEST(Modifiers, WindAndGravityChangeTheVelocity) {
    {
        Modifying m({with_strength("Wind", 1)});
        m.born({0, 0, 0}).velocity = {1, 2, 3};
        m.step();
        const Vec3 v = m.inst->particles[0].velocity;
        EXPECT_EQ(v[0], 1.0f - 1.0f * 0.02f) << "2 % of the velocity goes in 20 ms at 1 s";
        EXPECT_EQ(v[2], 3.0f - 3.0f * 0.02f);
    }
    {
        Modifying m({with_strength("Wind", 0)});
        m.born({0, 0, 0}).velocity = {1, 2, 3};
        m.step();
        EXPECT_EQ(m.inst->particles[0].velocity, (Vec3{1, 2, 3})) << "a time constant of 0 does nothing";
    }
    {
        Modifying m({with_strength("Gravity", 1)});
        m.born({0, 0, 0}).velocity = {0, 0, 0};
        m.step();
        EXPECT_FLOAT_EQ(m.inst->particles[0].velocity[1], -0.000192f);
        // Strength 1 over 20 ms gives 1 * 20 * 9.6e-06 = 0.000192 downwards. The exact comparison
        // also pins the order of the multiplications, which the approximate one above does not.
        EXPECT_EQ(m.inst->particles[0].velocity[1], -(1.0f * 20.0f * 9.6e-06f));
    }
}

// Three cases of age: a looping particle wraps and goes on, a life of 0 stands still in age, and a
// finite life ends once the age has passed 1.
TEST(Modifiers, AgeingMovingLoopingAndDying) {
    qb::ParticleModifierDef loop = modifier("PlainSpawner");
    loop.head_flag = true;  // its particles loop
    loop.head_values = {1, 0, 0};
    loop.life_span = 50;
    Modifying m({loop});
    // No request is needed here: the plain spawner under test emits its one particle in the first
    // step.
    m.step();
    ASSERT_EQ(m.inst->particles.size(), 1u);
    Particle& p = m.inst->particles[0];
    EXPECT_EQ(p.flags & Particle::kLoops, Particle::kLoops);
    p.age = 0.9f;
    p.velocity = {1, 0, 0};
    p.position = {0, 0, 0};
    m.step();  // 0.9 + 20 / 50
    EXPECT_FLOAT_EQ(m.inst->particles[0].age, 0.3f);
    EXPECT_EQ(m.inst->particles[0].position[0], 0.0f) << "a wrapping particle does not move in that step";
    // The age goes from 0.3 to 0.7 without wrapping, so the particle moves again: 1 unit per ms
    // over 20 ms.
    m.step();
    EXPECT_EQ(m.inst->particles[0].position[0], 20.0f);

    Modifying still({});
    // A life of 0 must give an age rate of 0 and not a division by zero. The velocity is set after
    // the birth, so only the 50 steps of 100 ms below count, 5000 units in all.
    still.born({0, 0, 0}, 0).velocity = {0, 1, 0};
    for (int i = 0; i < 50; ++i) still.step(100);
    ASSERT_EQ(still.inst->particles.size(), 1u) << "an age rate of 0 never ages";
    EXPECT_EQ(still.inst->particles[0].age, 0.0f);
    EXPECT_EQ(still.inst->particles[0].position[1], 50 * 100.0f);

    Modifying dies({});
    // The birth step does not age it. The next step brings the age to 20 / 30, about 0.67, and the
    // one after to about 1.33, which is past the end.
    dies.born({0, 0, 0}, 30);
    dies.step();
    EXPECT_EQ(dies.inst->particles.size(), 1u);
    dies.step();
    EXPECT_TRUE(dies.inst->particles.empty());
}

TEST(Modifiers, AListWithGapsKeepsItsOrderAndEachSurvivorIsModifiedOnce) {
    // Enough particles for several of the runs the step works in, every
    // third one dying in the same step, so that gaps fall inside runs and
    // across their ends.
    constexpr int kCount = 150;
    Modifying m({with_strength("Gravity", 1)});
    for (int i = 0; i < kCount; ++i) {
        game::SpawnRequest r;
        // A life of 30 survives one step of 20 ms after birth and ends in the second, so the
        // short-lived particles go together.
        r.life = i % 3 == 0 ? 30.0f : 1000.0f;
        r.size = 1;
        m.ps().control(m.inst->generators[0]).requests.push_back(r);
    }
    m.step();
    ASSERT_EQ(m.inst->particles.size(), std::size_t(kCount));
    // The x velocity serves as a name tag: gravity changes only y, so x still tells the birth
    // index after others have been removed.
    for (int i = 0; i < kCount; ++i) m.inst->particles[i].velocity = {float(i), 0, 0};
    // A single particle under the same gravity for the same steps is the yardstick. A survivor
    // that was skipped or modified twice while the gaps closed would differ from it in y.
    Modifying lone({with_strength("Gravity", 1)});
    lone.born({0, 0, 0}).velocity = {0, 0, 0};
    for (int n = 0; n < 2; ++n) {
        m.step();
        lone.step();
    }
    const Particle& reference = lone.inst->particles.at(0);
    // Indices 0, 3, ... 147 die, which is (150 + 2) / 3 = 50 particles, so 100 remain.
    ASSERT_EQ(m.inst->particles.size(), std::size_t(kCount - (kCount + 2) / 3));
    int expected = 0;
    for (const Particle& p : m.inst->particles) {
        // Steps over the index of a dead particle, so the expected tags run 1, 2, 4, 5, 7 and so
        // on.
        if (expected % 3 == 0) ++expected;
        EXPECT_EQ(p.velocity[0], float(expected)) << "birth order is kept";
        EXPECT_EQ(p.velocity[1], reference.velocity[1]) << "particle " << expected;
        EXPECT_EQ(p.position[1], reference.position[1]) << "particle " << expected;
        ++expected;
    }
}

// A particle born partway through a step moves only for the time left after its birth, while its
// age stays 0 until the next step.
TEST(Modifiers, ANewParticleMovesByItsBirthFraction) {
    qb::ParticleModifierDef m = modifier("PlainSpawner");
    m.spawn_time = 20;
    m.life_span = 1000;
    m.spawning = true;
    qb::ParticleModifierDef push = modifier("NewParticleModifier");
    push.switches = {0, 0, 1, 0};  // velocity mode 1: downwards at the speed
    push.new_values = {100, 0};
    Modifying mod({m, push});
    mod.step(30);  // the clock of 20 ran out 10 ms before the end
    ASSERT_EQ(mod.inst->particles.size(), 1u);
    const Particle& p = mod.inst->particles[0];
    EXPECT_EQ(p.velocity[1], -0.0098f * 100.0f);
    // The velocity is -0.98 and 10 of the 30 ms remain, so the particle moves about -9.8. The
    // fraction is multiplied in before the step time to round alike.
    EXPECT_EQ(p.position[1], p.velocity[1] * (10.0f / 30.0f) * 30.0f);
    EXPECT_EQ(p.age, 0.0f) << "not aged in its birth step";
}

// Checks both ends of the pull: at age 0 the birth place holds, at age 1 the object's place does.
TEST(Modifiers, OriginMagnetDrawsParticlesHome) {
    qb::ParticleModifierDef magnet = modifier("OriginMagnet");
    Modifying m({magnet}, "BillboardedQuad", {}, {10, 0, 0});
    m.born({4, 4, 0}, 40);
    EXPECT_EQ(m.inst->particles[0].position, (Vec3{4, 4, 0})) << "age 0 stays where it is";
    // With a life of 40 one step adds exactly 0.5. The size check below shows that an age of
    // exactly 1 is still alive; a particle goes only beyond it.
    m.inst->particles[0].age = 0.5f;
    m.step();  // age 0.5 + 20 / 40 = 1
    ASSERT_EQ(m.inst->particles.size(), 1u);
    EXPECT_EQ(m.inst->particles[0].age, 1.0f);
    EXPECT_EQ(m.inst->particles[0].position, (Vec3{10, 0, 0})) << "age 1 sits on the object";
}

// The kill needs two things at once: a countdown that has run out and an empty particle list. The
// test lets the time run out first and then empties the list by hand.
TEST(Modifiers, KillWithParticlesFiresOnceAfterFiveSeconds) {
    ParticleData d;
    const auto doomed = d.actor("Doomed", {}, {}, {0, 0, 0}, 6);
    // The link names the data object, yet the victim checked below is its copy in the scene, so
    // the reference has to be resolved to that copy.
    const auto kill = d.modifier(modifier("KillWithParticles"), ParticleData::named({doomed}));
    const auto manual = d.modifier(modifier("ManualParticleSpawner"));
    // The kill is second in the list, so its countdown is in states[1].
    d.actor("Emitter", {d.renderer("BillboardedQuad", d.generator({manual, kill}))});
    ParticleScene s(d);
    GameObject* victim = s.enter("Doomed");
    GameObject* o = s.enter("Emitter");
    s.tick();  // the instance is made: 5000 ms to go
    game::ParticleInstance& inst = s.instance(o);
    auto* queue = s.ps().requests(o, s.data_ref("BillboardedQuad"), s.data_ref("ManualParticleSpawner"));
    game::SpawnRequest r;
    // Longer than the 5000 ms countdown, so the particle is still there when the time is up.
    r.life = 6000;
    queue->push_back(r);
    // 250 ticks of the default 20 ms bring the countdown to exactly 0.
    s.tick(250);  // 5000 ms of steps
    EXPECT_EQ(inst.states[1].countdown, 0.0f);
    EXPECT_FALSE(victim->destroyed) << "a particle is left: the kill waits";
    inst.particles.clear();
    s.tick();
    EXPECT_TRUE(victim->destroyed) << "destroyed in the step that condemned it";
    // After firing, the countdown is parked at this value. Ten more ticks leave it unchanged, so
    // it neither runs down nor fires again.
    EXPECT_EQ(inst.states[1].countdown, 999999.0f);
    EXPECT_TRUE(s.ps().objects_to_destroy.empty());
    s.tick(10);
    EXPECT_EQ(inst.states[1].countdown, 999999.0f) << "once";
}

// The target selects which field of the particle receives the curve's value. Fields that are not
// the target must keep their birth values, size 1 and rotation 0.
TEST(Modifiers, ValueFunctionsByTarget) {
    struct Case {
        const char* name;
        std::uint32_t target;
        float size;
        float rotation;
        // Expected draws over the birth and one more step. An extra or missing draw would shift
        // the random values that follow it.
        std::uint64_t draws;
    };
    // Only the last row draws: a turn at birth picks its angle by chance, which shows in the
    // orientation and not in size or rotation.
    const Case cases[] = {
        {"MiscellaneousParticleFunctions", 0, 2.5f, 0.0f, 0},
        {"MiscellaneousParticleFunctions", 1, 1.0f, 2.5f, 0},
        {"MiscellaneousParticleFunctions", 2, 1.0f, 0.0f, 0},
        {"MiscellaneousNewParticleFunctions", 3, 1.0f, 0.0f, 0},
        {"MiscellaneousNewParticleFunctions", 2, 1.0f, 0.0f, 1},
    };
    for (const Case& c : cases) {
        qb::ParticleModifierDef f = modifier(c.name);
        f.function_mode = c.target;
        f.curve.constant = 2.5f;
        Modifying m({f});
        const std::uint64_t before = m.draws();
        m.born({0, 0, 0});
        m.step();
        EXPECT_EQ(m.inst->particles[0].size, c.size) << c.name << " " << c.target;
        EXPECT_EQ(m.inst->particles[0].rotation, c.rotation) << c.name << " " << c.target;
        EXPECT_EQ(m.draws() - before, c.draws) << c.name << " " << c.target;
    }
}

TEST(Modifiers, ATurnAtBirthAboutAnAxis) {
    qb::ParticleModifierDef f = modifier("MiscellaneousNewParticleFunctions");
    f.function_mode = 2;  // about the third axis: the first two turn
    f.curve.constant = 90;
    Modifying m({f});
    // Taken before the birth, so its first value is the one the birth will use.
    Draws r(m.scene->w());
    const Particle& p = m.born({0, 0, 0});
    // The curve's 90 is the full width of the range, centred on 0. A draw of 0.75 gives (0.75 -
    // 0.5) * 90 = 22.5 degrees.
    const float angle = (r.next() - 0.5f) * 90.0f * kPi / 180.0f;
    EXPECT_EQ(p.orientation[0], (Vec3{std::cos(angle), std::sin(angle), 0}));
    EXPECT_EQ(p.orientation[1], (Vec3{-std::sin(angle), std::cos(angle), 0}));
    EXPECT_EQ(p.orientation[2], (Vec3{0, 0, 1}));
}

TEST(Modifiers, NewParticleOrientationsAndVelocities) {
    qb::ParticleModifierDef n = modifier("NewParticleModifier");
    n.switches = {1, 1, 5, 0};  // a random rotation, facing away, outwards at the speed
    n.new_values = {2, 0};
    Modifying m({n}, "BillboardedQuad", {}, {1, 0, 0});
    Draws r(m.scene->w());
    // The object is at (1, 0, 0), so outwards from it is (0, 0, 3), normalised to (0, 0, 1). At
    // speed 2 the velocity is (0, 0, 2).
    const Particle& p = m.born({1, 0, 3});
    EXPECT_EQ(p.rotation, r.next());
    EXPECT_EQ(p.orientation[2], (Vec3{0, 0, 1}));
    EXPECT_EQ(p.orientation[1], (Vec3{0, 1, 0}));
    EXPECT_EQ(p.velocity, (Vec3{0, 0, 2}));

    qb::ParticleModifierDef random = modifier("NewParticleModifier");
    random.switches = {0, 3, 3, 0};  // a random frame and a random velocity
    random.new_values = {1, 0};
    Modifying m3({random});
    Draws r3(m3.scene->w());
    const std::uint64_t before = m3.draws();
    const Particle& q = m3.born({0, 0, 0});
    // Three draws for the frame and then three for the velocity; the replay below depends on this
    // order.
    EXPECT_EQ(m3.draws() - before, 6u);
    // Separate declarators are evaluated from left to right, so a, b and g take the draws in
    // order. As arguments of one call their order would be open.
    const float a = r3.next() * kPi, b = r3.next() * kPi, g = r3.next() * kPi;
    EXPECT_EQ(q.orientation[0], (Vec3{std::cos(b) * std::cos(g), std::cos(b) * std::sin(g), -std::sin(b)}));
    EXPECT_EQ(q.orientation[2][2], std::cos(a) * std::cos(b));
    // The range of 1 is centred on 0, so a component lies within half a unit either way.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(q.velocity[i], 0.0f + (r3.next() - 0.5f) * 1.0f) << i;
}

TEST(Modifiers, InheritedVelocityIsLimitedAndScaled) {
    qb::ParticleModifierDef n = modifier("NewParticleModifier");
    n.switches = {0, 4, 0, 0};  // along the object's motion, velocity mode 0
    n.new_flags = {true, true};  // inherit and add
    n.new_range = {1, 0.5f};  // at most 1 unit per ms, half of it
    Modifying m({n});
    m.o->has_fighter_stats = true;
    m.o->momentum = {64, 0, 0};  // 4 units per ms
    game::SpawnRequest r;
    r.life = 1000;
    m.ps().control(m.inst->generators[0]).requests.push_back(r);
    m.step();
    const Particle& p = m.inst->particles[0];
    // The momentum counts as 4 units per ms, the limit cuts that to 1, and the factor 0.5 leaves
    // 0.5. Limiting comes before scaling; the other way round would give 1.
    EXPECT_EQ(p.velocity, (Vec3{0.5f, 0, 0}));
    EXPECT_EQ(p.orientation[2], (Vec3{1, 0, 0}));
}

TEST(Modifiers, MomentumAndAccelerationAtBirth) {
    qb::ParticleModifierDef ma = modifier("MomentumAndAcceleration");
    ma.momentum_factor = {0, 0, 0};
    ma.acceleration = {0, 2, 0};  // variation on y only
    ma.velocity_offset = {1, 0, 0};
    Modifying m({ma});
    Draws r(m.scene->w());
    // The first nine numbers are the object's axes, three to a row. Local x becomes (0, 1, 0) and
    // local y becomes (-1, 0, 0).
    m.o->local.m = {0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0};  // x turns to y
    const std::uint64_t before = m.draws();
    const Particle& p = m.born({0, 0, 0});
    EXPECT_EQ(m.draws() - before, 1u) << "one draw: only y varies";
    const float y = (r.next() - 0.5f) * 2.0f;
    // The local velocity (1, y, 0) is turned by the object's axes into (-y, 1, 0). The variation
    // is therefore added before the turn.
    EXPECT_EQ(p.velocity, (Vec3{0.0f * 1.0f + y * -1.0f, 1.0f * 1.0f + y * 0.0f, 0}));
}

TEST(Modifiers, MomentumAndAccelerationModes) {
    struct Case {
        std::uint32_t mode;
        Vec3 velocity;  // after one 20-ms step from rest at (10, 0, 0), birth at (10, 0, 0), strength 2
    };
    const float dt = 20;
    const float phi = 0.0f * kPi / 180.0f + kPi / 2.0f;  // a swirl at angle 0 turns a quarter
    const float c3 = std::cos(phi), s3 = std::sin(phi);
    // The swirl turns the offset (10, 0) by a quarter, so the push is about 10 * 2 * 20 / 1e6 =
    // 0.0004 along y. The cosine is kept because the float quarter turn does not make it exactly
    // 0.
    const Case cases[] = {
        {3, {(10.0f * c3 - 0.0f * s3) * 2.0f * dt / 1e6f, (10.0f * s3 + 0.0f * c3) * 2.0f * dt / 1e6f, 0}},
        {5, {0, -(2.0f * dt * 9.6e-06f), 0}},
        {6, {-(10.0f * 2.0f * dt / 1000.0f), 0, 0}},
        {7, {-(10.0f * 2.0f * dt / 1000.0f), 0, 0}},
        {9, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        qb::ParticleModifierDef ma = modifier("MomentumAndAcceleration");
        ma.momentum_factor = {0, 0, 0};
        ma.momentum_mode = c.mode;
        ma.momentum_values = {2, 0};
        Modifying m({ma});
        Particle& p = m.born({10, 0, 0});
        // Clears what the birth gave, so the velocity compared below comes from one step alone.
        p.velocity = {0, 0, 0};
        m.step();
        EXPECT_EQ(m.inst->particles[0].velocity, c.velocity) << c.mode;
    }
}

TEST(Modifiers, RotatorModes) {
    struct Case {
        std::uint32_t mode;
        float rotation;
    };
    // Modes 1 and 3 scale with the step time and both reach 20 here. Mode 4 gives curve plus
    // value, 2.5, whatever the step time, and mode 2 leaves the rotation at 0.
    const Case cases[] = {{1, 0.5f * 2.0f * 20.0f}, {3, 1.0f * 2.0f * 0.5f * 20.0f}, {4, 0.5f + 2.0f}, {2, 0}};
    for (const Case& c : cases) {
        qb::ParticleModifierDef rot = modifier("Rotator");
        rot.rotator_mode = c.mode;
        rot.rotator_value = 2;  // the scale
        rot.curve.constant = 0.5f;
        Modifying m({rot});
        m.born({0, 0, 0});
        m.inst->particles[0].rotation = 0;
        m.step();
        EXPECT_EQ(m.inst->particles[0].rotation, c.rotation) << c.mode;
    }
}

TEST(Modifiers, PushDownAlongAnAxisOfTheObject) {
    qb::ParticleModifierDef push = modifier("PushDownZModifier");
    push.push_down_value = 10;
    push.push_down_mode = 4;  // the second axis, fading with age
    Modifying m({push});
    m.o->local.m = {1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 0, 0};  // y turns to z
    m.born({0, 0, 0}, 100);
    m.step();  // an age step of 0.2, at age 0.2
    const Particle& p = m.inst->particles[0];
    EXPECT_FLOAT_EQ(p.age, 0.2f);
    // The step moves it 0.2 * 10 * (1 - 0.2) = 1.6 along the turned axis. The particle's own age
    // fields are used so that the rounding agrees.
    EXPECT_EQ(p.position, (Vec3{0, 0, p.age_step * 10.0f * (1.0f - p.age)}));
}

TEST(Modifiers, BoxWrapKeepsParticlesInside) {
    qb::ParticleModifierDef wrap = modifier("RandomBoxSpawner");
    wrap.bounds_min = {-5, -5, -5};
    wrap.bounds_max = {5, 5, 5};
    wrap.wrap = {true, false, false};
    Modifying m({wrap}, "BillboardedQuad", {}, {100, 0, 0});
    m.born({100, 0, 0}).velocity = {0.6f, 0.6f, 0};  // 12 along x and y in the next step
    m.step();
    // The box is centred on the object, so x runs from 95 to 105. 100 + 12 = 112 lies outside and
    // comes back by the box width of 10 to 102.
    EXPECT_EQ(m.inst->particles[0].position[0], 112.0f - 10.0f);
    EXPECT_EQ(m.inst->particles[0].position[1], 12.0f) << "not wrapped";
    // At this size adding 10 does not change a float, so bringing the particle back one box width
    // at a time would never end.
    m.inst->particles[0].position[0] = -1e30f;
    m.step();
    EXPECT_GE(m.inst->particles[0].position[0], 95.0f) << "far away it ends at the edge, never looping for ever";
}

TEST(Modifiers, AutoExternalSpawnerForwardsNewParticles) {
    ParticleData d;
    // The same spawner object sits in the receiver's generator and is named by the sender's link;
    // that is the whole connection between the two.
    auto receiving = d.modifier(modifier("ManualParticleSpawner"));
    auto receiver = d.renderer("BillboardedQuad", d.generator({receiving}));
    receiver.name("Receiver");
    d.actor("Receiving", {receiver}, {}, {0, 0, 0}, 6);
    qb::ParticleModifierDef forward = modifier("AutoExternalSpawner");
    forward.head_values = {4, 0, 0};  // four at once
    forward.life_span = 100;
    forward.spawn_size = 2;
    forward.external_counts = {2, 0};  // every second serial
    forward.external_values = {0.5f, 3};  // half the size, three times the life
    auto sender = d.renderer("BillboardedQuad", d.generator({d.modifier(forward, ParticleData::named({receiving}))}));
    sender.name("Sender");
    d.actor("Emitter", {sender}, {}, {1, 2, 3}, 6);
    ParticleScene s(d);
    GameObject* r = s.enter("Receiving");
    GameObject* o = s.enter("Emitter");
    // After two ticks the forwarded requests are still waiting in the queue; the third tick below
    // lets the receiver turn them into particles.
    s.tick(2);
    GameObject* spawner = s.w().referent(o, s.data_ref("ManualParticleSpawner"));
    ASSERT_NE(spawner, nullptr);
    const auto& forwarded = s.ps().control(spawner).requests;
    ASSERT_EQ(forwarded.size(), 2u) << "serials 0 and 2";
    EXPECT_EQ(forwarded[0].position, (Vec3{1, 2, 3}));
    EXPECT_EQ(forwarded[0].size, 0.5f * 2.0f);
    // The life is recovered from the age rate 1 / 100 and then tripled to 300. The double
    // reciprocal is kept so that the expected value rounds the same way.
    EXPECT_EQ(forwarded[0].life, (1.0f / (1.0f / 100.0f)) * 3.0f);
    EXPECT_FALSE(forwarded[0].relative);
    s.tick();
    EXPECT_EQ(s.instance(r).particles.size(), 2u) << "the receiver's manual spawner takes them";
}

TEST(Modifiers, TrianglesAtBirth) {
    qb::ParticleRendererDef def;
    def.corner_base = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    def.corner_range = {0, 0, 0, 0, 0, 0, 0, 0, 2};
    def.triangle_params = {0, 0, 0, 0.5f};  // texture scale
    def.triangle_modes = {0, 0};  // the particle's frame, texture from x and y
    Modifying m({}, "FourFaceTriangle", {false, false, false, true}, {0, 0, 0}, def);
    Draws r(m.scene->w());
    game::SpawnRequest req;
    req.life = 100;
    req.size = 2;
    m.ps().control(m.inst->generators[0]).requests.push_back(req);
    const std::uint64_t before = m.draws();
    m.step();
    // Eight of the nine ranges are 0, yet nine corner values are drawn. Unlike the momentum
    // variation above, a zero range does not save a draw here.
    EXPECT_EQ(m.draws() - before, 11u) << "the texture offset and nine corner values";
    const Particle& p = m.inst->particles[0];
    // The texture offset is drawn before the corners, so u and v must be read first.
    const float u = r.next(), v = r.next();
    float c[9];
    for (int i = 0; i < 9; ++i)
        c[i] = (def.corner_base[std::size_t(i)] + def.corner_range[std::size_t(i)] * r.next()) * 2.0f;
    // Only the last component varies: with a draw of 0.25 it is (1 + 2 * 0.25) * 2 = 3. The size
    // of 2 scales base and range alike.
    EXPECT_EQ(p.triangle[2], (Vec3{c[6], c[7], c[8]}));
    // Texture coordinates come from the scaled corner: corner 0 is (2, 0, 0), which gives (1 + u,
    // v).
    EXPECT_EQ(p.triangle_uv[0], (std::array<float, 2>{c[0] * 0.5f + u, c[1] * 0.5f + v}));
    EXPECT_EQ(p.texture_offset, (std::array<float, 2>{u, v}));
}

}  // namespace
