// Sessions from start to purge: modifiers and sub-modifiers in running
// order, the master hook before the begin hooks, update hooks per tick,
// waiting clients connected to begun slots, ending and purging.
#include <gtest/gtest.h>

#include "game/session/session_clients.h"
#include "game/session/session_life.h"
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
#include "testkit/game_builders.h"
#include "testkit/game_scripts.h"
#include "testkit/scoped_env.h"
#include "testkit/session_builders.h"

namespace {

using game::GameObject;
using game::SessionState;
using testkit::ObjectsBuilder;

// Turns a list of objects into names that compare and print easily. A null entry becomes the word
// null, so a hole in the list shows up as a failed comparison and not as a crash.
std::vector<std::string> names(const std::vector<GameObject*>& objects) {
    std::vector<std::string> out;
    for (const GameObject* o : objects) out.push_back(o ? o->name : "null");
    return out;
}

// Returns the builder so that the interface can be added inside the initializer of the first
// member of Data that needs it, where no separate statement could stand.
ObjectsBuilder& with_interface(ObjectsBuilder& b) {
    testkit::add_registry_interface(b, testkit::session_test_natives());
    return b;
}

// M1 brings S1 and S2 with it; M2 stands alone.
struct Data {
    // Members are initialized in the order they stand here, and the order carries meaning. The
    // builder comes first, S1 adds the interface to it on the way, S1 and S2 must exist before M1
    // can list them, and the two descriptions need the guids of M2 and M1.
    ObjectsBuilder b;
    ObjectsBuilder::Object s1 = testkit::add_logging_modifier(with_interface(b), "S1", {"begin", "update"});
    // S2 gets no update hook, unlike the other three modifiers, so it must be absent from the
    // lines logged by a tick.
    ObjectsBuilder::Object s2 = testkit::add_logging_modifier(b, "S2", {"begin"});
    ObjectsBuilder::Object m1 = testkit::add_logging_modifier(b, "M1", {"begin", "update", "master"}, {s1, s2});
    ObjectsBuilder::Object m2 = testkit::add_logging_modifier(b, "M2", {"begin", "update"});
    // Descriptions that stand for M2 and M1.
    ObjectsBuilder::Object d2 =
        b.add("D2", "Description\\SessionModifier").contents(testkit::passive_scan_entry(m2.guid()));
    // Reaches M1 by its guid, so a session that takes this master must bring in M1 by itself.
    ObjectsBuilder::Object master =
        b.add("Master", "Description\\SessionMaster").contents(testkit::passive_scan_entry(m1.guid()));
};

// The data is declared before the world because the world is built from its finished bytes; the
// reference and the log then depend on the world.
struct SessionLife : testing::Test {
    SessionLife() : world({{"Game", data.b.bytes()}}), w(*world), log(w) {}

    // Turns an object of the builder into the reference under which the loaded world knows it.
    qb::ObjectRef ref(const ObjectsBuilder::Object& o) const { return world.ref("Game", o.index()); }

    Data data;
    testkit::GameWorld world;
    game::World& w;
    testkit::SessionLog log;
};

// A branch that reparent moves into the scene, or out of it, changes the
// affector list at once, not a frame later.
TEST(Reparent, MovesAffectorsInAndOutOfTheSceneWithinTheFrame) {
    testkit::GameWorld world;
    game::World& w = *world;
    GameObject* scene = w.create_child(nullptr, "Scene", "Actor");
    // Listing the actor as a scene root is what puts it in the scene; the inactive actor next to
    // it is left out of that list.
    w.scene_roots.push_back(scene);
    GameObject* limbo = w.create_child(nullptr, "Limbo", "Actor");
    limbo->set_inactive(true);
    GameObject* holder = w.create_child(limbo, "Holder", "Actor");
    w.create_child(holder, "Box", "Actor\\Affector\\Box")->shape = 4;
    // Asking for the list here, before the move, means that an answer kept from this call would be
    // wrong after it.
    EXPECT_TRUE(w.affector_list()->empty());

    // The box moves along because its parent holder does. No tick runs between the move and the
    // check, so the list has to follow at once, in both directions.
    game::reparent(w, scene, holder);
    EXPECT_EQ(names(*w.affector_list()), std::vector<std::string>{"Box"});
    game::reparent(w, limbo, holder);
    EXPECT_TRUE(w.affector_list()->empty());
}

TEST_F(SessionLife, StartCopiesTheModifiersUnderTheRootAndBeginsInOrder) {
    // Starting lists just the modifiers it was given. S1 and S2 join when the session begins, each
    // directly behind M1, which brings them, and so ahead of M2.
    SessionState* s = game::start_session(w, {ref(data.m1), ref(data.m2)});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(w.current_session.get(), s);
    EXPECT_EQ(s->root->name, "Session");
    EXPECT_EQ(s->root->class_path, "Session\\Standard");
    EXPECT_EQ(s->info->name, "SessionInfo");
    EXPECT_EQ(names(s->modifiers), (std::vector<std::string>{"M1", "M2"}));
    EXPECT_EQ(s->modifiers[0]->parent, s->root);
    EXPECT_TRUE(log.take().empty()) << "starting runs no script";

    game::add_client(w, true, "User");
    game::begin_session(w);
    // The message is evaluated only when the check fails, and then the list has at least one
    // entry, so calling front is in order.
    EXPECT_TRUE(w.script_errors.empty()) << w.script_errors.front();
    EXPECT_EQ(names(s->modifiers), (std::vector<std::string>{"M1", "S1", "S2", "M2"}));
    EXPECT_EQ(s->modifiers[1]->parent, s->modifiers[0]);
    EXPECT_EQ(s->modifiers[2]->parent, s->modifiers[0]);
    // The master hook comes once and before the begin hooks, which then follow the order of the
    // list, sub-modifiers included.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"M1 master", "M1 begin", "S1 begin", "S2 begin", "M2 begin"}));
    EXPECT_TRUE(s->begun);
    for (GameObject* m : s->modifiers) {
        EXPECT_TRUE(s->node(m)->initialized) << m->name;
        EXPECT_TRUE(s->node(m)->begun) << m->name;
    }

    w.tick(20);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"M1 update", "S1 update", "M2 update"}));
    w.tick(20);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"M1 update", "S1 update", "M2 update"}));
}

