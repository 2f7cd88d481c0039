/*
 * Builds one objects file in which a two-face mesh, its process, a texture manager and a small
 * picture are linked together, with some indices that match nothing in the mesh, so planning meets
 * both good and stray links.
 */
#include "seeds.h"
#include "testkit/asset_builders.h"

TARNEK_FUZZ_SEEDS(mesh_batches_fuzz) {
    using testkit::Ref;
    using testkit::Stage;
    testkit::ObjectsBuilder b;
    // The faces split a square along its 0-2 diagonal. The first aux entry of each is the index of
    // the other, while 7 matches neither face.
    auto faces = std::vector<qb::Mesh::Face>{testkit::face(0, 1, 2), testkit::face(0, 2, 3)};
    faces[0].aux = {1, 0xFFFF, 0xFFFF};
    faces[1].aux = {0, 0xFFFF, 7};
    auto mesh = b.add("Hull", "Mesh\\Standard")
                    .contents(testkit::MeshHeader{}.flags(0x18).bytes())
                    .ex("ObjExtCon", 0,
                        testkit::MeshGeometry{}.vertices({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}).faces(faces).bytes());
    auto process = b.add("Paint", "TextureProcess\\MultiStage");
    auto picture = testkit::add_image(b, "wall", testkit::ImageHeader{}.width(2).height(2),
                                      testkit::ImagePlanes{}.planes({{0, {1, 2, 3, 4}}, {1, {5, 6, 7, 8}}, {2, {9, 9, 9}}}));
    // The entries are keyed 0 and 5, but the mesh has only faces 0 and 1, and the second entry
    // lists no coordinates.
    auto manager = b.add("Base", "TextureManager")
                       .ex("ObjExtCon", 0, testkit::texture_uvs({{0, {{{0, 0}, {1, 0}, {0, 1}}}}, {5, {}}}))
                       .links(testkit::texture_manager_links({Ref::local(picture.index())}));
    process.links(testkit::multistage_links(8, {Stage().texture(Ref::local(manager.index())),
                                                Stage().texture(Ref::local(manager.index())).new_pass(true).mode(2)}));
    mesh.children({process});
    return {b.bytes()};
}
