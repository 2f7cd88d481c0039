// Births: the step's preparation, timed emission, bursts, each spawner's
// placement, beams, bolts and manual requests, with the exact draws of the
// game's generator that each makes, and the birth cap.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <numbers>

#include "game/world/random.h"
#include "particle_fixture.h"

namespace {

using game::GameObject;
using game::Particle;
using game::ParticleInstance;
using particles_test::Draws;
using particles_test::modifier;
using particles_test::ParticleData;
using particles_test::ParticleScene;

// A float, so the angles expected below are computed in the same precision as the positions they
// are compared with exactly.
constexpr float kPi = std::numbers::pi_v<float>;

// One renderer with the given spawners and modifiers on an actor "Emitter"
// (at `at`), stepped by hand: the instance is made after the generator was
// seeded, and step(t) steps it to scene time t.
struct Spawning {
    // Declared before `scene`, so it is destroyed after it and the data outlives the scene made
    // from it.
    ParticleData d;
    std::unique_ptr<ParticleScene> scene;
    GameObject* o = nullptr;
    ParticleInstance* inst = nullptr;

    explicit Spawning(const std::vector<qb::ParticleModifierDef>& modifiers,
                      const std::string& kind = "BillboardedQuad", const std::array<bool, 8>& flags = {},
                      const std::array<float, 3>& at = {0, 0, 0},
                      const std::function<void(ParticleData&, std::vector<particles_test::Object>&)>& more = {}) {
        std::vector<particles_test::Object> objects;
        // Runs first because the modifiers below link to the objects it adds, such as a mesh or a
        // target actor.
        if (more) more(d, objects);
        std::vector<particles_test::Object> mods;
        // Generators keep this order, so `inst->generators[i]` and `inst->states[i]` belong to the
        // i-th modifier passed in.
        for (const auto& m : modifiers) mods.push_back(d.modifier(m, links_for(m, objects)));
        d.actor("Emitter", {d.renderer(kind, d.generator(mods, flags))}, {}, at);
        scene = std::make_unique<ParticleScene>(d);
        for (const auto& name : {"Target"})
            if (has(name)) scene->enter(name);
        o = scene->enter("Emitter");
        // Seeding comes before the instance because making the instance already draws, once for a
        // new spawner's clock. Seeded later, the clock would depend on earlier draws.
        game::crt_srand(scene->w(), 4321);
        inst = &scene->instance(o);
    }

    // Looks a name up in the stored file, so that only the tests which added a "Target" have it
    // entered into the scene.
    bool has(const std::string& name) {
        const qb::ObjectsFile* file = scene->w().data.file("P");
        for (const auto& info : file->objects)
            if (info.name == name) return true;
        return false;
    }

    // Only the mesh and bolt spawners take links to other objects. The rest get an empty block,
    // even where a test added objects.
    static testkit::Bytes links_for(const qb::ParticleModifierDef& m,
                                    const std::vector<particles_test::Object>& objects) {
        if (objects.empty()) return {};
        if (m.name == "MeshSpawner" || m.name == "LighteningSpawner") return ParticleData::named(objects);
        return {};
    }

