// The session group of natives: exactly its texts, the call's session, each
// family's value when something is missing, and the families' edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>

#include "game/session/session_clients.h"
#include "game/session/session_life.h"
#include "game/session/session_natives.h"
#include "game/world/brain.h"
#include "game/world/game_object.h"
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
#include "testkit/fake_ports.h"
#include "testkit/game_scripts.h"
#include "testkit/scoped_env.h"
#include "testkit/session_builders.h"

namespace {

using game::GameObject;
using game::SessionState;
using testkit::ObjectsBuilder;
using testkit::ScriptFrame;
using Lines = std::vector<std::string>;

// Reads the expected keys from the test data file, one per line, dropping blank lines. A file that
// cannot be opened gives an empty list, which the count assertion in the registration test turns
// into a failure. The order of the lines matters, because that test compares them with the order
// in which w.natives iterates.
std::vector<std::string> expected_texts() {
    std::ifstream in(std::string(TARNEK_GAME_TEST_DATA) + "/session_natives.txt");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// Builds the one data file the fixture's world is loaded from: the interface of the natives, the
// script class whose brains write to the log, a slot modifier that logs begin and update, and
// three descriptions. The class path of Castle starts with the same letters as "Description\Cast"
// without lying below it, and the derived-description test depends on that.
testkit::WorldFiles files() {
    ObjectsBuilder b;
    testkit::add_registry_interface(b, testkit::session_test_natives());
    testkit::add_script_class(b, testkit::recorder_source("Rec"));
    testkit::add_logging_modifier(b, "Slotted", {"begin", "update"}, {}, "StandardSessionSlotModifier");
    b.add("Cast", "Description\\Cast");
    b.add("CastDerived", "Description\\Cast\\Special");
    b.add("Castle", "Description\\Castle");
    return {{"Game", b.bytes()}};
}

// Gives each test its own world, with helpers that call a native by its full text as a script
// would. The members are initialized in the order they are declared, so world must stay before w,
// which refers into it, and w before log, which is built from w.
struct SessionNatives : testing::Test {
    SessionNatives() : world(files()), w(*world), log(w) {}

    // Two calls for the same object give two different brains. The hook and relay tests rely on
    // this to tell a registration's owner from another brain on the same object.
    game::Brain* brain_on(GameObject* o) { return w.attach_brain(o, w.data.find("Class", "RecClass"), "Main"); }

    // Finds a script method's handle by searching for the name between ":" and "(", so On_mark is
    // looked up as ":On_mark(" and cannot match a longer name that merely contains it. Returns 0
    // when the class has no such method.
    static std::uint32_t method(const game::Brain* b, const std::string& name) {
        for (const auto& m : b->cls.methods)
            if (m.name().find(":" + name + "(") != std::string::npos) return m.handle;
        return 0;
    }

    // One call as the object (self), optionally from a brain.
    std::uint32_t u32(const std::string& key, const GameObject* self, std::vector<std::uint32_t> args = {},
                      game::Brain* as = nullptr) {
        // The binding cache knows a frame's class by its address, which the
        // next frame on the stack may share.
        ScriptFrame f(w, key, as);
        // A null self is passed as handle 0, which lets a test call a native with no object at
        // all.
        f.self(self ? self->handle : 0);
        // Arguments are raw 32-bit words, so handles, addresses and integers share this path and
        // -1 goes in as 0xFFFFFFFF. A hook takes two words, as in {0, 77}: the executor instance
        // and the method. The brain that ends up in the hook comes from the frame, not from the
        // first word.
        for (std::size_t i = 0; i < args.size(); ++i) f.arg_u32(i, args[i]);
        f.call();
        return f.result_u32();
    }
    // The float counterpart of u32, without a calling brain. It also serves natives that take
    // floats but answer nothing of interest, such as TemporalPause(float); those callers ignore
    // the returned value.
    float f32(const std::string& key, const GameObject* self, std::vector<float> args = {}) {
        ScriptFrame f(w, key);
        f.self(self ? self->handle : 0);
        for (std::size_t i = 0; i < args.size(); ++i) f.arg_f32(i, args[i]);
        f.call();
        return f.result_f32();
    }
    // Resolves a handle through the world. The UI manager test expects nullptr here once
    // housekeeping has removed the object.
    GameObject* obj(std::uint32_t handle) const { return w.object(handle); }
    // Address 0 becomes "<0>", so an expectation can tell a native that answered no string from
    // one that answered a string in memory.
    std::string text(std::uint32_t address) const { return address ? w.read_string(address) : std::string("<0>"); }

    // Makes a session in the shared world; several may exist side by side. Tests that depend on
    // the fallback to the current session assign w.current_session themselves.
    std::shared_ptr<SessionState> session(const char* name = "Session") { return game::new_session(w, name); }

    testkit::GameWorld world;
    game::World& w;
    testkit::SessionLog log;
};

// --- registration ---

TEST_F(SessionNatives, TheGroupRegistersExactlyItsTexts) {
    const std::vector<std::string> expected = expected_texts();
    ASSERT_EQ(expected.size(), 166u);
    // The fixture's world already holds registered natives. Clearing the table first means that
    // what is found afterwards came from register_session_natives alone.
    w.natives.clear();
    game::register_session_natives(w);
    std::vector<std::string> got;
    for (const auto& [key, fn] : w.natives) got.push_back(key);
    // Comparing whole vectors catches a missing key, an extra key and a different order at once.
    EXPECT_EQ(got, expected);
}

TEST_F(SessionNatives, TheWorldHoldsEveryText) {
    // The counterpart to the test above: here the table is the one the world was built with, so
    // this fails if building a world stops registering the group.
    for (const std::string& key : expected_texts()) EXPECT_EQ(w.natives.count(key), 1u) << key;
}

TEST_F(SessionNatives, BothModifierPrefixesWriteTheCallingObjectsNode) {
    const auto s = session();
    GameObject* m = w.create_child(s->root, "Mod", "StandardSessionSlotModifier");
    // The node has to exist before the hook is registered, because registering on an object
    // without one stores nothing, as the next test shows.
    game::make_node(w, *s, m);
    game::Brain* b = brain_on(m);
    u32("CStandardSessionSlotModifier::RegisterUpdateHook(class CClassExecutorInstance,Method())", m, {0, 77}, b);
    EXPECT_EQ(s->node(m)->update_hook, (game::ScriptHook{b, 77}));
    game::Brain* b2 = brain_on(m);
    u32("CStandardSessionModifier::RegisterUpdateHook(class CClassExecutorInstance,Method())", m, {0, 78}, b2);
    EXPECT_EQ(s->node(m)->update_hook, (game::ScriptHook{b2, 78})) << "the later registration holds";
    // The method word here is 1 although 78 is registered. The same word from b2 clears the hook
    // two calls later, so a registration is matched by its brain and not by its method.
    u32("CStandardSessionModifier::UnregisterUpdateHook(class CClassExecutorInstance,Method())", m, {0, 1}, b);
    EXPECT_EQ(s->node(m)->update_hook, (game::ScriptHook{b2, 78})) << "another brain's call changes nothing";
    u32("CStandardSessionModifier::UnregisterUpdateHook(class CClassExecutorInstance,Method())", m, {0, 1}, b2);
    EXPECT_EQ(s->node(m)->update_hook, game::ScriptHook{});
}

TEST_F(SessionNatives, AnObjectWithoutNodeRegistersNothingButAddPropertyMakesOne) {
    const auto s = session();
    GameObject* m = w.create_child(s->root, "Loose", "Thing");
    u32("CStandardSessionModifier::RegisterBeginHook(class CClassExecutorInstance,Method())", m, {0, 5}, brain_on(m));
    EXPECT_EQ(s->node(m), nullptr);
    GameObject* a = w.create_child(nullptr, "A", "P");
    GameObject* b = w.create_child(nullptr, "B", "P");
    // Shares its name with the first property so that the lookup by name has to choose between two
    // candidates.
    GameObject* a2 = w.create_child(nullptr, "A", "P");
    // The first AddProperty call creates the node that RegisterBeginHook left missing. Properties
    // keep the order of adding, here A, B, A at indexes 0 to 2, so index 1 answers B while -1 and
    // 3 fall outside the range and answer 0.
    for (GameObject* p : {a, b, a2}) u32("CStandardSessionModifier::AddProperty(class CObject)", m, {p->handle});
    ASSERT_NE(s->node(m), nullptr);
    EXPECT_EQ(u32("CStandardSessionModifier::int NumProperty()", m), 3u);
    EXPECT_EQ(u32("CStandardSessionModifier::class CObject Property(int)", m, {1}), b->handle);
    EXPECT_EQ(u32("CStandardSessionModifier::class CObject Property(int)", m, {std::uint32_t(-1)}), 0u);
    EXPECT_EQ(u32("CStandardSessionModifier::class CObject Property(int)", m, {3}), 0u);
    ScriptFrame find(w, "CStandardSessionModifier::class CObject FindPropertyByName(string)");
    // String arguments need a frame of their own, since the u32 helper passes plain words. Of the
    // two properties named "A" the one added last is found.
    find.self(m->handle).arg_string(0, "A").call();
    EXPECT_EQ(find.result_u32(), a2->handle);
    // The lookup is case-sensitive: "a" finds neither "A" nor "B" and answers 0.
    ScriptFrame lower(w, "CStandardSessionModifier::class CObject FindPropertyByName(string)");
    lower.self(m->handle).arg_string(0, "a").call();
    EXPECT_EQ(lower.result_u32(), 0u);
}

TEST_F(SessionNatives, TheSceneObjectIsOnePerWorld) {
    const auto a = session("A");
    const auto b = session("B");
    // Asked through two sessions and through both modifier prefixes, the answer must be the same
    // handle. The check against 0 keeps two empty answers from passing as equal.
    const std::uint32_t x = u32("CStandardSessionModifier::class CScene Scene()", a->root);
    EXPECT_NE(x, 0u);
    EXPECT_EQ(u32("CStandardSessionSlotModifier::class CScene Scene()", b->root), x);
}

// --- the call's session ---

TEST_F(SessionNatives, TheCallsSessionIsSelfsThenTheBrainsThenTheCurrent) {
    const auto a = session("A");
    const auto b = session("B");
    const auto c = session("C");
    // Each session gets a different limit so that the number a call answers names the session it
    // found. None of them is 2, the value answered when no session is found.
    a->max_player_clients = 3;
    b->max_player_clients = 4;
    c->max_player_clients = 5;
    w.current_session = c;
    GameObject* in_a = w.create_child(a->root, "InA", "Thing");
    GameObject* in_b = w.create_child(b->root, "InB", "Thing");
    GameObject* outside = w.create_child(nullptr, "Out", "Thing");
    game::Brain* brain_b = brain_on(in_b);
    game::Brain* brain_out = brain_on(outside);
    const std::string key = "CSession::int MaxPlayerClients()";
    // Self lies in A and the brain in B, and self wins with 3. With self outside any session the
    // brain's B answers 4, and with both outside the current session C answers 5.
    EXPECT_EQ(u32(key, in_a, {}, brain_b), 3u);
    EXPECT_EQ(u32(key, outside, {}, brain_b), 4u);
    EXPECT_EQ(u32(key, outside, {}, brain_out), 5u);
    // The three sessions still exist, but neither self, the brain nor the world's current session
    // leads to one, so the call falls back to 2 instead of picking any of them.
    w.current_session = nullptr;
    EXPECT_EQ(u32(key, outside, {}, brain_out), 2u);
}

// A native's text and the raw word it must answer without a session. Results are read as unsigned
// words, so an expected -1 is written as std::uint32_t(-1).
struct MissingCase {
    const char* key;
    std::uint32_t value;
};

TEST_F(SessionNatives, WithoutAnySessionEachNativeAnswersItsFamilysValue) {
    // The fallback is not simply zero. Without a session, scripts see a local, ready and fully
    // sequenced game for two players. Object lookups and counts answer 0, index queries answer -1,
    // and the scene reports itself paused and not yet loaded.
    const MissingCase cases[] = {
        {"CStandardSessionSlot::int SlotIndex()", std::uint32_t(-1)},
        {"CSession::int MaxPlayerClients()", 2},
        {"CSession::bool IsReadyToLoad()", 1},
        {"CSession::bool IsFullySequenced()", 1},
        {"CSession::bool AreMasterRequirementsSatisfied()", 1},
        {"CSession::bool IsLocal()", 1},
        {"CSession::bool IsReplaying()", 0},
        {"CSession::string StatusDescription()", 0},
        {"CStandardSessionModifier::bool IsServer()", 1},
        {"CStandardSessionModifier::bool IsSimulating()", 1},
        {"CStandardSessionModifier::class CStandardSession Session()", 0},
        {"CStandardSessionModifier::int NumSlot()", 0},
        {"CStandardSession::int FindIndexOfSlotUsingCreature(class CCreature)", std::uint32_t(-1)},
        {"CStandardSession::class CStandardSessionSlot SlotInFocus()", 0},
        {"CSession::int NumClients()", 0},
        {"CSession::class CClient NewClient()", 0},
        {"CStandardSessionModifier::class CStandardSessionSlot CreateSlot()", 0},
        {"CClient::int Ping()", 0},
        {"CStandardSessionSlot::bool IsPlayerSlot()", 0},
        {"CScene::bool IsPaused()", 1},
        {"CScene::bool IsLoadingComplete()", 0},
        {"CSession::bool IsJoinable()", 0},
    };
    GameObject* outside = w.create_child(nullptr, "Out", "Thing");
    for (const MissingCase& c : cases) EXPECT_EQ(u32(c.key, outside), c.value) << c.key;
    EXPECT_EQ(f32("CScene::float TimeScale()", outside), 1.0f);
    // The cases include NewClient and CreateSlot, so this also shows that asking for a new client
    // or slot does not bring a session into being.
    EXPECT_TRUE(w.sessions.empty());
}

TEST_F(SessionNatives, NoOpsAcceptTheirArgumentsAndChangeNothing) {
    const auto s = session();
    // Each native is called on the session root with no argument words set. A call that reported a
    // problem would leave an entry in w.script_errors, which must stay empty.
    for (const char* key : {"CStandardSessionModifier::RegisterUrgentState()", "CSession::SetJoinable(bool)",
                            "CUIManager::SetHaltLoading(bool)", "CUIManager::DisableAutodestroy()",
                            "CVCRControls::SetObserverCamera(class CCreature)", "CScene::OwnBranch(class CObject)"})
        u32(key, s->root);
    EXPECT_TRUE(w.script_errors.empty());
}

// --- environment and slots ---

TEST_F(SessionNatives, SlotsAreNamedByIndex) {
    const auto s = session();
    // A new slot's index is the number of slots already there, and its name is built from that
    // index: the third call makes index 2 and "Slot2".
    for (int i = 0; i < 3; ++i) u32("CStandardSessionModifier::class CStandardSessionSlot CreateSlot()", s->root);
    ASSERT_EQ(s->slots.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s->slots[std::size_t(i)]->object->name, "Slot" + std::to_string(i));
        EXPECT_EQ(s->slots[std::size_t(i)]->index, i);
        EXPECT_EQ(s->slots[std::size_t(i)]->object->parent, s->root);
    }
    EXPECT_EQ(u32("CStandardSessionModifier::int NumSlot()", s->root), 3u);
    // With three slots the valid indexes are 0 to 2, so 3 is the first one past the end and
    // answers 0 rather than failing.
    EXPECT_EQ(u32("CStandardSessionModifier::class CStandardSessionSlot Slot(int)", s->root, {3}), 0u);
    EXPECT_EQ(u32("CStandardSession::class CStandardSessionSlot Slot(int)", s->root, {1}), s->slots[1]->object->handle);
    EXPECT_EQ(u32("CStandardSessionSlot::int SlotIndex()", s->slots[2]->object), 2u);
    EXPECT_EQ(u32("CStandardSessionSlot::int SlotIndex()", s->root), std::uint32_t(-1)) << "not a slot object";
}

TEST_F(SessionNatives, OwningAnEnvironmentStartsTheScene) {
    // Turns on the session log lines compared below. Each capture wraps a single native call, so
    // the expected text has to match everything that call writes to stderr.
    testkit::ScopedEnv on("TARNEK_DEBUG_SESSION", "1");
    const auto s = session();
    GameObject* arena = w.create_child(nullptr, "Arena", "Actor\\Creature\\Environment");
    // The log prefix carries the world's frame number, so setting it by hand gives the fixed text
    // "[session 12]".
    w.frame = 12;
    testing::internal::CaptureStderr();
    // Owning an environment does several things at once: it stores the arena, maps it to this
    // session's root in scene_sessions, and starts the scene and its clock. IsPaused then answers
    // 0.
    u32("CStandardSessionModifier::OwnEnvironment(class CEnvironment)", s->root, {arena->handle});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[session 12] Session owns environment Arena\n");
    EXPECT_EQ(s->environment, arena);
    EXPECT_EQ(w.scene_sessions.at(arena), s->root);
    EXPECT_TRUE(s->scene_started);
    EXPECT_TRUE(w.scene_clock(s->root).started);
    EXPECT_EQ(u32("CScene::bool IsPaused()", s->root), 0u);

    testing::internal::CaptureStderr();
    // Handle 0 takes the environment away. The first such call adds a warning that there is no
    // arena; the repeat further down writes just the log line, so the warning does not return with
    // each call.
    u32("CStandardSessionModifier::OwnEnvironment(class CEnvironment)", s->root, {0});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[session 12] Session owns environment -\n"
              "warning: Session: session without its arena (no environment to play in)\n")
        << "no arena says so, once";
    testing::internal::CaptureStderr();
    u32("CStandardSessionModifier::OwnEnvironment(class CEnvironment)", s->root, {0});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[session 12] Session owns environment -\n");
    EXPECT_EQ(s->environment, nullptr);
    // Giving up the environment clears s->environment but leaves the arena's entry in
    // scene_sessions, so the scene still counts it as owned.
    EXPECT_EQ(w.scene_sessions.count(arena), 1u);
}

