/*
 * Builds one objects file for the particle readers: a quad renderer with picture, generator and
 * value objects, a ring renderer without links, and a point streamer. Modifiers are collected in a
 * list as they are added, and the generator then links that list. Links hold object indices, so
 * whatever is referred to has to be added first.
 */
#include "seeds.h"
#include "testkit/asset_builders.h"
#include "testkit/particle_builders.h"

TARNEK_FUZZ_SEEDS(particles_fuzz) {
    using testkit::Ref;
    testkit::ObjectsBuilder b;
    const auto picture = b.add("picture", "Image\\Standard");
    const auto tint = b.add("tint", "Value\\RGBA").contents(testkit::color_value({1, 0, 0, 1}));
    const auto size = b.add("size", "Value\\FLOAT").contents(testkit::float_value(3));
    const auto mesh = b.add("mesh", "Mesh\\Standard")
                          .contents(testkit::MeshHeader().bytes())
                          .ex("ObjExtCon", 0, testkit::MeshGeometry().vertices({{1, 2, 3}}).bytes());

    std::vector<Ref> modifiers;
    // Gives every modifier the same strength and alternating switches whatever its class, so that
    // only the name, the own argument and the links differ. The reference is appended to modifiers
    // in the order of the calls.
    const auto add_modifier = [&](const char* name, std::uint8_t own, const testkit::Bytes& links) {
        qb::ParticleModifierDef m;
        m.name = name;
        m.strength = 2;
        m.switches = {1, 0, 1, 0};
        modifiers.push_back(Ref::local(
            b.add(name, std::string("ParticleModifier\\") + name).contents(testkit::modifier_contents(m, 4, own)).links(links).index()));
    };
    // Wraps plain references as a links block, with an empty chunk 0 in front of the list in chunk
    // 1.
    const auto run = [&](std::initializer_list<Ref> refs) {
        return testkit::concat({testkit::chunk(0, {}), testkit::link_chunk(1, refs)});
    };
    add_modifier("MeshSpawner", 3, run({Ref::local(mesh.index())}));
    add_modifier("RandomBoxSpawner", 3, {});
    add_modifier("LighteningSpawner", 2, run({Ref::local(picture.index())}));
    // Here chunk 1 holds an advanced reference to the "size" value object instead of the plain
    // reference list that run makes.
    add_modifier("Rotator", 1, testkit::concat({testkit::chunk(0, {}), testkit::chunk(1, testkit::advanced_reference(Ref::local(size.index())))}));
    add_modifier("NewParticleModifier", 1, {});
    add_modifier("MomentumAndAcceleration", 4, {});
    add_modifier("PushDownZModifier", 2, {});
    add_modifier("KillWithParticles", 1, run({Ref::local(picture.index())}));
    // Reads the modifiers list, so it must stay below the last add_modifier call.
    const auto generator = b.add("generator", "ParticleGenerator")
                               .contents(testkit::generator_contents({true, false, true}))
                               .links(testkit::concat({testkit::chunk(0, {}), testkit::link_chunk(1, modifiers, true)}));

    qb::ParticleRendererDef quad;
    quad.kind = "BillboardedQuad";
    quad.size_mode = 3;
    // The picture and the generator sit in two chunks that both have id 1, so the ids do not tell
    // them apart: keep the picture first. Chunk 3 then carries the advanced references, the tint
    // before the size.
    b.add("quad", "Mesh\\ParticleRenderer\\BillboardedQuad")
        .contents(testkit::renderer_contents(quad, 4, 2, 7))
        .links(testkit::concat({testkit::chunk(0, {}), testkit::link_chunk(1, {Ref::local(picture.index())}),
                                testkit::link_chunk(1, {Ref::local(generator.index())}),
                                testkit::chunk(3, testkit::concat({testkit::advanced_reference(Ref::local(tint.index())),
                                                                   testkit::advanced_reference(Ref::local(size.index()))}))}));
    qb::ParticleRendererDef ring;
    ring.kind = "Ring";
    // Left without links on purpose of coverage: the reader meets a renderer that names neither
    // picture nor generator.
    b.add("ring", "Mesh\\ParticleRenderer\\Ring").contents(testkit::renderer_contents(ring, 4, 2, 1));
    b.add("streamer", "Mesh\\PointStreamer")
        .contents(testkit::point_streamer_contents({}, 3))
        .links(testkit::concat({testkit::chunk(0, {}), testkit::link_chunk(1, {Ref::local(picture.index())})}));
    // One file is enough, because the target tries each object as a renderer, as a streamer and as
    // a mesh image.
    return {b.bytes()};
}
