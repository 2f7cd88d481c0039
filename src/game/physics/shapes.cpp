/*
 * Turns meshes into collision shapes and finds the triangles near a box or a segment. A shape is
 * built once per mesh and cached in the world's collision state: the faces become triangles with
 * normals and smooth neighbours, a box tree is built over them, and named byte channels are read
 * from the mesh's child objects. The tree stores indices into the triangle list, so it has to be
 * built after that list is final, and rebuilt if the list changes. Queries return those indices in
 * ascending order as candidates for an exact test. Helpers for walking file chunks and for finding
 * a loaded object by its source complete it.
 */
#include "game/physics/shapes.h"

#include <algorithm>

#include "assets/mesh.h"
#include "game/world/world.h"

namespace game {

using namespace geom;

namespace {

// The cosine limit for treating an edge as smooth: the normals of the two triangles must be less
// than about 45.6 degrees apart.
constexpr float kSmoothDot = 0.7f;

Vec3 vertex(const qb::Mesh& m, std::uint16_t i) { return m.vertices[i]; }

// Trailing zero bytes are padding, not text.
std::string block_text(qb::Contents& in) {
    const qb::Bytes b = in.block();
    std::size_t n = b.size();
    while (n > 0 && b[n - 1] == 0) --n;
    return std::string(b.begin(), b.begin() + std::ptrdiff_t(n));
}

void read_channel(const qb::ObjectsFile& file, std::uint32_t row, MeshShape& shape) {
    qb::Contents in{file.object_data(file.objects.at(row)).contents, 0};
    const auto chunks = chunks_of(in);
    // The text fields are in the first chunk and the bytes in the second, so an object with fewer
    // chunks adds no channel.
    if (chunks.size() < 2) return;
    in.seek(chunks[0].first);
    // Read only to move past it; the type and the name are the second and third blocks.
    block_text(in);
    const std::string type = block_text(in);
    const std::string name = block_text(in);
    in.seek(chunks[1].first);
    in.u32();
    const std::uint32_t count = in.u32();
    // The count comes from the file, so it is held against the bytes that are left before anything
    // is read.
    if (type != "Byte" || count > in.remaining()) return;
    const qb::ByteView bytes = in.bytes(count);
    // A later channel of the same name replaces the earlier one.
    shape.channels[name].assign(bytes.begin(), bytes.end());
}

void build_geometry(const qb::Mesh& mesh, MeshShape& shape) {
    std::vector<std::array<std::uint16_t, 3>> corners;
    for (const qb::Mesh::Face& f : mesh.faces) {
        // A face pointing outside the vertex list is dropped, so triangle numbers can differ from
        // face numbers: if face 1 of three is bad, triangle 1 is face 2. The triangles, corners
        // and normals grow together and share one index.
        if (f.vertex[0] >= mesh.vertices.size() || f.vertex[1] >= mesh.vertices.size() ||
            f.vertex[2] >= mesh.vertices.size())
            continue;
        const Vec3 a = vertex(mesh, f.vertex[0]), b = vertex(mesh, f.vertex[1]), c = vertex(mesh, f.vertex[2]);
        shape.triangles.push_back({a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]});
        corners.push_back(f.vertex);
        const Vec3 n = cross(sub(b, a), sub(c, a));
        const float len = length(n);
        // A triangle without area has no direction, so it gets a fixed unit normal instead of a
        // division by zero.
        shape.normals.push_back(len == 0.0f ? Vec3{0.0f, 0.0f, -1.0f} : scale(n, 1.0f / len));
    }

    // For each vertex, the triangles that use it. They are added in ascending order, which the
    // binary search below relies on.
    std::vector<std::vector<std::int32_t>> users(mesh.vertices.size());
    for (std::size_t t = 0; t < corners.size(); ++t)
        for (std::uint16_t v : corners[t]) {
            auto& list = users[v];
            // A face may name the same vertex twice; the check keeps its triangle from being
            // listed twice.
            if (list.empty() || list.back() != std::int32_t(t)) list.push_back(std::int32_t(t));
        }
    shape.neighbours.assign(corners.size(), {-1, -1, -1});
    for (std::size_t t = 0; t < corners.size(); ++t)
        for (int k = 0; k < 3; ++k) {
            // Edge k runs from corner k to the next one, and edge 2 back to corner 0. A triangle
            // listed for both ends shares the edge.
            const auto& p = users[corners[t][k]];
            const auto& q = users[corners[t][(k + 1) % 3]];
            for (std::int32_t u : p) {
                if (u == std::int32_t(t) || !std::binary_search(q.begin(), q.end(), u)) continue;
                // The first sharing triangle decides, and the search ends there even if the angle
                // is too sharp. Coplanar normals have a dot of 1 and are linked; at a right angle
                // the dot is 0 and the neighbour stays -1.
                if (dot(shape.normals[t], shape.normals[std::size_t(u)]) > kSmoothDot) shape.neighbours[t][k] = u;
                break;
            }
        }

