/*
 * Checks how a mesh and its texture coordinates become a table of 256 glyphs. Faces are grouped
 * into letters, letters are sorted by their left edge, and the position in that order is the
 * glyph's index. Most tests go through font_of, which builds a world around one font mesh, reads
 * the font and lets the world go; it leaves the class path of the font's image in a variable
 * shared by the tests. The rest build their own world to test lookup by name, errors and loading
 * from a module.
 */
#include "assets/font.h"

#include <gtest/gtest.h>

#include "testkit/asset_builders.h"
#include "testkit/expect.h"
#include "testkit/font_builders.h"
#include "testkit/objects_builder.h"
#include "testkit/pe_builder.h"
#include "testkit/temp_dir.h"

namespace {

using testkit::expect_error;
using testkit::LetterBox;

// Letters of width 6 at x = 10 i, bottoms at -2 for every third letter.
std::vector<LetterBox> row_of_letters(std::size_t count) {
    std::vector<LetterBox> boxes;
    for (std::size_t i = 0; i < count; ++i) {
        const float x = float(i) * 10;
        // The order is left, bottom, right, top.
        boxes.push_back({x, i % 3 == 0 ? -2.0f : 0.0f, x + 6, 8});
    }
    return boxes;
}

// The class path of the font's image, taken while the world lives.
std::string image_class;

// The world dies on return, so callers may use the glyphs and sizes but must not follow
// font.image. Whatever is needed from the image has to be copied out here.
qb::Font font_of(const qb::Mesh& mesh, const std::vector<qb::FaceUv>& uvs, const std::string& name = "Font_Ariel") {
    testkit::ObjectsBuilder b;
    testkit::add_font(b, name, mesh, uvs);
    testkit::DataWorld world;
    world.add("COREMeshes", b);
    const qb::Font font = qb::read_font(world, name);
    // Overwritten by each successful call; if read_font throws, the value of the previous call
    // stays.
    image_class = font.image ? font.image.info().class_path : "";
    return font;
}

TEST(Font, GlyphsLeftToRight) {
    const auto boxes = row_of_letters(256);
    const qb::Font font = font_of(testkit::letter_quads(boxes), testkit::letter_uvs(256));
    EXPECT_EQ(font.bottom, -2);
    // Height runs from the lowest bottom to the highest top: 8 - (-2) = 10.
    EXPECT_EQ(font.height, 10);
    EXPECT_EQ(image_class, "Image\\Standard");
    for (std::size_t c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        const auto& g = font.glyphs[c];
        ASSERT_TRUE(g.present);
        EXPECT_EQ(g.left, float(c) * 10);
        EXPECT_EQ(g.right, float(c) * 10 + 6);
        // Glyph heights are measured from the font's bottom, not from the mesh origin: a letter
        // standing at 0 gets 0 - (-2) = 2, and a top of 8 becomes 10.
        EXPECT_EQ(g.bottom, c % 3 == 0 ? 0 : 2);
        EXPECT_EQ(g.top, 10);
        EXPECT_EQ(g.u_min, float(c) / 256);
        EXPECT_EQ(g.u_max, (float(c) + 0.5f) / 256);
        EXPECT_EQ(g.v_min, 0);
        EXPECT_EQ(g.v_max, 1);
    }
}

TEST(Font, SortsLettersAndLeavesTheRestAbsent) {
    // Stored right to left: the sort puts them in order.
    std::vector<LetterBox> boxes{{20, 0, 26, 8}, {0, 0, 6, 8}, {10, 1, 16, 9}};
    // Texture rectangles must move with their letters. The box at x = 0 is stored second, so it
    // becomes glyph 0 and keeps the rectangle that starts at 1/256.
    const qb::Font font = font_of(testkit::letter_quads(boxes), testkit::letter_uvs(3));
    EXPECT_EQ(font.glyphs[0].left, 0);
    EXPECT_EQ(font.glyphs[0].u_min, 1.0f / 256);  // the second stored letter's rectangle
    EXPECT_EQ(font.glyphs[1].left, 10);
    EXPECT_EQ(font.glyphs[1].bottom, 1);
    EXPECT_EQ(font.glyphs[2].left, 20);
    for (std::size_t c = 3; c < 256; ++c) {
        const auto& g = font.glyphs[c];
        EXPECT_FALSE(g.present);
        EXPECT_EQ(g.left + g.right + g.bottom + g.top + g.u_min + g.v_min + g.u_max + g.v_max, 0);
    }
}

TEST(Font, KeepsThe256LeftmostOfMore) {
    auto boxes = row_of_letters(300);
    // The box's bottom is 0 (299 % 3 is 2), while others reach -2, so the height is 50 + 2 = 52.
    boxes[299][3] = 50;  // the tallest letter is dropped, and still counts for the height
    const qb::Font font = font_of(testkit::letter_quads(boxes), testkit::letter_uvs(300));
    EXPECT_EQ(font.glyphs[255].left, 2550);
    EXPECT_EQ(font.height, 52);
}

TEST(Font, GroupsFacesByTheFirstLaterFaceSharingAVertex) {
    // Faces sharing no vertex are letters of their own.
    qb::Mesh loose;
    loose.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {5, 0, 0}, {6, 0, 0}, {6, 1, 0}};
    loose.faces = {testkit::face(0, 1, 2), testkit::face(3, 4, 5)};
    // The font needs texture coordinates on some face or reading fails, so both faces get an
    // entry, though its values do not matter here.
    const qb::Font two = font_of(loose, {{0, {}}, {1, {}}});
    EXPECT_TRUE(two.glyphs[0].present);
    EXPECT_TRUE(two.glyphs[1].present);
    EXPECT_EQ(two.glyphs[1].left, 5);