    game::ParticleSystem& ps() { return scene->ps(); }
    // Steps the instance directly instead of ticking the scene, so a test chooses the exact scene
    // time and nothing else moves the instance on.
    void step(float t) { ps().step(*inst, t); }
    std::vector<Particle>& particles() { return inst->particles; }
    // A running count from before the first step, so tests take the difference around a step to
    // learn what that step drew.
    std::uint64_t draws() const { return scene->ps().random_draws(); }
};

// Size runs from 2 to 3 and the place lies in a unit box. With no time variation set, the clock
// starts at exactly `spawn_time`, which the timing tests rely on.
qb::ParticleModifierDef box(float spawn_time, float life) {
    qb::ParticleModifierDef m = modifier("RandomBoxSpawner");
    m.spawn_time = spawn_time;
    m.life_span = life;
    m.spawn_size = 2;
    m.spawn_size_variation = 1;
    m.spawning = true;
    m.bounds_max = {1, 1, 1};
    return m;
}

// A spawner that places at the origin and draws nothing for it.
qb::ParticleModifierDef plain(float spawn_time, float life) {
    // Timed births still draw a size, a life and an interval, three numbers each, even though
    // there is no variation to apply.
    qb::ParticleModifierDef m = modifier("PlainSpawner");
    m.spawn_time = spawn_time;
    m.life_span = life;
    m.spawn_size = 1;
    m.spawning = true;
    return m;
}

TEST(Spawners, AZeroStepDoesNothingAndALongOneCountsAsOneSecond) {
    Spawning sp({box(10, 100)});
    const std::uint64_t made = sp.draws();
    EXPECT_EQ(made, 1u) << "the new spawner's clock";
    sp.step(0);
    EXPECT_TRUE(sp.particles().empty());
    EXPECT_EQ(sp.draws(), made);
    // Two values are kept apart: the step's length is cut to 1000 ms, while the last step time
    // takes the real 5000. The lost four seconds are therefore not caught up later.
    sp.step(5000);
    EXPECT_EQ(sp.inst->step_length, 1000.0f);
    EXPECT_EQ(sp.inst->last_step_time, 5000.0f);
    // The time is still taken over, so the following step would be measured from 4000.
    sp.step(4000);
    EXPECT_EQ(sp.inst->step_length, 0.0f) << "time going back is no step";
    EXPECT_EQ(sp.inst->last_step_time, 4000.0f);
}

TEST(Spawners, TimedEmissionDrawsSizeLifeIntervalThenPlaces) {
    Spawning sp({box(10, 100)});
    // Must be made before the step: it then yields the same numbers, in the same order, that the
    // step is about to draw.
    Draws r(sp.scene->w());
    const std::uint64_t before = sp.draws();
    sp.step(25);  // the clock, 10 at first, runs 15 ms over: two births
    ASSERT_EQ(sp.particles().size(), 2u);
    // The expected draws are separate statements in the order the step makes them. A variation of
    // zero still uses up a number, which is why `0.0f * r.next()` stays in the formula; dropping
    // it would shift each later value.
    const float size1 = 2.0f + 1.0f * r.next();
    const float rate1 = 1.0f / (100.0f + 0.0f * r.next() + 1.0f);
    r.next();  // the interval
    const float size2 = 2.0f + 1.0f * r.next();
    const float rate2 = 1.0f / (100.0f + 0.0f * r.next() + 1.0f);
    r.next();
    const Particle& a = sp.particles()[0];
    const Particle& b = sp.particles()[1];
    EXPECT_EQ(a.size, size1);
    EXPECT_EQ(a.age_rate, rate1);
    // The clock goes from 10 to -15, and the first birth lies 15 ms before the end of the 25 ms
    // step. Adding the interval gives -5, hence 5/25 for the second birth. The fraction counts
    // back from the step's end.
    EXPECT_EQ(a.birth_fraction, 15.0f / 25.0f);
    EXPECT_EQ(a.age, 5.0f * rate1) << "born 5 ms before the clock ran out";
    EXPECT_EQ(a.age_step, a.age);
    EXPECT_EQ(b.size, size2);
    EXPECT_EQ(b.age_rate, rate2);
    EXPECT_EQ(b.birth_fraction, 5.0f / 25.0f);
    EXPECT_EQ(b.age, 0.0f);
    EXPECT_EQ(a.serial, 0);
    EXPECT_EQ(b.serial, 1);
    // The places are drawn only after both births have taken their numbers, particle by particle
    // and x, y, z within each. Placing each one at its birth would give other values.
    for (const Particle& p : sp.particles()) {
        EXPECT_EQ(p.flags, Particle::kAlive | Particle::kBorn);
        for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(p.position[axis], 0.0f + (1.0f - 0.0f) * r.next());
        EXPECT_EQ(p.birth_position, p.position);
    }
    EXPECT_EQ(sp.draws() - before, 12u) << "three per birth, three per place";
    // 10 - 25 + 10 + 10 = 5: the remainder carries into the next step.
    EXPECT_EQ(sp.inst->states[0].clock, 5.0f);
}

TEST(Spawners, ZeroIntervalsGiveOneParticlePerStepAndZeroLifeBecomesOneMillisecond) {
    qb::ParticleModifierDef m = plain(0, 0);
    m.head_values = {0, 0, 2};  // two extra particles per emission
    Spawning sp({m});
    const std::uint64_t before = sp.draws();
    // An interval of zero never brings the clock forward, so the emission stops after one round:
    // one particle and its two extras.
    sp.step(20);
    EXPECT_EQ(sp.particles().size(), 3u);
    // The life is raised in the control itself, not just in the birth's arithmetic, so it stays 1
    // afterwards.
    EXPECT_EQ(sp.ps().control(sp.inst->generators[0]).LifeSpan, 1.0f);
    EXPECT_EQ(sp.draws() - before, 3u + 2 * 2u) << "size, life, interval; size, life for each extra";
    sp.step(40);
    EXPECT_EQ(sp.particles().size(), 3u) << "one life of 1 ms: the first three died";
    // Serials go on counting over deaths: the first three took 0 to 2.
    EXPECT_EQ(sp.particles().front().serial, 3);
}

TEST(Spawners, AfterALongPauseAboutOneLifesWorthIsBorn) {
    Spawning sp({plain(10, 100)});
    // The pause is ten times the life of 100 ms. Without the clamp there would be about a hundred
    // births at intervals of 10 ms, most of them dead on arrival; one life divided by the interval
    // gives ten.
    sp.step(1000);
    EXPECT_EQ(sp.particles().size(), 10u) << "the clock was clamped to one life";
    EXPECT_EQ(sp.particles().front().birth_fraction, 1.0f);
}

TEST(Spawners, BurstsAndTheInitialBurst) {
    qb::ParticleModifierDef m = plain(10, 50);
    // Timed emission is off, so the births below come from bursts alone, which do not need it.
    m.spawning = false;
    m.head_values = {3, 0, 0};  // initial bursts
    Spawning sp({m});
    // Queued when the instance is made, before any step has run.
    EXPECT_EQ(sp.inst->states[0].queued_bursts, 3);
    const std::uint64_t before = sp.draws();
    sp.step(20);
    EXPECT_EQ(sp.particles().size(), 3u);
    EXPECT_EQ(sp.draws() - before, 9u) << "a size drawn twice and a life, per burst";
    // A burst's rate is one over the life itself. Timed births add 1 ms to the life first, as the
    // 100 + 1 in the timed emission test shows.
    EXPECT_EQ(sp.particles().front().age_rate, 1.0f / 50.0f);
    // Bursts can also be asked for through the control. The first three are 20 ms into a life of
    // 50 at the next step, so they still count: 3 + 2 = 5.
    sp.ps().control(sp.inst->generators[0]).bursts = 2;
    sp.step(40);
    EXPECT_EQ(sp.particles().size(), 5u);
}

TEST(Spawners, TheBirthCapEndsRunawayEmissions) {
    struct Case {
        const char* what;
        float spawn_time;
        float variation;
        std::size_t births;
    };
    // In the last two cases the clock cannot climb back above zero. 1e-30 is lost when added to a
    // clock of -100, and -5 plus at most 3 is still negative. The cap is then what ends the loop.
    const Case cases[] = {
        {"a sound interval: one life's worth", 10, 0, 10},
        {"a tiny positive interval", 1e-30f, 0, game::ParticleSystem::kMaxBirths},
        {"a negative interval with a positive variation", -5, 3, game::ParticleSystem::kMaxBirths},
    };
    for (const Case& c : cases) {
        qb::ParticleModifierDef m = plain(c.spawn_time, 100);
        m.spawn_time_variation = c.variation;
        Spawning sp({m});
        const std::uint64_t before = sp.draws();
        sp.step(1000);
        EXPECT_EQ(sp.particles().size(), c.births) << c.what;
        // Three draws per birth also when capped, so the generator is not advanced for births that
        // were refused.
        EXPECT_EQ(sp.draws() - before, 3 * c.births) << c.what;
    }
}

TEST(Spawners, ABurstOfTwoBillionIsCutAtTheCap) {
    qb::ParticleModifierDef m = plain(10, 100);
    m.spawning = false;
    Spawning sp({m});
    // Kept as a reference, so the count the step leaves behind can be read from it.
    game::ModifierControl& c = sp.ps().control(sp.inst->generators[0]);
    c.bursts = INT_MAX;
    sp.step(20);
    EXPECT_EQ(sp.particles().size(), game::ParticleSystem::kMaxBirths);
    EXPECT_EQ(c.bursts, 0) << "the rest is dropped, not carried";
    sp.step(40);
    // The particles of the first step are 20 ms into a life of 100, so an unchanged size means the
    // second step bore nothing.
    EXPECT_EQ(sp.particles().size(), game::ParticleSystem::kMaxBirths);
}

// Spawners that each bear their cap in every step, of particles that live
// on, fill their instance and no more: its step costs what its cap does,
// however many spawners it has and however long it runs. A manual request
// past a full instance waits.
TEST(Spawners, AnInstanceHoldsAtMostItsCap) {
    constexpr std::size_t cap = game::ParticleSystem::kMaxParticles;
    // The tiny interval makes each such spawner reach its birth cap in a step, and the life of 1e9
    // ms keeps deaths from making room.
    const qb::ParticleModifierDef fast = plain(1e-30f, 1e9f);
    qb::ParticleModifierDef manual = modifier("ManualParticleSpawner");
    Spawning sp({fast, fast, fast, manual});
    // Index 3 is the manual spawner, after the three fast ones. They have filled the instance by
    // the time its requests would be served.
    auto& queue = sp.ps().control(sp.inst->generators[3]).requests;
    queue.assign(5, game::SpawnRequest{});
    for (std::uint32_t ms = 20; ms <= 100; ms += 20) {
        sp.step(float(ms));
        EXPECT_EQ(sp.particles().size(), cap) << ms;
    }
    EXPECT_EQ(queue.size(), 5u) << "requests wait for room";

    // One spawner at the birth cap, of particles that outlive their step
    // but not the next, bears its cap in every step.
    Spawning brief({plain(1e-30f, 25)});
    for (std::uint32_t ms = 20; ms <= 100; ms += 20) {
        brief.step(float(ms));
        // `spawned` must equal the cap after each step, so it counts the births of one step and
        // does not add up over the run.
        EXPECT_EQ(brief.inst->spawned, std::int32_t(game::ParticleSystem::kMaxBirths)) << ms;
    }
}

TEST(Spawners, MeshVertexOrders) {
    struct Case {
        std::uint32_t order;
        std::vector<float> xs;  // vertex x of the births, one per step
        bool spawning_after;
    };
    // Order 2 moves on by two vertices and wraps around: indexes 0, 2, then 4 - 3 = 1, then 0
    // again, which gives x of 1, 3, 2, 1. Orders 3 and 4 make a single pass, and its end switches
    // the instance's spawning off.
    const Case cases[] = {
        {1, {1, 2, 3, 1, 2}, true},
        {2, {1, 3, 2, 1, 3}, true},
        {3, {1, 2, 3}, false},  // the last vertex too, then the pass ends
        {4, {3, 2, 1}, false},  // backward from the last vertex
    };
    for (const Case& c : cases) {
        qb::ParticleModifierDef m = modifier("MeshSpawner");
        // The interval equals the step, so the first step brings the clock to exactly 0, which is
        // no birth yet. Six steps therefore give five births in the endless orders.
        m.spawn_time = 20;
        m.life_span = 10000;
        m.spawning = true;
        m.mesh_counts = {0, c.order};
        Spawning sp({m}, "BillboardedQuad", {}, {0, 0, 0}, [](ParticleData& d, auto& objects) {
            objects.push_back(d.mesh({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}));
        });
        std::vector<float> xs;
        for (int step = 1; step <= 6; ++step) {
            // The long life means that nothing dies here, so a larger size is a birth, and the
            // newest particle is at the back.
            const std::size_t n = sp.particles().size();
            sp.step(20.0f * float(step));
            if (sp.particles().size() > n) xs.push_back(sp.particles().back().position[0]);
        }
        EXPECT_EQ(xs, c.xs) << "order " << c.order;
        EXPECT_EQ(sp.inst->spawning, c.spawning_after) << "order " << c.order;
    }
}

TEST(Spawners, AOneWayPassKeepsWhatItPlacedAndStartsAgainWhenSwitchedOn) {
    qb::ParticleModifierDef m = modifier("MeshSpawner");
    // The births come from the initial bursts alone, so all five ask for a vertex in the same
    // step.
    m.spawning = false;
    m.life_span = 10000;
    m.mesh_counts = {0, 3};
    m.head_values = {5, 0, 0};  // five at once over three vertices
    Spawning sp({m}, "BillboardedQuad", {}, {0, 0, 0}, [](ParticleData& d, auto& objects) {
        objects.push_back(d.mesh({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}));
    });
    sp.step(20);
    ASSERT_EQ(sp.particles().size(), 3u) << "the two past the last vertex have no place";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sp.particles()[std::size_t(i)].position[0], float(i + 1));
    EXPECT_FALSE(sp.inst->spawning);
    // The cursor is back at the first vertex, so a new pass needs nothing reset but the switch.
    EXPECT_EQ(sp.inst->states[0].cursor, 0);