// A match stands still while a menu pauses the world, and goes on from
// there; the game scene's own clock never pauses.
TEST_F(SessionLife, ABegunSessionsClockStandsStillWhileTheWorldIsPaused) {
    SessionState* s = game::start_session(w, {ref(data.m1)});
    ASSERT_NE(s, nullptr);
    // The reference is kept over the beginning of the session to show that the same clock changes
    // from not pausable to pausable.
    game::World::SceneClock& clock = w.scene_clock(s->root);
    EXPECT_FALSE(clock.pausable) << "only a begun session pauses";
    game::begin_session(w);
    EXPECT_TRUE(clock.pausable);

    double scaled = 0;
    w.paused = true;
    // A paused step must pass no time, however often it is asked for. The 200 steps of 20 are not
    // made up later either: the first step after the pause gives 20 and not 4020.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(w.scene_step(clock, 20, scaled), 0) << "step " << i;
    // The null scene has a clock of its own, which goes on while the world is paused.
    EXPECT_EQ(w.scene_step(w.scene_clock(nullptr), 20, scaled), 20);
    w.paused = false;
    EXPECT_EQ(w.scene_step(clock, 20, scaled), 20);
    // The exemption wins over both the pause and the clock being pausable.
    clock.pause_exempt = true;
    w.paused = true;
    EXPECT_EQ(w.scene_step(clock, 20, scaled), 20) << "network play keeps its clocks running";
}

// M has a master hook and no begin hook, N has both. M's master hook must run although M has
// nothing to begin, and N's master hook stays silent because M comes first. A world of its own is
// needed, as the shared data has no such modifiers.
TEST_F(SessionLife, TheMasterHookRunsEvenWithoutABeginHook) {
    ObjectsBuilder b;
    testkit::add_registry_interface(b, testkit::session_test_natives());
    const auto m = testkit::add_logging_modifier(b, "M", {"master"});
    const auto n = testkit::add_logging_modifier(b, "N", {"begin", "master"});
    testkit::GameWorld other({{"Game", b.bytes()}});
    testkit::SessionLog other_log(*other);
    game::start_session(*other, {other.ref("Game", m.index()), other.ref("Game", n.index())});
    game::begin_session(*other);
    EXPECT_EQ(other_log.take(), (std::vector<std::string>{"M master", "N begin"}));
}

TEST_F(SessionLife, TheDebugSwitchListsEveryModifier) {
    testkit::ScopedEnv on("TARNEK_DEBUG_SESSION", "1");
    game::start_session(w, {ref(data.m1)});
    // Capturing starts after the session has been started, so only what beginning prints is
    // searched. The lines are looked for and not compared whole, which leaves room for other
    // output.
    testing::internal::CaptureStderr();
    game::begin_session(w);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[session Session] modifier M1: 1 properties, brain M1Class, hooks begin update master\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[session Session] modifier S2: 1 properties, brain S2Class, hooks begin\n"), std::string::npos)
        << err;
}