TEST_F(SessionNatives, EnvironmentGuidsAreFreshBlocks) {
    GameObject* outside = w.create_child(nullptr, "Out", "Thing");
    // A GUID is answered as the address of a block in script memory. Outside a session the two
    // calls give two different blocks, each holding the default GUID.
    const std::uint32_t a = u32("CObject::class CGUID EnvironmentGUID()", outside);
    const std::uint32_t b = u32("CObject::class CGUID EnvironmentGUID()", outside);
    EXPECT_NE(a, b);
    EXPECT_EQ(game::session_natives::read_guid(w, a), qb::Guid{});
    const auto s = session();
    // The setter takes a block's address and the session keeps the value. The getter is therefore
    // checked by reading the GUID behind its answer, not by comparing addresses.
    const std::uint32_t g = game::session_natives::new_guid_block(w, testkit::guid(9));
    u32("CObject::SetEnvironmentGUID(class CGUID)", s->root, {g});
    EXPECT_EQ(s->environment_guid, testkit::guid(9));
    EXPECT_EQ(game::session_natives::read_guid(w, u32("CObject::class CGUID EnvironmentGUID()", s->root)),
              testkit::guid(9));
}

TEST_F(SessionNatives, SetCameraOutsideAnySessionStillMovesTheRenderCamera) {
    GameObject* cam = w.create_child(nullptr, "Cam", "Actor\\Camera");
    // The camera is its own self here and lies below no session, yet the world's render camera
    // changes. With a session, the session's camera is stored as well and can be read back through
    // Camera().
    u32("CStandardSessionModifier::SetCamera(class CActor)", cam, {cam->handle});
    EXPECT_EQ(w.renderer_camera, cam);
    const auto s = session();
    u32("CSession::SetCamera(class CActor)", s->root, {cam->handle});
    EXPECT_EQ(s->camera, cam);
    EXPECT_EQ(u32("CSession::class CActor Camera()", s->root), cam->handle);
}

