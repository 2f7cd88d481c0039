/*
 * Checks building, reading and querying octrees over mesh faces, mostly by comparing them with
 * slow reference versions written here. The references test each face against each leaf, gather
 * the lists upwards and apply the query rules to nodes without the shortcuts of the real code.
 * Built trees feed both the query tests and, turned into stored form, the reading tests. Box
 * comparisons include touching edges throughout, and face lists are kept sorted and free of
 * repeats, which the comparisons and the std::includes checks need.
 */
#include "assets/octree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "testkit/expect.h"
#include "testkit/objects_builder.h"
#include "testkit/octree_builders.h"

namespace {

using Faces = std::vector<std::uint32_t>;
using Point = std::array<float, 3>;

qb::Mesh::Face face(std::uint16_t a, std::uint16_t b, std::uint16_t c) { return {{a, b, c}, {}, 0}; }

// Two opposite corners are enough to give the tree its box, since the box comes from the vertices.
// Having no faces, such a mesh shows the splitting by itself; vertices added later start at index
// 2.
qb::Mesh box_mesh(const Point& min, const Point& max) {
    qb::Mesh mesh;
    mesh.vertices = {min, max};
    return mesh;
}

// Climbs from a node to the root by searching all nodes for the one that names it as a child,
// counting the steps. Each step is a full scan, so it suits a single lookup, not a loop over the
// tree.
int depth_of(const qb::Octree& tree, std::size_t index) {
    int depth = 0;
    // Ends at the root, or when no parent was found in the last pass, so a node that nothing
    // refers to cannot loop forever.
    for (bool found = true; found && index != 0;) {
        found = false;
        for (std::size_t p = 0; p < tree.nodes.size() && !found; ++p)
            for (const auto c : tree.nodes[p].children)
                if (c == std::int32_t(index)) {
                    index = p;
                    ++depth;
                    found = true;
                    break;
                }
    }
    return depth;
}

std::size_t leaf_count(const qb::Octree& tree) {
    return std::size_t(std::count_if(tree.nodes.begin(), tree.nodes.end(), [](const auto& n) { return n.leaf; }));
}

// Turns the child links round. The root keeps SIZE_MAX, which the callers use as the end of the
// climb; empty child slots are negative and are skipped.
std::vector<std::size_t> parents_of(const qb::Octree& tree) {
    std::vector<std::size_t> parent(tree.nodes.size(), SIZE_MAX);
    for (std::size_t p = 0; p < tree.nodes.size(); ++p)
        for (const auto c : tree.nodes[p].children)
            if (c >= 0) parent[std::size_t(c)] = p;
    return parent;
}

// Boxes that merely touch overlap, because only a strict gap on some axis rejects them. A NaN
// bound fails each comparison and therefore counts as overlapping, which the NaN sphere in
// CellsLeftWholeAnswerAsSplitCells relies on.
bool boxes_overlap(const qb::Octree::Node& n, const Point& lo, const Point& hi) {
    for (int k = 0; k < 3; ++k)
        if (n.min[k] > hi[k] || lo[k] > n.max[k]) return false;
    return true;
}

// The face lists of a built tree as the plain rule makes them: every face
// tested against every leaf, then gathered up.
std::vector<Faces> brute_force_lists(const qb::Octree& tree, const qb::Mesh& mesh) {
    std::vector<Faces> lists(tree.nodes.size());
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
        // The face's box starts as its first corner and grows over all three, so no artificial
        // start value is needed.
        Point lo = mesh.vertices[mesh.faces[f].vertex[0]], hi = lo;
        for (const auto v : mesh.faces[f].vertex)
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], mesh.vertices[v][k]);
                hi[k] = std::max(hi[k], mesh.vertices[v][k]);
            }
        // Only leaves are filled here; the inner nodes get their lists from the upward pass below.
        for (std::size_t n = 0; n < tree.nodes.size(); ++n)
            if (tree.nodes[n].leaf && boxes_overlap(tree.nodes[n], lo, hi)) lists[n].push_back(f);
    }
    // Going backwards, a node has received everything from its own children before it hands its
    // list to its parent. The loop stops at node 1 because the root has no parent to add to.
    const auto parent = parents_of(tree);
    for (std::size_t n = tree.nodes.size(); n-- > 1;)  // children always follow their parents
        lists[parent[n]].insert(lists[parent[n]].end(), lists[n].begin(), lists[n].end());
    // A face on the border of two cells arrives at their parent twice, so the lists are sorted and
    // repeats dropped.
    for (auto& list : lists) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    return lists;
}