    if (!mesh.vertices.empty()) {
        Vec3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
        for (const auto& v : mesh.vertices)
            for (int i = 0; i < 3; ++i) {
                lo[i] = std::min(lo[i], v[i]);
                hi[i] = std::max(hi[i], v[i]);
            }
        // The sphere surrounds the box of the vertices, including those no face uses. A box from
        // (0, 0, 0) to (2, 4, 4) has its centre at (1, 2, 2) and a radius of 3.
        shape.centre = scale(add(lo, hi), 0.5f);
        shape.radius = length(sub(hi, shape.centre));
    }

    shape.tree.build(shape.triangles);
}

void build_into(const qb::ObjectRef& ref, MeshShape& shape) {
    // The geometry comes first, so if reading a channel throws, the shape still has its triangles
    // and tree.
    build_geometry(qb::read_mesh(*ref.file, ref.info()), shape);
    const qb::ObjectsFile& file = *ref.file;
    for (std::uint32_t child : file.children(ref.info()))
        if (child < file.objects.size() && file.objects[child].class_path == "DataChannel\\Generic")
            read_channel(file, child, shape);
}

// The largest number of triangles left in one leaf.
constexpr std::uint32_t kLeafSize = 8;

}  // namespace

// Splits at the median with an explicit job stack. For 20 triangles the root splits into 10 and
// 10, and those into 5 and 5, giving four leaves and seven nodes. A node owns a run of the order
// array, and its children share that run between them.
void TriangleTree::build(const std::vector<std::array<float, 9>>& triangles) {
    nodes.clear();
    order.resize(triangles.size());
    if (triangles.empty()) return;
    std::vector<Vec3> lo(triangles.size()), hi(triangles.size()), mid(triangles.size());
    for (std::uint32_t t = 0; t < triangles.size(); ++t) {
        order[t] = t;
        const auto& v = triangles[t];
        for (std::size_t i = 0; i < 3; ++i) {
            lo[t][i] = std::min({v[i], v[3 + i], v[6 + i]});
            hi[t][i] = std::max({v[i], v[3 + i], v[6 + i]});
            mid[t][i] = 0.5f * (lo[t][i] + hi[t][i]);
        }
    }
    struct Job {
        std::uint32_t node, first, count;
    };
    // The root is node 0, where query starts.
    nodes.push_back({});
    std::vector<Job> jobs{{0, 0, std::uint32_t(triangles.size())}};
    while (!jobs.empty()) {
        const Job job = jobs.back();
        jobs.pop_back();
        // Two boxes are gathered: one around the whole triangles, stored for the queries, and one
        // around their midpoints, used just to choose the split axis.
        Vec3 nlo{1e30f, 1e30f, 1e30f}, nhi{-1e30f, -1e30f, -1e30f}, clo = nlo, chi = nhi;
        for (std::uint32_t i = job.first; i < job.first + job.count; ++i) {
            const std::uint32_t t = order[i];
            for (std::size_t a = 0; a < 3; ++a) {
                nlo[a] = std::min(nlo[a], lo[t][a]);
                nhi[a] = std::max(nhi[a], hi[t][a]);
                clo[a] = std::min(clo[a], mid[t][a]);
                chi[a] = std::max(chi[a], mid[t][a]);
            }
        }
        nodes[job.node].lo = nlo;
        nodes[job.node].hi = nhi;
        if (job.count <= kLeafSize) {
            nodes[job.node].first = job.first;
            nodes[job.node].count = job.count;
            continue;
        }
        std::size_t axis = 0;
        for (std::size_t a = 1; a < 3; ++a)
            if (chi[a] - clo[a] > chi[axis] - clo[axis]) axis = a;
        // The split is by count and not by position, so both halves are non-empty even if the
        // midpoints coincide, and the work ends. Nine triangles become 4 and 5.
        const std::uint32_t half = job.count / 2;
        auto begin = order.begin() + job.first;
        std::nth_element(begin, begin + half, begin + job.count,
                         [&](std::uint32_t x, std::uint32_t y) { return mid[x][axis] < mid[y][axis]; });
        // Indices are kept instead of references, because adding nodes can move the array.
        const auto left = std::int32_t(nodes.size());
        nodes.push_back({});
        nodes.push_back({});
        nodes[job.node].left = left;
        nodes[job.node].right = left + 1;
        jobs.push_back({std::uint32_t(left), job.first, half});
        jobs.push_back({std::uint32_t(left + 1), job.first + half, job.count - half});
    }
}

