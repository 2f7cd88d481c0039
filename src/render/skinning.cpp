/*
 * Moves mesh vertices by weighted bones on the processor. skin_vertices() builds one matrix per
 * bone, adds each bone's weighted placement to per-vertex sums, and divides by the total weight at
 * the end. The shorter overload does the same with buffers of its own, so it allocates on each
 * call.
 */
#include "render/skinning.h"

#include <algorithm>

namespace render {

qb::Transform inverse_placement(const qb::Transform& placement) {
    const auto& m = placement.m;
    qb::Transform out;
    // The transpose is the inverse only for a pure rotation; a placement with scale would come out
    // wrong.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out.m[std::size_t(3 * i + j)] = m[std::size_t(3 * j + i)];
    for (int j = 0; j < 3; ++j) {
        const auto axis = std::size_t(3 * j);
        // Minus the dot product of the translation with axis j: an unrotated placement at (5, 0,
        // 0) gives (-5, 0, 0).
        out.m[std::size_t(9 + j)] = -(m[9] * m[axis] + m[10] * m[axis + 1] + m[11] * m[axis + 2]);
    }
    return out;
}

void skin_vertices(const qb::Mesh& mesh, const std::vector<qb::SkinBone>& bones,
                   const std::vector<std::int32_t>& bone_channels, const std::vector<qb::Transform>& inverse_binds,
                   const std::vector<qb::Transform>& pose, const qb::Transform& root, std::vector<Point3>& out,
                   SkinScratch& scratch) {
    const std::size_t count = mesh.vertices.size();
    // Starting from the bind positions lets the last loop skip vertices that no bone weighs.
    out.assign(mesh.vertices.begin(), mesh.vertices.end());
    if (bones.empty()) return;

    scratch.matrices.resize(bones.size());
    for (std::size_t i = 0; i < bones.size(); ++i) {
        const std::int32_t channel = i < bone_channels.size() ? bone_channels[i] : -1;
        if (channel < 0 || std::size_t(channel) >= pose.size()) {
            scratch.matrices[i] = root;
            continue;
        }
        const qb::Transform bind = i < inverse_binds.size() ? inverse_binds[i] : qb::Transform{};
        // The argument of then() is applied first: bind, then pose, then root.
        scratch.matrices[i] = root.then(pose[std::size_t(channel)].then(bind));
    }

    // Bone by bone over each weight list: every vertex still sums its bones
    // in bone order, as a vertex-by-vertex walk would, but the weights are
    // read in the order they are stored.
    scratch.sums.assign(count, Point3{0, 0, 0});
    scratch.totals.assign(count, 0.0f);
    for (std::size_t i = 0; i < bones.size(); ++i) {
        const auto& m = scratch.matrices[i].m;
        const std::vector<std::uint8_t>& weights = bones[i].weights;
        // A weight list may be shorter or longer than the mesh; only the common part counts.
        const std::size_t n = std::min(weights.size(), count);
        for (std::size_t v = 0; v < n; ++v) {
            const std::uint8_t byte = weights[v];
            if (byte == 0) continue;
            const float w = float(byte) / 255.0f;
            const Point3& p = mesh.vertices[v];
            Point3& sum = scratch.sums[v];
            sum[0] += w * (m[0] * p[0] + m[3] * p[1] + m[6] * p[2] + m[9]);
            sum[1] += w * (m[1] * p[0] + m[4] * p[1] + m[7] * p[2] + m[10]);
            sum[2] += w * (m[2] * p[0] + m[5] * p[1] + m[8] * p[2] + m[11]);
            scratch.totals[v] += w;
        }
    }
    for (std::size_t v = 0; v < count; ++v) {
        const float total = scratch.totals[v];
        // Dividing makes up for weights that do not add up to 1: bytes 128 and 64 count as two
        // thirds and one third.
        if (!(total > 0.0f)) continue;
        for (std::size_t k = 0; k < 3; ++k) out[v][k] = scratch.sums[v][k] / total;
    }
}

std::vector<Point3> skin_vertices(const qb::Mesh& mesh, const std::vector<qb::SkinBone>& bones,
                                  const std::vector<std::int32_t>& bone_channels,
                                  const std::vector<qb::Transform>& inverse_binds,
                                  const std::vector<qb::Transform>& pose, const qb::Transform& root) {
    std::vector<Point3> out;
    SkinScratch scratch;
    skin_vertices(mesh, bones, bone_channels, inverse_binds, pose, root, out, scratch);
    return out;
}

float blend_weight(float time) {
    // Written as a negation so that NaN, for which every comparison is false, also returns 0.
    if (!(time > 0.0f)) return 0.0f;
    return time > 1.0f ? 1.0f : time;
}

}  // namespace render