    // The pass that ended switched the instance off, so it is switched on before more bursts are
    // asked for. Two bursts do not finish the three vertices, and it stays on.
    sp.ps().set_spawning(sp.o, true);
    sp.ps().control(sp.inst->generators[0]).bursts = 2;
    sp.step(40);
    ASSERT_EQ(sp.particles().size(), 5u);
    EXPECT_EQ(sp.particles()[3].position[0], 1.0f) << "a new pass from the first vertex";
    EXPECT_EQ(sp.particles()[4].position[0], 2.0f);
    EXPECT_TRUE(sp.inst->spawning);
}

TEST(Spawners, RandomVertexAndAllVertices) {
    qb::ParticleModifierDef m = modifier("MeshSpawner");
    m.spawn_time = 20;
    m.life_span = 1000;
    m.spawning = true;
    // The first count asks for one birth at every vertex, once; the second is the vertex order,
    // where 0 picks at random.
    m.mesh_counts = {1, 0};
    Spawning sp({m}, "BillboardedQuad", {}, {0, 0, 0}, [](ParticleData& d, auto& objects) {
        objects.push_back(d.mesh({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}));
    });
    EXPECT_EQ(sp.inst->states[0].all_vertices, 1);
    Draws r(sp.scene->w());
    sp.step(30);
    // One timed birth (size, life, interval), four at every vertex (size
    // twice, life), then the timed one's random vertex.
    ASSERT_EQ(sp.particles().size(), 5u);
    // Skips the 15 draws made before the random vertex, because placing follows the births.
    for (int i = 0; i < 3 + 4 * 3; ++i) r.next();
    // Four vertices with x from 1 to 4: a draw of 0.6 gives floor(2.4) = 2, the third vertex, at x
    // = 3. The minimum keeps a draw of exactly 1 on the last vertex.
    const float vertex = std::min(std::floor(r.next() * 4.0f), 3.0f) + 1.0f;
    EXPECT_EQ(sp.particles()[0].position[0], vertex);
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(sp.particles()[std::size_t(i)].position[0], float(i));
        EXPECT_EQ(sp.particles()[std::size_t(i)].flags & Particle::kPlaced, 0u);
    }
    // The request is used up by the step, so the next one places only timed births.
    EXPECT_EQ(sp.inst->states[0].all_vertices, 0);
}