// The sphere query by its rule, scanning every node without pruning: a node
// gives its list when its box reaches the query box, it stops the descent
// (a leaf, or smaller than the sphere), and no ancestor stopped it or missed.
Faces brute_force_sphere(const qb::Octree& tree, const Point& centre, float r) {
    // The query works on the cube around the sphere, not on the sphere itself, so faces near the
    // cube's corners count as well.
    const Point lo{centre[0] - r, centre[1] - r, centre[2] - r};
    const Point hi{centre[0] + r, centre[1] + r, centre[2] + r};
    const auto parent = parents_of(tree);
    // The comparison is strict: a node whose radius equals r is still descended into.
    const auto stops = [&](std::size_t n) { return tree.nodes[n].leaf || r > tree.nodes[n].radius; };
    Faces out;
    for (std::size_t n = 0; n < tree.nodes.size(); ++n) {
        if (!boxes_overlap(tree.nodes[n], lo, hi) || !stops(n)) continue;
        bool reached = true;
        // Climbs to the root and gives up at the first ancestor that the query box misses or that
        // already answered with its own list. Without this a node would add faces the real descent
        // never gets to.
        for (std::size_t a = parent[n]; a != SIZE_MAX && reached; a = parent[a])
            reached = boxes_overlap(tree.nodes[a], lo, hi) && !stops(a);
        if (reached) out.insert(out.end(), tree.nodes[n].faces.begin(), tree.nodes[n].faces.end());
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Stores the payload as the octree entry of a mesh object and reads it through the public reader,
// so the way the entry is found is covered too.
qb::Octree read_stored(const testkit::Bytes& payload) {
    testkit::ObjectsBuilder b;
    b.add("mesh", "Mesh\\Standard").ex("D3DProjectedTargetOctree", 0, payload);
    const qb::ObjectsFile file = b.open();
    return qb::read_octree(file, file.objects[0]);
}

// ---- building ---------------------------------------------------------------------

TEST(BuildOctree, EmptyAndFacelessMeshes) {
    // No vertices means no box, and so no nodes at all. A box without faces still gives cells,
    // with empty lists.
    EXPECT_TRUE(qb::build_octree(qb::Mesh{}, 100).nodes.empty());
    const qb::Octree tree = qb::build_octree(box_mesh({0, 0, 0}, {1000, 1000, 1000}), 100);
    ASSERT_FALSE(tree.nodes.empty());
    for (const auto& node : tree.nodes) EXPECT_TRUE(node.faces.empty());
}

// With a minimum of 100 the y side of 400 is not split beside an x side of 1000, although
// CubeOfSide1000 splits sides of 125 at the same minimum. Being longer than the minimum is
// therefore not enough; the z side has no length to split.
TEST(BuildOctree, SplitsOnlyAxesLongEnough) {
    const qb::Octree tree = qb::build_octree(box_mesh({0, 0, 5}, {1000, 400, 5}), 100);
    const auto& root = tree.nodes[0];
    EXPECT_EQ(root.children[0], 1);
    EXPECT_EQ(root.children[1], 2);
    // Slot bits are 1 for high x, 2 for high y and 4 for high z. With only x split, the slots from
    // 2 up stay at -1.
    for (int slot = 2; slot < 8; ++slot) EXPECT_EQ(root.children[slot], -1);
    EXPECT_EQ(tree.nodes[1].min, (Point{0, 0, 5}));
    EXPECT_EQ(tree.nodes[1].max, (Point{500, 400, 5}));
    EXPECT_EQ(tree.nodes[2].min, (Point{500, 0, 5}));
    // The radius is half the box diagonal: the root of 1000 * 1000 + 400 * 400 is about 1077,
    // which gives about 538.5.
    EXPECT_NEAR(root.radius, 0.5f * std::sqrt(1000.0f * 1000 + 400 * 400), 1e-3f);
    EXPECT_FALSE(root.leaf);
}

// Sides go 1000, 500, 250, 125, 62.5: 125 is still above the minimum of 100 and splits, 62.5 does
// not. Four levels give 1 + 8 + 64 + 512 + 4096 = 4681 nodes, the last 4096 of them leaves.
TEST(BuildOctree, CubeOfSide1000) {
    const qb::Octree tree = qb::build_octree(box_mesh({0, 0, 0}, {1000, 1000, 1000}), 100);
    EXPECT_EQ(tree.nodes.size(), 4681u);
    EXPECT_EQ(leaf_count(tree), 4096u);
    // Slot 5 is (high x, low y, high z); children are numbered together, then
    // the first child's subtree follows.
    const auto& slot5 = tree.nodes[std::size_t(tree.nodes[0].children[5])];
    EXPECT_EQ(slot5.min, (Point{500, 0, 500}));
    EXPECT_EQ(slot5.max, (Point{1000, 500, 1000}));
    EXPECT_EQ(tree.nodes[0].children[7], 8);
    EXPECT_EQ(tree.nodes[1].children[0], 9);
    for (const auto& node : tree.nodes)
        if (node.leaf) {
            EXPECT_EQ(node.max[0] - node.min[0], 62.5f);
        }
}

// A minimum of 0 never stops the splitting by size, so the depth limit of 6 does. A box that is a
// single point has no side to split and stays one leaf.
TEST(BuildOctree, MinimumSizeZeroSplitsToDepthSix) {
    const qb::Octree tree = qb::build_octree(box_mesh({0, 0, 0}, {64, 64, 0}), 0);  // flat: x and y split
    EXPECT_EQ(tree.nodes.size(), 5461u);  // 1 + 4 + ... + 4^6
    EXPECT_EQ(leaf_count(tree), 4096u);
    EXPECT_EQ(depth_of(tree, tree.nodes.size() - 1), 6);
    const qb::Octree point = qb::build_octree(box_mesh({3, 3, 3}, {3, 3, 3}), 0);
    EXPECT_EQ(point.nodes.size(), 1u);
    EXPECT_TRUE(point.nodes[0].leaf);
}

// The face lies in the plane x = 500, where the two cells meet, so both list it and the root holds
// it once. Its corners are vertices 2 to 4, after the two box corners. Faces{0} is a list holding
// face number 0, not an empty list.
TEST(BuildOctree, FaceOnACellBoundaryIsInBothLeaves) {
    qb::Mesh mesh = box_mesh({0, 0, 0}, {1000, 400, 0});
    mesh.vertices.push_back({500, 10, 0});
    mesh.vertices.push_back({500, 20, 0});
    mesh.vertices.push_back({500, 10, 0});
    mesh.faces.push_back(face(2, 3, 4));
    const qb::Octree tree = qb::build_octree(mesh, 500);
    ASSERT_EQ(tree.nodes.size(), 3u);
    EXPECT_EQ(tree.nodes[1].faces, Faces{0});
    EXPECT_EQ(tree.nodes[2].faces, Faces{0});
    EXPECT_EQ(tree.nodes[0].faces, Faces{0});
}

// The builder descends the tree; the lists are those of testing every face
// against every leaf.
TEST(BuildOctree, DescentListsFacesAsTheFullScanDoes) {
    const struct {
        std::size_t faces;
        float min_size;
        std::uint32_t seed;
    } cases[] = {{2000, 100, 1}, {2000, 100, 2}, {150, 40, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seed);
        const qb::Mesh mesh = testkit::lattice_mesh(c.faces, 1000, c.seed);
        const qb::Octree tree = qb::build_octree(mesh, c.min_size);
        const auto expected = brute_force_lists(tree, mesh);
        ASSERT_EQ(tree.nodes.size(), expected.size());
        // Stops at the first node that differs, as one wrong cell would otherwise be reported
        // again for its ancestors.
        for (std::size_t n = 0; n < expected.size(); ++n) ASSERT_EQ(tree.nodes[n].faces, expected[n]) << "node " << n;
        EXPECT_EQ(tree.nodes[0].faces.size(), c.faces);
    }
}

// ---- faces that do not separate ---------------------------------------------------

std::size_t entries(const qb::Octree& tree) {
    // Counts a face once for each node that lists it, leaves and inner nodes alike, which makes it
    // a measure of the memory the lists take.
    std::size_t total = 0;
    for (const auto& node : tree.nodes) total += node.faces.size();
    return total;
}

// A face whose box is the box from lo to hi.
void add_spanning_face(qb::Mesh& mesh, const Point& lo, const Point& hi) {
    // The three corners together reach both ends on each axis, so the face's box is exactly lo to
    // hi. Indices are 16 bits wide, so a mesh must stay below 65536 vertices for them to hold.
    const auto first = std::uint16_t(mesh.vertices.size());
    mesh.vertices.push_back(lo);
    mesh.vertices.push_back({hi[0], hi[1], lo[2]});
    mesh.vertices.push_back({hi[0], lo[1], hi[2]});
    mesh.faces.push_back(face(first, std::uint16_t(first + 1), std::uint16_t(first + 2)));
}

// The tree as building it cell by cell makes it: every cell split, its lists
// those of testing every face against every leaf.
qb::Octree unpruned(const qb::Mesh& mesh, float min_size) {
    // The faces are removed but the vertices stay: the box is the same, and with no faces to keep
    // a cell whole the builder splits as far as the size and depth allow. The lists are then
    // filled in for the full mesh.
    qb::Mesh cells = mesh;
    cells.faces.clear();
    qb::Octree tree = qb::build_octree(cells, min_size);
    const auto lists = brute_force_lists(tree, mesh);
    for (std::size_t n = 0; n < tree.nodes.size(); ++n) tree.nodes[n].faces = lists[n];
    return tree;
}

// Asks about the node first and drops its whole subtree when the answer is no. Only leaves give
// faces; an inner node merely lets the descent go on. The tree must have a root, since node n is
// read at once.
void affector_by_rule(const qb::Octree& tree, std::size_t n, const qb::Octree::Touches& touches, Faces& out) {
    const auto& node = tree.nodes[n];
    const Point centre{(node.min[0] + node.max[0]) * 0.5f, (node.min[1] + node.max[1]) * 0.5f,
                       (node.min[2] + node.max[2]) * 0.5f};
    if (!touches(centre, node.radius)) return;
    if (node.leaf) {
        out.insert(out.end(), node.faces.begin(), node.faces.end());
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return;
    }
    for (const auto c : node.children)
        if (c >= 0) affector_by_rule(tree, std::size_t(c), touches, out);
}

// Faces whose boxes hold the whole mesh box are in every cell: the tree stays
// one cell listing them once, where splitting would list them in each of
// 299,593 cells.
TEST(BuildOctree, FacesCoveringTheBoxLeaveItWhole) {
    // Six levels of eight children would give 1 + 8 + 64 + 512 + 4096 + 32768 + 262144 = 299,593
    // cells, each listing the same 300 faces.
    qb::Mesh mesh;
    for (int f = 0; f < 300; ++f) add_spanning_face(mesh, {0, 0, 0}, {1000, 1000, 1000});
    const qb::Octree tree = qb::build_octree(mesh, 0);
    ASSERT_EQ(tree.nodes.size(), 1u);
    EXPECT_EQ(entries(tree), 300u);
    EXPECT_TRUE(tree.nodes[0].leaf);
    EXPECT_EQ(tree.nodes[0].whole_at, 0);

    Faces all, none;
    tree.sphere_faces({10, 10, 10}, 1, all);
    EXPECT_EQ(all.size(), 300u);
    // The cells the root stands for are still asked: none of the root's
    // children is touched, so nothing is found, as with the split tree.
    tree.affector_faces([](const Point&, float radius) { return radius > 800; }, [](const Point& p) { return p; }, none);
    // The root's radius is half the diagonal of a cube of side 1000, about 866, and passes the
    // test for more than 800; its children have about 433 and fail.
    EXPECT_TRUE(none.empty());
}

// Cells left whole answer every query as the split tree does.
TEST(BuildOctree, CellsLeftWholeAnswerAsSplitCells) {
    // Small faces in one octant force splitting there, while the large ones fill or partly cover
    // the other cells, so whole and split cells occur in one tree.
    qb::Mesh mesh = testkit::lattice_mesh(300, 500, 21);  // faces in the low octant only
    add_spanning_face(mesh, {0, 0, 0}, {1000, 1000, 1000});
    add_spanning_face(mesh, {0, 0, 0}, {1000, 1000, 400});
    add_spanning_face(mesh, {600, 0, 0}, {1000, 1000, 1000});
    const float min_size = 40;
    const qb::Octree tree = qb::build_octree(mesh, min_size);
    const qb::Octree reference = unpruned(mesh, min_size);
    // Makes sure cells really were left whole; otherwise the comparisons below would set two equal
    // trees against each other.
    EXPECT_LT(tree.nodes.size(), reference.nodes.size() / 2);
    EXPECT_EQ(tree.nodes[0].faces, reference.nodes[0].faces);

    // A fixed seed, with centres reaching 100 beyond the box on each side so that some spheres lie
    // partly or wholly outside.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> at(-100, 1100), size(0, 300);
    // A radius of -5 turns the query box round: at 875 it runs from 880 down to 870, and a cell
    // must hold both values to be reached. 875 is a border between cells of side 125, so none of
    // that size does, while at 700 a cell from 687.5 to 750 holds both 705 and 695. NaN reaches
    // each cell and stops only at leaves.
    std::vector<std::pair<Point, float>> spheres{
        // an inverted query box reaches no cell below a whole cell here
        {{875, 875, 875}, -5}, {{700, 700, 700}, -5}, {{500, 500, 500}, std::numeric_limits<float>::quiet_NaN()}, {{900, 100, 50}, 0}};
    for (int i = 0; i < 200; ++i) spheres.push_back({{at(random), at(random), at(random)}, size(random)});
    for (const auto& [centre, r] : spheres) {
        SCOPED_TRACE(testing::Message() << "r " << r << " at " << centre[0] << "," << centre[1] << "," << centre[2]);
        Faces out;
        tree.sphere_faces(centre, r, out);
        EXPECT_EQ(out, brute_force_sphere(reference, centre, r));
    }

    // The last test answers by size as well as place: the root and its children, with radii of
    // about 866 and 433, pass. Cells of side 250 have about 217, and their centres at 625 and 875
    // are farther from 777 than 0.3 times that. The query thus ends with nothing, and a cell left
    // whole higher up must give nothing too.
    const std::vector<std::pair<const char*, qb::Octree::Touches>> volumes{
        {"sphere", [](const Point& p, float a) { return std::hypot(p[0] - 800, p[1] - 300, p[2] - 900) <= a + 50; }},
        {"outside a sphere", [](const Point& p, float a) { return std::hypot(p[0] - 800, p[1] - 300, p[2] - 900) > a + 50; }},
        {"big cells or a plane", [](const Point& p, float a) { return a > 300 || std::abs(p[0] - 777) <= a * 0.3f; }},
    };
    for (const auto& [name, touches] : volumes) {
        SCOPED_TRACE(name);
        Faces out, expected;
        tree.affector_faces(touches, [](const Point& p) { return p; }, out);
        affector_by_rule(reference, 0, touches, expected);
        EXPECT_EQ(out, expected);
    }
}

// Faces that cut the box into slabs along every axis give most leaves a list
// of their own. The lists are bounded, in proportion to the faces: such a
// mesh stops splitting, and its queries still find every face near the
// sphere.
TEST(BuildOctree, ListEntriesAreBounded) {
    // The slabs start 15.625 apart, the side of a cell at depth 6, and 1 past the cell border.
    // Each step along an axis therefore meets one more face, and few cells share a list.
    qb::Mesh mesh;
    for (int axis = 0; axis < 3; ++axis)
        for (int i = 0; i < 64; ++i) {
            Point lo{0, 0, 0};
            lo[std::size_t(axis)] = float(i) * 15.625f + 1;
            add_spanning_face(mesh, lo, {1000, 1000, 1000});
        }
    const qb::Octree tree = qb::build_octree(mesh, 0);
    // With 3 * 64 = 192 faces the limit is 65536 + 64 * 192 = 77824 entries.
    EXPECT_LE(entries(tree), (std::size_t(1) << 16) + 64 * mesh.faces.size());
    // Coarse cells return more faces than are near the centre, so the check is that none of the
    // near ones is lost, not that the lists are equal.
    for (const Point centre : {Point{3, 3, 3}, Point{500, 20, 990}, Point{999, 999, 999}}) {
        Faces out;
        tree.sphere_faces(centre, 10, out);
        const Faces near = testkit::faces_near(mesh, centre, 10);
        EXPECT_TRUE(std::includes(out.begin(), out.end(), near.begin(), near.end()));
    }
}

// ---- reading ----------------------------------------------------------------------

TEST(ReadOctree, ReadsTheStoredTree) {
    // A built tree is stored and read back under both accepted chunk ids. The builder numbers
    // siblings together and the reader depth first, so the trees are compared by counts, root and
    // query results instead of node by node.
    const qb::Mesh mesh = testkit::lattice_mesh(500, 1000, 7);
    const qb::Octree built = qb::build_octree(mesh, 100);
    for (const std::uint8_t id : {2, 3}) {
        SCOPED_TRACE(int(id));
        const qb::Octree read = read_stored(testkit::octree_payload(testkit::stored_from(built), id));
        ASSERT_EQ(read.nodes.size(), built.nodes.size());
        EXPECT_EQ(leaf_count(read), leaf_count(built));
        EXPECT_EQ(read.nodes[0].faces, built.nodes[0].faces);
        EXPECT_EQ(read.nodes[0].radius, built.nodes[0].radius);
        for (const Point centre : {Point{100, 100, 100}, Point{500, 900, 0}}) {
            Faces a, b;
            built.sphere_faces(centre, 150, a);
            read.sphere_faces(centre, 150, b);
            EXPECT_EQ(a, b);
        }
    }
}

// The root is 0, its child in slot 2 is 1, that node's own child is 2, and slot 7 comes last as 3.
// The stored list 9, 3, 3 is sorted and loses its repeat, and the root, which stores no faces,
// gathers 3, 5, 9 from below.
TEST(ReadOctree, NumbersNodesDepthFirst) {
    using Node = testkit::StoredOctreeNode;
    const Node root = Node().max({8, 8, 8})
                          .child(2, Node().max({4, 4, 4}).child(6, Node().max({2, 2, 2}).faces(Faces{9, 3, 3})))
                          .child(7, Node().min({4, 4, 4}).max({8, 8, 8}).faces(Faces{5}));
    const qb::Octree tree = read_stored(testkit::octree_payload(root));
    ASSERT_EQ(tree.nodes.size(), 4u);
    EXPECT_EQ(tree.nodes[0].children[2], 1);
    EXPECT_EQ(tree.nodes[0].children[7], 3);
    EXPECT_EQ(tree.nodes[1].children[6], 2);
    EXPECT_EQ(tree.nodes[2].faces, (Faces{3, 9}));
    EXPECT_EQ(tree.nodes[0].faces, (Faces{3, 5, 9}));
    EXPECT_FALSE(tree.nodes[0].leaf);
    EXPECT_TRUE(tree.nodes[3].leaf);
}

// A bad octree is never an error to the caller: each case gives a tree without nodes, whether the
// entry is absent, cannot be unpacked or is cut short.
TEST(ReadOctree, AnythingWrongGivesTheEmptyTree) {
    const auto leaf = testkit::StoredOctreeNode().max({1, 1, 1}).faces(Faces{1, 2, 3});
    auto cut = testkit::octree_payload(leaf);
    cut.pop_back();  // 11 bytes left for 3 faces
    auto lying = leaf;
    // At 4 bytes a face this count needs 2^32 bytes, which is 0 in 32-bit arithmetic, so a size
    // check done in 32 bits would let it pass.
    lying.face_count(0x40000000);
    const auto whole = testkit::octree_payload(leaf);

    const struct {
        const char* name;
        testkit::Bytes payload;
    } cases[] = {
        {"chunk id 1", testkit::octree_payload(leaf, 1)},
        {"chunk id 4", testkit::octree_payload(leaf, 4)},
        {"bad leaf", cut},
        {"huge face count", testkit::octree_payload(lying)},
        {"too deep", testkit::octree_payload(testkit::octree_chain(33))},
        {"empty payload", {}},
        {"cut in a box", testkit::Bytes(whole.begin(), whole.begin() + 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(read_stored(c.payload).nodes.empty());
    }

    // The first object has no octree entry at all; the second has a proper one, but its packed
    // stream is not readable.
    testkit::ObjectsBuilder b;
    b.add("no entry", "Mesh\\Standard");
    b.add("bad record", "Mesh\\Standard").ex("D3DProjectedTargetOctree", 0, testkit::octree_payload(leaf))
        .packed_stream(testkit::Bytes{9, 9, 9}).flags(2);
    const qb::ObjectsFile file = b.open();
    EXPECT_TRUE(qb::read_octree(file, file.objects[0]).nodes.empty());
    EXPECT_TRUE(qb::read_octree(file, file.objects[1]).nodes.empty());
}

// Depth 32 is the last one accepted: a chain of 32 steps has 33 nodes with the root. The second
// tree has exactly the 12 bytes that three faces need, one more than the rejected case above.
TEST(ReadOctree, DepthLimitAndExactLeaf) {
    EXPECT_EQ(read_stored(testkit::octree_payload(testkit::octree_chain(32))).nodes.size(), 33u);
    const auto exact = read_stored(testkit::octree_payload(testkit::StoredOctreeNode().max({1, 1, 1}).faces(Faces{1, 2, 3})));
    ASSERT_EQ(exact.nodes.size(), 1u);
    EXPECT_EQ(exact.nodes[0].faces, (Faces{1, 2, 3}));
}

// ---- queries ----------------------------------------------------------------------

TEST(OctreeQueries, SphereLargerThanTheRoot) {
    // The radius of 2000 exceeds the root's, so the descent stops there and the root's list is the
    // answer. For the second sphere the query box begins at x = 3000 and misses the tree, and the
    // overlap test comes before the size test.
    const qb::Mesh mesh = testkit::lattice_mesh(200, 1000, 4);
    const qb::Octree tree = qb::build_octree(mesh, 100);
    Faces all, beside, none;
    tree.sphere_faces({500, 500, 500}, 2000, all);
    EXPECT_EQ(all, tree.nodes[0].faces);
    tree.sphere_faces({5000, 500, 500}, 2000, beside);
    EXPECT_TRUE(beside.empty());
    qb::Octree{}.sphere_faces({0, 0, 0}, 1e9f, none);
    EXPECT_TRUE(none.empty());
}

// The root stores face 1 and also has a child with face 2. Its radius is about 6.9, far above 0.1,
// so an ordinary inner node would be descended into and give face 2 alone. Getting both shows that
// a node with faces of its own answers as a leaf.
TEST(OctreeQueries, InnerNodeWithFacesIsALeaf) {
    using Node = testkit::StoredOctreeNode;
    const Node root = Node().max({8, 8, 8}).faces(Faces{1}).child(0, Node().max({4, 4, 4}).faces(Faces{2}));
    const qb::Octree tree = read_stored(testkit::octree_payload(root));
    Faces out;
    tree.sphere_faces({1, 1, 1}, 0.1f, out);  // far smaller than the root: it does not descend anyway
    EXPECT_EQ(out, (Faces{1, 2}));
}

// Results are added to what the caller already has, which must be sorted. Face 3 is in both lists
// and appears once afterwards.
TEST(OctreeQueries, MergesIntoASortedList) {
    const qb::Octree tree = read_stored(testkit::octree_payload(testkit::StoredOctreeNode().max({1, 1, 1}).faces(Faces{2, 3, 6})));
    Faces out{1, 3, 5};
    tree.sphere_faces({0, 0, 0}, 1, out);
    EXPECT_EQ(out, (Faces{1, 2, 3, 5, 6}));
}

// Independent check: the sphere query equals its rule applied to every node,
// and holds every face whose box reaches the query box.
TEST(OctreeQueries, SphereMatchesBruteForce) {
    const qb::Mesh mesh = testkit::lattice_mesh(5000, 2000, 11);
    const qb::Octree tree = qb::build_octree(mesh, 100);
    for (const float r : {10.0f, 60.0f, 150.0f, 400.0f})
        for (const Point centre : {Point{0, 0, 0}, Point{1000, 1000, 1000}, Point{333, 1500, 1900}, Point{2100, 50, 700}}) {
            SCOPED_TRACE(testing::Message() << "r " << r << " at " << centre[0] << "," << centre[1] << "," << centre[2]);
            Faces out;
            tree.sphere_faces(centre, r, out);
            EXPECT_EQ(out, brute_force_sphere(tree, centre, r));
            // A second check that does not use the tree: should the cells themselves be wrong, the
            // rule above would agree with them, but a face near the sphere would be lost here.
            const Faces near = testkit::faces_near(mesh, centre, r);
            EXPECT_TRUE(std::includes(out.begin(), out.end(), near.begin(), near.end()));
        }
}

TEST(OctreeQueries, AffectorVolume) {
    const qb::Mesh mesh = testkit::lattice_mesh(5000, 1000, 5);
    const qb::Octree tree = qb::build_octree(mesh, 100);

    // Everything touches: every leaf's faces, that is the root's list.
    Faces all;
    // A test that accepts everything visits the whole tree, and the leaves' lists merged are the
    // root's list.
    tree.affector_faces([](const Point&, float) { return true; }, [](const Point& p) { return p; }, all);
    EXPECT_EQ(all, tree.nodes[0].faces);

    // Cells mapped by a shift and tested as spheres against a point.
    std::vector<std::pair<std::string, Point>> calls;
    // The map moves cell centres by 1000 along x, and the test asks whether the cell's bounding
    // sphere holds (1100, 100, 100). In tree space that is the point (100, 100, 100), so the faces
    // of the leaf around it must be found.
    Faces some;
    tree.affector_faces(
        [&](const Point& p, float radius) {
            calls.emplace_back("touches", p);
            const float dx = p[0] - 1100, dy = p[1] - 100, dz = p[2] - 100;
            return std::sqrt(dx * dx + dy * dy + dz * dz) <= radius;
        },
        [&](const Point& p) {
            calls.emplace_back("map", p);
            return Point{p[0] + 1000, p[1], p[2]};
        },
        some);
    // The root alone makes two calls: its centre is mapped first, and the test then gets the
    // mapped point, not the original.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::pair<std::string, Point>{"map", {500, 500, 500}}));
    EXPECT_EQ(calls[1].first, "touches");
    EXPECT_EQ(calls[1].second, (Point{1500, 500, 500}));
    EXPECT_FALSE(some.empty());
    EXPECT_TRUE(std::includes(all.begin(), all.end(), some.begin(), some.end()));
    Faces near_origin;
    tree.sphere_faces({100, 100, 100}, 1, near_origin);
    EXPECT_TRUE(std::includes(some.begin(), some.end(), near_origin.begin(), near_origin.end()));

    // Calling an empty std::function throws std::bad_function_call, and that passes through the
    // query to the caller.
    Faces none;
    testkit::expect_error<std::bad_function_call>(
        [&] { tree.affector_faces({}, [](const Point& p) { return p; }, none); }, "bad_function_call");
    qb::Octree{}.affector_faces({}, {}, none);  // nothing visited, nothing called
}

}  // namespace
