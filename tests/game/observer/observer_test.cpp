// The observer camera system: managers and their controllers, command
// scoring, the executors (teleport, propulsion, mouse-axis aiming), the
// once-per-scene-time tick, a controller's direction, the camera actor of a
// creature and turning towards a point.
#include "game/observer/observer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "authoring/game/observer_records.h"
#include "game/observer/observe_command.h"
#include "game/physics/shapes.h"
#include "game/physics/simple_physics.h"
#include "game/world/world.h"
#include "testkit/observer_builders.h"

namespace {

using game::Command;
using game::GameObject;
using game::ObserverSystem;
using game::Vec3;
using testkit::child_of_class;

// Each test gets a fresh scene, so managers, commands and the current camera do not leak from one
// test to the next. Tests with a table of cases build their own scene inside the loop for the same
// reason.
struct Observer : testing::Test {
    game::World& w() { return scene.world(); }
    ObserverSystem& obs() { return *w().observer; }

    // Runs the creature's tick at scene time ms.
    void tick_at(GameObject* cam, std::uint32_t ms, float dt = 20.0f) {
        // The scene time has to be set before the tick. A manager that sees the same scene time
        // twice ignores the second call, so callers pass a new ms for each tick that should count.
        w().scene_ms = ms;
        obs().delta_tick(*cam, dt);
    }

    // A manager holding one primitive command of that kind aimed at target.
    Command* order(GameObject* cam, std::uint32_t kind, const Vec3& target, float radius = 0.0f) {
        // manager() makes the manager if there is none, where find() only looks. The manager owns
        // the command; the returned pointer is valid until a new order replaces the commands.
        Command* c = obs().manager(*cam).add(std::make_unique<Command>(kind, true));
        c->target = target;
        c->radius = radius;
        return c;
    }

    // Object values are kept as raw 32-bit words, so the bits are reinterpreted rather than
    // converted. A missing value gives -999, which no test expects, so the comparison fails
    // instead of a null being read.
    float value(GameObject* o, const char* name) {
        const auto* v = w().object_value(o, name);
        return v ? std::bit_cast<float>(v->word) : -999.0f;
    }

    testkit::PhysicsScene scene;
};

TEST_F(Observer, ControllersTakeTheKindsTheirClassCanRun) {
    testkit::CameraParts parts;
    parts.executors = {"Teleport", "DigitalOrientationPropulsion", "Unknown", "MouseAxisNavigation", "Teleport"};
    parts.controllers = {"JoystickInputManager", "MouseAxis", "Other", "JoystickInputManager\\Pad"};
    GameObject* cam = testkit::camera_creature(scene, "Cam", {0, 0, 0}, parts);
    // The class name is only a prefix of "CreatureController", so a loose comparison would make
    // this a fifth controller.
    w().create_child(cam, "Short", "CreatureControl");  // not a controller
    const ObserverSystem::Manager& m = obs().manager(*cam);
    ASSERT_EQ(m.controllers.size(), 4u);
    // The lists keep the executors' order and repeats. Teleport is 3, propulsion 1 and mouse-axis
    // aiming 2; the unknown name adds nothing. The joystick drops the 2 and the mouse axis drops
    // the 1, while a controller of another class is left with the two teleports. A subclass path
    // such as "JoystickInputManager\\Pad" counts as a joystick.
    EXPECT_EQ(m.controllers[0].kinds, (std::vector<std::int32_t>{3, 1, 3}));
    EXPECT_EQ(m.controllers[1].kinds, (std::vector<std::int32_t>{3, 2, 3}));
    EXPECT_EQ(m.controllers[2].kinds, (std::vector<std::int32_t>{3, 3}));
    EXPECT_EQ(m.controllers[3].kinds, (std::vector<std::int32_t>{3, 1, 3}));
    EXPECT_TRUE(m.commands_changed);
    EXPECT_FALSE(m.reassign);
    // The start value is the largest 32-bit number, so it cannot be mistaken for an ordinary scene
    // time already ticked.
    EXPECT_EQ(m.last_tick, 0xFFFFFFFFu);

    // Without the record that lists executors, a controller has no kinds to choose from.
    GameObject* bare = testkit::camera_creature(scene, "Bare", {0, 0, 0}, {.manager = false});
    for (const auto& k : obs().manager(*bare).controllers) EXPECT_TRUE(k.kinds.empty());
}

TEST_F(Observer, OrdersNeedAFirstCreatureAndMakeNoManagerOtherwise) {
    GameObject* cam = testkit::camera_creature(scene, "Cam", {0, 30, -100});
    GameObject* a = testkit::watched_creature(scene, "A", {0, 0, 0});
    tick_at(cam, 20);
    EXPECT_EQ(obs().find(*cam), nullptr) << "a tick makes no manager";
    obs().observe(*cam, {});
    // Only the first entry decides: a null there cancels the whole order, even with a valid
    // creature behind it.
    obs().observe(*cam, {nullptr, a});
    EXPECT_EQ(obs().find(*cam), nullptr);
    EXPECT_EQ(obs().current(), nullptr);

    // A null after the first creature is merely left out, so the watched list ends up as just A.
    obs().observe(*cam, {a, nullptr});
    ObserverSystem::Manager* m = obs().find(*cam);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->commands.size(), 1u);
    const auto* c = static_cast<const game::ObserveCommand*>(m->commands[0].get());
    EXPECT_EQ(c->kind, Command::kObserve);
    EXPECT_FALSE(c->primitive);
    EXPECT_EQ(c->watched, (std::vector<GameObject*>{a}));
    EXPECT_FALSE(c->interesting);
    EXPECT_EQ(c->threshold, 0.5f);
    EXPECT_EQ(obs().current(), cam);

