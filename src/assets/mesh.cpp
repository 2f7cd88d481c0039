/*
 * Builds a mesh in two stages: name, flags and sort bias come from the object's contents, vertices
 * and faces from its extended payload. read_header must leave the position at the second chunk,
 * whose version tells read_mesh whether the geometry is stored outside the contents. Nothing is
 * caught here, so a malformed mesh raises instead of coming back half filled.
 */
#include "assets/mesh.h"

#include <algorithm>
#include <optional>
#include <string>

#include "assets/data_walk.h"

namespace qb {

namespace {

constexpr std::uint32_t kClearedFlag = 0x1000;
constexpr std::uint8_t kFirstExtendedGeometry = 6;
constexpr std::uint64_t kVertexBytes = 12;
// Three corners of two 16-bit values each, then 32 bits of smoothing: 3 * 4 + 4 = 16.
constexpr std::uint64_t kFaceBytes = 16;

void read_header(Contents& in, Mesh& mesh) {
    const ChunkHead head = begin_chunk(in);
    mesh.name = read_trimmed_text(in);
    if (head.id >= 3) mesh.flags = in.u32() & ~kClearedFlag;
    // The stored word is taken as signed before clamping: 0xFFFFFF00 is -256 and becomes -127.
    if (head.id >= 4) mesh.sort_bias = std::clamp(std::int32_t(in.u32()), -127, 128);
    // Skips whatever the chunk holds beyond the fields read, so that the next begin_chunk meets
    // the geometry chunk.
    in.seek(head.end);
}

// The stored counts reserve no more than the payload can hold.
void read_geometry(Contents& in, Mesh& mesh) {
    const ChunkHead head = begin_chunk(in);
    if (head.id != 1)
        throw FormatError("Mesh: unsupported extended contents version " + std::to_string(head.id));

    const std::uint16_t vertex_count = in.u16();
    // A count of 65535 with 120 bytes left reserves only 10 vertices.
    mesh.vertices.reserve(std::min<std::uint64_t>(vertex_count, in.remaining() / kVertexBytes));
    for (std::uint16_t i = 0; i < vertex_count; ++i) {
        const float x = in.f32(), y = in.f32(), z = in.f32();
        mesh.vertices.push_back({x, y, z});
    }

    const std::uint16_t face_count = in.u16();
    mesh.faces.reserve(std::min<std::uint64_t>(face_count, in.remaining() / kFaceBytes));
    for (std::uint16_t i = 0; i < face_count; ++i) {
        Mesh::Face face;
        for (int corner = 0; corner < 3; ++corner) {
            face.vertex[corner] = in.u16();
            face.aux[corner] = in.u16();
        }
        face.smoothing = in.u32();
        // Checked against the stored count, which the loop above has fully read, so accepted
        // indices always fit vertices.
        for (std::uint16_t index : face.vertex)
            if (index >= vertex_count) throw FormatError("Mesh: vertex index out of range");
        mesh.faces.push_back(face);
    }
    if (in.pos != head.end) throw FormatError("Mesh: extended contents size mismatch");
}

}  // namespace

Mesh read_mesh(const ObjectsFile& file, const ObjectInfo& info) {
    const ObjectsFile::ObjectData& data = file.object_data(info);
    Mesh mesh;
    Contents in{data.contents};
    read_header(in, mesh);

    const ChunkHead geometry = begin_chunk(in);
    if (geometry.id < kFirstExtendedGeometry)
        throw FormatError("Mesh: inline geometry (version " + std::to_string(geometry.id) +
                          ") not supported");

    const std::optional<ObjectsFile::ExPayload> payload = file.ex_payload(data, "ObjExtCon");
    // A missing payload is no error: the mesh keeps its header values and has no vertices or
    // faces.
    if (!payload) return mesh;
    Contents extended{payload->bytes};
    read_geometry(extended, mesh);
    return mesh;
}

}  // namespace qb
