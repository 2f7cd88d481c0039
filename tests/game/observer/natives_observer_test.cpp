// The observer's natives, called from compiled scripts: observe orders and
// the tick of a camera creature, its camera actor, the renderer's camera
// switch as a script on the scene sees it, and the adds with which scripts
// answer the call for teleport destinations.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "game/natives/natives_script.h"
#include "game/observer/observe_command.h"
#include "game/observer/observer.h"
#include "game/world/brain.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "testkit/child_test.h"
#include "testkit/game_scripts.h"
#include "testkit/observer_builders.h"

namespace {

using game::GameObject;
using game::NativeContext;

// The order of the rows matters: the registration test picks the Camera signature by its index, 4,
// so a row put in before it would shift that test onto another native.
constexpr const char* kObserverSignatures[] = {
    "CCreature::CommandObserveInterestingCreatures(float)",
    "CCreature::CommandObserve(class CCreature)",
    "CCreature::CommandObserve(class CCreature,class CCreature)",
    "CCreature::DeltaTick(float)",
    "CCreature::class CActor Camera(int)",
    "CGenericEvent::Add(class CActor)",
    "CGenericEvent::Add(class CReferenceTarget)",
    "CGenericEvent::Add(class CObject)",
    "CRenderer::SetCamera(class CActor)",
};

// Holds the registry's signatures plus the three natives that only these tests define. The list is
// built on the first call and then shared. The script interface is made from it, so a further test
// native needs its key here as well as an insert_native in the fixture.
const std::vector<std::string>& test_natives() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k = testkit::registry_signatures();
        k.push_back("CObject::class CCreature Pick(int)");
        k.push_back("CObject::NoteEvent(class CEvent)");
        k.push_back("CObject::NoteInt(int)");
        return k;
    }();
    return keys;
}

// The camera creature's script: an order for the first two picked
// creatures, then a tick every pulse; exported calls for the other natives.
constexpr const char* kCamera = R"(class Cam Actor\Creature
behavior CamBehavior
state Main
  CommandObserve(Pick(0), Pick(1));
  while (1) {
    DeltaTick(20.0);
    exEndFrame();
  }
end
function Interesting exported
  CommandObserveInterestingCreatures(0.75);
end
function One exported
  CommandObserve(Pick(1));
end
function Lens exported
  param int i;
  NoteInt((int)Camera(i));
end
function Show exported
  Scene().CurrentRenderer().SetCamera(Camera(0));
end
)";

// A script on the scene: notes each event and answers with destinations.
constexpr const char* kListener = R"(class Listener Actor
behavior ListenerBehavior
state Main
  Scene().AddEventRelay(null, .OnEvent);
  while (1) {
    exEndFrame();
  }
end
function OnEvent
  param CEvent e;
  NoteEvent(e);
  ((CGenericEvent)e).Add((CActor)Pick(2));
  ((CGenericEvent)e).Add((CReferenceTarget)Pick(3));
  ((CGenericEvent)e).Add((CObject)Pick(4));
end
)";

// Joins both scripts to C++: Pick hands them objects out of picks, while NoteEvent and NoteInt
// write what they saw into events and ints. A test can fill picks before it starts a brain,
// because the camera's Main calls Pick during its first pulses.
struct ObserverNatives : testing::Test {
    ObserverNatives() : scene(files(folder)) {
        // An index outside picks, or a null entry, gives handle 0, so a script may ask for more
        // creatures than a test supplied. With picks empty, the camera's Main orders its two
        // creatures as two zeros.
        game::insert_native(w(), "CObject::class CCreature Pick(int)", [this](const NativeContext& c) {
            const int i = c.arg<int>(0);
            c.ret_u32(i >= 0 && std::size_t(i) < picks.size() && picks[std::size_t(i)] ? picks[std::size_t(i)]->handle
                                                                                       : 0u);
        });
        game::insert_native(w(), "CObject::NoteEvent(class CEvent)", [this](const NativeContext& c) {
            const std::uint32_t e = c.arg<std::uint32_t>(0);
            // The event's handle serves as an address in script memory: the word at its start
            // names the event by a string, and the word 8 bytes on is kept as object1.
            events.push_back({w().read_string(game::load_word(c.mem(), e)), game::load_word(c.mem(), e + 8), e});
        });
        game::insert_native(w(), "CObject::NoteInt(int)",
                            [this](const NativeContext& c) { ints.push_back(c.arg<std::uint32_t>(0)); });
    }