TEST_F(SessionLife, DestroyingAllSessionsLeavesNoneAfterOneTick) {
    game::start_session(w, {ref(data.m1)});
    game::begin_session(w);
    // Empties the log of the begin lines, so that an update in the coming tick could not hide
    // among them.
    log.take();
    game::destroy_all_sessions(w);
    // Ending and removing are separate steps: the session is still in the list here, and the tick
    // purges it without running M1's update hook first.
    EXPECT_EQ(w.sessions.size(), 1u) << "ended sessions stay listed until purged";
    w.tick(20);
    EXPECT_TRUE(log.take().empty()) << "an ended session gets no update";
    EXPECT_TRUE(w.sessions.empty());
    EXPECT_EQ(w.current_session, nullptr);
}

TEST_F(SessionLife, EndingTwicePrintsNothing) {
    testkit::ReplayRecord& replay = testkit::replay_record(w);
    SessionState* s = game::start_session(w, {});
    // The first ending happens before the trace is switched on, so anything captured afterwards
    // could come only from the second.
    game::end_session(w, *s);
    testkit::ScopedEnv on("TARNEK_DEBUG_SESSION", "1");
    testing::internal::CaptureStderr();
    game::end_session(w, *s);
    EXPECT_EQ(replay.calls.back(), "replay_session_ended");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(SessionLife, APurgedMasterLeavesItsSubSessionWithoutMaster) {
    SessionState* a = game::start_session(w, {});
    const auto sub = game::new_session(w, "SubSession");
    // The sub-session points at its master with a plain pointer. Once the master is purged that
    // pointer would lead to freed memory, so the purge has to clear it.
    sub->master = a;
    w.current_session = game::listed(w, a);
    // Destroys only the root and does not end the session, so the tick itself must notice that the
    // root is gone. The current session then moves on to the one that is left.
    w.destroy(a->root);
    w.tick(20);
    ASSERT_EQ(w.sessions.size(), 1u);
    EXPECT_EQ(w.sessions[0], sub);
    EXPECT_EQ(sub->master, nullptr);
    EXPECT_EQ(w.current_session, sub);
}

TEST_F(SessionLife, ANetworkClientAwaitingPreLoadPassesItsSceneOnly) {
    SessionState* s = game::start_session(w, {ref(data.m2)});
    game::begin_session(w);
    log.take();
    // With this status and this role the tick must skip the modifiers' hooks but still move the
    // scene's clock on. Changing the status alone, to 102, brings the updates back.
    s->status = 101;
    testkit::replay_record(w).role = 2;
    w.scene_genesis(s->root);
    const std::uint32_t before = w.clock_ms(s->root);
    w.tick(20);
    EXPECT_TRUE(log.take().empty());
    EXPECT_GT(w.clock_ms(s->root), before);
    s->status = 102;
    w.tick(20);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"M2 update"}));
}

TEST_F(SessionLife, ASubModifierNamingItsOwnChainIsSkipped) {
    ObjectsBuilder b;
    testkit::add_registry_interface(b, testkit::session_test_natives());
    auto loop = testkit::add_logging_modifier(b, "Loop", {"begin"});
    // The links are set in a second step because they name the object's own index, which is known
    // only once it has been added. Following such a link without a check would add Loop beneath
    // itself over and over.
    loop.links(testkit::modifier_links({}, {testkit::Ref::local(loop.index())}));
    testkit::GameWorld other({{"Game", b.bytes()}});
    SessionState* s = game::start_session(*other, {other.ref("Game", loop.index())});
    game::begin_session(*other);
    EXPECT_EQ(names(s->modifiers), (std::vector<std::string>{"Loop"}));
}

TEST_F(SessionLife, AttachedModifierDescriptionsBecomeModifiersAtBegin) {
    SessionState* s = game::start_session(w, {ref(data.m1)});
    // The first guid leads through the description D2 to M2. The second belongs to no object and
    // must be passed over without leaving a gap in the list.
    s->modifier_guids = {data.d2.guid(), testkit::guid(0xFFFFF)};
    game::begin_session(w);
    EXPECT_EQ(names(s->modifiers), (std::vector<std::string>{"M1", "S1", "S2", "M2"}));
    // A modifier that comes from a description hangs directly under the root, like those given at
    // the start, and begins after them.
    EXPECT_EQ(s->modifiers.back()->parent, s->root);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"M1 master", "M1 begin", "S1 begin", "S2 begin", "M2 begin"}));
}

