// Fighters moving under their own physics: speed cap, gravity, resting on
// floors, stepping down ledges, walls, moving platforms, pushing apart and
// the ground force, each as a small scene of boxes and live fighters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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
#include "testkit/child_test.h"
#include "testkit/game_scripts.h"
#include "testkit/physics_builders.h"

namespace {

using game::GameObject;
using game::Vec3;

// The fighters' scripts: Ground and Air are states to run in; the exported
// functions are the hooks, noting what they were called with.
constexpr const char* kWalker = R"(class Walker Actor
behavior Walk
state Ground
  while (1) {
    exEndFrame();
  }
end
state Air
  while (1) {
    exEndFrame();
  }
end
function HitWall exported
  param float speed;
  NoteSpeed(speed);
end
function Landed exported
  param int event;
  Note(1);
end
function Left exported
  param int event;
  Note(2);
end
)";

// The two note signatures join the registry's own because the hooks in kWalker call Note and
// NoteSpeed, and the interface in the "Game" file is built from this list. The constructor binds
// handlers under the same strings, so both places have to change together.
const std::vector<std::string>& script_natives() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k = testkit::registry_signatures();
        k.push_back("CObject::Note(int)");
        k.push_back("CObject::NoteSpeed(float)");
        return k;
    }();
    return keys;
}

Vec3 at(const GameObject* o) { return {o->local.m[9], o->local.m[10], o->local.m[11]}; }

// Two fighter templates ("F", "G": ground sphere radius 5 at 0,5,0 in
// groups 1; push sphere radius 10 at 0,10,0) and the walker class.
struct FighterTick : testing::Test {
    // The folder is filled before the scene is made from it, and the natives are bound before "S"
    // is instantiated. One robot record serves both templates with just its name changed, so F and
    // G have the same spheres and stats.
    FighterTick() {
        testkit::GroundedFighter robot;
        robot.record.stats = testkit::default_stats_record();  // height 20
        robot.push_radius = 10.0f;
        f_data = testkit::add_grounded_fighter(d, robot).index();
        robot.name = "G";
        g_data = testkit::add_grounded_fighter(d, robot).index();
        // A 10 by 10 square at y 0, cut along x + z = 0. The bytes {0, 1} mark face 1 alone, the
        // half where x + z is positive, so a fighter at (2, 2) on the pad stands on a Slippery
        // face.
        pad_data = testkit::add_collision_mesh(d, "Pad", {{-5, 0, -5}, {5, 0, -5}, {-5, 0, 5}, {5, 0, 5}},
                                               {testkit::face(0, 2, 1), testkit::face(1, 2, 3)},
                                               {testkit::ByteChannel{"Slippery", "Byte", {0, 1}, {}}})
                       .index();
        testkit::MaterialRecord ice;
        ice_data = d.object("Ice", "UniqueActorProperty\\Material").contents(ice.contents()).links(ice.links()).index();
        folder.add("S", d);
        testkit::ObjectsBuilder scripts;
        testkit::add_registry_interface(scripts, script_natives());
        testkit::add_script_class(scripts, kWalker);
        folder.add("Game", scripts.bytes());
        scene = std::make_unique<testkit::PhysicsScene>(folder);
        game::insert_native(w(), "CObject::Note(int)",
                            [this](const game::NativeContext& c) { notes.push_back(c.arg<int>(0)); });
        game::insert_native(w(), "CObject::NoteSpeed(float)",
                            [this](const game::NativeContext& c) { speeds.push_back(c.arg<float>(0)); });
        w().instantiate_file("S");
    }

    game::World& w() { return scene->world(); }
    game::ForceSystem& forces() { return *w().forces; }
    GameObject* fighter(const Vec3& where, const std::string& which = "F") {
        return scene->live_fighter("S", which == "F" ? f_data : g_data, where);
    }
    // A floor whose top is at y 0, and another far below.
    GameObject* floor() { return scene->box("Floor", {0, 0, 0}, {-100, -10, -100}, {100, 0, 100}); }
    // Its top is at y -1000, out of the fighters' reach here, yet it is a surface in their groups.
    // That is enough for fighter_tick to take over the move, so a fall can be watched without a
    // contact.
    void far_floor() { scene->box("Deep", {0, -1000, 0}, {-100, -10, -100}, {100, 0, 100}); }