TEST(Spawners, TheBeamIsLaidOnceAlongZ) {
    qb::ParticleModifierDef m = modifier("BeamSpawner");
    m.life_span = 400;
    m.spawn_size = 1;
    // Starting at 1 with a spacing of 3, the particles stand at 1, 4 and 7. The next would be at
    // 10, which is the beam's length, and is not laid. Neither an interval nor the spawning switch
    // is set, as a beam does not need them.
    m.beam_vector_a = {10, 3, 0};  // length 10, spacing 3
    m.beam_vector_b = {0, 0, 1};  // no radius, starting at 1
    Spawning sp({m}, "BillboardedQuad", {}, {5, 0, 0});
    const std::uint64_t before = sp.draws();
    sp.step(20);
    ASSERT_EQ(sp.particles().size(), 3u);
    EXPECT_EQ(sp.draws() - before, 3 * 4u) << "size, spacing, size, life per particle";
    // The emitter stands at x = 5, so the beam starts from the object's place and runs along z.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(sp.particles()[i].position, (game::Vec3{5, 0, 1 + 3 * float(i)})) << i;
    sp.step(40);
    EXPECT_EQ(sp.particles().size(), 3u) << "laid once";
}

TEST(Spawners, ABeamWithARadiusDrawsAnAngleAndTwoRadii) {
    qb::ParticleModifierDef m = modifier("BeamSpawner");
    m.life_span = 400;
    m.beam_vector_a = {1, 0, 0};  // one particle: no spacing
    m.beam_vector_b = {2, 0.5f, 0};
    Spawning sp({m});
    Draws r(sp.scene->w());
    sp.step(20);
    ASSERT_EQ(sp.particles().size(), 1u);
    r.next();  // the first size
    // The angle is one of 256 steps of a full turn: a draw of 0.25 gives step 64, a quarter turn.
    // The remainder turns a draw of 1 into step 0.
    const float a = float(int(std::floor(r.next() * 256.0f)) % 256) * 2.0f * kPi / 256.0f;
    // x and y each draw a radius of their own, x first, so the point need not lie on a circle of
    // one radius. Separate statements keep the order of the draws fixed.
    const float x = std::sin(a) * (2.0f + 0.5f * r.next());
    const float y = std::cos(a) * (2.0f + 0.5f * r.next());
    EXPECT_EQ(sp.particles()[0].position[0], x);
    EXPECT_EQ(sp.particles()[0].position[1], y);
    EXPECT_EQ(sp.particles()[0].position[2], 0.0f);
}