// --- slots ---

struct OwnCase {
    // Whether a client is connected to the slot before the slot is given its creature.
    bool client;
    // Has a meaning just when client is true: whether that client is played by a user.
    bool user_controlled;
    // The user_index expected on the creature's controllers: the player's index for a
    // user-controlled client, otherwise -1.
    std::int32_t index;
};

TEST_F(SessionNatives, OwningACreatureEntersItAndSetsItsPlayer) {
    // The cases are an empty slot, a slot whose client is not user-controlled, and one whose
    // client is. In the last case alone does the creature take user input and its controller get
    // index 0. Each round uses a new session in the same world.
    for (const OwnCase& c : {OwnCase{false, false, -1}, OwnCase{true, false, -1}, OwnCase{true, true, 0}}) {
        const auto s = session();
        const std::uint32_t slot = u32("CStandardSessionModifier::class CStandardSessionSlot CreateSlot()", s->root);
        // The client is connected before the creature is owned, because owning is the step that
        // reads the slot's client to decide who plays the creature.
        if (c.client) game::connect_client(w, *s, *game::add_client_to(w, *s, c.user_controlled, "P"), *s->slots[0]);
        std::vector<std::pair<GameObject*, int>> hooked;
        // The hook refers to this round's vector, so each round must install a new one before it
        // owns a creature.
        w.slot_hook = [&](GameObject* o, int i) { hooked.emplace_back(o, i); };
        GameObject* creature = w.create_child(nullptr, "Bot", "Actor\\Creature");
        GameObject* controller = w.create_child(creature, "Stick", "CreatureController\\Joystick");
        game::Brain* b = brain_on(creature);
        // Makes b the creature's own brain, which is the one the started check below looks at.
        creature->brain = b;
        u32("CStandardSessionSlot::OwnCreature(class CCreature)", obj(slot), {creature->handle});
        EXPECT_EQ(s->slots[0]->creature, creature);
        EXPECT_EQ(creature->user_input, c.index == 0) << "a user-controlled client's creature is the user's";
        EXPECT_EQ(controller->user_index, c.index) << "its controllers follow the player index";
        EXPECT_EQ(w.scene_sessions.at(creature), s->root);
        EXPECT_NE(std::find(w.scene_roots.begin(), w.scene_roots.end(), creature), w.scene_roots.end());
        EXPECT_TRUE(b->started) << "its brain got its first pulses";
        // The second value is the slot's index, not the player's: it is 0 in all three rounds,
        // also where the controllers get -1.
        EXPECT_EQ(hooked, (std::vector<std::pair<GameObject*, int>>{{creature, 0}}));
        EXPECT_EQ(u32("CStandardSessionSlot::bool IsInFocus()", obj(slot)),
                  u32("CStandardSessionSlot::bool IsUserControlled()", obj(slot)));
        EXPECT_EQ(u32("CStandardSession::int FindIndexOfSlotUsingCreature(class CCreature)", s->root,
                      {creature->handle}),
                  0u);
        hooked.clear();
        // Handle 0 empties the slot again. The vector was cleared just before, so it would show a
        // call of the hook for the removal, and there is none.
        u32("CStandardSessionSlot::OwnCreature(class CCreature)", obj(slot), {0});
        EXPECT_EQ(s->slots[0]->creature, nullptr);
        EXPECT_TRUE(hooked.empty());
        EXPECT_TRUE(testkit::replay_record(w).locally_controlled.empty()) << "single player leaves it alone";
    }
}

