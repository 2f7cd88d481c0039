// Meshes: the header chunk and the "ObjExtCon" geometry.
#include <gtest/gtest.h>

#include "assets/mesh.h"
#include "testkit/asset_builders.h"
#include "testkit/expect.h"
#include "testkit/field_writer.h"

namespace {

using testkit::MeshGeometry;
using testkit::MeshHeader;

// Builds a file with a single mesh object, opens it and reads that object back. A geometry of
// nullopt leaves the "ObjExtCon" entry out, whereas an empty byte list still adds an entry of zero
// length: the first reads as a mesh without vertices, the second is an error.
qb::Mesh read(const MeshHeader& header, const std::optional<testkit::Bytes>& geometry) {
    testkit::ObjectsBuilder b;
    auto mesh = b.add("Mesh", "Mesh\\Standard").contents(header.bytes());
    if (geometry) mesh.ex("ObjExtCon", 0, *geometry);
    const qb::ObjectsFile file = b.open();
    return qb::read_mesh(file, file.objects[0]);
}

// The smallest mesh with a face; tests copy it and then change one part. Its bytes come to 58: 2
// of chunk head, 2 of vertex count, 3 * 12 of vertices, 2 of face count and 16 for the face. The
// offsets expected in RejectsMalformed depend on that size.
const MeshGeometry kTriangle =
    MeshGeometry().vertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}).faces({testkit::face(0, 1, 2, 0x5)});

}  // namespace

TEST(Mesh, ReadsHeaderAndGeometry) {
    // The corners run backwards and the smoothing value has its top bit set, so a reordered corner
    // or a value cut to fewer bits would show.
    qb::Mesh::Face f = testkit::face(2, 1, 0, 0x80000001);
    f.aux = {7, 8, 9};
    const qb::Mesh mesh = read(MeshHeader().name("Hull").flags(0x4098).sort_bias(5),
                               MeshGeometry().vertices({{1, 2, 3}, {4, 5, 6}, {-1, -2, -3}}).faces({f}).bytes());
    EXPECT_EQ(mesh.name, "Hull");
    // Bit 0x1000 is not part of 0x4098, so the mask leaves 0x4098 as it is. The clearing itself
    // shows in the next test, where 0xFFFFFFFF comes back as 0xFFFFEFFF.
    EXPECT_EQ(mesh.flags, 0x4098u & ~0x1000u);
    EXPECT_EQ(mesh.sort_bias, 5);
    ASSERT_EQ(mesh.vertices.size(), 3u);
    EXPECT_EQ(mesh.vertices[2], (std::array<float, 3>{-1, -2, -3}));
    ASSERT_EQ(mesh.faces.size(), 1u);
    EXPECT_EQ(mesh.faces[0].vertex, (std::array<std::uint16_t, 3>{2, 1, 0}));
    EXPECT_EQ(mesh.faces[0].aux, (std::array<std::uint16_t, 3>{7, 8, 9}));
    EXPECT_EQ(mesh.faces[0].smoothing, 0x80000001u);
}

// Flags are stored from version 3 on and the bias from version 4 on; before that they read as 0
// whatever bytes follow. The bias is a signed 32-bit value limited to -127..128, so 1000 becomes
// 128 and -1000 becomes -127.
TEST(Mesh, HeaderVersionsAndStoredValues) {
    const struct {
        const char* name;
        MeshHeader header;
        std::string mesh_name;
        std::uint32_t flags;
        std::int32_t bias;
    } cases[] = {
        {"version 2 has neither", MeshHeader().version(2).flags(8).sort_bias(3), "mesh", 0, 0},
        {"version 3 has flags", MeshHeader().version(3).flags(8).sort_bias(3), "mesh", 8, 0},
        {"flags lose 0x1000", MeshHeader().flags(0xFFFFFFFF), "mesh", 0xFFFFEFFF, 0},
        {"bias clamped up", MeshHeader().sort_bias(1000), "mesh", 0, 128},
        {"bias clamped down", MeshHeader().sort_bias(std::uint32_t(-1000)), "mesh", 0, -127},
        {"bias is signed", MeshHeader().sort_bias(0xFFFFFFFF), "mesh", 0, -1},
        {"name loses trailing zeros", MeshHeader().name(std::string("ab\0\0", 4)), "ab", 0, 0},
        {"name of zeros only", MeshHeader().name(std::string("\0\0", 2)), "", 0, 0},
        {"later header fields skipped", MeshHeader().version(9).extra({1, 2, 3}), "mesh", 0, 0},
    };
    // With no geometry entry the header alone decides the result, and the mesh comes back with
    // empty lists rather than an error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qb::Mesh mesh = read(c.header, std::nullopt);
        EXPECT_EQ(mesh.name, c.mesh_name);
        EXPECT_EQ(mesh.flags, c.flags);
        EXPECT_EQ(mesh.sort_bias, c.bias);
        EXPECT_TRUE(mesh.vertices.empty());
        EXPECT_TRUE(mesh.faces.empty());
    }
}

