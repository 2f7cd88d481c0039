#pragma once
// Meshes, images and layers for the renderer's tests, made with the asset
// test kit's encoders where the renderer reads data.
//
//   testkit::DataWorld world;
//   testkit::ObjectsBuilder b;
//   const auto grey = testkit::add_solid_image(b, "Grey", 4, 4, {128, 128, 128, 255});
//   const qb::ObjectsFile& file = world.add("t", b);
//   qb::Material m{.name = "M", .layers = {testkit::image_layer({&file, grey.index()}, {0, 1})}};
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "assets/mesh.h"
#include "assets/scene.h"
#include "testkit/asset_builders.h"
#include "testkit/objects_builder.h"

namespace testkit {

// A square of side 2 x half in the x-z plane at height y, facing up (+y),
// wound counter-clockwise seen from above: faces (0, 3, 2) and (0, 2, 1),
// each the other's neighbour.
qb::Mesh quad_mesh(float half, float y = 0.0f, std::uint32_t flags = 0);

// A closed fan of `faces` triangles around vertex 0 in the x-y plane (up to
// 65,535), facing +z, each face linked to the faces before and after it;
// every face in smoothing group 1.
qb::Mesh fan_mesh(std::uint32_t faces);

// An image object of one colour; the alpha plane only when with_alpha.
ObjectsBuilder::Object add_solid_image(ObjectsBuilder& builder, std::string_view name, int width, int height,
                                       const std::array<std::uint8_t, 4>& rgba, bool with_alpha = false,
                                       bool mipmapped = true, bool detail = false);

// A textured layer: the image on the given faces, uv (0, 0), (1, 0), (0, 1).
qb::Layer image_layer(const qb::ObjectRef& image, const std::vector<std::uint32_t>& faces);

}  // namespace testkit