TEST_F(SessionNatives, BeginningASlotBeginsItsModifiersOnce) {
    const auto s = session();
    GameObject* slot = obj(u32("CStandardSessionModifier::class CStandardSessionSlot CreateSlot()", s->root));
    GameObject* mod = w.global_object(w.data.find("StandardSessionSlotModifier", "Slotted"));
    // The slot gets a copy, since adding a modifier moves it below the slot and the global object
    // should stay where it is.
    GameObject* copy = w.copy_tree(*mod, false);
    // Adding to a slot that has not begun links the modifier to the slot without beginning it. The
    // begin waits for the slot's own Begin, and a second Begin logs nothing more.
    u32("CStandardSessionSlot::AddModifier(class CStandardSessionSlotModifier)", slot, {copy->handle});
    EXPECT_EQ(copy->parent, slot);
    EXPECT_EQ(s->node(copy)->slot, s->slots[0].get());
    EXPECT_TRUE(log.take().empty());
    u32("CStandardSessionSlot::Begin()", slot);
    EXPECT_EQ(log.take(), (Lines{"Slotted begin"}));
    u32("CStandardSessionSlot::Begin()", slot);
    EXPECT_TRUE(log.take().empty());
    // Once the slot has begun, adding begins the modifier immediately, even one already in the
    // list. The list itself does not grow and stays at one entry.
    u32("CStandardSessionSlot::AddModifier(class CStandardSessionSlotModifier)", slot, {copy->handle});
    EXPECT_EQ(log.take(), (Lines{"Slotted begin"})) << "added again after Begin: begun again";
    EXPECT_EQ(s->slots[0]->modifiers.size(), 1u);
    // The update arrives through the world's tick once the session has begun and is current. The
    // log then holds the update alone, so beginning the session did not begin the slot's modifier
    // another time.
    game::begin(w, *s);
    w.current_session = game::listed(w, s.get());
    w.tick(20);
    EXPECT_EQ(log.take(), (Lines{"Slotted update"}));
}

// --- session natives ---

struct StatusQuery {
    int status;
    // The answers expected from IsReadyToLoad and IsFullySequenced for this status of the master.
    std::uint32_t ready, sequenced;
    const char* text;
};

TEST_F(SessionNatives, NetworkStateIsTheMasters) {
    const auto m = session();
    const auto sub = session("SubSession");
    // The status is changed on the master alone while the natives are called on the sub-session's
    // root, so a change in the answers proves that they read the master.
    sub->master = m.get();
    m->status = 102;
    EXPECT_EQ(u32("CSession::bool IsReadyToLoad()", sub->root), 1u) << "single player";
    EXPECT_EQ(text(u32("CSession::string StatusDescription()", sub->root)), "<0>");
    // Leaves single player. From here the same natives depend on the status, where before they
    // answered ready at 102 and gave no description.
    testkit::replay_record(w).role = 1;
    // The interesting step lies between 102 and 103: 102 is not ready, 103 is ready but still
    // loading, and 1000 is both ready and sequenced. Status 1 shows the text used for a value
    // without a description.
    for (const StatusQuery& q : {StatusQuery{102, 0, 0, "Awaiting Load Authorization"},
                                 StatusQuery{2, 0, 0, "Awaiting Join Granted"}, StatusQuery{1, 0, 0, "Unknown Status"},
                                 StatusQuery{103, 1, 0, "Loading"}, StatusQuery{1000, 1, 1, "Sequenced"}}) {
        m->status = q.status;
        EXPECT_EQ(u32("CSession::bool IsReadyToLoad()", sub->root), q.ready) << q.status;
        EXPECT_EQ(u32("CSession::bool IsFullySequenced()", sub->root), q.sequenced) << q.status;
        EXPECT_EQ(text(u32("CSession::string StatusDescription()", sub->root)), q.text);
    }
    // LoadingComplete takes effect from the loading status: at 102 it changes nothing, at 103 it
    // moves the master to 1000. The call is again made on the sub-session.
    m->status = 102;
    u32("CSession::LoadingComplete()", sub->root);
    EXPECT_EQ(m->status, 102);
    m->status = 103;
    u32("CSession::LoadingComplete()", sub->root);
    EXPECT_EQ(m->status, 1000);
}

TEST_F(SessionNatives, ForcingClientsToLoadOnlyOnAServerWithoutLocalClient) {
    const auto s = session();
    s->status = 100;
    u32("CStandardSession::ForceClientsToLoad()", s->root);
    EXPECT_EQ(s->status, 100);
    testkit::replay_record(w).role = 2;
    // With role 2, as in single player above, the status stays at 100. The list of network calls
    // checked further down has one entry, so neither of these two calls was passed on either.
    u32("CStandardSession::ForceClientsToLoad()", s->root);
    EXPECT_EQ(s->status, 100);
    testkit::replay_record(w).role = 1;
    testkit::replay_record(w).session_running = true;
    game::add_client_to(w, *s, true, "Host");
    // The network session is told to make its clients load even though the local client holds back
    // the session's own status. These are two separate effects of one call.
    u32("CStandardSession::ForceClientsToLoad()", s->root);
    EXPECT_EQ(s->status, 100) << "a local client keeps the status";
    EXPECT_EQ(testkit::replay_record(w).net_session_calls, (Lines{"force_clients_to_load"}));
    // The same client no longer counts as local, which removes the obstacle, and the next call
    // moves the status from 100 to 101.
    s->clients.front()->local = false;
    u32("CStandardSession::ForceClientsToLoad()", s->root);
    EXPECT_EQ(s->status, 101);
}

TEST_F(SessionNatives, SubSessionsKnowTheirOwnerAndTheOutermostMaster) {
    const auto s = session();
    GameObject* one = obj(u32("CObject::class CStandardSession NewSubSession(word)", s->root));
    GameObject* two = obj(u32("CObject::class CStandardSession NewSubSession(word)", s->root));
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->name, "SubSession");
    EXPECT_EQ(u32("CObject::class CSession SubSessionOwner()", one), s->root->handle);
    EXPECT_EQ(u32("CObject::class CSession SubSessionOwner()", two), s->root->handle);
    // A sub-session of a sub-session separates the two questions: its owner is the session it was
    // made from, "one", while its master is the outermost session, s.
    GameObject* deeper = obj(u32("CObject::class CStandardSession NewSubSession(word)", one));
    EXPECT_EQ(u32("CObject::class CSession MasterSession()", deeper), s->root->handle);
    EXPECT_EQ(u32("CObject::class CSession SubSessionOwner()", deeper), one->handle);
}