    // A brain for the fighter in state `entry`, with its hooks' handles.
    game::Brain* brain(GameObject* f, const std::string& entry) {
        game::Brain* b = w().attach_brain(f, w().data.find("Class", "Walker"), entry);
        w().start_brain(b);
        return b;
    }
    // Method names carry the behavior as a prefix, so "Landed(int)" is looked up as
    // "Walk:Landed(int)". An unknown name fails the test and gives 0, but the test runs on.
    static std::uint32_t handle(game::Brain* b, const std::string& name) {
        for (const auto& m : b->cls.methods)
            if (m.name() == "Walk:" + name) return m.handle;
        ADD_FAILURE() << name;
        return 0;
    }
    void hook_all(GameObject* f, game::Brain* b) {
        auto& s = forces().surfaces(*f);
        s.wall_hooks.emplace_back(b, handle(b, "HitWall(float)"));
        s.touch_floor_hooks.emplace_back(b, handle(b, "Landed(int)"));
        s.leave_floor_hooks.emplace_back(b, handle(b, "Left(int)"));
    }

    testkit::SampleData d;
    std::uint32_t f_data = 0, g_data = 0, ice_data = 0, pad_data = 0;
    testkit::GameFolder folder;
    std::unique_ptr<testkit::PhysicsScene> scene;
    std::vector<int> notes;
    std::vector<float> speeds;
};

// The return value tells whether the tick took over the move. That needs a ground sphere and a
// surface sharing a group with the fighter: the box in group 2 shares none with group 1. Distance
// doesn't count, as the deep floor is about 1050 below.
TEST_F(FighterTick, WithoutSphereOrSurfacesTheWorldMovesTheFighter) {
    GameObject* plain = scene->actor("Plain", nullptr, "Actor\\Creature\\QRV2Fighter");
    EXPECT_FALSE(forces().fighter_tick(plain)) << "no data: no sphere";
    GameObject* f = fighter({0, 50, 0});
    EXPECT_FALSE(forces().fighter_tick(f)) << "nothing in its groups";
    scene->box("Other", {0, 0, 0}, {-1, -1, -1}, {1, 1, 1}, 2);
    EXPECT_FALSE(forces().fighter_tick(f)) << "a box of other groups";
    far_floor();
    EXPECT_TRUE(forces().fighter_tick(f));
}

// The ground sphere's centre is 5 above the fighter and its radius is 5, so its lowest point is at
// the fighter's own y. At -20.5 that is 0.5 inside the pit's floor, and the tick lifts the fighter
// by that 0.5.
TEST_F(FighterTick, TheWorldsPhysicsStepHandsOverToTheTick) {
    scene->box("Pit", {0, 0, 0}, {-100, -30, -100}, {100, -20, 100});
    GameObject* f = fighter({0, -20.5f, 0});
    w().physics_step(f);
    EXPECT_TRUE(f->on_floor);
    EXPECT_EQ(at(f)[1], -20.0f) << "on the pit's floor, not on the arena floor at 0";
    EXPECT_EQ(forces().surfaces(*f).floor->name, "Pit");
}

// The momentum (15, 0, 20) has length 25, so it is scaled by 10 / 25 = 0.4 to (6, 0, 8) and keeps
// its direction. It is the displacement of one tick, which the new position shows directly.
TEST_F(FighterTick, SpeedIsCappedAtTenBeforeTheMove) {
    far_floor();
    GameObject* f = fighter({0, 50, 0});
    f->momentum = {15, 0, 20};
    ASSERT_TRUE(forces().fighter_tick(f));
    EXPECT_EQ(at(f), (Vec3{6, 50, 8}));
    EXPECT_EQ(f->momentum, (Vec3{6, 0, 8})) << "the stored momentum is shortened too";
}

