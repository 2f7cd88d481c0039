// The force natives: strengths, property actors and owners, the hook lists
// of fighters, walls, navigability, touches, and attaching actors.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "game/physics/forces.h"
#include "game/world/brain.h"
#include "game/world/native_call.h"
#include "game/ai/navigation.h"
#include "game/physics/combat.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/session/session_clients.h"
#include "game/session/session_life.h"
#include "game/world/session_records.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "testkit/game_scripts.h"
#include "testkit/physics_builders.h"
#include "vm/memory.h"

namespace {

using game::GameObject;
using game::Vec3;

// Runs force, material, fighter and attachment natives against a small physics scene and checks
// both their results and the state they leave behind. The fixture writes stored objects and a
// compiled script class into a game folder, builds the scene from it and instantiates the stored
// file. Tests then place actors, call natives through script frames and look at the force system
// or the object tree. Some results exist after a fighter tick has run, and hooks are stored for
// the brain that makes the call. The script class here idles in its main state and exports two
// functions whose handles serve as hooks.
constexpr const char* kHooks = R"(class Hooker Actor
behavior Hook
state Main
  while (1) {
    exEndFrame();
  }
end
function HitWall exported
  param float speed;
end
function Other exported
  param float speed;
end
)";

// Row indices are kept because the builders write data, not live objects; objects are made from
// them or looked up later. The folder is declared before the scene, so it outlives the world built
// from it.
struct ForceNatives : testing::Test {
    ForceNatives() {
        testkit::GroundedFighter robot;
        fighter_data = testkit::add_grounded_fighter(d, robot).index();
        // The order fixes the positions: materials[0] has traction 0 and materials[1] has traction
        // 1, and material() picks by these.
        for (const float traction : {0.0f, 1.0f}) {
            testkit::MaterialRecord m;
            m.traction = traction;
            materials.push_back(d.object(traction == 0 ? "Ice" : "Stone", "UniqueActorProperty\\Material")
                                    .contents(m.contents())
                                    .links(m.links())
                                    .index());
        }
        // A square of 10 by 10 in the plane y = 0. Both triangles are wound so that the right-hand
        // rule gives +y: for the first, (0, 0, 10) x (10, 0, 0) = (0, 100, 0).
        quad_data = testkit::add_collision_mesh(d, "Quad", {{-5, 0, -5}, {5, 0, -5}, {-5, 0, 5}, {5, 0, 5}},
                                                {testkit::face(0, 2, 1), testkit::face(1, 2, 3)})
                        .index();
        folder.add("S", d);
        testkit::ObjectsBuilder scripts;
        testkit::add_registry_interface(scripts);
        testkit::add_script_class(scripts, kHooks);
        folder.add("Game", scripts.bytes());
        // The scene is created through a pointer because both files must be in the folder before
        // the world is made from it.
        scene = std::make_unique<testkit::PhysicsScene>(folder);
        w().instantiate_file("S");
    }

    game::World& w() { return scene->world(); }
    game::ForceSystem& forces() { return *w().forces; }
    GameObject* fighter(const Vec3& where) { return scene->live_fighter("S", fighter_data, where); }
    // A copy of a stored material (traction 0 or 1) under the affector.
    GameObject* material(GameObject* affector, float traction) {
        // A copy lets several surfaces carry the same stored material. A traction other than 0
        // picks the second one.
        GameObject* m =
            w().copy_tree(*w().object_for(w().data.file("S"), materials[traction == 0 ? 0 : 1]), false);
        // Both directions are linked by hand, the parent pointer and the child list, because walks
        // up and down the tree use different ones.
        m->parent = affector;
        affector->children.push_back(m);
        return m;
    }
    // A native that yields a vector returns its address in script memory, so the components have
    // to be read from there.
    Vec3 vec(std::uint32_t address) { return game::read_vec(w().memory, address); }

    testkit::SampleData d;
    std::uint32_t fighter_data = 0, quad_data = 0;
    std::vector<std::uint32_t> materials;
    testkit::GameFolder folder;
    std::unique_ptr<testkit::PhysicsScene> scene;
};