TEST_F(SessionNatives, AttachedModifierGuidsRoundTripThroughAPool) {
    const auto s = session();
    s->modifier_guids = {testkit::guid(1), testkit::guid(2)};
    const std::uint32_t pool = u32("CSession::class CGUIDPool AttachedSessionModifierDescriptionGUIDs()", s->root);
    // The list is cleared so that the values compared after the next call must have come out of
    // the pool.
    s->modifier_guids.clear();
    u32("CSession::SetAttachedSessionModifierDescriptionGUIDs(class CGUIDPool)", s->root, {pool});
    EXPECT_EQ(s->modifier_guids, (std::vector<qb::Guid>{testkit::guid(1), testkit::guid(2)}));

    // A pool whose array does not fit is refused whole.
    std::uint32_t words[2] = {0, 3};
    // The pool's first two words are the array's address and its count. Address 0 with a count of
    // 3 promises entries that are not there, and the call must throw.
    std::memcpy(w.memory.ptr(pool, 8), words, 8);
    EXPECT_THROW(u32("CSession::SetAttachedSessionModifierDescriptionGUIDs(class CGUIDPool)", s->root, {pool}),
                 std::exception);
    // Leaves 32 bytes up to the top of memory, room for two GUIDs of 16 bytes. The count below
    // needs 16 × 0x10000001 = 0x100000010 bytes, which cut to 32 bits is 0x10, or 16, and would
    // seem to fit. The size check must therefore be done in a wider type.
    words[0] = w.memory.top() - 32;
    words[1] = 0x10000001;  // 16 × count overflows 32 bits
    std::memcpy(w.memory.ptr(pool, 8), words, 8);
    EXPECT_THROW(u32("CSession::SetAttachedSessionModifierDescriptionGUIDs(class CGUIDPool)", s->root, {pool}),
                 std::exception);
    // The two GUIDs from the round trip are still there, so a pool is checked before the session's
    // list is touched.
    EXPECT_EQ(s->modifier_guids.size(), 2u) << "unchanged";

    // A count of 0 is accepted whatever the address word holds, which is still the one near the
    // top of memory. It empties the list.
    words[1] = 0;
    std::memcpy(w.memory.ptr(pool, 8), words, 8);
    u32("CSession::SetAttachedSessionModifierDescriptionGUIDs(class CGUIDPool)", s->root, {pool});
    EXPECT_TRUE(s->modifier_guids.empty());
    const std::uint32_t empty = u32("CSession::class CGUIDPool AttachedSessionModifierDescriptionGUIDs()", s->root);
    std::memcpy(words, w.memory.ptr(empty, 8), 8);
    EXPECT_EQ(words[1], 0u);
}

TEST_F(SessionNatives, AddModifierNeedsSelfBelowASessionRoot) {
    const auto s = session();
    // With a current session set, the usual fallback would find s. AddModifier must still ignore
    // the outside object, because it goes by where self lies.
    w.current_session = s;
    GameObject* outside = w.create_child(nullptr, "Out", "Thing");
    GameObject* m = w.create_child(nullptr, "M", "SessionModifier");
    u32("CSession::AddModifier(class CSessionModifier)", outside, {m->handle});
    EXPECT_TRUE(s->modifiers.empty());
    u32("CSession::AddModifier(class CSessionModifier)", s->root, {m->handle});
    // The second call is deliberate: adding the same modifier again leaves a single entry.
    u32("CSession::AddModifier(class CSessionModifier)", s->root, {m->handle});
    EXPECT_EQ(s->modifiers, (std::vector<GameObject*>{m}));
    EXPECT_EQ(m->parent, s->root);
    EXPECT_EQ(u32("CSession::class CSessionModifier Master()", s->root), m->handle);
}

TEST_F(SessionNatives, OwningAMasterDescriptionTakesItFromItsFormerParent) {
    const auto s = session();
    // Gives the description a parent beforehand, so the test can see it leave one list of children
    // when it joins the session root.
    GameObject* holder = w.create_child(nullptr, "Holder", "Folder");
    GameObject* d = w.create_child(holder, "Master", "Description\\SessionMaster");
    u32("CSession::OwnMasterDescription(class CSessionMasterDescription)", s->root, {d->handle});
    EXPECT_EQ(s->master_description, d);
    EXPECT_EQ(d->parent, s->root);
    EXPECT_TRUE(holder->children.empty());
    EXPECT_EQ(u32("CSession::class CSessionMasterDescription MasterDescription()", s->root), d->handle);
}

TEST_F(SessionNatives, ScriptBegunSessionsBecomeCurrentAfterTheUpdate) {
    const auto a = session("A");
    const auto b = session("B");
    w.current_session = a;
    // Begin takes effect on b at once, but the world switches its current session during the
    // following tick. Until then, calls that fall back on the current session still reach A.
    u32("CSession::Begin()", b->root);
    EXPECT_TRUE(b->begun);
    EXPECT_EQ(w.current_session, a);
    w.tick(20);
    EXPECT_EQ(w.current_session, b);
}

TEST_F(SessionNatives, EndAndDieEndsOnce) {
    const auto s = session();
    u32("CSession::EndAndDie()", s->root);
    EXPECT_TRUE(s->ended);
    // The local shared_ptr keeps the state and its root usable for this second call, which must do
    // no harm after the first. The session has left the world's list after the tick.
    u32("CSession::EndAndDie()", s->root);
    w.tick(20);
    EXPECT_TRUE(w.sessions.empty());
}

// --- clients ---

TEST_F(SessionNatives, ClientsMadeByScriptsWaitUntilActivated) {
    const auto s = session();
    game::add_client_to(w, *s, true, "User");
    game::add_client_to(w, *s, true, "Second");
    // The name counts from one and the list from zero: the third client is "Client3" at index 2.
    // Unlike the two added by add_client_to, it starts neither local, active nor user-controlled,
    // though NumClients already counts it.
    GameObject* c3 = obj(u32("CSession::class CClient NewClient()", s->root));
    ASSERT_NE(c3, nullptr);
    EXPECT_EQ(c3->name, "Client3");
    EXPECT_FALSE(s->clients[2]->local || s->clients[2]->active || s->clients[2]->user_controlled);
    EXPECT_EQ(u32("CSession::class CClient LastClient()", s->root), c3->handle);
    EXPECT_EQ(u32("CSession::class CClient Client(int)", s->root, {2}), c3->handle);
    // The controlling client is the first in the list, while LastClient is the newest.
    EXPECT_EQ(u32("CSession::class CClient ControllingClient()", s->root), s->clients[0]->object->handle);
    EXPECT_EQ(u32("CSession::int NumClients()", s->root), 3u);
    EXPECT_EQ(u32("CSession::int NumPlayersAfterPopulation()", s->root), 3u);
    // Activation is a separate step for a client made by a script.
    u32("CClient::Activate()", c3);
    EXPECT_TRUE(s->clients[2]->active);
    ScriptFrame name(w, "CClient::SetPlayerName(string)");
    name.self(c3->handle).arg_string(0, "").call();
    EXPECT_EQ(u32("CClient::string PlayerName()", c3), 0u);
}

TEST_F(SessionNatives, PingAndAdministrator) {
    const auto s = session();
    game::SessionClient* user = game::add_client_to(w, *s, true, "User");
    game::SessionClient* remote = game::add_client_to(w, *s, false, "Remote");
    remote->local = false;
    EXPECT_EQ(u32("CClient::int Ping()", remote->object), 0u) << "no network session";
    testkit::replay_record(w).session_running = true;
    // The network session runs now, but the client's ping is still -1, which is answered as 0 so
    // that scripts do not see a negative time.
    EXPECT_EQ(u32("CClient::int Ping()", remote->object), 0u) << "ping -1";
    remote->ping = 45;
    EXPECT_EQ(u32("CClient::int Ping()", remote->object), 45u);
    EXPECT_EQ(u32("CClient::int Ping()", user->object), 0u);
    EXPECT_EQ(u32("CClient::bool IsAdministrator()", user->object), 1u);
    testkit::replay_record(w).role = 2;
    testkit::replay_record(w).own_client_id = 7;
    // In role 2 the client whose network_id equals own_client_id, here 7, gets its ping from the
    // round trip to the server. The value is truncated, not rounded: 12.9 gives 12.
    testkit::replay_record(w).server_round_trip = 12.9f;
    user->network_id = 7;
    EXPECT_EQ(u32("CClient::int Ping()", user->object), 12u);
    // Before the role changed, the local user was administrator without any flag. In role 2 the
    // client's administrator field decides.
    EXPECT_EQ(u32("CClient::bool IsAdministrator()", user->object), 0u);
    user->administrator = 1;
    EXPECT_EQ(u32("CClient::bool IsAdministrator()", user->object), 1u);
}

