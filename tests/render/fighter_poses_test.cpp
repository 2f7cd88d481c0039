// The fighter renderer's rules without GL: which pose a frame's animation
// state gives, and which skinned parts a fighter's files hold.
#include <gtest/gtest.h>

#include "render/fighter_renderer.h"
#include "testkit/anim_builders.h"
#include "testkit/fighter_models.h"

namespace {

using render::FighterRenderer;

qb::Transform moved(float x, float y, float z) { return qb::transform_from({x, y, z}, {0, 0, 0, 1}); }

std::array<float, 3> at(const qb::Transform& t) { return {t.m[9], t.m[10], t.m[11]}; }

// "Body" at the origin and "Pelvis" above it. Sequence 0 "Rise" lifts the
// pelvis from height 1 at time 0 to 3 at time 1; sequence 1 "Side" holds it
// at x = 2.
qb::AnimBank rise_and_side() {
    qb::AnimBank bank;
    bank.channels = {{"Body", 0xFFFF, {0, 0, 0}, {0, 0, 0, 1}}, {"Pelvis", 0, {0, 1, 0}, {0, 0, 0, 1}}};
    qb::AnimSequence rise{"Rise", {}};
    rise.streams.push_back({1, {{0, 0, 1, 0}, {1, 0, 3, 0}}, {}});
    qb::AnimSequence side{"Side", {}};
    side.streams.push_back({1, {{0, 2, 1, 0}}, {}});
    bank.sequences = {rise, side};
    return bank;
}

FighterRenderer posed_renderer() {
    FighterRenderer r;
    r.bank = rise_and_side();
    r.skinned = true;
    return r;
}

FighterRenderer::AnimState playing(std::int32_t sequence, float time, std::int32_t serial = 1) {
    FighterRenderer::AnimState s;
    s.sequence = sequence;
    s.time = time;
    s.serial = serial;
    return s;
}

TEST(FighterPoses, AFinishedPoseIsUsedWhenItsSizeFits) {
    FighterRenderer r = posed_renderer();
    const qb::Transform follow = moved(50, 0, 0);
    const std::vector<qb::Transform> fitting{moved(1, 1, 1), moved(2, 2, 2)};
    const std::vector<qb::Transform> short_pose{moved(1, 1, 1)};
    FighterRenderer::AnimState s = playing(0, 0.5f);
    s.follow = &follow;  // not applied to a finished pose
    s.pose = &fitting;
    auto pose = r.take_pose(s);
    ASSERT_TRUE(pose);
    EXPECT_EQ((*pose)[1].m, fitting[1].m);
    EXPECT_EQ(r.last_pose[1].m, fitting[1].m);

    s.pose = &short_pose;  // ignored: the sequence fields count, and follow moves the pose
    pose = r.take_pose(s);
    ASSERT_TRUE(pose);
    EXPECT_EQ(at((*pose)[1]), (std::array<float, 3>{50, 0, 0}));
}

TEST(FighterPoses, MixWeightsAreClamped) {
    const struct {
        const char* name;
        float weight;
        float pelvis_x;
    } cases[] = {{"-0.5 mixes with weight 0", -0.5f, 0}, {"1.7 with weight 1", 1.7f, 2}, {"0.5 half way", 0.5f, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FighterRenderer r = posed_renderer();
        FighterRenderer::AnimState s = playing(-1, c.weight);
        s.mixing = true;
        s.mix_from = 0;
        s.mix_from_time = 0;
        s.mix_to = 1;
        const auto pose = r.take_pose(s);
        ASSERT_TRUE(pose);
        EXPECT_FLOAT_EQ((*pose)[1].m[9], c.pelvis_x);
    }
}

TEST(FighterPoses, AnInvalidSequenceGivesTheBindPose) {
    for (const std::int32_t sequence : {-1, 2}) {
        FighterRenderer r = posed_renderer();
        r.last_pose = {moved(7, 7, 7)};
        EXPECT_FALSE(r.take_pose(playing(sequence, 0)));
        EXPECT_EQ(r.last_pose.size(), 1u);  // untouched
    }
    FighterRenderer unskinned;
    unskinned.bank = rise_and_side();
    EXPECT_FALSE(unskinned.take_pose(playing(0, 0)));
}

TEST(FighterPoses, ASerialChangeThatBlendsFreezesThePoseDrawnLast) {
    FighterRenderer r = posed_renderer();
    auto pose = r.take_pose(playing(0, 0.5f, 1));  // pelvis at (0, 2, 0)
    ASSERT_TRUE(pose);
    EXPECT_EQ(at((*pose)[1]), (std::array<float, 3>{0, 2, 0}));

    FighterRenderer::AnimState s = playing(1, 0.5f, 2);  // blend half way into "Side" at (2, 1, 0)
    s.blending = true;
    s.blend_time = 0;
    pose = r.take_pose(s);
    EXPECT_EQ(at((*pose)[1]), (std::array<float, 3>{1, 1.5f, 0}));

    s.time = 1;  // the same serial: the frozen pose stays the one of the change
    pose = r.take_pose(s);
    EXPECT_EQ(at((*pose)[1]), (std::array<float, 3>{2, 1, 0}));
    s.time = 0;
    pose = r.take_pose(s);
    EXPECT_EQ(at((*pose)[1]), (std::array<float, 3>{0, 2, 0}));
}

TEST(FighterPoses, TheFirstBlendWithNothingDrawnTakesTheNewSequenceAtItsBlendTime) {
    FighterRenderer r = posed_renderer();
    FighterRenderer::AnimState s = playing(0, 0.0f, 5);
    s.blending = true;
    s.blend_time = 0.5f;
    const auto pose = r.take_pose(s);
    EXPECT_EQ(at((*pose)[1]), (std::array<float, 3>{0, 2, 0}));
}

TEST(FighterPoses, FollowPutsThePelvisOnThePlacementAndMovesTheRestWithIt) {
    FighterRenderer r = posed_renderer();
    const qb::Transform follow = moved(10, 0, 0);
    FighterRenderer::AnimState s = playing(0, 1.0f);  // pelvis at (0, 3, 0)
    s.follow = &follow;
    const auto pose = r.take_pose(s);
    EXPECT_EQ(at((*pose)[1]), (std::array<float, 3>{10, 0, 0}));
    EXPECT_EQ(at((*pose)[0]), (std::array<float, 3>{10, -3, 0}));
    EXPECT_EQ(at(r.last_pose[0]), (std::array<float, 3>{10, -3, 0}));
}

TEST(AttachmentPoses, RestPoseAndOverrides) {
    FighterRenderer::Attachment a;
    a.bank = rise_and_side();
    a.bank.channels[0].position = {0, 0, 5};  // kept: parts keep their "Body" channel
    EXPECT_EQ(at(a.take_pose(nullptr)[0]), (std::array<float, 3>{0, 0, 5}));

    FighterRenderer::AttachmentState state;
    state.sequence = 0;  // ignored while there are overrides
    state.time = 1;
    state.overrides = {{"Pelvis", moved(4, 4, 4)}, {"Tail", moved(9, 9, 9)}};
    const auto pose = a.take_pose(&state);
    ASSERT_EQ(pose.size(), 2u);
    EXPECT_EQ(at(pose[1]), (std::array<float, 3>{4, 4, 4}));
    EXPECT_EQ(at(pose[0]), (std::array<float, 3>{0, 0, 5}));

    state.overrides.clear();  // now the sequence plays
    EXPECT_EQ(at(a.take_pose(&state)[1]), (std::array<float, 3>{0, 3, 5}));  // "Rise" at 1, under "Body"
}

// ---- attachment discovery ---------------------------------------------------------

// The standard fighter and the parts added to it, read back.
class Discovery : public ::testing::Test {
protected:
    Discovery() : standard_(testkit::build_standard_fighter(files_)) {}

    // A part: a box mesh of the model weighted (or not) to the bone `top`, a
    // bank of its own with a channel of that name, and a deform record.
    testkit::FighterFiles::Object part(const std::string& top, testkit::FighterFiles::Object top_actor,
                                       bool weighted = true, bool with_bank = true) {
        qb::Mesh mesh;
        testkit::add_box(mesh, {0, 0, 0}, {0.2f, 0.2f, 0.2f});
        const auto m = files_.mesh(top + "Mesh", mesh, std::nullopt,
                                   {{top, testkit::Bytes(mesh.vertices.size(), weighted ? 200 : 0)}});
        if (with_bank) {
            qb::AnimBank bank;
            bank.channels = {{top, 0xFFFF, {0, 0, 0}, {0, 0, 0, 1}}};
            files_.bank(top + "Bank", bank);
        }
        files_.deform(top + "Deform", {{top_actor, qb::Transform{}}});
        return m;
    }

    std::vector<FighterRenderer::Attachment> find() {
        const auto loaded = files_.add_to(world_);
        const qb::ObjectsFile& fighter = *loaded.fighter;
        return render::find_attachments(world_, *loaded.model, files_.model_root.index(), standard_.mesh.index(),
                                        fighter, &fighter.objects[standard_.deform.index()],
                                        &fighter.objects[standard_.bank.index()],
                                        qb::read_anim_bank(fighter, fighter.objects[standard_.bank.index()]));
    }

    testkit::DataWorld world_;
    testkit::FighterFiles files_;
    testkit::StandardFighter standard_;
};

TEST_F(Discovery, TheBodyAloneHasNoParts) { EXPECT_TRUE(find().empty()); }

TEST_F(Discovery, APartTwoLevelsBelowABodyBoneHangsFromIt) {
    const auto mount = files_.actor("Mount", standard_.pelvis);
    part("Shield", files_.actor("Shield", mount));
    const auto found = find();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].root_channel, 1);  // "Pelvis"
    EXPECT_EQ(found[0].root_name, "Mount");
    EXPECT_EQ(found[0].bones.size(), 1u);
    EXPECT_EQ(found[0].bone_channels, (std::vector<std::int32_t>{0}));
    EXPECT_EQ(found[0].mesh.faces.size(), 12u);
}

