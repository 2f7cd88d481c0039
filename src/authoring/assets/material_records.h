#pragma once
// Encoders of the stored layouts of images, texture managers and
// multi-stage materials, and of the meshes fonts are made of: what a mesh
// needs to be drawn with a picture on it. The sample game stores its fonts,
// light maps, checker floor and robot paint with them; the test kit builds
// its fixtures on them.
//
//   authoring::ObjectsBuilder b;
//   auto image = authoring::add_image(b, "Checker", authoring::ImageHeader{}.width(64).height(64),
//                                     authoring::raw_planes({{0, red}, {1, green}, {2, blue}}));
//   auto texture = b.add("CheckerTexture", "TextureManager")
//                      .ex("ObjExtCon", 0, authoring::texture_uvs(uvs))
//                      .links(authoring::texture_manager_links({authoring::Ref::local(image.index())}));
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/mesh.h"
#include "assets/texture.h"
#include "authoring/assets/asset_records.h"

namespace authoring {

using Colour = std::array<float, 4>;
using Plane = std::pair<std::int32_t, Bytes>;  // plane number (0 red .. 3 alpha) and its bytes

class ImageHeader {
public:
    AUTHORING_FIELD(std::uint8_t, version, 4)
    AUTHORING_FIELD(std::string, name, "picture")
    AUTHORING_FIELD(std::uint32_t, format, 0)
    AUTHORING_FIELD(std::int32_t, width, 0)
    AUTHORING_FIELD(std::int32_t, height, 0)
    // absent: the chunk ends after the height
    AUTHORING_FIELD(std::optional<bool>, mipmapped, )
    // with the float before it; needs mipmapped
    AUTHORING_FIELD(std::optional<bool>, detail, )
    // more bytes inside the chunk
    AUTHORING_FIELD(Bytes, extra, )

    Bytes bytes() const;
};

// The pixel payload in its plain form: mark 0, the plane records (number,
// then width x height bytes), and the terminator -1.
Bytes raw_planes(const std::vector<Plane>& planes);

// The extended-data entry name of a sub-image's pixels: 0x00 and the index.
std::string image_payload_name(std::uint8_t sub_image);

// An image object: the header as contents, the pixel payload as sub-image 0.
ObjectsBuilder::Object add_image(ObjectsBuilder& builder, std::string_view name, const ImageHeader& header,
                                 const Bytes& planes, std::string_view class_path = "Image\\Standard");

class Stage {
public:
    AUTHORING_FIELD(Ref, texture, Ref::none())
    AUTHORING_FIELD(std::optional<Ref>, colour_value, )
    AUTHORING_FIELD(Colour, colour, 1, 1, 1, 1)
    AUTHORING_FIELD(std::uint32_t, mode, 0)
    // versions 1 and 4 store the mode by name
    AUTHORING_FIELD(std::string, mode_name, )
    AUTHORING_FIELD(bool, new_pass, false)
    AUTHORING_FIELD(bool, flag, false)
    AUTHORING_FIELD(bool, disabled, false)
};

// Links of a "TextureProcess\\MultiStage": two chunks readers skip, then the
// stage list chunk whose id is its version.
Bytes multistage_links(std::uint8_t version, const std::vector<Stage>& stages,
                       std::optional<std::int32_t> count = std::nullopt);

// Links of a texture manager: a first chunk, then a chunk of the given id with
// a u32 count and bare references.
Bytes texture_manager_links(const std::vector<Ref>& refs, std::uint8_t id = 1,
                            std::optional<std::int32_t> count = std::nullopt);

// The "ObjExtCon" payload of a texture manager.
Bytes texture_uvs(const std::vector<qb::FaceUv>& uvs, std::uint8_t version = 1);

// A mesh with one picture on it: the texture manager (the uvs, naming the
// image) and a one-stage material of version 5, the mesh object's first
// child, before `more` children. Returns the mesh.
ObjectsBuilder::Object add_textured_mesh(ObjectsBuilder& builder, std::string_view name, const qb::Mesh& mesh,
                                         const std::vector<qb::FaceUv>& uvs, Ref image,
                                         const std::vector<ObjectsBuilder::Object>& more = {});

// left, bottom, right, top of one letter's quad.
using LetterBox = std::array<float, 4>;

// Four vertices and two faces per box, in box order; the second face of each
// quad shares the first face's diagonal.
qb::Mesh letter_quads(const std::vector<LetterBox>& boxes);

}  // namespace authoring
