// Object utilities, impulse events, noises, the music player actor, scene
// tick hooks, incident recorders and rules displays.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/world/brain.h"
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
#include "script_natives_fixture.h"
#include "testkit/fake_ports.h"

namespace {

using game::BrainHandler;
using game::GameObject;
using script_natives_test::ScriptNatives;

// Shortcuts over the script fixture for natives that need little more than a self object. A null
// object is passed as handle 0, the way a script passes a missing one.
struct Utilities : ScriptNatives {
    // The result is read for natives that return nothing too; those callers ignore it.
    std::uint32_t call(const char* key, const GameObject* self) {
        return frame(key).self(self ? self->handle : 0).call().result_u32();
    }
    std::uint32_t handle(const GameObject* o) { return o ? o->handle : 0; }
    // A generic event with a Text and INT1.
    std::uint32_t impulse(const std::string& text, std::uint32_t int1) {
        const std::uint32_t e = v.event("Impulse");
        // The Text field is at byte 44 and INT1 at byte 4. An empty text leaves the field as the
        // new event has it, so the tests can cover an event whose Text was never set.
        if (!text.empty()) v.set_word(e + 44, w.string(text));
        v.set_word(e + 4, int1);
        return e;
    }
    // The form without a bool. It matches only events whose INT1 is 0, as the tests below show.
    bool is_impulse(std::uint32_t e, const std::string& name) {
        return frame("CImpulseRobot::bool IsImpulseEvent(class CEvent,string)").arg_u32(0, e).arg_string(1, name).call().result_u32();
    }
    bool is_impulse(std::uint32_t e, const std::string& name, bool pressed) {
        return frame("CImpulseRobot::bool IsImpulseEvent(class CEvent,string,bool)")
            .arg_u32(0, e).arg_string(1, name).arg_u32(2, pressed ? 1 : 0).call().result_u32();
    }
};

// The folder between the two actors tells the climbs apart: the actor climbs have to pass over it
// without stopping and without answering it.
TEST_F(Utilities, TreeClimbs) {
    GameObject* scene = make("Scene", nullptr, "Actor");
    GameObject* folder = make("Folder", scene, "Folder");
    GameObject* actor = make("A", folder, "Actor");
    GameObject* lone = make("Lone", nullptr, "Folder");
    EXPECT_EQ(call("CActor::class CActor TopActorParent()", actor), scene->handle);
    // With no parent at all the object itself is the answer, even though it is no actor.
    EXPECT_EQ(call("CActor::class CActor TopActorParent()", lone), lone->handle);
    EXPECT_EQ(call("CActor::class CActor ActorParent()", actor), scene->handle);
    // Unlike the top climbs, ActorParent never answers the object itself, so a root gives 0.
    EXPECT_EQ(call("CActor::class CActor ActorParent()", scene), 0u);
    EXPECT_EQ(call("CObject::class CObject TopParent()", actor), scene->handle);
    EXPECT_EQ(call("CObject::class CObject TopParent()", nullptr), 0u);
    frame("CObject::SetName(string)").self(actor->handle).arg_string(0, "Renamed").call();
    EXPECT_EQ(actor->name, "Renamed");
}

// A script's rename is seen by the world's lookup by name: an object renamed
// to a singleton's name, before the one found so far in the store, is the
// one found from then on.
TEST_F(Utilities, SetNameIsSeenByCreate) {
    // Made first, so it stands before the later singleton in the store.
    GameObject* early = make("Early");
    const auto rename = [&](GameObject* o, const char* name) {
        frame("CObject::SetName(string)").self(o->handle).arg_string(0, name).call();
    };
    rename(w.create("Scene", "Scene"), "Stage");  // whichever the world had goes out of the way
    // The name is free after the rename, so this creates an object where the call above may have
    // found one.
    GameObject* later = w.create("Scene", "Scene");
    ASSERT_NE(later, early);
    // Creating again by the same name finds the existing object. This also gives the lookup a
    // chance to remember it before the rename below.
    ASSERT_EQ(w.create("Scene", "Scene"), later);
    rename(early, "Scene");
    // A remembered answer that SetName did not drop would still give the later object.
    EXPECT_EQ(w.create("Scene", "Scene"), early);
}

// Handing a creature to a player and back to the computer; a missing creature
// changes nothing.
TEST_F(Utilities, CreatureControl) {
    GameObject* fighter = w.create_child(nullptr, "F", "Actor\\Creature\\QRV2Fighter");
    fighter->has_fighter_stats = true;
    // The controller is a child of the fighter. Control has to reach it as well: its user_index
    // follows the player's number and goes to -1 when the computer takes over.
    GameObject* pad = w.create_child(fighter, "Pad", "CreatureController\\JoystickInputManager");
    frame("CCreature::SetAsUserControlled(int)").self(fighter->handle).arg_u32(0, 0).call();
    EXPECT_TRUE(fighter->user_input);
    EXPECT_EQ(pad->user_index, 0);
    frame("CCreature::SetAsAIControlled()").self(0).call();
    EXPECT_TRUE(fighter->user_input);
    frame("CCreature::SetAsAIControlled()").self(fighter->handle).call();
    EXPECT_FALSE(fighter->user_input);
    EXPECT_EQ(pad->user_index, -1);
}

TEST_F(Utilities, Clocks) {
    // Without a real-time clock the system time comes from the frame count at 20 ms a frame: 50
    // frames are 1000 ms. Once a clock is set, its value is returned instead.
    w.frame = 50;
    EXPECT_EQ(call("CObject::dword SystemTime()", nullptr), 1000u);
    w.realtime_clock = [] { return 1234u; };
    EXPECT_EQ(call("CObject::dword SystemTime()", nullptr), 1234u);
    w.last_key_ms = 77;
    EXPECT_EQ(call("CObject::dword LastKeyPressedSystemTime()", nullptr), 77u);
    EXPECT_EQ(call("CObject::bool IsUIManagerActive()", nullptr), 0u);
    testkit::fake_ui(w).active = true;
    EXPECT_EQ(call("CObject::bool IsUIManagerActive()", nullptr), 1u);
    EXPECT_EQ(call("CObject::class CObject GameDialog()", nullptr), 0u);
}

TEST_F(Utilities, ImpulseEventsIgnoreAsciiCase) {
    const std::uint32_t released = impulse("Jump", 0);
    const std::uint32_t pressed = impulse("Jump", 1);
    EXPECT_TRUE(is_impulse(released, "Jump"));
    EXPECT_TRUE(is_impulse(released, "JUMP"));
    // The whole text must match; a beginning of it is not enough.
    EXPECT_FALSE(is_impulse(released, "Jum"));
    // INT1 is 1 for a pressed event, and the form without a bool wants 0.
    EXPECT_FALSE(is_impulse(pressed, "Jump"));
    EXPECT_TRUE(is_impulse(pressed, "jump", true));
    EXPECT_FALSE(is_impulse(pressed, "jump", false));
    // An event without a Text counts as having an empty name. A missing event, below, does not
    // match even that.
    EXPECT_TRUE(is_impulse(impulse("", 0), ""));
    EXPECT_FALSE(is_impulse(impulse("", 0), "Jump"));
    EXPECT_FALSE(is_impulse(0, ""));
    // Another class never matches, whatever its fields hold.
    const std::uint32_t other = w.make_instance("CObject::CGUID", 1);
    v.set_word(other + 44, w.string("Jump"));
    EXPECT_FALSE(is_impulse(other, "Jump"));
}

TEST_F(Utilities, DeletingObjects) {
    GameObject* now = make("Now");
    GameObject* later = make("Later");
    // Kept apart because the object is gone by the time the handle is looked up last.
    const std::uint32_t h = later->handle;
    call("CObject::DeleteThis()", now);
    EXPECT_EQ(w.object(now->handle), nullptr);
    call("CObject::DeleteThisLater()", later);
    call("CObject::Die()", later);
    // DeleteThisLater and Die only queue the object, so until housekeeping its handle still leads
    // to it. Asking twice must leave one entry, or the object would come up for deletion twice.
    EXPECT_EQ(w.object(h), later);
    EXPECT_EQ(std::count(w.doomed.begin(), w.doomed.end(), h), 1);
    w.housekeeping();
    EXPECT_EQ(w.object(h), nullptr);
    call("CObject::DeleteThis()", nullptr);
}

TEST_F(Utilities, NoiseRequests) {
    GameObject* noise = make("Bang", nullptr, "Noise");
    // Both sphere natives share their first five arguments; the volumetric one has a pitch as the
    // sixth, which is set only where the parameter exists.
    const auto sphere = [&](const char* key, bool pitch) {
        testkit::ScriptFrame f = frame(key);
        f.arg_u32(0, noise->handle).arg_vec(1, 1, 2, 3).arg_f32(2, 5).arg_f32(3, 50).arg_f32(4, 0.5f);
        if (pitch) f.arg_f32(5, 2.0f);
        f.call();
    };
    sphere("CScene::PlayNoiseSphere(class CNoise,class CVector,float,float,float)", false);
    sphere("CScene::PlayNoiseSphereVolumetric(class CNoise,class CVector,float,float,float,float)", true);
    frame("CScene::PlayNoiseAmbient(class CNoise,float)").arg_u32(0, noise->handle).arg_f32(1, 0.25f).call();
    // A missing noise makes no request, so four calls leave three.
    frame("CScene::PlayNoiseAmbient(class CNoise,float)").arg_u32(0, 0).arg_f32(1, 0.25f).call();
    ASSERT_EQ(w.sound->requests.size(), 3u);
    const auto& a = w.sound->requests[0];
    EXPECT_EQ(a.noise, noise);
    EXPECT_EQ(a.position, (game::Vec3{1, 2, 3}));
    EXPECT_EQ(a.near_distance, 5.0f);
    EXPECT_EQ(a.far_distance, 50.0f);
    EXPECT_EQ(a.volume, 0.5f);
    // The form without a pitch argument asks for normal pitch.
    EXPECT_EQ(a.pitch, 1.0f);
    EXPECT_EQ(a.positional, 1);
    EXPECT_EQ(w.sound->requests[1].pitch, 2.0f);
    // Ambient noise has no place in the world: it is not positional and its far distance stays 0.
    EXPECT_EQ(w.sound->requests[2].positional, 0);
    EXPECT_EQ(w.sound->requests[2].volume, 0.25f);
    EXPECT_EQ(w.sound->requests[2].far_distance, 0.0f);
}

// The first request creates the object and later ones return it. A new object on each call would
// lose whatever a script had set on the earlier one.
TEST_F(Utilities, MusicPlayerActorIsMadeOnce) {
    const std::uint32_t first = call("CObject::class CActor MusicPlayerActor()", nullptr);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(w.object(first)->name, "MusicPlayer");
    EXPECT_EQ(call("CObject::class CActor MusicPlayerActor()", nullptr), first);
    const std::uint32_t robot = call("CObject::class CImpulseRobot GlobalImpulseRobot()", nullptr);
    EXPECT_NE(robot, 0u);
    EXPECT_EQ(call("CObject::class CImpulseRobot GlobalImpulseRobot()", nullptr), robot);
}

TEST_F(Utilities, StandardSessionTest) {
    EXPECT_EQ(frame("CObject::bool IsStandardSession(class CObject)").arg_u32(0, make("S", nullptr, "Session\\Standard")->handle).call().result_u32(), 1u);
    EXPECT_EQ(frame("CObject::bool IsStandardSession(class CObject)").arg_u32(0, make("T", nullptr, "Session")->handle).call().result_u32(), 0u);
    EXPECT_EQ(frame("CObject::bool IsStandardSession(class CObject)").arg_u32(0, 0).call().result_u32(), 0u);
}

// ---- incident recorders ----

struct Incidents : Utilities {
    // Set up by the native under test. The base class is complete before this initialiser runs, so
    // the world and the call helper are ready.
    GameObject* recorder = w.object(call("CScene::class CIncidentRecorder NewIncidentRecorder()", nullptr));