    // Static because it runs in the constructor's initializer list, before the scene exists. It
    // fills the folder and returns it, so the world is built with both script classes already in
    // the Game package.
    static const testkit::GameFolder& files(testkit::GameFolder& f) {
        testkit::ObjectsBuilder b;
        testkit::add_registry_interface(b, test_natives());
        testkit::add_script_class(b, kCamera);
        testkit::add_script_class(b, kListener);
        f.add("Game", b.bytes());
        return f;
    }

    game::World& w() { return scene.world(); }

    // Attaches the class's behavior in state Main and starts it. On return the script's opening
    // orders have been given, which lets tests look at the observer right away. A failed attach is
    // reported and gives null, so a caller that goes on to use the brain has to check it.
    game::Brain* run(GameObject* o, const char* class_name) {
        game::Brain* b = w().attach_brain(o, w().data.find("Class", class_name), "Main");
        EXPECT_NE(b, nullptr);
        if (b) w().start_brain(b);
        return b;
    }

    // The bytes are the raw argument block of the exported function, empty for one without
    // parameters. A failed ASSERT leaves this helper only; the calling test runs on.
    void call(game::Brain* b, const std::string& method, std::vector<unsigned char> bytes = {}) {
        ASSERT_TRUE(b->call(w(), method, bytes)) << method;
        // The message after << is evaluated only if the check fails, so front() is not reached on
        // an empty list.
        EXPECT_TRUE(w().script_errors.empty()) << w().script_errors.front();
    }

    // The handle is kept beside the name because it is also the key under which the world files
    // the list of objects that scripts add to the event.
    struct Event {
        std::string name;
        std::uint32_t object1;
        std::uint32_t handle;
    };

    // Must stay declared before scene: members are built in order of declaration, and scene's
    // initializer already fills and reads this folder.
    testkit::GameFolder folder;
    testkit::PhysicsScene scene;
    std::vector<GameObject*> picks;
    std::vector<Event> events;
    std::vector<std::uint32_t> ints;
};

TEST_F(ObserverNatives, RegisteredOncePerSignature) {
    for (const char* s : kObserverSignatures) EXPECT_EQ(w().natives.count(s), 1u) << s;
    const std::size_t n = w().natives.size();
    game::insert_native(w(), kObserverSignatures[4], [](const NativeContext& c) { c.ret_u32(77); });
    game::register_observer_natives(w());
    EXPECT_EQ(w().natives.size(), n);
    GameObject* cam = testkit::camera_creature(scene, "Cam", {0, 0, 0});
    testkit::ScriptFrame f(w(), kObserverSignatures[4]);
    EXPECT_EQ(f.self(cam->handle).arg_u32(0, 0).call().result_u32(), cam->handle) << "the later function stands";
}

TEST_F(ObserverNatives, AScriptOrdersAndTicksItsCamera) {
    GameObject* cam = testkit::camera_creature(scene, "Cam", {0, 30, -300});
    GameObject* a = testkit::watched_creature(scene, "A", {-100, 0, 0});
    GameObject* b = testkit::watched_creature(scene, "B", {100, 0, 0});
    picks = {a, b};
    game::Brain* brain = run(cam, "Cam");
    ASSERT_NE(brain, nullptr);
    EXPECT_EQ(w().observer->current(), cam);
    game::ObserverSystem::Manager* m = w().observer->find(*cam);
    ASSERT_NE(m, nullptr);
    // The observe command sits at the front of the queue, with its move and look behind it. The
    // cast is unchecked and relies on that order.
    const auto* order = static_cast<const game::ObserveCommand*>(m->commands.front().get());
    EXPECT_EQ(order->watched, (std::vector<GameObject*>{a, b}));
    EXPECT_EQ(m->commands.size(), 3u) << "the start pulses ticked it: a move and a look";

    // A new order takes the front of the queue and retires the former command, so the front is
    // fetched again after each call and the earlier pointer is not used any more.
    call(brain, "One()");
    EXPECT_EQ(static_cast<const game::ObserveCommand*>(m->commands.front().get())->watched,
              (std::vector<GameObject*>{b}));
    call(brain, "Interesting()");
    const auto* interesting = static_cast<const game::ObserveCommand*>(m->commands.front().get());
    EXPECT_TRUE(interesting->interesting);
    EXPECT_EQ(interesting->threshold, 0.75f);
}

