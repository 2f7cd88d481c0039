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

// A built tree's face lists hold at most this many entries in all, and this
// many more per face. Faces that reach every cell of a mesh's box are kept in
// one list (see whole_at), but faces that cut the box into slabs along all
// three axes give most leaves a list of their own; past the bound such a
// mesh's cells stop splitting, and its queries find more faces. Sound meshes
// use a few dozen entries per face. A split tests each face of the cell
// against every child, kept or not, so the build's work follows the entries
// made: the bound keeps it proportional to the mesh.
constexpr std::size_t kMaxEntries = std::size_t(1) << 16;
constexpr std::size_t kMaxEntriesPerFace = 64;

Box box_of(const Octree::Node& node) { return {node.min, node.max}; }

float radius_of(const Box& box) {
    float sum = 0;
    for (int k = 0; k < 3; ++k) {
        const float d = box[1][k] - box[0][k];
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

// Whether the face's box holds the whole cell: then it reaches every cell
// below the cell too.
bool covers(const Box& face, const Box& cell) {
    for (int k = 0; k < 3; ++k)
        if (!(face[0][k] <= cell[0][k] && face[1][k] >= cell[1][k])) return false;
    return true;
}

// Merges an ascending, duplicate-free list into another.
void add_sorted(std::vector<std::uint32_t>& list, const std::vector<std::uint32_t>& more) {
    const auto middle = std::ptrdiff_t(list.size());
    list.insert(list.end(), more.begin(), more.end());
    std::inplace_merge(list.begin(), list.begin() + middle, list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

// The axes a cell halves: those longer than min_size and at least half the
// longest; none at the depth limit. count is the number of children.
struct Halving {
    std::array<bool, 3> axes{false, false, false};
    int count = 1;
};

Halving halving(const Box& box, float min_size, int depth) {
    Halving h;
    std::array<float, 3> extent;
    for (int k = 0; k < 3; ++k) extent[k] = box[1][k] - box[0][k];
    float longest = extent[0];
    for (int k = 1; k < 3; ++k)
        if (extent[k] > longest) longest = extent[k];
    if (!(longest > 0) || depth == kMaxBuildDepth) return h;
    for (int k = 0; k < 3; ++k) {
        h.axes[k] = min_size < extent[k] && extent[k] / longest >= 0.5f;
        if (h.axes[k]) h.count <<= 1;
    }
    return h;
}

// The children fill the first slots with x outermost and z innermost: the
// slot's bits, read from the highest, pick the halves of the split axes in
// the order x, y, z.
Box child_box(const Box& parent, const Halving& h, int slot) {
    Box child = parent;
    int bit = h.count;
    for (int k = 0; k < 3; ++k) {
        if (!h.axes[k]) continue;
        bit >>= 1;
        const float middle = (parent[0][k] + parent[1][k]) * 0.5f;
        if (slot & bit)
            child[0][k] = middle;
        else
            child[1][k] = middle;
    }
    return child;
}

// Splits cells top down, each child listing the faces of its parent that
// reach it. A face that reaches a cell reaches one of its children, so every
// list is the union of the lists of the leaves below it, as gathering them up
// from the leaves would make it.
class Builder {
public:
    Builder(Octree& tree, std::vector<Box> faces, float min_size)
        : tree_(tree), faces_(std::move(faces)), min_size_(min_size),
          budget_(kMaxEntries + kMaxEntriesPerFace * faces_.size()) {}

    void split(std::size_t index, int depth) {
        const Box box = box_of(tree_.nodes[index]);
        const Halving h = halving(box, min_size_, depth);
        if (h.count == 1) return;
        const std::vector<std::uint32_t>& faces = tree_.nodes[index].faces;
        if (!faces.empty() && std::all_of(faces.begin(), faces.end(), [&](std::uint32_t f) { return covers(faces_[f], box); })) {
            tree_.nodes[index].whole_at = std::int8_t(depth);
            return;
        }
        std::array<Octree::Node, 8> children;
        std::size_t entries = 0;
        for (int slot = 0; slot < h.count; ++slot) {
            Octree::Node& child = children[std::size_t(slot)];
            const Box cell = child_box(box, h, slot);
            child.min = cell[0];
            child.max = cell[1];
            child.radius = radius_of(cell);
            for (const std::uint32_t f : faces)
                if (overlaps(child.min, child.max, faces_[f])) child.faces.push_back(f);
            entries += child.faces.size();
        }
        if (entries > budget_) return;
        budget_ -= entries;
        for (int slot = 0; slot < h.count; ++slot) {
            tree_.nodes[index].children[std::size_t(slot)] = std::int32_t(tree_.nodes.size());
            tree_.nodes.push_back(std::move(children[std::size_t(slot)]));
        }
        for (int slot = 0; slot < h.count; ++slot)
            split(std::size_t(tree_.nodes[index].children[std::size_t(slot)]), depth + 1);
    }

    void take(std::size_t entries) { budget_ -= std::min(budget_, entries); }

private:
    Octree& tree_;
    std::vector<Box> faces_;
    float min_size_;
    std::size_t budget_;
};

// The cells a whole cell stands for, walked without lists: whether enter
// leads from the cell of this box and depth to a cell that takes the list
// (enter says so, or the cell would have been a leaf). All those cells list
// the same faces, so this is all the queries need to know.
enum class Step { kSkip, kDescend, kTake };

template <class Enter>
bool reaches_list(const Box& box, int depth, float min_size, const Enter& enter) {
    const Halving h = halving(box, min_size, depth);
    if (h.count == 1) return true;
    for (int slot = 0; slot < h.count; ++slot) {
        const Box child = child_box(box, h, slot);
        const Step step = enter(child, radius_of(child));
        if (step == Step::kTake) return true;
        if (step == Step::kDescend && reaches_list(child, depth + 1, min_size, enter)) return true;
    }
    return false;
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
        node.radius = radius_of(box_of(node));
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

// Whether the sphere query would have taken a list below a cell left whole.
bool sphere_reaches(const Octree& tree, const Octree::Node& node, const Box& query, float r) {
    return reaches_list(box_of(node), node.whole_at, tree.min_size, [&](const Box& cell, float radius) {
        if (!overlaps(cell[0], cell[1], query)) return Step::kSkip;
        return r > radius ? Step::kTake : Step::kDescend;
    });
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
                if (node.whole_at >= 0 && !(r > node.radius) && !sphere_reaches(tree, node, query, r)) continue;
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
        const auto reaches = [&](const Box& cell, float radius) {
            std::array<float, 3> middle;
            for (int k = 0; k < 3; ++k) middle[k] = (cell[0][k] + cell[1][k]) * 0.5f;
            return touches(map_point(middle), radius) ? Step::kDescend : Step::kSkip;
        };
        if (node.whole_at < 0 || reaches_list(box_of(node), node.whole_at, tree.min_size, reaches))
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
    tree.min_size = min_size;
    Octree::Node root;
    root.min = root.max = mesh.vertices[0];
    for (const auto& v : mesh.vertices)
        for (int k = 0; k < 3; ++k) {
            if (v[k] < root.min[k]) root.min[k] = v[k];
            if (v[k] > root.max[k]) root.max[k] = v[k];
        }
    root.radius = radius_of(box_of(root));

    std::vector<Box> boxes(mesh.faces.size());
    for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
        const auto& corners = mesh.faces[i].vertex;
        // A face naming a missing vertex has no box; the mesh reader never makes one.
        if (std::any_of(corners.begin(), corners.end(), [&](std::uint16_t c) { return c >= mesh.vertices.size(); }))
            continue;
        Box& box = boxes[i];
        box = {mesh.vertices[corners[0]], mesh.vertices[corners[0]]};
        for (const std::uint16_t c : corners)
            for (int k = 0; k < 3; ++k) {
                box[0][k] = std::min(box[0][k], mesh.vertices[c][k]);
                box[1][k] = std::max(box[1][k], mesh.vertices[c][k]);
            }
        if (overlaps(root.min, root.max, box)) root.faces.push_back(std::uint32_t(i));
    }
    Builder builder(tree, std::move(boxes), min_size);
    builder.take(root.faces.size());
    tree.nodes.push_back(std::move(root));
    builder.split(0, 0);
    for (auto& node : tree.nodes)
        node.leaf = std::all_of(node.children.begin(), node.children.end(), [](std::int32_t c) { return c < 0; });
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