TEST(Spawners, BoltsSplitToTheirTargetWithWeightsFromZeroToOne) {
    qb::ParticleModifierDef m = modifier("LighteningSpawner");
    m.life_span = 400;
    m.spawn_size = 1;
    m.head_values = {1, 0, 0};  // one burst
    // The bolt of length 8 is halved until no piece is longer than 3: 8 splits at 4, and the
    // halves of 4 split at 2 and 6. The pieces of 2 stay, which makes three split points.
    m.lightning_pair = {0.0f, 3.0f};  // no jitter, segments up to 3
    Spawning sp({m}, "BillboardedQuad", {}, {0, 0, 0}, [](ParticleData& d, auto& objects) {
        objects.push_back(d.actor("Target", {}, {}, {8, 0, 0}, 6));
    });
    const std::uint64_t before = sp.draws();
    sp.step(20);
    ASSERT_EQ(sp.particles().size(), 6u) << "the particle, the bolt's ends and three split points";
    const float xs[] = {0, 0, 2, 4, 6, 8};
    // The weight is the share of the way to the target, here x / 8. The burst's own particle is no
    // part of the bolt and has -1, which the next test shows to mean that it does not follow.
    const float weights[] = {-1, 0, 0.25f, 0.5f, 0.75f, 1};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(sp.particles()[i].position[0], xs[i]) << i;
        EXPECT_EQ(sp.particles()[i].follow_weight, weights[i]) << i;
        EXPECT_EQ(sp.particles()[i].serial, std::int32_t(i));
    }
    // The jitter is zero here, yet the split points still use up their numbers.
    EXPECT_EQ(sp.draws() - before, 3u + 3 * 3u) << "the burst, and three for each split point";
    EXPECT_TRUE(sp.inst->states[0].target_known);
}

