// Clients and slots: names by count, connecting (hooks, then the event) and
// dropping (the event, then the hooks), waiting clients taking begun slots,
// and the activation and completion of user-interface managers.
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
#include "testkit/game_scripts.h"
#include "testkit/session_builders.h"

namespace {

using game::GameObject;
using game::ScriptHook;
using game::SessionState;
using testkit::ObjectsBuilder;
using Lines = std::vector<std::string>;

// Hook and Relay share the same recorder source under two names, so a log line tells which of them
// was called. The tests find the compiled classes as HookClass, RelayClass and UIClass.
testkit::WorldFiles files() {
    ObjectsBuilder b;
    testkit::add_registry_interface(b, testkit::session_test_natives());
    testkit::add_script_class(b, testkit::recorder_source("Hook"));
    testkit::add_script_class(b, testkit::recorder_source("Relay"));
    testkit::add_script_class(b, testkit::logging_modifier_source("UI", {"activate", "complete"}));
    return {{"Game", b.bytes()}};
}

// Runs each test on a fresh world with a started but not yet begun session. The two recording
// brains sit on the session's root, so the session has to be started before they are attached.
// Members are initialized in the order they are declared: w refers into world, and log is built
// from w.
struct SessionClients : testing::Test {
    SessionClients() : world(files()), w(*world), log(w) {
        s = game::start_session(w, {});
        hook_brain = brain("HookClass", s->root);
        relay_brain = brain("RelayClass", s->root);
    }

    // Attaches a brain of the named class in state Main and starts it. The interface tests below
    // attach theirs without starting them, and their hooks are called all the same.
    game::Brain* brain(const std::string& cls, GameObject* on) {
        game::Brain* b = w.attach_brain(on, w.data.find("Class", cls), "Main");
        w.start_brain(b);
        return b;
    }

    // Finds a script method's handle by its bare name. The colon before and the bracket after keep
    // a name from matching a longer one that contains it. An unknown name gives 0, which the
    // callers do not check.
    static std::uint32_t method(const game::Brain* b, const std::string& name) {
        for (const auto& m : b->cls.methods)
            if (m.name().find(":" + name + "(") != std::string::npos) return m.handle;
        return 0;
    }

    // Adds a slot whose object sends its events to the relay brain. The slots are held by pointer,
    // so a reference returned here stays good when later calls make the list grow. The index is
    // taken after the push, so the first slot is 0 and its object is Slot0, the name seen in the
    // log.
    game::SessionSlot& slot() {
        s->slots.push_back(std::make_unique<game::SessionSlot>());
        game::SessionSlot& sl = *s->slots.back();
        sl.index = std::int32_t(s->slots.size() - 1);
        sl.object = w.create_child(s->root, "Slot" + std::to_string(sl.index), "StandardSessionSlot");
        w.event_handlers[sl.object].emplace_back(relay_brain, method(relay_brain, "On_event"));
        return sl;
    }

    // Both hook lists get the same script method, so connecting and disconnecting leave the same
    // line, such as Hook Slot0. Only its place in the log, and the slot it names, tell the two
    // apart.
    void hooks() {
        s->slot_connect_hooks.push_back({hook_brain, method(hook_brain, "On_slot")});
        s->slot_disconnect_hooks.push_back({hook_brain, method(hook_brain, "On_slot")});
    }

