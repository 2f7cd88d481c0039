/*
 * Checks how particle renderers, generators, modifiers, point streamers and mesh images are read
 * from stored objects. ParticleWorld collects objects, opens them as one file on demand and reads
 * a modifier by the real path, through a generator and a renderer made for it. The first half
 * writes definitions with shared encoders and compares what comes back for each version. The
 * second half writes the same layouts by hand, so that encoder and reader cannot agree on a wrong
 * order. Objects must be added before others refer to them, because links are written as object
 * numbers.
 */
#include "assets/particles.h"

#include <gtest/gtest.h>

#include <functional>

#include "testkit/asset_builders.h"
#include "testkit/expect.h"
#include "testkit/field_writer.h"
#include "testkit/objects_builder.h"
#include "testkit/particle_builders.h"

namespace {

using testkit::Bytes;
using testkit::Ref;
using Colour = std::array<float, 4>;
using Object = testkit::ObjectsBuilder::Object;

// Sets just the two values of the common head; everything else keeps its default, so the result
// can be stored for any kind.
qb::ParticleRendererDef common(std::uint32_t blend_mode, std::int32_t draw_order) {
    qb::ParticleRendererDef d;
    d.blend_mode = blend_mode;
    d.draw_order = draw_order;
    return d;
}

// Links of the given chunks in order; chunk 0 (which readers skip) first.
Bytes links(std::initializer_list<Bytes> chunks) {
    // Readers go by the position of a chunk as well as by its id. Callers therefore pass an empty
    // chunk(1, {}) to fill a place they do not use, such as the images before a generator.
    Bytes out = testkit::chunk(0, {});
    for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
    return out;
}

// One test's objects and the file made from them. Handles returned by the adding methods are
// numbers within this builder, so they must not be used with another ParticleWorld.
struct ParticleWorld {
    testkit::ObjectsBuilder b;
    testkit::DataWorld world;
    // The file opened last, or null until ref() is first called. It is a plain pointer into what
    // world holds, and comparisons of references use it.
    const qb::ObjectsFile* file = nullptr;