TEST_F(ForceNatives, SetStrengthMakesAPlainConstant) {
    GameObject* pad = scene->sphere("Pad", {0, 0, 0}, 10);
    GameObject* force = w().create_child(pad, "Push", "UniqueActorProperty\\Force\\Common");
    // The force starts with a strength that runs from 2 to 9. Setting just the constant would
    // leave it animated, so the setter has to clear the flag as well.
    qb::FloatValue animated;
    animated.animated = true;
    animated.from = 2;
    animated.to = 9;
    forces().force(*force).strength = animated;
    testkit::ScriptFrame(w(), "CCommonForce::SetStrength(float)").self(force->handle).arg_f32(0, 5).call();
    const qb::FloatValue& now = forces().force(*force).strength;
    EXPECT_FALSE(now.animated);
    EXPECT_EQ(now.constant, 5.0f);
    // Reading at several scene times shows that nothing of the animation is left: the answer stays
    // 5.
    for (const std::uint32_t ms : {0u, 1000u, 99999u}) {
        w().scene_ms = ms;
        testkit::ScriptFrame read(w(), "CCommonForce::float Strength()");
        EXPECT_EQ(read.self(force->handle).call().result_f32(), 5.0f) << ms;
    }
    testkit::ScriptFrame(w(), "CCommonForce::SetSize(float)").self(force->handle).arg_f32(0, 7).call();
    EXPECT_EQ(forces().force(*force).size, 7.0f);
}

// The position decides by the affector's shape: x = 1 lies inside the pad of size 10 and gets the
// full 4, x = 50 lies outside and gets 0.
TEST_F(ForceNatives, StrengthAtPosition) {
    GameObject* pad = scene->sphere("Pad", {0, 0, 0}, 10);
    GameObject* force = w().create_child(pad, "Push", "UniqueActorProperty\\Force\\Common");
    testkit::ScriptFrame(w(), "CCommonForce::SetStrength(float)").self(force->handle).arg_f32(0, 4).call();
    const char* key = "CCommonForce::float StrengthAtPosition(class CVector)";
    testkit::ScriptFrame inside(w(), key);
    EXPECT_EQ(inside.self(force->handle).arg_vec(0, 1, 0, 0).call().result_f32(), 4.0f);
    testkit::ScriptFrame outside(w(), key);
    EXPECT_EQ(outside.self(force->handle).arg_vec(0, 50, 0, 0).call().result_f32(), 0.0f);
    testkit::ScriptFrame none(w(), key);
    EXPECT_EQ(none.self(force->handle).arg_u32(0, 0).call().result_f32(), 0.0f) << "address 0: nothing read";
    GameObject* loose = w().create_child(scene->actor("Plain"), "Loose", "UniqueActorProperty\\Force\\Common");
    testkit::ScriptFrame plain(w(), key);
    EXPECT_EQ(plain.self(loose->handle).arg_vec(0, 0, 0, 0).call().result_f32(), 0.0f) << "its actor is no affector";
}

TEST_F(ForceNatives, ClassTestsActorsAndOwners) {
    GameObject* pad = scene->sphere("Pad", {0, 0, 0}, 10);
    GameObject* plain = scene->actor("Plain");
    GameObject* common = w().create_child(pad, "Push", "UniqueActorProperty\\Force\\Common");
    GameObject* force = w().create_child(plain, "Pull", "UniqueActorProperty\\Force");
    // A common force counts as both kinds, a plain force as the general kind alone, and an actor
    // or handle 0 as neither.
    struct Case {
        GameObject* o;
        std::uint32_t is_force, is_common;
    };
    for (const Case c : {Case{common, 1, 1}, Case{force, 1, 0}, Case{plain, 0, 0}, Case{nullptr, 0, 0}}) {
        const std::uint32_t h = c.o ? c.o->handle : 0;
        EXPECT_EQ(testkit::ScriptFrame(w(), "CObject::bool IsForce(class CObject)").arg_u32(0, h).call().result_u32(),
                  c.is_force);
        EXPECT_EQ(
            testkit::ScriptFrame(w(), "CObject::bool IsCommonForce(class CObject)").arg_u32(0, h).call().result_u32(),
            c.is_common);
    }
    auto actor = [&](const char* key, GameObject* self) {
        return testkit::ScriptFrame(w(), key).self(self ? self->handle : 0).call().result_u32();
    };
    EXPECT_EQ(actor("CForce::class CActor Actor()", common), pad->handle);
    EXPECT_EQ(actor("CUniqueActorProperty::class CActor Actor()", force), plain->handle);
    EXPECT_EQ(actor("CUniqueActorProperty::class CActor Owner()", force), plain->handle) << "no shape: the actor";
    // Owner goes through the pad to the pad's own assigned owner, so the property of one actor can
    // name another as owner.
    pad->assigned_owner = plain;
    EXPECT_EQ(actor("CUniqueActorProperty::class CActor Owner()", common), plain->handle) << "shaped: its owner";
    EXPECT_EQ(actor("CUniqueActorProperty::class CActor Owner()", nullptr), 0u);
}