    testkit::GameWorld world;
    game::World& w;
    testkit::SessionLog log;
    SessionState* s = nullptr;
    game::Brain* hook_brain = nullptr;
    game::Brain* relay_brain = nullptr;
};

TEST_F(SessionClients, ClientsAreNamedByTheirCount) {
    game::SessionClient* a = game::add_client(w, true, "User");
    game::SessionClient* b = game::add_client_to(w, *s, false, "Bot");
    EXPECT_EQ(a->object->name, "Client1");
    EXPECT_EQ(a->object->class_path, "Client\\Standard");
    EXPECT_EQ(a->object->parent, s->root);
    EXPECT_TRUE(a->user_controlled && a->local && a->active);
    EXPECT_EQ(a->ping, -1);
    EXPECT_EQ(a->player_name, "User");
    // Two clients were listed; dropping the first leaves one, so the next client is again number 2
    // and shares its name with b. A client's name is therefore no unique key.
    game::drop_client(w, *s, *a);
    game::SessionClient* c = game::add_client_to(w, *s, false, "");
    EXPECT_EQ(b->object->name, "Client2");
    EXPECT_EQ(c->object->name, "Client2") << "numbers follow the list's length";
}

// The connect hook must run before the slot's event goes out, and afterwards the client and the
// slot must point at each other.
TEST_F(SessionClients, ConnectingCallsTheHooksBeforeTheEvent) {
    hooks();
    game::SessionSlot& a = slot();
    game::SessionClient* c = game::add_client(w, true, "User");
    game::connect_client(w, *s, *c, a);
    EXPECT_EQ(log.take(), (Lines{"Hook Slot0", "Relay event SessionSlotNewClient"}));
    EXPECT_EQ(a.client, c);
    EXPECT_EQ(c->slot, &a);
}

TEST_F(SessionClients, MovingAClientLeavesTheOldSlotWithoutReset) {
    hooks();
    game::SessionSlot& a = slot();
    game::SessionSlot& b = slot();
    game::SessionClient* c = game::add_client(w, true, "User");
    game::connect_client(w, *s, *c, a);
    // Taking the log also empties it, so the next check sees only the lines of the move.
    log.take();
    game::connect_client(w, *s, *c, b);
    // A disconnect hook for the old slot would show as Hook Slot0, and a reset as an event line.
    // Neither may appear when a client merely changes slots, though the old slot must still forget
    // its client.
    EXPECT_EQ(log.take(), (Lines{"Hook Slot1", "Relay event SessionSlotNewClient"}));
    EXPECT_EQ(a.client, nullptr);
    EXPECT_EQ(b.client, c);
}

TEST_F(SessionClients, DroppingSendsTheEventBeforeTheHooks) {
    hooks();
    game::SessionSlot& a = slot();
    game::SessionClient* c = game::add_client(w, true, "User");
    game::connect_client(w, *s, *c, a);
    log.take();
    // Dropping takes the client out of the session's list, so its object is noted first and c is
    // not used afterwards.
    GameObject* object = c->object;
    game::drop_client(w, *s, *c);
    EXPECT_EQ(log.take(), (Lines{"Relay event SessionSlotResetAll", "Hook Slot0"}));
    EXPECT_EQ(a.client, nullptr);
    EXPECT_TRUE(s->clients.empty());
    // The object is checked after housekeeping because destruction is queued rather than done on
    // the spot.
    w.housekeeping();
    EXPECT_NE(object->destroyed, 0u);
}

// A slot exists but the client was never connected to it, so there is nobody to tell: no event and
// no hook, only the removal and the destroyed object.
TEST_F(SessionClients, DroppingAClientWithoutSlotCallsNothing) {
    hooks();
    slot();
    game::SessionClient* c = game::add_client(w, true, "User");
    GameObject* object = c->object;
    game::drop_client(w, *s, *c);
    EXPECT_TRUE(log.take().empty());
    EXPECT_TRUE(s->clients.empty());
    w.housekeeping();
    EXPECT_NE(object->destroyed, 0u);
}

TEST_F(SessionClients, AWaitingClientTakesTheFirstBegunConnectableSlot) {
    game::begin_session(w);
    game::SessionSlot& closed = slot();
    game::SessionSlot& unbegun = slot();
    game::SessionSlot& open = slot();
    // Each of the first two slots fails one condition: closed has begun but takes no clients, and
    // unbegun has not begun. Open comes last in the list, so the client reaches it only if both
    // conditions are tested.
    closed.begun = open.begun = true;
    closed.client_connectable = false;
    game::SessionClient* c = game::add_client(w, true, "User");
    w.tick(20);
    EXPECT_EQ(c->slot, &open);
    EXPECT_EQ(unbegun.client, nullptr);
    EXPECT_EQ(closed.client, nullptr);
}

// No connecting call is made here. The tick looks for waiting clients, passes over this one while
// it is inactive, and connects it at the first tick after the flag is set.
TEST_F(SessionClients, AnInactiveClientWaitsForActivation) {
    game::begin_session(w);
    game::SessionSlot& a = slot();
    a.begun = true;
    game::SessionClient* c = game::add_client(w, false, "");
    c->active = false;
    w.tick(20);
    EXPECT_EQ(a.client, nullptr);
    c->active = true;
    w.tick(20);
    EXPECT_EQ(a.client, c);
}

// Own belongs to no slot, two modifiers belong to the client's slot and one to another slot. With
// the client given, the hooks of own and of the client's two run, which makes three lines; without
// a client only own is called.
TEST_F(SessionClients, ActivationReachesTheSessionsModifiersAndTheClientsSlotModifiers) {
    GameObject* own = w.create_child(s->root, "Own", "SessionModifier");
    GameObject* slot_mod_a = w.create_child(s->root, "SlotModA", "StandardSessionSlotModifier");
    GameObject* slot_mod_b = w.create_child(s->root, "SlotModB", "StandardSessionSlotModifier");
    GameObject* other_mod = w.create_child(s->root, "OtherMod", "StandardSessionSlotModifier");
    game::SessionSlot& mine = slot();
    game::SessionSlot& other = slot();
    std::map<std::string, game::Brain*> brains;
    for (GameObject* m : {own, slot_mod_a, slot_mod_b, other_mod}) {
        // The node has to exist before a hook or a slot can be set on it, since that is where the
        // session keeps both for a modifier.
        game::SessionNode* node = game::make_node(w, *s, m);
        game::Brain* b = w.attach_brain(m, w.data.find("Class", "UIClass"), "Main");
        node->ui_manager_activate_hook = {b, method(b, "On_activate")};
        brains[m->name] = b;
    }
    s->node(slot_mod_a)->slot = s->node(slot_mod_b)->slot = &mine;
    s->node(other_mod)->slot = &other;
    game::SessionClient* c = game::add_client(w, true, "User");
    game::connect_client(w, *s, *c, mine);
    // Drops the line left by connecting the client, so that only activations are counted.
    log.take();
    GameObject* manager = w.create_child(nullptr, "Chooser", "UIManager");
    game::remote_ui_activated(w, *s, manager, c);
    // In key order (object addresses): the same three, each once.
    Lines got = log.take();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Lines{"UI activate Chooser", "UI activate Chooser", "UI activate Chooser"}));
    game::remote_ui_activated(w, *s, manager, nullptr);
    EXPECT_EQ(log.take(), (Lines{"UI activate Chooser"}));
}