    // The kind is whatever follows the class prefix, so the reader gives the same text back in its
    // kind field.
    Object renderer(std::string_view kind, const Bytes& contents, const Bytes& link_bytes = {}) {
        return b.add("effect", "Mesh\\ParticleRenderer\\" + std::string(kind)).contents(contents).links(link_bytes);
    }
    // The name serves both as object name and as the class part of the path, and the class part
    // picks the layout.
    Object modifier(std::string_view name, const Bytes& contents, const Bytes& link_bytes = {}) {
        return b.add(name, "ParticleModifier\\" + std::string(name)).contents(contents).links(link_bytes);
    }
    // The modifiers are referred to by number in the order given, which is also the order in which
    // they are read back.
    Object generator(const Bytes& contents, const std::vector<Object>& modifiers) {
        std::vector<Ref> refs;
        for (const auto& m : modifiers) refs.push_back(Ref::local(m.index()));
        return b.add("generator", "ParticleGenerator").contents(contents).links(links({testkit::link_chunk(1, refs, true)}));
    }
    // Opens the file again whenever objects were added since it was opened.
    qb::ObjectRef ref(const Object& o) {
        // Compares object counts only, so adding an object leads to a new opening, but changing
        // one already added does not. Finish an object before the first ref() or read that follows
        // it. References taken before a new opening keep the earlier file pointer.
        if (!file || opened != b.size()) {
            file = &world.add("effects", b);
            opened = b.size();
        }
        return {file, o.index()};
    }
    // Number of objects in the builder when the file was last opened.
    std::uint32_t opened = 0;
    qb::ParticleRendererDef read_renderer(const Object& o) { return qb::read_particle_renderer(world, ref(o)); }
    // A modifier read through a renderer and its generator.
    qb::ParticleGeneratorDef read_generator(const Object& g) {
        // Each call adds another renderer to the builder, so the file is opened anew for the read.
        // The empty chunk holds the place of the images, and the generator's chunk comes after it.
        const auto r = renderer("Ring", testkit::renderer_contents({}),
                                links({testkit::chunk(1, {}), testkit::link_chunk(1, {Ref::local(g.index())})}));
        return read_renderer(r).generator;
    }
    // Wraps the modifier in a new generator with no flags and reads the chain from the renderer
    // down.
    qb::ParticleModifierDef read_modifier(const Object& m) {
        const auto g = generator(testkit::generator_contents({}), {m});
        const auto generator = read_generator(g);
        EXPECT_EQ(generator.modifiers.size(), 1u);
        // A modifier that fails to read leaves the list empty; returning a default then lets the
        // test report its failures rather than index past the end.
        return generator.modifiers.empty() ? qb::ParticleModifierDef{} : generator.modifiers[0];
    }
};

// ---- renderers ----------------------------------------------------------------------

TEST(ParticleRenderer, WhatIsARenderer) {
    ParticleWorld w;
    // The prefix with its closing backslash is what makes a renderer. With nothing after it the
    // kind is empty but the object still counts, while the same path without the backslash does
    // not.
    const auto bare = w.b.add("bare", "Mesh\\ParticleRenderer\\").contents(testkit::renderer_contents(common(0, 5)));
    const auto short_path = w.b.add("short", "Mesh\\ParticleRenderer");
    const auto other = w.b.add("mesh", "Mesh\\Standard");
    const qb::ObjectRef bare_ref = w.ref(bare);
    EXPECT_TRUE(qb::is_particle_renderer(bare_ref));
    EXPECT_FALSE(qb::is_particle_renderer(w.ref(short_path)));
    EXPECT_FALSE(qb::is_particle_renderer(w.ref(other)));
    EXPECT_FALSE(qb::is_particle_renderer({}));

    const auto def = w.read_renderer(bare);
    EXPECT_EQ(def.kind, "");
    EXPECT_EQ(def.draw_order, 5);
    // Reading something that is not a renderer is no error: the reference is kept and everything
    // else stays at its default, such as a width scale of 1.
    const auto not_one = qb::read_particle_renderer(w.world, w.ref(other));
    EXPECT_EQ(not_one.ref.index, other.index());
    EXPECT_EQ(not_one.kind, "");
    EXPECT_EQ(not_one.width_scale, 1);
    EXPECT_EQ(qb::read_particle_renderer(w.world, {}).ref.file, nullptr);
}

// The draw order is limited to -127..128, so 1000 reads as 128 and -1000 as -127. It is stored
// from head version 4 on: version 3 gives 0, and version 9 is read like 4. The blend mode has a
// chunk of its own and does not depend on the head version.
TEST(ParticleRenderer, CommonHead) {
    const struct {
        const char* name;
        std::uint8_t head;
        std::int32_t stored, draw_order;
    } cases[] = {{"clamped high", 4, 1000, 128}, {"clamped low", 4, -1000, -127}, {"in range", 9, -3, -3},
                 {"before version 4", 3, 50, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParticleWorld w;
        const auto r = w.renderer("Other", testkit::renderer_contents(common(2, c.stored), c.head));
        const auto def = w.read_renderer(r);
        EXPECT_EQ(def.draw_order, c.draw_order);
        EXPECT_EQ(def.blend_mode, 2u);
        EXPECT_EQ(def.kind, "Other");
    }
}

TEST(ParticleRenderer, BlendChunk) {
    ParticleWorld w;
    // The blend mode 7 is stored, but under chunk id 3 instead of 2, so the default of 0 stands.
    const auto other_id = w.renderer("Ring", testkit::renderer_contents(common(7, 0), 4, 3));
    const auto image = w.b.add("picture", "Image\\Standard");
    // A single chunk: reading the blend chunk fails, and the links are still read.
    const auto single = w.renderer("Ring", testkit::renderer_contents(common(7, 0), 4, std::nullopt),
                                   links({testkit::link_chunk(1, {Ref::local(image.index())})}));
    EXPECT_EQ(w.read_renderer(other_id).blend_mode, 0u);
    const auto def = w.read_renderer(single);
    EXPECT_EQ(def.blend_mode, 0u);
    EXPECT_EQ(def.image.index, image.index());
}

// Each value differs from the reader's default, so a field that was skipped can be told from one
// that was read.
qb::ParticleRendererDef full_quad() {
    qb::ParticleRendererDef d;
    d.kind = "BillboardedQuad";
    d.colour.constant = {0.5f, 0.25f, 0.125f, 1};
    d.offset = 1.5f;
    d.alignment = 3;
    d.frame_layout = 2;
    d.quad_mode = 9;
    d.width_scale = 2;
    d.height_scale = 3;
    d.quad_option = 4;
    d.pivot_x = 5;
    d.pivot_y = 6;
    d.size_mode = 3;
    d.size_curve.constant = 7;
    d.camera_offset = 8;
    d.near_limit = 9;
    return d;
}

// Which quad fields each version stores: a row per field, its first and last
// version, and how to take it from a definition.
TEST(ParticleRenderer, BillboardedQuadVersions) {
    using Field = std::function<float(const qb::ParticleRendererDef&)>;
    // Reading each field as a float lets one loop compare them all. For quad_mode the table starts
    // at version 5, although versions 3 and 4 hold a flag for it; the next test covers those.
    const struct {
        const char* name;
        int first, last;
        Field get;
    } fields[] = {
        {"colour", 2, 7, [](const auto& d) { return d.colour.constant[0]; }},
        {"offset", 2, 7, [](const auto& d) { return d.offset; }},
        {"alignment", 2, 7, [](const auto& d) { return float(d.alignment); }},
        {"frame_layout", 4, 7, [](const auto& d) { return float(d.frame_layout); }},
        {"quad_mode", 5, 7, [](const auto& d) { return float(d.quad_mode); }},
        {"width_scale", 4, 7, [](const auto& d) { return d.width_scale; }},
        {"height_scale", 4, 7, [](const auto& d) { return d.height_scale; }},
        {"quad_option", 2, 7, [](const auto& d) { return float(d.quad_option); }},
        {"pivot_x", 6, 7, [](const auto& d) { return d.pivot_x; }},
        {"pivot_y", 6, 7, [](const auto& d) { return d.pivot_y; }},
        {"size_mode", 6, 7, [](const auto& d) { return float(d.size_mode); }},
        {"size_curve", 6, 7, [](const auto& d) { return d.size_curve.constant; }},
        {"camera_offset", 7, 7, [](const auto& d) { return d.camera_offset; }},
        {"near_limit", 7, 7, [](const auto& d) { return d.near_limit; }},
    };
    const qb::ParticleRendererDef stored = full_quad();
    const qb::ParticleRendererDef defaults;
    // Versions 1 and 8 lie outside each row's range and must give nothing but defaults. At version
    // 5, for example, quad_mode is the stored 9 while pivot_x is still the default.
    for (std::uint8_t version = 1; version <= 8; ++version) {
        ParticleWorld w;
        const auto def = w.read_renderer(w.renderer("BillboardedQuad", testkit::renderer_contents(stored, 4, 2, version)));
        for (const auto& f : fields) {
            SCOPED_TRACE(testing::Message() << "version " << int(version) << ", " << f.name);
            const bool kept = version >= f.first && version <= f.last;
            EXPECT_EQ(f.get(def), f.get(kept ? stored : defaults));
        }
    }
}

// The older versions keep a yes or no instead of the mode, and a yes is read as mode 2.
TEST(ParticleRenderer, QuadFlagOfVersions3And4) {
    auto stored = full_quad();
    stored.quad_mode = 2;  // stored as a nonzero flag by versions 3 and 4
    for (const std::uint8_t version : {3, 4}) {
        ParticleWorld w;
        EXPECT_EQ(w.read_renderer(w.renderer("BillboardedQuad", testkit::renderer_contents(stored, 4, 2, version))).quad_mode,
                  2u);
    }
}

TEST(ParticleRenderer, OtherKindsLayouts) {
    // Each definition sets the fields of its own kind alone. The loop below compares the fields of
    // all three kinds each time, so a value landing in another kind's field would show as well.
    qb::ParticleRendererDef triangle;
    triangle.kind = "FourFaceTriangle";
    triangle.colour.constant = {0, 1, 0, 1};
    // Base and range get different runs, 0 to 8 and 10 to 18, so neither a swap of the two nor a
    // shift by one place can pass.
    for (int k = 0; k < 9; ++k) {
        triangle.corner_base[k] = float(k);
        triangle.corner_range[k] = float(10 + k);
    }
    triangle.triangle_params = {1, 2, 3, 4};
    triangle.triangle_modes = {7, 8};

    qb::ParticleRendererDef stream;
    stream.kind = "StreamParticleRenderer";
    stream.colour.constant = {0, 0, 1, 1};
    stream.stream_modes = {3, 4};
    stream.stream_values = {5, 6, 7, 8};
    stream.stream_flag = true;

    qb::ParticleRendererDef ring;
    ring.kind = "Ring";
    ring.ring_colours[0].constant = {1, 0, 0, 1};
    ring.ring_colours[1].constant = {0, 1, 0, 0.5f};
    ring.ring_modes = {1, 2, 3, 4};
    ring.ring_scale = 2.5f;
    // The curves get 0.1, 0.2, 0.3 and 0.4, so their order is checked too.
    for (int k = 0; k < 4; ++k) ring.ring_curves[k].constant = float(k + 1) / 10;

    for (const auto* stored : {&triangle, &stream, &ring}) {
        SCOPED_TRACE(stored->kind);
        ParticleWorld w;
        const auto read = w.read_renderer(w.renderer(stored->kind, testkit::renderer_contents(*stored, 4, 2, 1)));
        EXPECT_EQ(read.colour.constant, stored->colour.constant);
        EXPECT_EQ(read.corner_base, stored->corner_base);
        EXPECT_EQ(read.corner_range, stored->corner_range);
        EXPECT_EQ(read.triangle_params, stored->triangle_params);
        EXPECT_EQ(read.triangle_modes, stored->triangle_modes);
        EXPECT_EQ(read.stream_modes, stored->stream_modes);
        EXPECT_EQ(read.stream_values, stored->stream_values);
        EXPECT_EQ(read.stream_flag, stored->stream_flag);
        for (int k = 0; k < 2; ++k) EXPECT_EQ(read.ring_colours[k].constant, stored->ring_colours[k].constant);
        EXPECT_EQ(read.ring_modes, stored->ring_modes);
        EXPECT_EQ(read.ring_scale, stored->ring_scale);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(read.ring_curves[k].constant, stored->ring_curves[k].constant);

        // Their chunk is read only at version 1.
        ParticleWorld v2;
        // The same contents under version 2 are ignored, which leaves the defaults: white, the
        // modes 0 and 1, and a ring scale of 1.
        const auto other = v2.read_renderer(v2.renderer(stored->kind, testkit::renderer_contents(*stored, 4, 2, 2)));
        EXPECT_EQ(other.colour.constant, (Colour{1, 1, 1, 1}));
        EXPECT_EQ(other.triangle_modes, (std::array<std::uint32_t, 2>{0, 1}));
        EXPECT_EQ(other.stream_values, (std::array<float, 4>{1, 1, 0, 0}));
        EXPECT_EQ(other.ring_scale, 1);
    }
}

TEST(ParticleRenderer, ImageLinks) {
    ParticleWorld w;
    const auto mesh = w.b.add("mesh", "Mesh\\Standard");
    const auto first = w.b.add("first", "Image\\Standard");
    const auto second = w.b.add("second", "Image\\AVI");
    const Bytes contents = testkit::renderer_contents({});
    // The mesh is not an image and number 99 names no object, so both are passed over and the
    // third entry is taken.
    const auto mesh_then_image = w.renderer(
        "Ring", contents, links({testkit::link_chunk(1, {Ref::local(mesh.index()), Ref::local(99), Ref::local(second.index())})}));
    // Once an image is found, later ones are not considered.
    const auto two_images = w.renderer(
        "Ring", contents, links({testkit::link_chunk(1, {Ref::local(first.index()), Ref::local(second.index())})}));
    // Each reference in a run is led by a byte of 1, and a 0 in its place ends the run. With the 0
    // at the front, the image behind it is not reached.
    const auto stopped = w.renderer(
        "Ring", contents, links({testkit::chunk(1, testkit::concat({{0}, testkit::ref_run({Ref::local(first.index())})}))}));
    EXPECT_EQ(w.read_renderer(mesh_then_image).image.index, second.index());
    EXPECT_EQ(w.read_renderer(two_images).image.index, first.index());
    EXPECT_EQ(w.read_renderer(stopped).image.file, nullptr);
}

TEST(ParticleRenderer, GeneratorLink) {
    ParticleWorld w;
    // The first flag is set so that the test can tell a generator whose contents were read from
    // one that was merely found.
    const auto g = w.generator(testkit::generator_contents({true}), {});
    const Bytes contents = testkit::renderer_contents({});
    const auto with = w.renderer("Ring", contents, links({testkit::chunk(1, {}), testkit::link_chunk(1, {Ref::local(g.index())})}));
    // The generator's chunk must be the third one and have id 1. Here the id is 2; the next case
    // names an object that does not exist, and the last has no third chunk. None of them is an
    // error, and the generator's reference stays null.
    const auto other_id = w.renderer("Ring", contents, links({testkit::chunk(1, {}), testkit::link_chunk(2, {Ref::local(g.index())})}));
    const auto nothing = w.renderer("Ring", contents, links({testkit::chunk(1, {}), testkit::link_chunk(1, {Ref::local(200)})}));
    const auto two_chunks = w.renderer("Ring", contents, links({testkit::chunk(1, {})}));

    const auto def = w.read_renderer(with);
    EXPECT_EQ(def.generator.ref.index, g.index());
    EXPECT_TRUE(def.generator.flags[0]);
    EXPECT_EQ(w.read_renderer(other_id).generator.ref.file, nullptr);
    EXPECT_EQ(w.read_renderer(nothing).generator.ref.file, nullptr);
    EXPECT_EQ(w.read_renderer(two_chunks).generator.ref.file, nullptr);
}

TEST(ParticleRenderer, ValueReferences) {
    ParticleWorld w;
    const auto red = w.b.add("red", "Value\\RGBA").contents(testkit::color_value({1, 0, 0, 1}));
    const auto green = w.b.add("green", "Value\\RGBA").contents(testkit::color_value({0, 1, 0, 1}));
    const auto size = w.b.add("size", "Value\\FLOAT").contents(testkit::float_value(4));
    const auto half = w.b.add("half", "Value\\FLOAT").contents(testkit::float_value(0.5f));
    const auto ref_of = [](const Object& o) { return testkit::advanced_reference(Ref::local(o.index())); };
    // A reference that names nothing still takes its place in the chunk, so the ones after it keep
    // their positions.
    const Bytes none = testkit::advanced_reference(std::nullopt);
    // Builds links whose fourth chunk holds the value references one after another. The two empty
    // chunks stand where the images and the generator would be, and the id decides which
    // references the reader takes.
    const auto values = [&](std::uint8_t id, std::initializer_list<Bytes> refs) {
        Bytes body;
        for (const Bytes& r : refs) body.insert(body.end(), r.begin(), r.end());
        return links({testkit::chunk(1, {}), testkit::chunk(1, {}), testkit::chunk(id, body)});
    };
    const auto quad = full_quad();
    const Bytes quad_contents = testkit::renderer_contents(quad, 4, 2, 7);

    // For a quad, id 2 brings the colour alone even though a size reference follows, id 3 brings
    // both, and id 1 brings neither.
    const auto quad2 = w.renderer("BillboardedQuad", quad_contents, values(2, {ref_of(red), ref_of(size)}));
    const auto quad3 = w.renderer("BillboardedQuad", quad_contents, values(3, {ref_of(red), ref_of(size)}));
    const auto quad3_none = w.renderer("BillboardedQuad", quad_contents, values(3, {none, ref_of(size)}));
    const auto quad1 = w.renderer("BillboardedQuad", quad_contents, values(1, {ref_of(red), ref_of(size)}));
    // A triangle takes its colour reference from id 2, while the stream and the ring below take
    // theirs from id 1.
    const auto triangle = w.renderer("FourFaceTriangle", testkit::renderer_contents({}), values(2, {ref_of(green)}));
    const auto triangle1 = w.renderer("FourFaceTriangle", testkit::renderer_contents({}), values(1, {ref_of(green)}));
    const auto stream = w.renderer("StreamParticleRenderer", testkit::renderer_contents({}), values(1, {ref_of(green)}));
    // Six places in order: two colours, then four curves. Green thus goes to the second colour,
    // half to the first curve and size to the fourth.
    const auto ring = w.renderer("Ring", testkit::renderer_contents({}),
                                 values(1, {none, ref_of(green), ref_of(half), none, none, ref_of(size)}));

    const auto q2 = w.read_renderer(quad2);
    EXPECT_EQ(q2.colour.constant, (Colour{1, 0, 0, 1}));
    EXPECT_EQ(q2.colour_ref.index, red.index());
    // The size reference is in the bytes but not taken, so the constant from the contents stands.
    EXPECT_EQ(q2.size_curve.constant, quad.size_curve.constant);
    const auto q3 = w.read_renderer(quad3);
    EXPECT_EQ(q3.size_curve.constant, 4);
    EXPECT_EQ(q3.size_curve.source.index, size.index());
    const auto q3n = w.read_renderer(quad3_none);
    // An absent reference keeps the stored colour and must not stop the size behind it from being
    // read.
    EXPECT_EQ(q3n.colour.constant, quad.colour.constant);
    EXPECT_EQ(q3n.colour_ref.file, nullptr);
    EXPECT_EQ(q3n.size_curve.constant, 4);
    EXPECT_EQ(w.read_renderer(quad1).colour.constant, quad.colour.constant);
    EXPECT_EQ(w.read_renderer(triangle).colour_ref.index, green.index());
    EXPECT_EQ(w.read_renderer(triangle1).colour_ref.file, nullptr);
    EXPECT_EQ(w.read_renderer(stream).colour.constant, (Colour{0, 1, 0, 1}));
    const auto r = w.read_renderer(ring);
    // Nothing is referred to here, so the first colour keeps its default of white.
    EXPECT_EQ(r.ring_colours[0].constant, (Colour{1, 1, 1, 1}));
    EXPECT_EQ(r.ring_colours[1].constant, (Colour{0, 1, 0, 1}));
    EXPECT_EQ(r.ring_curves[0].constant, 0.5f);
    EXPECT_EQ(r.ring_curves[1].source.file, nullptr);
    EXPECT_EQ(r.ring_curves[3].constant, 4);
}

TEST(ParticleRenderer, GlowFactorAndRecordErrors) {
    ParticleWorld w;
    // The glow factor is found by name among the renderer's children, and is 0 when there is no
    // such child.
    const auto glow = w.b.add("GlowFactor", "Value\\FLOAT").contents(testkit::float_value(0.75f));
    const auto glowing = w.renderer("Ring", testkit::renderer_contents({})).children({glow});
    const auto plain = w.renderer("Ring", testkit::renderer_contents({}));
    // Contents that cannot be unpacked raise an error to the caller. This differs from a blend
    // chunk that fails to read, which simply leaves the default.
    const auto broken = w.renderer("Ring", {}).packed_stream(Bytes{9, 9}).flags(2);
    EXPECT_EQ(w.read_renderer(glowing).glow_factor, 0.75f);
    EXPECT_EQ(w.read_renderer(plain).glow_factor, 0);
    testkit::expect_error<qb::FormatError>([&] { w.read_renderer(broken); },
                                           "Contents: unsupported compression method 9");
}

// ---- generators -----------------------------------------------------------------------

TEST(ParticleGenerator, StoredFlags) {
    const std::array<bool, 8> all{true, true, true, true, true, true, true, true};
    const std::array<bool, 8> some{false, true, false, true, false, false, true, true};
    // Compares what was stored with what each version gives back: version 1 has no flags, version
    // 2 the first, version 3 all but the last, and version 4 all eight. The mixed pattern in the
    // last row shows that the flags keep their places.
    const struct {
        std::uint8_t version;
        std::array<bool, 8> stored, read;
    } cases[] = {
        {1, all, {}},
        {2, all, {true}},
        {3, all, {true, true, true, true, true, true, true, false}},
        {4, all, all},
        {4, some, some},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.version));
        ParticleWorld w;
        const auto g = w.generator(testkit::generator_contents(c.stored, c.version), {});
        EXPECT_EQ(w.read_generator(g).flags, c.read);
    }
}

