/*
 * Turns a mesh into geometry that splashes can be drawn on: a vertex buffer with three unshared
 * vertices per face, an octree for finding faces, and a box around the placed vertices. The buffer
 * is filled once; after that a target is paired with a placement to give the bounds a splash pass
 * tests against. GL calls here need a current context, and the names they make stay with the
 * target until it is released.
 */
#include "render/projector_targets.h"

#include <algorithm>
#include <cstddef>

#include "render/batches.h"
#include "render/gl.h"

namespace render {

ProjectorTarget make_projector_target(const qb::Mesh& mesh, const qb::ObjectRef& mesh_object,
                                      const qb::Transform& mesh_placement, const std::array<float, 3>& scale,
                                      const std::vector<bool>& face_mask) {
    qb::Mesh scaled = mesh;
    for (auto& v : scaled.vertices)
        for (std::size_t k = 0; k < 3; ++k) v[k] *= scale[k];

    ProjectorTarget target;
    if (mesh_object) target.octree = qb::read_octree(*mesh_object.file, mesh_object.info());
    // Reached both without a mesh object and when the object's octree has no nodes, so only a
    // stored tree with nodes skips the build.
    if (target.octree.nodes.empty()) target.octree = qb::build_octree(scaled, 100.0f);
    target.mesh_placement = mesh_placement;
    target.face_mask = face_mask;
    if (mesh_object) target.name = mesh_object.info().name;

    std::vector<MeshBatch::Vertex> vertices;
    vertices.reserve(scaled.faces.size() * 3);
    for (const qb::Mesh::Face& face : scaled.faces) {
        for (const std::uint16_t corner : face.vertex) {
            MeshBatch::Vertex v{};
            // A corner past the vertex list stays at the origin, so face f
            // still owns vertices 3f to 3f + 2.
            const Point3 p = corner < scaled.vertices.size() ? place(mesh_placement, scaled.vertices[corner])
                                                             : place(mesh_placement, Point3{0, 0, 0});
            for (std::size_t k = 0; k < 3; ++k) {
                v.position[k] = p[k];
                // The box starts inverted (1e30 low, -1e30 high), so the first vertex sets both
                // ends.
                target.bounds_min[k] = std::min(target.bounds_min[k], p[k]);
                target.bounds_max[k] = std::max(target.bounds_max[k], p[k]);
            }
            v.normal[1] = 1.0f;
            vertices.push_back(v);
        }
    }

    GLuint vao = 0, vbo = 0;
    tarnek_glGenVertexArrays(1, &vao);
    tarnek_glBindVertexArray(vao);
    tarnek_glGenBuffers(1, &vbo);
    tarnek_glBindBuffer(GL_ARRAY_BUFFER, vbo);
    tarnek_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(MeshBatch::Vertex)), vertices.data(),
                        GL_STATIC_DRAW);
    constexpr GLsizei stride = sizeof(MeshBatch::Vertex);
    // With a buffer bound, GL reads the pointer argument as a byte offset into it.
    const auto at = [](std::size_t offset) { return reinterpret_cast<const void*>(offset); };
    tarnek_glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, at(offsetof(MeshBatch::Vertex, position)));
    tarnek_glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, at(offsetof(MeshBatch::Vertex, normal)));
    // Four uv pairs go to slots 2 to 5, each 8 bytes after the last: slot 5 starts 24 bytes into
    // uv.
    for (GLuint i = 0; i < 4; ++i)
        tarnek_glVertexAttribPointer(2 + i, 2, GL_FLOAT, GL_FALSE, stride,
                                     at(offsetof(MeshBatch::Vertex, uv) + i * 2 * sizeof(float)));
    tarnek_glVertexAttribPointer(6, 3, GL_FLOAT, GL_FALSE, stride, at(offsetof(MeshBatch::Vertex, colour)));
    for (GLuint slot = 0; slot < 7; ++slot) tarnek_glEnableVertexAttribArray(slot);
    // Unbound so that later attribute calls don't alter this vertex array.
    tarnek_glBindVertexArray(0);
    target.vao = vao;
    target.vbo = vbo;
    return target;
}

SplashTarget splash_target(const ProjectorTarget& target, const qb::Transform& placement, bool is_static,
                           const void* owner_tag) {
    SplashTarget out;
    // Only the address is kept, so the target must outlive the result and stay where it is.
    out.target = &target;
    out.placement = placement;
    out.owner = target.owner;
    out.is_static = target.is_static;
    out.owner_tag = owner_tag;
    if (is_static) {
        for (std::size_t k = 0; k < 3; ++k) {
            out.bounds[k] = target.bounds_min[k];
            out.bounds[3 + k] = target.bounds_max[k];
        }
        return out;
    }
    out.bounds = {1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
    for (int corner = 0; corner < 8; ++corner) {
        // Each bit of corner picks low or high on one axis: corner 5 (binary 101) is high x, low
        // y, high z.
        const Point3 c{(corner & 1) ? target.bounds_max[0] : target.bounds_min[0],
                       (corner & 2) ? target.bounds_max[1] : target.bounds_min[1],
                       (corner & 4) ? target.bounds_max[2] : target.bounds_min[2]};
        // All eight corners are needed because a rotation can make any of them the extreme: a
        // square from -1 to 1 turned 45 degrees reaches about 1.41.
        const Point3 p = place(placement, c);
        for (std::size_t k = 0; k < 3; ++k) {
            out.bounds[k] = std::min(out.bounds[k], p[k]);
            out.bounds[3 + k] = std::max(out.bounds[3 + k], p[k]);
        }
    }
    return out;
}

void release_projector_target(ProjectorTarget& target) {
    const GLuint vbo = target.vbo, vao = target.vao;
    if (vbo) tarnek_glDeleteBuffers(1, &vbo);
    if (vao) tarnek_glDeleteVertexArrays(1, &vao);
    // Zeroed names make a second release do nothing.
    target.vbo = 0;
    target.vao = 0;
}

}  // namespace render
