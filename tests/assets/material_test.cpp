// Materials: multi-stage objects, texture-manager layers, scale modifiers.
#include <gtest/gtest.h>

#include <functional>

#include "assets/scene.h"
#include "testkit/asset_builders.h"
#include "testkit/expect.h"
#include "testkit/field_writer.h"

namespace {

using testkit::Bytes;
using testkit::Ref;
using testkit::Stage;

// Checks how the multi-stage, texture-manager and scale-modifier readers turn serialized objects
// into materials, layers and slot values. Some tests hand link bytes straight to the stage reader.
// Others describe linked objects with a builder, add the result to a data world, and read back
// through the mesh at the root. Several formats are covered twice, once through the testkit's
// ready-made builders and once spelled field by field, so a builder and a reader that share the
// same mistake still get caught. Evaluating with this resolver gives the values stored in the
// file.
const qb::ValueResolver kNoResolver;

// Gives every face the same three corner coordinates, so tests vary only the face number. One
// entry therefore stands for three corners, which is what the corner colour counts further down
// are measured against.
qb::FaceUv uv(std::uint32_t face) { return {face, {{{0, 0}, {1, 0}, {0, 1}}}}; }

// Only the links are filled in, so the result depends on those bytes alone. Malformed links show
// up as a shorter or empty list, which lets callers compare sizes instead of expecting exceptions.
std::vector<qb::TextureStage> stages_of(const Bytes& links) {
    qb::ObjectsFile::ObjectData data;
    data.links = links;
    return qb::read_multistage(data);
}

}  // namespace

TEST(MultiStage, StageVersions) {
    // Every field is set to something distinguishable, and the mode number 3 deliberately
    // disagrees with the name "Add", which maps to 1. The resulting mode thus tells whether the
    // name or the number was read.
    const Stage full = Stage().texture(Ref::local(4)).colour({0.5f, 0.25f, 1, 0}).mode(3).mode_name("Add")
                           .new_pass(true).flag(true).disabled(true);
    for (std::uint8_t version : {1, 4, 5, 6, 7, 8}) {
        SCOPED_TRACE(int(version));
        const auto stages = stages_of(testkit::multistage_links(version, {full, Stage().texture(Ref::local(5))}));
        ASSERT_EQ(stages.size(), 2u);
        const qb::TextureStage& s = stages[0];
        EXPECT_EQ(s.texture, (qb::Reference{qb::Reference::kLocal, 4}));
        EXPECT_EQ(s.colour, (std::array<float, 4>{0.5f, 0.25f, 1, 0}));
        // Versions 1 and 4 carry the mode as a name, so "Add" gives 1; from version 5 on the
        // number 3 is used.
        EXPECT_EQ(s.mode, version == 1 || version == 4 ? 1u : 3u);
        EXPECT_EQ(s.new_pass, version >= 4);
        EXPECT_EQ(s.flag, version >= 6);
        // Version 7 must report false even though the stage was built as disabled; only version 8
        // gives that setting its effect.
        EXPECT_EQ(s.disabled, version == 8);
        // The second stage's texture is found only if the first was consumed to its exact length,
        // so this guards the size of each version's layout.
        EXPECT_EQ(stages[1].texture.index, 5u);
    }
}

TEST(MultiStage, NoStagesAndPartialLists) {
    const Stage one = Stage().texture(Ref::local(1));
    // The stored count is an upper limit, not a promise: 2 with three stages present yields 2,
    // 1000 with two present yields 2, and -1 yields none. An unsupported version gives an empty
    // list rather than an error.
    const struct {
        const char* name;
        Bytes links;
        std::size_t stages;
    } cases[] = {
        {"empty links", {}, 0},
        {"two chunks only", Bytes{0, 0, 0, 0}, 0},
        {"version 2", testkit::multistage_links(2, {one}), 0},
        {"version 3", testkit::multistage_links(3, {one}), 0},
        {"version 9", testkit::multistage_links(9, {one}), 0},
        {"count below the stages", testkit::multistage_links(5, {one, one, one}, 2), 2},
        {"negative count", testkit::multistage_links(5, {one}, -1), 0},
        {"count above the stages", testkit::multistage_links(5, {one, one}, 1000), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stages_of(c.links).size(), c.stages);
    }
    // A stage cut short ends the list silently.
    Bytes cut = testkit::multistage_links(5, {one, one});
    // Removing three bytes damages only the end of the second stage. The first still has all its
    // bytes and must be kept.
    cut.erase(cut.end() - 3, cut.end());
    EXPECT_EQ(stages_of(cut).size(), 1u);
}

