// The transform group through the world's call path: coordinate-system
// values and their write-back into objects, moving, turning and aiming
// actors, and the renderer questions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/natives/rotation.h"
#include "game/world/native_call.h"
#include "game/world/world.h"
#include "testkit/fake_ports.h"
#include "testkit/child_test.h"
#include "testkit/anim_builders.h"
#include "testkit/game_builders.h"
#include "testkit/game_scripts.h"
#include "testkit/temp_dir.h"
#include "vm/memory.h"

namespace {

using game::GameObject;
using game::kIdentityRows;
using game::Rows;
using game::Vec3;
using testkit::ScriptFrame;

// Fixture for calling natives by key and comparing what they leave behind. The helpers translate
// between the two places a rotation lives: nine floats at an address in the world's memory, which
// is what scripts pass around, and the first nine floats of an object's local.m.
struct TransformNatives : testing::Test {
    testkit::GameWorld world;
    // Bound to the world held by the member above, so the two declarations must stay in this
    // order.
    game::World& w = *world;

    // Each use makes a new frame, so self and arguments set for one call do not reach the next.
    ScriptFrame frame(std::string_view key) {
        return ScriptFrame(w, key);
    }
    GameObject* actor(const std::string& name, GameObject* parent = nullptr) {
        return w.create_child(parent, name, "Actor");
    }
    // Puts nine floats, 36 bytes, into the world's memory and returns their address. That address
    // is what a native receives as a CCoordinateSystem value. Each call allocates another block,
    // so two values never share storage.
    std::uint32_t rows_value(const Rows& rows) {
        const std::uint32_t a = w.memory.alloc(36, 8);
        std::memcpy(w.memory.ptr(a, 36), rows.data(), 36);
        return a;
    }
    // Copies the rows out of memory. The result is a snapshot: after a further native call it has
    // to be read again.
    Rows rows_at(std::uint32_t address) {
        Rows r;
        std::memcpy(r.data(), w.memory.ptr(address, 36), 36);
        return r;
    }
    // The rows are the actor's X, Y and Z axes, three floats each, in local.m[0] to local.m[8].
    // The translation follows in local.m[9] to local.m[11].
    static Rows rotation(const GameObject* o) {
        Rows r;
        std::copy_n(o->local.m.begin(), 9, r.begin());
        return r;
    }
    static Vec3 translation(const GameObject* o) { return {o->local.m[9], o->local.m[10], o->local.m[11]}; }
    // Expected rotations are built from identity with game::rotate_rows. The angle is in radians,
    // which is why the tests multiply degrees by game::kDegree; axis 0, 1 and 2 are X, Y and Z.
    static Rows turned(int axis, float angle) {
        Rows r = kIdentityRows;
        game::rotate_rows(r, axis, angle);
        return r;
    }
};

// For rotations that went through sine and cosine or a matrix product. Where a native should copy
// rows or leave them alone, the tests use EXPECT_EQ instead, so that even a rounding change shows.
void expect_rows_near(const Rows& got, const Rows& want, float tolerance = 1e-6f) {
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "element " << i;
}

// Address 0 stands for a missing coordinate system. The two natives treat it differently: the
// assignment operator keeps the rows it has, while Set falls back to identity. Given a real value,
// Set copies it exactly.
TEST_F(TransformNatives, SetWithNoArgumentResetsWhileAssignmentKeeps) {
    // Any rotation other than identity will do here; starting from identity would hide the
    // difference between keeping and resetting.
    const Rows skew = turned(1, 0.5f);
    const std::uint32_t v = rows_value(skew);
    frame("CObject::CCoordinateSystem::(opp =)(class CCoordinateSystem)").self(v).arg_u32(0, 0).call();
    EXPECT_EQ(rows_at(v), skew);
    frame("CObject::CCoordinateSystem::Set(class CCoordinateSystem)").self(v).arg_u32(0, 0).call();
    EXPECT_EQ(rows_at(v), kIdentityRows);
    frame("CObject::CCoordinateSystem::Set(class CCoordinateSystem)").self(v).arg_u32(0, rows_value(skew)).call();
    EXPECT_EQ(rows_at(v), skew);
    frame("CObject::CCoordinateSystem::Reset()").self(v).call();
    EXPECT_EQ(rows_at(v), kIdentityRows);
    // A value at address 0 is never written.
    frame("CObject::CCoordinateSystem::Reset()").self(0).call();
}

TEST_F(TransformNatives, PointZOfAValue) {
    const Rows skew = turned(0, 0.3f);
    const std::uint32_t v = rows_value(skew);
    // A zero direction gives no axis to point along, so the rows must come back bit for bit.
    frame("CObject::CCoordinateSystem::PointZ(class CVector)").self(v).arg_vec(0, 0, 0, 0).call();
    EXPECT_EQ(rows_at(v), skew);
    frame("CObject::CCoordinateSystem::PointZ(class CVector)").self(v).arg_vec(0, 0, 1, 0).call();
    // The last row, Z, is the requested direction (0, 1, 0). It is parallel to the world's Y, so Y
    // cannot serve as the up direction and the result has Y along (0, 0, 1) and X along (-1, 0,
    // 0), still a right-handed frame.
    EXPECT_EQ(rows_at(v), (Rows{-1, 0, 0, 0, 0, 1, 0, 1, 0}));
    // With a Y of its own, normalised first.
    frame("CObject::CCoordinateSystem::PointZWithY(class CVector,class CVector)")
        .self(v).arg_vec(0, 0, 0, 5).arg_vec(1, 0, 3, 0).call();
    // The directions had lengths 5 and 3. Exact identity shows that neither length survives in the
    // rows.
    EXPECT_EQ(rows_at(v), kIdentityRows);
}

// LocalOrientation hands out a block of memory that is tied to its actor. A turn applied to that
// block must also reach the actor, which an ordinary copy of the rows would not do.
TEST_F(TransformNatives, RotatingTheLocalOrientationTurnsALiveActor) {
    GameObject* a = actor("A");
    const std::uint32_t block = frame("CActor::class CCoordinateSystem LocalOrientation()").self(a->handle).call().result_u32();
    ASSERT_NE(block, 0u);
    EXPECT_EQ(rows_at(block), kIdentityRows);
    // Only the block's address is passed here, not the actor, so the native has to find the owner
    // from the address.
    frame("CObject::CCoordinateSystem::RotateZDeg(float)").self(block).arg_f32(0, 90).call();
    expect_rows_near(rotation(a), turned(2, 90 * game::kDegree));
    // Compared exactly: the actor and its block must hold the same floats, not two separately
    // rounded results.
    EXPECT_EQ(rotation(a), rows_at(block));
    // The same block every time, refreshed from the actor.
    a->local.m = qb::Transform{}.m;
    // The actor was changed directly, behind the block's back. Asking again returns the old
    // address but with the new rows, so a script holding the address sees the refresh too.
    EXPECT_EQ(frame("CActor::class CCoordinateSystem LocalOrientation()").self(a->handle).call().result_u32(), block);
    EXPECT_EQ(rows_at(block), kIdentityRows);
    // A value that is no orientation block changes only itself.
    const std::uint32_t loose = rows_value(kIdentityRows);
    frame("CObject::CCoordinateSystem::RotateXDeg(float)").self(loose).arg_f32(0, 90).call();
    EXPECT_EQ(rotation(a), kIdentityRows);
    // Once the actor is gone, only the value turns.
    const std::uint32_t handle = a->handle;
    w.destroy(a);
    frame("CObject::CCoordinateSystem::RotateXDeg(float)").self(block).arg_f32(0, 90).call();
    EXPECT_EQ(rotation(a), kIdentityRows);
    // The block was identity before this turn and stays usable as a plain value after its actor
    // has gone.
    expect_rows_near(rows_at(block), turned(0, 90 * game::kDegree));
    // The old handle no longer names an actor, so the answer is address 0 and not the block handed
    // out earlier.
    EXPECT_EQ(frame("CActor::class CCoordinateSystem LocalOrientation()").self(handle).call().result_u32(), 0u);
}

// For equal angles the local form turns the opposite way from the parent form: +90 degrees gives
// turned(0, +90) through RotateXDeg and turned(0, -90) through RotateLocalXDeg. Both actors start
// at identity, so only the sign can tell the two apart.
TEST_F(TransformNatives, ParentAndLocalTurnsGoOppositeWays) {
    GameObject* parent_turn = actor("P");
    GameObject* local_turn = actor("L");
    frame("CActor::RotateXDeg(float)").self(parent_turn->handle).arg_f32(0, 90).call();
    frame("CActor::RotateLocalXDeg(float)").self(local_turn->handle).arg_f32(0, 90).call();
    expect_rows_near(rotation(parent_turn), turned(0, 90 * game::kDegree));
    expect_rows_near(rotation(local_turn), turned(0, -90 * game::kDegree));
    GameObject* radians = actor("R");
    // The form without Deg takes radians and keeps the local sign, so -90 degrees here lands on
    // the same rows as +90 degrees about the parent's axis.
    frame("CActor::RotateLocalX(float)").self(radians->handle).arg_f32(0, -90 * game::kDegree).call();
    expect_rows_near(rotation(radians), rotation(parent_turn));
}

// The float is a duration, and one call covers 1/duration of the remaining way. Short durations
// jump straight to the target, and the limit differs: 1.5 still snaps a slide but gives a partial
// turn.
TEST_F(TransformNatives, RotateToAndSlideTo) {
    GameObject* a = actor("A");
    const Rows target = turned(1, 0.9f);
    // 1/1.4 would be about 0.71 of the way, yet the result is the target itself, copied exactly.
    frame("CActor::RotateTo(class CCoordinateSystem,float)").self(a->handle).arg_u32(0, rows_value(target)).arg_f32(1, 1.4f).call();
    EXPECT_EQ(rotation(a), target);
    GameObject* b = actor("B");
    frame("CActor::RotateTo(class CCoordinateSystem,float)").self(b->handle).arg_u32(0, rows_value(target)).arg_f32(1, 1.5f).call();
    // At 1.5 the turn is a real step: 1/1.5 = 2/3 of the way from identity to the target.
    EXPECT_EQ(rotation(b), game::slerp_rotation(kIdentityRows, target, 2.0f / 3.0f));

    frame("CActor::SlideTo(class CVector,float)").self(a->handle).arg_vec(0, 3, 6, 9).arg_f32(1, 1.5f).call();
    // A step of 2/3 would have ended at (2, 4, 6); a duration of 1.5 counts as short for a slide
    // and lands on the target.
    EXPECT_EQ(translation(a), (Vec3{3, 6, 9}));
    frame("CActor::SlideTo(class CVector,float)").self(a->handle).arg_vec(0, 0, 0, 0).arg_f32(1, 3).call();
    // With a duration of 3 one third of the way to the origin is covered: (3, 6, 9) loses (1, 2,
    // 3).
    EXPECT_EQ(translation(a), (Vec3{2, 4, 6}));
    // The plain float version takes a fraction, not a duration: 2 + (6 - 2) * 0.25 = 3.
    EXPECT_EQ(frame("CObject::float SlideTo(float,float,float)").arg_f32(0, 2).arg_f32(1, 6).arg_f32(2, 0.25f).call().result_f32(), 3);
}

// Move adds to the translation along the parent's axes, MoveLocal along the actor's own. The
// quarter turn about Z makes the two give different results.
TEST_F(TransformNatives, Moves) {
    GameObject* a = actor("A");
    a->local = qb::Transform{};
    std::copy_n(turned(2, 90 * game::kDegree).begin(), 9, a->local.m.begin());
    frame("CActor::Move(float,float,float)").self(a->handle).arg_f32(0, 1).arg_f32(1, 2).arg_f32(2, 3).call();
    // The offset is added unchanged although the actor is turned, so its rotation plays no part in
    // Move.
    EXPECT_EQ(translation(a), (Vec3{1, 2, 3}));
    frame("CActor::Move(class CVector)").self(a->handle).arg_vec(0, 1, 1, 1).call();
    EXPECT_EQ(translation(a), (Vec3{2, 3, 4}));
    // Along its own X, which is world Y.
    frame("CActor::MoveLocalX(float)").self(a->handle).arg_f32(0, 2).call();
    // From (2, 3, 4), two units along the actor's X add to world Y: (2, 5, 4).
    EXPECT_NEAR(translation(a)[0], 2, 1e-6f);
    EXPECT_NEAR(translation(a)[1], 5, 1e-6f);
    frame("CActor::MoveLocal(float,float,float)").self(a->handle).arg_f32(0, 0).arg_f32(1, 1).arg_f32(2, 0).call();
    // The actor's own Y is world -X after the quarter turn, so one unit takes x from 2 to 1.
    EXPECT_NEAR(translation(a)[0], 1, 1e-6f);
    // A vector at address 0 is missing: nothing.
    frame("CActor::MoveLocal(class CVector)").self(a->handle).arg_u32(0, 0).call();
    frame("CActor::Move(class CVector)").self(a->handle).arg_u32(0, 0).call();
    EXPECT_NEAR(translation(a)[0], 1, 1e-6f);
    // No move since (2, 3, 4) had a Z part, so 4 is exact.
    EXPECT_EQ(translation(a)[2], 4);
}

// The three floats after the target belong to X, Y and Z. A 0 keeps that axis still, so the upward
// part of the target is ignored and only the heading changes.
TEST_F(TransformNatives, PointZByRotationDegWithLimitsTurnsAboutYOnly) {
    GameObject* a = actor("A");
    frame("CActor::PointZByRotationDeg(class CVector,float,float,float)")
        .self(a->handle).arg_vec(0, 1, 1, 1).arg_f32(1, 0).arg_f32(2, 10).arg_f32(3, 0).call();
    // The heading to (1, 1, 1) is atan2(1, 1), a quarter of pi or 45 degrees. The whole angle is
    // turned in one call, even though the Y argument is 10.
    expect_rows_near(rotation(a), turned(1, 0.7853982f));
    // The target where the actor stands: nothing.
    GameObject* b = actor("B");
    frame("CActor::PointZByRotationDeg(class CVector,float,float,float)")
        .self(b->handle).arg_vec(0, 0, 0, 0).arg_f32(1, 10).arg_f32(2, 10).arg_f32(3, 10).call();
    EXPECT_EQ(rotation(b), kIdentityRows);
}

// Aiming works in world space, but local.m is relative to the parent. The result must be converted
// into the parent's frame, or a child of a turned parent would face the wrong way.
TEST_F(TransformNatives, PointZAtAWorldPoint) {
    GameObject* parent = actor("P");
    std::copy_n(turned(1, 90 * game::kDegree).begin(), 9, parent->local.m.begin());
    GameObject* a = actor("A", parent);
    // This native takes a direction, so no position is subtracted from it; PointZ below takes a
    // point.
    frame("CActor::PointZByDirection(class CVector)").self(a->handle).arg_vec(0, 0, 1, 0).call();
    // The world frame (0, 0, 1), (1, 0, 0), (0, 1, 0) in the parent's frame.
    expect_rows_near(rotation(a), {-1, 0, 0, 0, 0, 1, 0, 1, 0});
    GameObject* b = actor("B");
    // Moved off the origin so that the actor's own position matters: (5, 0, 7) minus (5, 0, 0)
    // points straight along +Z, which is identity. Aiming along the raw point would turn the
    // actor.
    b->local.m[9] = 5;
    frame("CActor::PointZ(class CVector)").self(b->handle).arg_vec(0, 5, 0, 7).call();
    expect_rows_near(rotation(b), kIdentityRows);
}

// A fighter is looked at where its pelvis is, searched level by level;
// anything else where it stands.
TEST_F(TransformNatives, FocalPoints) {
    GameObject* fighter = actor("Fighter");
    fighter->has_fighter_stats = true;
    fighter->local.m[9] = 10;
    GameObject* hips = actor("Hips", fighter);
    // Created first and under the first branch, so a depth-first search would meet this one before
    // the nearer pelvis and answer with z = 99.
    actor("Pelvis", actor("Deep", hips))->local.m[11] = 99;  // a level further down
    // One level higher than the other, so it wins. Its world position is the fighter's x = 10 plus
    // its own y = 2.
    actor("Pelvis", hips)->local.m[10] = 2;
    // Returns the vector behind the address the native answers. An object without a focal point
    // would give address 0, so this is used only with live actors.
    const auto focal = [&](const GameObject* o) {
        const std::uint32_t block = frame("CActor::class CVector FocalPoint()").self(o->handle).call().result_u32();
        return game::read_vec(w.memory, block);
    };
    EXPECT_EQ(focal(fighter), (Vec3{10, 2, 0}));
    GameObject* plain = actor("Plain");
    plain->local.m[9] = -1;
    // This object has no fighter stats, so its pelvis is ignored and its own position counts.
    actor("Pelvis", plain)->local.m[10] = 2;
    EXPECT_EQ(focal(plain), (Vec3{-1, 0, 0}));
    // A new block on every call.
    EXPECT_NE(frame("CActor::class CVector FocalPoint()").self(plain->handle).call().result_u32(),
              frame("CActor::class CVector FocalPoint()").self(plain->handle).call().result_u32());
    EXPECT_EQ(frame("CActor::class CVector FocalPoint()").self(0).call().result_u32(), 0u);

    // Aiming at the fighter aims at its pelvis.
    GameObject* looker = actor("Looker");
    // At the pelvis's height, so the way to (10, 2, 0) is exactly +X and the aim is a pure quarter
    // turn about Y. Aiming at the fighter's origin, (10, 0, 0), would tilt the actor as well.
    looker->local.m[10] = 2;
    frame("CActor::PointZ(class CActor)").self(looker->handle).arg_u32(0, fighter->handle).call();
    expect_rows_near(rotation(looker), turned(1, 90 * game::kDegree));
}

// For the GUI scene the time is its own clock plus the real time gone by since that clock was
// stamped: 500 + (130 - 100) = 530.
TEST_F(TransformNatives, PreciseTime) {
    w.realtime_clock = [] { return 130u; };
    w.gui_ms[0] = 500;
    w.gui_real_ms[0] = 100;
    // The class is only Folder, so it is the name that marks this as the GUI scene.
    GameObject* gui_scene = w.create("GUIScene", "Folder");
    EXPECT_EQ(frame("CScene::dword PreciseTime()").self(gui_scene->handle).call().result_u32(), 530u);
    // Any other scene, or none: the time of the clock in use; always written.
    EXPECT_EQ(frame("CScene::dword PreciseTime()").self(0).call().result_u32(), w.precise_ms_of(nullptr, -1));
}

// The angle natives must undo a single-axis turn: 0.5 radians about an axis reads back as about
// 28.65 degrees for that axis.
TEST_F(TransformNatives, AnglesOfAValue) {
    const char* keys[3] = {"CObject::CCoordinateSystem::float RotationXDeg()",
                           "CObject::CCoordinateSystem::float RotationYDeg()",
                           "CObject::CCoordinateSystem::float RotationZDeg()"};
    for (int axis = 0; axis < 3; ++axis) {
        const float at_zero = frame(keys[axis]).self(0).call().result_f32();
        EXPECT_EQ(at_zero, 0.0f);
        // A missing value answers negative zero for X and Y and positive zero for Z. The
        // comparison above cannot tell them apart, since -0.0 equals 0.0, hence the sign bit.
        EXPECT_EQ(std::signbit(at_zero), axis != 2) << axis;
        const float angle = frame(keys[axis]).self(rows_value(turned(axis, 0.5f))).call().result_f32();
        EXPECT_NEAR(angle, 0.5f / game::kDegree, 1e-4f) << axis;
    }
    EXPECT_NEAR(frame("CObject::float SinDeg(float)").arg_f32(0, 30).call().result_f32(), 0.5f, 1e-7f);
    EXPECT_NEAR(frame("CObject::float CosDeg(float)").arg_f32(0, 60).call().result_f32(), 0.5f, 1e-7f);
    EXPECT_NEAR(frame("CObject::float ATan2Deg(float,float)").arg_f32(0, 1).arg_f32(1, 1).call().result_f32(), 45, 1e-5f);
}

// Vectors are turned in place at their address. The Z turn takes (1, 0, 0) to (0, 1, 0), and
// rotating by the rows of a -90 degree turn brings it back.
TEST_F(TransformNatives, VectorTurns) {
    const std::uint32_t v = w.memory.alloc(12, 8);
    game::write_vec(w.memory, v, {1, 0, 0});
    frame("CObject::CVector::RotateZDeg(float)").self(v).arg_f32(0, 90).call();
    const auto turned_v = game::read_vec(w.memory, v);
    EXPECT_NEAR(turned_v[0], 0, 1e-6f);
    EXPECT_NEAR(turned_v[1], 1, 1e-6f);
    frame("CObject::CVector::Rotate(class CCoordinateSystem)").self(v).arg_u32(0, rows_value(turned(2, -90 * game::kDegree))).call();
    EXPECT_NEAR(game::read_vec(w.memory, v)[0], 1, 1e-6f);
}

TEST_F(TransformNatives, FighterPelvisTurns) {
    GameObject* f = w.create_child(nullptr, "F", "Actor\\Creature\\QRV2Fighter");
    frame("CQRV2Fighter::AnimRotateYDeg(float)").self(f->handle).arg_f32(0, 90).call();
    // The turn goes into anim_turn, apart from the actor's own orientation, which must stay
    // exactly identity.
    expect_rows_near(f->anim_turn, turned(1, 90 * game::kDegree));
    EXPECT_EQ(rotation(f), kIdentityRows);
}

// A renderer object can be asked for even when nothing draws. Without a fake renderer the count is
// 0 although index 0 answers with a handle, so a script cannot conclude from the count that the
// handle is 0.
TEST_F(TransformNatives, Renderers) {
    const std::uint32_t current = frame("CScene::class CRenderer CurrentRenderer()").call().result_u32();
    ASSERT_NE(current, 0u);
    EXPECT_EQ(frame("CScene::class CRenderer CurrentRenderer()").call().result_u32(), current);
    EXPECT_EQ(frame("CScene::class CRenderer AttachedRenderer(int)").arg_u32(0, 0).call().result_u32(), current);
    EXPECT_EQ(frame("CScene::class CRenderer AttachedRenderer(int)").arg_u32(0, 1).call().result_u32(), 0u);
    EXPECT_EQ(frame("CScene::int NumAttachedRenderer()").call().result_u32(), 0u);

    const std::uint32_t v = w.memory.alloc(12, 8);
    game::write_vec(w.memory, v, {1, 2, 3});
    frame("CRenderer::ConvertFromWorldToScreen(class CVector)").arg_u32(0, v).call();
    // With nothing to project through, the vector is overwritten with zeros and not left at its
    // world position.
    EXPECT_EQ(game::read_vec(w.memory, v), (Vec3{0, 0, 0}));
    // Asking for the fake renderer is what raises the count to 1. The lambda gives each component
    // a distinct result: (1, 2, 3) becomes (2, 2, -1).
    testkit::fake_renderer(w).project = [](const Vec3& p) { return Vec3{p[0] * 2, p[1], -1}; };
    EXPECT_EQ(frame("CScene::int NumAttachedRenderer()").call().result_u32(), 1u);
    game::write_vec(w.memory, v, {1, 2, 3});
    frame("CRenderer::ConvertFromWorldToScreen(class CVector)").arg_u32(0, v).call();
    EXPECT_EQ(game::read_vec(w.memory, v), (Vec3{2, 2, -1}));
}

TEST_F(TransformNatives, CameraActorFallsBackToTheViewedFighter) {
    // With neither a renderer camera nor a viewed fighter there is no camera actor.
    EXPECT_EQ(frame("CRenderer::class CActor CameraActor()").call().result_u32(), 0u);
    GameObject* fighter = actor("Fighter");
    GameObject* rig = actor("Rig", fighter);
    actor("Other", fighter);
    // Two levels down but inside the first child, so a depth-first walk reaches it before the
    // fighter's direct child of the same name. A search level by level would pick the other one.
    GameObject* camera = actor("CameraActor", rig);
    actor("CameraActor", fighter);  // later in depth-first order
    w.viewed_fighter = fighter;
    EXPECT_EQ(frame("CRenderer::class CActor CameraActor()").call().result_u32(), camera->handle);
    // A renderer camera that is not in the scene does not count.
    GameObject* own = actor("Own");
    // Marks the object as a template, which keeps it out of the scene. Clearing the flag below is
    // enough for it to take precedence over the fighter's camera.
    own->template_root = true;
    w.renderer_camera = own;
    EXPECT_EQ(frame("CRenderer::class CActor CameraActor()").call().result_u32(), camera->handle);
    own->template_root = false;
    EXPECT_EQ(frame("CRenderer::class CActor CameraActor()").call().result_u32(), own->handle);
}

// The class path must equal AnimationStreamPlayer; a class below it answers false, and so does a
// missing object.
TEST_F(TransformNatives, StreamPlayerClassIsExact) {
    GameObject* player = w.create_child(nullptr, "P", "AnimationStreamPlayer");
    GameObject* below = w.create_child(nullptr, "Q", "AnimationStreamPlayer\\Special");
    const char* test = "CObject::bool IsAnimationStreamPlayer(class CObject)";
    EXPECT_EQ(frame(test).arg_u32(0, player->handle).call().result_u32(), 1u);
    EXPECT_EQ(frame(test).arg_u32(0, below->handle).call().result_u32(), 0u);
    EXPECT_EQ(frame(test).arg_u32(0, 0).call().result_u32(), 0u);
    // Neither has a path from data: the time for a distance is 0.
    const char* time = "CAnimationStreamPlayer::float GetTimeForDistance(float,float)";
    EXPECT_EQ(frame(time).self(below->handle).arg_f32(0, 1).arg_f32(1, 2).call().result_f32(), 0.0f);
    EXPECT_EQ(frame(time).self(player->handle).arg_f32(0, 1).arg_f32(1, 2).call().result_f32(), 0.0f);
}

// Nine elements, each tested: a value 32 bytes below the top writes its
// first eight elements and fails at the ninth.
TEST_F(TransformNatives, ValuePastTheTopFailsAtTheFirstBadElement) {
    ScriptFrame f = frame("CObject::CCoordinateSystem::Reset()");
    // Bytes v to v + 31 are inside memory and hold eight floats. The ninth element starts at v +
    // 32, which is the top itself.
    const std::uint32_t v = w.memory.top() - 32;
    f.self(v);
    try {
        f.call();
        FAIL() << "no error";
    } catch (const vm::MemoryError& e) {
        // The message must name the ninth element's address. A single check of all 36 bytes would
        // report v instead.
        EXPECT_EQ(std::string(e.what()), "vm: bad address " + std::to_string(v + 32));
    }
}

}  // namespace