TEST_F(SessionClients, ACompletedManagerReachesTheCompleteHooksAtTheNextUpdate) {
    GameObject* m = w.create_child(s->root, "Mod", "SessionModifier");
    game::SessionNode* node = game::make_node(w, *s, m);
    game::Brain* b = w.attach_brain(m, w.data.find("Class", "UIClass"), "Main");
    node->ui_manager_complete_hook = {b, method(b, "On_complete")};
    game::begin_session(w);
    GameObject* manager = w.create_child(nullptr, "Chooser", "UIManager");
    // Indexing creates the entry for this manager. It is marked active by hand, without going
    // through an activation.
    s->ui_managers[manager].active = true;
    const qb::Guid chosen = testkit::guid(7), model = testkit::guid(8);
    // Completing only notes the choice and swaps active for completed; the script hook waits for
    // the next tick. That tick clears completed again, so a second tick calls nothing.
    game::complete_ui(w, manager, chosen, &model);
    EXPECT_TRUE(s->ui_managers[manager].completed);
    EXPECT_FALSE(s->ui_managers[manager].active);
    EXPECT_EQ(s->ui_managers[manager].chosen, chosen);
    EXPECT_EQ(s->ui_managers[manager].chosen_model, model);
    EXPECT_TRUE(log.take().empty());
    w.tick(20);
    EXPECT_EQ(log.take(), (Lines{"UI complete Chooser"}));
    EXPECT_FALSE(s->ui_managers[manager].completed);
    w.tick(20);
    EXPECT_TRUE(log.take().empty());
}