TEST(Spawners, BoltsFollowTheirTarget) {
    qb::ParticleModifierDef m = modifier("LighteningSpawner");
    m.life_span = 400;
    m.head_values = {1, 0, 0};
    // A limit of 5 lets the length of 8 split once, as the halves of 4 are short enough: one
    // particle, two ends and a middle.
    m.lightning_pair = {0.0f, 5.0f};
    m.lightning_flags = {false, true};  // follow the target
    Spawning sp({m}, "BillboardedQuad", {}, {0, 0, 0}, [](ParticleData& d, auto& objects) {
        objects.push_back(d.actor("Target", {}, {}, {8, 0, 0}, 6));
    });
    sp.step(20);
    ASSERT_EQ(sp.particles().size(), 4u);
    GameObject* target = sp.scene->w().referent(sp.o, sp.scene->data_ref("Target"));
    ASSERT_NE(target, nullptr);
    // Element 10 is the y part of the placement's translation, as the target expected at the end
    // of the test shows.
    target->local.m[10] = 4;  // the target rises by 4
    sp.step(40);
    const float weights[] = {-1, 0, 0.5f, 1};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sp.particles()[i].follow_weight, weights[i]);
        // Points move by their share of the target's movement: the start stays, the middle rises
        // by 2 and the end by 4.
        EXPECT_EQ(sp.particles()[i].position[1], weights[i] < 0 ? 0.0f : 4.0f * weights[i]) << i;
    }
    EXPECT_EQ(sp.inst->states[0].target, (game::Vec3{8, 4, 0}));
}