TEST_F(FighterTick, GravityJoinsAfterTheMove) {
    far_floor();
    GameObject* f = fighter({0, 50, 0});
    forces().fighter_tick(f);
    EXPECT_EQ(forces().surfaces(*f).acceleration, (Vec3{0, -0.037f, 0}));
    EXPECT_EQ(f->momentum, (Vec3{0, 0, 0}));
    forces().fighter_tick(f);
    EXPECT_EQ(at(f)[1], 50.0f) << "the fighter moved before gravity was added";
    EXPECT_EQ(f->momentum[1], -0.037f);
    forces().fighter_tick(f);
    EXPECT_EQ(at(f)[1], 50.0f - 0.037f);
    EXPECT_EQ(f->momentum[1], -0.074f);
}

// The fighter starts 0.5 inside the floor and rests if it rested before, is slow, or moves into
// the face. The second case meets none of these: its speed is about 3, with 0.2 of it along the
// upward normal. The last case rises too, but its speed is just 0.14.
TEST_F(FighterTick, RestingDependsOnHowTheFighterArrives) {
    struct Case {
        const char* what;
        bool rested;
        Vec3 momentum;
        bool rests;
    };
    const Case cases[] = {
        {"settled: any speed", true, {3, 0.2f, 0}, true},
        {"fast and rising off the face", false, {3, 0.2f, 0}, false},
        {"fast into the face", false, {3, -0.2f, 0}, true},
        {"slow", false, {0.1f, 0.1f, 0}, true},
    };
    floor();
    for (const Case& c : cases) {
        GameObject* f = fighter({0, -0.5f, 0});
        f->on_floor = c.rested;
        f->momentum = c.momentum;
        ASSERT_TRUE(forces().fighter_tick(f));
        EXPECT_EQ(f->on_floor, c.rests) << c.what;
        EXPECT_EQ(forces().surfaces(*f).floor->name, "Floor") << c.what;
        if (c.rests) {
            EXPECT_NEAR(at(f)[1], 0.0f, 1e-5f) << c.what << ": lifted out of the floor";
            EXPECT_EQ(forces().surfaces(*f).acceleration, (Vec3{0, 0, 0})) << c.what;
        }
        f->local.m[11] = 500;  // out of the next case's way
    }
}

// The move of 8 takes the fighter from x 9 to 17, where its sphere spans 12 to 22 and is clear of
// the ledge ending at 10. Its lowest point is then 1 above the low box. In Ground it is set down
// there; otherwise it keeps its height and stops resting.
TEST_F(FighterTick, SteppingDownALedgeOnlyInAGroundState) {
    struct Case {
        const char* state;
        float y;
        bool rests;
        std::vector<int> notes;
    };
    const Case cases[] = {
        {"Ground", -1.5f, true, {}},
        {"Air", -0.5f, false, {2}},
        {"", -0.5f, false, {2}},
    };
    scene->box("Ledge", {0, 0, 0}, {-50, -10, -50}, {10, 0, 50});
    scene->box("Low", {0, 0, 0}, {10, -20, -50}, {60, -1.5f, 50});
    for (const Case& c : cases) {
        GameObject* f = fighter({9, -0.5f, 0});
        // An empty state means a fighter without a brain, which has no hooks to write notes, so
        // the notes are compared under the same condition below.
        if (*c.state) hook_all(f, brain(f, c.state));
        f->on_floor = true;
        f->momentum = {8, 0, 0};
        notes.clear();
        ASSERT_TRUE(forces().fighter_tick(f));
        EXPECT_EQ(at(f)[0], 17.0f) << c.state;
        EXPECT_EQ(at(f)[1], c.y) << c.state;
        EXPECT_EQ(f->on_floor, c.rests) << c.state;
        if (*c.state) {
            EXPECT_EQ(notes, c.notes) << c.state;
        }
        f->local.m[11] = 500;
        w().destroy(f);
    }
}