TEST_F(ForceNatives, ApplyForceAndTouches) {
    GameObject* pad = scene->sphere("Pad", {0, 0, 0}, 10, 0, 2);
    GameObject* force = w().create_child(pad, "Push", "UniqueActorProperty\\Force\\Common");
    auto apply = [&] {
        return testkit::ScriptFrame(w(), "CAffector::bool ApplyForce(class CForce,dword)")
            .self(pad->handle)
            .arg_u32(0, force->handle)
            .arg_u32(1, 1)
            .call()
            .result_u32();
    };
    auto touching = [&](std::uint32_t groups) {
        return testkit::ScriptFrame(w(), "CAffector::bool IsTouching(dword)")
            .self(pad->handle)
            .arg_u32(0, groups)
            .call()
            .result_u32();
    };
    // The counter is a running total, so the checks compare with its value before the first call.
    const std::uint32_t before = forces().deliveries;
    EXPECT_EQ(apply(), 0u);
    EXPECT_EQ(forces().deliveries, before) << "nothing touched: nothing delivered";
    EXPECT_EQ(touching(1), 0u);
    // The box spans x = 4 to 6, well within the pad's 10. It is added after the first calls, so
    // the same natives are seen both without and with something to touch.
    GameObject* box = scene->box("Box", {5, 0, 0}, {-1, -1, -1}, {1, 1, 1});
    EXPECT_EQ(apply(), 1u);
    EXPECT_EQ(forces().deliveries, before + 1);
    EXPECT_EQ(touching(1), 1u);
    // The same box goes unseen when the mask is 4: the argument filters by group before a touch
    // counts.
    EXPECT_EQ(touching(4), 0u);
    auto touches = [&](GameObject* other) {
        return testkit::ScriptFrame(w(), "CAffector::bool IsTouching(class CActor)")
            .self(pad->handle)
            .arg_u32(0, other ? other->handle : 0)
            .call()
            .result_u32();
    };
    EXPECT_EQ(touches(box), 1u);
    // This box starts at x = 49, far outside the pad, and the answer concerns the named actor even
    // though another one is touching.
    EXPECT_EQ(touches(scene->box("Far", {50, 0, 0}, {-1, -1, -1}, {1, 1, 1})), 0u);
    EXPECT_EQ(touches(nullptr), 0u);
}