// A deform record whose weights are all 0 on every mesh, and one whose bone
// no bank names.
TEST_F(Discovery, PartsThatCannotBeCompletedAreDropped) {
    part("Zero", files_.actor("Zero", standard_.pelvis), false);
    part("Orphan", files_.actor("Orphan", standard_.pelvis), true, false);
    EXPECT_TRUE(find().empty());
}

TEST_F(Discovery, TwoDeformRecordsOnOneMeshGiveTwoParts) {
    const auto arm = files_.actor("Arm", standard_.body);
    part("Arm", arm);
    files_.deform("ArmDeformAgain", {{arm, qb::Transform{}}});
    const auto found = find();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].root_name, "Arm");
    EXPECT_EQ(found[0].root_channel, 0);  // "Body"
    EXPECT_EQ(found[1].root_name, "Arm");
}

// Child lists that loop never reach a body bone: the walk stops and the
// part is dropped instead of hanging the load.
TEST_F(Discovery, ARootWalkThatLoopsGivesNoPart) {
    const auto a = files_.actor("LoopA");
    const auto b = files_.actor("LoopB", a);
    files_.fighter_child(a, b);  // LoopB lists LoopA, later in the table than the fighter
    part("Gem", files_.actor("Gem", a));
    EXPECT_TRUE(find().empty());
}

}  // namespace