// The hooks follow changes of on_floor, not the contact itself. Landing notes 1, a second tick at
// rest adds nothing, and a momentum of 5 lifts the sphere clear of the floor and notes 2.
TEST_F(FighterTick, FloorHooksWhenTheRestingFlagTurns) {
    floor();
    GameObject* f = fighter({0, -0.5f, 0});
    hook_all(f, brain(f, "Air"));
    forces().fighter_tick(f);
    EXPECT_EQ(notes, (std::vector<int>{1}));
    forces().fighter_tick(f);
    EXPECT_EQ(notes, (std::vector<int>{1})) << "still resting: no call";
    f->momentum = {0, 5, 0};
    forces().fighter_tick(f);
    EXPECT_FALSE(f->on_floor);
    EXPECT_EQ(forces().surfaces(*f).traction, 1.0f);
    EXPECT_EQ(forces().surfaces(*f).floor, nullptr);
    EXPECT_EQ(notes, (std::vector<int>{1, 2}));
}

TEST_F(FighterTick, WallHooksTakeTheSpeedIntoTheWalls) {
    GameObject* right = scene->box("Right", {0, 0, 0}, {4, -50, -50}, {10, 50, 50});
    GameObject* f = fighter({0, 0, 0});
    hook_all(f, brain(f, "Air"));
    f->momentum = {5, 0, 0};
    forces().fighter_tick(f);
    EXPECT_EQ(speeds, (std::vector<float>{5}));

    // Between two opposite walls the normals cancel: no call.
    speeds.clear();
    right->local.m[10] = 1000;
    scene->box("Left", {0, 0, 0}, {-10, 0, 30}, {-4, 100, 50});
    scene->box("Right2", {0, 0, 0}, {4, 0, 30}, {10, 100, 50});
    GameObject* g = fighter({0, 20, 40});
    // A hook names the brain it calls, so g can use the one made for f and needs none of its own.
    hook_all(g, w().all_brains().front());
    g->momentum = {0, 0, 0.5f};
    forces().fighter_tick(g);
    // The gap between the boxes is 8 wide and the sphere 10, so it goes 1 into both sides. Both
    // contacts count as walls, but the normals (1, 0, 0) and (-1, 0, 0) add up to zero and leave
    // no direction to measure a speed along.
    EXPECT_EQ(forces().walls(*g).size(), 2u);
    EXPECT_TRUE(speeds.empty());
}

TEST_F(FighterTick, OnALowTractionSurfaceASlopeIsAWall) {
    // Top face normal y 0.9: a floor at traction 1, a wall at 0.5 (0.45 <= 0.75).
    const float z = std::sqrt(1.0f - 0.81f);
    for (const float traction : {1.0f, 0.5f}) {
        GameObject* slope = scene->box("Slope", {0, 0, 0}, {-100, -10, -100}, {100, 0, 100});
        // A turn about x: 0.9 * 0.9 + z * z = 1 keeps the axes at unit length, and the top face's
        // normal becomes (0, 0.9, z).
        testkit::PhysicsScene::turn(slope, {1, 0, 0}, {0, 0.9f, z}, {0, -z, 0.9f});
        GameObject* ice = w().copy_tree(*w().object_for(w().data.file("S"), ice_data), false);
        ice->parent = slope;
        slope->children.push_back(ice);
        forces().material(*ice).traction = traction;
        GameObject* f = fighter({0, -0.5f, 0});
        ASSERT_TRUE(forces().fighter_tick(f));
        EXPECT_EQ(forces().surfaces(*f).traction, traction);
        EXPECT_EQ(f->on_floor, traction == 1.0f) << traction;
        EXPECT_EQ(forces().walls(*f).size(), traction == 1.0f ? 0u : 1u) << traction;
        w().destroy(f);
        // Both rounds build their slope in the same place, so the first has to be gone before the
        // second is measured.
        w().destroy(slope);
    }
}