TEST_F(ForceNatives, HooksBelongToTheCallingBrain) {
    GameObject* f = fighter({0, 50, 0});
    game::Brain* b = w().attach_brain(f, w().data.find("Class", "Hooker"), "Main");
    std::uint32_t wall = 0, other = 0;
    // Scripts hand over a method as its handle, so the two handles are looked up by the qualified
    // name, behavior first and then signature.
    for (const auto& m : b->cls.methods) {
        if (m.name() == "Hook:HitWall(float)") wall = m.handle;
        if (m.name() == "Hook:Other(float)") other = m.handle;
    }
    auto call = [&](const char* key, std::uint32_t method) {
        // The first argument is a number that belongs to no brain, and the stored entries still
        // name b: the hook's owner is the brain running the frame.
        testkit::ScriptFrame(w(), key, b).self(f->handle).arg_u32(0, 0xDEAD).arg_u32(1, method).call();
    };
    const char* reg = "CQRV2Fighter::RegisterHitWallHook(class CClassExecutorInstance,Method(float))";
    call(reg, wall);
    call(reg, other);
    call(reg, wall);
    // Held by reference, so the checks below see the lists as later calls change them.
    auto& s = forces().surfaces(*f);
    // Registration appends without looking for an equal entry, so a method registered twice stands
    // in the list twice. Unregistering then removes both at once and keeps the rest in order.
    EXPECT_EQ(s.wall_hooks, (game::HookList{{b, wall}, {b, other}, {b, wall}})) << "duplicates kept";
    call("CQRV2Fighter::UnregisterHitWallHook(class CClassExecutorInstance,Method(float))", wall);
    EXPECT_EQ(s.wall_hooks, (game::HookList{{b, other}})) << "every equal entry goes";

    // The handles 1, 2 and 3 belong to no looked-up method and are stored as given. Being
    // different, they show that the three lists are not mixed up.
    call("CQRV2Fighter::AddTouchFloorRecipient(class CClassExecutorInstance,Method(class CQRV2Event))", 1);
    call("CQRV2Fighter::AddLeaveFloorRecipient(class CClassExecutorInstance,Method(class CQRV2Event))", 2);
    call("CQRV2Fighter::AddSurfaceChangeRecipient(class CClassExecutorInstance,Method(class CQRV2Event))", 3);
    EXPECT_EQ(s.touch_floor_hooks, (game::HookList{{b, 1}}));
    EXPECT_EQ(s.leave_floor_hooks, (game::HookList{{b, 2}}));
    EXPECT_EQ(s.surface_change_hooks, (game::HookList{{b, 3}}));

    GameObject* pad = scene->sphere("Pad", {0, 0, 0}, 10);
    GameObject* stone = material(pad, 1);
    // Natives are found by the exact text, so the parameter classes run together without commas
    // here too.
    testkit::ScriptFrame(w(),
                         "CMaterial::RegisterProcessForceHook(class CClassExecutorInstance,Method(class CForceclass "
                         "CVectorclass CVector))",
                         b)
        .self(stone->handle)
        .arg_u32(1, 9)
        .call();
    // These hooks are kept per material object and not per fighter, so the material itself is the
    // key.
    EXPECT_EQ(forces().process_force_hooks[stone], (game::HookList{{b, 9}}));
}

TEST_F(ForceNatives, FighterFlags) {
    GameObject* f = fighter({0, 50, 0});
    auto call = [&](const char* key) { testkit::ScriptFrame(w(), key).self(f->handle).call(); };
    call("CQRV2Fighter::SkipFighterCollision()");
    EXPECT_TRUE(forces().surfaces(*f).skip_fighter_collision);
    call("CQRV2Fighter::SkipFriction()");
    EXPECT_TRUE(f->jump_flag);
    // The flag is set first; otherwise the check below could pass without the native doing
    // anything.
    f->on_floor = true;
    call("CQRV2Fighter::SetIsRestingOnFloorOff()");
    EXPECT_FALSE(f->on_floor);
}

TEST_F(ForceNatives, WallSurfaces) {
    GameObject* f = fighter({0, 0, 0});
    auto count = [&] {
        return testkit::ScriptFrame(w(), "CQRV2Fighter::int NumWallSurfaces()").self(f->handle).call().result_u32();
    };
    auto average = [&](GameObject* self) {
        return vec(testkit::ScriptFrame(w(), "CQRV2Fighter::class CVector AverageWallSurfaceNormal()")
                       .self(self ? self->handle : 0)
                       .call()
                       .result_u32());
    };
    EXPECT_EQ(count(), 0u);
    // With no walls there is nothing to average, and the answer is a zero vector instead of a
    // division by a count of zero.
    EXPECT_EQ(average(f), (Vec3{0, 0, 0}));
    EXPECT_EQ(average(nullptr), (Vec3{0, 0, 0}));
    // The near face is at x = -4 and looks towards the fighter, hence the normal (1, 0, 0). The
    // box reaches 50 up and down, which keeps its top and bottom away from the fighter.
    scene->box("Left", {0, 0, 0}, {-10, -50, -50}, {-4, 50, 50});
    forces().fighter_tick(f);
    EXPECT_EQ(count(), 1u);
    EXPECT_EQ(average(f), (Vec3{1, 0, 0}));
    scene->box("Right", {0, 0, 0}, {4, -50, -50}, {10, 50, 50});
    // Walls are gathered by the tick, so a new box is counted after the next one.
    forces().fighter_tick(f);
    EXPECT_EQ(count(), 2u);
    EXPECT_EQ(average(f), (Vec3{0, 0, 0})) << "opposite walls cancel";
}

