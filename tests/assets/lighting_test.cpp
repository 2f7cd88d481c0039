/*
 * Checks reading of lights, ambient colour, cube maps and the lights placed in a scene.
 * Single-object readers take a reference of file and index; an unusable object gives an empty
 * result or a default instead of an error. For scenes, the reader follows the object tree from
 * each light to its affector and the actors above it, gathering placement and the dynamic setting
 * on the way. Most tests use builders for the bytes, and the last group writes the same layouts
 * out field by field, so a mistake shared by builder and reader would show.
 */
#include "assets/lighting.h"

#include <gtest/gtest.h>

#include "testkit/asset_builders.h"
#include "testkit/field_writer.h"
#include "testkit/lighting_builders.h"
#include "testkit/objects_builder.h"

namespace {

using testkit::Light;
using testkit::moved;
using testkit::Ref;
using Colour = std::array<float, 4>;

// ---- lights ----------------------------------------------------------------------

struct LightWorld {
    // Add objects to b first, then call open(), then light(). Object indices follow the order in
    // which objects were added.
    testkit::ObjectsBuilder b;
    testkit::DataWorld world;
    const qb::ObjectsFile* file = nullptr;

    // Sets the pointer that light() uses; before this call it is null. The file belongs to the
    // world, so the pointer lasts as long as this struct.
    const qb::ObjectsFile& open() { return *(file = &world.add("scene", b)); }
    std::optional<qb::LightInfo> light(std::uint32_t index) { return qb::read_light(world, {file, index}); }
};

TEST(Light, VersionsOfTheContents) {
    const struct {
        std::uint8_t version;
        bool light;
        // The expected values. The contents below always store kind 3 and blend 2, so the zeros
        // for versions 3 and 4 mean that the fields were not taken. Version 2 gives no light, and
        // 9 is read like 5.
        std::uint32_t kind, blend;
    } cases[] = {{2, false, 0, 0}, {3, true, 0, 0}, {4, true, 0, 0}, {5, true, 3, 2}, {9, true, 3, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.version));
        LightWorld w;
        w.b.add("lamp", "Light").contents(Light().version(c.version).colour({0.5f, 0.25f, 1, 1}).intensity(3).kind(3).blend(2).bytes());
        w.open();
        const auto light = w.light(0);
        ASSERT_EQ(light.has_value(), c.light);
        // Version 2 has no value to look into, and the lines below would dereference an empty
        // optional.
        if (!light) continue;
        EXPECT_EQ(light->colour.constant, (Colour{0.5f, 0.25f, 1, 1}));
        EXPECT_EQ(light->intensity, 3);
        EXPECT_EQ(light->kind, c.kind);
        EXPECT_EQ(light->blend, c.blend);
        EXPECT_EQ(light->image.file, nullptr);
    }
}

TEST(Light, OnlyTheClassLight) {
    LightWorld w;
    // The class must be exactly Light: a deeper path and a longer word are both refused, although
    // their contents are valid.
    w.b.add("lamp", "Light\\Spot").contents(Light{}.bytes());
    w.b.add("lamp", "Lights").contents(Light{}.bytes());
    // The right class with contents cut off after four bytes: this gives no light rather than an
    // exception.
    w.b.add("broken", "Light").contents(testkit::Bytes{5, 9, 0, 0});
    w.open();
    EXPECT_FALSE(w.light(0));
    EXPECT_FALSE(w.light(1));
    EXPECT_FALSE(w.light(2));
    // A reference without a file is accepted and gives no light.
    EXPECT_FALSE(qb::read_light(w.world, {}));
}

