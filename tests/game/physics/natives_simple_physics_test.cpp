// The simple physics and grapple natives through the world's call path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <optional>

#include "game/physics/simple_physics.h"
#include "game/world/native_call.h"
#include "game/world/world.h"
#include "testkit/child_test.h"
#include "testkit/game_scripts.h"
#include "testkit/physics_builders.h"

namespace {

using game::GameObject;
using game::Vec3;
using testkit::ScriptFrame;

constexpr float kPi = 3.14159265f;

void expect_near(const Vec3& got, const Vec3& want, float tolerance = 1e-5f) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "component " << i;
}

// Builds the chain Scene, A, P in a fresh world for each test; P is the property under test and A
// the actor it moves. w is bound to *world, so world must stay declared before it.
struct PhysicsNatives : testing::Test {
    testkit::GameWorld world;
    game::World& w = *world;
    GameObject* scene = nullptr;
    GameObject* actor = nullptr;
    GameObject* prop = nullptr;

    PhysicsNatives() {
        scene = w.create_child(nullptr, "Scene", "Actor");
        w.scene_roots.push_back(scene);
        actor = w.create_child(scene, "A", "Actor");
        prop = w.create_child(actor, "P", "Physics\\Simple");
    }
    game::SimplePhysics& s() { return w.simple_physics->state(prop); }
    ScriptFrame frame(std::string_view key) { return ScriptFrame(w, key); }
    // The floats go to the native's parameters in order.
    void call(std::string_view key, std::initializer_list<float> args, GameObject* self = nullptr) {
        // A null self stands for prop here, so this helper cannot send a null object; tests that
        // need one use frame(key).self(0) themselves.
        ScriptFrame f(w, key);
        f.self((self ? self : prop)->handle);
        std::size_t i = 0;
        for (float a : args) f.arg_f32(i++, a);
        f.call();
    }
    void call_vec(std::string_view key, float x, float y, float z) {
        frame(key).self(prop->handle).arg_vec(0, x, y, z).call();
    }
    Vec3 read(std::uint32_t address) { return game::read_vec(w.memory, address); }
};

TEST_F(PhysicsNatives, PhysicsByIndex) {
    // This property has another physics class and still takes index 1, so the index counts the
    // actor's physics children in creation order, not just the simple ones.
    GameObject* second = w.create_child(actor, "Q", "Physics\\MomentumMonitor");
    // The index goes in as an unsigned word, so -1 travels as 0xFFFFFFFF and must be answered with
    // 0, like the 2 that is past the end.
    auto physics = [&](int i, std::uint32_t self) {
        return frame("CActor::class CPhysics Physics(int)").self(self).arg_u32(0, std::uint32_t(i)).call().result_u32();
    };
    EXPECT_EQ(physics(0, actor->handle), prop->handle);
    EXPECT_EQ(physics(1, actor->handle), second->handle);
    EXPECT_EQ(physics(2, actor->handle), 0u);
    EXPECT_EQ(physics(-1, actor->handle), 0u);
    EXPECT_EQ(physics(0, 0), 0u);
}

// The actor's physics_enabled and the property's own enabled are separate flags. Each is cleared
// before it is set, so the check after the enabling call cannot pass on a starting value.
TEST_F(PhysicsNatives, Switches) {
    frame("CActor::DisablePhysics()").self(actor->handle).call();
    EXPECT_FALSE(actor->physics_enabled);
    frame("CActor::EnablePhysics()").self(actor->handle).call();
    EXPECT_TRUE(actor->physics_enabled);
    frame("CPhysics::Disable()").self(prop->handle).call();
    EXPECT_FALSE(s().enabled);
    frame("CPhysics::Enable()").self(prop->handle).call();
    EXPECT_TRUE(s().enabled);
}

