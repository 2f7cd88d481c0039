#pragma once
// Font meshes: one quad (two triangles sharing an edge) per letter, with a
// material layer that maps each quad onto a rectangle of the font image.
#include <array>
#include <string_view>
#include <vector>

#include "assets/mesh.h"
#include "assets/scene.h"
#include "authoring/assets/material_records.h"
#include "testkit/objects_builder.h"

namespace testkit {

// Letter quads (src/authoring): four vertices and two faces per box.
using authoring::letter_quads;
using authoring::LetterBox;

// Texture coordinates for every face of letter_quads: letter i covers the
// rectangle u in [i, i + 0.5] / 256, v in [0, 1].
std::vector<qb::FaceUv> letter_uvs(std::size_t letters);

// Adds a font: the mesh object ("Mesh\Standard", named name), its material
// ("TextureProcess\MultiStage") with one stage naming a texture manager that
// holds uvs and names the font image ("Image\Standard"). Returns the mesh.
ObjectsBuilder::Object add_font(ObjectsBuilder& builder, std::string_view name, const qb::Mesh& mesh,
                                const std::vector<qb::FaceUv>& uvs);

}  // namespace testkit