TEST(ParticleGenerator, FlagsFromModifiers) {
    // The four switches are numbers, and any value but 0 counts as on; the row with 5 shows it.
    const auto new_particle = [](std::array<std::uint32_t, 4> switches) {
        qb::ParticleModifierDef m;
        m.name = "NewParticleModifier";
        m.switches = switches;
        return m;
    };
    qb::ParticleModifierDef manual_off;
    manual_off.name = "ManualParticleSpawner";
    // Copied after the name is set, so the two spawners differ in nothing but the flag.
    qb::ParticleModifierDef manual_on = manual_off;
    manual_on.manual_flag = true;
    const auto named = [](const char* name) {
        qb::ParticleModifierDef m;
        m.name = name;
        return m;
    };
    // Each row gives the flags that a single modifier turns on. The four switches together give
    // flags 1, 2, 3 and 6, and the fourth one alone gives flag 3.
    const struct {
        const char* name;
        qb::ParticleModifierDef modifier;
        std::array<bool, 8> flags;
    } cases[] = {
        {"all switches", new_particle({1, 1, 1, 1}), {false, true, true, true, false, false, true, false}},
        {"fourth switch", new_particle({0, 0, 0, 5}), {false, false, false, true}},
        {"manual off", manual_off, {}},
        {"manual on", manual_on, {false, false, true}},
        {"Wind", named("Wind"), {false, true}},
        {"Gravity", named("Gravity"), {false, true}},
        {"InitialMomentumFall", named("InitialMomentumFall"), {false, true}},
        {"MomentumAndAcceleration", named("MomentumAndAcceleration"), {false, true}},
        {"SpringSpawner", named("SpringSpawner"), {false, false, true}},
        {"Rotator", named("Rotator"), {false, false, false, false, false, false, true}},
        {"OriginMagnet", named("OriginMagnet"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParticleWorld w;
        const auto m = w.modifier(c.modifier.name, testkit::modifier_contents(c.modifier, 4, 1));
        // Version 1 contents store no flags, so whatever is set afterwards was derived from the
        // modifier.
        const auto g = w.generator(testkit::generator_contents({}, 1), {m});
        EXPECT_EQ(w.read_generator(g).flags, c.flags);
    }
}

TEST(ParticleGenerator, ModifierList) {
    ParticleWorld w;
    qb::ParticleModifierDef wind;
    wind.name = "Wind";
    wind.strength = 3;
    const auto a = w.modifier("Wind", testkit::modifier_contents(wind, 4, 1));
    // Without a backslash and a name the path is not a modifier's. The entry is passed over and
    // the list goes on, unlike the unreadable one below.
    const auto not_a_modifier = w.b.add("x", "ParticleModifier");
    const auto b = w.modifier("Gravity", testkit::modifier_contents(wind, 4, 1));
    // Three bytes are too few for a version 4 head.
    const auto broken = w.modifier("Wind", Bytes{4, 2, 0});
    const auto after = w.modifier("Wind", testkit::modifier_contents(wind, 4, 1));
    const auto g = w.generator(testkit::generator_contents({}, 1), {a, not_a_modifier, b, broken, after});
    // Links of one chunk leave no second chunk to name modifiers, yet the flags from the contents
    // are still read.
    const auto only_one_chunk = w.b.add("lonely", "ParticleGenerator")
                                    .contents(testkit::generator_contents({true}, 2))
                                    .links(testkit::chunk(0, {}));

    // The broken modifier ends the list; the pass over the modifiers still runs.
    const auto generator = w.read_generator(g);
    ASSERT_EQ(generator.modifiers.size(), 2u);
    EXPECT_EQ(generator.modifiers[0].name, "Wind");
    EXPECT_EQ(generator.modifiers[0].strength, 3);
    EXPECT_EQ(generator.modifiers[1].name, "Gravity");
    // This flag cannot come from the version 1 contents; Wind and Gravity both set it.
    EXPECT_TRUE(generator.flags[1]);

    const auto lonely = w.read_generator(only_one_chunk);
    EXPECT_TRUE(lonely.modifiers.empty());
    EXPECT_TRUE(lonely.flags[0]);
}

// ---- modifiers ------------------------------------------------------------------------

TEST(ParticleModifier, Names) {
    // The name has to end in exactly "Spawner": the bare word counts, but a letter after it or one
    // cut off does not.
    const struct {
        const char* name;
        bool spawner;
    } cases[] = {{"Spawner", true}, {"MeshSpawner", true}, {"Wind", false}, {"SpawnerX", false}, {"Spawne", false}};
    for (const auto& c : cases) {
        qb::ParticleModifierDef m;
        m.name = c.name;
        EXPECT_EQ(m.is_spawner(), c.spawner) << c.name;
    }
    ParticleWorld w;
    // Everything after the class prefix is the name, further backslashes included.
    const auto deep = w.b.add("deep", "ParticleModifier\\Wind\\Strong").contents(testkit::modifier_contents({}, 1));
    EXPECT_EQ(w.read_modifier(deep).name, "Wind\\Strong");
}

TEST(ParticleModifier, CommonHead) {
    qb::ParticleModifierDef stored;
    stored.name = "OriginMagnet";
    stored.spawn_time = 1;
    stored.spawn_time_variation = 2;
    stored.life_span = 3;
    stored.life_span_variation = 4;
    stored.spawn_size = 5;
    stored.spawn_size_variation = 6;
    stored.spawning = true;
    stored.head_flag = true;
    stored.head_values = {7, 8, 9};
    // Each version adds to the head: 2 brings the spawn values and the spawning flag, 3 the head
    // flag, 4 the head values. At version 3, for instance, the spawn size variation is 6 and the
    // head values are still 0.
    for (std::uint8_t version = 1; version <= 4; ++version) {
        SCOPED_TRACE(int(version));
        ParticleWorld w;
        const auto m = w.read_modifier(w.modifier("OriginMagnet", testkit::modifier_contents(stored, version)));
        EXPECT_EQ(m.spawn_size_variation, version >= 2 ? 6 : 0);
        EXPECT_EQ(m.spawning, version >= 2);
        EXPECT_EQ(m.head_flag, version >= 3);
        EXPECT_EQ(m.head_values[2], version >= 4 ? 9u : 0u);
    }
}


// Every class field set to a value of its own; the head (version 2) stores
// other spawn values, so a class chunk that replaces them shows.
qb::ParticleModifierDef full_modifier(std::string_view name) {
    // The spawn fields run from 1 to 6 here, while head_of() uses 11, 13 and 15, so a value read
    // back tells which of the two chunks it came from.
    qb::ParticleModifierDef m;
    m.name = name;
    m.spawn_time = 1;
    m.spawn_time_variation = 2;
    m.life_span = 3;
    m.life_span_variation = 4;
    m.spawn_size = 5;
    m.spawn_size_variation = 6;
    m.spawning = true;
    m.bounds_min = {-1, -2, -3};
    m.bounds_max = {1, 2, 3};
    // A mixed pattern, so that flags read in reverse for one another's neighbours would show at
    // the middle place.
    m.wrap = {true, false, true};
    m.strength = 7;
    m.curve.constant = 0.5f;
    m.function_mode = 8;
    m.switches = {1, 2, 3, 4};
    m.new_values = {5, 6};
    m.new_flags = {true, true};
    m.new_range = {20, 30};
    m.momentum_factor = {2, 3, 4};
    m.acceleration = {5, 6, 7};
    m.velocity_offset = {8, 9, 10};
    m.momentum_mode = 11;
    m.momentum_values = {12, 13};
    m.manual_flag = true;
    m.mesh_counts = {10, 20};
    m.rotator_mode = 14;
    m.rotator_value = 15;
    m.push_down_value = 16;
    m.push_down_mode = 17;
    m.beam_vector_a = {1, 1, 1};
    m.beam_vector_b = {2, 2, 2};
    m.beam_mode = 18;
    m.lightning_pair = {0.5f, 500};
    m.lightning_values = {1, 2, 3, 4};
    m.lightning_counts = {5, 6};
    m.lightning_scale = 7;
    m.lightning_flags = {true, true};
    m.external_counts = {3, 4};
    m.external_values = {5, 6};
    return m;
}

// The variations and the spawning flag are left at their defaults, so when they are set after a
// read, the class chunk set them.
qb::ParticleModifierDef head_of(std::string_view name) {
    qb::ParticleModifierDef m;
    m.name = name;
    m.spawn_time = 11;
    m.life_span = 13;
    m.spawn_size = 15;
    return m;
}

// Writes the head and the class chunk from two different definitions and reads them as one
// modifier. The head is version 2, the first to store spawn values, which gives the class chunk
// something to replace or leave alone.
qb::ParticleModifierDef read_class(std::string_view name, std::uint8_t version, const Bytes& link_bytes = {}) {
    ParticleWorld w;
    const Bytes contents = testkit::concat({testkit::modifier_head(head_of(name), 2),
                                           testkit::modifier_chunk(full_modifier(name), version)});
    return w.read_modifier(w.modifier(name, contents, link_bytes));
}

using V3 = std::array<float, 3>;

TEST(ParticleModifier, ClassLayouts) {
    using Check = std::function<void(const qb::ParticleModifierDef&)>;
    // The same modifier is written under different versions, and each check looks at the fields
    // that tell those versions apart. A spawn time of 1 means the class chunk replaced the head's
    // value, and 11 means it did not. Versions past the last known one must leave the class fields
    // at their defaults.
    const struct {
        const char* name;
        std::uint8_t version;
        Check check;
    } cases[] = {
        {"RandomBoxSpawner", 1, [](const auto& m) {
             EXPECT_EQ(m.bounds_max, (V3{1, 2, 3}));
             // Version 1 carries its own spawn values, which overwrite the 11 read from the head.
             EXPECT_EQ(m.spawn_time, 1);
             EXPECT_EQ(m.life_span_variation, 4);
             EXPECT_EQ(m.spawn_size, 15);  // from the head
             EXPECT_TRUE(m.spawning);
             EXPECT_FALSE(m.wrap[0]);
         }},
        {"RandomBoxSpawner", 3, [](const auto& m) {
             EXPECT_EQ(m.bounds_min, (V3{-1, -2, -3}));
             // From here on the spawn values live in the head, so its 11 stands.
             EXPECT_EQ(m.spawn_time, 11);
             EXPECT_EQ(m.wrap, (std::array<bool, 3>{true, false, true}));
         }},
        {"RandomEllipsoidSpawner", 1, [](const auto& m) {
             EXPECT_EQ(m.spawn_size, 5);
             EXPECT_EQ(m.spawn_size_variation, 6);
             EXPECT_TRUE(m.spawning);
         }},
        {"RandomEllipsoidSpawner", 2, [](const auto& m) {
             EXPECT_EQ(m.bounds_max, (V3{1, 2, 3}));
             EXPECT_EQ(m.spawn_size, 15);
         }},
        {"MeshSpawner", 1, [](const auto& m) {
             EXPECT_EQ(m.spawn_time, 1);
             // Version 1 stores one count, so the second stays 0 although the definition has 20.
             EXPECT_EQ(m.mesh_counts, (std::array<std::uint32_t, 2>{10, 0}));
         }},
        {"MeshSpawner", 3, [](const auto& m) {
             EXPECT_EQ(m.spawn_time, 11);
             EXPECT_EQ(m.mesh_counts, (std::array<std::uint32_t, 2>{10, 20}));
         }},
        {"BeamSpawner", 1, [](const auto& m) {
             EXPECT_EQ(m.beam_vector_a, (V3{1, 1, 1}));
             EXPECT_EQ(m.life_span, 3);
             EXPECT_EQ(m.beam_mode, 18u);
             // The second vector was added in version 2 and keeps its default here.
             EXPECT_EQ(m.beam_vector_b, (V3{0, 0, 0}));
         }},
        {"BeamSpawner", 2, [](const auto& m) {
             EXPECT_EQ(m.life_span, 3);
             EXPECT_EQ(m.beam_vector_b, (V3{2, 2, 2}));
         }},
        {"BeamSpawner", 3, [](const auto& m) {
             EXPECT_EQ(m.life_span, 13);  // as the head set it
             EXPECT_EQ(m.beam_mode, 18u);
             EXPECT_EQ(m.beam_vector_b, (V3{2, 2, 2}));
         }},
        {"BeamSpawner", 4, [](const auto& m) { EXPECT_EQ(m.beam_vector_a, (V3{0, 0, 0})); }},
        {"LighteningSpawner", 1, [](const auto& m) {
             EXPECT_EQ(m.lightning_pair, (std::array<float, 2>{0.5f, 500}));
             EXPECT_EQ(m.lightning_values, (std::array<float, 4>{1, 2, 3, 4}));
             EXPECT_EQ(m.lightning_counts, (std::array<std::uint32_t, 2>{5, 6}));
             EXPECT_EQ(m.lightning_scale, 7);
             // Version 1 has room for the first flag only; the next version adds the second.
             EXPECT_EQ(m.lightning_flags, (std::array<bool, 2>{true, false}));
         }},
        {"LighteningSpawner", 2, [](const auto& m) { EXPECT_EQ(m.lightning_flags, (std::array<bool, 2>{true, true})); }},
        {"LighteningSpawner", 3, [](const auto& m) { EXPECT_EQ(m.lightning_pair, (std::array<float, 2>{0.2f, 400})); }},
        {"AutoExternalSpawner", 1, [](const auto& m) {
             EXPECT_EQ(m.external_counts, (std::array<std::uint32_t, 2>{3, 4}));
             EXPECT_EQ(m.external_values, (std::array<float, 2>{5, 6}));
         }},
        {"AutoExternalSpawner", 2, [](const auto& m) { EXPECT_EQ(m.external_values, (std::array<float, 2>{1, 1})); }},
        {"ManualParticleSpawner", 1, [](const auto& m) { EXPECT_TRUE(m.manual_flag); }},
        {"ManualParticleSpawner", 2, [](const auto& m) { EXPECT_FALSE(m.manual_flag); }},
        {"Wind", 1, [](const auto& m) { EXPECT_EQ(m.strength, 7); }},
        {"Gravity", 2, [](const auto& m) { EXPECT_EQ(m.strength, 0); }},
        {"Rotator", 1, [](const auto& m) {
             EXPECT_EQ(m.rotator_mode, 14u);
             EXPECT_EQ(m.curve.constant, 0.5f);
             EXPECT_EQ(m.rotator_value, 15);
         }},
        {"MiscellaneousParticleFunctions", 1, [](const auto& m) {
             EXPECT_EQ(m.curve.constant, 0.5f);
             EXPECT_EQ(m.function_mode, 8u);
         }},
        {"MiscellaneousNewParticleFunctions", 1, [](const auto& m) { EXPECT_EQ(m.function_mode, 8u); }},
        {"NewParticleModifier", 1, [](const auto& m) {
             EXPECT_EQ(m.switches, (std::array<std::uint32_t, 4>{1, 2, 3, 4}));
             EXPECT_EQ(m.new_values, (std::array<float, 2>{5, 6}));
             EXPECT_EQ(m.new_flags, (std::array<bool, 2>{true, true}));
             EXPECT_EQ(m.new_range, (std::array<float, 2>{20, 30}));
         }},
        {"NewParticleModifier", 2, [](const auto& m) { EXPECT_EQ(m.new_range, (std::array<float, 2>{10, 0})); }},
        {"MomentumAndAcceleration", 1, [](const auto& m) {
             EXPECT_EQ(m.momentum_factor, (V3{2, 3, 4}));
             EXPECT_EQ(m.acceleration, (V3{5, 6, 7}));  // the second stored triple
             // The mode and its values come with version 3, and the velocity offset with version
             // 4.
             EXPECT_EQ(m.momentum_mode, 0u);
         }},
        {"MomentumAndAcceleration", 2, [](const auto& m) {
             EXPECT_EQ(m.acceleration, (V3{5, 6, 7}));
             EXPECT_EQ(m.velocity_offset, (V3{0, 0, 0}));
         }},
        {"MomentumAndAcceleration", 3, [](const auto& m) {
             EXPECT_EQ(m.momentum_mode, 11u);
             EXPECT_EQ(m.momentum_values, (std::array<float, 2>{12, 13}));
             EXPECT_EQ(m.velocity_offset, (V3{0, 0, 0}));
         }},
        {"MomentumAndAcceleration", 4, [](const auto& m) { EXPECT_EQ(m.velocity_offset, (V3{8, 9, 10})); }},
        {"MomentumAndAcceleration", 5, [](const auto& m) { EXPECT_EQ(m.momentum_factor, (V3{1, 1, 1})); }},
        {"PushDownZModifier", 1, [](const auto& m) {
             // Version 1 gives the fixed values 5 and 20 and not the 17 and 16 of the definition;
             // from version 2 on the stored ones count.
             EXPECT_EQ(m.push_down_mode, 5u);
             EXPECT_EQ(m.push_down_value, 20);
         }},
        {"PushDownZModifier", 2, [](const auto& m) {
             EXPECT_EQ(m.push_down_mode, 17u);
             EXPECT_EQ(m.push_down_value, 16);
         }},
        {"PushDownZModifier", 3, [](const auto& m) { EXPECT_EQ(m.push_down_mode, 0u); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " version " << int(c.version));
        c.check(read_class(c.name, c.version));
    }
}

TEST(ParticleModifier, LinksByClass) {
    ParticleWorld w;
    const auto curve = w.b.add("curve", "Value\\FLOAT").contents(testkit::float_value(0.25f));
    const auto target = w.b.add("target", "Actor");
    const auto effect = w.b.add("effect", "Mesh\\ParticleRenderer\\Ring");
    // A curve is linked by one wrapped reference, not by a run of references as the object lists
    // below are.
    const Bytes curve_link = links({testkit::chunk(1, testkit::advanced_reference(Ref::local(curve.index())))});
    // Number 150 names no object and sits between two that exist, so the test can see that the
    // reader goes on past it.
    const Bytes run = links({testkit::link_chunk(1, {Ref::local(target.index()), Ref::local(150), Ref::local(effect.index())})});
    // Holds the same kind of run under id 2, which KillWithParticles reads and the spawners below
    // ignore.
    const Bytes run_id2 = links({testkit::link_chunk(2, {Ref::local(effect.index())})});
    // Contents are the full definition with a version 4 head and a version 1 class chunk, so the
    // curve constant is 0.5 unless a link replaces it.
    const auto make = [&](const char* name, const Bytes& l) {
        return w.modifier(name, testkit::modifier_contents(full_modifier(name), 4, 1), l);
    };
    const auto rotator = make("Rotator", curve_link);
    const auto functions = make("MiscellaneousParticleFunctions", curve_link);
    const auto curve_id2 = make("MiscellaneousNewParticleFunctions",
                                links({testkit::chunk(2, testkit::advanced_reference(Ref::local(curve.index())))}));
    const auto external = make("AutoExternalSpawner", links({testkit::link_chunk(1, {Ref::local(target.index())})}));
    const auto external_id2 = make("AutoExternalSpawner", run_id2);
    const auto lightning = make("LighteningSpawner", run);
    const auto lightning_id2 = make("LighteningSpawner", run_id2);
    const auto kill = w.modifier("KillWithParticles", testkit::modifier_contents({}, 4, 1), run_id2);
    // Adds a third chunk behind the run. The reader takes its targets from the last chunk, so the
    // result is the effect alone and not the two targets of the chunk before it.
    const auto third_only = make("LighteningSpawner", testkit::concat({run, testkit::link_chunk(1, {Ref::local(effect.index())})}));

    const auto r = w.read_modifier(rotator);
    // The linked value of 0.25 replaces the stored 0.5, and the curve remembers where it came
    // from.
    EXPECT_EQ(r.curve.constant, 0.25f);
    EXPECT_EQ(r.curve.source.index, curve.index());
    EXPECT_EQ(w.read_modifier(functions).curve.constant, 0.25f);
    // Under chunk id 2 the link is not used, so the stored constant stays.
    EXPECT_EQ(w.read_modifier(curve_id2).curve.constant, 0.5f);
    EXPECT_EQ(w.read_modifier(external).external_ref.index, target.index());
    EXPECT_EQ(w.read_modifier(external_id2).external_ref.file, nullptr);
    const auto l = w.read_modifier(lightning);
    ASSERT_EQ(l.lightning_targets.size(), 2u);  // the unresolved entry is skipped
    EXPECT_EQ(l.lightning_targets[1].index, effect.index());
    EXPECT_TRUE(w.read_modifier(lightning_id2).lightning_targets.empty());
    const auto k = w.read_modifier(kill);
    ASSERT_EQ(k.kill_effects.size(), 1u);
    EXPECT_EQ(k.kill_effects[0].index, effect.index());
    const auto t = w.read_modifier(third_only);
    ASSERT_EQ(t.lightning_targets.size(), 1u);
    EXPECT_EQ(t.lightning_targets[0].index, effect.index());
}

TEST(ParticleModifier, MeshSpawnerLinks) {
    ParticleWorld w;
    // The spawner copies the vertices of the mesh it links to, so this one gets real geometry,
    // with vertices but no faces.
    const auto mesh = w.b.add("mesh", "Mesh\\Standard")
                          .contents(testkit::MeshHeader().bytes())
                          .ex("ObjExtCon", 0, testkit::MeshGeometry().vertices({{1, 2, 3}, {4, 5, 6}}).bytes());
    // A class below the standard mesh is accepted as a link. It holds no geometry, and its vertex
    // list comes back empty without an error.
    const auto sub_mesh = w.b.add("sub", "Mesh\\Standard\\Skinned");
    const auto spawner = [&](std::uint32_t index) {
        return w.modifier("MeshSpawner", testkit::modifier_contents(full_modifier("MeshSpawner"), 4, 3),
                          links({testkit::link_chunk(1, {Ref::local(index)})}));
    };
    const auto with_mesh = spawner(mesh.index());
    const auto with_sub = spawner(sub_mesh.index());
    // There is no object 180, so the reference stays null.
    const auto with_nothing = spawner(180);
    // A head alone: the links are not read even when they name a mesh.
    const auto head_only = w.modifier("MeshSpawner", testkit::modifier_head(full_modifier("MeshSpawner")),
                                      links({testkit::link_chunk(1, {Ref::local(mesh.index())})}));

    const auto m = w.read_modifier(with_mesh);
    EXPECT_EQ(m.mesh_ref.index, mesh.index());
    EXPECT_EQ(m.mesh_vertices, (std::vector<V3>{{1, 2, 3}, {4, 5, 6}}));
    const auto s = w.read_modifier(with_sub);
    EXPECT_EQ(s.mesh_ref.index, sub_mesh.index());
    EXPECT_TRUE(s.mesh_vertices.empty());
    EXPECT_EQ(w.read_modifier(with_nothing).mesh_ref.file, nullptr);
    const auto h = w.read_modifier(head_only);
    EXPECT_EQ(h.mesh_ref.file, nullptr);
    // The definition has a count of 10, but with no class chunk written it cannot be read.
    EXPECT_EQ(h.mesh_counts[0], 0u);
}

// ---- point streamers and mesh images --------------------------------------------------

TEST(PointStreamer, ValuesByVersion) {
    qb::PointStreamerDef stored;
    stored.values = {1, 2, 3, 4, 5, 6, 7};
    stored.streamer_mode = 9;
    stored.drift_rate = 0.5f;
    const qb::PointStreamerDef defaults;
    // Version 2 stores the seven values, and version 3 adds the mode and the drift rate. Without a
    // version chunk, or with an unknown version, all of them are defaults.
    const struct {
        std::optional<std::uint8_t> version;
        bool values, mode;
    } cases[] = {{std::nullopt, false, false}, {1, false, false}, {2, true, false}, {3, true, true}, {4, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.version.value_or(0)));
        ParticleWorld w;
        const auto image = w.b.add("trail", "Image\\Standard");
        const auto streamer = w.b.add("streamer", "Mesh\\PointStreamer")
                                  .contents(testkit::point_streamer_contents(stored, c.version))
                                  .links(links({testkit::link_chunk(1, {Ref::local(image.index())})}));
        const auto def = qb::read_point_streamer(w.world, w.ref(streamer));
        EXPECT_EQ(def.values, (c.values ? stored : defaults).values);
        EXPECT_EQ(def.streamer_mode, (c.mode ? stored : defaults).streamer_mode);
        EXPECT_EQ(def.drift_rate, (c.mode ? stored : defaults).drift_rate);
        // The image comes from the links, so it must be found whatever the version of the
        // contents.
        EXPECT_EQ(def.image.index, image.index());
        EXPECT_EQ(def.ref.index, streamer.index());
    }
}

TEST(PointStreamer, OnlyTheExactClass) {
    ParticleWorld w;
    const auto image = w.b.add("trail", "Image\\Standard");
    // A longer class path is a different class here, unlike for renderers, where anything may
    // follow the prefix. Its contents and links would both be readable, so the defaults below show
    // that neither was looked at.
    const auto deeper = w.b.add("streamer", "Mesh\\PointStreamer\\Long")
                            .contents(testkit::point_streamer_contents({}, 3))
                            .links(links({testkit::link_chunk(1, {Ref::local(image.index())})}));
    // The second chunk claims far more bytes than the two that follow. Reading the values fails,
    // yet the image is still taken from the links.
    const auto broken = w.b.add("streamer", "Mesh\\PointStreamer").contents(Bytes{1, 0, 3, 40, 0, 0})
                            .links(links({testkit::link_chunk(1, {Ref::local(image.index())})}));
    EXPECT_FALSE(qb::is_point_streamer(w.ref(deeper)));
    EXPECT_TRUE(qb::is_point_streamer(w.ref(broken)));
    EXPECT_FALSE(qb::is_point_streamer({}));
    const auto def = qb::read_point_streamer(w.world, w.ref(deeper));
    EXPECT_EQ(def.image.file, nullptr);
    EXPECT_EQ(def.values[0], 50);
    EXPECT_EQ(qb::read_point_streamer(w.world, w.ref(broken)).image.index, image.index());
}

TEST(MeshImage, TheFirstImageOfTheSecondLinksChunk) {
    ParticleWorld w;
    const auto mesh = w.b.add("mesh", "Mesh\\Standard");
    const auto image = w.b.add("image", "Image\\Standard");
    const Ref m = Ref::local(mesh.index()), i = Ref::local(image.index());
    // Each case is an object of the same mesh class that differs in nothing but its links.
    const auto sparks = [&](const Bytes& l) { return w.b.add("sparks", "Mesh\\Sparks").links(l); };
    // The mesh comes first in the run and is passed over, since the first image is wanted and not
    // the first entry.
    const auto mesh_then_image = sparks(links({testkit::link_chunk(1, {m, i})}));
    // A proper run, but in the first chunk, which the reader skips.
    const auto single_chunk = sparks(testkit::link_chunk(1, {i}));
    const auto zero_first = sparks(links({testkit::chunk(1, testkit::concat({{0}, testkit::ref_run({i})}))}));
    // One byte after the last chunk is too little to be another chunk and must not spoil the ones
    // already listed.
    const auto trailing_byte = sparks(testkit::concat({links({testkit::link_chunk(1, {i})}), {7}}));
    // The leading empty chunk takes bytes 0 and 1, so the second chunk's id is byte 2 and byte 3
    // is the one that sets its end.
    auto beyond = links({testkit::link_chunk(1, {i})});
    beyond[3] = 200;  // the second chunk's end lies past the links: not listed
    const auto past_end = sparks(beyond);
    const auto cut = sparks(Bytes{0, 0, 1, 0xFF, 1, 0});

    const auto image_of = [&](const Object& o) { return qb::read_mesh_image(w.world, w.ref(o)); };
    EXPECT_EQ(image_of(mesh_then_image).index, image.index());
    EXPECT_EQ(image_of(single_chunk).file, nullptr);
    EXPECT_EQ(image_of(zero_first).file, nullptr);
    EXPECT_EQ(image_of(trailing_byte).index, image.index());
    EXPECT_EQ(image_of(past_end).file, nullptr);
    EXPECT_EQ(image_of(cut).file, nullptr);
    EXPECT_EQ(qb::read_mesh_image(w.world, {}).file, nullptr);  // a null reference: no object
}

}  // namespace

// ---- stored layouts, spelled field by field -----------------------------------------
//
// The encoders above write a definition back with the reader's own branches,
// so a field misread the same way on both sides would pass their round trips.
// These fixtures are written field by field in stored order, each field with
// a value of its own.

namespace {

using testkit::FieldWriter;
using Body = std::function<void(FieldWriter&)>;

// A renderer: common head of version 4 (draw order 0), blend chunk of id 2
// (mode 0), and the kind's chunk of the given version.
Bytes renderer_with(std::uint8_t version, const Body& body) {
    // The order of the three chunks is fixed: readers take the common head first, the blend mode
    // second and the kind's own fields third. Both shared chunks hold zeros, so anything else in
    // the result came from the body.
    FieldWriter w;
    w.chunk(4, [](FieldWriter& w) { w.block("fx").u32(0).u32(0); });
    w.chunk(2, [](FieldWriter& w) { w.u32(0); });
    w.chunk(version, body);
    return w.take();
}

// A modifier: common head of version 1 (nothing after the block) and the
// class's chunk of the given version.
Bytes modifier_with(std::uint8_t version, const Body& body) {
    // A version 1 head stores no spawn values, so they stay 0 unless the class chunk sets them.
    FieldWriter w;
    w.chunk(1, [](FieldWriter& w) { w.block("m"); });
    w.chunk(version, body);
    return w.take();
}

// Four different components, none of the first three equal to the default of 1, so swapped
// channels and a skipped colour both show. All are exact in binary, which makes comparing with ==
// correct.
const Colour kStoredColour{0.25f, 0.5f, 0.75f, 1};

}  // namespace

TEST(ParticleRenderer, CommonHeadFieldByField) {
    const struct {
        const char* name;
        // The 77 behind the block belongs to the head and must not be taken for the blend mode,
        // which comes from the second chunk. The draw order -5 is written as its unsigned 32-bit
        // pattern and has to come back signed. In the last row the blend chunk has id 1, so its 2
        // is ignored.
        Bytes contents;
        std::uint32_t blend_mode;
        std::int32_t draw_order;
    } cases[] = {
        {"head 4, blend 2",
         FieldWriter()
             .chunk(4, [](FieldWriter& w) { w.block("fx").u32(77).u32(std::uint32_t(-5)); })
             .chunk(2, [](FieldWriter& w) { w.u32(3); })
             .take(),
         3, -5},
        {"head 3 has no draw order",
         FieldWriter()
             .chunk(3, [](FieldWriter& w) { w.block("fx").u32(77); })
             .chunk(2, [](FieldWriter& w) { w.u32(2); })
             .take(),
         2, 0},
        {"head 2, blend chunk of id 1",
         FieldWriter()
             .chunk(2, [](FieldWriter& w) { w.block("fx"); })
             .chunk(1, [](FieldWriter& w) { w.u32(2); })
             .take(),
         0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParticleWorld w;
        const auto def = w.read_renderer(w.renderer("Other", c.contents));
        EXPECT_EQ(def.blend_mode, c.blend_mode);
        EXPECT_EQ(def.draw_order, c.draw_order);
    }
}

TEST(ParticleRenderer, BillboardedQuadFieldByField) {
    // The colour is stored as a wrapped value, so its bytes come from the shared helper; the
    // fields after it are written one at a time.
    const Bytes colour = testkit::embedded_color(kStoredColour);
    const struct {
        std::uint8_t version;
        // Whole numbers mark the fields: 11 is the alignment, 12 the option, 13 the frame layout
        // and 14 the mode. Where they stand changes between versions, so a reader using a
        // neighbouring version's order gives a wrong number instead of a plausible one.
        Body body;
        std::function<void(const qb::ParticleRendererDef&)> check;
    } cases[] = {
        {2, [&](FieldWriter& w) { w.bytes(colour).f32(1.5f).u32(11).u32(12); },
         [](const qb::ParticleRendererDef& d) {
             EXPECT_EQ(d.offset, 1.5f);
             EXPECT_EQ(d.alignment, 11u);
             EXPECT_EQ(d.quad_option, 12u);
             EXPECT_EQ(d.width_scale, 1.0f);
             EXPECT_EQ(d.quad_mode, 0u);
         }},
        {3, [&](FieldWriter& w) { w.bytes(colour).f32(1.5f).u32(11).u32(12).u32(1); },
         [](const qb::ParticleRendererDef& d) {
             EXPECT_EQ(d.quad_option, 12u);
             // Version 3 puts a flag after the option, and the stored 1 is read as mode 2.
             EXPECT_EQ(d.quad_mode, 2u);
         }},
        {4, [&](FieldWriter& w) { w.bytes(colour).f32(1.5f).u32(11).u32(13).f32(2.5f).f32(3.5f).u32(12).u32(0); },
         [](const qb::ParticleRendererDef& d) {
             EXPECT_EQ(d.alignment, 11u);
             // Version 4 puts the frame layout and the two scales in front of the option and keeps
             // the flag at the end. Here the flag is 0, so the mode is 0.
             EXPECT_EQ(d.frame_layout, 13u);
             EXPECT_EQ(d.width_scale, 2.5f);
             EXPECT_EQ(d.height_scale, 3.5f);
             EXPECT_EQ(d.quad_option, 12u);
             EXPECT_EQ(d.quad_mode, 0u);
         }},
        {5, [&](FieldWriter& w) { w.bytes(colour).f32(1.5f).u32(11).u32(13).u32(14).f32(2.5f).f32(3.5f).u32(12); },
         [](const qb::ParticleRendererDef& d) {
             EXPECT_EQ(d.frame_layout, 13u);
             // From version 5 the mode itself is stored, right after the frame layout, and the
             // flag at the end is gone.
             EXPECT_EQ(d.quad_mode, 14u);
             EXPECT_EQ(d.width_scale, 2.5f);
             EXPECT_EQ(d.height_scale, 3.5f);
             EXPECT_EQ(d.quad_option, 12u);
             EXPECT_EQ(d.pivot_x, 0.0f);
         }},
        {6,
         [&](FieldWriter& w) {
             w.bytes(colour).f32(1.5f).u32(11).u32(13).u32(14).f32(2.5f).f32(3.5f).u32(12);
             // The size curve is a bare float in version 6; version 7 wraps it as a value and then
             // adds two more floats.
             w.f32(4.5f).f32(5.5f).u32(15).f32(6.5f);
         },
         [](const qb::ParticleRendererDef& d) {
             EXPECT_EQ(d.quad_option, 12u);
             EXPECT_EQ(d.pivot_x, 4.5f);
             EXPECT_EQ(d.pivot_y, 5.5f);
             EXPECT_EQ(d.size_mode, 15u);
             EXPECT_EQ(d.size_curve.constant, 6.5f);
             EXPECT_EQ(d.camera_offset, 0.0f);
         }},
        {7,
         [&](FieldWriter& w) {
             w.bytes(colour).f32(1.5f).u32(11).u32(13).u32(14).f32(2.5f).f32(3.5f).u32(12);
             w.f32(4.5f).f32(5.5f).u32(15).bytes(testkit::embedded_float(6.5f)).f32(7.5f).f32(8.5f);
         },
         [](const qb::ParticleRendererDef& d) {
             EXPECT_EQ(d.pivot_x, 4.5f);
             EXPECT_EQ(d.pivot_y, 5.5f);
             EXPECT_EQ(d.size_mode, 15u);
             EXPECT_EQ(d.size_curve.constant, 6.5f);
             // These two are right only if the wrapped curve before them was read to its exact
             // length.
             EXPECT_EQ(d.camera_offset, 7.5f);
             EXPECT_EQ(d.near_limit, 8.5f);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << int(c.version));
        ParticleWorld w;
        const auto def = w.read_renderer(w.renderer("BillboardedQuad", renderer_with(c.version, c.body)));
        EXPECT_EQ(def.colour.constant, kStoredColour);
        EXPECT_EQ(def.offset, 1.5f);
        c.check(def);
    }
}

TEST(ParticleRenderer, OtherKindsFieldByField) {
    const Bytes colour = testkit::embedded_color(kStoredColour);
    {
        ParticleWorld w;
        const auto d = w.read_renderer(w.renderer("FourFaceTriangle", renderer_with(1, [&](FieldWriter& w) {
            // Nine base values, then nine range values. The tens digit tells the groups apart and
            // the last digit gives the place.
            w.bytes(colour).floats({1, 2, 3, 4, 5, 6, 7, 8, 9}).floats({11, 12, 13, 14, 15, 16, 17, 18, 19});
            w.floats({21, 22, 23, 24}).u32(31).u32(32);
        })));
        EXPECT_EQ(d.colour.constant, kStoredColour);
        EXPECT_EQ(d.corner_base, (std::array<float, 9>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
        EXPECT_EQ(d.corner_range, (std::array<float, 9>{11, 12, 13, 14, 15, 16, 17, 18, 19}));
        EXPECT_EQ(d.triangle_params, (std::array<float, 4>{21, 22, 23, 24}));
        EXPECT_EQ(d.triangle_modes, (std::array<std::uint32_t, 2>{31, 32}));
    }
    {
        ParticleWorld w;
        const auto d = w.read_renderer(w.renderer("StreamParticleRenderer", renderer_with(1, [&](FieldWriter& w) {
            // The flag byte stands between the second and the third stream value, so a reader that
            // took all four floats in a row would be off by a byte from the third one on.
            w.bytes(colour).u32(41).u32(42).f32(1.5f).f32(2.5f).u8(1).f32(3.5f).f32(4.5f);
        })));
        EXPECT_EQ(d.colour.constant, kStoredColour);
        EXPECT_EQ(d.stream_modes, (std::array<std::uint32_t, 2>{41, 42}));
        EXPECT_EQ(d.stream_values, (std::array<float, 4>{1.5f, 2.5f, 3.5f, 4.5f}));
        EXPECT_TRUE(d.stream_flag);
    }
    {
        ParticleWorld w;
        const auto d = w.read_renderer(w.renderer("Ring", renderer_with(1, [&](FieldWriter& w) {
            // Both colours come first, then four modes and the scale, and the four curves last.
            w.bytes(colour).bytes(testkit::embedded_color({0, 0, 1, 0.5f})).u32(51).u32(52).u32(53).u32(54).f32(9.5f);
            for (const float f : {1.5f, 2.5f, 3.5f, 4.5f}) w.bytes(testkit::embedded_float(f));
        })));
        EXPECT_EQ(d.ring_colours[0].constant, kStoredColour);
        EXPECT_EQ(d.ring_colours[1].constant, (Colour{0, 0, 1, 0.5f}));
        EXPECT_EQ(d.ring_modes, (std::array<std::uint32_t, 4>{51, 52, 53, 54}));
        EXPECT_EQ(d.ring_scale, 9.5f);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(d.ring_curves[k].constant, 1.5f + float(k));
    }
}

TEST(ParticleGenerator, FlagsFieldByField) {
    // The flag bytes are stored in the order of indices 2, 3, 1, 5, 6, 4, 7.
    const struct {
        std::uint8_t version;
        Body body;
        // In the first version 3 row the bytes are 1, 0, 0, 1, 0, 0, 1. By the stored order they
        // set flags 2 and 5, while the last byte belongs to flag 7, which version 3 does not read.
        // Flag 0 is the 32-bit number in front, where any value but 0 counts, so 5 sets it in
        // version 2.
        std::array<bool, 8> flags;
    } cases[] = {
        {1, [](FieldWriter& w) { w.block("g").u32(1).u8(1); }, {}},
        {2, [](FieldWriter& w) { w.block("g").u32(5).u8(1); }, {true}},
        {3, [](FieldWriter& w) { w.block("g").u32(0).u8(1).u8(0).u8(0).u8(1).u8(0).u8(0).u8(1); },
         {false, false, true, false, false, true, false, false}},
        {3, [](FieldWriter& w) { w.block("g").u32(0).u8(0).u8(1).u8(1).u8(0).u8(0).u8(1).u8(1); },
         {false, true, false, true, true, false, false, false}},
        {4, [](FieldWriter& w) { w.block("g").u32(0).u8(0).u8(0).u8(0).u8(0).u8(1).u8(0).u8(1); },
         {false, false, false, false, false, false, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << int(c.version));
        ParticleWorld w;
        const auto g = w.generator(FieldWriter().chunk(c.version, c.body).take(), {});
        EXPECT_EQ(w.read_generator(g).flags, c.flags);
    }
}

TEST(ParticleModifier, CommonHeadFieldByField) {
    const struct {
        std::uint8_t version;
        Body body;
        // Which groups of fields must have been read. Versions 1 to 3 are followed by bytes that
        // belong to a later version, and those must not reach the result: in version 2, for
        // example, the second byte of 1 does not set the head flag.
        bool spawn_values, head_flag, head_values;
    } cases[] = {
        {2, [](FieldWriter& w) { w.block("m").floats({1, 2, 3, 4, 5, 6}).u8(1).u8(1); }, true, false, false},
        {3, [](FieldWriter& w) { w.block("m").floats({1, 2, 3, 4, 5, 6}).u8(1).u8(1).u32(7); }, true, true, false},
        {4, [](FieldWriter& w) { w.block("m").floats({1, 2, 3, 4, 5, 6}).u8(1).u8(1).u32(7).u32(8).u32(9); }, true, true, true},
        {1, [](FieldWriter& w) { w.block("m").floats({1, 2, 3, 4, 5, 6}); }, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << int(c.version));
        ParticleWorld w;
        const auto m = w.read_modifier(w.modifier("Gravity", FieldWriter().chunk(c.version, c.body).take()));
        // Gathers the six fields in their stored order, so one comparison covers the values and
        // their places.
        const std::array<float, 6> spawn{m.spawn_time, m.spawn_time_variation, m.life_span,
                                         m.life_span_variation, m.spawn_size, m.spawn_size_variation};
        EXPECT_EQ(spawn, (c.spawn_values ? std::array<float, 6>{1, 2, 3, 4, 5, 6} : std::array<float, 6>{}));
        EXPECT_EQ(m.spawning, c.spawn_values);
        EXPECT_EQ(m.head_flag, c.head_flag);
        EXPECT_EQ(m.head_values, (c.head_values ? std::array<std::uint32_t, 3>{7, 8, 9} : std::array<std::uint32_t, 3>{}));
    }
}

TEST(ParticleModifier, ClassChunksFieldByField) {
    using Def = qb::ParticleModifierDef;
    using Check = std::function<void(const Def&)>;
    // Some version 1 layouts carry the same four spawn values, written as 21 to 24; this checks
    // them in one place.
    const auto spawn4 = [](const Def& m) {
        EXPECT_EQ((std::array<float, 4>{m.spawn_time, m.spawn_time_variation, m.life_span, m.life_span_variation}),
                  (std::array<float, 4>{21, 22, 23, 24}));
    };
    // A wrapped value of 6.5, shared by the classes that have a curve.
    const Bytes curve = testkit::embedded_float(6.5f);
    const struct {
        const char* name;
        std::uint8_t version;
        Body body;
        Check check;
    } cases[] = {
        {"RandomBoxSpawner", 1, [](FieldWriter& w) { w.floats({1, 2, 3}).floats({4, 5, 6}).floats({21, 22, 23, 24}).u32(9); },
         [&](const Def& m) {
             EXPECT_EQ(m.bounds_min, (std::array<float, 3>{1, 2, 3}));
             EXPECT_EQ(m.bounds_max, (std::array<float, 3>{4, 5, 6}));
             spawn4(m);
             // Spawning is stored as a 32-bit number and any value but 0 means true, here 9.
             EXPECT_TRUE(m.spawning);
             EXPECT_EQ(m.wrap, (std::array<bool, 3>{}));
         }},
        {"RandomBoxSpawner", 3, [](FieldWriter& w) { w.floats({1, 2, 3}).floats({4, 5, 6}).u8(0).u8(1).u8(1); },
         [&](const Def& m) {
             EXPECT_EQ(m.bounds_max, (std::array<float, 3>{4, 5, 6}));
             // Version 3 goes straight from the bounds to the wrap flags. The head has no spawn
             // values either, so this stays 0.
             EXPECT_EQ(m.spawn_time, 0.0f);
             EXPECT_EQ(m.wrap, (std::array<bool, 3>{false, true, true}));
         }},
        {"RandomEllipsoidSpawner", 1,
         [](FieldWriter& w) { w.floats({1, 2, 3}).floats({4, 5, 6}).floats({21, 22, 23, 24, 25, 26}).u32(1); },
         [&](const Def& m) {
             EXPECT_EQ(m.bounds_min, (std::array<float, 3>{1, 2, 3}));
             spawn4(m);
             // The ellipsoid stores six spawn values where the box spawner stores four; the last
             // two are the size and its variation.
             EXPECT_EQ(m.spawn_size, 25.0f);
             EXPECT_EQ(m.spawn_size_variation, 26.0f);
             EXPECT_TRUE(m.spawning);
         }},
        {"MeshSpawner", 1, [](FieldWriter& w) { w.floats({21, 22, 23, 24}).u32(1).u32(31); },
         [&](const Def& m) {
             spawn4(m);
             EXPECT_TRUE(m.spawning);
             // The single count follows the spawning number; the second count is a later addition
             // and stays 0.
             EXPECT_EQ(m.mesh_counts, (std::array<std::uint32_t, 2>{31, 0}));
         }},
        {"MeshSpawner", 3, [](FieldWriter& w) { w.u32(31).u32(32); },
         [&](const Def& m) { EXPECT_EQ(m.mesh_counts, (std::array<std::uint32_t, 2>{31, 32})); }},
        {"BeamSpawner", 1, [](FieldWriter& w) { w.floats({1, 2, 3}).f32(23).f32(24).u32(41); },
         [&](const Def& m) {
             EXPECT_EQ(m.beam_vector_a, (std::array<float, 3>{1, 2, 3}));
             // The beam stores a life span and its variation but no spawn time, so the two floats
             // after the vector are not the start of the usual group of four.
             EXPECT_EQ(m.life_span, 23.0f);
             EXPECT_EQ(m.life_span_variation, 24.0f);
             EXPECT_EQ(m.beam_mode, 41u);
             EXPECT_EQ(m.beam_vector_b, (std::array<float, 3>{}));
         }},
        {"BeamSpawner", 2, [](FieldWriter& w) { w.floats({1, 2, 3}).f32(23).f32(24).u32(41).floats({4, 5, 6}); },
         [&](const Def& m) {
             EXPECT_EQ(m.life_span_variation, 24.0f);
             EXPECT_EQ(m.beam_mode, 41u);
             EXPECT_EQ(m.beam_vector_b, (std::array<float, 3>{4, 5, 6}));
         }},
        {"BeamSpawner", 3, [](FieldWriter& w) { w.floats({1, 2, 3}).u32(41).floats({4, 5, 6}); },
         [&](const Def& m) {
             EXPECT_EQ(m.life_span, 0.0f);
             // Version 3 drops the two life span floats, so the mode follows the first vector
             // directly.
             EXPECT_EQ(m.beam_mode, 41u);
             EXPECT_EQ(m.beam_vector_b, (std::array<float, 3>{4, 5, 6}));
         }},
        {"LighteningSpawner", 1,
         [](FieldWriter& w) { w.f32(1.5f).floats({2, 3, 4, 5}).u32(51).f32(6.5f).u32(52).f32(7.5f).u8(1).u8(1); },
         [&](const Def& m) {
             // The two halves of the pair lie far apart: 1.5 opens the chunk, and 7.5 comes after
             // the second count.
             EXPECT_EQ(m.lightning_pair, (std::array<float, 2>{1.5f, 7.5f}));
             EXPECT_EQ(m.lightning_values, (std::array<float, 4>{2, 3, 4, 5}));
             EXPECT_EQ(m.lightning_counts, (std::array<std::uint32_t, 2>{51, 52}));
             // The scale stands between the two counts, so neither the counts nor the floats can
             // be read as one block.
             EXPECT_EQ(m.lightning_scale, 6.5f);
             // Both bytes are 1 in the data, but version 1 takes the first alone.
             EXPECT_EQ(m.lightning_flags, (std::array<bool, 2>{true, false}));
         }},
        {"LighteningSpawner", 2,
         [](FieldWriter& w) { w.f32(1.5f).floats({2, 3, 4, 5}).u32(51).f32(6.5f).u32(52).f32(7.5f).u8(0).u8(1); },
         [&](const Def& m) { EXPECT_EQ(m.lightning_flags, (std::array<bool, 2>{false, true})); }},
        {"AutoExternalSpawner", 1, [](FieldWriter& w) { w.u32(61).u32(62).f32(1.5f).f32(2.5f); },
         [&](const Def& m) {
             EXPECT_EQ(m.external_counts, (std::array<std::uint32_t, 2>{61, 62}));
             EXPECT_EQ(m.external_values, (std::array<float, 2>{1.5f, 2.5f}));
         }},
        {"ManualParticleSpawner", 1, [](FieldWriter& w) { w.u8(1); }, [&](const Def& m) { EXPECT_TRUE(m.manual_flag); }},
        {"Wind", 1, [](FieldWriter& w) { w.f32(3.5f); }, [&](const Def& m) { EXPECT_EQ(m.strength, 3.5f); }},
        {"Rotator", 1, [&](FieldWriter& w) { w.u32(71).bytes(curve).f32(8.5f); },
         [&](const Def& m) {
             EXPECT_EQ(m.rotator_mode, 71u);
             // The curve sits between the mode and the last float, which therefore checks the
             // curve's length as well.
             EXPECT_EQ(m.curve.constant, 6.5f);
             EXPECT_EQ(m.rotator_value, 8.5f);
         }},
        {"MiscellaneousNewParticleFunctions", 1, [&](FieldWriter& w) { w.bytes(curve).u32(72); },
         [&](const Def& m) {
             EXPECT_EQ(m.curve.constant, 6.5f);
             EXPECT_EQ(m.function_mode, 72u);
         }},
        {"NewParticleModifier", 1,
         [](FieldWriter& w) { w.u32(81).u32(82).u32(83).f32(1.5f).f32(2.5f).u8(1).f32(3.5f).f32(4.5f).u32(84).u8(0); },
         [&](const Def& m) {
             // The first three switches open the chunk, while the fourth comes near the end, after
             // the range.
             EXPECT_EQ(m.switches, (std::array<std::uint32_t, 4>{81, 82, 83, 84}));
             EXPECT_EQ(m.new_values, (std::array<float, 2>{1.5f, 2.5f}));
             // The flags are split as well: the first follows the two new values, the second is
             // the last byte.
             EXPECT_EQ(m.new_flags, (std::array<bool, 2>{true, false}));
             EXPECT_EQ(m.new_range, (std::array<float, 2>{3.5f, 4.5f}));
         }},
        {"MomentumAndAcceleration", 1, [](FieldWriter& w) { w.floats({1, 2, 3}).floats({4, 5, 6}).floats({7, 8, 9}); },
         [&](const Def& m) {
             EXPECT_EQ(m.momentum_factor, (std::array<float, 3>{1, 2, 3}));
             // In version 1 the acceleration is the third triple, not the middle one; from version
             // 2 on it is the second.
             EXPECT_EQ(m.acceleration, (std::array<float, 3>{7, 8, 9}));
         }},
        {"MomentumAndAcceleration", 3, [](FieldWriter& w) { w.floats({1, 2, 3}).floats({4, 5, 6}).u32(91).f32(1.5f).f32(2.5f); },
         [&](const Def& m) {
             EXPECT_EQ(m.acceleration, (std::array<float, 3>{4, 5, 6}));
             EXPECT_EQ(m.momentum_mode, 91u);
             EXPECT_EQ(m.momentum_values, (std::array<float, 2>{1.5f, 2.5f}));
             EXPECT_EQ(m.velocity_offset, (std::array<float, 3>{}));
         }},
        {"MomentumAndAcceleration", 4,
         [](FieldWriter& w) { w.floats({1, 2, 3}).floats({4, 5, 6}).u32(91).f32(1.5f).f32(2.5f).floats({7, 8, 9}); },
         [&](const Def& m) {
             EXPECT_EQ(m.momentum_mode, 91u);
             // The offset is added behind the mode and its two values, so the earlier fields keep
             // the places they have in version 3.
             EXPECT_EQ(m.velocity_offset, (std::array<float, 3>{7, 8, 9}));
         }},
        {"PushDownZModifier", 2, [](FieldWriter& w) { w.f32(3.5f).u32(4); },
         [&](const Def& m) {
             EXPECT_EQ(m.push_down_value, 3.5f);
             EXPECT_EQ(m.push_down_mode, 4u);
         }},
        {"PushDownZModifier", 1, [](FieldWriter& w) { w.f32(3.5f).u32(4); },
         [&](const Def& m) {
             // The stored 3.5 and 4 are not used in version 1, which gives fixed values.
             EXPECT_EQ(m.push_down_value, 20.0f);
             EXPECT_EQ(m.push_down_mode, 5u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " version " << int(c.version));
        ParticleWorld w;
        // A new world for each row, so no object or open file is carried over from the one before.
        c.check(w.read_modifier(w.modifier(c.name, modifier_with(c.version, c.body))));
    }
}

TEST(PointStreamer, ValuesFieldByField) {
    const struct {
        std::uint8_t version;
        Body body;
        // The 99 after the seven values goes into no field checked here. Version 2 stops there and
        // leaves the default mode 2 and drift rate 0.006, while version 3 goes on to read 8 and
        // 9.5. Taking the 99 for the mode would fail in both rows.
        std::uint32_t mode;
        float drift_rate;
    } cases[] = {
        {2, [](FieldWriter& w) { w.floats({1, 2, 3, 4, 5, 6, 7}).u32(99); }, 2, 0.006f},
        {3, [](FieldWriter& w) { w.floats({1, 2, 3, 4, 5, 6, 7}).u32(99).u32(8).f32(9.5f); }, 8, 9.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.version));
        ParticleWorld w;
        const auto streamer = w.b.add("streamer", "Mesh\\PointStreamer")
                                  .contents(FieldWriter().chunk(1, [](FieldWriter& w) { w.block("s"); }).chunk(c.version, c.body).take());
        const auto def = qb::read_point_streamer(w.world, w.ref(streamer));
        EXPECT_EQ(def.values, (std::array<float, 7>{1, 2, 3, 4, 5, 6, 7}));
        EXPECT_EQ(def.streamer_mode, c.mode);
        EXPECT_EQ(def.drift_rate, c.drift_rate);
    }
}

// The links of a renderer, its generator and a modifier spelled field by
// field: the renderer's second chunk names images, its third the generator,
// its fourth (id 3 for a quad) the colour and size values; the generator's
// second chunk names its modifiers; a modifier's last chunk its own objects.
TEST(ParticleRenderer, LinksFieldByField) {
    ParticleWorld w;
    // Gives the bare bytes of a reference; the marker byte in front of it is written by hand
    // below.
    const auto ref = [](const Object& o) { return Ref::local(o.index()).bytes; };
    // Objects are added from the bottom up, since whatever names another needs its number: values
    // first, then modifiers, generator and renderer.
    auto picture = w.b.add("spark", "Image\\Standard");
    auto tint = w.b.add("tint", "Value\\RGBA").contents(testkit::color_value({0, 0, 1, 1}));
    auto size = w.b.add("size", "Value\\FLOAT").contents(testkit::float_value(4.5f));
    auto gust = w.b.add("gust", "Value\\FLOAT").contents(testkit::float_value(6.5f));
    auto target = w.b.add("target", "Actor");
    FieldWriter rotator_links;
    rotator_links.chunk(0, [](FieldWriter&) {});
    // A value reference is a chunk within the chunk: id 1, a marker byte of 1, then the reference.
    // A run of objects has no such inner chunk.
    rotator_links.chunk(1, [&](FieldWriter& w) { w.chunk(1, [&](FieldWriter& w) { w.u8(1).bytes(ref(gust)); }); });
    auto rotator = w.modifier("Rotator", modifier_with(1, [](FieldWriter& w) { w.u32(1).bytes(testkit::embedded_float(1)).f32(2); }),
                              rotator_links.take());
    FieldWriter lightning_links;
    lightning_links.chunk(0, [](FieldWriter&) {});
    // Each entry is a 1 and a reference, and a 0 ends the run. Object 200 does not exist, so one
    // target remains.
    lightning_links.chunk(1, [&](FieldWriter& w) { w.u8(1).bytes(ref(target)).u8(1).bytes(Ref::local(200).bytes).u8(0); });
    // Version 3 is not a layout this class reads and the chunk is empty, yet the targets are
    // found, because they come from the links.
    auto lightning = w.modifier("LighteningSpawner", modifier_with(3, [](FieldWriter&) {}), lightning_links.take());
    FieldWriter generator_links;
    generator_links.chunk(0, [](FieldWriter&) {});
    // The order here, rotator and then lightning spawner, is the order of the modifiers in the
    // result.
    generator_links.chunk(1, [&](FieldWriter& w) { w.u8(1).bytes(ref(rotator)).u8(1).bytes(ref(lightning)).u8(0); });
    auto generator = w.b.add("generator", "ParticleGenerator")
                         .contents(FieldWriter().chunk(1, [](FieldWriter& w) { w.block("g"); }).take())
                         .links(generator_links.take());
    FieldWriter links;
    links.chunk(0, [](FieldWriter&) {});
    // The tint is a colour value and not an image, so the picture behind it is chosen. This run
    // simply ends with its chunk, without a closing 0.
    links.chunk(1, [&](FieldWriter& w) { w.u8(1).bytes(ref(tint)).u8(1).bytes(ref(picture)); });
    links.chunk(1, [&](FieldWriter& w) { w.u8(1).bytes(ref(generator)); });
    // Colour first, then size, each in an inner chunk of its own; id 3 is what lets the size be
    // taken as well.
    links.chunk(3, [&](FieldWriter& w) {
        w.chunk(1, [&](FieldWriter& w) { w.u8(1).bytes(ref(tint)); });
        w.chunk(1, [&](FieldWriter& w) { w.u8(1).bytes(ref(size)); });
    });
    // Version 1 of the quad chunk stores nothing, so the colour and the size checked below can
    // only have come from the references.
    const auto def = w.read_renderer(w.renderer("BillboardedQuad", renderer_with(1, [](FieldWriter&) {}), links.take()));
    EXPECT_EQ(def.image.index, picture.index());
    EXPECT_EQ(def.colour.constant, (Colour{0, 0, 1, 1}));
    EXPECT_EQ(def.colour_ref.index, tint.index());
    EXPECT_EQ(def.size_curve.constant, 4.5f);
    EXPECT_EQ(def.generator.ref.index, generator.index());
    ASSERT_EQ(def.generator.modifiers.size(), 2u);
    // The rotator stores a curve of 1, and the linked value of 6.5 has replaced it.
    EXPECT_EQ(def.generator.modifiers[0].curve.constant, 6.5f);
    // References compare by file as well as number. The file pointer is current here, since no
    // object was added after the renderer was read.
    EXPECT_EQ(def.generator.modifiers[1].lightning_targets, (std::vector<qb::ObjectRef>{{w.file, target.index()}}));
}