TEST(MultiStage, ModeNames) {
    // Version 4 is used below because its mode comes from the name. Matching is case-sensitive,
    // trailing NULs are ignored, and an unknown or empty name gives 0. The explicit length 10
    // keeps the two NULs in the string, which a plain literal would lose.
    const struct {
        std::string name;
        std::uint32_t mode;
    } cases[] = {{"Add", 1}, {"Modulate", 2}, {std::string("Modulate\0\0", 10), 2}, {"modulate", 0},
                 {"AddToLightMap", 3}, {"SemiTranslucent", 4}, {"", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stages = stages_of(testkit::multistage_links(4, {Stage().mode_name(c.name)}));
        ASSERT_EQ(stages.size(), 1u);
        EXPECT_EQ(stages[0].mode, c.mode);
    }
    // A stage holds either a reference to a colour value or a plain colour. With the reference
    // present, the zeros given here must not come through and the colour stays at all ones.
    const auto with_value = stages_of(testkit::multistage_links(5, {Stage().colour_value(Ref::local(7)).colour({0, 0, 0, 0})}));
    EXPECT_EQ(with_value[0].colour_value.index, 7u);
    EXPECT_EQ(with_value[0].colour, (std::array<float, 4>{1, 1, 1, 1}));
}

// The stage list spelled field by field at each version boundary: two
// chunks skipped, then the list chunk whose id is its version and a count.
TEST(MultiStage, StagesFieldByField) {
    using testkit::FieldWriter;
    const Bytes texture = Ref::local(4).bytes;
    const auto mode_name = [](FieldWriter& w) { w.block(std::string("Modulate\0\0", 10)); };
    // Each row writes one stage in its version's layout. Version 1 has no byte before the colour;
    // from version 4 a 0 there announces four floats. Version 5 swaps the mode name for a number,
    // version 6 adds the flag byte, and version 7 one more byte, which only version 8 reports as
    // disabled. No expectation mentions 77: it has to be stepped over for the next field to line
    // up.
    const struct {
        std::uint8_t version;
        std::function<void(FieldWriter&)> stage;
        std::uint32_t mode;
        bool new_pass, flag, disabled;
    } cases[] = {
        {1, [&](FieldWriter& w) { w.bytes(texture); mode_name(w); w.floats({0.5f, 0.25f, 1, 0}); }, 2, false, false, false},
        {4, [&](FieldWriter& w) { w.bytes(texture).u8(0).floats({0.5f, 0.25f, 1, 0}); mode_name(w); w.u8(1).u32(77); }, 2, true, false, false},
        {5, [&](FieldWriter& w) { w.bytes(texture).u8(0).floats({0.5f, 0.25f, 1, 0}).u32(3).u8(1).u32(77); }, 3, true, false, false},
        {6, [&](FieldWriter& w) { w.bytes(texture).u8(0).floats({0.5f, 0.25f, 1, 0}).u32(3).u8(0).u32(77).u8(1); }, 3, false, true, false},
        {7, [&](FieldWriter& w) { w.bytes(texture).u8(0).floats({0.5f, 0.25f, 1, 0}).u32(3).u8(0).u32(77).u8(1).u8(1); }, 3, false, true, false},
        {8, [&](FieldWriter& w) { w.bytes(texture).u8(0).floats({0.5f, 0.25f, 1, 0}).u32(3).u8(0).u32(77).u8(0).u8(1); }, 3, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.version));
        FieldWriter links;
        // The two leading chunks get different ids and non-empty contents, so the reader has to
        // skip them by position and by their real extent.
        links.chunk(0, [](FieldWriter& w) { w.u32(1); }).chunk(9, [](FieldWriter& w) { w.u32(2); });
        links.chunk(c.version, [&](FieldWriter& w) {
            w.u32(2);
            c.stage(w);
            c.stage(w);
        });
        const auto stages = stages_of(links.take());
        ASSERT_EQ(stages.size(), 2u);
        // The second copy is the one inspected: had the first been read a byte too short or too
        // long, all of these fields would be shifted.
        const qb::TextureStage& s = stages[1];
        EXPECT_EQ(s.texture, (qb::Reference{qb::Reference::kLocal, 4}));
        EXPECT_EQ(s.colour, (std::array<float, 4>{0.5f, 0.25f, 1, 0}));
        EXPECT_EQ(s.mode, c.mode);
        EXPECT_EQ(s.new_pass, c.new_pass);
        EXPECT_EQ(s.flag, c.flag);
        EXPECT_EQ(s.disabled, c.disabled);
    }
    // A colour value in place of the colour.
    FieldWriter links;
    links.chunk(0, [](FieldWriter&) {}).chunk(0, [](FieldWriter&) {});
    // Here the byte after the texture is 1, so a reference follows where the four floats would be.
    // The mode number 1 after it checks that the reader resumed at the right place.
    links.chunk(5, [&](FieldWriter& w) { w.u32(1).bytes(texture).u8(1).bytes(Ref::local(7).bytes).u32(1).u8(0).u32(0); });
    const auto stages = stages_of(links.take());
    ASSERT_EQ(stages.size(), 1u);
    EXPECT_EQ(stages[0].colour_value, (qb::Reference{qb::Reference::kLocal, 7}));
    EXPECT_EQ(stages[0].mode, 1u);
}