namespace {

// A data file "T" whose one object is a stream player along +X, reaching
// x = 10 at time `end`.
testkit::WorldFiles stream_player_file(float end) {
    // A position key is time, x, y, z.
    qb::AnimPath path;
    path.positions = {{0, 0, 0, 0}, {end, 10, 0, 0}};
    testkit::SampleData d;
    d.object("Player", "AnimationStreamPlayer").contents(testkit::StreamPlayer().path(path).bytes());
    return {{"T", d.bytes()}};
}

// The paths read for one world stay with it: a later world over other data,
// at whatever addresses, reads its own.
TEST(StreamPlayerPaths, BelongToTheirWorld) {
    // The question is at what time the player is -2.5 units from where it is at time 1. With the
    // end at 1 the speed is 10, so x goes from 10 to 7.5, time 0.75. With the end at 2 the speed
    // is 5, so x goes from 5 to 2.5, time 0.5.
    const float expected[] = {0.75f, 0.5f};
    const float ends[] = {1, 2};
    for (int i = 0; i < 2; ++i) {
        // Destroyed at the end of each pass, so the second world may reuse the first one's
        // addresses. Paths remembered by address alone would then answer 0.75 again.
        testkit::GameWorld world(stream_player_file(ends[i]));
        GameObject* player = world->instantiate_file("T");
        ASSERT_NE(player, nullptr);
        ScriptFrame f(*world, "CAnimationStreamPlayer::float GetTimeForDistance(float,float)");
        f.self(player->handle).arg_f32(0, -2.5f).arg_f32(1, 1).call();
        EXPECT_EQ(f.result_f32(), expected[i]) << i;
    }
}

// A stream player drives an actor: a quarter turn about -Y from its rotation
// keys, positions (0,0,0) at 0, (10,0,0) at 1 and (10,0,10) at 2.
TEST(StreamPlayerPaths, DriveTheActor) {
    qb::AnimPath path;
    path.positions = {{0, 0, 0, 0}, {1, 10, 0, 0}, {2, 10, 0, 10}};
    const float half = 0.70710677f;
    // Time, then the quaternion as x, y, z, w. Both parts are the sine and cosine of 45 degrees,
    // which makes a 90 degree turn; the minus sign puts it about -Y and sends the Z axis to (-1,
    // 0, 0).
    path.rotations = {{0, 0, -half, 0, half}};
    testkit::SampleData d;
    d.object("Player", "AnimationStreamPlayer").contents(testkit::StreamPlayer().path(path).bytes());
    testkit::SampleData e;
    // A player whose contents carry no path, for the last case of this test.
    e.object("Still", "AnimationStreamPlayer").contents(testkit::StreamPlayer().bytes());
    testkit::GameWorld world({{"T", d.bytes()}, {"U", e.bytes()}});
    GameObject* player = world->instantiate_file("T");
    GameObject* still = world->instantiate_file("U");
    ASSERT_NE(player, nullptr);
    ASSERT_NE(still, nullptr);
    // Time 0.5 is halfway along the first stretch, x = 5. Time 3 lies one unit past the last key
    // and the last stretch is carried on at its speed of 10 in z, from 10 to 20.
    const struct {
        const char* what;
        const char* key;
        float time;
        std::array<float, 3> at;
        std::array<float, 3> z;  // the actor's Z axis afterwards
    } cases[] = {
        {"set time", "CAnimationStreamPlayer::SetTime(class CActor,float)", 0.5f, {5, 0, 0}, {-1, 0, 0}},
        // Facing the key reached, which lies ahead along +X.
        {"and point", "CAnimationStreamPlayer::SetTimeAndPointAlongPath(class CActor,float)", 0.5f, {5, 0, 0}, {1, 0, 0}},
        // Past the end the last key lies behind: no aim, the keys' turn stays.
        {"past the end", "CAnimationStreamPlayer::SetTimeAndPointAlongPath(class CActor,float)", 3, {10, 0, 20}, {-1, 0, 0}},
    };
    for (const auto& c : cases) {
        // A new actor for each case, so path_driven and the rotation cannot be left over from the
        // case before.
        GameObject* actor = world->create_child(nullptr, "Driven", "Actor");
        ScriptFrame f(*world, c.key);
        f.self(player->handle).arg_u32(0, actor->handle).arg_f32(1, c.time).call();
        EXPECT_TRUE(actor->path_driven) << c.what;
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(actor->local.m[9 + i], c.at[i], 1e-5f) << c.what << " " << i;
            EXPECT_NEAR(actor->local.m[6 + i], c.z[i], 1e-5f) << c.what << " " << i;
        }
    }
    // No player, or no actor: nothing happens. A path without keys marks the
    // actor and leaves it where it is.
    GameObject* actor = world->create_child(nullptr, "Driven", "Actor");
    actor->local.m[9] = 7;
    ScriptFrame none(*world, "CAnimationStreamPlayer::SetTime(class CActor,float)");
    none.self(0).arg_u32(0, actor->handle).arg_f32(1, 1).call();
    EXPECT_FALSE(actor->path_driven);
    ScriptFrame empty(*world, "CAnimationStreamPlayer::SetTimeAndPointAlongPath(class CActor,float)");
    empty.self(still->handle).arg_u32(0, actor->handle).arg_f32(1, 1).call();
    EXPECT_TRUE(actor->path_driven);
    EXPECT_EQ(actor->local.m[9], 7.0f);
}

}  // namespace