TEST(Mesh, AcceptsEdgeGeometry) {
    EXPECT_TRUE(read(MeshHeader(), MeshGeometry().bytes()).faces.empty());
    // Geometry version 200 in the header goes together with an external chunk, while versions 0
    // and 5 are refused in the next test.
    EXPECT_EQ(read(MeshHeader().geometry(200), kTriangle.bytes()).faces.size(), 1u);
    // A spare byte after the chunk is not looked at.
    EXPECT_EQ(read(MeshHeader(), MeshGeometry(kTriangle).after({0xAA}).bytes()).vertices.size(), 3u);
    // The last vertex is a valid index.
    EXPECT_EQ(read(MeshHeader(), MeshGeometry(kTriangle).faces({testkit::face(2, 2, 2)}).bytes()).faces.size(), 1u);
}

// The offsets follow from the triangle's 58 bytes. Vertices start at 4, so 13 floats end at 56 and
// the next one needs 4 bytes where 2 are left. Faces start at 42 and the single one ends at 58, so
// a second face fails on its first 2-byte index.
TEST(Mesh, RejectsMalformed) {
    const struct {
        const char* name;
        MeshHeader header;
        testkit::Bytes geometry;
        std::string message;
    } cases[] = {
        {"inline geometry", MeshHeader().geometry(5), kTriangle.bytes(), "Mesh: inline geometry (version 5) not supported"},
        {"inline geometry 0", MeshHeader().geometry(0), kTriangle.bytes(), "Mesh: inline geometry (version 0) not supported"},
        {"extended version 2", MeshHeader(), MeshGeometry(kTriangle).version(2).bytes(),
         "Mesh: unsupported extended contents version 2"},
        {"face without vertices", MeshHeader(), MeshGeometry().faces({testkit::face(0, 0, 0)}).bytes(),
         "Mesh: vertex index out of range"},
        {"index equal to the count", MeshHeader(), MeshGeometry(kTriangle).faces({testkit::face(0, 3, 1)}).bytes(),
         "Mesh: vertex index out of range"},
        {"spare byte inside", MeshHeader(), MeshGeometry(kTriangle).inside({0}).bytes(),
         "Mesh: extended contents size mismatch"},
        {"empty payload", MeshHeader(), {}, "Contents: read of 1 bytes at 0 exceeds size 0"},
        {"vertex count beyond the data", MeshHeader(), MeshGeometry(kTriangle).vertex_count(60000).bytes(),
         "Contents: read of 4 bytes at 56 exceeds size 58"},
        {"face count beyond the data", MeshHeader(), MeshGeometry(kTriangle).face_count(65535).bytes(),
         "Contents: read of 2 bytes at 58 exceeds size 58"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::expect_error<qb::FormatError>([&] { read(c.header, c.geometry); }, c.message);
    }
}

// The stored layout spelled field by field: the header chunk of each version,
// the geometry chunk's head, and the "ObjExtCon" records with each corner's
// aux value right after its vertex index.
TEST(Mesh, StoredFieldByField) {
    using testkit::FieldWriter;
    FieldWriter geometry;
    geometry.chunk(1, [](FieldWriter& w) {
        w.u16(3).floats({1, 2, 3}).floats({4, 5, 6}).floats({7, 8, 9});
        // One face: its corners are the pairs (2, 70), (0, 71) and (1, 72), followed by the
        // smoothing value. Reading three indices first and three aux values after them would mix
        // the two up.
        w.u16(1).u16(2).u16(70).u16(0).u16(71).u16(1).u16(72).u32(0x80000001);
    });
    const testkit::Bytes ext = geometry.take();
    // The same bytes are written for each version, so the expected values differ purely by how
    // many fields the version owns: version 2 neither, version 3 the flags, version 4 the bias
    // too.
    const struct {
        std::uint8_t version;
        std::uint32_t flags;
        std::int32_t bias;
    } cases[] = {{2, 0, 0}, {3, 0x4098u & ~0x1000u, 0}, {4, 0x4098u & ~0x1000u, -3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.version));
        FieldWriter contents;
        contents.chunk(c.version, [](FieldWriter& w) { w.block(std::string("Hull\0", 5)).u32(0x4098).u32(std::uint32_t(-3)).u32(99); });
        // A further chunk after the header must leave the result unchanged.
        contents.chunk(6, [](FieldWriter& w) { w.u32(12345); });
        testkit::ObjectsBuilder b;
        b.add("Mesh", "Mesh\\Standard").contents(contents.take()).ex("ObjExtCon", 0, ext);
        const qb::ObjectsFile file = b.open();
        const qb::Mesh mesh = qb::read_mesh(file, file.objects[0]);
        EXPECT_EQ(mesh.name, "Hull");
        EXPECT_EQ(mesh.flags, c.flags);
        EXPECT_EQ(mesh.sort_bias, c.bias);
        EXPECT_EQ(mesh.vertices, (std::vector<std::array<float, 3>>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
        ASSERT_EQ(mesh.faces.size(), 1u);
        EXPECT_EQ(mesh.faces[0].vertex, (std::array<std::uint16_t, 3>{2, 0, 1}));
        EXPECT_EQ(mesh.faces[0].aux, (std::array<std::uint16_t, 3>{70, 71, 72}));
        EXPECT_EQ(mesh.faces[0].smoothing, 0x80000001u);
    }
}