TEST_F(ForceNatives, Navigability) {
    // Squares of mesh in the line-of-sight group: a segment from above hits them.
    const qb::ObjectRef quad{w().data.file("S"), quad_data};
    auto square = [&](const char* name, float x, const Vec3& up) {
        GameObject* p = scene->mesh(name, {x, 0, 0}, quad, 0x200000);
        // The third row is the cross product of (1, 0, 0) and up, so the rows stay perpendicular
        // and right-handed for any unit vector up in the yz plane.
        testkit::PhysicsScene::turn(p, {1, 0, 0}, up, {0, -up[2], up[1]});
        return p;
    };
    square("Flat", 0, {0, 1, 0});
    // The y part 0.5 is the cosine of 60 degrees, so this square leans 60 degrees from level.
    square("Steep", 20, {0, 0.5f, 0.8660254f});
    material(square("Ice", 40, {0, 1, 0}), 0);
    material(square("Stone", 60, {0, 1, 0}), 1);
    struct Case {
        float x;
        std::uint32_t navigable;
    };
    // The squares are 10 wide and 20 apart, so a segment meets at most one. Steepness and zero
    // traction each rule a surface out; a level surface without a material passes, and so does x =
    // 80, where nothing is hit.
    for (const Case c : {Case{0, 1}, Case{20, 0}, Case{40, 0}, Case{60, 1}, Case{80, 1}}) {
        testkit::ScriptFrame frame(w(), "CQRV2Fighter::bool IsNavigable(class CVector,class CVector)");
        frame.arg_vec(0, c.x, 10, 0).arg_vec(1, c.x, -10, 0).call();
        EXPECT_EQ(frame.result_u32(), c.navigable) << c.x;
    }
}

// Adds the attach call and a way to read world positions to the same scene, for the tests of
// parent changes.
struct Attach : ForceNatives {
    void attach(GameObject* parent, GameObject* child) {
        testkit::ScriptFrame(w(), "CActor::Attach(class CActor)")
            .self(parent ? parent->handle : 0)
            .arg_u32(0, child ? child->handle : 0)
            .call();
    }
    static Vec3 place(const GameObject* o) {
        const qb::Transform t = o->world();
        // Elements 9 to 11 of a transform hold the translation.
        return {t.m[9], t.m[10], t.m[11]};
    }
};

TEST_F(Attach, KeepsTheWorldPositionUnderAnActor) {
    GameObject* parent = scene->actor("Parent");
    testkit::PhysicsScene::move(parent, {10, 0, 0});
    // A quarter turn about y with exact entries, so the positions below can be compared with ==.
    // The child's offset (0, 2, 3) from the parent becomes the local position (-3, 2, 0) in the
    // turned frame.
    testkit::PhysicsScene::turn(parent, {0, 0, -1}, {0, 1, 0}, {1, 0, 0});
    GameObject* child = scene->actor("Child");
    testkit::PhysicsScene::move(child, {10, 2, 3});
    attach(parent, child);
    EXPECT_EQ(child->parent, parent);
    EXPECT_EQ(parent->children.back(), child);
    EXPECT_EQ(place(child), (Vec3{10, 2, 3}));
    // The child must leave its old parent's list; otherwise the tree would reach it by two ways.
    EXPECT_EQ(std::count(scene->root()->children.begin(), scene->root()->children.end(), child), 0);
}

// Under a fighter the world position is not kept: the local translation is set to zero so that the
// object sits on the pelvis, while its rotation rows stay as they were.
TEST_F(Attach, AFighterHoldsItAtThePelvis) {
    GameObject* f = fighter({0, 0, 0});
    w().create_child(f, "Pelvis", "Actor");
    GameObject* pelvis = w().create_child(f, "Pelvis", "Actor");
    GameObject* sword = scene->actor("Sword");
    testkit::PhysicsScene::move(sword, {4, 5, 6});
    testkit::PhysicsScene::turn(sword, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1});
    attach(f, sword);
    EXPECT_EQ(sword->parent, pelvis) << "the last child named Pelvis";
    EXPECT_EQ((Vec3{sword->local.m[9], sword->local.m[10], sword->local.m[11]}), (Vec3{0, 0, 0}));
    EXPECT_EQ(sword->local.m[0], 0.0f) << "its rotation stays";
    EXPECT_EQ(sword->local.m[1], 1.0f);
}