    void add(std::uint32_t kind) {
        frame("CScene::CIncidentRecorder::AddIncidentCurrentTime(class CReferenceTarget,dword)").self(handle(recorder)).arg_u32(0, 0).arg_u32(1, kind).call();
    }
    bool add_if_absent(std::uint32_t kind) {
        return frame("CScene::CIncidentRecorder::bool AddIncidentCurrentTimeIfAbsent(class CReferenceTarget,dword)")
            .self(handle(recorder)).arg_u32(0, 0).arg_u32(1, kind).call().result_u32();
    }
    // Asks the fixture's recorder unless another object is given.
    bool current(std::uint32_t kind, const GameObject* on = nullptr) {
        return frame("CScene::CIncidentRecorder::bool IsIncidentCurrentTime(dword)").self(handle(on ? on : recorder)).arg_u32(0, kind).call().result_u32();
    }
    // Indexing adds an empty entry when the object has none, so this suits only a real recorder.
    // The test for objects without one asks the map's own count instead.
    std::size_t count() { return w.incident_recorders[recorder].incidents.size(); }
};

// An incident matches when its kind is equal and its time is at most the threshold away, before or
// after. The starting threshold is 100 ms: for an incident at 1000, times 900 and 1100 match while
// 899 and 1101 do not.
TEST_F(Incidents, MatchWithinTheThreshold) {
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->class_path, "Scene\\IncidentRecorder");
    w.scene_ms = 1000;
    add(7);
    const struct {
        std::uint32_t at, kind;
        bool expected;
    } cases[] = {{900, 7, true}, {1100, 7, true}, {1101, 7, false}, {899, 7, false}, {1000, 8, false}};
    for (const auto& c : cases) {
        w.scene_ms = c.at;
        EXPECT_EQ(current(c.kind), c.expected) << c.at << " " << c.kind;
    }
    // A threshold of 0 leaves only the very same millisecond.
    frame("CScene::CIncidentRecorder::SetTimeThreshold(dword)").self(recorder->handle).arg_u32(0, 0).call();
    w.scene_ms = 1001;
    EXPECT_FALSE(current(7));
    w.scene_ms = 1000;
    EXPECT_TRUE(current(7));
}

