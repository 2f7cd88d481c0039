/*
 * Builds small meshes, solid images and layers by hand for renderer tests. The meshes carry face
 * links in aux beside the vertex indices, so a change to a face list needs the same change in its
 * links. Images go into an ObjectsBuilder, and a layer then refers to one by reference.
 */
#include "testkit/render_builders.h"

#include <cmath>

namespace testkit {

namespace {
constexpr std::uint16_t kNone = 0xFFFF;
}

qb::Mesh quad_mesh(float half, float y, std::uint32_t flags) {
    qb::Mesh mesh;
    mesh.name = "Quad";
    mesh.vertices = {{-half, y, -half}, {half, y, -half}, {half, y, half}, {-half, y, half}};
    mesh.faces = {face(0, 3, 2), face(0, 2, 1)};
    // The triangles share the diagonal 0-2, so each names the other in its first slot and leaves
    // two slots empty.
    mesh.faces[0].aux = {1, kNone, kNone};
    mesh.faces[1].aux = {0, kNone, kNone};
    mesh.flags = flags;
    return mesh;
}

qb::Mesh fan_mesh(std::uint32_t faces) {
    qb::Mesh mesh;
    mesh.name = "Fan";
    mesh.vertices.push_back({0, 0, 0});
    for (std::uint32_t i = 0; i < faces; ++i) {
        const double a = 2.0 * 3.141592653589793 * double(i) / double(faces);
        mesh.vertices.push_back({float(std::cos(a)), float(std::sin(a)), 0.0f});
    }
    for (std::uint32_t i = 0; i < faces; ++i) {
        qb::Mesh::Face f = face(0, std::uint16_t(1 + i), std::uint16_t(1 + (i + 1) % faces));
        // The modulo closes the ring: with 4 faces the last one (i = 3) is (0, 4, 1), linked to
        // faces 2 and 0. Adding faces before taking 1 keeps the unsigned index from wrapping at i
        // = 0.
        f.aux = {std::uint16_t((i + faces - 1) % faces), std::uint16_t((i + 1) % faces), kNone};
        mesh.faces.push_back(f);
    }
    return mesh;
}

ObjectsBuilder::Object add_solid_image(ObjectsBuilder& builder, std::string_view name, int width, int height,
                                       const std::array<std::uint8_t, 4>& rgba, bool with_alpha, bool mipmapped,
                                       bool detail) {
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    std::vector<Plane> planes;
    // One byte per pixel in each plane; without with_alpha, rgba[3] goes unused.
    for (std::int32_t c = 0; c < (with_alpha ? 4 : 3); ++c) planes.emplace_back(c, Bytes(pixels, rgba[std::size_t(c)]));
    return add_image(builder, name,
                     ImageHeader{}.name(std::string(name)).width(width).height(height).mipmapped(mipmapped).detail(detail),
                     ImagePlanes{}.planes(planes));
}

qb::Layer image_layer(const qb::ObjectRef& image, const std::vector<std::uint32_t>& faces) {
    qb::Layer layer;
    layer.name = "Layer";
    layer.image = image;
    for (const std::uint32_t f : faces) layer.uvs.push_back({f, {{{0, 0}, {1, 0}, {0, 1}}}});
    return layer;
}

}  // namespace testkit