void TriangleTree::query(const Vec3& lo, const Vec3& hi, std::vector<std::uint32_t>& out) const {
    out.clear();
    if (nodes.empty()) return;
    std::vector<std::int32_t> stack{0};
    while (!stack.empty()) {
        const Node& n = nodes[std::size_t(stack.back())];
        stack.pop_back();
        // Boxes that merely touch count as overlapping.
        if (n.lo[0] > hi[0] || n.hi[0] < lo[0] || n.lo[1] > hi[1] || n.hi[1] < lo[1] || n.lo[2] > hi[2] ||
            n.hi[2] < lo[2])
            continue;
        if (n.left < 0) {
            // A leaf is taken whole, so some of its triangles may lie outside the box asked for.
            out.insert(out.end(), order.begin() + n.first, order.begin() + n.first + n.count);
            continue;
        }
        stack.push_back(n.left);
        stack.push_back(n.right);
    }
    // The build shuffled the order array, so sorting gives the caller a result that does not
    // depend on the tree's layout.
    std::sort(out.begin(), out.end());
}

void TriangleTree::segment_query(const Vec3& a, const Vec3& d, float pad, std::vector<std::uint32_t>& out) const {
    out.clear();
    // Answering false for each triangle keeps the walk going, so it gathers the candidates instead
    // of stopping at the first.
    any_on_segment(a, d, pad, [&out](std::uint32_t t) {
        out.push_back(t);
        return false;
    });
    std::sort(out.begin(), out.end());
}

CollisionState& collision_state(World& world) {
    // Created on first use and then shared by later callers through the world.
    if (!world.collision) world.collision = std::make_shared<CollisionState>();
    return *world.collision;
}

// Builds a shape outside the cache and without channels, since a bare mesh has no child objects to
// read.
MeshShape mesh_shape_from(const qb::Mesh& mesh) {
    MeshShape shape;
    build_geometry(mesh, shape);
    return shape;
}

const MeshShape* mesh_shape(World& world, const qb::ObjectRef& mesh) {
    if (!mesh) return nullptr;
    auto& cache = collision_state(world).meshes;
    // A mesh is identified by its file and its index there, so objects using the same mesh share
    // one shape.
    const auto key = std::make_pair(mesh.file, mesh.index);
    if (auto it = cache.find(key); it != cache.end()) return &it->second;
    // Entered before reading, so a failed read is never retried.
    MeshShape& shape = cache[key];
    // A failure is not reported: the caller gets a non-null shape holding whatever was built
    // before it, possibly nothing. Null is returned just for an empty reference.
    try {
        build_into(mesh, shape);
    } catch (const std::exception&) {
    }
    return &shape;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> chunks_of(const qb::Contents& data) {
    // Reads through a cursor of its own from the start, so the caller's position neither matters
    // nor moves.
    qb::Contents in{data.data, 0};
    std::vector<std::pair<std::uint64_t, std::uint64_t>> list;
    try {
        while (in.remaining() >= 2) {
            const qb::ChunkHead head = qb::begin_chunk(in);
            // An end beyond the data or before the body stops the walk, and the chunks found so
            // far are kept. Each pair is the start of a body and its end.
            if (head.end > in.size() || head.end < in.pos) break;
            list.emplace_back(in.pos, head.end);
            in.seek(head.end);
        }
    } catch (const qb::FormatError&) {
        // A head cut short ends the list like any other bad head.
    }
    return list;
}

std::uint8_t chunk_version(const qb::Contents& data, std::size_t index) {
    qb::Contents in{data.data, 0};
    // Chunks before the wanted one are skipped by jumping to their ends. Index 2 skips two heads
    // and returns the id from the third, or 0 if the data runs out first.
    for (std::size_t i = 0; i < index; ++i) {
        if (in.remaining() < 2) return 0;
        in.seek(qb::begin_chunk(in).end);
    }
    if (in.remaining() < 2) return 0;
    return qb::begin_chunk(in).id;
}

GameObject* find_in_branch(GameObject* root, const qb::ObjectRef& source) {
    if (!root) return nullptr;
    // The root is tested too, then its descendants depth first in child order, up to a fixed
    // number of visits.
    std::vector<GameObject*> stack{root};
    std::size_t visits = 0;
    while (!stack.empty() && visits++ < (std::size_t(1) << 24)) {
        GameObject* o = stack.back();
        stack.pop_back();
        // An index has meaning only within its file, so both must match; an object without a file
        // is passed over.
        if (o->file && o->file == source.file && o->index == source.index) return o;
        stack.insert(stack.end(), o->children.rbegin(), o->children.rend());
    }
    return nullptr;
}

}  // namespace game