TEST(Spawners, BoltsAreBounded) {
    struct Case {
        const char* what;
        float minimum;
        std::size_t particles;
    };
    // With a minimum of 0 just the particle and the bolt's two ends remain. With the tiny one the
    // depth limit ends the splitting: 16 levels give 1 + 2 + 4 and so on, 65535 split points in
    // total.
    const Case cases[] = {
        {"a minimum segment of 0 splits nothing", 0.0f, 3},
        {"a tiny one splits 16 levels deep", 1e-20f, 1 + 2 + (1u << 16) - 1},
    };
    for (const Case& c : cases) {
        qb::ParticleModifierDef m = modifier("LighteningSpawner");
        m.life_span = 400;
        m.head_values = {1, 0, 0};
        m.lightning_pair = {0.5f, c.minimum};
        Spawning sp({m}, "BillboardedQuad", {}, {0, 0, 0}, [](ParticleData& d, auto& objects) {
            objects.push_back(d.actor("Target", {}, {}, {8, 0, 0}, 6));
        });
        sp.step(20);
        // The full count may be more than one step can bear, so the expectation is cut at the
        // birth cap too.
        EXPECT_EQ(sp.particles().size(), std::min(c.particles, game::ParticleSystem::kMaxBirths)) << c.what;
    }
}

TEST(Spawners, ManualRequestsBecomeParticles) {
    qb::ParticleModifierDef m = modifier("ManualParticleSpawner");
    m.manual_flag = true;  // requests keep their orientation
    m.head_values = {0, 1, 0};  // sub-stepping: requests keep their time
    Spawning sp({m}, "BillboardedQuad", {}, {5, 0, 0});
    auto& queue = sp.ps().control(sp.inst->generators[0]).requests;
    game::SpawnRequest here;
    here.relative = true;
    here.position = {1, 2, 3};
    // A life of 0 gives an ageing rate of 0, so this particle never dies of age; the end of the
    // test relies on it.
    here.life = 0;
    here.size = 0.5f;
    here.alpha = 0.25f;
    here.rotation = 0.75f;
    game::SpawnRequest late;
    // Not marked relative, so this is a place in the scene, and the emitter's x of 5 is not added.
    late.position = {7, 7, 7};
    late.life = 100;
    // The step ends at 30, so the particle is 20 ms old when it first appears: 20 / 100 of its
    // life.
    late.time = 10;
    // A quarter turn about z, which differs from the unrotated axes and so shows that the
    // request's orientation was kept.
    late.orientation = {game::Vec3{0, 1, 0}, game::Vec3{-1, 0, 0}, game::Vec3{0, 0, 1}};
    queue = {here, late};
    const std::uint64_t before = sp.draws();
    sp.step(30);
    // Everything about such a particle comes from its request, so the generator is left alone.
    EXPECT_EQ(sp.draws(), before);
    EXPECT_TRUE(queue.empty());
    ASSERT_EQ(sp.particles().size(), 2u);
    const Particle& a = sp.particles()[0];
    EXPECT_EQ(a.position, (game::Vec3{6, 2, 3})) << "relative to the object";
    EXPECT_EQ(a.flags, Particle::kAlive | Particle::kBorn | Particle::kRelative);
    EXPECT_EQ(a.age_rate, 0.0f);
    EXPECT_EQ(a.size, 0.5f);
    EXPECT_EQ(a.alpha, 0.25f);
    EXPECT_EQ(a.rotation, 0.75f);
    const Particle& b = sp.particles()[1];
    EXPECT_EQ(b.position, (game::Vec3{7, 7, 7}));
    EXPECT_EQ(b.age, (30.0f - 10.0f) * (1.0f / 100.0f)) << "aged from the request's time";
    EXPECT_EQ(b.orientation[0], (game::Vec3{0, 1, 0}));
    // A hundred steps of 20 ms are two seconds, far past the life of 100 ms of the second request.
    for (int s = 1; s <= 100; ++s) sp.step(30.0f + 20.0f * float(s));
    ASSERT_EQ(sp.particles().size(), 1u) << "the one of life 0 never ages";
    EXPECT_EQ(sp.particles()[0].age, 0.0f);
}

