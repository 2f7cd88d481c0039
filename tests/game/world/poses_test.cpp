#include <gtest/gtest.h>

#include "assets/anim.h"
#include "game/world/world.h"
#include "testkit/anim_builders.h"
#include "testkit/game_builders.h"

namespace {

using game::GameObject;

// Channels Pelvis, Arm, Head; sequence 0 moves Pelvis along x, sequence 1
// moves Arm along y, sequence 2 moves both.
qb::AnimBank make_bank() {
    qb::AnimBank bank;
    for (const char* name : {"Pelvis", "Arm", "Head"}) {
        qb::AnimChannel c;
        c.name = name;
        bank.channels.push_back(c);
    }
    auto stream = [](std::uint16_t channel, int axis) {
        qb::AnimSequence::Stream s;
        s.channel = channel;
        qb::PositionKey a{0, 0, 0, 0}, b{1, 0, 0, 0};
        b[1 + axis] = 10.0f;
        s.positions = {a, b};
        s.rotations = {{0, 0, 0, 0, 1}};
        return s;
    };
    qb::AnimSequence s0, s1, s2;
    s0.streams = {stream(0, 0)};
    s1.streams = {stream(1, 1)};
    s2.streams = {stream(0, 2), stream(1, 2)};
    bank.sequences = {s0, s1, s2};
    return bank;
}

// The bank as a world reads it from data, encoded by the anim builders.
qb::AnimBank stored_bank() {
    testkit::SequenceGroup desc;
    desc.bank = make_bank();
    testkit::SampleData d;
    d.object("Moves", "AnimationSequenceGroup").contents(desc.bytes());
    testkit::GameFolder folder;
    folder.add("B", d);
    auto world = testkit::make_world(folder);
    const qb::ObjectsFile* file = world->data.file("B");
    return qb::read_anim_bank(*file, file->objects.at(0));
}

class Poses : public ::testing::Test {
protected:
    Poses() : world_(testkit::make_world(folder_)), w(*world_) {
        f = actor(nullptr, "F", "Actor\\Creature\\QRV2Fighter");
        f->has_fighter_stats = true;
        f->anim_bank = &bank;
        pelvis = actor(f, "Pelvis");
        arm = actor(pelvis, "Arm");
        head = actor(f, "Head");
    }
    GameObject* actor(GameObject* parent, const char* name, const char* path = "Actor") {
        GameObject* o = w.create_child(parent, name, path);
        o->is_actor = true;
        return o;
    }
    float x(const GameObject* o) const { return o->local.m[9]; }
    float y(const GameObject* o) const { return o->local.m[10]; }
    float z(const GameObject* o) const { return o->local.m[11]; }