TEST(Light, LinksReplaceTheColourAndNameTheImage) {
    LightWorld w;
    // Index 0, and the image below is index 1; the lights therefore start at 2, as the numbers
    // beside them say.
    const auto value = w.b.add("tint", "Value\\RGBA").contents(testkit::color_value({0.1f, 0.2f, 0.3f, 0.4f}));
    const auto image = w.b.add("splash", "Image\\Standard");
    const Ref tint = Ref::local(value.index());
    const Ref picture = Ref::local(image.index());
    // All five lights store red, so any other colour in a result must have come through a link.
    const testkit::Bytes contents = Light().colour({1, 0, 0, 1}).bytes();
    w.b.add("id 3", "Light").contents(contents).links(testkit::light_links(3, tint, picture));        // 2
    w.b.add("id 2", "Light").contents(contents).links(testkit::light_links(2, tint, picture));        // 3
    w.b.add("no colour", "Light").contents(contents).links(testkit::light_links(3, std::nullopt, picture));  // 4
    w.b.add("empty last", "Light").contents(contents).links(testkit::chunk(3, {}));                    // 5
    w.b.add("no links", "Light").contents(contents);                                                  // 6
    w.open();

    const auto both = w.light(2);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->colour.constant, (Colour{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(both->image.index, image.index());

    const auto colour_only = w.light(3);  // a chunk of id 2 never sets the image
    ASSERT_TRUE(colour_only);
    EXPECT_EQ(colour_only->colour.constant, (Colour{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(colour_only->image.file, nullptr);

    const auto image_only = w.light(4);
    ASSERT_TRUE(image_only);
    // The missing colour link leaves the stored red in place but does not stop the image link
    // after it from being read.
    EXPECT_EQ(image_only->colour.constant, (Colour{1, 0, 0, 1}));
    EXPECT_EQ(image_only->image.index, image.index());

    // An empty chunk of id 3 behaves like no links at all: the light is still returned with its
    // own colour and no image.
    for (const std::uint32_t index : {5u, 6u}) {
        const auto plain = w.light(index);
        ASSERT_TRUE(plain);
        EXPECT_EQ(plain->colour.constant, (Colour{1, 0, 0, 1}));
        EXPECT_EQ(plain->image.file, nullptr);
    }
}

TEST(Light, MaskAndProjectorBlend) {
    const struct {
        std::uint32_t kind;
        std::int32_t mask;
    } masks[] = {{0, 6}, {1, 4}, {2, 16}, {3, 8}, {4, 0}, {0xFFFFFFFF, 0}};
    // Kinds 0 to 3 have a mask each and any other kind gets 0, the largest unsigned value
    // included. Kind 0's 6 contains the 4 of kind 1.
    for (const auto& c : masks) {
        qb::LightInfo light;
        light.kind = c.kind;
        EXPECT_EQ(light.mask(), c.mask) << "kind " << c.kind;
    }
    const struct {
        std::uint32_t blend, kind;
        std::int32_t mode;
    } blends[] = {{1, 0, 3}, {2, 3, 4}, {3, 2, 5}, {3, 9, 5}, {0, 2, 2}, {0, 3, 1}, {0, 0, 0}, {7, 1, 0}, {4, 2, 2}};
    // A blend of 1, 2 or 3 decides alone and gives 3, 4 or 5 whatever the kind. For any other
    // blend the kind decides: 2 gives 2, 3 gives 1 and the rest give 0. So blend 4 with kind 2
    // gives 2, and blend 7 with kind 1 gives 0.
    for (const auto& c : blends) {
        qb::LightInfo light;
        light.blend = c.blend;
        light.kind = c.kind;
        EXPECT_EQ(qb::projector_blend(light), c.mode) << "blend " << c.blend << " kind " << c.kind;
    }
}

// ---- ambient and cube maps -----------------------------------------------------------

std::array<float, 3> ambient_of(const testkit::ObjectsBuilder& b) {
    testkit::DataWorld world;
    return qb::read_ambient(world, world.add("scene", b));
}

TEST(Ambient, FromTheFirstEnvironmentObject) {
    // The fallback whenever no usable environment is found.
    const std::array<float, 3> grey{0.3f, 0.3f, 0.3f};
    testkit::ObjectsBuilder none;
    // The class path has one part too many. Were it accepted, the result would be white.
    none.add("env", "Actor\\Creature\\Environment\\Other").contents(testkit::environment_contents({1, 1, 1, 1}, 1));
    EXPECT_EQ(ambient_of(none), grey);

    testkit::ObjectsBuilder lit;
    lit.add("env", "Actor\\Creature\\Environment").contents(testkit::environment_contents({0.5f, 0.25f, 1, 0.1f}, 2));
    lit.add("env", "Actor\\Creature\\Environment").contents(testkit::environment_contents({1, 1, 1, 1}, 5));
    // The colour is multiplied by the intensity: 0.5, 0.25 and 1 times 2. The fourth value is
    // dropped, and the result is not limited to 1. The second object would have given 5 for each
    // channel.
    EXPECT_EQ(ambient_of(lit), (std::array<float, 3>{1, 0.5f, 2}));

    testkit::ObjectsBuilder old;
    // The last argument changes the chunk that should carry the colour, so the object is found but
    // gives none, and the fallback applies.
    old.add("env", "Actor\\Creature\\Environment").contents(testkit::environment_contents({1, 1, 1, 1}, 2, 1));
    EXPECT_EQ(ambient_of(old), grey);

    testkit::ObjectsBuilder broken;  // only the first counts, even when it cannot be read
    broken.add("env", "Actor\\Creature\\Environment").contents(testkit::Bytes{2, 8, 1, 0});
    broken.add("env", "Actor\\Creature\\Environment").contents(testkit::environment_contents({1, 1, 1, 1}, 5));
    EXPECT_EQ(ambient_of(broken), grey);
}

TEST(CubeFaces, ReadUntilAZeroFlag) {
    testkit::ObjectsBuilder b;
    const auto face = b.add("face", "Image\\Standard");
    const Ref f = Ref::local(face.index());
    // Index 99 does not exist but still uses up slot 2. The empty entry then ends the list, so the
    // face after it is not read.
    b.add("three", "Image\\CubeEnvironment").links(testkit::cube_links({f, f, Ref::local(99), std::nullopt, f}));
    // The faces are expected in a third chunk, so two chunks give none.
    b.add("two chunks", "Image\\CubeEnvironment").links(testkit::concat({testkit::chunk(1, {}), testkit::chunk(1, {})}));
    testkit::DataWorld world;
    const auto& file = world.add("scene", b);

    const auto faces = qb::read_cube_faces(world, {&file, 1});
    EXPECT_EQ(faces[0].index, face.index());
    EXPECT_EQ(faces[1].file, &file);
    EXPECT_EQ(faces[2].file, nullptr);  // an index past the table resolves to nothing
    for (int k = 3; k < 6; ++k) EXPECT_EQ(faces[k].file, nullptr);

    // Too few chunks and an empty reference both give six empty faces instead of an error.
    for (const auto& cube : {qb::read_cube_faces(world, {&file, 2}), qb::read_cube_faces(world, {})})
        for (const auto& r : cube) EXPECT_EQ(r.file, nullptr);
}

TEST(SpecularCube, ExactNameAndClass) {
    testkit::ObjectsBuilder b;
    // Each wrong candidate fails one condition only: the first has the right name but not the
    // class, the second differs just in letter case. Both stand before the right one among the
    // children, so taking the first near match would fail.
    const auto wrong_class = b.add("HighRangeSpecular", "Image\\Standard");
    const auto wrong_case = b.add("HighRangeSPECULAR", "Image\\CubeEnvironment");
    const auto right = b.add("HighRangeSpecular", "Image\\CubeEnvironment");
    b.add("sky", "Image\\CubeEnvironment").children({wrong_class, wrong_case, right});
    b.add("plain", "Image\\CubeEnvironment").children({wrong_class, wrong_case});
    const qb::ObjectsFile file = b.open();
    // Index 3 is the cube whose children include the right one, and index 4 has only the two near
    // misses. The result points into the same file.
    const qb::ObjectRef found = qb::specular_cube({&file, 3});
    EXPECT_EQ(found.file, &file);
    EXPECT_EQ(found.index, right.index());
    EXPECT_EQ(qb::specular_cube({&file, 4}).file, nullptr);
    EXPECT_EQ(qb::specular_cube({}).file, nullptr);
}

// ---- scene lights ----------------------------------------------------------------------

// root actor -> actor A -> affector -> light, with placements that add up.
struct Scene {
    // Objects are linked afterwards through children(); read() comes last, when the tree is
    // complete.
    testkit::ObjectsBuilder b;

    testkit::ObjectsBuilder::Object actor(std::string_view name, qb::Transform t, std::uint32_t dynamic) {
        return b.add(name, "Actor").contents(testkit::Actor().transform(t).dynamic(dynamic).bytes());
    }
    // The shape follows the actor's own bytes in a chunk with the given id; tests pass another id
    // to make the shape go unnoticed. The fixed offset of 1 in z lets a placement show whether the
    // affector's own transform was included.
    testkit::ObjectsBuilder::Object affector(std::string_view class_path, const std::vector<float>& shape,
                                             std::uint32_t dynamic = 0, std::uint8_t id = 2) {
        return b.add("affector", class_path)
            .contents(testkit::affector_contents(testkit::Actor().transform(moved(0, 0, 1)).dynamic(dynamic).bytes(),
                                                 shape, id));
    }
    testkit::ObjectsBuilder::Object light() {
        return b.add("lamp", "Light").contents(Light().intensity(7).bytes());
    }
    // The world ends on return, so callers must keep to plain values such as ranges and placements
    // and not follow references into the file.
    std::vector<qb::PlacedLight> read() const {
        testkit::DataWorld world;
        return qb::read_scene_lights(world, world.add("scene", b));
    }
};

TEST(SceneLights, PlacementShapeAndDynamic) {
    Scene s;
    auto root = s.actor("root", moved(100, 0, 0), 0);
    // A is set to 1 and the root to 0, so a light that inherits from A becomes dynamic.
    auto a = s.actor("A", moved(0, 10, 0), 1);
    auto sphere = s.affector("Actor\\Affector\\Sphere", {10, 50});
    auto cone = s.affector("Actor\\Affector\\Cone", {1, 2, 3, 4, 5, 6}, 2);
    auto lamp1 = s.light();
    auto lamp2 = s.light();
    root.children({a});
    a.children({sphere, cone});
    sphere.children({lamp1});
    cone.children({lamp2});

    auto lights = s.read();
    ASSERT_EQ(lights.size(), 2u);
    const qb::PlacedLight& first = lights[0];
    EXPECT_EQ(first.light.intensity, 7);
    EXPECT_FALSE(first.cone);
    EXPECT_EQ(first.range, (std::array<float, 2>{10, 50}));
    EXPECT_EQ(first.angle, (std::array<float, 2>{0, 0}));
    EXPECT_EQ(first.near, (std::array<float, 2>{0, 0}));
    // The offsets of root, A and affector add up: (100, 0, 0) + (0, 10, 0) + (0, 0, 1).
    EXPECT_EQ(first.placement.m, moved(100, 10, 1).m);
    EXPECT_TRUE(first.dynamic);  // the affector says 0, actor A says 1

    // A cone stores six floats: range, near, angle, in that order. A sphere has the range only and
    // leaves the other two pairs at 0.
    const qb::PlacedLight& second = lights[1];
    EXPECT_TRUE(second.cone);
    EXPECT_EQ(second.range, (std::array<float, 2>{1, 2}));
    EXPECT_EQ(second.near, (std::array<float, 2>{3, 4}));
    EXPECT_EQ(second.angle, (std::array<float, 2>{5, 6}));
    // A setting of 2 on the affector switches dynamic off and wins over the 1 of actor A; only 0
    // defers to the actors above.
    EXPECT_FALSE(second.dynamic);  // the affector's own 2
}

TEST(SceneLights, LightsNotListed) {
    Scene s;
    // Each light lacks one thing: a sphere or cone as parent, a shape under the expected id, both
    // floats of the range, a light version that can be read, or any affector above it. They are
    // skipped without an error.
    auto box = s.affector("Actor\\Affector\\Box", {1, 2});
    auto other_shape = s.affector("Actor\\Affector\\Sphere", {1, 2}, 0, 3);
    auto short_shape = s.affector("Actor\\Affector\\Sphere", {1});
    auto not_a_light = s.affector("Actor\\Affector\\Sphere", {1, 2});
    box.children({s.light()});
    other_shape.children({s.light()});
    short_shape.children({s.light()});
    not_a_light.children({s.b.add("lamp", "Light").contents(Light().version(2).bytes())});
    s.light();  // at the top of the tree
    EXPECT_TRUE(s.read().empty());
}

TEST(SceneLights, UnreadableActorsAndParentCycles) {
    Scene s;
    auto a = s.actor("A", moved(0, 10, 0), 0);
    auto b = s.b.add("B", "Actor").contents(testkit::Bytes{1, 0});  // version 1: left out
    auto sphere = s.affector("Actor\\Affector\\Sphere", {10, 50});
    a.children({b});
    // Going up from the sphere leads to B, then A, then B again, so the walk has to stop by itself
    // at an actor already met.
    b.children({a, sphere});  // A and B list each other
    sphere.children({s.light()});
    auto lights = s.read();
    ASSERT_EQ(lights.size(), 1u);
    // A counts once, giving y = 10; a second round would give 20. B adds nothing because its
    // contents cannot be read, yet the walk still passes through it to A.
    EXPECT_EQ(lights[0].placement.m, moved(0, 10, 1).m);
}

}  // namespace

// ---- stored layouts, spelled field by field -----------------------------------

namespace {

using testkit::FieldWriter;

// A colour stored in place: an outer chunk holding an empty chunk and then one with the four
// floats. Both inner chunks have id 1, so only their order tells them apart.
const auto kInlineColour = [](FieldWriter& w, const Colour& c) {
    w.chunk(1, [&](FieldWriter& w) {
        w.chunk(1, [](FieldWriter&) {});
        w.chunk(1, [&](FieldWriter& w) { w.floats(c); });
    });
};

}  // namespace

TEST(Light, StoredFieldByField) {
    const struct {
        std::uint8_t version;
        std::uint32_t kind, blend;
    } cases[] = {{4, 0, 0}, {5, 3, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.version));
        LightWorld w;
        auto picture = w.b.add("slide", "Image\\Standard");
        auto tint = w.b.add("tint", "Value\\RGBA").contents(testkit::color_value({0, 0, 1, 1}));
        FieldWriter contents;
        // Kind and blend are written for both versions, but version 4 must report 0 for them.
        contents.chunk(c.version, [](FieldWriter& w) {
            w.block("lamp");
            kInlineColour(w, {0.5f, 0.25f, 1, 1});
            w.f32(3).u32(3).u32(2);
        });
        FieldWriter links;
        // A chunk ahead of the links proper: the reader has to go past it to the chunk of id 3.
        links.chunk(1, [](FieldWriter& w) { w.u8(0); });
        links.chunk(3, [&](FieldWriter& w) {
            // The colour link sits in its own nested chunk, the image link directly after it. In
            // both, a byte of 1 announces that a reference follows.
            w.chunk(1, [&](FieldWriter& w) { w.u8(1).bytes(Ref::local(tint.index()).bytes); });
            w.u8(1).bytes(Ref::local(picture.index()).bytes);
        });
        auto lamp = w.b.add("lamp", "Light").contents(contents.take()).links(links.take());
        w.open();
        const auto light = w.light(lamp.index());
        ASSERT_TRUE(light);
        // The linked blue replaces the colour written into the contents.
        EXPECT_EQ(light->colour.constant, (Colour{0, 0, 1, 1}));
        EXPECT_EQ(light->intensity, 3);
        EXPECT_EQ(light->kind, c.kind);
        EXPECT_EQ(light->blend, c.blend);
        EXPECT_EQ(light->image.index, picture.index());
    }
}

TEST(Ambient, StoredFieldByField) {
    testkit::ObjectsBuilder b;
    FieldWriter contents;
    // The colour is not in the first chunk; the reader must pass this one to reach the chunk of id
    // 2.
    contents.chunk(1, [](FieldWriter& w) { w.u32(0); });
    contents.chunk(2, [](FieldWriter& w) {
        kInlineColour(w, {0.5f, 0.25f, 1, 0.1f});
        w.f32(2);
    });
    b.add("env", "Actor\\Creature\\Environment").contents(contents.take());
    // Same numbers as in the builder test: 0.5, 0.25 and 1 times the intensity 2.
    EXPECT_EQ(ambient_of(b), (std::array<float, 3>{1, 0.5f, 2}));
}

TEST(CubeFaces, StoredFieldByField) {
    testkit::ObjectsBuilder b;
    const auto face = b.add("face", "Image\\Standard");
    FieldWriter links;
    // The second chunk holds a valid reference too. If it were read in place of the third, only
    // one face would be filled and the check of faces[1] would fail.
    links.chunk(1, [](FieldWriter&) {}).chunk(1, [](FieldWriter& w) { w.u8(1).bytes(Ref::local(0).bytes); });
    links.chunk(1, [&](FieldWriter& w) {
        // The flag need not be 1: 7 also announces a reference. The 0 ends the list, so the
        // reference written after it has to be ignored.
        w.u8(1).bytes(Ref::local(face.index()).bytes).u8(7).bytes(Ref::local(face.index()).bytes).u8(0);
        w.u8(1).bytes(Ref::local(face.index()).bytes);
    });
    auto cube = b.add("sky", "Image\\CubeEnvironment").links(links.take());
    testkit::DataWorld world;
    const auto& file = world.add("scene", b);
    const auto faces = qb::read_cube_faces(world, {&file, cube.index()});
    EXPECT_EQ(faces[0], (qb::ObjectRef{&file, face.index()}));
    EXPECT_EQ(faces[1], (qb::ObjectRef{&file, face.index()}));
    for (int k = 2; k < 6; ++k) EXPECT_EQ(faces[k].file, nullptr);
}

TEST(SceneLights, AffectorShapeFieldByField) {
    Scene s;
    FieldWriter contents;
    // An affector's contents begin with those of a plain actor, and its own chunks come after
    // them.
    contents.bytes(testkit::Actor().bytes());
    contents.chunk(1, [](FieldWriter& w) { w.u32(0); });
    // The extra number after the six floats must not disturb the shape: longer chunks are
    // accepted, while too few floats leave the light out.
    contents.chunk(2, [](FieldWriter& w) { w.floats({1, 2, 3, 4, 5, 6}).u32(77); });
    auto cone = s.b.add("affector", "Actor\\Affector\\Cone").contents(contents.take());
    cone.children({s.light()});
    const auto lights = s.read();
    // The cone has no parent here. An affector at the top of the tree still gets its light listed.
    ASSERT_EQ(lights.size(), 1u);
    EXPECT_EQ(lights[0].range, (std::array<float, 2>{1, 2}));
    EXPECT_EQ(lights[0].near, (std::array<float, 2>{3, 4}));
    EXPECT_EQ(lights[0].angle, (std::array<float, 2>{5, 6}));
}