    // Face 1 pairs with face 0; face 2 then pairs with face 3, right after it,
    // although face 0 (already grouped) shares its vertex 0.
    qb::Mesh chained;
    chained.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {3, 0, 0}, {3, 1, 0}};
    chained.faces = {testkit::face(0, 1, 2), testkit::face(0, 2, 3), testkit::face(0, 4, 5), testkit::face(4, 5, 1)};
    // Grouping by any shared vertex would join all four faces through vertex 0; pairing gives two
    // letters. Both start at x = 0, so the expectations below also need the earlier pair to come
    // first on a tie.
    const qb::Font font = font_of(chained, {{0, {}}});
    EXPECT_TRUE(font.glyphs[1].present);
    EXPECT_FALSE(font.glyphs[2].present);
    EXPECT_EQ(font.glyphs[0].right, 1);
    EXPECT_EQ(font.glyphs[1].right, 3);
    // Letters whose faces have no texture coordinates keep the start bounds.
    EXPECT_EQ(font.glyphs[1].u_min, 1e30f);
    EXPECT_EQ(font.glyphs[1].v_max, -1e30f);
}

TEST(Font, UvEntriesPastTheFacesAreIgnoredAndLaterOnesWin) {
    auto uvs = testkit::letter_uvs(2);
    // Two letters have four faces, so face 9 does not exist.
    uvs.push_back({9, {{{0.9f, 0.9f}, {0.9f, 0.9f}, {0.9f, 0.9f}}}});
    uvs.push_back({0, {{{0.5f, 0.25f}, {0.5f, 0.25f}, {0.5f, 0.25f}}}});
    // Both faces of letter 0 are overridden. Its rectangle spans the two, so a face left at the
    // old coordinates would keep u_min at 0.
    uvs.push_back({1, {{{0.5f, 0.25f}, {0.5f, 0.25f}, {0.5f, 0.25f}}}});
    const qb::Font font = font_of(testkit::letter_quads(row_of_letters(2)), uvs);
    EXPECT_EQ(font.glyphs[0].u_min, 0.5f);
    EXPECT_EQ(font.glyphs[0].v_max, 0.25f);
}

TEST(Font, TheLastMeshOfTheNameWins) {
    testkit::ObjectsBuilder b;
    testkit::add_font(b, "Font_Metalic", testkit::letter_quads(row_of_letters(2)), testkit::letter_uvs(2));
    testkit::add_font(b, "Font_Metalic", testkit::letter_quads(row_of_letters(5)), testkit::letter_uvs(5));
    // Has the right name and comes last, but its class path goes beyond Mesh\Standard, so it must
    // not be chosen.
    b.add("Font_Metalic", "Mesh\\Standard\\Other");
    testkit::DataWorld world;
    world.add("COREMeshes", b);
    const qb::Font font = qb::read_font(world, "Font_Metalic");
    // Only the five-letter mesh reaches glyph 4.
    EXPECT_TRUE(font.glyphs[4].present);
}

TEST(Font, Failures) {
    testkit::DataWorld none;
    expect_error<qb::FormatError>([&] { qb::read_font(none, "Font_Ariel"); },
                                  "no COREMeshes objects file (Engine/Core.ModuleDLL)");

    testkit::ObjectsBuilder b;
    // The letters are complete and only the texture entries are missing, so the last error below
    // is about those and not about the mesh.
    testkit::add_font(b, "Bare", testkit::letter_quads(row_of_letters(2)), {});
    testkit::DataWorld world;
    world.add("COREMeshes", b);
    expect_error<qb::FormatError>([&] { qb::read_font(world, "Font_Ariel"); }, "no font mesh Font_Ariel");
    expect_error<qb::FormatError>([&] { qb::read_font(world, "Bare"); }, "font Bare has no textured faces");
}

TEST(Font, OneFaceIsNotAFont) {
    qb::Mesh mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    // The face has a texture entry and is still refused, with the same message as a mesh without
    // any.
    mesh.faces = {testkit::face(0, 1, 2)};
    expect_error<qb::FormatError>([&] { font_of(mesh, {{0, {}}}, "Tiny"); }, "font Tiny has no textured faces");
}

// The fonts live in the core module: a world built from a data folder finds
// "COREMeshes" among the QBOBJECTS resources of Engine/Core.ModuleDLL beside it.
TEST(Font, FromTheCoreModule) {
    testkit::ObjectsBuilder meshes;
    meshes.agent("COREMeshes");
    testkit::add_font(meshes, "Font_Metalic", testkit::letter_quads(row_of_letters(3)), testkit::letter_uvs(3));
    testkit::PeBuilder dll;
    // The resource name is in capitals while the agent name and the lookup use mixed case; the
    // font must be found all the same.
    dll.resource("QBOBJECTS", "COREMESHES", 1033, meshes.bytes());
    testkit::TempDir root;
    std::filesystem::create_directories(root / "Data");
    root.write("Engine/Core.ModuleDLL", dll.bytes());

    // The world is given the Data folder, so the module has to be found through its parent. The
    // temporary folder is declared earlier and so outlives the world.
    const qb::World world(root / "Data");
    const qb::Font font = qb::read_font(world, "Font_Metalic");
    EXPECT_TRUE(font.glyphs[2].present);
    EXPECT_EQ(font.glyphs[2].left, 20);
    EXPECT_FALSE(font.glyphs[3].present);
}

}  // namespace