    // A new order replaces every command, the move and look ones too.
    tick_at(cam, 20);
    // The tick lets the observe command add its own move and look commands, which makes three. The
    // next order must clear these two as well, or the camera would still follow the old target.
    EXPECT_EQ(m->commands.size(), 3u);
    obs().observe_interesting(*cam, 0.25f);
    ASSERT_EQ(m->commands.size(), 1u);
    EXPECT_TRUE(static_cast<const game::ObserveCommand*>(m->commands[0].get())->interesting);
    EXPECT_TRUE(m->reassign);

    // The current camera is a bare pointer to the creature, so destroying the creature has to
    // reset it.
    w().destroy(cam);
    EXPECT_EQ(obs().current(), nullptr);
}

TEST_F(Observer, OneTickPerSceneTime) {
    GameObject* cam = testkit::camera_creature(scene, "Cam", {0, 30, -100});
    GameObject* a = testkit::watched_creature(scene, "A", {0, 0, 0});
    obs().observe(*cam, {a});
    tick_at(cam, 20);
    // The pointer into the manager's list stays good here because no further order is given in
    // this test.
    auto* c = static_cast<game::ObserveCommand*>(obs().find(*cam)->commands[0].get());
    ASSERT_NE(c->look, nullptr);
    // The look target lies 15 above the watched creature's origin, so (0, 0, 0) becomes (0, 15,
    // 0), and (10, 0, 0) later becomes (10, 15, 0).
    EXPECT_EQ(c->look->target, (Vec3{0, 15, 0}));
    testkit::PhysicsScene::move(a, {10, 0, 0});
    tick_at(cam, 20);
    EXPECT_EQ(c->look->target, (Vec3{0, 15, 0})) << "a second tick in the same scene time does nothing";
    tick_at(cam, 40);
    EXPECT_EQ(c->look->target, (Vec3{10, 15, 0}));
}

