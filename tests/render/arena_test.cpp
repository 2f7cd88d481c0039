/*
 * Loads generated arena files into ArenaRenderer and checks its floor queries, the baked
 * environment, moving pieces, damaged input, the lifetime of GL objects and finished pictures. The
 * Arenas fixture holds the data world and the render context; a test adds a file under a key and
 * then loads the arena by that key. Loading bakes the meshes below the environment, object 0, into
 * batches and splash targets, and collects the floor triangles. Batches and targets carry owner
 * lists from their object up to the root, which set_moving and set_light_owners go by. What
 * set_moving drops comes back only with a reset and a new load.
 */
#include "render/arena.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/contents.h"
#include "render/context.h"
#include "render/gl.h"
#include "render/mesh_program.h"
#include "render/projectors.h"
#include "render/scene_lights.h"
#include "render/switches.h"
#include "testkit/arena_builders.h"
#include "testkit/command.h"
#include "testkit/gl_context.h"
#include "testkit/gl_counts.h"
#include "testkit/render_builders.h"
#include "testkit/require_tool.h"
#include "testkit/screenshot.h"
#include "testkit/temp_dir.h"

namespace {

using render::ArenaRenderer;
using render::Point3;
using testkit::ArenaBuilder;
using testkit::face;
using testkit::moved;

// A data world with the splash images and the arena files of a test.
class Arenas : public ::testing::Test {
protected:
    Arenas() {
        render::set_switches({});
        // The splash images are in a data file of their own, which has to be in the world along
        // with the arenas.
        world_.add("COREImages", testkit::core_images());
    }
    // The cleanup runs in the body, while the context and the data world are still there to be
    // passed to it.
    ~Arenas() override {
        arena_.reset();
        render::release_projector_images(cx_);
        render::forget_light_touches(cx_);
        render::release_world_textures(cx_, world_.world());
    }

    const qb::ObjectsFile& add(const std::string& key, const testkit::Bytes& bytes) { return world_.add(key, bytes); }

