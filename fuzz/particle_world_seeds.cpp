/*
 * Builds inputs for the target that steps particles in a world: a block of spawner settings
 * followed by an objects file. One function packs the block, another builds a single scene, and
 * the seed table joins that scene to four different blocks. Links name objects by index, so each
 * object is added before those that refer to it: picture, mesh and target first, then modifiers,
 * generator and renderers, and the emitting actor last.
 */
#include <cstring>

#include "seeds.h"
#include "testkit/asset_builders.h"
#include "testkit/game_builders.h"
#include "testkit/particle_builders.h"

namespace {

using testkit::Bytes;
using testkit::Ref;

// The settings block in front of the objects file: six spawn values, the
// burst count, three overrides, the emitting switch.
Bytes settings(const float (&values)[6], std::int32_t bursts, float radius, std::uint8_t emitting) {
    // The layout must match the target's own copies: six floats at 0 to 23, the burst count at 24
    // to 27, three floats at 28 to 39 and the switch at 40, 41 bytes in all. The objects file
    // starts right behind it, so a changed size here would shift the whole file.
    Bytes out(41, 0);
    std::memcpy(out.data(), values, 24);
    std::memcpy(out.data() + 24, &bursts, 4);
    // Only the radius varies between seeds; the target takes the other two as beam length and beam
    // start.
    const float overrides[3] = {radius, 6.0f, 0.5f};
    std::memcpy(out.data() + 28, overrides, 12);
    out[40] = emitting;
    return out;
}

// An actor carrying a quad and a triangle renderer over one generator with
// every spawner and modifier class, a point streamer, and a bolt target.
Bytes scene() {
    testkit::SampleData d;
    // A reference, so objects added through b and actors added through d land in the same file and
    // share one run of indices.
    testkit::ObjectsBuilder& b = d.builder();
    const auto picture = b.add("Picture", "Image\\Standard");
    const auto mesh =
        b.add("Vertices", "Mesh\\Standard")
            .contents(testkit::MeshHeader().bytes())
            .ex("ObjExtCon", 0, testkit::MeshGeometry().vertices({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}).bytes());
    const auto target = d.actor("Target");
    // Packs references into a links block: an empty chunk 0, then chunk 1 with the list.
    const auto run = [](const std::vector<Ref>& refs) {
        return testkit::concat({testkit::chunk(0, {}), testkit::link_chunk(1, refs)});
    };
    std::vector<Ref> modifiers;
    // Starts each modifier from the same spawning defaults, lets set change what its class needs,
    // and records a reference for the generator. The name is also the last part of the class path,
    // so "Wind" gets the class ParticleModifier\Wind.
    const auto add = [&](const char* name, std::uint8_t own, const Bytes& links, auto&& set) {
        qb::ParticleModifierDef m;
        m.name = name;
        m.spawn_time = 15;
        m.life_span = 300;
        m.spawn_size = 1;
        m.spawning = true;
        set(m);
        auto o = b.add(name, std::string("ParticleModifier\\") + name).contents(testkit::modifier_contents(m, 4, own));
        if (!links.empty()) o.links(links);
        modifiers.push_back(Ref::local(o.index()));
    };
    const auto none = [](qb::ParticleModifierDef&) {};
    add("RandomBoxSpawner", 3, {}, [](auto& m) { m.bounds_max = {1, 1, 1}, m.wrap = {true, false, false}; });
    add("RandomEllipsoidSpawner", 2, {}, [](auto& m) { m.bounds_max = {2, 2, 2}; });
    add("MeshSpawner", 3, run({Ref::local(mesh.index())}), [](auto& m) { m.mesh_counts = {1, 1}; });
    add("BeamSpawner", 2, {}, [](auto& m) { m.beam_vector_a = {10, 1, 0.5f}, m.beam_vector_b = {1, 0.5f, 0}; });
    add("LighteningSpawner", 2, run({Ref::local(target.index())}), [](auto& m) {
        m.lightning_pair = {0.3f, 0.5f};
        m.lightning_flags = {true, true};
    });
    add("ManualParticleSpawner", 1, {}, none);
    add("AutoExternalSpawner", 1, {}, [](auto& m) { m.external_counts = {2, 3}; });
    add("NewParticleModifier", 1, {}, [](auto& m) { m.switches = {1, 3, 3, 1}, m.new_values = {0.5f, 0}; });
    add("MomentumAndAcceleration", 4, {}, [](auto& m) { m.momentum_mode = 3, m.momentum_values = {1, 30}; });
    add("Wind", 1, {}, [](auto& m) { m.strength = 1; });
    add("Gravity", 1, {}, [](auto& m) { m.strength = 1; });
    add("Rotator", 1, {}, [](auto& m) { m.rotator_mode = 1, m.rotator_value = 0.01f; });
    add("PushDownZModifier", 2, {}, [](auto& m) { m.push_down_mode = 4; });
    add("OriginMagnet", 9, {}, none);
    add("KillWithParticles", 9, run({Ref::local(target.index())}), none);
    // Has to follow the last add call, since the modifiers list is copied into the links here and
    // a later modifier would not be linked.
    const auto generator =
        b.add("Generator", "ParticleGenerator")
            .contents(testkit::generator_contents({false, true, true, true}))
            .links(testkit::concat({testkit::chunk(0, {}), testkit::link_chunk(1, modifiers, true)}));
    // Both renderers share these links, so they draw from the same generator and picture.
    const Bytes links = testkit::concat({testkit::chunk(0, {}), testkit::link_chunk(1, {Ref::local(picture.index())}),
                                         testkit::link_chunk(1, {Ref::local(generator.index())})});
    qb::ParticleRendererDef quad;
    quad.kind = "BillboardedQuad";
    quad.alignment = 4;
    const auto q = b.add("Quad", "Mesh\\ParticleRenderer\\BillboardedQuad")
                       .contents(testkit::renderer_contents(quad, 4, 2, 7))
                       .links(links);
    qb::ParticleRendererDef triangle;
    triangle.kind = "FourFaceTriangle";
    triangle.corner_base = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const auto t = b.add("Triangle", "Mesh\\ParticleRenderer\\FourFaceTriangle")
                       .contents(testkit::renderer_contents(triangle, 4, 2, 1))
                       .links(links);
    const auto streamer =
        b.add("Streamer", "Mesh\\PointStreamer")
            .contents(testkit::point_streamer_contents({}, 3))
            .links(testkit::concat({testkit::chunk(0, {}), testkit::link_chunk(1, {Ref::local(picture.index())})}));
    // The emitter's property links lead to both renderers and the streamer, and through the
    // renderers to the generator and its modifiers.
    d.actor("Emitter").links(
        testkit::property_links({Ref::local(q.index()), Ref::local(t.index()), Ref::local(streamer.index())}));
    return d.bytes();
}

}  // namespace

TARNEK_FUZZ_SEEDS(particle_world_fuzz) {
    const Bytes file = scene();
    fuzz::Seeds out;
    // The first block is ordinary. The second has a spawn time of 1e-30, which presses against the
    // birth cap; the third pairs a negative spawn time with the largest 32-bit burst count; the
    // last is all zeros with -7 bursts and emitting off. The target applies them after its first
    // tick, so that tick still runs on the values from the file.
    for (const Bytes& s : {settings({10, 5, 200, 50, 1, 0.5f}, 3, -1, 1), settings({1e-30f, 0, 100, 0, 1, 0}, 0, 2, 1),
                           settings({-5, 3, 100, 0, 1, 0}, 2147483647, -1, 1), settings({0, 0, 0, 0, 0, 0}, -7, 0, 0)})
        out.push_back(testkit::concat({s, file}));
    return out;
}