    qb::AnimBank bank = stored_bank();
    testkit::GameFolder folder_;
    std::unique_ptr<game::World> world_;
    game::World& w;
    GameObject* f = nullptr;
    GameObject* pelvis = nullptr;
    GameObject* arm = nullptr;
    GameObject* head = nullptr;
};

TEST_F(Poses, NoSequenceLeavesTheObjects) {
    pelvis->local.m[9] = 3.0f;
    w.validate_animation(*f);
    EXPECT_TRUE(f->pose_valid);
    EXPECT_TRUE(w.pose_of(*f).empty());
    EXPECT_EQ(x(pelvis), 3.0f);
    EXPECT_TRUE(w.current_pose(*f).empty());
}

TEST_F(Poses, ASequencePosesTheSkeletonRelativeToParents) {
    f->anim_sequence = 2;
    f->anim_time = 0.5f;
    w.pose_skeleton(*f);
    ASSERT_EQ(w.pose_of(*f).size(), 3u);
    const auto expected = bank.pose(bank.sequences[2], 0.5f, false);
    EXPECT_EQ(w.pose_of(*f)[0].m, expected[0].m);
    EXPECT_EQ(z(pelvis), expected[0].m[11]);
    // Arm hangs under Pelvis: its local placement is the model one less Pelvis.
    EXPECT_FLOAT_EQ(z(arm), expected[1].m[11] - expected[0].m[11]);
    const auto back = w.current_pose(*f);
    EXPECT_FLOAT_EQ(back[1].m[11], expected[1].m[11]);
}

struct BlendCase {
    float weight;
    int shown;  // 0 the initial capture, 1 the final
};

TEST_F(Poses, BlendWeightIsClamped) {
    const BlendCase cases[] = {{1.5f, 1}, {-2.0f, 0}, {1.0f, 1}, {0.0f, 0}};
    for (const BlendCase& c : cases) {
        f->anim_blending = true;
        f->blend_from_sequence = 0;
        f->blend_from_time = 1.0f;
        f->blend_to_sequence = 1;
        f->blend_to_time = 1.0f;
        f->anim_time = c.weight;
        w.pose_skeleton(*f);
        const auto expected = bank.pose(bank.sequences[std::size_t(c.shown)], 1.0f, false);
        ASSERT_EQ(w.pose_of(*f).size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(w.pose_of(*f)[i].m, expected[i].m) << c.weight << " " << i;
    }
}

TEST_F(Poses, InvalidBlendSequencesNeverIndexTheBank) {
    f->anim_blending = true;
    f->blend_from_sequence = 7;
    f->blend_to_sequence = -5;
    f->anim_sequence = 99;
    pelvis->local.m[9] = 4.0f;
    w.pose_skeleton(*f);
    EXPECT_TRUE(w.pose_of(*f).empty());
    EXPECT_EQ(x(pelvis), 4.0f);
    // A valid main sequence is used; the deciding one stays the invalid target.
    f->anim_sequence = 0;
    f->anim_time = 1.0f;
    w.pose_skeleton(*f);
    EXPECT_EQ(x(pelvis), 10.0f);
}

TEST_F(Poses, APreludeWithoutACapturedPoseJumps) {
    f->anim_sequence = 0;
    f->anim_prelude = true;
    f->anim_prelude_time = 1.0f;
    f->anim_time = 0.25f;
    w.pose_skeleton(*f);
    EXPECT_EQ(x(pelvis), 10.0f);
    f->creature_mut().prelude_pose = bank.pose(bank.sequences[0], 0.0f, false);
    w.pose_skeleton(*f);
    EXPECT_FLOAT_EQ(x(pelvis), 2.5f);
}

// The pose is made when first read, from the state the skeleton was posed
// in: what changes after the posing (an activation sets the sequence and
// time without posing) shows only at the next posing.
TEST_F(Poses, APoseReadLaterIsTheOneOfItsPosing) {
    f->anim_sequence = 2;
    f->anim_time = 0.5f;
    w.pose_skeleton(*f);
    f->anim_sequence = 1;
    f->anim_time = 1.0f;
    const auto expected = bank.pose(bank.sequences[2], 0.5f, false);
    ASSERT_EQ(w.pose_of(*f).size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(w.pose_of(*f)[i].m, expected[i].m) << i;

    f->anim_blending = true;
    f->blend_from_sequence = 0;
    f->blend_from_time = 1.0f;
    f->blend_to_sequence = 1;
    f->blend_to_time = 1.0f;
    f->anim_time = 0.5f;
    w.pose_skeleton(*f);
    const auto blended = qb::blend_poses(bank.pose(bank.sequences[0], 1.0f, false),
                                         bank.pose(bank.sequences[1], 1.0f, false), 0.5f);
    f->anim_blending = false;
    f->anim_time = 0.0f;
    f->blend_to_time = 0.0f;
    ASSERT_EQ(w.pose_of(*f).size(), blended.size());
    for (std::size_t i = 0; i < blended.size(); ++i) EXPECT_EQ(w.pose_of(*f)[i].m, blended[i].m) << i;

    // A prelude from a captured pose: capturing another one later changes
    // nothing already posed.
    f->anim_sequence = 0;
    f->anim_prelude = true;
    f->anim_prelude_time = 1.0f;
    f->anim_time = 0.25f;
    f->creature_mut().prelude_pose = bank.pose(bank.sequences[0], 0.0f, false);
    w.pose_skeleton(*f);
    const auto from_capture =
        qb::blend_poses(f->creature().prelude_pose, bank.pose(bank.sequences[0], 1.0f, false), 0.25f);
    f->creature_mut().prelude_pose = bank.pose(bank.sequences[2], 1.0f, false);
    ASSERT_EQ(w.pose_of(*f).size(), from_capture.size());
    for (std::size_t i = 0; i < from_capture.size(); ++i) EXPECT_EQ(w.pose_of(*f)[i].m, from_capture[i].m) << i;
}

// An object that follows the pose below objects that do not gets its local
// placement against all of them: their placements are made on demand, from
// the top down.
TEST_F(Poses, AFollowerBelowObjectsThatDoNotFollowIsPlacedAgainstThem) {
    GameObject* hip = actor(f, "Hip");
    hip->local.m[9] = 5.0f;
    GameObject* knee = actor(hip, "Knee");
    knee->local.m[10] = 3.0f;
    GameObject* low_arm = actor(knee, "Arm");
    GameObject* hand = actor(low_arm, "Hand");
    hand->local.m[11] = 1.0f;
    f->anim_sequence = 2;
    f->anim_time = 1.0f;
    w.pose_skeleton(*f);
    EXPECT_EQ(x(low_arm), -5.0f);
    EXPECT_EQ(y(low_arm), -3.0f);
    EXPECT_EQ(z(low_arm), 10.0f);
    // Neither the objects above nor the one below are moved.
    EXPECT_EQ(x(hip), 5.0f);
    EXPECT_EQ(y(knee), 3.0f);
    EXPECT_EQ(z(hand), 1.0f);
    const auto back = w.current_pose(*f);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[1].m[11], 10.0f);
}

TEST_F(Poses, OnlyAPelvisNamedExactlySoTurns) {
    f->anim_turn = {0, 0, -1, 0, 1, 0, 1, 0, 0};
    w.validate_animation(*f);
    EXPECT_EQ(pelvis->local.m[0], 0.0f);
    EXPECT_EQ(pelvis->local.m[2], -1.0f);
    EXPECT_EQ(f->anim_turn, (std::array<float, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));

    pelvis->name = "pelvis";
    pelvis->local = {};
    f->pose_valid = false;
    f->anim_turn = {0, 0, -1, 0, 1, 0, 1, 0, 0};
    w.validate_animation(*f);
    EXPECT_EQ(pelvis->local.m, qb::Transform{}.m);
    EXPECT_EQ(f->anim_turn, (std::array<float, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    // Valid already: nothing happens.
    f->anim_turn[0] = 2.0f;
    w.validate_animation(*f);
    EXPECT_EQ(f->anim_turn[0], 2.0f);
}

TEST_F(Poses, ManagersBindTheFirstMatchAndKeepTheirBindings) {
    GameObject* rig = actor(nullptr, "Rig");
    GameObject* mgr = w.create_child(rig, "Manager", "AnimationSequenceManager");
    GameObject* group = w.create_child(rig, "Group", "Folder");  // not an actor, searched below
    GameObject* first_arm = actor(group, "Arm");
    GameObject* second_arm = actor(rig, "Arm");
    w.manager_activate(*mgr, &bank, 1, false, 0.0f);
    ASSERT_EQ(mgr->creature().manager_channels.size(), 3u);
    EXPECT_EQ(mgr->creature().manager_channels[1], first_arm);
    EXPECT_EQ(mgr->creature().manager_channels[0], nullptr);
    EXPECT_TRUE(first_arm->manager_driven);
    EXPECT_FALSE(second_arm->manager_driven);
    EXPECT_EQ(mgr->anim_activations, 1u);

    w.manager_set_time(*mgr, 1.0f);
    EXPECT_EQ(y(first_arm), 10.0f);

    // The same bank: the bindings stay even though the tree changed.
    group->children.clear();
    w.manager_activate(*mgr, &bank, 1, false, 0.0f);
    EXPECT_EQ(mgr->creature().manager_channels[1], first_arm);

    // A prelude blends from the old placements to the sequence's.
    first_arm->local = {};
    w.manager_activate(*mgr, &bank, 1, true, 1.0f);
    EXPECT_EQ(mgr->anim_sequence, -1);
    EXPECT_TRUE(mgr->anim_prelude);
    w.manager_set_time(*mgr, 0.5f);
    EXPECT_FLOAT_EQ(y(first_arm), 5.0f);
}

TEST_F(Poses, ManagerDrivenObjectsFollowOnlyTheDecidingSequence) {
    arm->manager_driven = true;
    arm->local.m[9] = 7.0f;
    f->anim_sequence = 0;  // animates Pelvis only
    f->anim_time = 1.0f;
    w.pose_skeleton(*f);
    EXPECT_EQ(x(arm), 7.0f);
    EXPECT_EQ(x(pelvis), 10.0f);
    f->anim_sequence = 2;
    w.pose_skeleton(*f);
    EXPECT_EQ(x(arm), 0.0f);
}

}  // namespace