TEST_F(SessionNatives, DestroyingAClientFreesItsSlot) {
    const auto s = session();
    GameObject* slot = obj(u32("CStandardSessionModifier::class CStandardSessionSlot CreateSlot()", s->root));
    game::SessionClient* c = game::add_client_to(w, *s, true, "User");
    game::connect_client(w, *s, *c, *s->slots[0]);
    // Taken before the call, because DestroyClient removes the client's record from the session
    // and c must not be used after that.
    GameObject* object = c->object;
    u32("CClient::DestroyClient()", object);
    EXPECT_TRUE(s->clients.empty());
    EXPECT_EQ(s->slots[0]->client, nullptr);
    EXPECT_EQ(u32("CStandardSessionSlot::class CStandardClient CurrentClient()", slot), 0u);
    // The client leaves the session and its slot at once, while its game object is checked for
    // destruction after the world's housekeeping.
    w.housekeeping();
    EXPECT_NE(object->destroyed, 0u);
}

// --- events ---

TEST_F(SessionNatives, BroadcastsReachRootThenEachSlotAndItsCreature) {
    const auto s = session();
    GameObject* slot0 = obj(u32("CStandardSessionModifier::class CStandardSessionSlot CreateSlot()", s->root));
    GameObject* slot1 = obj(u32("CStandardSessionModifier::class CStandardSessionSlot CreateSlot()", s->root));
    GameObject* bot = w.create_child(nullptr, "Bot", "Actor\\Creature");
    s->slots[0]->creature = bot;
    game::Brain* b = brain_on(w.create_child(nullptr, "Listener", "Thing"));
    const std::string add = "CActor::AddEventRelay(class CClassExecutorInstance,Method(class CEvent))";
    // The relays are registered in a mixed order on purpose, so the order seen in the log must
    // come from the broadcast itself. Each object gets a brain of its own, which makes the log
    // lines tell the receivers apart.
    for (GameObject* o : {slot1, bot, s->root, slot0}) {
        game::Brain* own = brain_on(o);
        u32(add, o, {0, method(own, "On_mark")}, own);
    }
    (void)b;
    const std::uint32_t event = game::new_event(w, "Ping");
    // Drops whatever the setup logged, so the next take holds the broadcast alone.
    log.take();
    u32("CStandardSession::SendToSessionAndSlotsAndCreatures(class CEvent)", s->root, {event});
    // The walk goes slot by slot: Slot0 is followed by its creature before Slot1 is reached.
    // Without creatures, the next call leaves three lines: the root and the two slots.
    EXPECT_EQ(log.take(), (Lines{"Session mark", "Slot0 mark", "Bot mark", "Slot1 mark"}));
    u32("CStandardSession::SendToSessionAndSlots(class CEvent)", s->root, {event});
    EXPECT_EQ(log.take().size(), 3u);
    u32("CStandardSession::SendToSessionAndSlots(class CEvent)", s->root, {0});
    EXPECT_TRUE(log.take().empty()) << "event 0 reaches nobody";
}

TEST_F(SessionNatives, RemovingRelaysKeepsOtherBrainsInOrder) {
    GameObject* o = w.create_child(nullptr, "O", "Actor");
    game::Brain* a = brain_on(o);
    game::Brain* b = brain_on(o);
    const std::string add = "CActor::AddEventRelay(class CClassExecutorInstance,Method(class CEvent))";
    u32(add, o, {0, 1}, a);
    u32(add, o, {0, 2}, b);
    u32(add, o, {0, 3}, a);
    // Brain a has registered methods 1 and 3 around b's method 2. Both of a's go in one call, and
    // b's remains.
    u32("CActor::RemoveEventRelays(class CClassExecutorInstance)", o, {0}, a);
    EXPECT_EQ(w.event_handlers[o], (std::vector<game::BrainHandler>{{b, 2}}));
    GameObject* bare = w.create_child(nullptr, "Bare", "Actor");
    u32("CSession::RemoveEventRelays(class CClassExecutorInstance)", bare, {0}, a);
    // The object never had a relay, yet it has an entry with an empty list after the call; at()
    // would throw if the entry were missing.
    EXPECT_TRUE(w.event_handlers.at(bare).empty());
}

TEST_F(SessionNatives, SlotConnectHooksRegisteredTwiceRunTwice) {
    const auto s = session();
    game::Brain* b = brain_on(s->root);
    const std::string key = "CStandardSession::RegisterSlotConnectClientHook(class CClassExecutorInstance,Method(class "
                            "CStandardSessionSlot))";
    u32(key, s->root, {0, method(b, "On_slot")}, b);
    // The same brain and method are added a second time and both entries are kept. This differs
    // from a modifier's update hook, where a later registration replaces the earlier one.
    u32(key, s->root, {0, method(b, "On_slot")}, b);
    u32("CStandardSessionModifier::class CStandardSessionSlot CreateSlot()", s->root);
    log.take();
    game::connect_client(w, *s, *game::add_client_to(w, *s, true, "U"), *s->slots[0]);
    EXPECT_EQ(log.take(), (Lines{"Rec Slot0", "Rec Slot0"}));
}

// --- UI managers ---

TEST_F(SessionNatives, ALaunchWithoutHookLeavesTheErrorLine) {
    const auto s = session();
    w.current_session = s;  // managers are parentless: their calls find the current session
    game::SessionClient* c = game::add_client_to(w, *s, true, "User");
    GameObject* m = obj(u32("CObject::class CChooseFighterUIManager NewChooseFighterUIManager()", s->root));
    ASSERT_NE(m, nullptr);
    // The record already exists here, before any launch; at() would throw without it. A generic
    // selector gets its record later, when it is launched or configured.
    EXPECT_TRUE(s->ui_managers.at(m).choose_fighter);
    ScriptFrame d(w, "CGenericDescriptionSelector::SetUIDescription(string)");
    d.self(m->handle).arg_string(0, "Fighter").call();
    // No UI hook is installed yet, so nothing can show the manager. The launch writes an error
    // naming the UI description and leaves the manager inactive, but the client still remembers
    // it.
    u32("CClient::LaunchRemoteUIManager(class CUIManager)", c->object, {m->handle});
    EXPECT_EQ(w.script_errors, (Lines{"session: no preset choice for UI \"Fighter\""}));
    EXPECT_FALSE(s->ui_managers.at(m).active);
    EXPECT_EQ(c->ui_manager, m);

    std::vector<GameObject*> shown;
    // The hook's return value says whether the UI was shown. Returning true is what makes the same
    // launch mark the manager active.
    testkit::fake_ui(w).on_launch_remote = [&](GameObject* o) {
        shown.push_back(o);
        return true;
    };
    u32("CClient::LaunchRemoteUIManager(class CUIManager)", c->object, {m->handle});
    EXPECT_EQ(shown, (std::vector<GameObject*>{m}));
    EXPECT_TRUE(s->ui_managers.at(m).active);
    EXPECT_EQ(u32("CClient::bool IsUIManagerActive()", c->object), 1u);

    // A completed chooser answers its choice; before, sixteen zero bytes.
    EXPECT_EQ(game::session_natives::read_guid(
                  w, u32("CGenericDescriptionSelector::class CGUID ChosenDescription()", m)),
              qb::Guid{});
    // Completing the UI stores the chosen GUID in the manager's record, where ChosenDescription
    // finds it.
    game::complete_ui(w, m, testkit::guid(5), nullptr);
    EXPECT_EQ(game::session_natives::read_guid(
                  w, u32("CGenericDescriptionSelector::class CGUID ChosenDescription()", m)),
              testkit::guid(5));
}