// One tick of this fighter covers 20 units of the platform's time, so 0.1 becomes 2.0 along x and
// 0.001 becomes a turn of 0.02. Friction brings the momentum from 0 to 0.2, which isn't yet a move
// in this tick, while the turn is applied at once and in full.
TEST_F(FighterTick, AMovingPlatformCarriesAndTurnsTheFighter) {
    GameObject* platform = floor();
    const Vec3 turn{0, 0.001f, 0};
    testkit::set_surface_motion(w(), platform, {0.1f, 0, 0}, turn);
    GameObject* f = fighter({0, -0.5f, 0});
    const std::uint32_t rate = w().creature_rate(f);
    ASSERT_EQ(rate, 20u);
    f->on_floor = true;
    // The platform's motion as its monitor measures it, per tick of the fighter.
    const Vec3 carried = game::geom::scale(w().simple_physics->momentum_at(platform, game::geom::position(f->world())), 20);
    const Vec3 spun = game::geom::scale(w().simple_physics->rotational_momentum(platform), 20);
    EXPECT_NEAR(carried[0], 0.1f * 20, 1e-5f);
    EXPECT_NEAR(spun[1], 0.001f * 20, 1e-5f);
    ASSERT_TRUE(forces().fighter_tick(f));
    ASSERT_TRUE(f->on_floor);
    EXPECT_EQ(f->last_surface_velocity, carried);
    EXPECT_EQ(f->momentum, (Vec3{carried[0] * 0.1f, carried[1] * 0.1f, carried[2] * 0.1f}))
        << "friction pulls a tenth of the way";
    const qb::Transform turned = game::rotation_of(spun);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(f->local.m[i], turned.m[i]) << i;
    EXPECT_EQ(at(f), (Vec3{0, 0, 0})) << "only the orientation turns";

    // Without a grip the platform neither pulls nor turns the fighter.
    GameObject* g = fighter({0, -0.5f, 50});
    g->traction = 0;
    g->on_floor = true;
    forces().fighter_tick(g);
    EXPECT_EQ(g->momentum, (Vec3{0, 0, 0}));
    EXPECT_EQ(g->local.m[0], 1.0f);
}

// Both push spheres have radius 10 and stand 15 apart, so they overlap by 20 - 15 = 5. The tests
// push for f, and it is f that gives way along x, to -5 when nothing limits the push.
struct Pushing : FighterTick {
    Pushing() {
        far_floor();
        f = fighter({0, 50, 0});
        g = fighter({15, 50, 0}, "G");
        f->opponents.push_back(g->handle);
        g->opponents.push_back(f->handle);
    }
    GameObject* f = nullptr;
    GameObject* g = nullptr;
};

TEST_F(Pushing, APushMovesNoFurtherThanTheFighterMovedPlusATenth) {
    forces().surfaces(*f);  // remembers where it stood
    f->local.m[9] = 2;
    forces().push_against_fighters(*f);
    // Depth 20 - 13 = 7, but the fighter moved only 2 since its last tick.
    const float moved = 2.0f + 0.1f;
    // The full depth would put the fighter at 2 - 7 = -5, but the limit of 2.1 stops it at -0.1.
    // The other fighter stays where it was although they still overlap.
    EXPECT_EQ(at(f)[0], 2.0f - moved);
    EXPECT_EQ(at(g)[0], 15.0f);
}

TEST_F(Pushing, FightersTooFarApartAreNeverPushed) {
    // The pushing fighter's own radius shapes its column: it stays 10.
    forces().surfaces(*g).push_sphere->sphere[1] = 115;
    // With radii 10 and 115 the spheres overlap at both distances, by 5 at 120 and by 5.5 at
    // 119.5, so depth can't make the difference. The cutoff is on the distance itself, and 120 is
    // already too far.
    for (const float distance : {120.0f, 119.5f}) {
        f->local.m[9] = 0;
        g->local.m[9] = distance;
        // A last position 50 away allows a push of about 50, so the limit tested above doesn't cut
        // the depth short. The tests below set it for the same reason.
        forces().surfaces(*f).last_position = {-50, 50, 0};
        forces().push_against_fighters(*f);
        EXPECT_EQ(at(f)[0] < 0.0f, distance < 120.0f) << distance;
    }
}

TEST_F(Pushing, SkipFighterCollisionSkipsOnePush) {
    forces().surfaces(*f).last_position = {-50, 50, 0};
    forces().surfaces(*f).skip_fighter_collision = true;
    forces().push_against_fighters(*f);
    EXPECT_EQ(at(f)[0], 0.0f);
    EXPECT_FALSE(forces().surfaces(*f).skip_fighter_collision);
    forces().push_against_fighters(*f);
    EXPECT_EQ(at(f)[0], -5.0f) << "depth 20 - 15";
}

