/*
 * Builds two objects files for the octree target. The first holds stored octrees, which the target
 * reads as they are, and a small mesh, from which it builds one; the second holds only a mesh that
 * splits badly.
 */
#include "seeds.h"
#include "testkit/asset_builders.h"
#include "testkit/octree_builders.h"

TARNEK_FUZZ_SEEDS(octree_fuzz) {
    const qb::Mesh mesh = testkit::lattice_mesh(40, 100, 3);
    const qb::Octree tree = qb::build_octree(mesh, 20);
    testkit::ObjectsBuilder b;
    // The stored tree is a real one, built from the lattice mesh above and converted to its stored
    // form.
    b.add("stored", "Mesh\\Standard").ex("D3DProjectedTargetOctree", 0, testkit::octree_payload(testkit::stored_from(tree), 3));
    b.add("chain", "Mesh\\Standard").ex("D3DProjectedTargetOctree", 0, testkit::octree_payload(testkit::octree_chain(5)));

    qb::Mesh small;
    small.vertices = {{0, 0, 0}, {50, 0, 0}, {0, 50, 0}, {50, 50, 10}};
    // The two triangles share the edge between vertices 1 and 2.
    small.faces = {testkit::face(0, 1, 2), testkit::face(1, 2, 3)};
    b.add("mesh", "Mesh\\Standard")
        .contents(testkit::MeshHeader().bytes())
        .ex("ObjExtCon", 0, testkit::MeshGeometry().vertices(small.vertices).faces(small.faces).bytes());

    // Faces that all span the whole box: split cell by cell, every cell would
    // list every face.
    qb::Mesh spanning;
    spanning.vertices = {{0, 0, 0}, {1000, 1000, 0}, {1000, 0, 1000}};
    // The one triangle reaches from 0 to 1000 on each axis, and 300 copies of it make the face
    // list.
    spanning.faces.assign(300, testkit::face(0, 1, 2));
    testkit::ObjectsBuilder whole;
    whole.add("spanning", "Mesh\\Standard")
        .contents(testkit::MeshHeader().bytes())
        .ex("ObjExtCon", 0, testkit::MeshGeometry().vertices(spanning.vertices).faces(spanning.faces).bytes());
    return {b.bytes(), whole.bytes()};
}