TEST_F(PhysicsNatives, Setters) {
    call("CSimplePhysics::SetMomentum(float,float,float)", {1, 2, 3});
    EXPECT_EQ(s().momentum, (Vec3{1, 2, 3}));
    call_vec("CSimplePhysics::SetMomentum(class CVector)", 4, 5, 6);
    EXPECT_EQ(s().momentum, (Vec3{4, 5, 6}));
    call("CSimplePhysics::SetAcceleration(float,float,float)", {7, 8, 9});
    EXPECT_EQ(s().acceleration, (Vec3{7, 8, 9}));
    call_vec("CSimplePhysics::SetAcceleration(class CVector)", -1, -2, -3);
    EXPECT_EQ(s().acceleration, (Vec3{-1, -2, -3}));
    call_vec("CSimplePhysics::IncrementMomentum(class CVector)", 1, 1, 1);
    EXPECT_EQ(s().momentum, (Vec3{5, 6, 7}));
    const std::pair<const char*, float game::SimplePhysics::*> floats[] = {
        {"CSimplePhysics::SetMomentumLostOnBounce(float)", &game::SimplePhysics::lost_on_bounce},
        {"CSimplePhysics::SetMomentumMultiplierOnBounce(float)", &game::SimplePhysics::multiplier_on_bounce},
        {"CSimplePhysics::SetMomentumVariationOnBounce(float)", &game::SimplePhysics::variation_on_bounce},
        {"CSimplePhysics::SetWeight(float)", &game::SimplePhysics::weight},
    };
    float v = 0.5f;
    for (const auto& [key, field] : floats) {
        SCOPED_TRACE(key);
        call(key, {v});
        EXPECT_EQ(s().*field, v);
        v += 1.0f;
    }
}

// Momentum() hands back an address in world memory, not a vector. The block behind it is used
// again on the next call, so a result must be read before that call overwrites it.
TEST_F(PhysicsNatives, MomentumBlockIsTheWorldsOwn) {
    const char* key = "CSimplePhysics::class CVector Momentum()";
    call("CSimplePhysics::SetMomentum(float,float,float)", {1, 2, 3});
    const std::uint32_t first = frame(key).self(prop->handle).call().result_u32();
    call("CSimplePhysics::SetMomentum(float,float,float)", {4, 5, 6});
    const std::uint32_t second = frame(key).self(prop->handle).call().result_u32();
    EXPECT_NE(first, 0u);
    EXPECT_EQ(first, second);
    EXPECT_EQ(read(second), (Vec3{4, 5, 6}));
    // A null object still gets the block's address, with the vector in it set to zero, so the
    // result can be read through even then.
    EXPECT_EQ(frame(key).self(0).call().result_u32(), first);
    EXPECT_EQ(read(first), (Vec3{0, 0, 0}));
    // Another world has a block of its own.
    testkit::GameWorld other;
    EXPECT_EQ(other->simple_physics->momentum_block, 0u);
    ScriptFrame(*other, key).self(0).call();
    EXPECT_NE(other->simple_physics->momentum_block, 0u);
}

TEST_F(PhysicsNatives, GetMomentumAndLength) {
    call("CSimplePhysics::SetMomentum(float,float,float)", {3, 4, 0});
    EXPECT_EQ(frame("CSimplePhysics::float MomentumLength()").self(prop->handle).call().result_f32(), 5.0f);
    EXPECT_EQ(frame("CSimplePhysics::float MomentumLength()").self(0).call().result_f32(), 0.0f);
    ScriptFrame f(w, "CPhysics::GetMomentum(class CVector)");
    // The 9s are there to be overwritten: the parameter serves as output, and a 9 left over would
    // show that the native did not write it.
    f.self(prop->handle).arg_vec(0, 9, 9, 9).call();
    std::uint32_t address = 0;
    // The parameter slot holds the 32-bit address of the vector, not its floats, so the address is
    // read first and the vector through it. The frame has a name because its slot is read after
    // the call.
    std::memcpy(&address, w.memory.ptr(f.frame() + std::uint32_t(f.params()[0].offset), 4), 4);
    EXPECT_EQ(read(address), (Vec3{3, 4, 0}));
    ScriptFrame none(w, "CPhysics::GetMomentum(class CVector)");
    none.self(0).arg_vec(0, 9, 9, 9).call();
    std::memcpy(&address, w.memory.ptr(none.frame() + std::uint32_t(none.params()[0].offset), 4), 4);
    EXPECT_EQ(read(address), (Vec3{0, 0, 0}));
}

