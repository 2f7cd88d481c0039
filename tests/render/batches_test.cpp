/*
 * Checks how a mesh and its materials are turned into draw batches, first as plans in memory and
 * then as real GL objects. The tests without GL pass hand-built layers to group_layers or through
 * plan(), which swaps textures for plain numbers, and compare groups, flags, corners and normals
 * with worked values. The GL tests call testkit::gl() first, point cx_.world at the fixture's
 * data, build batches, and release batches and textures before clearing that pointer. Render
 * switches are shared state outside the fixture, so it resets them before and after every test.
 */
#include "render/batches.h"

#include <SDL2/SDL_video.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "render/context.h"
#include "render/gl.h"
#include "render/mesh_program.h"
#include "render/switches.h"
#include "render/textures.h"
#include "testkit/gl_context.h"
#include "testkit/gl_counts.h"
#include "testkit/render_builders.h"

namespace {

using render::Point3;
using Groups = std::vector<std::vector<std::size_t>>;

// A world with a few images for the layers to name.
class Batches : public ::testing::Test {
protected:
    // Both refs hold the address of the file kept by world, so they are usable only while world
    // lives. Tests that need no image data still compare these refs for identity.
    Batches() {
        testkit::ObjectsBuilder b;
        const auto grey = testkit::add_solid_image(b, "Grey", 4, 4, {128, 128, 128, 255});
        const auto clear = testkit::add_solid_image(b, "Clear", 4, 4, {10, 20, 30, 40}, true);
        const qb::ObjectsFile& file = world.add("t", b);
        grey_ = {&file, grey.index()};
        clear_ = {&file, clear.index()};
        render::set_switches({});
    }
    // Runs even when an ASSERT leaves a test early, so switches set halfway through cannot change
    // the tests that follow.
    ~Batches() override { render::set_switches({}); }

    // Covers faces 0 and 1, which is the whole of quad_mesh. Despite its name, new_pass set to
    // true makes the layer join the group before it as a further stage; a layer with it clear
    // starts a new group.
    qb::Layer textured(bool chained = false) {
        qb::Layer l = testkit::image_layer(grey_, {0, 1});
        l.new_pass = chained;
        return l;
    }
    // Keeps the image and faces of textured(), so the disabled flag alone accounts for any
    // difference in grouping.
    qb::Layer disabled(bool chained) {
        qb::Layer l = textured(chained);
        l.disabled = true;
        return l;
    }
    // Has no image, unlike textured(). With reflection_class set it still takes a place in a
    // group, where bare() does not.
    qb::Layer reflection(bool chained, bool never_disable = false) {
        qb::Layer l;
        l.name = "Reflection";
        l.reflection_class = true;
        l.new_pass = chained;
        l.never_disable = never_disable;
        return l;
    }
    qb::Layer bare(bool chained) {
        qb::Layer l;
        l.name = "Bare";
        l.new_pass = chained;
        return l;
    }

    // Plans without GL: textures are numbered by image index + 100.
    std::vector<render::PlannedBatch> plan(const qb::Mesh& mesh, const std::vector<qb::Material>& materials,
                                           std::vector<bool>* used = nullptr) {
        // Numbering from 100 keeps a planned texture apart from 0, which is what a stage without
        // an image holds.
        const render::TextureSource texture = [](const qb::ObjectRef& image) { return unsigned(image.index + 100); };
        // Alpha is answered by comparing refs, not by reading pixels: clear_ has it and every
        // other image does not.
        const render::ImageQueries images{[this](const qb::ObjectRef& i) { return i == clear_; },
                                          [](const qb::ObjectRef&) { return 0u; },
                                          [](const qb::ObjectRef&) { return 0u; }};
        return render::plan_batches(mesh, materials, {}, texture, images, {}, nullptr, nullptr, {}, used);
    }

