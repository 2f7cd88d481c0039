// A warm frame of the particle renderer's CPU half allocates nothing: the
// pass's element list, each element's batches and the shapes' working lists
// keep their storage from frame to frame. Allocations are counted by the
// counting kit's operator new, which this test binary links.
#include <gtest/gtest.h>

#include "particle_views.h"
#include "render/particles/particle_order.h"
#include "render/particles/quads.h"
#include "render/particles/shapes.h"
#include "testkit/counting_alloc.h"

namespace {

using particles_gl_test::Definition;
using particles_gl_test::particle;
using render::Vec3;

TEST(WarmFrame, AllocatesNothing) {
    Definition quads("BillboardedQuad");
    quads.def.blend_mode = 1;
    Definition stream("StreamParticleRenderer");
    std::vector<game::Particle> particles;
    // The particles form a grid of 20 by 10 in the plane z = 0: i 47 gives x 7 - 10 = -3 and, by
    // integer division, y 2 - 5 = -3.
    for (int i = 0; i < 200; ++i) particles.push_back(particle({float(i % 20) - 10, float(i / 20) - 5, 0}, 0.3f));
    render::ParticleSource quad_source, stream_source;
    quad_source.settings = &quads.settings();
    quad_source.particles = particles;
    stream_source.settings = &stream.settings();
    stream_source.particles = particles;

    game::GameObject object, fighter;
    game::SparkEmitter sparks;
    sparks.object = &object;
    for (int i = 0; i < 20; ++i) sparks.sparks.push_back({{0, 0, 0}, {0.01f * float(i), 0.01f, 0}, 0.1f, 1.0f, 0.001f});
    game::AttackTrailer trailer;
    for (int i = 0; i < 10; ++i) {
        game::TrailerPoint p;
        p.position = {float(i), 0, 0};
        p.span = {0, 0.5f, 0};
        trailer.points.push_back(p);
    }
    qb::PointStreamerDef streamer_def;
    const game::StreamerSettings streamer = game::streamer_settings(streamer_def);
    game::Trail trail;
    trail.settings = &streamer;
    for (int i = 0; i < 12; ++i) trail.points.push_back({{float(i), 1, 0}, float(i) * 50, 0});

    const render::ParticleView view = particles_gl_test::view();
    render::ParticleOrder order;
    render::ShapeScratch scratch;
    int instance_key = 0, stream_key = 0;
    // One pass: begin, let the five builders fill their batches, then sort, update the depths and
    // sweep. The addresses of locals serve as keys, so each frame asks for the same five elements
    // again; keys that changed from frame to frame would ask for new ones.
    auto frame = [&](std::uint32_t f) {
        order.begin_pass();
        render::build_quads(view, quad_source, order.instance(&instance_key, &object, 1, f).batch(1, true));
        render::build_stream(view, stream_source, order.instance(&stream_key, &object, 0, f).batch(2, true),
                             scratch);
        // The trail's points end at x 11 and time 550, so the head at x 12 and time 600 carries on
        // their spacing of 1 and 50.
        render::build_trail(view, trail, {12, 1, 0}, 600, order.plain(&trail, &object, f).batch(3, true), scratch);
        render::build_sparks(view, sparks, order.plain(&object, &object, f).batch(4, true));
        render::build_trailer(trailer, order.plain(&trailer, &fighter, f).batch(4, true));
        order.sort_if_dirty();
        order.update_depths(view);
        order.sweep(f);
    };
    const std::uint64_t cold = testkit::allocations();
    frame(1);
    // Proves that the counter runs; with a dead counter the zero expected below would hold for
    // nothing.
    EXPECT_GT(testkit::allocations() - cold, 0u) << "the first frame makes the storage";
    // A second frame before the baseline lets storage that first grows here settle, so the count
    // covers the 598 frames from 3 to 600.
    frame(2);
    const std::uint64_t before = testkit::allocations();
    for (std::uint32_t f = 3; f <= 600; ++f) frame(f);  // across a sweep at 300 and 600
    EXPECT_EQ(testkit::allocations() - before, 0u);
    // One element for each of the five builder calls, as their keys all differ.
    EXPECT_EQ(order.stats().frame, 5u);
}

}  // namespace
