#include "assets/octree.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "data/read_faults.h"

namespace qb {

namespace {

using Box = std::array<std::array<float, 3>, 2>;  // min, max

constexpr int kMaxBuildDepth = 6;
constexpr int kMaxReadDepth = 33;

float radius_of(const Octree::Node& node) {
    float sum = 0;
    for (int k = 0; k < 3; ++k) {
        const float d = node.max[k] - node.min[k];
        sum += d * d;
    }
    return 0.5f * std::sqrt(sum);
}

// Touching counts as overlapping.
bool overlaps(const std::array<float, 3>& min, const std::array<float, 3>& max, const Box& box) {
    for (int k = 0; k < 3; ++k)
        if (min[k] > box[1][k] || box[0][k] > max[k]) return false;
    return true;
}

// Merges an ascending, duplicate-free list into another.
void add_sorted(std::vector<std::uint32_t>& list, const std::vector<std::uint32_t>& more) {
    const auto middle = std::ptrdiff_t(list.size());
    list.insert(list.end(), more.begin(), more.end());
    std::inplace_merge(list.begin(), list.begin() + middle, list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

// Halves the node along each axis that is longer than min_size and at least
// half the longest; the children fill the first slots with x outermost and z
// innermost, and are split in turn, depth first.
void split(Octree& tree, std::size_t index, float min_size, int depth) {
    const Octree::Node parent = tree.nodes[index];
    std::array<float, 3> extent;
    for (int k = 0; k < 3; ++k) extent[k] = parent.max[k] - parent.min[k];
    float longest = extent[0];
    for (int k = 1; k < 3; ++k)
        if (extent[k] > longest) longest = extent[k];
    std::array<bool, 3> halve{false, false, false};
    bool any = false;
    if (longest > 0)
        for (int k = 0; k < 3; ++k) {
            halve[k] = min_size < extent[k] && extent[k] / longest >= 0.5f;
            any = any || halve[k];
        }
    if (!any || depth == kMaxBuildDepth) return;

    const int count = 1 << (int(halve[0]) + int(halve[1]) + int(halve[2]));
    for (int slot = 0; slot < count; ++slot) {
        Octree::Node child;
        // The slot's bits, read from the highest, pick the halves of the split
        // axes in the order x, y, z.
        int bit = count;
        for (int k = 0; k < 3; ++k) {
            child.min[k] = parent.min[k];
            child.max[k] = parent.max[k];
            if (!halve[k]) continue;
            bit >>= 1;
            const float middle = (parent.min[k] + parent.max[k]) * 0.5f;
            if (slot & bit)
                child.min[k] = middle;
            else
                child.max[k] = middle;
        }
        child.radius = radius_of(child);
        tree.nodes[index].children[slot] = std::int32_t(tree.nodes.size());
        tree.nodes.push_back(std::move(child));
    }
    for (int slot = 0; slot < count; ++slot) split(tree, std::size_t(tree.nodes[index].children[slot]), min_size, depth + 1);
}

// Lists the face in every leaf its box reaches. Every cell holds its children,
// so a cell the box misses has no leaf below it that the box reaches, and the
// descent lists a face exactly where testing it against every leaf would.
void assign(Octree& tree, std::size_t index, std::uint32_t face, const Box& box) {
    Octree::Node& node = tree.nodes[index];
    if (!overlaps(node.min, node.max, box)) return;
    if (node.leaf) {
        node.faces.push_back(face);
        return;
    }
    for (const std::int32_t child : node.children)
        if (child >= 0) assign(tree, std::size_t(child), face, box);
}

void gather_up(Octree& tree, std::size_t index) {
    for (int slot = 0; slot < 8; ++slot) {
        const std::int32_t child = tree.nodes[index].children[slot];
        if (child < 0) continue;
        gather_up(tree, std::size_t(child));
        const auto& below = tree.nodes[std::size_t(child)].faces;
        auto& faces = tree.nodes[index].faces;
        faces.insert(faces.end(), below.begin(), below.end());
    }
    auto& faces = tree.nodes[index].faces;
    std::sort(faces.begin(), faces.end());
    faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
}

void read_node(Octree& tree, Contents& in, int depth) {
    if (depth == kMaxReadDepth) throw FormatError("Octree: too deep");
    const std::size_t index = tree.nodes.size();
    tree.nodes.emplace_back();
    {
        Octree::Node& node = tree.nodes[index];
        for (auto& v : node.min) v = in.f32();
        for (auto& v : node.max) v = in.f32();
        node.radius = radius_of(node);
    }
    for (int slot = 0; slot < 8; ++slot) {
        if (in.u8() == 0) continue;
        tree.nodes[index].children[slot] = std::int32_t(tree.nodes.size());
        read_node(tree, in, depth + 1);
    }
    if (in.u8() == 0) return;
    Octree::Node& node = tree.nodes[index];
    node.leaf = true;
    const std::uint32_t count = in.u32();
    if (std::uint64_t(count) * 4 > in.remaining()) throw FormatError("Octree: bad leaf");
    node.faces.resize(count);
    for (auto& face : node.faces) face = in.u32();
}

using Lists = std::vector<const std::vector<std::uint32_t>*>;

// Whether a node's box and the query box are apart, without branches, so
// that the tests of a node's children do not wait on one another.
bool apart(const Octree::Node& node, const Box& query) {
    return (int(node.min[0] > query[1][0]) | int(query[0][0] > node.max[0]) | int(node.min[1] > query[1][1]) |
            int(query[0][1] > node.max[1]) | int(node.min[2] > query[1][2]) | int(query[0][2] > node.max[2])) != 0;
}

// The cells the query takes whole. On large trees the walk waits on memory,
// so it goes level by level: the children of all the cells of a level are
// fetched together before any of them is tested, and the face lists before
// they are copied. The order in which cells are taken does not matter: the
// result is the union of their lists.
void sphere_visit(const Octree& tree, const Box& query, float r, Lists& lists) {
    const auto usable = [&](std::size_t index) {
        const Octree::Node& node = tree.nodes[index];
        // A cell without faces below it gives nothing, wherever the walk would
        // stop beneath it: most cells of scenery are such empty space.
        return !apart(node, query) && !node.faces.empty();
    };
    if (!usable(0)) return;
    std::vector<std::uint32_t> level{0};
    std::vector<std::uint32_t> next;
    level.reserve(64);
    next.reserve(512);
    while (!level.empty()) {
        next.clear();
        for (const std::uint32_t index : level) {
            const Octree::Node& node = tree.nodes[index];
            if (node.leaf || r > node.radius) {
                __builtin_prefetch(node.faces.data());
                lists.push_back(&node.faces);
                continue;
            }
            for (const std::int32_t child : node.children) {
                if (child < 0) continue;
                const auto* at = reinterpret_cast<const char*>(&tree.nodes[std::size_t(child)]);
                __builtin_prefetch(at);
                __builtin_prefetch(at + sizeof(Octree::Node) - 1);  // a node may straddle two lines
                next.push_back(std::uint32_t(child));
            }
        }
        level.clear();
        for (const std::uint32_t child : next)
            if (usable(child)) level.push_back(child);
    }
}

// The union of the lists, ascending. Cells overlap, so the same faces come
// from several of them; marking them in a bit set over the range of the
// lists gives the union in one linear pass, where sorting the concatenation
// spends its time on mispredicted branches. A range far wider than the lists
// is sorted instead.
std::vector<std::uint32_t> union_of(const Lists& lists) {
    std::size_t total = 0;
    std::uint32_t lo = lists[0]->front(), hi = lists[0]->back();
    for (const auto* list : lists) {
        total += list->size();
        lo = std::min(lo, list->front());
        hi = std::max(hi, list->back());
    }
    std::vector<std::uint32_t> out;
    out.reserve(total);
    const std::uint64_t words = (std::uint64_t(hi - lo) >> 6) + 1;
    if (words > 16 * total + 1024) {
        for (const auto* list : lists) out.insert(out.end(), list->begin(), list->end());
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }
    std::vector<std::uint64_t> bits(words, 0);
    for (const auto* list : lists)
        for (const std::uint32_t f : *list) bits[(f - lo) >> 6] |= std::uint64_t(1) << ((f - lo) & 63);
    for (std::uint64_t w = 0; w < words; ++w)
        for (std::uint64_t word = bits[w]; word != 0; word &= word - 1)
            out.push_back(lo + std::uint32_t(w * 64 + std::uint64_t(std::countr_zero(word))));
    return out;
}

// Adds the faces of the cells to out at once: merging their lists into out
// one by one gives the same list.
void add_all(std::vector<std::uint32_t>& out, const Lists& lists) {
    if (lists.empty()) return;
    std::vector<std::uint32_t> found = lists.size() == 1 ? *lists[0] : union_of(lists);
    if (out.empty()) {
        out.swap(found);
        return;
    }
    add_sorted(out, found);
}

void affector_visit(const Octree& tree, std::size_t index, const Octree::Touches& touches,
                    const Octree::MapPoint& map_point, std::vector<std::uint32_t>& out) {
    const Octree::Node& node = tree.nodes[index];
    std::array<float, 3> centre;
    for (int k = 0; k < 3; ++k) centre[k] = (node.min[k] + node.max[k]) * 0.5f;
    if (!touches(map_point(centre), node.radius)) return;
    if (node.leaf) {
        add_sorted(out, node.faces);
        return;
    }
    for (const std::int32_t child : node.children)
        if (child >= 0) affector_visit(tree, std::size_t(child), touches, map_point, out);
}

}  // namespace

Octree build_octree(const Mesh& mesh, float min_size) {
    Octree tree;
    if (mesh.vertices.empty()) return tree;
    Octree::Node root;
    root.min = root.max = mesh.vertices[0];
    for (const auto& v : mesh.vertices)
        for (int k = 0; k < 3; ++k) {
            if (v[k] < root.min[k]) root.min[k] = v[k];
            if (v[k] > root.max[k]) root.max[k] = v[k];
        }
    root.radius = radius_of(root);
    tree.nodes.push_back(std::move(root));
    split(tree, 0, min_size, 0);
    for (auto& node : tree.nodes)
        node.leaf = std::all_of(node.children.begin(), node.children.end(), [](std::int32_t c) { return c < 0; });

    for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
        const auto& corners = mesh.faces[i].vertex;
        // A face naming a missing vertex has no box; the mesh reader never makes one.
        if (std::any_of(corners.begin(), corners.end(), [&](std::uint16_t c) { return c >= mesh.vertices.size(); }))
            continue;
        Box box{mesh.vertices[corners[0]], mesh.vertices[corners[0]]};
        for (const std::uint16_t c : corners)
            for (int k = 0; k < 3; ++k) {
                box[0][k] = std::min(box[0][k], mesh.vertices[c][k]);
                box[1][k] = std::max(box[1][k], mesh.vertices[c][k]);
            }
        assign(tree, 0, std::uint32_t(i), box);
    }
    gather_up(tree, 0);
    return tree;
}

Octree read_octree(const ObjectsFile& file, const ObjectInfo& info) {
    // The renderer builds the octree itself when none can be read, so every
    // failure ends in the empty octree and no message leaves here.
    Octree tree;
    try {
        const auto payload = file.ex_payload(file.object_data(info), "D3DProjectedTargetOctree");
        if (!payload) return tree;
        Contents in{payload->bytes};
        const ChunkHead head = begin_chunk(in);
        if (head.id != 2 && head.id != 3) return tree;
        in.skip(in.u32());
        read_node(tree, in, 0);
        gather_up(tree, 0);
    } catch (const std::exception& e) {
        rethrow_out_of_memory(e);
        tree.nodes.clear();
    }
    return tree;
}

void Octree::sphere_faces(const std::array<float, 3>& centre, float radius, std::vector<std::uint32_t>& out) const {
    if (nodes.empty()) return;
    Box query;
    for (int k = 0; k < 3; ++k) {
        query[0][k] = centre[k] - radius;
        query[1][k] = centre[k] + radius;
    }
    Lists lists;
    lists.reserve(64);
    sphere_visit(*this, query, radius, lists);
    add_all(out, lists);
}

void Octree::affector_faces(const Touches& touches, const MapPoint& map_point, std::vector<std::uint32_t>& out) const {
    if (nodes.empty()) return;
    affector_visit(*this, 0, touches, map_point, out);
}

}  // namespace qb