    testkit::DataWorld world;
    render::Context cx_;
    qb::ObjectRef grey_, clear_;
};

// A group is a list of layer indices drawn together, one per stage. Chained layers extend the open
// group, and a chained disabled layer takes back the last one added. With layers 0, 1 (chained)
// and 2 (chained, disabled) the group grows to {0, 1} and shrinks to {0}. After such a drop, or
// after an unchained layer that yields no group, later chained layers are discarded instead of
// starting a group of their own.
TEST_F(Batches, LayersGroupByTheirStageFlags) {
    const struct {
        const char* name;
        std::vector<qb::Layer> layers;
        // While this is false, a chained reflection acts like a chained disabled layer, unless
        // never_disable is set. One that is unchained or comes first in the list is kept either
        // way.
        bool reflections;
        Groups expected;
    } cases[] = {
        {"three unchained layers make three groups", {textured(), textured(), textured()}, true, {{0}, {1}, {2}}},
        {"a chained layer joins the group", {textured(), textured(true)}, true, {{0, 1}}},
        {"a chained disabled layer takes the one before it", {textured(), textured(true), disabled(true)}, true, {{0}}},
        {"and may empty the group", {textured(), disabled(true)}, true, {}},
        {"a second chained disabled layer takes nothing more",
         {textured(), textured(true), disabled(true), disabled(true)}, true, {{0}}},
        {"after a drop chained layers are dropped", {textured(), disabled(true), textured(true)}, true, {}},
        {"an unchained disabled layer closes the group", {textured(), disabled(false), textured(true)}, true, {{0}}},
        {"a first chained layer starts a group", {textured(true), textured(true)}, true, {{0, 1}}},
        {"a chained reflection joins while reflections are on", {textured(), reflection(true)}, true, {{0, 1}}},
        {"and removes the layer before it while they are off", {textured(), reflection(true)}, false, {}},
        {"unless it is never disabled", {textured(), reflection(true, true)}, false, {{0, 1}}},
        {"an unchained reflection forms its own group, on or off", {textured(), reflection(false)}, false, {{0}, {1}}},
        {"a first reflection too", {reflection(true), textured(true)}, false, {{0, 1}}},
        {"a chained layer without image keeps the chain open", {textured(), bare(true), textured(true)}, true, {{0, 2}}},
        {"an unchained one closes it", {textured(), bare(false), textured(true)}, true, {{0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render::group_layers(c.layers, c.reflections), c.expected);
    }
}

TEST_F(Batches, EachGroupIsABatchAndLaterGroupsAreLaterPasses) {
    const qb::Mesh mesh = testkit::quad_mesh(1.0f);
    qb::Material m{"M", {textured(), textured(), textured()}, 0.5f};
    // Only the middle layer gets a mode other than the default, so blended must be true for batch
    // 1 alone.
    m.layers[1].mode = 1;
    const auto batches = plan(mesh, {m});
    // ASSERT rather than EXPECT, because the loop below indexes three batches and must not run on
    // a shorter list.
    ASSERT_EQ(batches.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const render::MeshBatch& b = batches[i].batch;
        EXPECT_EQ(b.stages, 1);
        EXPECT_EQ(b.later_pass, i > 0);
        EXPECT_EQ(b.blended, i == 1);
        EXPECT_EQ(b.textures[0], grey_.index + 100);
        EXPECT_EQ(b.vertex_count, 6u);  // three vertices per face, none shared
        EXPECT_EQ(batches[i].vertices.size(), 6u);
        EXPECT_EQ(b.glow, 0.5f);
    }
    // The quad has four vertices and two faces, (0, 3, 2) and (0, 2, 1). Vertices 0 and 2
    // therefore appear twice, and corner c of face j sits at position 3 * j + c.
    EXPECT_EQ(batches[0].source_vertices, (std::vector<std::int32_t>{0, 3, 2, 0, 2, 1}));
    EXPECT_EQ(batches[0].batch.bounds_min, (Point3{-1, 0, -1}));
    EXPECT_EQ(batches[0].batch.bounds_max, (Point3{1, 0, 1}));
}

TEST_F(Batches, TheMeshFlagsGiveLightingAndDrawingFlags) {
    // The flags combine: 0x18 is 0x08 plus 0x10. With 0x08 alone both passes get lighting 2,
    // adding 0x10 gives 1 for the first pass and 0 for the second, and 0x10 alone gives 0 for
    // both.
    const struct {
        const char* name;
        std::uint32_t flags;
        int first_lighting, second_lighting;
        bool top, two_sided;
    } cases[] = {
        {"vertex-lit; later passes unlit", 0x18, 1, 0, false, false},
        {"projector-lit", 0x08, 2, 2, false, false},
        {"bit 4 alone is unlit", 0x10, 0, 0, false, false},
        {"top layer", 0x80, 0, 0, true, false},
        {"two-sided", 0x4000, 0, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qb::Mesh mesh = testkit::quad_mesh(1.0f, 0.0f, c.flags);
        mesh.sort_bias = -7;
        qb::Material m{"M", {textured(), textured()}, 0};
        // Four different values show which components survive. Under lighting 1 the red, green and
        // blue become 1 while the alpha of 0.75 is kept; under the other lighting values all four
        // pass through.
        m.layers[0].colour = {0.5f, 0.25f, 0.125f, 0.75f};
        const auto batches = plan(mesh, {m});
        ASSERT_EQ(batches.size(), 2u);
        EXPECT_EQ(batches[0].batch.lighting, c.first_lighting);
        EXPECT_EQ(batches[1].batch.lighting, c.second_lighting);
        EXPECT_EQ(batches[0].batch.top_layer, c.top);
        EXPECT_EQ(batches[0].batch.two_sided, c.two_sided);
        EXPECT_EQ(batches[0].batch.sort_bias, -7);
        // A vertex-lit first layer without a colour of its own draws white.
        const std::array<float, 4> stage0 = c.first_lighting == 1 ? std::array<float, 4>{1, 1, 1, 0.75f}
                                                                  : std::array<float, 4>{0.5f, 0.25f, 0.125f, 0.75f};
        EXPECT_EQ(batches[0].batch.colours[0], stage0);
    }
}

TEST_F(Batches, StagesTakeTheirLayersImagesAndAlpha) {
    const qb::Mesh mesh = testkit::quad_mesh(1.0f);
    // Lists face 1 only, while the first layer lists both. The batch still holds both faces, so
    // this stage needs a fallback uv for face 0.
    qb::Layer second = testkit::image_layer(clear_, {1});
    second.new_pass = true;
    second.mode = 2;
    qb::Material m{"M", {textured(), second, reflection(true)}, 0};
    m.layers[2].specular = 0.25f;
    const auto batches = plan(mesh, {m});
    ASSERT_EQ(batches.size(), 1u);
    const render::MeshBatch& b = batches[0].batch;
    EXPECT_EQ(b.stages, 3);
    // The reflection fills stage 2 without an image, so its texture stays 0 and is_env marks the
    // stage instead. Stage 3 is unused and keeps its defaults.
    EXPECT_EQ(b.textures, (std::array<unsigned, 4>{grey_.index + 100, clear_.index + 100, 0, 0}));
    EXPECT_EQ(b.has_alpha, (std::array<bool, 4>{false, true, false, false}));
    EXPECT_EQ(b.is_env, (std::array<bool, 4>{false, false, true, false}));
    EXPECT_EQ(b.modes[1], 2);
    EXPECT_EQ(b.specular, 0.25f);
    // Face 0 has no entry in the second layer: its uv there is (0, 0).
    EXPECT_EQ(batches[0].vertices[1].uv[0][0], 1.0f);
    // The indices are vertex, stage, component. Vertex 1 is corner 1 of face 0, and vertex 4 is
    // corner 1 of face 1 (3 * 1 + 1), so the two checks compare the same corner on a face the
    // layer leaves out and on one it lists.
    EXPECT_EQ(batches[0].vertices[1].uv[1][0], 0.0f);
    EXPECT_EQ(batches[0].vertices[4].uv[1][0], 1.0f);
}

TEST_F(Batches, CornerColoursPastTheEndOfTheListAreWhite) {
    qb::Layer layer = testkit::image_layer(grey_, {0, 1});
    // The list is flat with three entries per face, so the lookup is 3 * face + corner. Four
    // entries cover face 0 and the first corner of face 1: (1, 0) reads entry 3, while (1, 1)
    // would be entry 4 and falls back to white, as does (7, 2) at entry 23.
    layer.corner_colours = {{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}, {0.7f, 0.8f, 0.9f}, {0.25f, 0.25f, 0.25f}};
    EXPECT_EQ(render::corner_colour(layer, 0, 2), (std::array<float, 3>{0.7f, 0.8f, 0.9f}));
    EXPECT_EQ(render::corner_colour(layer, 1, 0), (std::array<float, 3>{0.25f, 0.25f, 0.25f}));
    EXPECT_EQ(render::corner_colour(layer, 1, 1), (std::array<float, 3>{1, 1, 1}));
    EXPECT_EQ(render::corner_colour(layer, 7, 2), (std::array<float, 3>{1, 1, 1}));

    const auto batches = plan(testkit::quad_mesh(1.0f), {{"M", {layer}, 0}});
    ASSERT_EQ(batches.size(), 1u);
    // The same rule seen through a plan: vertex 3 is the first corner of face 1 and takes entry 3,
    // while vertex 5 has no entry and is white.
    EXPECT_EQ(batches[0].vertices[3].colour[0], 0.25f);
    EXPECT_EQ(batches[0].vertices[5].colour[0], 1.0f);
}

TEST_F(Batches, FacesInNoMaterialAndStandIns) {
    const qb::Mesh mesh = testkit::quad_mesh(1.0f);
    qb::Material covered{"Covered", {testkit::image_layer(grey_, {1})}, 0};
    const qb::Material empty{"Empty", {disabled(false)}, 0};
    std::vector<bool> used;
    EXPECT_EQ(plan(mesh, {covered, empty}, &used).size(), 1u);
    EXPECT_EQ(used, (std::vector<bool>{false, true}));

    render::Switches s;
    s.stand_ins = true;
    // Changing s has no effect until it is handed over here, which is why each change below is
    // followed by another call.
    render::set_switches(s);
    // A material without groups stands in for its faces, which counts them as used.
    auto batches = plan(mesh, {covered, empty}, &used);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_FALSE(batches[0].batch.stand_in);
    EXPECT_TRUE(batches[1].batch.stand_in);
    EXPECT_EQ(batches[1].batch.vertex_count, 6u);
    EXPECT_EQ(batches[1].batch.stages, 0);
    EXPECT_EQ(used, (std::vector<bool>{true, true}));
    // Faces of no material come last.
    batches = plan(mesh, {covered}, &used);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_TRUE(batches[1].batch.stand_in);
    EXPECT_EQ(batches[1].source_vertices, (std::vector<std::int32_t>{0, 3, 2}));

    // Starting from a blank value also turns stand_ins off again. With it on, face 0, which
    // Covered leaves out, gets a batch as shown above, and the plans below must be empty.
    s = {};
    s.skip_material = "Covered";
    render::set_switches(s);
    EXPECT_TRUE(plan(mesh, {covered}).empty());
    s = {};
    s.only_material = "Other";
    render::set_switches(s);
    EXPECT_TRUE(plan(mesh, {covered}).empty());
}

TEST_F(Batches, FaceNormals) {
    qb::Mesh mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {3, 0, 0}};
    // Faces 0 and 1 use the same points in opposite order, so their normals point in opposite
    // directions. Each of the last three has no usable cross product and must give the fallback
    // (0, 0, 1); index 9 lies past the five vertices.
    mesh.faces = {testkit::face(0, 1, 2), testkit::face(0, 2, 1), testkit::face(0, 1, 3), testkit::face(0, 0, 0),
                  testkit::face(0, 1, 9)};
    std::vector<Point3> plain(mesh.vertices.begin(), mesh.vertices.end());
    const std::vector<Point3> n = render::face_normals(mesh, plain);
    EXPECT_EQ(n[0], (Point3{0, 0, 1}));
    EXPECT_EQ(n[1], (Point3{0, 0, -1}));
    EXPECT_EQ(n[2], (Point3{0, 0, 1}));  // collinear
    EXPECT_EQ(n[3], (Point3{0, 0, 1}));  // one point
    EXPECT_EQ(n[4], (Point3{0, 0, 1}));  // an index out of range
}

TEST_F(Batches, CornersSmoothAcrossNeighboursThatShareAGroup) {
    // Two faces folded 90 degrees along the edge (0,0,0)-(1,0,0).
    qb::Mesh mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
    mesh.faces = {testkit::face(0, 1, 2, 1), testkit::face(0, 1, 3, 1)};
    // Links hold the number of the neighbouring face, here in slot 0 for the edge both faces
    // share, and 0xFFFF means no neighbour. Both directions are filled in, as each face names the
    // other.
    mesh.faces[0].aux = {1, 0xFFFF, 0xFFFF};
    mesh.faces[1].aux = {0, 0xFFFF, 0xFFFF};
    const std::vector<Point3> plain(mesh.vertices.begin(), mesh.vertices.end());
    const std::vector<Point3> normals = render::face_normals(mesh, plain);
    // The expected corners depend on this normal: (0, 0, 1) plus (0, 1, 0) is (0, 1, 1), and
    // scaled to length 1 that is (0, h, h).
    ASSERT_EQ(normals[1], (Point3{0, 1, 0}));
    const float h = 1.0f / std::sqrt(2.0f);

    const struct {
        const char* name;
        // Smoothing values are bit masks, and face 0 keeps mask 1. Mask 2 gives 1 & 2 = 0 and a
        // sharp edge; mask 3 gives 1 & 3 = 1 and a smooth one.
        std::uint32_t second_group;
        std::array<std::uint16_t, 3> second_links;
        Point3 shared_corner;  // face 0 at vertex 0
    } cases[] = {
        {"one group: the shared corners average", 1, {0, 0xFFFF, 0xFFFF}, {0, h, h}},
        {"groups that share no bit stay sharp", 2, {0, 0xFFFF, 0xFFFF}, {0, 0, 1}},
        {"groups that share a bit smooth", 3, {0, 0xFFFF, 0xFFFF}, {0, h, h}},
        {"no link, no smoothing", 1, {0xFFFF, 0xFFFF, 0xFFFF}, {0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mesh.faces[1].smoothing = c.second_group;
        mesh.faces[1].aux = c.second_links;
        // Keeps the link mutual: face 0 names face 1 only if face 1 names face 0, so the last case
        // cuts the edge from both sides.
        mesh.faces[0].aux = {c.second_links[0] == 0 ? std::uint16_t(1) : std::uint16_t(0xFFFF), 0xFFFF, 0xFFFF};
        const auto corners = render::corner_normals(mesh, normals);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(corners[0][0][std::size_t(k)], c.shared_corner[std::size_t(k)], 1e-6f);
        EXPECT_EQ(corners[0][2], (Point3{0, 0, 1}));  // vertex 2 is face 0's alone
    }
}

// Every face of a fan meets every other at the centre: a walk per face over
// its neighbourhood would take 65,535 x 65,535 steps.
TEST_F(Batches, AFanOf65535FacesLoadsInOnePass) {
    // Faces are numbered 0 to 65,534, so each number fits a 16-bit link and 0xFFFF stays free to
    // mean no neighbour.
    const qb::Mesh mesh = testkit::fan_mesh(65535);
    const std::vector<Point3> plain(mesh.vertices.begin(), mesh.vertices.end());
    const auto corners = render::corner_normals(mesh, render::face_normals(mesh, plain));
    ASSERT_EQ(corners.size(), 65535u);
    for (const std::size_t j : {std::size_t(0), std::size_t(31337), std::size_t(65534)})
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_NEAR(corners[j][c][2], 1.0f, 1e-5f) << j << " " << c;
            // The more sensitive of the two checks, even with its wider tolerance: a unit normal
            // leaning by 0.001 has an x of that size but loses only about 0.0000005 of its z.
            EXPECT_NEAR(corners[j][c][0], 0.0f, 1e-3f) << j << " " << c;
        }
    std::vector<std::uint32_t> faces(65535);
    for (std::uint32_t i = 0; i < faces.size(); ++i) faces[i] = i;
    const auto batches = plan(mesh, {{"All", {testkit::image_layer(grey_, faces)}, 0}});
    ASSERT_EQ(batches.size(), 1u);
    // That is 196,605 corners, more than 16 bits can hold, so neither the count nor the corner
    // positions may be narrowed to that size.
    EXPECT_EQ(batches[0].batch.vertex_count, 3u * 65535u);
}

// ---- with GL ---------------------------------------------------------------------------

using GetVertexAttribiv = void (*)(GLuint, GLenum, GLint*);

TEST_F(Batches, ABatchIsAVertexArrayOfSevenAttributesWithStride68) {
    // Needed before anything else here, since both looking up a GL function and creating objects
    // depend on a current context.
    testkit::gl();
    cx_.world = &world.world();
    render::TextureCache cache;
    const render::TextureSource texture = [&](const qb::ObjectRef& image) {
        return render::texture_of(cx_, cache, image);
    };
    // An inside-out box: any real corner lies below 1e30 and above -1e30, so the first one
    // compared replaces both ends.
    Point3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    std::vector<render::MeshBatch> batches =
        render::build_batches(cx_, testkit::quad_mesh(2.0f, 1.0f), {{"M", {textured()}, 0}}, testkit::moved(10, 0, 0),
                              texture, &lo, &hi, true, {{2, 1, 1}, nullptr}, nullptr);
    ASSERT_EQ(batches.size(), 1u);
    const render::MeshBatch& b = batches[0];
    EXPECT_EQ(b.vertex_count, 6u);
    EXPECT_NE(b.textures[0], 0u);
    EXPECT_EQ(b.vertices.size(), 6u);  // dynamic: kept for upload_vertices
    // The scale of 2 along x applies before the move: -2 * 2 + 10 = 6 and 2 * 2 + 10 = 14. Had the
    // move come first, the right edge would be (2 + 10) * 2 = 24.
    EXPECT_EQ(lo, (Point3{6, 1, -2}));
    EXPECT_EQ(hi, (Point3{14, 1, 2}));

    const auto get = reinterpret_cast<GetVertexAttribiv>(SDL_GL_GetProcAddress("glGetVertexAttribiv"));
    ASSERT_NE(get, nullptr);
    // Attribute state belongs to the vertex array that is bound, so without this the queries below
    // would describe another one.
    tarnek_glBindVertexArray(b.vao);
    // The sizes add up to 17 floats of 4 bytes, which is exactly the stride of 68, so the
    // attributes fill a vertex without gaps.
    const GLint sizes[] = {3, 3, 2, 2, 2, 2, 3};
    // Goes one slot past the last attribute to show that slot 7 was left disabled.
    for (GLuint slot = 0; slot < 8; ++slot) {
        GLint enabled = 0, stride = 0, size = 0, buffer = 0;
        get(slot, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        EXPECT_EQ(enabled != 0, slot < 7) << slot;
        if (slot == 7) continue;
        get(slot, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
        get(slot, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
        get(slot, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
        EXPECT_EQ(stride, 68) << slot;
        EXPECT_EQ(size, sizes[slot]) << slot;
        EXPECT_EQ(GLuint(buffer), b.vbo) << slot;
    }

    // upload_vertices moves the kept vertices to the new positions.
    const qb::Mesh mesh = testkit::quad_mesh(2.0f, 1.0f);
    // Holds one position per mesh vertex in mesh order, because faces refer to positions by those
    // indices. Corner 0 of the batch comes from vertex 0 and moves from y = 1 to 6.
    std::vector<Point3> moved_up;
    for (const auto& v : mesh.vertices) moved_up.push_back({v[0], v[1] + 5, v[2]});
    render::upload_vertices(cx_, batches, mesh, moved_up);
    EXPECT_EQ(batches[0].vertices[0].position[1], 6.0f);
    EXPECT_GT(batches[0].vertices[0].normal[1], 0.0f);
    // GL keeps an error flagged until it is read, so this one check also covers the calls made
    // earlier in the test.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    render::release_batches(batches);
    render::release_textures(cx_, cache);
    cx_.world = nullptr;
}

// What a renderer does at each arena reload: throw away its batches and
// textures, then build them again. Nothing may pile up.
TEST_F(Batches, ReloadsLeaveNoGlObjectsBehind) {
    testkit::gl();
    cx_.world = &world.world();
    // Built before the counter starts. The program count of 0 at the end then shows that the calls
    // inside the loop reuse this program instead of making new ones.
    render::mesh_program(cx_);
    const testkit::GlCounter counter;
    render::TextureCache cache;
    std::vector<render::MeshBatch> batches;
    std::vector<std::size_t> live;
    for (int reload = 0; reload < 20; ++reload) {
        // On the first round there is nothing to release, so both calls must accept an empty list
        // and an unused cache.
        render::release_batches(batches);
        render::release_textures(cx_, cache);
        render::mesh_program(cx_);
        const render::TextureSource texture = [&](const qb::ObjectRef& image) {
            return render::texture_of(cx_, cache, image);
        };
        // Neither layer is chained, so they form two batches with a buffer each, and their two
        // different images need two textures.
        qb::Material m{"M", {textured(), testkit::image_layer(clear_, {0})}, 0};
        batches = render::build_batches(cx_, testkit::quad_mesh(1.0f), {m}, {}, texture, nullptr, nullptr, false, {},
                                        nullptr);
        ASSERT_EQ(batches.size(), 2u);
        std::size_t total = 0;
        for (const auto kind : {testkit::GlKind::Buffer, testkit::GlKind::VertexArray, testkit::GlKind::Texture,
                                testkit::GlKind::Program, testkit::GlKind::Shader})
            total += counter.live(kind);
        live.push_back(total);
    }
    EXPECT_EQ(counter.live(testkit::GlKind::Texture), 2u);
    EXPECT_EQ(counter.live(testkit::GlKind::Buffer), 2u);
    EXPECT_EQ(counter.live(testkit::GlKind::Program), 0u);
    // Compares each round with the first. A single object left behind per reload would make the
    // totals climb by one each time.
    EXPECT_EQ(live, std::vector<std::size_t>(20, live.front()));
    render::release_batches(batches);
    render::release_textures(cx_, cache);
    // Programs are left out here, as releasing batches and textures is not meant to touch them.
    for (const auto kind : {testkit::GlKind::Buffer, testkit::GlKind::VertexArray, testkit::GlKind::Texture})
        EXPECT_EQ(counter.live(kind), 0u);
    cx_.world = nullptr;
}

}  // namespace