TEST_F(Observer, JoystickTeleportsFarAndPropelsNear) {
    struct Case {
        float distance;
        std::int32_t kind;
    };
    // The two distances lie on either side of the limit between the executors: the same joystick
    // teleports over 150 and propels over 50.
    for (const Case& c : {Case{150, ObserverSystem::kTeleport}, Case{50, ObserverSystem::kPropulsion}}) {
        SCOPED_TRACE(c.distance);
        testkit::PhysicsScene s;
        ObserverSystem& o = *s.world().observer;
        GameObject* cam = testkit::camera_creature(s, "Cam", {0, 0, 0}, {.controllers = {"JoystickInputManager"}});
        Command* move = o.manager(*cam).add(std::make_unique<Command>(Command::kMove, true));
        move->target = {0, 0, c.distance};
        move->radius = 12;
        s.world().scene_ms = 20;
        // Assignment takes two ticks. The first only deals with the request raised by the added
        // command and leaves the controller free; the second, at a new scene time, scores the
        // command and assigns it. The other tests tick at 20 and 40 for this reason.
        o.delta_tick(*cam, 20);  // the new command asks for a reassignment
        EXPECT_EQ(o.find(*cam)->controllers[0].assigned, nullptr);
        s.world().scene_ms = 40;
        o.delta_tick(*cam, 20);
        EXPECT_EQ(o.find(*cam)->controllers[0].assigned, move);
        EXPECT_EQ(o.find(*cam)->controllers[0].assigned_kind, c.kind);
    }
}

TEST_F(Observer, ATeleportTurnsTheLookIntoATurnAtOnce) {
    GameObject* cam = testkit::camera_creature(scene, "Cam", {0, 0, 0});
    // The move is far enough to be a teleport, and its radius of 0 puts the camera exactly on the
    // target. The look target lies 100 further along z, so it still has a direction after the
    // jump.
    order(cam, Command::kMove, {0, 0, 300});
    order(cam, Command::kLook, {0, 0, 400});
    tick_at(cam, 20);
    tick_at(cam, 40);
    const ObserverSystem::Manager& m = *obs().find(*cam);
    EXPECT_EQ(m.controllers[0].assigned_kind, ObserverSystem::kTeleport);
    EXPECT_EQ(m.controllers[1].assigned_kind, ObserverSystem::kTeleport) << "the mouse axis turned into a teleport";
    EXPECT_EQ(game::geom::position(cam->local), (Vec3{0, 0, 300}));
    EXPECT_EQ(child_of_class(cam, "CreatureController\\MouseAxis")->analog_axes[0], 0.0f) << "no aiming";
    // Turned: the third axis looks towards the look target.
    EXPECT_NEAR(cam->local.m[8], 1.0f, 1e-6f);
    // The teleport leaves the request for a new assignment standing, so the next tick chooses
    // again from the new place.
    EXPECT_TRUE(m.reassign);
}

TEST_F(Observer, MouseAxisAimsInDegreesAndHoldsTheTilt) {
    struct Case {
        const char* name;
        Vec3 target;
        float turn, tilt;
    };
    // A target to the +x side gives a negative turn and one above gives a negative tilt. For (0,
    // 100, 50) the unit direction is (0, 0.894, 0.447), whose plain angle is 63.43. The expected
    // 60.794 is the arctangent of 0.894 / 0.5, which fits a forward part held at 0.5 or more. At
    // 45 degrees that part is 0.707, so the tilt is unchanged.
    const Case cases[] = {
        {"ahead", {0, 0, 100}, 0.0f, 0.0f},
        {"right", {100, 0, 100}, -45.0f, 0.0f},
        {"up a little", {0, 100, 100}, 0.0f, -45.0f},
        {"steeply up", {0, 100, 50}, 0.0f, -60.794f},  // not -63.43: the tilt is held
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::PhysicsScene s;
        ObserverSystem& o = *s.world().observer;
        GameObject* cam = testkit::camera_creature(s, "Cam", {0, 0, 0}, {.controllers = {"MouseAxis"}});
        Command* look = o.manager(*cam).add(std::make_unique<Command>(Command::kLook, true));
        look->target = c.target;
        s.world().scene_ms = 20;
        o.delta_tick(*cam, 20);
        s.world().scene_ms = 40;
        o.delta_tick(*cam, 20);
        const GameObject* mouse = child_of_class(cam, "CreatureController\\MouseAxis");
        EXPECT_NEAR(mouse->analog_axes[0], c.turn, 1e-3f);
        EXPECT_NEAR(mouse->analog_axes[1], c.tilt, 1e-3f);
    }
}