// A mesh with one material whose stages name texture managers of every kind.
class Materials : public ::testing::Test {
protected:
    // Has to stay declared ahead of the two objects below, because members are initialised in
    // declaration order and both initialisers call add() on it. The mesh starts without children,
    // so each test attaches the process itself.
    testkit::ObjectsBuilder b;
    testkit::ObjectsBuilder::Object mesh = b.add("Hull", "Mesh\\Standard");
    testkit::ObjectsBuilder::Object process = b.add("Paint", "TextureProcess\\MultiStage");

    testkit::ObjectsBuilder::Object manager(std::string_view name, std::string_view class_path = "TextureManager") {
        return b.add(name, class_path);
    }

    // Adds the builder to the world as it stands at this moment, so objects, links and children
    // must all be set up before the call. It also sets world_file_, which tests may use afterwards
    // to form expected references.
    std::vector<qb::Material> read() {
        world_file_ = &world_.add("arena", b);
        return qb::read_materials(world_, {world_file_, mesh.index()});
    }

    testkit::DataWorld world_;
    const qb::ObjectsFile* world_file_ = nullptr;
};

TEST_F(Materials, LayersFromStages) {
    auto picture = b.add("wall", "Image\\Standard");
    auto picture2 = b.add("wall2", "Image\\AVI");
    auto cube = b.add("sky", "Image\\CubeEnvironment");
    // The bump map is reached through the image: it is a child of "wall" and has its own
    // BumpFactor child, so the manager never links to it directly.
    auto bump = b.add("Bump", "Image\\Standard");
    auto bump_factor = b.add("BumpFactor", "Value\\FLOAT").contents(testkit::float_value(0.7f));
    bump.children({bump_factor});
    picture.children({bump});
    auto modifier = b.add("scale", "ScaleModifier").contents(testkit::ScaleModifierValues().version(1).values({2, 3, 4}).bytes());
    // A modifier with unsupported version 3 is expected to be left out while the rest of the layer
    // still loads.
    auto unreadable = b.add("bad", "ScaleModifier").contents(testkit::ScaleModifierValues().version(3).bytes());
    auto tint = b.add("tint", "Value\\RGBA").contents(testkit::color_value({0.5f, 0.5f, 0.5f, 1}));
    auto specular = b.add("SpecularFactor", "Value\\FLOAT").contents(testkit::float_value(3));
    auto never = b.add("NeverDisable", "Value\\BOOL").contents(testkit::bool_value(true));
    auto glow = b.add("GlowFactor", "Value\\FLOAT").contents(testkit::float_value(0.25f));
    // Eighteen bytes make six colours of three bytes each, matching the two faces with three
    // corners each that the base manager declares.
    auto channel = b.add("c", "DataChannel\\UnitFloats").contents(testkit::DataChannel().elements(Bytes(18, 255)).bytes());

    auto base = manager("Base").ex("ObjExtCon", 0, testkit::texture_uvs({uv(0), uv(1)}));
    // The cube map comes first and two images follow, so the checks can tell that the cube map
    // fills its own slot and that the earlier image wins. Reference 500 matches no object and must
    // simply be dropped.
    base.links(testkit::texture_manager_links({Ref::local(cube.index()), Ref::local(picture.index()), Ref::local(picture2.index()),
                                               Ref::local(modifier.index()), Ref::local(unreadable.index()), Ref::local(500)}));
    base.children({specular, never, channel});
    auto light = manager("Wall LightMap", "TextureManager\\Light").ex("ObjExtCon", 0, testkit::texture_uvs({uv(0)}));
    light.links(testkit::texture_manager_links({Ref::local(picture.index())}));
    // Two colours for one entry: not three per entry, so none are kept.
    light.children({b.add("c2", "DataChannel\\UnitFloats").contents(testkit::DataChannel().elements(Bytes(6, 255)).bytes())});
    auto mirror = manager("Mirror", "TextureManager\\Reflection");
    auto not_a_manager = b.add("other", "Image\\Standard");
    // Five stages give three layers: the first names an image instead of a manager and the last
    // points at nothing. The survivors keep their stage order.
    process.links(testkit::multistage_links(
        8, {Stage().texture(Ref::local(not_a_manager.index())), Stage().texture(Ref::local(base.index())).mode(2).new_pass(true),
            Stage().texture(Ref::local(light.index())).colour_value(Ref::local(tint.index())).disabled(true),
            Stage().texture(Ref::local(mirror.index())), Stage().texture(Ref::local(404))}));
    // The glow factor hangs on the mesh, not on the process, yet ends up in the material. The
    // image beside it must not produce a second material.
    mesh.children({process, glow, picture});

    const auto materials = read();
    ASSERT_EQ(materials.size(), 1u);
    const qb::Material& m = materials[0];
    EXPECT_EQ(m.name, "Paint");
    EXPECT_EQ(m.glow, 0.25f);
    ASSERT_EQ(m.layers.size(), 3u);

    const qb::Layer& first = m.layers[0];
    EXPECT_EQ(first.name, "Base");
    EXPECT_EQ(first.texture_manager.index, base.index());
    EXPECT_EQ(first.mode, 2u);
    EXPECT_TRUE(first.new_pass);
    EXPECT_EQ(first.uvs.size(), 2u);
    EXPECT_EQ(first.corner_colours.size(), 6u);
    EXPECT_EQ(first.image.index, picture.index());  // the first image; a cube map never is one
    EXPECT_EQ(first.cube_environment.index, cube.index());
    EXPECT_EQ(first.bump.index, bump.index());
    ASSERT_TRUE(first.bump_factor);
    EXPECT_FLOAT_EQ(first.bump_factor->eval(0, kNoResolver), 0.7f);
    EXPECT_FALSE(first.rotate_value);
    ASSERT_EQ(first.scale_modifiers.size(), 1u);
    EXPECT_EQ(first.scale_modifiers[0]->uv(kNoResolver), (std::array<float, 4>{2, 3, 0, 0}));
    EXPECT_EQ(first.specular, 3.0f);
    EXPECT_TRUE(first.never_disable);
    EXPECT_FALSE(first.lightmap || first.reflection || first.has_colour_value);

    const qb::Layer& second = m.layers[1];
    EXPECT_TRUE(second.lightmap);
    EXPECT_TRUE(second.disabled);
    EXPECT_TRUE(second.has_colour_value);
    EXPECT_EQ(second.colour, (std::array<float, 4>{0.5f, 0.5f, 0.5f, 1}));
    EXPECT_TRUE(second.corner_colours.empty());
    // No SpecularFactor child was given, so this is the default of 1, against the 3 read for the
    // first layer.
    EXPECT_EQ(second.specular, 1.0f);

    const qb::Layer& third = m.layers[2];
    EXPECT_TRUE(third.reflection);
    EXPECT_TRUE(third.reflection_class);

    EXPECT_EQ(m.base(), &first);
    // The light layer is returned even though its stage is disabled, so callers have to look at
    // that setting themselves.
    EXPECT_EQ(m.light(), &second);
}