TEST_F(SessionLife, AMasterDescriptionBringsItsModifierToTheFront) {
    SessionState* s = game::start_session(w, {ref(data.m2)});
    GameObject* master = w.global_object(ref(data.master));
    // Goes through the script native, as a script would. M1 is put ahead of M2, which was there
    // first, so that its master hook is the one that runs.
    testkit::ScriptFrame f(w, "CSession::OwnMasterDescription(class CSessionMasterDescription)");
    f.self(s->root->handle).arg_u32(0, master->handle).call();
    EXPECT_EQ(s->master_description, master);
    EXPECT_EQ(names(s->modifiers), (std::vector<std::string>{"M1", "M2"}));
    // The new modifier must have its node already, before the session begins, because beginning
    // works through the nodes.
    ASSERT_NE(s->node(s->modifiers[0]), nullptr);
    game::begin_session(w);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"M1 master", "M1 begin", "S1 begin", "S2 begin", "M2 begin"}));
}

TEST_F(SessionLife, EndingQueuesTheSessionsObjectsAndTracesIt) {
    testkit::ReplayRecord& replay = testkit::replay_record(w);
    SessionState* s = game::start_session(w, {ref(data.m2)});
    game::SessionClient* c = game::add_client(w, true, "User");
    GameObject* arena = w.create_child(nullptr, "Arena", "Actor");
    s->environment = arena;
    w.scene_roots.push_back(arena);
    // Ties the arena to this session's root. The other scene root has no such entry, which is why
    // the trace counts 1 of 2 and why only the arena is destroyed.
    w.scene_sessions[arena] = s->root;
    GameObject* other = w.create_child(nullptr, "Other", "Actor");
    w.scene_roots.push_back(other);
    // The frame number appears in the trace prefix, so it is fixed here to make the expected text
    // exact.
    w.frame = 7;
    testkit::ScopedEnv on("TARNEK_DEBUG_SESSION", "1");
    testing::internal::CaptureStderr();
    game::end_session(w, *s);
    EXPECT_EQ(replay.calls.back(), "replay_session_ended");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[session 7] end Session (environment Arena)\n[session 7] Session: 1 of 2 scene roots go with its scene\n");
    // Ending only queues the objects; housekeeping carries the destruction out. The client's
    // object, the environment, the modifier, the root and the info object must all be gone, and
    // the unrelated scene root must remain.
    w.housekeeping();
    for (GameObject* o : {c->object, arena, s->modifiers[0], s->root, s->info}) EXPECT_NE(o->destroyed, 0u) << o->name;
    EXPECT_EQ(other->destroyed, 0u);
}

TEST_F(SessionLife, UnknownDescriptionsAreSkipped) {
    // An empty reference adds no null entry, so M2 is the first and only modifier.
    SessionState* s = game::start_session(w, {qb::ObjectRef{}, ref(data.m2)});
    EXPECT_EQ(names(s->modifiers), (std::vector<std::string>{"M2"}));
}

}  // namespace

namespace {

// The function OnUpdate is used as an update hook and calls the native that the test supplies. The
// state Main merely gives up each frame.
constexpr const char* kGrower = R"(class Grower Actor
behavior Grow
state Main
  while (1) { exEndFrame(); }
end
function OnUpdate
  Grow();
end
)";

TEST(SessionWalks, HooksThatKeepAddingModifiersEndThePass) {
    std::vector<std::string> keys = testkit::session_test_natives();
    // The native's key has to be in the interface before the script class is added, since the
    // script calls it by name.
    keys.push_back("CObject::Grow()");
    testkit::ObjectsBuilder b;
    testkit::add_registry_interface(b, keys);
    testkit::add_script_class(b, kGrower);
    testkit::GameWorld world({{"Game", b.bytes()}});
    game::World& w = *world;
    game::SessionState* s = game::start_session(w, {});
    GameObject* first = w.create_child(s->root, "M", "SessionModifier");
    game::Brain* brain = w.attach_brain(first, w.data.find("Class", "Grower"), "Main");
    std::uint32_t handle = 0;
    for (const auto& m : brain->cls.methods)
        if (m.name().find(":OnUpdate(") != std::string::npos) handle = m.handle;
    // Every update hook call adds another modifier with the same hook.
    game::insert_native(w, "CObject::Grow()", [&](const game::NativeContext&) {
        GameObject* more = w.create_child(s->root, "More", "SessionModifier");
        s->modifiers.push_back(more);
        game::make_node(w, *s, more)->update_hook = {brain, handle};
    });
    s->modifiers.push_back(first);
    game::make_node(w, *s, first)->update_hook = {brain, handle};
    // Marks the session as begun by hand, which skips the begin pass and leaves only the update
    // pass to be measured.
    s->begun = true;
    game::update_session(w);
    ASSERT_FALSE(w.script_errors.empty());
    EXPECT_EQ(w.script_errors.back(), "session: modifiers keep growing; walk ended");
    // The list starts with one modifier and each hook call adds one more. A walk that stops after
    // kMaxWalk calls therefore leaves kMaxWalk + 1 entries, and the error says why it stopped.
    EXPECT_EQ(s->modifiers.size(), game::kMaxWalk + 1);
}

}  // namespace