TEST_F(Incidents, AddIfAbsentOncePerMoment) {
    // The clock stands still, so the second incident of kind 3 falls on the first and is refused.
    // Kind 4 at the same moment is a different incident.
    w.scene_ms = 500;
    EXPECT_TRUE(add_if_absent(3));
    EXPECT_FALSE(add_if_absent(3));
    EXPECT_TRUE(add_if_absent(4));
    EXPECT_EQ(count(), 2u);
}

// Old incidents are dropped while adding, not as time passes. The keep time is 300000 ms and an
// incident of exactly that age stays.
TEST_F(Incidents, PurgeOnlyAboveTheKeepTime) {
    w.scene_ms = 0;
    add(1);
    w.scene_ms = 300000;
    add(2);
    EXPECT_EQ(count(), 2u);
    w.scene_ms = 300001;
    add(3);
    // The incident at 0 is now 300001 ms old and goes as the third arrives, leaving kinds 2 and 3.
    EXPECT_EQ(count(), 2u);
    EXPECT_EQ(w.incident_recorders[recorder].incidents.front().kind, 2u);
    // An incident stamped after now (a clock that went back) goes at the next add.
    w.scene_ms = 10;
    add(4);
    EXPECT_EQ(count(), 1u);
}

TEST_F(Incidents, ObjectsWithoutARecorderAnswerFalse) {
    GameObject* display = w.object(call("CObject::class CRulesDisplay NewRulesDisplay()", nullptr));
    GameObject* saved = recorder;
    // The helpers act on this member, so pointing it at a rules display sends the recorder natives
    // to an object that has no recorder.
    recorder = display;
    add(1);
    EXPECT_FALSE(add_if_absent(1));
    EXPECT_FALSE(current(1));
    // Neither adding nor asking may create recorder data for such an object.
    EXPECT_FALSE(w.incident_recorders.count(display));
    recorder = saved;
}