TEST_F(PhysicsNatives, LengthChanges) {
    struct Case {
        const char* key;
        Vec3 before;
        float argument;
        Vec3 after;
    };
    // The float increment changes the length and keeps the direction: {3, 4, 0} has length 5, so
    // adding 5 gives {6, 8, 0}. The length stops at zero, so {0, 3, 0} with -5 does not turn into
    // {0, -2, 0}, and a zero vector has no direction to grow along. The cap shortens only longer
    // vectors: {12, 16, 0}, length 20, is halved for a cap of 10. In the last row, scaling by the
    // length would divide by zero.
    const Case cases[] = {
        {"CSimplePhysics::IncrementMomentum(float)", {0, 3, 0}, -5, {0, 0, 0}},
        {"CSimplePhysics::IncrementMomentum(float)", {0, 0, 0}, 2, {0, 0, 0}},
        {"CSimplePhysics::IncrementMomentum(float)", {3, 4, 0}, 5, {6, 8, 0}},
        {"CSimplePhysics::IncrementMomentum(float)", {3, 4, 0}, -5, {0, 0, 0}},
        {"CSimplePhysics::CapMomentum(float)", {3, 4, 0}, 10, {3, 4, 0}},
        {"CSimplePhysics::CapMomentum(float)", {12, 16, 0}, 10, {6, 8, 0}},
        {"CSimplePhysics::CapMomentum(float)", {0, 0, 0}, -1, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.argument));
        s().momentum = c.before;
        call(c.key, {c.argument});
        expect_near(s().momentum, c.after);
    }
}

TEST_F(PhysicsNatives, LocalNativesTurnByTheActor) {
    // The three vectors are the rows of the actor's rotation, the world directions of its local x,
    // y and z. Local z therefore adds along world x, and 2 along local x adds {0, 0, -2}.
    testkit::PhysicsScene::turn(actor, {0, 0, -1}, {0, 1, 0}, {1, 0, 0});  // a quarter turn about y
    call("CSimplePhysics::IncrementMomentumLocalZ(float)", {1});
    expect_near(s().momentum, {1, 0, 0});
    call("CSimplePhysics::IncrementMomentumLocalX(float)", {2});
    expect_near(s().momentum, {1, 0, -2});
    call("CSimplePhysics::IncrementMomentumLocalY(float)", {3});
    expect_near(s().momentum, {1, 3, -2});
    call("CSimplePhysics::SetMomentumLocal(float,float,float)", {1, 0, 0});
    expect_near(s().momentum, {0, 0, -1});
    // A property without an actor is left alone.
    GameObject* loose = w.create_child(nullptr, "Loose", "Physics\\Simple");
    // Without an actor there is no rotation to turn by, so the call must do nothing and not take
    // local z as world z.
    call("CSimplePhysics::IncrementMomentumLocalZ(float)", {1}, loose);
    EXPECT_EQ(w.simple_physics->state(loose).momentum, (Vec3{0, 0, 0}));
}

TEST_F(PhysicsNatives, DeltaTickOnlyForSimplePhysicsOncePerMs) {
    s().momentum = {1, 0, 0};
    w.scene_ms = 4;
    frame("CPhysics::DeltaTick(float)").self(prop->handle).call();
    // A second tick in the same millisecond adds nothing. Momentum 1 over 4 ms puts the actor at x
    // = 4, and a repeat that counted would put it at 8.
    frame("CPhysics::DeltaTick(float)").self(prop->handle).call();
    EXPECT_EQ(actor->local.m[9], 4.0f);
    GameObject* monitor = w.create_child(actor, "M", "Physics\\MomentumMonitor");
    w.scene_ms = 8;
    frame("CPhysics::DeltaTick(float)").self(monitor->handle).call();
    EXPECT_EQ(actor->local.m[9], 4.0f);
    EXPECT_FALSE(w.simple_physics->states.count(monitor));
}

// ---- grapple ---------------------------------------------------------------------------

struct GrappleNatives : testing::Test {
    testkit::PhysicsScene scene;
    game::World& w = scene.world();