TEST_F(SessionNatives, TheUiManagersASessionMadeEndWithIt) {
    const auto s = session();
    w.current_session = s;
    std::vector<std::uint32_t> made;
    for (const char* native : {"CObject::class CChooseFighterUIManager NewChooseFighterUIManager()",
                               "CObject::class CGenericDescriptionSelector NewGenericDescriptionSelector()",
                               "CObject::class CEditString NewEditString()"})
        made.push_back(u32(native, s->root));
    // Created directly in the world instead of through a native of the session, so ending the
    // session must not take it along.
    GameObject* other = w.create_child(nullptr, "Elsewhere", "UIManager\\GenericDescriptionSelector");
    // Without a current session and with a null self, the next manager is made outside any
    // session.
    w.current_session = nullptr;
    const std::uint32_t outside = u32("CObject::class CChooseFighterUIManager NewChooseFighterUIManager()", nullptr);
    // Proves that the handles were valid before the end. Otherwise the nullptr checks below could
    // pass for managers that never existed.
    for (const std::uint32_t h : made) ASSERT_NE(obj(h), nullptr);
    game::end_session(w, *s);
    // The managers are looked up after housekeeping, which is where objects marked for removal are
    // cleared away.
    w.housekeeping();
    for (const std::uint32_t h : made) EXPECT_EQ(obj(h), nullptr) << "a hosted match after another keeps none";
    EXPECT_EQ(obj(other->handle), other) << "a manager the session did not make stays";
    EXPECT_NE(obj(outside), nullptr) << "one made outside any session stays";
}

TEST_F(SessionNatives, ARemoteClientOnAServerGetsTheManagerThroughTheNetwork) {
    const auto s = session();
    game::SessionClient* c = game::add_client_to(w, *s, false, "Far");
    // A client that is not local, the server role and a running network session together send the
    // launch over the network. No UI hook is installed, and the manager still becomes active.
    c->local = false;
    testkit::replay_record(w).role = 1;
    testkit::replay_record(w).session_running = true;
    GameObject* m = obj(u32("CObject::class CGenericDescriptionSelector NewGenericDescriptionSelector()", s->root));
    EXPECT_TRUE(s->ui_managers.empty()) << "making a selector makes no record";
    u32("CClient::LaunchRemoteUIManager(class CUIManager)", c->object, {m->handle});
    EXPECT_TRUE(s->ui_managers.at(m).active);
    EXPECT_EQ(testkit::replay_record(w).net_session_calls, (Lines{"launch_remote_ui GenericDescriptionSelector"}));
}

TEST_F(SessionNatives, ALocalLaunchOfASelectorFindsNoPage) {
    const auto s = session();
    w.current_session = s;  // managers are parentless: their calls find the current session
    game::SessionClient* c = game::add_client_to(w, *s, true, "User");
    // The hook would accept any page, so the selector's failure cannot come from the UI turning it
    // down: a selector has no local page to offer. The edit string below is launched with the same
    // hook and succeeds.
    testkit::fake_ui(w).on_launch_local_page = [](GameObject*) { return true; };
    GameObject* m = obj(u32("CObject::class CGenericDescriptionSelector NewGenericDescriptionSelector()", s->root));
    ScriptFrame d(w, "CGenericDescriptionSelector::SetUIDescription(string)");
    d.self(m->handle).arg_string(0, "Arena").call();
    u32("CClient::LaunchLocalUIManager(class CUIManager)", c->object, {m->handle});
    EXPECT_EQ(w.script_errors, (Lines{"session: no local page for \"Arena\""}));
    EXPECT_FALSE(s->ui_managers.at(m).active);

    GameObject* e = obj(u32("CObject::class CEditString NewEditString()", s->root));
    s->ui_managers.at(e).user_input = "typed";
    EXPECT_EQ(text(u32("CEditString::string UserInput()", e)), "typed");
    // Launching an edit string clears what was typed before, so "typed" is gone and UserInput
    // answers 0 afterwards.
    u32("CClient::LaunchLocalUIManager(class CUIManager)", c->object, {e->handle});
    EXPECT_TRUE(s->ui_managers.at(e).active);
    EXPECT_EQ(u32("CEditString::string UserInput()", e), 0u);
}

TEST_F(SessionNatives, DerivedDescriptionsFollowTheBackslash) {
    const auto s = session();
    GameObject* m = w.create_child(s->root, "Sel", "UIManager\\GenericDescriptionSelector");
    // The class type is passed as the text of a script class and matched against the class paths
    // of the descriptions. "Description\Cast" itself counts, and so does
    // "Description\Cast\Special", which continues after a backslash. "Description\Castle"
    // continues with other letters and is left out.
    u32("CGenericDescriptionSelector::AddAllDescriptionsDerivedFrom(classtype )", m,
        {w.string("CObject::CCast")});
    const qb::Guid cast = w.data.find("Description\\Cast", "Cast").info().guid;
    const qb::Guid derived = w.data.find("Description\\Cast\\Special", "CastDerived").info().guid;
    EXPECT_EQ(s->ui_managers.at(m).available, (std::vector<qb::Guid>{cast, derived})) << "not \"Castle\"";

    // Copied out into a pool and back.
    const std::uint32_t pool = w.make_instance("CObject::CGUIDPool", 0);
    u32("CGenericDescriptionSelector::GetAvailableDescriptionGUIDPool(class CGUIDPool)", m, {pool});
    // Cleared between copying out and copying back, so the final comparison cannot pass on the old
    // contents.
    s->ui_managers.at(m).available.clear();
    u32("CGenericDescriptionSelector::SetAvailableDescriptionGUIDPool(class CGUIDPool)", m, {pool});
    EXPECT_EQ(s->ui_managers.at(m).available, (std::vector<qb::Guid>{cast, derived}));
}

TEST_F(SessionNatives, IsDisplayedWithoutAnyRecordAnswersZero) {
    GameObject* m = w.create_child(nullptr, "Loose", "UIManager");
    EXPECT_EQ(u32("CUIManager::bool IsDisplayed()", m), 0u);
    // The world's own record for local UI is enough to answer the question; no session is involved
    // in this test.
    w.local_ui[m].displayed = true;
    EXPECT_EQ(u32("CUIManager::bool IsDisplayed()", m), 1u);
}

// --- descriptions ---

TEST_F(SessionNatives, ConstructCopiesByGuid) {
    GameObject* outside = w.create_child(nullptr, "Out", "Thing");
    EXPECT_EQ(u32("CObject::class CObject Construct(class CGUID)", outside, {0}), 0u);
    // Two ways of finding nothing, a GUID address of 0 and a GUID that no object in the data has,
    // both answer 0 instead of failing.
    const std::uint32_t unknown = game::session_natives::new_guid_block(w, testkit::guid(0xFFFF));
    EXPECT_EQ(u32("CObject::class CObject Construct(class CGUID)", outside, {unknown}), 0u);
    const qb::ObjectRef cast = w.data.find("Description\\Cast", "Cast");
    const std::uint32_t g = game::session_natives::new_guid_block(w, cast.info().guid);
    const std::uint32_t a = u32("CObject::class CObject Construct(class CGUID)", outside, {g});
    // Constructing twice from one GUID must give two separate objects, each a parentless copy that
    // keeps the name of its source.
    const std::uint32_t b = u32("CObject::class CObject Construct(class CGUID)", outside, {g});
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(obj(a)->name, "Cast");
    EXPECT_EQ(obj(a)->parent, nullptr);
}