TEST_F(Observer, PropulsionWithinTheRadiusFollowsTheMomentumAlone) {
    // Radius 100: the target lies within 0.9 of it, so the offsets are 0.
    struct Case {
        const char* name;
        Vec3 momentum;
        int code;
    };
    // Code 8 means no direction and 0 means forward. The chosen code works against the momentum:
    // drifting ahead gives 4, the opposite of 0, and drifting back gives 0. A speed of 0.05 is
    // still treated as rest, while 0.1 is not.
    const Case cases[] = {
        {"at rest", {0, 0, 0}, 8},
        {"moving ahead fast", {0, 0, 0.1f}, 4},
        {"moving ahead slowly", {0, 0, 0.05f}, 8},
        {"moving right fast", {0.1f, 0, 0}, 2},
        {"moving back fast", {0, 0, -0.1f}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::PhysicsScene s;
        ObserverSystem& o = *s.world().observer;
        GameObject* cam = testkit::camera_creature(s, "Cam", {0, 0, 0}, {.controllers = {"JoystickInputManager"}, .body = true});
        // The momentum lives in the state of the creature's "Physics\\Simple" child, which exists
        // because the case asks for a body.
        s.world().simple_physics->state(child_of_class(cam, "Physics\\Simple")).momentum = c.momentum;
        Command* move = o.manager(*cam).add(std::make_unique<Command>(Command::kMove, true));
        // The target is about 37.4 away, the root of 100 + 400 + 900, and so well inside 0.9 * 100
        // = 90.
        move->target = {10, 20, 30};
        move->radius = 100;
        s.world().scene_ms = 20;
        o.delta_tick(*cam, 20);
        s.world().scene_ms = 40;
        o.delta_tick(*cam, 20);
        EXPECT_EQ(child_of_class(cam, "CreatureController\\JoystickInputManager")->orientation_code, c.code);
        auto* v = s.world().object_value(cam, "PropelOffsetZ");
        ASSERT_NE(v, nullptr);
        // Comparing the word asks for an exact positive zero; a negative zero or a small remainder
        // would fail.
        EXPECT_EQ(v->word, 0u);
    }
}

TEST_F(Observer, PropulsionOffsetsAreLocalAndShortenedByTheRadius) {
    GameObject* cam = testkit::camera_creature(scene, "Cam", {100, 0, 0}, {.controllers = {"JoystickInputManager"}});
    // Facing -x: the creature's third axis is the world's -x.
    testkit::PhysicsScene::turn(cam, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0});
    order(cam, Command::kMove, {0, 0, 0}, 50);  // 100 ahead, 45 kept back
    tick_at(cam, 20);
    tick_at(cam, 40);
    EXPECT_FLOAT_EQ(value(cam, "PropelOffsetX"), 0.0f);
    EXPECT_FLOAT_EQ(value(cam, "PropelOffsetY"), 0.0f);
    EXPECT_FLOAT_EQ(value(cam, "PropelOffsetZ"), 55.0f);
    EXPECT_EQ(child_of_class(cam, "CreatureController\\JoystickInputManager")->orientation_code, 0) << "forward";
}

TEST_F(Observer, AUserControlledCreatureUpdatesButExecutesNothing) {
    GameObject* cam = testkit::camera_creature(scene, "Cam", {0, 0, 0});
    // The same distance makes a computer-controlled camera teleport in the test above, so an
    // unchanged position shows that the user's control held the executor back.
    order(cam, Command::kMove, {0, 0, 300});
    cam->user_input = true;
    tick_at(cam, 20);
    tick_at(cam, 40);
    EXPECT_EQ(game::geom::position(cam->local), (Vec3{0, 0, 0}));
}