TEST_F(Attach, TheSameParentMovesItToTheEnd) {
    GameObject* parent = scene->actor("Parent");
    GameObject* first = scene->actor("First", parent);
    GameObject* second = scene->actor("Second", parent);
    testkit::PhysicsScene::move(parent, {1, 1, 1});
    attach(parent, first);
    // The child is taken out before it is added again, so it appears once and now stands behind
    // its sibling.
    EXPECT_EQ(parent->children, (std::vector<GameObject*>{second, first}));
    EXPECT_EQ(place(first), (Vec3{1, 1, 1}));
}

// A refused call must leave both the parent pointers and the child lists untouched, so each side
// is checked afterwards.
TEST_F(Attach, NothingForItselfAMissingOneOrItsOwnDescendant) {
    GameObject* top = scene->actor("Top");
    GameObject* middle = scene->actor("Middle", top);
    GameObject* low = scene->actor("Low", middle);
    attach(top, top);
    attach(nullptr, top);
    attach(top, nullptr);
    // Under its own grandchild the branch would become a loop.
    attach(low, top);
    EXPECT_EQ(top->parent, scene->root());
    EXPECT_EQ(low->children.size(), 0u);
    EXPECT_TRUE(game::in_scene(low)) << "walks up the tree still end";
    EXPECT_EQ(middle->children, (std::vector<GameObject*>{low}));
}

// Checks the bindings by full signature. Overloads such as the two IsTouching natives differ in
// their argument text alone and need separate entries.
TEST_F(ForceNatives, TheGroupHasAllItsNatives) {
    const char* keys[] = {
        "CAffector::bool ApplyForce(class CForce,dword)",
        "CCommonForce::SetStrength(float)",
        "CCommonForce::SetSize(float)",
        "CCommonForce::float Strength()",
        "CCommonForce::float StrengthAtPosition(class CVector)",
        "CMaterial::RegisterProcessForceHook(class CClassExecutorInstance,Method(class CForceclass CVectorclass "
        "CVector))",
        "CObject::bool IsForce(class CObject)",
        "CObject::bool IsCommonForce(class CObject)",
        "CForce::class CActor Actor()",
        "CUniqueActorProperty::class CActor Actor()",
        "CUniqueActorProperty::class CActor Owner()",
        "CActor::Attach(class CActor)",
        "CAffector::bool IsTouching(dword)",
        "CQRV2Fighter::bool IsNavigable(class CVector,class CVector)",
        "CQRV2Fighter::SkipFighterCollision()",
        "CQRV2Fighter::ApplySurfaceCollisionForce(float)",
        "CQRV2Fighter::SkipFriction()",
        "CQRV2Fighter::SetIsRestingOnFloorOff()",
        "CQRV2Fighter::int NumWallSurfaces()",
        "CQRV2Fighter::class CVector AverageWallSurfaceNormal()",
        "CQRV2Fighter::RegisterHitWallHook(class CClassExecutorInstance,Method(float))",
        "CQRV2Fighter::AddTouchFloorRecipient(class CClassExecutorInstance,Method(class CQRV2Event))",
        "CQRV2Fighter::AddLeaveFloorRecipient(class CClassExecutorInstance,Method(class CQRV2Event))",
        "CQRV2Fighter::AddSurfaceChangeRecipient(class CClassExecutorInstance,Method(class CQRV2Event))",
        "CQRV2Fighter::UnregisterHitWallHook(class CClassExecutorInstance,Method(float))",
        "CAffector::bool IsTouching(class CActor)",
    };
    // Neighbouring string literals join into one, as the split key above does on purpose. A
    // forgotten comma would merge two keys the same way, and the count catches that.
    EXPECT_EQ(std::size(keys), 26u);
    for (const char* key : keys) EXPECT_EQ(w().natives.count(key), 1u) << key;
}

}  // namespace