TEST_F(Materials, TextureManagerChildrenWhenNoStageServes) {
    auto a = manager("a");
    auto b2 = manager("reflection probe");
    auto image = b.add("img", "Image\\Standard");
    // Version 3 links yield no stages, which makes the reader fall back to the texture managers
    // among the process's children.
    process.links(testkit::multistage_links(3, {Stage().texture(Ref::local(a.index()))}));
    process.children({image, a, b2});
    // A process with neither stages nor children still counts as a material, only with no layers.
    auto empty = b.add("Empty", "TextureProcess\\MultiStage");
    mesh.children({process, image, empty});
    const auto materials = read();
    ASSERT_EQ(materials.size(), 2u);
    ASSERT_EQ(materials[0].layers.size(), 2u);
    EXPECT_EQ(materials[0].layers[0].name, "a");
    EXPECT_TRUE(materials[0].layers[1].reflection);
    // The name alone marks this layer as a reflection; reflection_class needs the class path, as
    // with the "Mirror" manager above.
    EXPECT_FALSE(materials[0].layers[1].reflection_class);
    EXPECT_EQ(materials[0].glow, 0.0f);
    EXPECT_TRUE(materials[1].layers.empty());
    EXPECT_EQ(materials[0].base(), nullptr);
}

TEST_F(Materials, BaseNeedsImageAndCoordinates) {
    auto image = b.add("img", "Image\\Standard");
    // Has an image but no coordinates, so base() must pass over it although it comes first, and
    // choose the next layer.
    auto no_uvs = manager("no uvs").links(testkit::texture_manager_links({Ref::local(image.index())}));
    auto good = manager("good").links(testkit::texture_manager_links({Ref::local(image.index())})).ex("ObjExtCon", 0, testkit::texture_uvs({uv(0)}));
    auto bump = b.add("Bump", "Image\\Standard");
    image.children({bump});  // a bump without its values is no bump
    // A plain manager class with an upper-case name: the lightmap mark comes from the name here,
    // regardless of case. It has coordinates but no image, so light() finds nothing.
    auto layers = manager("LIGHTMAP").ex("ObjExtCon", 0, testkit::texture_uvs({uv(0)}));
    process.links(testkit::multistage_links(5, {Stage().texture(Ref::local(no_uvs.index())), Stage().texture(Ref::local(good.index())),
                                                Stage().texture(Ref::local(layers.index()))}));
    mesh.children({process});
    const auto materials = read();
    ASSERT_EQ(materials[0].layers.size(), 3u);
    EXPECT_EQ(materials[0].base(), &materials[0].layers[1]);
    EXPECT_FALSE(materials[0].layers[1].bump);
    EXPECT_TRUE(materials[0].layers[2].lightmap);
    EXPECT_EQ(materials[0].light(), nullptr);  // no image
}

