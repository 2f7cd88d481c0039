/*
 * Builds two starting inputs, each a complete objects file: one with mesh geometry under a
 * two-level actor tree, and a smaller one with other version numbers. Objects refer to each other
 * by local index, which follows the order of the add calls.
 */
#include "seeds.h"
#include "testkit/asset_builders.h"

TARNEK_FUZZ_SEEDS(actor_mesh_fuzz) {
    using testkit::Ref;
    testkit::ObjectsBuilder b;
    auto mesh = b.add("Box", "Mesh\\Standard")
                    .contents(testkit::MeshHeader().name("box").flags(0x98).sort_bias(3).bytes())
                    .ex("ObjExtCon", 0,
                        testkit::MeshGeometry()
                            .vertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}})
                            .faces({testkit::face(0, 1, 2), testkit::face(0, 2, 3)})
                            .bytes());
    auto root = b.add("Root", "Actor").contents(testkit::Actor().dynamic(1).bytes());
    // Names the same mesh twice, so the component list holds a duplicate.
    auto child = b.add("Child", "Actor\\Prop")
                     .contents(testkit::Actor().version(3).inherit_position(false).bytes())
                     .links(testkit::components({Ref::local(mesh.index()), Ref::local(mesh.index())}));
    root.children({child, mesh});
    root.links(testkit::components({Ref::local(mesh.index())}));

    testkit::ObjectsBuilder small;
    small.add("m", "Mesh\\Standard").contents(testkit::MeshHeader().version(2).bytes());
    // Ref::local(0) is "m", the first object added to this builder.
    small.add("a", "Actor").contents(testkit::Actor().version(7).flags(2).bytes()).links(testkit::components({Ref::local(0)}, 2));
    return {b.bytes(), small.bytes()};
}