TEST_F(ObserverNatives, CameraOfAScriptAndOfNobody) {
    GameObject* cam = testkit::camera_creature(scene, "Cam", {0, 0, 0});
    game::Brain* brain = run(cam, "Cam");
    std::vector<unsigned char> arg(8, 0);
    call(brain, "Lens(int)", arg);
    const std::int32_t past = 1;
    std::memcpy(arg.data(), &past, 4);  // no result slot before the argument
    call(brain, "Lens(int)", arg);
    // Camera(0) is the creature itself and Camera(1) is nothing. Had the argument started at byte
    // 4, both calls would have read 0 and noted the handle twice.
    EXPECT_EQ(ints, (std::vector<std::uint32_t>{cam->handle, 0u}));
    // A receiver that names no object still answers 0.
    testkit::ScriptFrame f(w(), "CCreature::class CActor Camera(int)");
    f.self(0xDEAD).arg_u32(0, 0);
    EXPECT_EQ(f.call().result_u32(), 0u);
}

TEST_F(ObserverNatives, TheCameraSwitchReachesScriptsOnTheScene) {
    GameObject* cam = testkit::camera_creature(scene, "Cam", {0, 0, 0});
    GameObject* listener = scene.actor("Listener");
    // The listener starts before the switch, since its Main adds the relay on the scene; an event
    // sent earlier would go unnoted. Its answers are all handle 0 here, because picks is empty.
    run(listener, "Listener");
    game::Brain* brain = run(cam, "Cam");
    call(brain, "Show()");
    EXPECT_EQ(w().renderer_camera, cam);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "RendererSetCamera");
    EXPECT_EQ(events[0].object1, w().create("Renderer", "Renderer")->handle);
    // Nothing for no actor.
    testkit::ScriptFrame(w(), "CRenderer::SetCamera(class CActor)").arg_u32(0, 0).call();
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(w().renderer_camera, cam);
}

TEST_F(ObserverNatives, ScriptsAnswerTheCallForDestinations) {
    GameObject* cam = testkit::camera_creature(scene, "Cam", {0, 30, -300});
    GameObject* a = testkit::watched_creature(scene, "A", {-100, 0, 0});
    GameObject* b = testkit::watched_creature(scene, "B", {100, 0, 0});
    GameObject* d1 = scene.actor("D1");
    GameObject* d2 = scene.actor("D2");
    testkit::PhysicsScene::move(d1, {0, 50, -200});
    testkit::PhysicsScene::move(d2, {0, 50, 200});
    GameObject* gone = scene.actor("Gone");
    // The listener answers with entries 2, 3 and 4, one through each form of Add: d1 as an actor,
    // gone as a reference target, d2 as a plain object.
    picks = {a, b, d1, gone, d2};
    GameObject* listener = scene.actor("Listener");
    run(listener, "Listener");
    run(cam, "Cam");
    // Destroyed but left in picks, so the script still adds its handle, which is not 0. It has to
    // fall out when the cut turns the list into destinations.
    w().destroy(gone);
    auto& order = *static_cast<game::ObserveCommand*>(w().observer->find(*cam)->commands.front().get());
    // Runs the cut directly instead of ticking up to 2000 ms. The event, the listener's answers
    // and the reading of the list all happen inside this call.
    order.major_move(*w().observer->find(*cam));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "GenericEventGatherTeleportDestinationActors");
    EXPECT_EQ(order.dests, (std::vector<GameObject*>{d1, d2})) << "the three forms, without what names nothing";
    EXPECT_FALSE(order.gather_pending);
    // d1 and d2 differ only in z, -200 against 200, hence a spread of 400.
    EXPECT_FLOAT_EQ(order.dest_spread, 400.0f);
    EXPECT_FALSE(w().generic_event_lists.contains(events[0].handle)) << "the list is read once";
    // The focus is drawn at random, so either destination is right.
    EXPECT_TRUE(order.focus == d1 || order.focus == d2);
}

// Each form of Add is tried three ways: a null object is skipped, 0x1234 is stored without looking
// for an object behind it, and a null event gets no list. That leaves one list with three equal
// entries, as duplicates are kept.
TEST_F(ObserverNatives, AddsKeepRawHandles) {
    testkit::ScriptValues v(w());
    const std::uint32_t event = v.event("Any");
    for (const char* add : {"CGenericEvent::Add(class CActor)", "CGenericEvent::Add(class CReferenceTarget)",
                            "CGenericEvent::Add(class CObject)"}) {
        testkit::ScriptFrame(w(), add).self(event).arg_u32(0, 0).call();
        testkit::ScriptFrame(w(), add).self(event).arg_u32(0, 0x1234).call();
        testkit::ScriptFrame(w(), add).self(0).arg_u32(0, 0x1234).call();
    }
    // Checked before the lookup below, because operator[] would itself create a missing list.
    EXPECT_EQ(w().generic_event_lists.size(), 1u);
    EXPECT_EQ(w().generic_event_lists[event], (std::vector<std::uint32_t>{0x1234, 0x1234, 0x1234}));
}