TEST_F(Materials, BadCoordinatesFailTheCall) {
    // The trailing 2 is the version of the coordinate block. Unlike an unreadable scale modifier,
    // which is skipped, this makes the whole read throw.
    auto bad = manager("bad").ex("ObjExtCon", 0, testkit::texture_uvs({uv(0)}, 2));
    process.links(testkit::multistage_links(5, {Stage().texture(Ref::local(bad.index()))}));
    mesh.children({process});
    testkit::expect_error<qb::FormatError>([&] { read(); }, "TextureManager: unsupported extended contents version 2");
}

TEST(ScaleModifier, Versions) {
    testkit::ObjectsBuilder b;
    auto mesh = b.add("m", "Mesh\\Standard");
    auto v1 = b.add("v1", "ScaleModifier").contents(testkit::ScaleModifierValues().version(1).animated(true).values({2, 3, 4}).bytes());
    // Nine values: scale() takes the first three, while uv() takes the first two and then the
    // seventh and eighth, giving 5, 6, 0.5, 0.25.
    auto v2 = b.add("v2", "ScaleModifier").contents(
        testkit::ScaleModifierValues().values({5, 6, 7, 0, 0, 0, 0.5f, 0.25f, 0}).bytes());
    auto v3 = b.add("v3", "ScaleModifier").contents(testkit::ScaleModifierValues().version(3).values({1}).bytes());
    auto other = b.add("x", "ScaleModifier\\Special").contents(testkit::ScaleModifierValues().values({1, 1, 1, 1, 1, 1, 1, 1, 1}).bytes());
    // The two entries to be rejected sit between the good ones, so skipping one must not end the
    // list. The "Special" subclass is refused for its class path, although its contents are
    // complete.
    mesh.links(testkit::components({Ref::local(v1.index()), Ref::local(v3.index()), Ref::local(other.index()), Ref::local(v2.index())}));
    testkit::DataWorld world;
    const qb::ObjectsFile& file = world.add("f", b);

    const auto modifiers = qb::mesh_modifiers(world, {&file, mesh.index()});
    ASSERT_EQ(modifiers.size(), 2u);
    EXPECT_TRUE(modifiers[0]->animated);
    EXPECT_EQ(modifiers[0]->scale(kNoResolver), (std::array<float, 3>{2, 3, 4}));
    EXPECT_EQ(modifiers[0]->uv(kNoResolver), (std::array<float, 4>{2, 3, 0, 0}));
    EXPECT_FALSE(modifiers[1]->animated);
    EXPECT_EQ(modifiers[1]->scale(kNoResolver), (std::array<float, 3>{5, 6, 7}));
    EXPECT_EQ(modifiers[1]->uv(kNoResolver), (std::array<float, 4>{5, 6, 0.5f, 0.25f}));
    EXPECT_EQ(qb::ScaleModifier().scale(kNoResolver), (std::array<float, 3>{1, 1, 1}));
    // An empty modifier scales by one, but its uv result is zero throughout, including the two
    // scale entries.
    EXPECT_EQ(qb::ScaleModifier().uv(kNoResolver), (std::array<float, 4>{0, 0, 0, 0}));
}