namespace {

// Every transform native, in the order they register.
TEST(TransformGroup, Registered) {
    testkit::GameWorld world;
    std::vector<std::string> keys = {
        "CActor::PointZByDirection(class CVector)",
        "CActor::PointZ(class CActor)",
        "CActor::PointZ(class CVector)",
        "CAnimationStreamPlayer::SetTime(class CActor,float)",
        "CAnimationStreamPlayer::SetTimeAndPointAlongPath(class CActor,float)",
        "CAnimationStreamPlayer::float GetTimeForDistance(float,float)",
        "CObject::bool IsAnimationStreamPlayer(class CObject)",
        "CActor::class CCoordinateSystem LocalOrientation()",
        "CObject::CCoordinateSystem::Reset()",
        "CObject::CCoordinateSystem::(opp =)(class CCoordinateSystem)",
        "CObject::CCoordinateSystem::PointZ(class CVector)",
        "CObject::CCoordinateSystem::PointZWithY(class CVector,class CVector)",
        "CObject::CCoordinateSystem::Set(class CCoordinateSystem)",
        "CObject::CCoordinateSystem::Rotate(class CCoordinateSystem)",
        "CObject::CVector::Rotate(class CCoordinateSystem)",
        "CActor::Move(class CVector)",
        "CActor::PointZByRotationDeg(class CVector,float,float,float)",
        "CActor::Move(float,float,float)",
    };
    // Nine natives exist once per axis, which adds 27 keys to the 18 above; the 18 below make 63.
    for (const char* a : {"X", "Y", "Z"}) {
        const std::string axis = a;
        for (const std::string& family :
             {"CObject::CCoordinateSystem::Rotate" + axis + "Deg(float)",
              "CObject::CCoordinateSystem::RotateLocal" + axis + "Deg(float)", "CActor::Rotate" + axis + "Deg(float)",
              "CActor::RotateLocal" + axis + "Deg(float)", "CActor::RotateLocal" + axis + "(float)",
              "CQRV2Fighter::AnimRotate" + axis + "Deg(float)", "CQRV2Fighter::AnimRotate" + axis + "(float)",
              "CActor::MoveLocal" + axis + "(float)", "CObject::CVector::Rotate" + axis + "Deg(float)"})
            keys.push_back(family);
    }
    for (const char* key : {"CObject::CCoordinateSystem::float RotationXDeg()",
                            "CObject::CCoordinateSystem::float RotationYDeg()",
                            "CObject::CCoordinateSystem::float RotationZDeg()",
                            "CActor::MoveLocal(float,float,float)",
                            "CActor::MoveLocal(class CVector)",
                            "CActor::SlideTo(class CVector,float)",
                            "CActor::RotateTo(class CCoordinateSystem,float)",
                            "CObject::float SlideTo(float,float,float)",
                            "CObject::float SinDeg(float)",
                            "CObject::float CosDeg(float)",
                            "CObject::float ATan2Deg(float,float)",
                            "CScene::class CRenderer CurrentRenderer()",
                            "CScene::int NumAttachedRenderer()",
                            "CScene::class CRenderer AttachedRenderer(int)",
                            "CRenderer::class CActor CameraActor()",
                            "CRenderer::ConvertFromWorldToScreen(class CVector)",
                            "CScene::dword PreciseTime()",
                            "CActor::class CVector FocalPoint()"})
        keys.push_back(key);
    // Guards the list itself: a key dropped from it by accident would otherwise go unnoticed.
    EXPECT_EQ(keys.size(), 63u);
    // Only presence is checked, by exact spelling. The order of the list is not tested.
    for (const std::string& key : keys) EXPECT_TRUE(world->natives.count(key)) << key;
}

// The child of the slide-trace test: one slide with the switch as the parent set it.
TEST(SlideTraceChild, DISABLED_Run) {
    // The DISABLED_ prefix keeps this out of ordinary runs; SlideTrace starts it by name in a
    // process of its own.
    testkit::GameWorld world;
    GameObject* a = world->create_child(nullptr, "Sled", "Actor");
    a->local.m[9] = 1;
    // Two slides, so the second line shows where the first one ended. A duration of 2 covers half
    // the way: (1, 0, 0) goes to (2.5, 2.5, 3).
    for (int i = 0; i < 2; ++i) {
        ScriptFrame(*world, "CActor::SlideTo(class CVector,float)").self(a->handle).arg_vec(0, 4, 5, 6).arg_f32(1, 2).call();
    }
}

// The environment text either unsets the switch with -u or gives it a value, so the result does
// not depend on how the parent was started.
std::string slide_child_stderr(const std::string& environment) {
    return testkit::run_child_test(environment, "SlideTraceChild");
}

// The switch is read once per process, so the slide runs in a child.
TEST(SlideTrace, OneLinePerSlide) {
    EXPECT_EQ(slide_child_stderr("-u TARNEK_DEBUG_SLIDE"), "");
    EXPECT_EQ(slide_child_stderr("TARNEK_DEBUG_SLIDE=1"),
              "[slide 0] Sled from 1.0 0.0 0.0 to 4.0 5.0 6.0 in 2.00\n"
              "[slide 0] Sled from 2.5 2.5 3.0 to 4.0 5.0 6.0 in 2.00\n");
}

}  // namespace
