/*
 * Builds a font as four linked objects: the mesh has the material as its child, the material's one
 * stage names the texture manager, and that names the image. They are added in reverse order,
 * because each reference needs an index that exists only once its target has been added.
 */
#include "testkit/font_builders.h"

#include "testkit/asset_builders.h"

namespace testkit {

std::vector<qb::FaceUv> letter_uvs(std::size_t letters) {
    std::vector<qb::FaceUv> uvs;
    for (std::size_t i = 0; i < letters; ++i) {
        // Letter 2 spans u from 2/256 to 2.5/256 and gets faces 4 and 5, which share the diagonal
        // from (u0, 0) to (u1, 1).
        const float u0 = float(i) / 256, u1 = (float(i) + 0.5f) / 256;
        uvs.push_back({std::uint32_t(2 * i), {{{u0, 0}, {u1, 0}, {u1, 1}}}});
        uvs.push_back({std::uint32_t(2 * i + 1), {{{u0, 0}, {u1, 1}, {u0, 1}}}});
    }
    return uvs;
}

ObjectsBuilder::Object add_font(ObjectsBuilder& builder, std::string_view name, const qb::Mesh& mesh,
                                const std::vector<qb::FaceUv>& uvs) {
    const auto image = builder.add("FontImage", "Image\\Standard");
    const auto texture = builder.add("FontTexture", "TextureManager")
                             .ex("ObjExtCon", 0, texture_uvs(uvs))
                             .links(texture_manager_links({Ref::local(image.index())}));
    const auto material = builder.add("FontMaterial", "TextureProcess\\MultiStage")
                              .links(multistage_links(5, {Stage().texture(Ref::local(texture.index()))}));
    return builder.add(name, "Mesh\\Standard")
        .contents(MeshHeader().name(std::string(name)).bytes())
        .ex("ObjExtCon", 0, MeshGeometry().vertices(mesh.vertices).faces(mesh.faces).bytes())
        .children({material});
}

}  // namespace testkit