// One condition is broken at a time and mended before the next is tried. In the last check
// registration and interest are both in place, so it is the flag on g that holds f still.
TEST_F(Pushing, OnlyRegisteredFightersOfInterestPush) {
    forces().surfaces(*f).last_position = {-50, 50, 0};
    g->creature_registered = false;
    forces().push_against_fighters(*f);
    EXPECT_EQ(at(f)[0], 0.0f);
    g->creature_registered = true;
    g->creature_mut().global_interest = 0;
    forces().push_against_fighters(*f);
    EXPECT_EQ(at(f)[0], 0.0f);
    g->creature_mut().global_interest = 1;
    forces().surfaces(*g).skip_fighter_collision = true;
    forces().push_against_fighters(*f);
    EXPECT_EQ(at(f)[0], 0.0f) << "the other's skip flag counts too";
}

// The opponents found for one push are kept for the next while no object
// is destroyed, copied or replaced; a destroyed one is never pushed against.
TEST_F(Pushing, AnOpponentDestroyedSinceTheLastPushIsPassed) {
    forces().surfaces(*f).last_position = {-50, 50, 0};
    forces().push_against_fighters(*f);
    EXPECT_EQ(at(f)[0], -5.0f) << "depth 20 - 15";
    // Back at x 0 the overlap is 5 again. Left at -5, the spheres would just touch and a further
    // push would have nothing to show.
    f->local.m[9] = 0;
    forces().push_against_fighters(*f);
    EXPECT_EQ(at(f)[0], -5.0f) << "the same opponent again";
    f->local.m[9] = 0;
    w().destroy(g);
    forces().push_against_fighters(*f);
    EXPECT_EQ(at(f)[0], 0.0f);
}

// The push acts along x, where f closes on the resting g at 2. Momentum x loses 0.05 * 2 = 0.1 and
// becomes 1.9, while z lies across the push and keeps its 1.
TEST_F(Pushing, ThePushTakesATenthOfTheClosingSpeed) {
    forces().surfaces(*f).last_position = {-50, 50, 0};
    f->momentum = {2, 0, 1};
    forces().push_against_fighters(*f);
    EXPECT_EQ(f->momentum, (Vec3{2 - 0.05f * 2, 0, 1}));
}

// The two boxes fill the same space and the second names the first as its owner, so two contacts
// give one delivery.
TEST_F(FighterTick, TheGroundForceGoesOncePerTouchedOwner) {
    GameObject* floor_box = floor();
    GameObject* second = scene->box("Second", {0, 0, 0}, {-100, -10, -100}, {100, 0, 100});
    second->assigned_owner = floor_box;
    GameObject* f = fighter({0, -0.5f, 0});
    const std::uint32_t before = forces().deliveries;
    forces().fighter_tick(f);
    ASSERT_EQ(forces().surfaces(*f).contacts.size(), 2u);
    EXPECT_EQ(forces().deliveries - before, 1u);
    EXPECT_EQ(forces().strength(*forces().surfaces(*f).ground_force), 0.0f) << "no speed: strength 0";

    forces().apply_surface_collision_force(*f, 4.0f);
    EXPECT_EQ(forces().deliveries - before, 2u);
    EXPECT_EQ(forces().strength(*forces().surfaces(*f).ground_force), 3.0f) << "at rest: 3";
    f->momentum = {0, -1, 0};
    // The strength is the vertical momentum times the argument times 100, plus 3: here -1 * 0.5 *
    // 100 + 3 = -47. In the call before, the momentum was 0, so the argument 4 dropped out and
    // left 3.
    forces().apply_surface_collision_force(*f, 0.5f);
    EXPECT_EQ(forces().strength(*forces().surfaces(*f).ground_force), -1.0f * 0.5f * 100.0f + 3.0f);
}

// The four traces, each read once per process: the child runs a fighter
// without a sphere at frame 7, one without surfaces at frame 200, then on a
// moving floor and another on a face of a marked mesh at 201, and pushes
// against a fighter below it at 202.
struct FighterTraceChild : FighterTick {};