// The creature passed to the first order is a real one, so the null receiver alone is what stops
// it. No camera becomes current.
TEST_F(ObserverNatives, OrdersWithoutAReceiverDoNothing) {
    GameObject* a = testkit::watched_creature(scene, "A", {0, 0, 0});
    testkit::ScriptFrame(w(), "CCreature::CommandObserve(class CCreature)").self(0).arg_u32(0, a->handle).call();
    testkit::ScriptFrame(w(), "CCreature::CommandObserveInterestingCreatures(float)").self(0).arg_f32(0, 1).call();
    testkit::ScriptFrame(w(), "CCreature::DeltaTick(float)").self(0).arg_f32(0, 20).call();
    EXPECT_EQ(w().observer->current(), nullptr);
}

}  // namespace

namespace {

// The observer's traces, read once per process: the child plays a short
// scene with TARNEK_DEBUG_OBSERVER set.
struct ObserverTraceChild : ObserverNatives {};

// The DISABLED_ prefix keeps this out of ordinary runs; the two tests below start it in a child
// process, where the environment can differ from the parent's.
TEST_F(ObserverTraceChild, DISABLED_Run) {
    GameObject* cam = testkit::camera_creature(scene, "Cam", {0, 30, -300});
    GameObject* a = testkit::watched_creature(scene, "A", {-100, 0, 0});
    GameObject* b = testkit::watched_creature(scene, "B", {100, 0, 0});
    picks = {a, b};
    w().frame = 3;
    game::Brain* brain = run(cam, "Cam");
    call(brain, "Interesting()");
    // Called without a script and without a receiver: the order is still traced, with -#0 for the
    // null creature and (-) in place of the calling function, but the interesting order stays in
    // force.
    testkit::ScriptFrame(w(), "CCreature::CommandObserve(class CCreature,class CCreature)")
        .self(0)
        .arg_u32(0, 0)
        .arg_u32(1, b->handle)
        .call();
    // At 20 ms a frame, frames 50 and 100 fall on 1000 and 2000 ms, and frame 101, at 2020 ms, is
    // the first past the 2000 ms limit and brings the cut. The last frame, 110, is the number on
    // the camera trace.
    for (std::uint32_t frame = 4; frame <= 110; ++frame) {
        w().frame = frame;
        w().scene_ms = frame * 20;
        w().observer->delta_tick(*cam, 20);
    }
    call(brain, "Show()");
}

// Compares the child's whole output, so handles, frame numbers and shot figures are all pinned; a
// change to the child's scene or to the order of random draws shows up here.
TEST(ObserverTraces, OrdersShotsAndTheCamera) {
    const std::string err = testkit::run_child_test("-u TARNEK_ADDONS TARNEK_DEBUG_OBSERVER=1", "ObserverTraceChild");
    // The cut comes with the first tick after 2000 ms; before it the timer
    // is -1 (no shot rated yet) and nothing moves the camera's body.
    EXPECT_EQ(err,
              "[observe 3] A#910, B#a10 (CamBehavior:Main())\n"
              "[observe 3] interesting creatures over 0.75\n"
              "[observe 3] -#0, B#a10 (-)\n"
              "[observer 4] evaluate: B#a10 1\n"
              "[observer 50] t 1000 mode 1 watched 1 ignored 2 dests 0 at (100 33 0) to (100 20 0) box (100 15 0) "
              "diag 52 fov 60.0 timer -1 q 4.56 S 2.0\n"
              "[observer 100] t 2000 mode 1 watched 1 ignored 2 dests 0 at (100 33 0) to (100 20 0) box (100 15 0) "
              "diag 52 fov 60.0 timer -1 q 4.56 S 2.0\n"
              "[observer 101] evaluate: B#a10 1\n"
              "[observer 101] t 2020 mode 0 watched 1 ignored 2 dests 0 SNAP MOVE at (100 33 0) to (142 35 16) "
              "box (100 15 0) diag 52 fov 80.0 timer 15000 q 4.56 S 2.0\n"
              "[camera 110] Cam under Scene\n");
}

// Plays the same scene with the variable removed, not merely left alone, so that a value set in
// the parent's environment cannot switch the traces on.
TEST(ObserverTraces, Quiet) {
    EXPECT_EQ(testkit::run_child_test("-u TARNEK_ADDONS -u TARNEK_DEBUG_OBSERVER", "ObserverTraceChild"), "");
}

}  // namespace