    // Calls gl() for its effect. It is the first member, so the GL context exists before the
    // others are built.
    const bool context_ = (testkit::gl(), true);
    testkit::DataWorld world_;
    render::Context cx_;
    ArenaRenderer arena_;
};

// ---- the fighting surface --------------------------------------------------------------------------

// A fighting surface with everything the queries must tell apart: a plain
// floor at 0, a ledge stacked above part of it at 40, a slope, a triangle
// seen edge-on from above, and a floor only named with a prefix.
testkit::Bytes floor_arena() {
    // The meshes give five floor triangles: two for the plain floor and one each for the ledge,
    // the slope and the wall.
    ArenaBuilder a;
    a.fighting_surface("FightingSurfaceCollision", {{-100, 0, -100}, {100, 0, -100}, {100, 0, 100}, {-100, 0, 100}},
                       {face(0, 3, 2), face(0, 2, 1)});
    a.fighting_surface("LedgeFightingSurfaceCollision", {{-50, 40, -50}, {50, 40, -50}, {0, 40, 50}}, {face(0, 2, 1)});
    // The slope climbs from 0 at x = 100 to 50 at x = 200, so it is 25 high at x = 150.
    a.fighting_surface("SlopeFightingSurfaceCollision1", {{100, 0, -100}, {200, 50, -100}, {200, 50, 100}},
                       {face(0, 2, 1)});
    // All three corners have z = 120, so seen from above the triangle is a line without area.
    a.fighting_surface("FightingSurfaceCollision Wall", {{-100, 0, 120}, {100, 0, 120}, {0, 80, 120}}, {face(0, 1, 2)});
    // Not a floor: another class, and another name.
    a.builder()
        .add("SubFightingSurfaceCollision", "Mesh\\Standard\\Special")
        .contents(testkit::MeshHeader().bytes())
        .ex("ObjExtCon", 0,
            testkit::MeshGeometry()
                .vertices({{-500, 90, -500}, {500, 90, -500}, {0, 90, 500}})
                .faces({face(0, 2, 1)})
                .bytes());
    // An ordinary piece around the origin: the queries at (0, 0) must look past it.
    a.piece("Rock", testkit::box_mesh(5, 5, 5), moved(0, 0, 0));
    return a.bytes();
}

TEST_F(Arenas, FloorQueriesMatchAnIndependentOracle) {
    // The expected answers come from a Python script, so without python3 there is nothing to
    // compare with and the test ends here.
    if (!testkit::require_tool("python3")) return;
    add("Floor", floor_arena());
    arena_.load(cx_, world_.world(), "Floor");
    ASSERT_EQ(arena_.floor().size(), 5u);  // the other class is no floor

    struct Point {
        float x, z, top;
    };
    // These sit on the borders of the rules. At (0, 0), tops of 1000 and 40 reach the ledge, while
    // 39.99 falls just short of it and leaves the floor at 0. (150, 0) lies exactly on the slope's
    // long edge from (100, -100) to (200, 100), at height 25, so a top of 1000 is above it and a
    // top of 10 is below.
    std::vector<Point> points = {
        {0, 0, 1000},
        {0, 0, 40},
        {0, 0, 39.99f},
        {0, 0, 0},
        {0, 0, -1},
        {-100, -100, 5},
        {100, 100, 5},
        {100, 0, 5},
        {-50, -50, 100},
        {50, -50, 100},
        {0, 50, 100},
        {25, 0, 100},
        {150, 0, 1000},
        {150, 0, 10},
        {199, 99, 1000},
        {200, -100, 60},
        {250, 0, 1000},
        {0, 120, 1000},
        {0, 121, 1000},
        {-100.5f, 0, 9},
        {33.3f, 7.7f, 50},
        {-17, 90, 3},
        {99.99f, -99.99f, 0.5f},
    };
    struct Segment {
        Point3 from, to;
    };
    // Steep and slanted crossings, segments that start or end exactly on a surface, some that run
    // level or upwards, one outside the floor and two through the upright wall.
    std::vector<Segment> segments = {
        {{0, 100, 0}, {0, -100, 0}},   {{0, 45, 0}, {0, 20, 0}},      {{0, 0, 0}, {0, -50, 0}},
        {{0, 10, 0}, {0, 0, 0}},       {{10, 50, 10}, {30, -50, 20}}, {{150, 100, 0}, {150, -100, 0}},
        {{300, 10, 0}, {300, -10, 0}}, {{0, 60, 60}, {0, 60, 200}},   {{-80, 30, 0}, {80, 30, 0}},
        {{0, 40, 0}, {0, 80, 0}},      {{0, 20, 119}, {0, 20, 121}},
    };
    // The points run diagonally from (-120, -110) to about (258, 97), past the floor at both ends.
    // Every third has its top at 20, below the ledge at 40.
    for (int i = 0; i < 40; ++i)  // a spread of ordinary points as well
        points.push_back({-120.0f + 9.7f * float(i), -110.0f + 5.3f * float(i), i % 3 == 0 ? 20.0f : 1000.0f});

    std::ostringstream table;
    for (const render::FloorTriangle& t : arena_.floor()) {
        table << "tri";
        for (const Point3& c : t.corner) table << ' ' << c[0] << ' ' << c[1] << ' ' << c[2];
        table << '\n';
    }
    // Nine significant digits bring a float back from text unchanged, so the script gets the
    // renderer's own values for points such as 33.3f. The corners written above are whole numbers
    // and do not need it.
    table.precision(9);
    for (const Point& p : points) table << "height " << p.x << ' ' << p.z << ' ' << p.top << '\n';
    for (const Segment& s : segments)
        table << "segment " << s.from[0] << ' ' << s.from[1] << ' ' << s.from[2] << ' ' << s.to[0] << ' ' << s.to[1]
              << ' ' << s.to[2] << '\n';
    testkit::TempDir dir;
    const std::filesystem::path input = dir.path() / "table.txt";
    // The stream is a temporary that closes at the end of this statement, so the table is complete
    // on disk before the script reads it.
    std::ofstream(input) << table.str();
    const std::string oracle = std::string(TARNEK_RENDER_ORACLES) + "/floor_oracle.py";
    const auto answer =
        testkit::capture("python3 " + testkit::shell_quote(oracle) + " < " + testkit::shell_quote(input.string()));
    ASSERT_TRUE(answer) << "the oracle did not run";

    // The answers come in the order of the questions, all heights first and then all segments. The
    // kind word in front of each one shows at once when the two sides fall out of step.
    std::istringstream lines(*answer);
    const render::ArenaRenderer::FloorHook hook = arena_.floor_hook();
    for (const Point& p : points) {
        std::string kind;
        double expected = 0;
        lines >> kind >> expected;
        ASSERT_EQ(kind, "height");
        SCOPED_TRACE(testing::Message() << "height at " << p.x << ", " << p.z << " under " << p.top);
        const float got = arena_.floor_height(p.x, p.z, p.top);
        // A point with nothing under it is a huge negative number in the script's answer, so it is
        // recognized by a limit; the renderer must return exactly -1e30f.
        if (expected <= -1e29) {
            EXPECT_EQ(got, -1e30f);
        } else {
            EXPECT_NEAR(got, expected, 1e-3);
        }
        EXPECT_EQ(hook(p.x, p.z, p.top), got);  // the world's floor hook answers the same
    }
    for (const Segment& s : segments) {
        // What follows the kind is either the word none or the first of three coordinates, so it
        // is read as text and turned into a number further down.
        std::string kind, first;
        lines >> kind >> first;
        ASSERT_EQ(kind, "segment");
        SCOPED_TRACE(testing::Message() << "segment from " << s.from[1] << " to " << s.to[1]);
        const std::optional<Point3> got = arena_.segment_point(s.from, s.to);
        EXPECT_EQ(arena_.segment_hits(s.from, s.to), got.has_value());
        if (first == "none") {
            EXPECT_FALSE(got.has_value());
            // An answer of none has no y and z; reading them anyway would eat into the next line.
            continue;
        }
        double y = 0, z = 0;
        lines >> y >> z;
        ASSERT_TRUE(got.has_value());
        EXPECT_NEAR((*got)[0], std::stod(first), 1e-3);
        EXPECT_NEAR((*got)[1], y, 1e-3);
        EXPECT_NEAR((*got)[2], z, 1e-3);
    }
}

TEST_F(Arenas, FloorEdgeCases) {
    add("Floor", floor_arena());
    arena_.load(cx_, world_.world(), "Floor");
    EXPECT_EQ(arena_.floor_height(-100, -100, 5), 0.0f);  // a corner counts
    EXPECT_EQ(arena_.floor_height(0, 100, 5), 0.0f);  // so does an edge
    EXPECT_EQ(arena_.floor_height(0, 0, 40), 40.0f);  // a point exactly at top counts
    EXPECT_EQ(arena_.floor_height(0, 0, 39), 0.0f);  // top between the stacked floors: the lower
    EXPECT_EQ(arena_.floor_height(0, 0, 100), 40.0f);  // above both: the upper
    EXPECT_EQ(arena_.floor_height(500, 0, 100), -1e30f);  // nothing under the point
    // A segment that starts on the floor, or ends exactly on it, finds nothing.
    EXPECT_FALSE(arena_.segment_hits({0, 40, 0}, {0, 30, 0}));
    EXPECT_FALSE(arena_.segment_hits({0, 50, 0}, {0, 40, 0}));
    EXPECT_TRUE(arena_.segment_hits({0, 50, 0}, {0, 39, 0}));

    // An arena without fighting-surface meshes has no floor anywhere.
    ArenaRenderer bare;
    // The renderer here is a local one, so the hook and the data of arena_ play no part in the
    // answer.
    add("Bare", ArenaBuilder().bytes());
    bare.load(cx_, world_.world(), "Bare");
    EXPECT_EQ(bare.floor_height(0, 0, 1000), -1e30f);
    // The fixture's destructor resets arena_ only, so a local renderer is reset by the test
    // itself.
    bare.reset();
}

// The floor hook keeps its own triangles: a reset does not pull them away.
TEST_F(Arenas, TheFloorHookOutlivesAReset) {
    add("Floor", floor_arena());
    arena_.load(cx_, world_.world(), "Floor");
    const auto hook = arena_.floor_hook();
    arena_.reset();
    EXPECT_EQ(hook(0, 0, 100), 40.0f);
    EXPECT_EQ(arena_.floor_height(0, 0, 100), -1e30f);
}

// ---- loading -----------------------------------------------------------------------------------------

TEST_F(Arenas, LoadBakesTheEnvironmentOnly) {
    ArenaBuilder a;
    a.piece("Box", testkit::box_mesh(1, 1, 1), moved(10, 0, 0));  // 12 triangles
    // The group is 5 up and the quad 1 along x below it, so the quad ends up at (1, 5, 0): its
    // placement is the product of the whole chain.
    const auto group = a.actor("Group", moved(0, 5, 0));
    a.piece("Quad", testkit::quad_mesh(2), moved(1, 0, 0),
            testkit::PieceOptions().parent(group));  // 2 triangles under the group
    // An actor outside the environment: neither drawn nor counted.
    const auto outside = a.builder().add("Outside", "Actor").contents(testkit::Actor{}.flags(0xE).bytes());
    const auto mesh = a.builder()
                          .add("Loose Mesh", "Mesh\\Standard")
                          .contents(testkit::MeshHeader().bytes())
                          .ex("ObjExtCon", 0,
                              testkit::MeshGeometry()
                                  .vertices(testkit::quad_mesh(1).vertices)
                                  .faces(testkit::quad_mesh(1).faces)
                                  .bytes());
    a.builder().object(outside.index()).links(testkit::components({testkit::Ref::local(mesh.index())}));
    const qb::ObjectsFile& file = add("A", a.bytes());

    render::Switches s;
    // The [mesh] lines looked for below are printed to stderr under this switch, so it has to be
    // set before the load.
    s.debug_materials = true;
    render::set_switches(s);
    testing::internal::CaptureStderr();
    arena_.load(cx_, world_.world(), "A");
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_NE(trace.find("[mesh] Outside: outside the environment, not baked\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("[mesh] Box: 9 -1 -1 .. 11 1 1\n"), std::string::npos) << trace;

    // The box's 12 and the quad's 2; the two triangles of the loose mesh are not in it.
    EXPECT_EQ(arena_.triangles(), 14u);
    ASSERT_EQ(arena_.batches().size(), 2u);
    // The box spans 9 to 11 in x and -1 to 1 in y and z, the quad -1 to 3 in x and -2 to 2 in z at
    // height 5. The bounds are the union of the two.
    EXPECT_EQ(arena_.bounds_min(), (Point3{-1, -1, -2}));
    EXPECT_EQ(arena_.bounds_max(), (Point3{11, 5, 2}));
    // Owner lists: the item's object, then its ancestors up to the root.
    std::vector<std::vector<std::uint32_t>> owners = arena_.batch_owners();
    ASSERT_EQ(owners.size(), 2u);
    EXPECT_EQ(owners[0].back(), 0u);  // the environment
    // The piece's own index is not known here, so the first entry is compared with itself; the
    // next line checks it by name.
    EXPECT_EQ(owners[1], (std::vector<std::uint32_t>{owners[1][0], group.index(), 0}));
    EXPECT_EQ(file.objects[owners[1][0]].name, "Quad");
    EXPECT_EQ(arena_.program(), render::mesh_program(cx_));
}

TEST_F(Arenas, AnUnknownArenaRaises) {
    // The message is part of what is tested, so the exception is caught and read instead of being
    // checked for its type alone.
    try {
        arena_.load(cx_, world_.world(), "Nowhere");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no arena file Nowhere");
    }
}

// The environment cube: six faces in the last chunk of the environment
// object (id 5); anything less gives no cube.
TEST_F(Arenas, EnvironmentCube) {
    // The slots only tell filled from empty: a filled slot i gets face i % 6, whatever reference
    // stands in it, so a seventh slot points to face 0 again.
    const auto build = [](const std::vector<std::optional<testkit::Ref>>& slots, std::uint8_t id) {
        ArenaBuilder a;
        std::vector<testkit::Object> faces;
        for (int i = 0; i < 6; ++i)
            faces.push_back(a.solid_image("Face" + std::to_string(i), {std::uint8_t(40 * i), 100, 200, 255}));
        std::vector<std::optional<testkit::Ref>> refs;
        for (std::size_t i = 0; i < slots.size(); ++i)
            refs.push_back(slots[i] ? std::optional(testkit::Ref::local(faces[i % 6].index())) : std::nullopt);
        a.builder().object(a.environment().index()).contents(testkit::environment_cube_contents(refs, id));
        return a.bytes();
    };
    // A marker for a filled slot; build puts the real reference in its place.
    const auto r = testkit::Ref::none();
    const struct {
        const char* name;
        std::vector<std::optional<testkit::Ref>> slots;
        std::uint8_t id;
        bool cube;
    } cases[] = {
        {"six faces", {r, r, r, r, r, r}, 5, true},
        {"and an ignored seventh", {r, r, r, r, r, r, r}, 5, true},
        {"a missing face", {r, r, std::nullopt, r, r, r}, 5, false},
        {"five faces", {r, r, r, r, r}, 5, false},
        {"last chunk not 5", {r, r, r, r, r, r}, 4, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = "Cube" + std::to_string(n++);
        const qb::ObjectsFile& file = add(key, build(c.slots, c.id));
        // The result is a GL texture name, or 0 when the object gives no cube. The caller owns the
        // texture, so the loop deletes it.
        const unsigned cube = render::load_environment(world_.world(), file);
        EXPECT_EQ(cube != 0, c.cube);
        if (cube) {
            const GLuint name = cube;
            glDeleteTextures(1, &name);
        }
    }
    // load puts the cube in place for the passes; reset takes it away.
    arena_.load(cx_, world_.world(), "Cube0");
    EXPECT_NE(cx_.pass.environment, 0u);
    arena_.reset();
    EXPECT_EQ(cx_.pass.environment, 0u);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A new arena without an environment object does not keep the last one's
// specular cube.
TEST_F(Arenas, ANewArenaWithoutAnEnvironmentDropsTheSpecularCube) {
    testkit::ObjectsBuilder b;
    b.add("Prop", "Actor").contents(testkit::Actor{}.bytes());
    add("NoEnvironment", b.bytes());
    // The 77 is a mark and not a texture made here; the load must clear it even though this file
    // brings nothing to put in its place.
    cx_.pass.specular = 77;  // left by an earlier arena
    arena_.load(cx_, world_.world(), "NoEnvironment");
    EXPECT_EQ(cx_.pass.specular, 0u);
    EXPECT_EQ(arena_.triangles(), 0u);
}

// ---- moving pieces and light owners ------------------------------------------------------------------

TEST_F(Arenas, SetMovingDropsBatchesAndKeepsStaticTargets) {
    ArenaBuilder a;
    // Despite its name, dynamic(1) is what gives this piece a static splash target; Loose, without
    // it, gets one that moves with its placement.
    const auto fixed =
        a.piece("Fixed", testkit::quad_mesh(10), moved(0, 0, 0), testkit::PieceOptions().mesh_flags(0x08).dynamic(1));
    const auto loose =
        a.piece("Loose", testkit::quad_mesh(10), moved(50, 0, 0), testkit::PieceOptions().mesh_flags(0x08));
    // Without mesh flag 0x08 the crate gives a batch but no target, hence three batches and two
    // targets below.
    const auto crate = a.piece("Crate", testkit::box_mesh(1, 1, 1), moved(0, 5, 0));
    add("A", a.bytes());
    arena_.load(cx_, world_.world(), "A");
    ASSERT_EQ(arena_.batches().size(), 3u);
    ASSERT_EQ(arena_.targets().size(), 2u);
    EXPECT_TRUE(arena_.targets()[0].is_static);
    EXPECT_FALSE(arena_.targets()[1].is_static);
    // A static target's vertices are placed at load; the others move with their placement.
    EXPECT_EQ(arena_.targets()[0].bounds_min, (Point3{-10, 0, -10}));
    // The box stays in the mesh's own space, from -10, and the 50 along x is only in the
    // placement. A static target has its placement worked into the vertices instead.
    EXPECT_EQ(arena_.targets()[1].bounds_min, (Point3{-10, 0, -10}));
    EXPECT_EQ(arena_.targets()[1].placement.m[9], 50.0f);

    // Comparing the vertex array's name shows that the batch left over is the very one made at
    // load and not a rebuilt copy.
    const unsigned crate_vao = arena_.batches()[2].vao;
    arena_.set_moving({fixed.actor.index(), loose.actor.index()});
    ASSERT_EQ(arena_.batches().size(), 1u);
    EXPECT_EQ(arena_.batches()[0].vao, crate_vao);
    EXPECT_EQ(arena_.batch_owners()[0][0], crate.actor.index());
    ASSERT_EQ(arena_.targets().size(), 1u);  // the static one stays
    EXPECT_TRUE(arena_.targets()[0].is_static);
    EXPECT_EQ(arena_.target_owners()[0][0], fixed.actor.index());

    // The same set again changes nothing; a smaller one restores nothing.
    arena_.set_moving({fixed.actor.index(), loose.actor.index()});
    EXPECT_EQ(arena_.batches().size(), 1u);
    arena_.set_moving({});
    // The moving set can shrink, but dropped batches do not return with it.
    EXPECT_EQ(arena_.batches().size(), 1u);
    EXPECT_TRUE(arena_.moving().empty());
    // The environment itself moving takes everything but static targets.
    arena_.set_moving({0});
    EXPECT_TRUE(arena_.batches().empty());
    EXPECT_EQ(arena_.targets().size(), 1u);
}

TEST_F(Arenas, LightOwnersComeFromTheOwnerLists) {
    ArenaBuilder a;
    const auto group = a.actor("Group", moved(0, 0, 0));
    const auto lit =
        a.piece("Lit", testkit::quad_mesh(10), moved(0, 0, 0), testkit::PieceOptions().mesh_flags(0x08).parent(group));
    a.piece("Other", testkit::box_mesh(1, 1, 1), moved(0, 5, 0));
    add("A", a.bytes());
    arena_.load(cx_, world_.world(), "A");
    // Only the address matters: it is the tag the callback hands out for everything below the
    // group.
    int owner = 0;
    std::vector<std::vector<std::uint32_t>> asked;
    // The callback gets a whole owner list and may match at any level. Here the match is the
    // group, a parent of the drawn piece, and a null answer means that no owner is set.
    arena_.set_light_owners([&](const std::vector<std::uint32_t>& ids) -> const void* {
        asked.push_back(ids);
        return std::find(ids.begin(), ids.end(), group.index()) != ids.end() ? &owner : nullptr;
    });
    EXPECT_EQ(asked.size(), 3u);  // two batches and one target
    EXPECT_EQ(arena_.batches()[0].light_owners, &owner);
    EXPECT_EQ(arena_.batches()[1].light_owners, nullptr);
    EXPECT_EQ(arena_.targets()[0].owner, &owner);
    // The target is asked about last, after the batches, and its list starts with the piece
    // itself.
    EXPECT_EQ(asked.back()[0], lit.actor.index());
}

// ---- stored parent links are not trusted ----------------------------------------------------------------

TEST(ParentChains, EndAtARootABadParentOrARepeat) {
    constexpr std::uint32_t none = qb::ObjectsFile::kNoParent;
    // Entry i is the parent of object i. For 7 the walk goes to 2, 1 and 0 and ends there, as 0
    // has none. Object 3 names itself, 4 names 9 in a table of 8, and 5 and 6 name each other, so
    // each of these walks must stop on its own.
    render::ParentChains chains({none, 0, 1, 3, 9, 6, 5, 2});
    EXPECT_EQ(chains.chain(2), (std::vector<std::uint32_t>{2, 1, 0}));
    EXPECT_EQ(chains.chain(3), (std::vector<std::uint32_t>{3}));  // its own parent
    EXPECT_EQ(chains.chain(4), (std::vector<std::uint32_t>{4}));  // a parent past the table
    EXPECT_EQ(chains.chain(5), (std::vector<std::uint32_t>{5, 6}));  // a cycle of two
    EXPECT_EQ(chains.chain(7), (std::vector<std::uint32_t>{7, 2, 1, 0}));
    // Index 8 is itself past the table, so there is not even a first entry.
    EXPECT_TRUE(chains.chain(8).empty());
}

// Arena files whose children lists make cycles load and bake without hanging.
TEST_F(Arenas, CyclesInTheParentTableAreRoots) {
    ArenaBuilder a;
    const auto p = a.actor("P", moved(0, 10, 0));
    const auto q = a.actor("Q", moved(5, 0, 0), p);
    // R is the only mesh in the file, so the triangle count tells whether its chain still reaches
    // the environment.
    const auto r = a.piece("R", testkit::quad_mesh(1), moved(0, 0, 1), testkit::PieceOptions().parent(q));
    // P lists Q, Q lists R and P: P and Q form a cycle below nothing.
    a.builder().object(q.index()).children(std::vector<std::uint32_t>{r.actor.index(), p.index()});
    // Taking the children away from object 0 cuts the last tie between the cycle and the
    // environment.
    a.builder().object(0).children(std::vector<std::uint32_t>{});
    const qb::ObjectsFile& file = add("Cyclic", a.bytes());
    arena_.load(cx_, world_.world(), "Cyclic");  // nothing under the environment any more
    EXPECT_EQ(arena_.triangles(), 0u);

    render::ArenaBake bake(&file);
    // Walking up from R goes to Q, to P and back to Q, never to object 0. The walk has to end at
    // the repeat and answer no.
    EXPECT_FALSE(bake.in_environment(r.actor.index()));
    EXPECT_TRUE(bake.in_environment(0));
    // R under Q under P, whose parent Q is a repeat: P is the root.
    const qb::Transform& placed = bake.baked(r.actor.index());
    // Each move is counted once, although P and Q name each other: 5 from Q, 10 from P and 1 from
    // R itself.
    EXPECT_EQ(placed.m[9], 5.0f);
    EXPECT_EQ(placed.m[10], 10.0f);
    EXPECT_EQ(placed.m[11], 1.0f);
    // An index past the object table gives the identity instead of an error.
    EXPECT_EQ(bake.baked(9999).m, qb::Transform{}.m);
}

TEST_F(Arenas, BakedPlacementsAndTheLeavingTest) {
    ArenaBuilder a;
    const auto p = a.actor("P", moved(0, 10, 0));
    const auto q = a.piece("Q", testkit::quad_mesh(1), moved(5, 0, 0), testkit::PieceOptions().parent(p));
    const qb::ObjectsFile& file = add("A", a.bytes());
    render::ArenaBake bake(&file);
    EXPECT_TRUE(bake.in_environment(q.actor.index()));
    EXPECT_EQ(bake.baked(q.actor.index()).m[9], 5.0f);
    EXPECT_EQ(bake.baked(q.actor.index()).m[10], 10.0f);
    // The parent keeps its own placement: asking for the child before it has not changed it.
    EXPECT_EQ(bake.baked(p.index()).m[10], 10.0f);

    const qb::Transform baked = bake.baked(q.actor.index());
    qb::Transform live = baked;
    live.m[9] += 0.09f;  // 0.09 x 0.001 is below 0.0001
    EXPECT_FALSE(render::leaves_bake(live, baked));
    // Moves are scaled by 0.001 before the comparison: 0.11 becomes 0.00011, just over the limit
    // of 0.0001, where 0.09 stayed under it.
    live.m[9] = baked.m[9] + 0.11f;
    EXPECT_TRUE(render::leaves_bake(live, baked));
    live = baked;
    // The rotation part is compared unscaled, so a change of 0.0002 is already too much. The
    // transform was set back first, so this is the only difference.
    live.m[0] -= 0.0002f;
    EXPECT_TRUE(render::leaves_bake(live, baked));
    // A bake without a file has no environment, and asking it must not read through the null
    // pointer.
    EXPECT_FALSE(render::ArenaBake(nullptr).in_environment(0));
}

// ---- malformed arenas ----------------------------------------------------------------------------------

// What the front end turns into "error: ..." and exit 1: the readers' error,
// never a crash, a hang or a bad allocation.
TEST_F(Arenas, AMalformedArenaMeshRaisesTheReadersError) {
    // The broken mesh hangs on an actor of the environment, so the load really gets to read it.
    const auto with_mesh = [](const testkit::MeshGeometry& geometry) {
        ArenaBuilder a;
        const auto mesh = a.builder()
                              .add("Broken Mesh", "Mesh\\Standard")
                              .contents(testkit::MeshHeader().bytes())
                              .ex("ObjExtCon", 0, geometry.bytes());
        const auto actor = a.actor("Broken", moved(0, 0, 0));
        a.builder().object(actor.index()).links(testkit::components({testkit::Ref::local(mesh.index())}));
        return a.bytes();
    };
    const auto quad = testkit::quad_mesh(1);
    // The counts of 60000 claim far more data than the file stores; the reader has to notice this
    // before it reads or reserves by them.
    const struct {
        const char* name;
        testkit::MeshGeometry geometry;
    } cases[] = {
        {"a face past the vertices", testkit::MeshGeometry().vertices(quad.vertices).faces({face(0, 1, 9)})},
        {"more vertices claimed than stored",
         testkit::MeshGeometry().vertices(quad.vertices).faces(quad.faces).vertex_count(60000)},
        {"more faces claimed than stored",
         testkit::MeshGeometry().vertices(quad.vertices).faces(quad.faces).face_count(60000)},
        {"a version nobody reads", testkit::MeshGeometry().version(9).vertices(quad.vertices).faces(quad.faces)},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = "Broken" + std::to_string(n++);
        add(key, with_mesh(c.geometry));
        ArenaRenderer arena;
        EXPECT_THROW(arena.load(cx_, world_.world(), key), qb::FormatError);
        // The load was cut off by the exception, and reset has to cope with whatever it left
        // behind.
        arena.reset();
    }
}

// Damaged bytes all over a whole arena file: each either loads or raises a
// std::exception.
TEST_F(Arenas, MutatedArenasLoadOrRaise) {
    const testkit::Bytes good = testkit::lit_arena();
    // A fixed start makes every run damage the same bytes in the same way, so a failure can be
    // repeated by its number i.
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        // The lowest bits of such a generator repeat after very few steps, so they are shifted out
        // before the value is used with a modulus.
        return state >> 8;
    };
    int loaded = 0, raised = 0, unreadable = 0;
    for (int i = 0; i < 300; ++i) {
        testkit::Bytes bytes = good;
        const int flips = 1 + int(next() % 4);
        // The value is between 1 and 255 and never 0, so every step really changes the byte it
        // hits.
        for (int k = 0; k < flips; ++k) bytes[next() % bytes.size()] ^= std::uint8_t(1 + next() % 255);
        // One file in ten is also cut short, possibly down to nothing.
        if (i % 10 == 0) bytes.resize(next() % bytes.size());
        const std::string key = "M" + std::to_string(i);
        try {
            world_.add(key, bytes);
        } catch (const std::exception&) {
            // Damage to the file's outer structure is already refused here and never reaches the
            // renderer, so it is counted apart.
            ++unreadable;
            continue;
        }
        ArenaRenderer arena;
        try {
            arena.load(cx_, world_.world(), key);
            ++loaded;
        } catch (const std::exception&) {
            ++raised;
        }
        arena.reset();
    }
    // At least 51 of the 300 must get as far as the renderer; if nearly all were refused earlier,
    // the test would say little about loading arenas.
    EXPECT_GT(loaded + raised, 50);
    std::printf("mutated arenas: %d loaded, %d raised, %d not objects files\n", loaded, raised, unreadable);
}

// ---- GL objects --------------------------------------------------------------------------------------------

TEST_F(Arenas, ReloadsLeaveNoGlObjectsBehind) {
    add("Arena", testkit::lit_arena());
    const testkit::ViewCamera camera({0, 260, 330}, {0, 0, 0}, 64, 64);
    arena_.load(cx_, world_.world(), "Arena");  // the shared program and the splash images once
    // And once drawn: the shared program's variants for these batches.
    cx_.lighting.lights = testkit::arena_lights(world_.world(), *world_.world().file("Arena"));
    arena_.draw(camera.vp, camera.eye.data());
    // The counter starts after a full load and draw, so what is made once and then shared is not
    // counted as left behind.
    const testkit::GlCounter counter;
    std::vector<std::size_t> live;
    for (int reload = 0; reload < 20; ++reload) {
        arena_.reset();
        arena_.load(cx_, world_.world(), "Arena");
        // Dropping some batches each round shows that reset also frees those no longer in the list
        // of batches.
        arena_.set_moving({3});  // some batches retire until the next reset
        cx_.lighting.lights = testkit::arena_lights(world_.world(), *world_.world().file("Arena"));
        cx_.lighting.gathering = reload + 1;
        arena_.draw(camera.vp, camera.eye.data());
        std::size_t total = 0;
        for (const auto kind : {testkit::GlKind::Buffer, testkit::GlKind::VertexArray, testkit::GlKind::Texture,
                                testkit::GlKind::Program, testkit::GlKind::Shader})
            total += counter.live(kind);
        live.push_back(total);
    }
    // The reloads must find their shader programs ready made: the draw before the counter has
    // built the variants they need.
    EXPECT_EQ(counter.live(testkit::GlKind::Program), 0u);
    // Each of the 20 rounds has to end with the same total as the first; a single object lost per
    // reload would make the numbers climb.
    EXPECT_EQ(live, std::vector<std::size_t>(20, live.front()));
    arena_.reset();
    // After the last reset nothing made since the counter started may be left, neither from the
    // current batches nor from the retired ones.
    for (const auto kind : {testkit::GlKind::Buffer, testkit::GlKind::VertexArray, testkit::GlKind::Texture})
        EXPECT_EQ(counter.live(kind), 0u) << int(kind);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// ---- pictures ------------------------------------------------------------------------------------------

constexpr int kWidth = 256, kHeight = 192;

class ArenaPictures : public Arenas {
protected:
    ArenaPictures() : fb_(kWidth, kHeight) {
        add("Arena", testkit::lit_arena());
        glViewport(0, 0, kWidth, kHeight);
    }

    // Draws one picture with the given lights. The tests load the arena themselves beforehand,
    // since the constructor only adds its file.
    testkit::Picture frame(bool projectors, const std::vector<render::SceneLight>& lights) {
        render::Switches s;
        s.no_projectors = !projectors;
        render::set_switches(s);
        cx_.lighting.lights = lights;
        // The light list is replaced for each frame, and the gathering number moves on with it.
        cx_.lighting.gathering += 1;
        glClearColor(0.62f, 0.55f, 0.45f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        arena_.draw(camera_.vp, camera_.eye.data());
        // GL reads rows from the bottom up, and the picture that comes back starts at the top.
        return testkit::from_gl_rows(kWidth, kHeight, fb_.read_rgba());
    }

    testkit::Framebuffer fb_;
    const testkit::ViewCamera camera_{{0, 260, 330}, {0, 0, 0}, kWidth, kHeight};
};

// The test arena under its two lights: the checker floor with the lamp's
// round splash and the spot's bluish cone footprint, the crate and the
// pillar lit by the lamp over the ambient.
TEST_F(ArenaPictures, TheLitArenaMatchesItsGolden) {
    arena_.load(cx_, world_.world(), "Arena");
    EXPECT_EQ(arena_.triangles(), 2u + 12u + 12u);
    const auto lights = testkit::arena_lights(world_.world(), *world_.world().file("Arena"));
    // One lamp and one spot, as the picture needs both; a missing light is reported here and not
    // as a puzzling difference in the image.
    ASSERT_EQ(lights.size(), 2u);
    const testkit::Picture p = frame(true, lights);
    const auto result = testkit::check_golden(std::filesystem::path(TARNEK_RENDER_GOLDENS) / "lit_arena.png", p,
                                              testkit::this_machine());
    EXPECT_TRUE(result.passed) << result.message;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Projectors on and off differ only where the spot's cone meets the floor,
// as worked out here from the camera and the cone alone.
TEST_F(ArenaPictures, ProjectorsChangeOnlyTheConesFootprint) {
    arena_.load(cx_, world_.world(), "Arena");
    std::vector<render::SceneLight> spot;
    // Kind 1 is the spot. The lamp is left out, so the projected cone is the only thing the switch
    // can change.
    for (const render::SceneLight& l : testkit::arena_lights(world_.world(), *world_.world().file("Arena")))
        if (l.kind == 1) spot.push_back(l);
    ASSERT_EQ(spot.size(), 1u);
    // Both frames use the same light and camera, so the projector switch is the only input that
    // differs.
    const testkit::Picture off = frame(false, spot);
    const testkit::Picture on = frame(true, spot);

    const qb::Transform cone = testkit::spot_placement();
    // The factor turns degrees into radians, and the tangent gives the cone's radius for each unit
    // along its axis, about 0.488. At 200 units from the spot the footprint is thus about 97.5
    // wide to each side.
    const float reach = std::tan(26.0f * 0.017453292f);  // the outer angle and a degree for the pixel edges
    int inside = 0, outside = 0, lit_inside = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            bool in_footprint = false;
            // A pixel whose ray misses the plane at height 0 has no point and so lies outside the
            // footprint, as does a point too far from the middle.
            if (const auto p = camera_.plane_point(x, y, 0.0f);
                p && std::fabs((*p)[0]) <= 151 && std::fabs((*p)[2]) <= 151) {
                const float dx = (*p)[0] - cone.m[9], dy = (*p)[1] - cone.m[10], dz = (*p)[2] - cone.m[11];
                // The distance along the cone's axis, which is elements 6 to 8 of its placement.
                // What is left of the offset is the distance from the axis, and max keeps rounding
                // from putting a tiny negative number under the root.
                const float along = dx * cone.m[6] + dy * cone.m[7] + dz * cone.m[8];
                const float across = std::sqrt(std::max(0.0f, dx * dx + dy * dy + dz * dz - along * along));
                in_footprint = along > 0 && along <= 250 && across <= along * reach;
            }
            // The camera counts y from the bottom: y = 0 is picture row 191, which starts at byte
            // 191 * 256 * 4 = 195584.
            const std::size_t i = (std::size_t((kHeight - 1 - y) * kWidth + x)) * 4;  // pictures run top down
            // Only the three colour bytes are compared; alpha is left out.
            const bool differs =
                off.rgba[i] != on.rgba[i] || off.rgba[i + 1] != on.rgba[i + 1] || off.rgba[i + 2] != on.rgba[i + 2];
            inside += in_footprint;
            if (differs && !in_footprint) ++outside;
            if (differs && in_footprint) ++lit_inside;
        }
    EXPECT_EQ(outside, 0);
    // A footprint of a few pixels would let the other checks pass without showing anything, so its
    // size is tested too.
    EXPECT_GT(inside, 500);
    // Not every footprint pixel has to change, since the test works from the plane alone and
    // ignores whatever stands in front of it; more than half must.
    EXPECT_GT(lit_inside, inside / 2);
}

}  // namespace