TEST_F(Observer, ControllerOrientationTestsHeldDirectionsInItsOrder) {
    GameObject* pad = w().create("Pad", "CreatureController\\JoystickInputManager");
    EXPECT_EQ(game::controller_orientation(w(), nullptr), 8);
    // Without a user index the held directions are not consulted; the code stored on the
    // controller is returned as it is.
    EXPECT_EQ(game::controller_orientation(w(), pad), 8) << "the computer's controller: its stored code";
    pad->orientation_code = 5;
    EXPECT_EQ(game::controller_orientation(w(), pad), 5);
    // From here on the user's direction bits decide. The stored 5 is still there, yet empty bits
    // give 8, so it is no fallback.
    pad->user_index = 0;
    struct Case {
        std::uint16_t bits;
        int code;
    };
    // Bit n stands for code n, and the bits are tested in the order 0, 1, 7, 4, 3, 5, 2, 6. Each
    // pattern after 0xFF drops the bit that won before: 0xFE gives 1, 0xFC lacks bit 1 and gives
    // 7, 0x7C lacks bit 7 and gives 4. Bit 8 is no direction, so 0x100 gives 8.
    for (const Case& c : {Case{0, 8}, Case{0x01, 0}, Case{0xFF, 0}, Case{0xFE, 1}, Case{0xFC, 7}, Case{0x7C, 4},
                          Case{0x6C, 3}, Case{0x64, 5}, Case{0x44, 2}, Case{0x40, 6}, Case{0x100, 8}}) {
        SCOPED_TRACE(c.bits);
        pad->direction_bits = c.bits;
        EXPECT_EQ(game::controller_orientation(w(), pad), c.code);
    }
}

TEST_F(Observer, PointZAtBuildsAnUprightFrame) {
    GameObject* o = scene.actor("O");
    testkit::PhysicsScene::move(o, {0, 10, 0});
    game::point_z_at(*o, {0, 10, 5});
    // Three axes of three floats come first and the position last. The target is straight along z,
    // so the axes are the identity and the position stays (0, 10, 0).
    EXPECT_EQ(o->local.m, (std::array<float, 12>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 10, 0}));
    // Straight up: the x axis is the reference, so the frame stays whole.
    game::point_z_at(*o, {0, 20, 0});
    // The direction is parallel to the usual upright reference, and a cross product of the two
    // would vanish. With x as the reference, the second axis becomes (1, 0, 0).
    EXPECT_EQ(o->local.m, (std::array<float, 12>{0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 10, 0}));
    // Its own point: nothing changes.
    game::point_z_at(*o, {0, 10, 0});
    // A direction of zero length cannot be normalised, so the frame of the call before remains,
    // still pointing up.
    EXPECT_EQ(o->local.m[7], 1.0f);
    // Under a turned parent the rows are the parent's.
    GameObject* p = scene.actor("P");
    // The parent's first axis is the world's -z. To face the world's +z the child needs -1 along
    // that axis, hence m[6] = -1, and -1 * -1 gives the 1 seen in the world placement.
    testkit::PhysicsScene::turn(p, {0, 0, -1}, {0, 1, 0}, {1, 0, 0});
    GameObject* c = scene.actor("C", p);
    game::point_z_at(*c, {0, 0, 10});
    const qb::Transform placed = c->world();
    EXPECT_NEAR(placed.m[8], 1.0f, 1e-6f);
    EXPECT_NEAR(c->local.m[6], -1.0f, 1e-6f);
}