// With a remote id but no running network session the choice is stored and the manager goes
// inactive. It is not marked completed, so no complete hook becomes due.
TEST_F(SessionClients, ARemoteManagerOnAClientWithoutNetworkOnlyRecordsTheChoice) {
    GameObject* manager = w.create_child(nullptr, "Chooser", "UIManager");
    s->ui_managers[manager].remote_id = 5;
    s->ui_managers[manager].active = true;
    game::complete_ui(w, manager, testkit::guid(3), nullptr);
    EXPECT_EQ(s->ui_managers[manager].chosen, testkit::guid(3));
    EXPECT_FALSE(s->ui_managers[manager].active);
    EXPECT_FALSE(s->ui_managers[manager].completed);

    testkit::ReplayRecord& net = testkit::replay_record(w);
    net.session_running = true;
    // Now that a network session runs, the call is passed on to it, although the first completion
    // already left the manager inactive.
    game::complete_ui(w, manager, testkit::guid(4), nullptr);
    EXPECT_EQ(net.net_session_calls, (Lines{"remote_ui_complete Chooser"}));
    // A null manager and one the session has no entry for must both be tolerated; getting through
    // the two calls is the whole check.
    game::complete_ui(w, nullptr, testkit::guid(4), nullptr);
    game::complete_ui(w, w.create_child(nullptr, "Unknown", "UIManager"), testkit::guid(4), nullptr);
}

}  // namespace

namespace {

// Voter and target are matched by network id, so both ids are set by hand. The second vote on
// target 2 replaces the first, leaving the single pair -1 and 2. A vote on the voter's own id or
// on an unknown id is refused and leaves the list as it was.
TEST_F(SessionClients, VotesCountOnlyOnOtherKnownClientsOncePerTarget) {
    game::SessionClient* a = game::add_client(w, true, "A");
    game::SessionClient* b = game::add_client(w, false, "B");
    a->network_id = 1;
    b->network_id = 2;
    EXPECT_TRUE(game::record_vote(*s, *a, 1, 2));
    EXPECT_TRUE(game::record_vote(*s, *a, -1, 2));
    EXPECT_EQ(a->votes, (std::vector<std::pair<std::int32_t, std::uint32_t>>{{-1, 2}}));
    EXPECT_FALSE(game::record_vote(*s, *a, 1, 1)) << "not on oneself";
    EXPECT_FALSE(game::record_vote(*s, *a, 1, 99)) << "not on a stranger";
    EXPECT_EQ(a->votes.size(), 1u);
}

// The given count is 64 bits wide so that a row can hold a number too large for the stored 32
// bits.
struct CountCase {
    std::int64_t given;
    std::int32_t kept;
};

TEST_F(SessionClients, PlayerCountsFromOutsideAreChecked) {
    // Counts of 0 and below end at 16, 2 and 20 are kept, and larger ones stop at the limit. The
    // last row needs the comparison to come before the narrowing: 1 shifted by 40 has 32 zero low
    // bits, so narrowing first would turn it into 0 and give 16 in place of 256.
    for (const CountCase& c : {CountCase{0, 16}, CountCase{-5, 16}, CountCase{2, 2}, CountCase{20, 20},
                               CountCase{1000, game::kMostPlayerClients}, CountCase{std::int64_t(1) << 40, 256}}) {
        game::set_max_player_clients(*s, c.given);
        EXPECT_EQ(s->max_player_clients, c.kept) << c.given;
    }
}

}  // namespace
