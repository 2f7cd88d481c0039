/*
 * Writes octrees in their stored form and makes the meshes and face lists to compare them with. A
 * StoredOctreeNode tree is built by hand, by octree_chain or from a qb::Octree through
 * stored_from, and octree_payload then serialises it depth first. The mesh makers are
 * deterministic for given arguments, apart from lattice_mesh depending on the standard library's
 * distributions, and faces_near finds faces by testing every one without a tree.
 */
#include "testkit/octree_builders.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "testkit/field_writer.h"

namespace testkit {

namespace {

void write_node(FieldWriter& w, const StoredOctreeNode& node) {
    w.floats(node.min_).floats(node.max_);
    // This cursor moves only forward through the added children, so their slots must ascend. With
    // slots added as 3 then 1, slot 1 is passed while the cursor still waits for 3, and the second
    // child is never written.
    std::size_t next = 0;
    for (int slot = 0; slot < 8; ++slot) {
        if (next < node.slots_.size() && node.slots_[next] == slot) {
            w.u8(1);
            write_node(w, node.children_[next++]);
        } else {
            w.u8(0);
        }
    }
    // An absent list writes flag 0, while a present but empty one still marks a leaf, with flag 1
    // and count 0.
    if (!node.faces_) {
        w.u8(0);
        return;
    }
    // A face_count override changes only the stored number; the real faces follow in full.
    w.u8(1).u32(node.face_count_.value_or(std::uint32_t(node.faces_->size())));
    for (const std::uint32_t f : *node.faces_) w.u32(f);
}

}  // namespace

StoredOctreeNode& StoredOctreeNode::child(int slot, StoredOctreeNode node) {
    slots_.push_back(slot);
    children_.push_back(std::move(node));
    return *this;
}

Bytes octree_payload(const StoredOctreeNode& root, std::uint8_t id) {
    FieldWriter w;
    w.chunk(id, [&](FieldWriter& w) {
        w.u32(0);
        write_node(w, root);
    });
    return w.take();
}

StoredOctreeNode octree_chain(int levels) {
    // The chain grows from the deepest node upwards, each pass wrapping the previous node in a new
    // parent. Zero levels returns just the leaf.
    StoredOctreeNode node = StoredOctreeNode().max({1, 1, 1}).faces(std::vector<std::uint32_t>{7});
    for (int level = 0; level < levels; ++level) node = StoredOctreeNode().max({1, 1, 1}).child(0, std::move(node));
    return node;
}

StoredOctreeNode stored_from(const qb::Octree& tree) {
    // A std::function gives the lambda a name it can call itself by. Conversion starts at node 0,
    // so the tree must have at least one node.
    const std::function<StoredOctreeNode(std::size_t)> convert = [&](std::size_t index) {
        const qb::Octree::Node& node = tree.nodes[index];
        StoredOctreeNode stored = StoredOctreeNode().min(node.min).max(node.max);
        for (int slot = 0; slot < 8; ++slot)
            if (node.children[slot] >= 0) stored.child(slot, convert(std::size_t(node.children[slot])));
        if (node.leaf) stored.faces(node.faces);
        return stored;
    };
    return convert(0);
}

qb::Mesh lattice_mesh(std::size_t face_count, float cube, std::uint32_t seed) {
    constexpr int kSide = 40;  // 64,000 points: within the u16 vertex indices
    const float step = cube / float(kSide - 1);
    qb::Mesh mesh;
    for (int i = 0; i < kSide; ++i)
        for (int j = 0; j < kSide; ++j)
            for (int k = 0; k < kSide; ++k) mesh.vertices.push_back({float(i) * step, float(j) * step, float(k) * step});
    // Must match the order in which the vertices were pushed, k fastest: at(1, 2, 3) is (40 + 2) *
    // 40 + 3 = 1683.
    const auto at = [](int i, int j, int k) { return std::uint16_t((i * kSide + j) * kSide + k); };
    std::mt19937 random(seed);
    // Stops at 38 so that the i + 1, j + 1 and k + 1 corners stay within the last index, 39.
    std::uniform_int_distribution<int> cell(0, kSide - 2);
    std::uniform_int_distribution<int> turn(0, 2);
    for (std::size_t f = 0; f < face_count; ++f) {
        const int i = cell(random), j = cell(random), k = cell(random);
        qb::Mesh::Face face;
        switch (turn(random)) {
        case 0: face.vertex = {at(i, j, k), at(i + 1, j, k), at(i, j + 1, k)}; break;
        case 1: face.vertex = {at(i, j, k), at(i, j + 1, k), at(i, j, k + 1)}; break;
        default: face.vertex = {at(i, j, k), at(i + 1, j, k + 1), at(i, j + 1, k + 1)}; break;
        }
        mesh.faces.push_back(face);
    }
    return mesh;
}

Point scenery_point(float x, float y, float cube) {
    constexpr float kTurn = 6.2831853f;
    const float half = cube / 2;
    // The wave stays 1 short of floor and ceiling: for a cube of 100 the height is 50 plus or
    // minus 49, so from 1 to 99.
    return {x, y, half + (half - 1) * std::sin(x * kTurn / cube) * std::cos(y * kTurn / cube)};
}

qb::Mesh scenery_mesh(std::size_t face_count, float cube) {
    // A square grid of quads, two triangles each, just large enough.
    std::size_t side = 2;
    while ((side - 1) * (side - 1) * 2 < face_count) ++side;
    qb::Mesh mesh;
    const float step = cube / float(side - 1);
    for (std::size_t i = 0; i < side; ++i)
        for (std::size_t j = 0; j < side; ++j) mesh.vertices.push_back(scenery_point(float(i) * step, float(j) * step, cube));
    const auto at = [&](std::size_t i, std::size_t j) { return std::uint16_t(i * side + j); };
    for (std::size_t i = 0; i + 1 < side; ++i)
        for (std::size_t j = 0; j + 1 < side; ++j) {
            qb::Mesh::Face a, b;
            a.vertex = {at(i, j), at(i + 1, j), at(i, j + 1)};
            b.vertex = {at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
            for (const auto& f : {a, b})
                if (mesh.faces.size() < face_count) mesh.faces.push_back(f);
        }
    return mesh;
}

std::vector<std::uint32_t> faces_near(const qb::Mesh& mesh, const std::array<float, 3>& centre, float radius) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f) {
        bool apart = false;
        for (int k = 0; k < 3 && !apart; ++k) {
            float lo = mesh.vertices[mesh.faces[f].vertex[0]][k];
            float hi = lo;
            for (const std::uint16_t v : mesh.faces[f].vertex) {
                lo = std::min(lo, mesh.vertices[v][k]);
                hi = std::max(hi, mesh.vertices[v][k]);
            }
            // One separated axis is enough to rule a face out. The comparisons are strict, so
            // boxes that merely touch count as near.
            apart = lo > centre[k] + radius || centre[k] - radius > hi;
        }
        if (!apart) out.push_back(f);
    }
    return out;
}

}  // namespace testkit
