// TARNEK_DEBUG_PARTICLES, read when the particle system is made: the child
// below runs a small scene of every traced kind in a process of its own.
#include <gtest/gtest.h>

#include "game/world/random.h"
#include "particle_fixture.h"
#include "testkit/child_test.h"

namespace {

using game::GameObject;
using particles_test::modifier;
using particles_test::ParticleData;
using particles_test::ParticleScene;

// Smoke from a box spawner with manual requests, a beam shown for three
// ticks, a trail, a spark and a lit attack trailer, for 60 ticks.
TEST(ParticleTraceChild, DISABLED_Run) {
    // GoogleTest skips DISABLED_ tests unless told to run them, so an ordinary run passes this one
    // by. Its names, positions and times appear in the expected text below, and a change to the
    // scene changes that text too.
    ParticleData d;
    qb::ParticleModifierDef smoke = modifier("RandomBoxSpawner");
    // At 20 ms a tick, 60 ticks last 1200 ms, and the last trace line counts 11 puffs. The life of
    // 10000 keeps them all, while the two requested ones, with 250 ms, are gone by then.
    smoke.spawn_time = 100;
    smoke.life_span = 10000;
    smoke.spawn_size = 1.5f;
    smoke.spawning = true;
    const auto manual = d.modifier(modifier("ManualParticleSpawner"));
    auto quad = d.renderer("BillboardedQuad", d.generator({d.modifier(smoke), manual}));
    quad.name("Puff");
    qb::ParticleModifierDef beam = modifier("BeamSpawner");
    beam.life_span = 10000;
    beam.spawn_size = 0.5f;
    // The trace reports length 3 and spacing 1, which lays three particles, at 0, 1 and 2 along z.
    beam.beam_vector_a = {3, 1, 0};
    auto ray = d.renderer("BillboardedQuad", d.generator({d.modifier(beam)}));
    ray.name("Ray");
    const auto root = d.actor("Stage", {}, {}, {0, 0, 0}, 6);
    d.actor("Chimney", {quad}, root, {1, 2, 3});
    d.actor("Lamp", {ray}, {}, {0, 0, 0}, 6);
    d.actor("Runner", {d.streamer({})}, {}, {0, 0, 0}, 6);
    ParticleScene s(d);
    game::World& w = s.w();
    GameObject* stage = s.enter("Stage");
    GameObject* lamp = s.enter("Lamp");
    s.enter("Runner");
    GameObject* bot = w.create("Bot", "Actor\\Creature\\QRV2Fighter");
    // A fixed seed makes each run draw the same numbers, as a comparison of whole output needs.
    game::crt_srand(w, 5);

    game::SparkEmitter e;
    e.object = w.create_child(nullptr, "Sparky", "SparkEffect");
    e.count = 2;
    s.ps().sparks.push_back(e);

    game::AttackTrailer& t = *s.ps().trailer(bot, 1);
    t.emitter = bot;
    t.ramp_toward({1, 0, 0, 0}, 1);
    for (int i = 0; i < 60; ++i) {
        // i counts from 0, so the lamp is shown in ticks 1 to 3 and no beam line comes after
        // those.
        if (i == 3) lamp->rendered = false;
        if (i == 10) {
            auto* queue =
                s.ps().requests(stage->children.at(0), s.data_ref("Puff"), s.data_ref("ManualParticleSpawner"));
            game::SpawnRequest r;
            r.position = {4, 5, 6};
            r.size = 0.5f;
            r.life = 250;
            // Two copies of one request, which the trace reports as a single line that spawns 2,
            // in tick 11.
            queue->assign(2, r);
        }
        // A creature tick whose count is the frame's, as the trailer trace needs.
        bot->tick_count = w.frame + 1;
        // The trail continues in ticks 56 to 58. Its lines start at 57, with the second point;
        // once the flag drops, the red fades from 1.00 to 0.88 and then 0.75.
        t.continuing = i >= 55 && i < 58;
        s.ps().tick_trailers(bot);
        w.tick(20);
    }
}

TEST(ParticleTrace, EveryKindTracesItsLines) {
    const std::string err = testkit::run_child_test("-u TARNEK_ADDONS TARNEK_DEBUG_PARTICLES=1", "ParticleTraceChild");
    // The whole output is compared, so an extra line, a missing one or a new order fails.
    EXPECT_EQ(err,
              "[particles 1] new instance of Ray on Lamp\n"
              "[particles 1] new instance of Puff on Chimney\n"
              "[sparks 1] Sparky: 2 sparks (type 0) at 0.0 0.0 0.0, image -, light -\n"
              "[particles 1] trail Streamer on Runner (every 50 ms, life 2000)\n"
              "[particles 2] beam BeamSpawner: length 3.0 (data 3.0), start 0.0, spacing 1.0~0.0, done 0\n"
              "[particles 2] BeamSpawner lays 3 from 0.0 0.0 0.0 to 0.0 0.0 2.0\n"
              "[particles 3] beam BeamSpawner: length 3.0 (data 3.0), start 0.0, spacing 1.0~0.0, done 1\n"
              "[particles 11] ManualParticleSpawner spawns 2 at 4.0 5.0 6.0 (size 0.50, 250 ms)\n"
              "[trailer 57] Bot RightHandTrailer: 2 points, colour 1.00 0.00 0.00, emitter Bot\n"
              "[trailer 58] Bot RightHandTrailer: 3 points, colour 1.00 0.00 0.00, emitter Bot\n"
              "[trailer 59] Bot RightHandTrailer: 4 points, colour 0.88 0.00 0.00, emitter Bot\n"
              "[trailer 60] Bot RightHandTrailer: 5 points, colour 0.75 0.00 0.00, emitter Bot\n"
              "[particles 60] Stage/Puff: 11 (first at 1.0 2.0 3.0 age 0.11 size 1.50)\n");
}

TEST(ParticleTrace, SilentWithoutTheSwitch) {
    // The same child, with the variable removed in case the calling shell has it set.
    EXPECT_EQ(testkit::run_child_test("-u TARNEK_ADDONS -u TARNEK_DEBUG_PARTICLES", "ParticleTraceChild"), "");
}

}  // namespace
