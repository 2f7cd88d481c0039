/*
 * Checks sphere radii, the placement shortcuts, meshes turned into triangles with neighbours and
 * channels, chunk lists, the search for an object by its source, and what a folder hides. The mesh
 * tests write a mesh into sample data, put that in a folder, make a world from it and ask
 * mesh_shape for the result by file and index. The world keeps the result, so asking again gives
 * the same pointer, and shapes from an old world must be dropped once a new one replaces it.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "game/physics/shapes.h"
#include "game/world/world.h"
#include "testkit/objects_builder.h"
#include "testkit/physics_builders.h"

namespace {

using game::GameObject;
using testkit::face;

TEST(CollisionRadius, FalloffWinsWhenSet) {
    struct Case {
        float hotspot, falloff, radius;
    };
    // A falloff above zero is the radius even when it is smaller than the hotspot, as 2 against 3;
    // a zero or negative falloff leaves the hotspot.
    for (const Case& c : {Case{3, 0, 3}, Case{3, 2, 2}, Case{0, 0, 0}, Case{1, -1, 1}}) {
        GameObject o;
        o.sphere = {c.hotspot, c.falloff};
        EXPECT_EQ(game::collision_radius(o), c.radius) << c.hotspot << " " << c.falloff;
    }
}

// position() and placement() work the common chains out without world();
// they must give world()'s translation and placement bit for bit, for those
// chains and for the rest.
TEST(Position, GivesTheWorldPlacementsTranslationExactly) {
    const float c = std::cos(0.7f), s = std::sin(0.7f);
    qb::Transform turned;
    // Uneven scale and skew make the matrix products round, so a shortcut that multiplied in
    // another order could differ in the last bits.
    turned.m = {1.3f * c, 0.1f, -s, 0.2f, 0.9f, 0.3f, s, -0.4f, 1.1f * c, 1234.567f, -89.125f, 0.3333f};
    qb::Transform offset;
    offset.m = {c, 0, s, 0, 1, 0, -s, 0, c, 0.1f, 40.0f, -7.77f};
    struct Case {
        const char* chain;
        bool parent_actor, grandparent, follow_position, follow_rotation, has_parent;
    };
    for (const Case& k : {Case{"lone", true, false, true, true, false},
                          Case{"under a top-level actor", true, false, true, true, true},
                          Case{"by position only", true, false, true, false, true},
                          Case{"by rotation only", true, false, false, true, true},
                          Case{"by nothing", true, false, false, false, true},
                          Case{"under a plain object", false, false, true, true, true},
                          Case{"under an actor with a parent", true, true, true, true, true}}) {
        GameObject grand, parent, o;
        grand.is_actor = true;
        grand.local = turned;
        grand.local.m[9] = -3.5f;
        parent.is_actor = k.parent_actor;
        parent.local = turned;
        if (k.grandparent) parent.parent = &grand;
        o.local = offset;
        o.follow_position = k.follow_position;
        o.follow_rotation = k.follow_rotation;
        if (k.has_parent) o.parent = &parent;
        const qb::Transform w = o.world();
        const game::Vec3 p = game::geom::position(o);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(p[std::size_t(i)], w.m[std::size_t(9 + i)]) << k.chain << " axis " << i;
        const qb::Transform placed = game::geom::placement(o);
        // Compares bit patterns, since == takes 0 and -0 as equal.
        for (std::size_t i = 0; i < 12; ++i)
            EXPECT_EQ(std::bit_cast<std::uint32_t>(placed.m[i]), std::bit_cast<std::uint32_t>(w.m[i]))
                << k.chain << " element " << i;
    }
}

// One mesh object per test, in a data folder of its own.
class MeshShapes : public ::testing::Test {
protected:
    // Each call writes a file under a fresh key and replaces world_, so a shape from an earlier
    // call must not be used afterwards. ref_ is kept so that a test can ask for the same mesh
    // again.
    const game::MeshShape* build(const std::vector<testkit::Point>& vertices, const std::vector<qb::Mesh::Face>& faces,
                                 const std::vector<testkit::ByteChannel>& channels = {},
                                 const std::vector<testkit::Bytes>& raw_channels = {}) {
        testkit::SampleData d;
        auto m = testkit::add_collision_mesh(d, "Mesh", vertices, faces, channels);
        for (const auto& raw : raw_channels) d.object("Raw", "DataChannel\\Generic", m).contents(raw);
        const std::string key = "M" + std::to_string(files_++);
        folder_.add(key, d);
        world_ = testkit::make_world(folder_);
        ref_ = qb::ObjectRef{world_->data.file(key), m.index()};
        return game::mesh_shape(*world_, ref_);
    }

    testkit::GameFolder folder_;
    std::unique_ptr<game::World> world_;
    qb::ObjectRef ref_;
    int files_ = 0;
};

testkit::ByteChannel channel(const char* name, std::vector<std::uint8_t> bytes, const char* type = "Byte",
                             std::optional<std::uint32_t> count = {}) {
    testkit::ByteChannel c;
    c.name = name;
    c.type = type;
    c.bytes = std::move(bytes);
    c.count = count;
    return c;
}

TEST_F(MeshShapes, TrianglesNormalsAndBounds) {
    const auto* s = build({{0, 0, 0}, {2, 0, 0}, {0, 0, -2}, {0, 4, 0}},
                          {face(0, 1, 2), face(0, 0, 1), face(1, 3, 0)});
    ASSERT_NE(s, nullptr);
    // The degenerate face stays, with its own normal.
    ASSERT_EQ(s->triangles.size(), 3u);
    // The edges give {2, 0, 0} x {0, 0, -2} = {0, 4, 0}, which normalises to {0, 1, 0}. Face (0,
    // 0, 1) has no area and so no such direction; it gets {0, 0, -1}.
    EXPECT_EQ(s->normals[0], (game::Vec3{0, 1, 0}));
    EXPECT_EQ(s->normals[1], (game::Vec3{0, 0, -1}));
    EXPECT_EQ(s->normals[2], (game::Vec3{0, 0, 1}));
    EXPECT_EQ(s->corner(2, 1), (game::Vec3{0, 4, 0}));
    // The bounds run from {0, 0, -2} to {2, 4, 0}: the centre is their middle and the radius half
    // the diagonal, sqrt(1 + 4 + 1).
    EXPECT_EQ(s->centre, (game::Vec3{1, 2, -1}));
    EXPECT_FLOAT_EQ(s->radius, std::sqrt(6.0f));
    EXPECT_TRUE(s->channels.empty());
    EXPECT_EQ(game::mesh_shape(*world_, ref_), s);
    EXPECT_EQ(game::mesh_shape(*world_, qb::ObjectRef{}), nullptr);
}

TEST_F(MeshShapes, NeighboursByTheFirstSharingTriangle) {
    struct Case {
        float fold;
        std::int32_t across;  // neighbour of triangle 0 across its first edge
    };
    // Two triangles count as neighbours only up to a fold of 45 degrees: 45 still joins them, and
    // 46 does not.
    for (const Case& c : {Case{0, 1}, Case{45, 1}, Case{46, -1}, Case{90, -1}}) {
        SCOPED_TRACE(c.fold);
        auto vertices = testkit::hinge_vertices(c.fold);
        vertices.push_back({0.5f, 0, 1});
        auto faces = testkit::hinge_faces();
        // A third triangle on the same edge, flat with the first: never
        // looked at for triangle 0 once triangle 1 was met.
        faces.push_back(face(1, 0, 4));
        const auto* s = build(vertices, faces);
        ASSERT_EQ(s->triangles.size(), 3u);
        // Where the fold is too steep, triangle 0 gets -1 and does not go on to triangle 2, flat
        // as that is.
        EXPECT_EQ(s->neighbours[0], (std::array<std::int32_t, 3>{c.across, -1, -1}));
        EXPECT_EQ(s->neighbours[1][0], c.across == 1 ? 0 : -1);
        // Triangle 2 meets triangle 0 first, so it names 0 although 0 does not name it back: links
        // need not be mutual.
        EXPECT_EQ(s->neighbours[2], (std::array<std::int32_t, 3>{0, -1, -1}));
    }
}

TEST_F(MeshShapes, OnlyFittingByteChannels) {
    const auto slippery = channel("Slippery", {1, 0});
    const auto floats = channel("Heat", {1, 1}, "Float");
    const auto long_count = channel("Long", {1}, "Byte", 2);
    const auto again = channel("Slippery", {0, 1});
    const auto padded = channel("Padded", {7});
    const auto* s = build(testkit::hinge_vertices(0), testkit::hinge_faces(),
                          {slippery, floats, long_count, again, padded});
    // Heat is not of type Byte and Long promises more than it holds, so both are dropped; the
    // second Slippery replaces the first. Padded stays at one byte for two triangles, so a
    // channel's length must be checked before indexing it by triangle.
    EXPECT_EQ(s->channels.size(), 2u);
    EXPECT_EQ(s->channels.at("Slippery"), (std::vector<std::uint8_t>{0, 1}));
    EXPECT_EQ(s->channels.at("Padded"), (std::vector<std::uint8_t>{7}));
}

TEST_F(MeshShapes, AFaultKeepsWhatWasBuilt) {
    // A channel whose first name claims more bytes than there are.
    testkit::Bytes broken = testkit::chunk(1, testkit::Bytes{100, 0, 0, 0});
    const testkit::Bytes second = testkit::chunk(1, testkit::Bytes{});
    broken.insert(broken.end(), second.begin(), second.end());
    testkit::SampleData d;
    auto m = testkit::add_collision_mesh(d, "Mesh", testkit::hinge_vertices(0), testkit::hinge_faces());
    d.object("Broken", "DataChannel\\Generic", m).contents(broken);
    // Late is well formed, so its absence below shows that channel reading stops at the fault in
    // Broken, while the triangles built earlier stay.
    d.object("Late", "DataChannel\\Generic", m).contents(channel("Late", {1, 1}).contents());
    folder_.add("M", d);
    world_ = testkit::make_world(folder_);
    const qb::ObjectRef ref{world_->data.file("M"), m.index()};
    const auto* s = game::mesh_shape(*world_, ref);
    EXPECT_EQ(s->triangles.size(), 2u);
    EXPECT_TRUE(s->channels.empty());
    EXPECT_EQ(game::mesh_shape(*world_, ref), s);
}

TEST_F(MeshShapes, UnreadableGeometryGivesAnEmptyEntryOnce) {
    // One claims 40 faces with none behind it, the other has vertex index 9 among three vertices.
    // The second also loses its good face (0, 1, 2): geometry is taken whole or not at all.
    const testkit::MeshGeometry cases[] = {
        testkit::MeshGeometry{}.vertices({{0, 0, 0}}).face_count(40),
        testkit::MeshGeometry{}.vertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}).faces({face(0, 1, 2), face(0, 1, 9)}),
    };
    for (const auto& geometry : cases) {
        testkit::SampleData d;
        auto m = d.object("Mesh", "Mesh\\Standard").contents(testkit::MeshHeader{}.bytes()).ex("ObjExtCon", 0, geometry.bytes());
        const std::string key = "U" + std::to_string(files_++);
        folder_.add(key, d);
        world_ = testkit::make_world(folder_);
        const qb::ObjectRef ref{world_->data.file(key), m.index()};
        const auto* s = game::mesh_shape(*world_, ref);
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(s->triangles.empty());
        EXPECT_EQ(game::mesh_shape(*world_, ref), s);
    }
}

TEST(Chunks, ListsAndVersions) {
    qb::ContentsWriter w;
    auto put = [&](std::uint8_t id, std::initializer_list<std::uint8_t> body) {
        const auto at = w.begin_chunk(id);
        for (std::uint8_t b : body) w.data.push_back(b);
        w.end_chunk(at);
    };
    put(7, {1, 2, 3});
    const qb::Contents one{w.data, 0};
    put(3, {});
    // Starts at position 1 to show that chunks_of lists from the start of the data whatever pos
    // is, and leaves pos as it was.
    qb::Contents two{w.data, 1};
    const auto chunks = game::chunks_of(two);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].second - chunks[0].first, 3u);
    EXPECT_EQ(chunks[1].first, chunks[1].second);
    EXPECT_EQ(two.pos, 1u);
    // The version is the chunk's id, here 7 and 3; an index past the last chunk gives 0.
    EXPECT_EQ(game::chunk_version(two, 0), 7);
    EXPECT_EQ(game::chunk_version(two, 1), 3);
    EXPECT_EQ(game::chunk_version(two, 2), 0);
    EXPECT_EQ(game::chunk_version(one, 1), 0);
    EXPECT_TRUE(game::chunks_of(qb::Contents{}).empty());
    // A head whose body runs past the end ends the list.
    qb::Contents cut{w.data, 0};
    cut.data.resize(cut.data.size() - 1 - 1);
    EXPECT_EQ(game::chunks_of(cut).size(), 1u);
}

TEST(FindInBranch, PreOrderBySource) {
    testkit::SampleData d;
    auto root = d.actor("Root");
    auto a = d.actor("A", root, "Actor", 0xE);
    d.actor("B", root, "Actor", 0xE);
    testkit::GameFolder folder;
    folder.add("F", d);
    auto world = testkit::make_world(folder);
    world->instantiate_file("F");
    const qb::ObjectsFile* file = world->data.file("F");
    GameObject* r = world->object_for(file, root.index());
    // The match is by file and index, not by name. The search begins with the given object and
    // goes only downward, which is why Root is not found from A.
    GameObject* found = game::find_in_branch(r, qb::ObjectRef{file, a.index()});
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, "A");
    EXPECT_EQ(game::find_in_branch(r, qb::ObjectRef{file, root.index()}), r);
    EXPECT_EQ(game::find_in_branch(found, qb::ObjectRef{file, root.index()}), nullptr);
    EXPECT_EQ(game::find_in_branch(nullptr, qb::ObjectRef{file, 0}), nullptr);
}

TEST(VisibleScene, FoldersHideActorsOnly) {
    testkit::PhysicsScene s;
    GameObject* folder = s.actor("F", nullptr, "Folder");
    GameObject* actor = s.sphere("Ball", {0, 0, 0}, 1, 0, 1, folder);
    GameObject* node = s.world().create_child(folder, "N", "Node");
    EXPECT_FALSE(game::in_scene(actor));
    EXPECT_TRUE(game::in_scene(node));
    // The folder takes the ball out of the scene, so it is not listed as an affector either,
    // though the object exists.
    EXPECT_TRUE(s.world().affectors().empty());
}

}  // namespace