// ---- rules displays ----

TEST_F(Utilities, RulesDisplay) {
    GameObject* d = w.object(call("CObject::class CRulesDisplay NewRulesDisplay()", nullptr));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->class_path, "UIManager\\RulesDisplay");
    // Creating the object makes no display data; that comes with first use.
    EXPECT_FALSE(w.rules_displays.count(d));
    EXPECT_EQ(call("CRulesDisplay::bool IsAuthorizedToContinue()", d), 1u);
    // Asking while continuing is allowed records no request.
    EXPECT_FALSE(w.rules_displays[d].continue_requested);

    // Without the hook Begin only records the session root.
    call("CRulesDisplay::Begin(class CScene)", d);
    EXPECT_FALSE(w.rules_displays[d].shown);
    std::vector<GameObject*> shown;
    // The hook returns true to say the display was shown, and the list shows that it was called
    // once, with this display.
    testkit::fake_ui(w).on_rules_display = [&](GameObject* o) {
        shown.push_back(o);
        return true;
    };
    call("CRulesDisplay::Begin(class CScene)", d);
    EXPECT_TRUE(w.rules_displays[d].shown);
    EXPECT_EQ(w.rules_displays[d].session_root, nullptr);
    EXPECT_EQ(shown, (std::vector<GameObject*>{d}));

    frame("CRulesDisplay::SetCurrentTask(string)").self(d->handle).arg_string(0, "Win").call();
    EXPECT_EQ(w.rules_displays[d].task, "Win");
    // When the display may not continue, asking also leaves a request behind. A missing display,
    // tested last, never holds a script back.
    w.rules_displays[d].may_continue = false;
    EXPECT_EQ(call("CRulesDisplay::bool IsAuthorizedToContinue()", d), 0u);
    EXPECT_TRUE(w.rules_displays[d].continue_requested);
    EXPECT_EQ(call("CRulesDisplay::bool IsAuthorizedToContinue()", nullptr), 1u);
}