    GameObject* fighter(const std::string& name) {
        GameObject* f = scene.actor(name, nullptr, "Actor\\Creature\\QRV2Fighter");
        f->has_fighter_stats = true;
        return f;
    }
    void call(const char* key, GameObject* self, GameObject* target, std::optional<float> k = {}) {
        ScriptFrame f(w, key);
        f.self(self ? self->handle : 0).arg_u32(0, target ? target->handle : 0);
        if (k) f.arg_f32(1, *k);
        f.call();
    }
    static Vec3 position(const qb::Transform& t) { return {t.m[9], t.m[10], t.m[11]}; }
};

TEST_F(GrappleNatives, RotateToFace) {
    GameObject* self = scene.actor("Self");
    GameObject* ahead = scene.actor("Ahead");
    GameObject* side = scene.actor("Side");
    // Ahead is 5 up and 10 along z. Height must not tilt the actor, so it already faces this
    // target and its rotation stays the identity.
    testkit::PhysicsScene::move(ahead, {0, 5, 10});
    testkit::PhysicsScene::move(side, {10, -3, 0});
    const char* key = "CActor::RotateToFace(class CActor,float)";
    call(key, self, ahead, 1);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(self->local.m[i], qb::Transform{}.m[i], 1e-6f);
    call(key, self, side, 1.4f);  // below 1.5: the whole turn
    expect_near({self->local.m[6], self->local.m[7], self->local.m[8]}, {1, 0, 0});
    // k = 4: a quarter of the way per call.
    call(key, self, ahead, 1);
    // The actor starts from yaw 0 again after facing Ahead. Side lies a quarter turn away, and a
    // quarter of pi / 2 is pi / 8.
    call(key, self, side, 4);
    // Elements 6 and 8 are the x and z of the third row, the actor's facing direction, so this
    // gives its yaw about y.
    const float a = std::atan2(self->local.m[6], self->local.m[8]);
    EXPECT_NEAR(a, kPi / 8, 1e-4f);
    call(key, nullptr, side, 1);  // no self: nothing
    call(key, self, nullptr, 1);
    EXPECT_NEAR(std::atan2(self->local.m[6], self->local.m[8]), kPi / 8, 1e-4f);
}

TEST_F(GrappleNatives, CentreOfGravityFollowLandsOnTheTarget) {
    GameObject* f = fighter("F");
    testkit::PhysicsScene::move(f, {3, 0, -2});
    // With the fighter itself moved and turned, the pelvis needs a local transform worked out
    // through the fighter's placement; copying the target's placement into it would miss.
    testkit::PhysicsScene::turn(f, {0, 0, -1}, {0, 1, 0}, {1, 0, 0});
    GameObject* pelvis = scene.actor("Pelvis", f);
    GameObject* target = scene.actor("T");
    testkit::PhysicsScene::move(target, {-4, 6, 1});
    call("CQRV2Fighter::AnimCenterOfGravityFollow(class CActor)", f, target);
    const qb::Transform placed = pelvis->world();
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(placed.m[i], target->world().m[i], 1e-5f) << i;
}

TEST_F(GrappleNatives, HeadFollowLandsTheAnchorOnTheTarget) {
    GameObject* f = fighter("F");
    testkit::PhysicsScene::move(f, {1, 0, 1});
    GameObject* pelvis = scene.actor("Pelvis", f);
    GameObject* neck = scene.actor("Neck", pelvis);
    testkit::PhysicsScene::move(neck, {0, 2, 0});
    GameObject* anchor = scene.actor("HeadAnchor", neck);
    // The anchor sits 2.5 up and 0.25 along z from the pelvis. In the target's turned axes that
    // offset is {0.25, 2.5, 0}, so with neck and anchor left as they are, the pelvis has to land
    // at {6.75, 0.5, -2} for the anchor to reach {7, 3, -2}.
    testkit::PhysicsScene::move(anchor, {0, 0.5f, 0.25f});
    GameObject* target = scene.actor("T");
    testkit::PhysicsScene::move(target, {7, 3, -2});
    testkit::PhysicsScene::turn(target, {0, 0, -1}, {0, 1, 0}, {1, 0, 0});
    call("CQRV2Fighter::AnimHeadFollow(class CActor)", f, target);
    const qb::Transform placed = anchor->world();
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(placed.m[i], target->world().m[i], 1e-5f) << i;
}