TEST_F(SessionNatives, ADescriptionWithoutReferencesHasNoResource) {
    // Records the fighters it is asked to make. The empty list at the end shows that neither
    // resource call tried to build one for a description without references.
    testkit::TestFighterFactory factory(w);
    GameObject* d = w.global_object(w.data.find("Description\\Cast", "Cast"));
    EXPECT_EQ(u32("CDescription::class CObject NewResource()", d), 0u);
    EXPECT_EQ(u32("CDescription::class CObject MasterResource()", d), 0u);
    EXPECT_TRUE(factory.made.empty());
}

// --- scenes ---

TEST_F(SessionNatives, GuiScenesCountTheirOwnView) {
    // Both GUI scenes hold their actors themselves: two added to one and one to the other give
    // counts of 2 and 1, with no session present. An actor that was removed can be added again.
    GameObject* gui = w.create("GUIScene", "Scene");
    GameObject* viewer = w.create("GUIViewerScene", "Scene");
    for (const char* name : {"A", "B"}) {
        GameObject* actor = w.create_child(nullptr, name, "Actor");
        u32("CScene::Add(class CActor)", gui, {actor->handle});
    }
    GameObject* v = w.create_child(nullptr, "V", "Actor");
    u32("CScene::Add(class CActor)", viewer, {v->handle});
    EXPECT_EQ(u32("CScene::int NumActors()", gui), 2u);
    EXPECT_EQ(u32("CScene::int NumActors()", viewer), 1u);
    EXPECT_EQ(u32("CScene::class CActor Actor(int)", viewer, {0}), v->handle);
    EXPECT_EQ(u32("CScene::class CActor Actor(int)", viewer, {1}), 0u);
    u32("CScene::Remove(class CActor)", viewer, {v->handle});
    EXPECT_EQ(u32("CScene::int NumActors()", viewer), 0u);
    u32("CScene::Add(class CActor)", viewer, {v->handle});
    EXPECT_EQ(u32("CScene::int NumActors()", viewer), 1u);
    // A GUI scene runs without a session: it is not paused and counts as loaded. Other objects
    // outside a session get the opposite answers from these two natives.
    EXPECT_EQ(f32("CScene::float TimeScale()", gui), 1.0f);
    EXPECT_EQ(u32("CScene::bool IsPaused()", gui), 0u);
    EXPECT_EQ(u32("CScene::bool IsLoadingComplete()", gui), 1u);
}

TEST_F(SessionNatives, TemporalControlsNeedATemporalMaster) {
    const auto s = session();
    w.current_session = s;
    // Refers to the clock the natives change, so its fields can be read after each call without
    // another lookup.
    game::World::SceneClock& c = w.scene_clock(s->root);
    // Without a temporal master the pause is ignored and the hold stays at 0. AssureTemporalMaster
    // has to come first for the calls below to work.
    u32("CScene::TemporalPause(float)", s->root);
    EXPECT_EQ(c.hold_ms, 0.0);
    u32("CScene::AssureTemporalMaster()", s->root);
    EXPECT_TRUE(c.temporal_master);
    // Pauses are added to the hold rather than replacing it: 0 − 1 gives −1, adding 1 returns to
    // 0, and −1 followed by 500 leaves 499.
    f32("CScene::TemporalPause(float)", s->root, {-1.0f});
    EXPECT_EQ(c.hold_ms, -1.0);
    f32("CScene::TemporalPause(float)", s->root, {1.0f});
    EXPECT_EQ(c.hold_ms, 0.0);
    f32("CScene::TemporalPause(float)", s->root, {-1.0f});
    f32("CScene::TemporalPause(float)", s->root, {500.0f});
    EXPECT_EQ(c.hold_ms, 499.0);
    // The first value is the speed to reach and the second the rate of change. The rate is stored
    // without its sign, so −2 becomes 2.
    f32("CScene::TemporalMoveToScale(float,float)", s->root, {0.5f, -2.0f});
    EXPECT_EQ(c.target_speed, 0.5);
    EXPECT_EQ(c.speed_change, 2.0);
    f32("CScene::TemporalPassTime(float)", s->root, {40.0f});
    EXPECT_EQ(c.carry, 40.0);
    // Switched on this late so that just the time scale call below is logged and compared.
    testkit::ScopedEnv on("TARNEK_DEBUG_SESSION", "1");
    w.frame = 40;
    testing::internal::CaptureStderr();
    f32("CScene::SetTimeScale(float)", s->root, {0.5f});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[session 40] time scale 0.5\n");
    EXPECT_EQ(f32("CScene::float TimeScale()", s->root), 0.5f);
}

}  // namespace

namespace {

TEST_F(SessionNatives, PlayerNamesAreKeptAtABoundedLength) {
    const auto s = session();
    // The limit is applied when a client is added as well as when a script sets the name. The 5000
    // and 1000 characters are both longer than kMaxPlayerText, and the name is cut to that length,
    // not refused.
    game::SessionClient* c = game::add_client_to(w, *s, true, std::string(5000, 'x'));
    EXPECT_EQ(c->player_name.size(), game::kMaxPlayerText);
    ScriptFrame name(w, "CClient::SetPlayerName(string)");
    name.self(c->object->handle).arg_string(0, std::string(1000, 'y')).call();
    EXPECT_EQ(c->player_name, std::string(game::kMaxPlayerText, 'y'));
}

}  // namespace

namespace {

TEST_F(SessionNatives, ASessionSceneCountsTheActorsItOwns) {
    const auto a = session("A");
    const auto b = session("B");
    GameObject* arena = w.create_child(nullptr, "Arena", "Actor");
    w.create_child(arena, "Prop", "Actor")->actor_flags = 0xE;
    GameObject* loose = w.create_child(nullptr, "Loose", "Actor");
    // Prop is never given to the session itself. It is counted because it hangs below the arena,
    // which makes two actors with the arena at index 0, while session B still counts none.
    u32("CStandardSessionModifier::OwnEnvironment(class CEnvironment)", a->root, {arena->handle});
    EXPECT_EQ(u32("CScene::int NumActors()", a->root), 2u);
    EXPECT_EQ(u32("CScene::class CActor Actor(int)", a->root, {0}), arena->handle);
    EXPECT_EQ(u32("CScene::int NumActors()", b->root), 0u);

    // Adding a parentless actor gives it to the call's scene; an owner it
    // had already stays.
    u32("CScene::Add(class CActor)", b->root, {loose->handle});
    EXPECT_EQ(w.scene_sessions.at(loose), b->root);
    EXPECT_EQ(u32("CScene::int NumActors()", b->root), 1u);
    u32("CScene::Add(class CActor)", a->root, {loose->handle});
    EXPECT_EQ(w.scene_sessions.at(loose), b->root);

    // Owning an environment starts the scene but does not complete its loading. That answer
    // changes when the scene watchers are activated.
    EXPECT_EQ(u32("CScene::bool IsLoadingComplete()", a->root), 0u);
    u32("CScene::ActivateSceneWatchers()", a->root);
    EXPECT_EQ(u32("CScene::bool IsLoadingComplete()", a->root), 1u);
    EXPECT_TRUE(a->scene_watchers_active);
}

}  // namespace