TEST_F(Observer, CameraActorsAreCountedOverTheWholeSearch) {
    GameObject* cam = scene.actor("Cam", nullptr, "Actor\\Creature");
    GameObject* rig = scene.actor("Rig", cam);
    w().create_child(rig, "Wide", "Camera");
    w().create_child(rig, "Close", "Camera");
    GameObject* other = scene.actor("Other", cam, "Actor\\Creature\\QRV2Fighter");
    w().create_child(other, "Theirs", "Camera");
    GameObject* arm = scene.actor("Arm", cam);
    GameObject* hand = scene.actor("Hand", arm);
    w().create_child(hand, "Lens", "Camera");
    // This sits directly on the creature but is never returned: a lens must be of the class
    // "Camera" itself, not a subclass. Otherwise some index would give the creature.
    w().create_child(cam, "Lens Subclass", "Camera\\Special");
    EXPECT_EQ(game::creature_camera(w(), cam, 0), rig);
    EXPECT_EQ(game::creature_camera(w(), cam, 1), rig) << "two lenses on one actor count twice";
    EXPECT_EQ(game::creature_camera(w(), cam, 2), hand) << "another creature's lenses are not ours";
    EXPECT_EQ(game::creature_camera(w(), cam, 3), nullptr);
    EXPECT_EQ(game::creature_camera(w(), cam, -1), nullptr);
    EXPECT_EQ(game::creature_camera(w(), nullptr, 0), nullptr);
    // A looped tree ends the walk.
    hand->children.push_back(arm);
    EXPECT_EQ(game::creature_camera(w(), cam, 3), nullptr);
    // The extra link is removed so that the scene is a proper tree again when the fixture is torn
    // down.
    hand->children.pop_back();
}

TEST(ObserverData, CameraActorFromTheThirdReferenceList) {
    testkit::SampleData d;
    auto scene_root = d.actor("Scene");
    auto cam = d.creature("Cam", testkit::CreatureRecord{}, scene_root);
    auto carrier = d.actor("Carrier", cam);
    auto passive = d.actor("Passive", cam, "Actor\\PassiveReference");
    auto lens = d.actor("Body", cam);
    d.object("Lens", "Camera", lens);
    using authoring::Ref;
    // The first two lists stay empty because the camera references are read from the third.
    cam.links(testkit::reference_lists_links(
        {{}, {}, {{Ref::local(carrier.index()), Ref::local(passive.index()), Ref::local(lens.index())}}}));
    testkit::GameFolder folder;
    folder.add("F", d);
    auto world = testkit::make_world(folder);
    GameObject* root = world->instantiate_file("F");
    ASSERT_NE(root, nullptr);
    GameObject* c = world->object_for(world->data.file("F"), cam.index());
    EXPECT_EQ(game::creature_camera(*world, c, 0)->name, "Carrier") << "a referenced actor needs no lens";
    EXPECT_EQ(game::creature_camera(*world, c, 1), nullptr) << "a passive reference falls back to the search, "
                                                               "which counts one lens only";
    // This comes from the third reference, not from the search: the tree has one lens, so a search
    // for index 2 would find nothing.
    EXPECT_EQ(game::creature_camera(*world, c, 2)->name, "Body");
    EXPECT_EQ(game::creature_camera(*world, c, 3), nullptr);
}

TEST(ObserverData, TheSampleObserverIsACameraOfItsOwn) {
    testkit::SampleData d;
    auto arena = d.actor("Arena");
    authoring::add_observer_creature(d, {.name = "Observer"}, arena);
    testkit::GameFolder folder;
    folder.add("F", d);
    auto world = testkit::make_world(folder);
    world->instantiate_file("F");
    GameObject* cam = nullptr;
    for (GameObject& o : world->objects)
        if (o.name == "Observer") cam = &o;
    ASSERT_NE(cam, nullptr);
    // The observer carries its lens itself, so the search has to include the creature it starts
    // from.
    EXPECT_EQ(game::creature_camera(*world, cam, 0), cam);
    const ObserverSystem::Manager& m = world->observer->manager(*cam);
    ASSERT_EQ(m.controllers.size(), 2u);
    // Each controller has its own executor first and the teleport second: propulsion for the
    // joystick, aiming for the mouse axis.
    EXPECT_EQ(m.controllers[0].kinds, (std::vector<std::int32_t>{1, 3}));
    EXPECT_EQ(m.controllers[1].kinds, (std::vector<std::int32_t>{2, 3}));
    const auto bodies = world->simple_physics->physics_of(cam);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]->class_path, "Physics\\Simple");
    EXPECT_EQ(world->simple_physics->state(bodies[0]).period, 20);
}

}  // namespace
