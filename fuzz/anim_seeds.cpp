/*
 * Builds one objects file with a bank, a skin and a path, so each reader of the target has an
 * object meant for it. The order of the add calls matters, because objects are found by index.
 */
#include "seeds.h"
#include "testkit/anim_builders.h"

TARNEK_FUZZ_SEEDS(anim_fuzz) {
    testkit::ObjectsBuilder b;
    testkit::SequenceGroup bank;
    bank.bank = testkit::make_bank(4, 3, true);
    bank.streams[{0, 1}].key_chunk = 2;
    b.add("bank", "AnimationSequenceGroup").contents(bank.bytes());

    qb::Transform bone;
    // This is object 1 and the mesh object 2, the neighbour the target passes to read_skin.
    // Ref::local(3) points ahead to "Hip".
    const auto deform = b.add("deform", "ActorDeformInfo")
                            .contents(testkit::DeformInfo().bones({bone, bone}).bytes())
                            .links(testkit::deform_links({testkit::Ref::local(3), std::nullopt}));
    (void)deform;
    const auto mesh = b.add("mesh", "Mesh\\Standard");
    b.add("Hip", "Actor");
    const auto weights = b.add("DeformHipVertexData", "DataChannel\\UnitFloats")
                             .contents(testkit::weight_channel({1, 2, 3, 4}, 2));
    b.object(mesh.index()).children({weights});

    qb::AnimPath path;
    path.positions = {{0, 0, 0, 0}, {1, 10, 0, 0}, {2, 10, 10, 0}};
    path.rotations = {{0, 0, 0, 0, 1}, {2, 0, 0, 1, 0}};
    b.add("path", "AnimationStreamPlayer").contents(testkit::StreamPlayer().path(path).bytes());
    return {b.bytes()};
}