TEST_F(GrappleNatives, PrepareHeadAnchorMovesOnlyItsTranslation) {
    GameObject* f = fighter("F");
    testkit::PhysicsScene::move(f, {0, 1, 0});
    GameObject* neck = scene.actor("Neck", f);
    GameObject* anchor = scene.actor("HeadAnchor", neck);
    // The anchor gets a rotation of its own, whose first row {0, 1, 0} must survive. The fighter
    // stands one unit up, so the local translation needed is {2, 1, 2}.
    testkit::PhysicsScene::turn(anchor, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1});
    GameObject* target = scene.actor("T");
    testkit::PhysicsScene::move(target, {2, 2, 2});
    call("CQRV2Fighter::AnimPrepareHeadAnchorForPreludeToFollow(class CActor)", f, target);
    expect_near(position(anchor->world()), {2, 2, 2});
    EXPECT_EQ(anchor->local.m[0], 0.0f);
    EXPECT_EQ(anchor->local.m[1], 1.0f);
}

TEST_F(GrappleNatives, MissingBonesMoveNothing) {
    GameObject* f = fighter("F");
    GameObject* target = scene.actor("T");
    testkit::PhysicsScene::move(target, {2, 2, 2});
    GameObject* pelvis = scene.actor("Pelvis", f);  // no head anchor anywhere
    call("CQRV2Fighter::AnimHeadFollow(class CActor)", f, target);
    EXPECT_EQ(pelvis->local.m, qb::Transform{}.m);
    GameObject* bare = fighter("Bare");  // no pelvis
    call("CQRV2Fighter::AnimCenterOfGravityFollow(class CActor)", bare, target);
    call("CQRV2Fighter::AnimHeadFollow(class CActor)", bare, target);
    EXPECT_EQ(bare->local.m, qb::Transform{}.m);
}

// GoogleTest skips DISABLED_ tests in an ordinary run; this one is the body that GrappleTraces
// runs in a child process. It checks nothing itself: what it prints is compared there.
TEST(FollowTraceChild, DISABLED_Run) {
    testkit::PhysicsScene scene;
    GameObject* f = scene.actor("F", nullptr, "Actor\\Creature\\QRV2Fighter");
    f->has_fighter_stats = true;
    GameObject* pelvis = scene.actor("Pelvis", f);
    testkit::PhysicsScene::move(scene.actor("HeadAnchor", pelvis), {0, 1, 0});
    GameObject* target = scene.actor("T");
    testkit::PhysicsScene::move(target, {1, 2, 3});
    for (const char* key :
         {"CQRV2Fighter::AnimHeadFollow(class CActor)", "CQRV2Fighter::AnimCenterOfGravityFollow(class CActor)"})
        ScriptFrame(scene.world(), key).self(f->handle).arg_u32(0, target->handle).call();
}

TEST(GrappleTraces, FollowLines) {
    // The order of the child's two calls fixes the order of the lines. The anchor sits 1 above the
    // pelvis, so the head follow leaves the pelvis at y = 2 - 1 = 1; the centre of gravity follow
    // then puts the pelvis itself at y = 2.
    EXPECT_EQ(testkit::run_child_test("TARNEK_DEBUG_FOLLOW=1", "FollowTraceChild"),
              "[follow 0] F target T at 1.0 2.0 3.0; fighter 0.0 0.0 0.0; pelvis now 1.0 1.0 3.0 (local 1.0 1.0 "
              "3.0); head 1.0 2.0 3.0\n"
              "[follow 0] F centre of gravity on T at 1.0 2.0 3.0; pelvis now 1.0 2.0 3.0\n");
    // Takes the variable out even if the caller's environment has it set, and then the same calls
    // must print nothing.
    EXPECT_EQ(testkit::run_child_test("-u TARNEK_DEBUG_FOLLOW", "FollowTraceChild"), "");
}

}  // namespace