// ---- scene tick hooks ----

constexpr const char* kIdle = R"(class Idle Actor
behavior Wait
members
  int n;
end
state Main
  exEndFrame();
end
)";

// A data file with one script class whose only state ends its frame each time, so its brains exist
// as hook owners without doing anything.
testkit::WorldFiles idle_files() {
    testkit::ObjectsBuilder b;
    testkit::add_registry_interface(b);
    testkit::add_script_class(b, kIdle);
    return {{"Game", b.bytes()}};
}

// The files go to the base constructor, because the members below look up the class in the world's
// data while they are initialised.
struct Hooks : ScriptNatives {
    Hooks() : ScriptNatives(idle_files()) {}
    game::Brain* a = w.attach_brain(w.create("A", "Thing"), w.data.find("Class", "Idle"), "Main");
    game::Brain* b = w.attach_brain(w.create("B", "Thing"), w.data.find("Class", "Idle"), "Main");

    // Calls a hook native as the given brain. The executor argument is 0, so the native has to
    // take the calling brain as the owner.
    void hook(const char* key, game::Brain* as, std::uint32_t method) {
        testkit::ScriptFrame f(w, key, as);
        f.arg_u32(0, 0);
        // One unregister form has no method parameter; the method passed in is then ignored.
        if (f.params().size() > 1) f.arg_u32(1, method);
        f.call();
    }
};

TEST_F(Hooks, RegisterAndUnregister) {
    ASSERT_NE(a, nullptr);
    const char* reg_render = "CScene::RegisterRenderTickHook(class CClassExecutorInstance,Method(float))";
    const char* reg_delta = "CScene::RegisterDeltaTickHook(class CClassExecutorInstance,Method(float))";
    hook(reg_render, a, 5);
    hook(reg_render, a, 5);
    hook(reg_render, a, 6);
    hook(reg_render, b, 5);
    hook(reg_delta, a, 5);
    // Registering the same pair twice keeps both entries, in order of registration.
    EXPECT_EQ(w.render_handlers, (std::vector<BrainHandler>{{a, 5}, {a, 5}, {a, 6}, {b, 5}}));
    // Takes out both copies of the pair but leaves the brain's other method and the other brain's
    // equal method number.
    hook("CScene::UnregisterRenderTickHook(class CClassExecutorInstance,Method(float))", a, 5);
    EXPECT_EQ(w.render_handlers, (std::vector<BrainHandler>{{a, 6}, {b, 5}}));
    hook(reg_render, a, 7);
    // Without a method, every render hook of the brain goes. Its delta hook stays, as the two
    // lists are separate.
    hook("CScene::UnregisterRenderTickHook(class CClassExecutorInstance)", a, 0);
    EXPECT_EQ(w.render_handlers, (std::vector<BrainHandler>{{b, 5}}));
    EXPECT_EQ(w.delta_handlers, (std::vector<BrainHandler>{{a, 5}}));
    hook("CScene::UnregisterDeltaTickHook(class CClassExecutorInstance,Method(float))", a, 5);
    EXPECT_TRUE(w.delta_handlers.empty());
}

TEST_F(Hooks, AnExecutorWithoutABrainRegistersNothing) {
    // With executor 0 and no calling brain there is no owner, so no entry may be made; one without
    // a brain would have nothing to run on.
    hook("CScene::RegisterRenderTickHook(class CClassExecutorInstance,Method(float))", nullptr, 5);
    hook("CScene::RegisterDeltaTickHook(class CClassExecutorInstance,Method(float))", nullptr, 5);
    EXPECT_TRUE(w.render_handlers.empty());
    EXPECT_TRUE(w.delta_handlers.empty());
}

}  // namespace