TEST(ScaleModifier, LinksReplaceSlots) {
    const auto fixture = testkit::ScaleModifierValues().version(1).values({2, 3, 4});
    // References apply by position to the slots 2, 3, 4. In the first row slot 0 becomes 8, the
    // unresolved 300 leaves 3 in place, and the next reference still lands in slot 2 as 9. A zero
    // flag likewise uses up its position, and a fourth reference has no slot to go to.
    const struct {
        const char* name;
        Bytes links;
        std::array<float, 3> scale;
    } cases[] = {
        {"second reference unresolved", testkit::scale_modifier_links(1, {Ref::local(0), Ref::local(300), Ref::local(1)}), {8, 3, 9}},
        {"chunk id differs from the version", testkit::scale_modifier_links(2, {Ref::local(0)}), {2, 3, 4}},
        {"one byte after the first chunk", Bytes{0, 0, 1}, {2, 3, 4}},
        {"no links", {}, {2, 3, 4}},
        {"zero flag keeps the slot", testkit::scale_modifier_links(1, {std::nullopt, Ref::local(0)}), {2, 8, 4}},
        {"more references than slots", testkit::scale_modifier_links(1, {Ref::local(0), Ref::local(0), Ref::local(0), Ref::local(0)}), {8, 8, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::ObjectsBuilder b;
        // The order of these two calls matters: the table above refers to the objects by index, 0
        // for the eight and 1 for the nine.
        b.add("eight", "Value\\FLOAT").contents(testkit::float_value(8));
        b.add("nine", "Value\\FLOAT").contents(testkit::float_value(9));
        auto modifier = b.add("s", "ScaleModifier").contents(fixture.bytes()).links(c.links);
        auto mesh = b.add("m", "Mesh\\Standard").links(testkit::components({Ref::local(modifier.index())}));
        testkit::DataWorld world;
        const qb::ObjectsFile& file = world.add("f", b);
        const auto modifiers = qb::mesh_modifiers(world, {&file, mesh.index()});
        ASSERT_EQ(modifiers.size(), 1u);
        EXPECT_EQ(modifiers[0]->scale(kNoResolver), c.scale);
    }
}

TEST(ScaleModifier, ResolverAnimatesSlots) {
    testkit::ObjectsBuilder b;
    // The stored value equals the slot's own 1, so a 2.5 in the result can only have come from the
    // resolver.
    auto value = b.add("live", "Value\\FLOAT").contents(testkit::float_value(1));
    auto modifier = b.add("s", "ScaleModifier").contents(testkit::ScaleModifierValues().values({1, 1, 1, 1, 1, 1, 1, 1, 1}).bytes());
    modifier.links(testkit::scale_modifier_links(2, {std::nullopt, Ref::local(value.index())}));
    auto mesh = b.add("m", "Mesh\\Standard").links(testkit::components({Ref::local(modifier.index())}));
    testkit::DataWorld world;
    const qb::ObjectsFile& file = world.add("f", b);
    const auto modifiers = qb::mesh_modifiers(world, {&file, mesh.index()});
    ASSERT_EQ(modifiers.size(), 1u);
    // The resolver is handed over at evaluation, not at load time, so the same modifier can give
    // different results from call to call.
    const qb::ValueResolver resolver = [&](const qb::ObjectRef& ref) -> std::optional<float> {
        if (ref.index == value.index()) return 2.5f;
        return std::nullopt;
    };
    EXPECT_EQ(modifiers[0]->scale(resolver), (std::array<float, 3>{1, 2.5f, 1}));
}

// Texture manager links and a scale modifier of each version spelled field by
// field: the manager's components are a count and bare references; version 1
// stores the animated byte after its three values, version 2 before its nine.
TEST_F(Materials, ManagerAndScaleModifiersFieldByField) {
    using testkit::FieldWriter;
    auto picture = b.add("wall", "Image\\Standard");
    FieldWriter v1;
    v1.chunk(1, [](FieldWriter& w) {
        w.block("scale");
        for (const float f : {2.0f, 3.0f, 4.0f}) w.bytes(testkit::embedded_float(f));
        w.u8(1);
    });
    auto first = b.add("first", "ScaleModifier").contents(v1.take());
    FieldWriter v2;
    v2.chunk(2, [](FieldWriter& w) {
        w.block("scale").u8(0);
        for (const float f : {5.0f, 6.0f, 7.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.25f, 0.0f}) w.bytes(testkit::embedded_float(f));
    });
    auto second = b.add("second", "ScaleModifier").contents(v2.take());
    auto value = b.add("eight", "Value\\FLOAT").contents(testkit::float_value(8));
    FieldWriter modifier_links;
    modifier_links.chunk(0, [](FieldWriter&) {});
    // This chunk's id has to equal the modifier's version, 2, or the links are ignored. Inside,
    // each slot has its own small chunk: flag 0 keeps slot 0 at 5, and flag 1 with a reference
    // turns slot 1 from 6 into 8.
    modifier_links.chunk(2, [&](FieldWriter& w) {
        w.chunk(1, [](FieldWriter& w) { w.u8(0); });
        w.chunk(1, [&](FieldWriter& w) { w.u8(1).bytes(Ref::local(value.index()).bytes); });
    });
    second.links(modifier_links.take());
    FieldWriter links;
    links.chunk(0, [](FieldWriter& w) { w.u32(9); });
    links.chunk(2, [&](FieldWriter& w) {
        // The image sits between the two modifiers, so the reader must sort components by what
        // they refer to while keeping the modifiers in order.
        w.u32(3).bytes(Ref::local(first.index()).bytes).bytes(Ref::local(picture.index()).bytes).bytes(Ref::local(second.index()).bytes);
    });
    auto base = manager("Base").ex("ObjExtCon", 0, testkit::texture_uvs({uv(0)})).links(links.take());
    process.links(testkit::multistage_links(5, {Stage().texture(Ref::local(base.index()))}));
    mesh.children({process});
    const auto materials = read();
    ASSERT_EQ(materials.size(), 1u);
    ASSERT_EQ(materials[0].layers.size(), 1u);
    const qb::Layer& layer = materials[0].layers[0];
    EXPECT_EQ(layer.image, (qb::ObjectRef{world_file_, picture.index()}));
    ASSERT_EQ(layer.scale_modifiers.size(), 2u);
    EXPECT_TRUE(layer.scale_modifiers[0]->animated);
    EXPECT_EQ(layer.scale_modifiers[0]->scale(kNoResolver), (std::array<float, 3>{2, 3, 4}));
    EXPECT_FALSE(layer.scale_modifiers[1]->animated);
    EXPECT_EQ(layer.scale_modifiers[1]->scale(kNoResolver), (std::array<float, 3>{5, 8, 7}));
    // The replaced slot 1 feeds both results, so the 8 shows up here as well as in the scale.
    EXPECT_EQ(layer.scale_modifiers[1]->uv(kNoResolver), (std::array<float, 4>{5, 8, 0.5f, 0.25f}));
}