// The order of the scene matters: the fighter's tick at frame 200 has to come before the floor
// exists. Its own shield is in its group by then but doesn't serve it as a surface. The pad at x
// 300 is beyond the floor's edge at 100, so the second fighter touches the pad alone.
TEST_F(FighterTraceChild, DISABLED_Run) {
    w().frame = 7;
    forces().fighter_tick(scene->actor("Plain", nullptr, "Actor\\Creature\\QRV2Fighter"));
    GameObject* f = fighter({0, -0.5f, 0});
    scene->box("Shield", {0, 0, 0}, {-1, -1, -1}, {1, 1, 1}, 1, f);
    w().number_affectors(f);
    w().frame = 200;
    forces().fighter_tick(f);
    GameObject* platform = floor();
    testkit::set_surface_motion(w(), platform, {0.1f, 0, 0}, {0, 0.001f, 0});
    scene->mesh("Pad", {300, 0, 0}, {w().data.file("S"), pad_data});
    GameObject* on_pad = fighter({302, -0.5f, 2});
    w().frame = 201;
    forces().fighter_tick(f);
    forces().fighter_tick(on_pad);
    GameObject* g = fighter({15, -30, 0}, "G");
    // The centre of f's push sphere is at y 10 and that of g's at -30 + 10 = -20, which puts them
    // sqrt(15 * 15 + 30 * 30) = 33.54 apart. The depth in the trace is then 10 + 4 - 33.54 =
    // -19.54: no overlap, but still a line.
    forces().surfaces(*g).push_sphere->sphere[1] = 4;
    f->opponents.push_back(g->handle);
    w().frame = 202;
    forces().push_against_fighters(*f);
}

// The trace variables are removed before the wanted one is set, so a variable left in the caller's
// environment can't add lines to the output.
std::string run_child(const std::string& environment) {
    return testkit::run_child_test("-u TARNEK_DEBUG_FTICK -u TARNEK_DEBUG_SURFACES -u TARNEK_DEBUG_FLOOR "
                                   "-u TARNEK_DEBUG_PUSH -u TARNEK_ADDONS " +
                                       environment,
                                   "FighterTraceChild");
}

TEST(FighterTraces, Lines) {
    struct Case {
        const char* environment;
        const char* expected;
    };
    const Case cases[] = {
        {"", ""},
        {"TARNEK_DEBUG_FTICK=1",
         "[ftick 7] Plain: sphere (nil) groups 0\n"
         "[ftick 200] F: no surfaces in groups 1\n"
         "  Shield active 1 owner F\n"},
        {"TARNEK_DEBUG_SURFACES=1",
         "[surfaces 201] F at 0.0 0.0 0.0 m 0.00 0.00 0.00 floor: Floor n(0.00 1.00 0.00) face -1 (0.00 1.00 0.00) "
         "depth 0.50\n"
         "[surfaces 201] F at 302.0 0.0 2.0 m 0.00 0.00 0.00 floor: Pad n(0.00 1.00 0.00) face 1 (0.00 1.00 0.00) "
         "depth 0.50 [Slippery]\n"},
        {"TARNEK_DEBUG_FLOOR=1",
         "[floor 201] F on Floor yaw 0.000: at 0.0 0.0 0.0 (there 0.0 0.0 0.0) facing 0.000 surface 2.000 0.000 "
         "0.000 turn 0.02000\n"
         "[floor 201] F on Pad yaw 0.000: at 302.0 0.0 2.0 (there 2.0 0.0 2.0) facing 0.000 surface 0.000 0.000 "
         "0.000 turn 0.00000\n"},
        // The column of the pushing fighter ends its own radius below its
        // height, whichever of the two stands higher.
        {"TARNEK_DEBUG_PUSH=1",
         "[push 202] F sphere 0.0 10.0 0.0 r 10.0 vs G 15.0 -20.0 0.0 r 4.0: depth -19.54 moved 0.10\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(run_child(c.environment), c.expected) << c.environment;
}

}  // namespace