TEST(Spawners, RequestsWaitWhileTheObjectIsNotStepped) {
    // Set up without the Spawning helper, because the object must be stepped by the scene's own
    // tick, which looks at whether it is rendered. Spawning steps its instance directly and would
    // pass that by.
    ParticleData d;
    const auto spawner = d.modifier(modifier("ManualParticleSpawner"));
    d.actor("Emitter", {d.renderer("BillboardedQuad", d.generator({spawner}))});
    ParticleScene s(d);
    GameObject* o = s.enter("Emitter");
    // The queue is found by the object, the renderer and the modifier, the way in for code that
    // does not hold the instance.
    auto* queue = s.ps().requests(o, s.data_ref("BillboardedQuad"), s.data_ref("ManualParticleSpawner"));
    ASSERT_NE(queue, nullptr);
    queue->push_back({});
    o->rendered = false;
    s.tick(3);
    EXPECT_EQ(queue->size(), 1u);
    o->rendered = true;
    s.tick();
    EXPECT_TRUE(queue->empty());
    EXPECT_EQ(s.instance(o).particles.size(), 1u);
}

TEST(Spawners, EllipsoidPlaces) {
    qb::ParticleModifierDef m = modifier("RandomEllipsoidSpawner");
    m.spawn_time = 20;
    m.life_span = 100;
    m.spawning = true;
    // The box from (-2, 0, 0) to (2, 2, 4) encloses the ellipsoid, so its centre is (0, 1, 2) and
    // its half extents are (2, 1, 2).
    m.bounds_min = {-2, 0, 0};
    m.bounds_max = {2, 2, 4};
    Spawning sp({m});
    Draws r(sp.scene->w());
    sp.step(30);
    ASSERT_EQ(sp.particles().size(), 1u);
    for (int i = 0; i < 3; ++i) r.next();  // size, life, interval
    game::Vec3 d;
    // Three draws from -1 to 1 give a direction, which is then brought to length 1.
    for (float& x : d) x = 2.0f * r.next() - 1.0f;
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (float& x : d) x = x / len;
    const game::Vec3 centre{0, 1, 2}, half{2, 1, 2};
    // Each axis draws its own share of the half extent, after the whole direction was drawn. That
    // makes nine draws with the three of the birth.
    for (int a = 0; a < 3; ++a) EXPECT_EQ(sp.particles()[0].position[a], centre[a] + r.next() * half[a] * d[a]) << a;

    // The override replaces the drawn share, so each offset is zero whatever the direction. The
    // clock stands at 10 after the first step, so 20 ms more give exactly one further birth.
    sp.ps().control(sp.inst->generators[0]).radius_override = 0.0f;
    sp.step(50);
    ASSERT_EQ(sp.particles().size(), 2u);
    EXPECT_EQ(sp.particles()[1].position, centre) << "a radius of 0 places at the centre";
}

TEST(Spawners, SubSteppedBirthsFollowTheObjectsMovement) {
    qb::ParticleModifierDef m = plain(20, 1000);
    m.head_values = {0, 1, 0};  // sub-stepping
    Spawning sp({m});
    // Movement is the difference between two placements, so one step must pass before the object
    // moves. The clock goes from 20 to 10 and nothing is born yet.
    sp.step(10);  // the placement is known from here on
    EXPECT_TRUE(sp.particles().empty());
    sp.o->local.m[9] = 10;  // the object moves 10 along x in the next step
    // The step is 20 ms long and the clock ends 10 ms below zero, so the fraction is 10 / 20. The
    // place is the object's new x less that share of its movement: 10 - 0.5 * 10 = 5.
    sp.step(30);  // the clock runs out halfway through it
    ASSERT_EQ(sp.particles().size(), 1u);
    EXPECT_EQ(sp.inst->movement[0], 10.0f);
    const Particle& p = sp.particles()[0];
    EXPECT_EQ(p.birth_fraction, 0.5f);
    EXPECT_EQ(p.position[0], 5.0f) << "where the object was when it was born";
}

}  // namespace
