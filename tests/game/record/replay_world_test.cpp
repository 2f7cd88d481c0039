// The replay bookkeeping: joins and re-joins, the recording links, trims,
// destruction while recording, forgetting, local control, the join pass;
// that two worlds share none of it, and that the handles its states name
// are never given to another object.
#include "game/record/replay_world.h"

#include <gtest/gtest.h>

#include "game/record/identities.h"
#include "game/record/session_record.h"
#include "game/world/brain.h"
#include "game/world/session_records.h"
#include "record_fixture.h"
#include "testkit/expect.h"
#include "testkit/scoped_env.h"

namespace {

using game::GameObject;
using game::LocalState;
using game::StateManager;
using record_test::RecordWorld;
using testkit::bytes;

// Makes a state with only a time and bytes. Its links and physics range keep their defaults, which
// suits tests that never look for handles inside the bytes.
LocalState state_at(std::uint32_t time, std::vector<std::uint8_t> b = {6}) {
    LocalState s;
    s.time = time;
    s.bytes = std::move(b);
    return s;
}

std::vector<std::uint32_t> times(const StateManager& m) {
    std::vector<std::uint32_t> t;
    for (const LocalState& s : m.timeline) t.push_back(s.time);
    return t;
}

struct Bookkeeping : testing::Test {
    RecordWorld r;
    game::World& w = r.w();
    game::ReplayWorld& rw = r.rw();
    GameObject* bot = r.make("Bot");
    GameObject* prop = r.make("Prop", "Actor");

    // Attaches a fresh record without joining anything. Managers are linked to timelines when they
    // join, so tests call this before join; the flag chooses between recording and playback.
    std::shared_ptr<game::SessionRecord> attach(bool recording) {
        rw.record = std::make_shared<game::SessionRecord>();
        rw.record->being_recorded = recording;
        return rw.record;
    }
};

// ---- joins ----

TEST_F(Bookkeeping, AnObjectJoinsOnce) {
    StateManager* m = game::join(rw, bot);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->object, bot);
    EXPECT_EQ(m->join_sequence, 1u);
    EXPECT_EQ(m->name, game::build_id(rw, bot));
    // 1000 ms / 20 ms = 50. A manager's states are stamped in these units, ticks for a creature
    // and milliseconds for other objects, so trims can measure one second for both.
    EXPECT_EQ(m->units_per_second, 50u) << "a creature of 20 ms ticks counts 50 a second";
    // Put in by hand so that the second join has something to lose: a manager set up anew would
    // have an empty timeline.
    m->timeline.push_back(state_at(3));
    EXPECT_EQ(game::join(rw, bot), m);
    EXPECT_EQ(m->join_sequence, 1u);
    EXPECT_EQ(m->timeline.size(), 1u);
    EXPECT_EQ(game::join(rw, prop)->units_per_second, 1000u) << "milliseconds";
    EXPECT_EQ(game::manager_of(rw, prop)->join_sequence, 2u);
}

TEST_F(Bookkeeping, AHandleOfAnotherObjectStartsAFreshManager) {
    // The subscript creates the entry under Bot's handle, and the next line makes it name another
    // object. The object pointer, not the handle alone, decides whether a manager is still valid.
    StateManager& stale = rw.managers[bot->handle];
    stale.object = prop;  // as if an earlier object had had the handle
    stale.timeline.push_back(state_at(1));
    stale.states_since_trim = 9;
    EXPECT_EQ(game::manager_of(rw, bot), nullptr) << "a handle of another object finds nothing";
    StateManager* m = game::join(rw, bot);
    EXPECT_EQ(m->object, bot);
    EXPECT_TRUE(m->timeline.empty());
    EXPECT_EQ(m->states_since_trim, 0u);
}

TEST_F(Bookkeeping, AJoinCompletesAManagerThatACaptureMade) {
    // A capture can run before the object is joined and leaves a partly filled manager. The join
    // must fill in identity, sequence and network data while keeping the states already taken.
    StateManager& made = rw.managers[bot->handle];
    made.object = bot;
    made.managed = false;
    made.rejoin = true;
    made.timeline.push_back(state_at(4));
    made.timeline.push_back(state_at(5));
    made.states_since_trim = 7;
    made.hit_state_seen = true;
    rw.role = game::NetRole::kServer;
    StateManager* m = game::join(rw, bot);
    EXPECT_EQ(times(*m), (std::vector<std::uint32_t>{4, 5})) << "the states captured before stay";
    EXPECT_EQ(m->states_since_trim, 7u);
    EXPECT_FALSE(m->rejoin);
    EXPECT_FALSE(m->hit_state_seen);
    EXPECT_TRUE(m->managed);
    EXPECT_FALSE(m->name.empty());
    EXPECT_EQ(m->join_sequence, 1u);
    EXPECT_TRUE(m->networked);
    EXPECT_EQ(m->server_id, 1u) << "the server numbers its managers";
    EXPECT_EQ(game::join(rw, prop)->server_id, 2u);
}

TEST_F(Bookkeeping, AnUnmanagedObjectGetsNoIdentityNorLink) {
    attach(true);
    rw.role = game::NetRole::kServer;
    GameObject* mute = r.make("Mute");
    StateManager* m = game::join(rw, mute);
    EXPECT_FALSE(m->managed);
    EXPECT_TRUE(m->name.empty());
    EXPECT_EQ(m->join_sequence, 0u);
    EXPECT_FALSE(m->networked);
    EXPECT_EQ(m->record_timeline, nullptr);
    EXPECT_TRUE(rw.record->timelines.empty());
    // An object that isn't managed uses up no number either, so the ids of the managers that
    // follow have no gaps.
    EXPECT_EQ(rw.server_id_counter, 0u);
}

TEST_F(Bookkeeping, NetworkSettingsAreCopiedOnlyWhenNetworked) {
    // The settings come from the object's data, so this test builds its own sample data and world
    // rather than using those of the fixture.
    testkit::SampleData d = record_test::sample_data();
    testkit::StateManagerRecord settings;
    settings.client_sends = 1;
    settings.lag_compensated = 1;
    settings.network = testkit::StateManagerNetwork{.authority = 2, .significance = 3, .send_class = 4, .preload = 1};
    testkit::add_state_manager(d, d.creature("Sender", testkit::creature_with_identity(0x08)), settings);
    RecordWorld rs(d);
    GameObject* sender = rs.make("Sender");
    StateManager* local = game::join(rs.rw(), sender);
    EXPECT_FALSE(local->networked);
    EXPECT_FALSE(local->client_sends);
    EXPECT_EQ(local->default_authority, 1);
    // A join that finds a manager returns it unchanged, so the old one has to go before the new
    // role can have an effect.
    rs.rw().managers.clear();
    rs.rw().role = game::NetRole::kClient;
    StateManager* m = game::join(rs.rw(), sender);
    EXPECT_TRUE(m->networked && m->client_sends && m->server_sends && m->lag_compensated && m->preload);
    EXPECT_EQ(m->default_authority, 2);
    EXPECT_EQ(m->default_significance, 3);
    EXPECT_EQ(m->send_class, 4u);
    EXPECT_EQ(m->server_id, 0u) << "a client learns ids from the server";
}

TEST_F(Bookkeeping, RecordingLinksANewTimelinePlaybackFindsItByName) {
    auto record = attach(true);
    StateManager* m = game::join(rw, bot);
    ASSERT_EQ(record->timelines.size(), 1u);
    game::StateRecord* t = record->timelines[0].get();
    EXPECT_EQ(t->name, m->name);
    EXPECT_EQ(m->record_timeline, t);
    EXPECT_FALSE(m->replayed);
    // The link is kept in both directions: the manager points to its timeline, and record_links
    // lists the handles of the objects that write to it. Both sides have to change together, as
    // the check after unjoin shows.
    EXPECT_EQ(rw.record_links.at(t), (std::vector<std::uint32_t>{bot->handle}));

    // Lets go of the managers, links and record, while the local shared pointer keeps the record
    // alive. The same record can then be attached again as a playback.
    game::forget(rw);
    record->being_recorded = false;
    rw.record = record;
    StateManager* played = game::join(rw, bot);
    EXPECT_EQ(played->record_timeline, t);
    EXPECT_TRUE(played->replayed);
    // The link is taken out of both sides, but the empty list for the timeline may stay.
    game::unjoin(rw, *played);
    EXPECT_EQ(played->record_timeline, nullptr);
    EXPECT_TRUE(rw.record_links.at(t).empty());
    EXPECT_EQ(record->timelines.size(), 1u) << "playback adds no timeline";
    EXPECT_EQ(game::join(rw, prop)->record_timeline, nullptr) << "a name the recording lacks";
}

TEST_F(Bookkeeping, ANetworkRecordingIsFoundByTheAppendedIdentity) {
    GameObject* pilot = r.make("Plain");
    game::append_creature_id(rw, bot, pilot);
    // Switched on only to work out the name that a network recording would have used, then off
    // again, so that the join has to find that form by itself.
    rw.alternate_identity = true;
    const std::string networked = game::build_id(rw, bot);
    rw.alternate_identity = false;
    auto record = attach(false);
    // The only timeline has the longer name, so looking up Bot's plain identity finds nothing.
    record->add_timeline(networked);
    StateManager* m = game::join(rw, bot);
    EXPECT_EQ(m->name, networked);
    ASSERT_NE(m->record_timeline, nullptr);
    EXPECT_TRUE(record->network_format) << "from now on identities carry the appended part";
    EXPECT_FALSE(rw.alternate_identity);
}

TEST_F(Bookkeeping, TheSharedClockStartShiftsNonCreatureTimelinesOnce) {
    auto record = attach(false);
    record->shared_clock_start = 1000;
    game::StateRecord& props = record->add_timeline(game::build_id(rw, prop));
    // With a start of 1000 these become 0, 0 and 500. The first lies before the start and is held
    // at 0, where an unsigned subtraction would wrap to a huge time.
    props.states = {{500, {}}, {1000, {}}, {1500, {}}};
    game::StateRecord& bots = record->add_timeline(game::build_id(rw, bot));
    bots.states = {{1500, {}}};
    game::join(rw, prop);
    game::join(rw, bot);
    EXPECT_EQ(props.states[0].first, 0u);
    EXPECT_EQ(props.states[1].first, 0u);
    EXPECT_EQ(props.states[2].first, 500u);
    EXPECT_TRUE(props.rebased);
    EXPECT_EQ(bots.states[0].first, 1500u) << "ticks never move";
    // Without its manager the prop joins from the beginning again. The rebased flag on the
    // timeline has to stop a second shift, which would turn the 500 into 0.
    rw.managers.clear();
    game::join(rw, prop);
    EXPECT_EQ(props.states[2].first, 500u) << "once, however often it joins";
}

// ---- trims ----

TEST_F(Bookkeeping, TrimsKeepAboutOneSecond) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> times;
        bool all;
        std::vector<std::uint32_t> kept;
    };
    auto run = [](std::uint32_t from, std::uint32_t step, int n) {
        std::vector<std::uint32_t> t;
        for (int i = 0; i < n; ++i) t.push_back(from + step * std::uint32_t(i));
        return t;
    };
    // Times 1100, 1110 and so on up to 1390. The newest 22 begin at index 8, so those from 1180 on
    // are kept, although all 30 lie within one second.
    const std::vector<std::uint32_t> thirty = run(1100, 10, 30);
    // In the fourth case 3000 - 2000 is a full second, so only the newest stays. In the fifth the
    // newest is 2900: 2000 is 900 older and stays, 100 is not. A timeline keeps its newest state,
    // however old, unless the trim is asked for all.
    const Case cases[] = {
        {"the newest within the first second", run(0, 100, 11), false, run(0, 100, 11)},
        {"one state", {5000}, false, {5000}},
        {"30 inside the last second: the newest 22", thirty, false,
         std::vector<std::uint32_t>(thirty.end() - 22, thirty.end())},
        {"the second newest a second older", {100, 2000, 3000}, false, {3000}},
        {"states older than the second go", {100, 2000, 2500, 2900}, false, {2000, 2500, 2900}},
        {"all", {1, 2, 3}, true, {}},
        {"none", {}, false, {}},
    };
    // The prop counts in milliseconds, so one second is 1000 units in the table above.
    StateManager* m = game::join(rw, prop);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m->timeline.clear();
        for (std::uint32_t t : c.times) m->timeline.push_back(state_at(t));
        game::clean_old_states(rw, *m, c.all);
        EXPECT_EQ(times(*m), c.kept);
    }
}

TEST_F(Bookkeeping, RecordingWritesTheDroppedStatesInNetworkForm) {
    auto record = attach(true);
    StateManager* m = game::join(rw, prop);
    StateManager* b = game::join(rw, bot);
    game::StateRecord* t = m->record_timeline;
    // Stands for a state recorded earlier at the same time as one about to be dropped. The new one
    // must replace it, since a timeline has one state for each time.
    t->states.push_back({100, {0xEE}});
    game::Packer p;
    // In local form the element is packed by handle, which means something only in this world.
    // What goes into a recording has to carry the identity instead.
    p.local_form = true;
    p.u8(0x42);
    game::add_element(rw, p, bot->handle);
    LocalState first = state_at(100, p.bytes);
    first.links = p.links;
    m->timeline.push_back(std::move(first));
    m->timeline.push_back(state_at(1500, {7}));
    m->timeline.push_back(state_at(2600, {8}));
    // 2600 - 1500 is more than 1000, so the two older states both leave the manager and are
    // written to the timeline; the newest stays.
    game::clean_old_states(rw, *m, false);
    ASSERT_EQ(t->states.size(), 2u) << "the recorded state of the same time was replaced";
    // The expected bytes: the same two values packed again without the local form.
    game::Packer net;
    net.u8(0x42);
    game::add_element(rw, net, bot->handle);
    EXPECT_EQ(t->states[0], std::make_pair(100u, net.bytes)) << "the element carries Bot's identity";
    EXPECT_EQ(t->states[1], std::make_pair(1500u, bytes({7})));
    EXPECT_EQ(times(*m), (std::vector<std::uint32_t>{2600}));
    EXPECT_EQ(net.bytes.size(), 1u + 2 + 5 + b->name.size());

    // Without a live writer, the states are lost, each with a script error.
    rw.record_links[t] = {0xFFFFFF00u};
    // Its distance of 1100 from the state of 2600 forces that one out, while the only writer
    // listed for the timeline is a handle of no live object.
    m->timeline.push_back(state_at(3700));
    game::clean_old_states(rw, *m, false);
    EXPECT_EQ(t->states.size(), 2u);
    EXPECT_EQ(w.script_errors.back(), "Object is dead while a state is still being recorded.");
}

TEST_F(Bookkeeping, DestroyingWhileRecordingWritesEveryStateFirst) {
    auto record = attach(true);
    GameObject* holder = w.create_child(nullptr, "Holder", "Folder");
    prop->parent = holder;
    // The prop is put under the folder by hand, so that destroying the folder has to reach it as
    // part of the subtree.
    holder->children.push_back(prop);
    StateManager* m = game::join(rw, prop);
    game::StateRecord* t = m->record_timeline;
    // These lie only 20 ms apart, so an ordinary trim would keep them all. Finding three in the
    // timeline afterwards shows that destruction writes out everything.
    for (std::uint32_t time : {10u, 20u, 30u}) m->timeline.push_back(state_at(time, {std::uint8_t(time)}));
    rw.clocks[prop->handle] = {};
    rw.pending_time_updates = {prop->handle, bot->handle};
    w.destroy(holder);  // the world calls the port before the subtree goes
    EXPECT_EQ(t->states.size(), 3u);
    EXPECT_EQ(game::manager_of(rw, prop), nullptr);
    EXPECT_TRUE(rw.managers.empty());
    EXPECT_TRUE(rw.clocks.empty());
    // Only the destroyed object's handle is removed; Bot is alive and still waits for its update.
    EXPECT_EQ(rw.pending_time_updates, (std::vector<std::uint32_t>{bot->handle}));
    EXPECT_TRUE(rw.record_links.at(t).empty());
}

// ---- forgetting ----

TEST_F(Bookkeeping, ForgettingAPlaybackGivesTheWorldBack) {
    game::Brain* brain = w.attach_brain(bot, w.data.find("Behavior", "Keeper"), "Main");
    brain->instance.master = false;
    // The set names the brains whose master flag was taken away for the playback, so that
    // forgetting can give the flag back to those.
    rw.cleared_masters.insert(brain);
    w.time_scale = 4.0f;
    w.seek_ms = -300;
    attach(false);
    game::join(rw, bot);
    game::set_instance_number(rw, bot, 3);
    rw.role = game::NetRole::kNone;
    rw.locally_controlled[bot] = false;
    rw.clocks[bot->handle] = {};
    rw.first_sightings[bot->handle] = 5;
    rw.last_seen_time = 99;
    game::forget(rw);
    EXPECT_TRUE(brain->instance.master);
    EXPECT_EQ(w.time_scale, 1.0f);
    EXPECT_EQ(w.seek_ms, 0.0);
    EXPECT_TRUE(rw.managers.empty() && rw.clocks.empty() && rw.first_sightings.empty() && rw.record_links.empty());
    EXPECT_EQ(rw.record, nullptr);
    EXPECT_EQ(rw.last_seen_time, 0u);
    EXPECT_EQ(rw.instance_suffixes.size(), 1u) << "identities outlive a playback";
    EXPECT_EQ(rw.locally_controlled.size(), 1u);

    // Forgetting a recording leaves the clocks of the world alone.
    brain->instance.master = false;
    // The scale and the master flag are changed as before, but the record attached next is one
    // being recorded, and its end must not undo what a playback never did.
    w.time_scale = 2.0f;
    attach(true);
    game::forget(rw);
    EXPECT_FALSE(brain->instance.master);
    EXPECT_EQ(w.time_scale, 2.0f);
}

// ---- answers ----

TEST_F(Bookkeeping, LocalControl) {
    // The part never gets an entry until the last step, so the answers about it depend on the walk
    // up to Bot.
    GameObject* part = w.create_child(bot, "Arm", "Actor");
    EXPECT_TRUE(game::locally_controlled(rw, part)) << "single player";
    attach(false);
    EXPECT_FALSE(game::locally_controlled(rw, part)) << "a playback controls nothing";
    EXPECT_TRUE(w.replay->replaying());
    rw.record.reset();
    game::set_locally_controlled(rw, nullptr, true);  // ignored
    game::set_locally_controlled(rw, bot, false);
    EXPECT_TRUE(game::locally_controlled(rw, part)) << "the table counts only in network play";
    struct Case {
        game::NetRole role;
        bool expected_part, expected_other;
    };
    // An object without an entry belongs to the server: there it is controlled locally, on a
    // client it is not. A null object is answered in the same way.
    for (const Case& c : {Case{game::NetRole::kServer, false, true}, Case{game::NetRole::kClient, false, false}}) {
        rw.role = c.role;
        EXPECT_EQ(w.replay->locally_controlled(part), c.expected_part) << "its ancestor's entry";
        EXPECT_EQ(game::locally_controlled(rw, prop), c.expected_other) << "no entry";
        EXPECT_EQ(game::locally_controlled(rw, nullptr), c.expected_other);
    }
    // Bot's entry still says false, so a true answer means the walk stopped at the part itself.
    w.replay->set_locally_controlled(part, true);
    EXPECT_TRUE(game::locally_controlled(rw, part)) << "the nearest entry decides";
}

TEST_F(Bookkeeping, TheSessionAnObjectBelongsTo) {
    auto followed = std::make_shared<game::SessionState>();
    followed->root = w.create_child(nullptr, "Followed", "Session");
    followed->root->session_root = true;
    auto other = std::make_shared<game::SessionState>();
    other->root = w.create_child(nullptr, "Other", "Session");
    other->root->session_root = true;
    w.sessions = {followed, other};
    rw.session = followed;
    GameObject* in_followed = w.create_child(followed->root, "In", "Actor");
    GameObject* in_other = w.create_child(other->root, "In", "Actor");
    GameObject* loose = w.create_child(nullptr, "Loose", "Actor");
    GameObject* scene_of_followed = w.create_child(nullptr, "Arena", "Actor");
    GameObject* scene_of_other = w.create_child(nullptr, "Arena2", "Actor");
    // A scene belongs to the session that is current when it is entered, so the current session is
    // switched between the two calls. Objects in a scene are then assigned through it, although
    // they are not under the session's root.
    w.current_session = followed;
    w.enter_scene(scene_of_followed);
    w.current_session = other;
    w.enter_scene(scene_of_other);
    EXPECT_TRUE(game::in_session(rw, in_followed));
    EXPECT_FALSE(game::in_session(rw, in_other));
    EXPECT_TRUE(game::in_session(rw, loose)) << "outside every session and scene";
    EXPECT_TRUE(game::in_session(rw, w.create_child(scene_of_followed, "Bot", "Actor")));
    EXPECT_FALSE(game::in_session(rw, scene_of_other));
    // rw.session is set, but without a record or a network role nothing is being followed, so the
    // answer is null.
    EXPECT_EQ(game::replay_session(rw), nullptr) << "nothing recorded, played or networked";
    attach(true);
    EXPECT_EQ(w.replay->session(), followed.get());
    w.sessions = {other};
    EXPECT_EQ(game::replay_session(rw), nullptr) << "a session the world no longer lists is followed no more";
    // The session is listed again before the role changes, so the last check differs from the
    // earlier one about in_other only by the network role.
    w.sessions = {followed, other};
    rw.role = game::NetRole::kClient;
    EXPECT_TRUE(game::in_session(rw, in_other)) << "network play: every object";
}

// ---- the join pass ----

TEST_F(Bookkeeping, TheJoinPassJoinsWhatHasAStateManager) {
    auto session = std::make_shared<game::SessionState>();
    session->root = w.create_child(nullptr, "Match", "Session");
    session->root->session_root = true;
    w.sessions = {session};
    rw.session = session;
    GameObject* modifier = w.create_child(session->root, "Rules", "SessionModifier");
    GameObject* manager = w.create_child(modifier, "StateManager", "StateManager");
    w.create_child(manager, "StateManager", "StateManager");  // a manager's own: never joined
    GameObject* menu = w.create_child(nullptr, "Menu", "Actor");
    menu->gui = true;
    GameObject* menu_item = w.create_child(menu, "Item", "Actor");
    // This object has a state manager and would qualify, so its absence below can only come from
    // the menu above it.
    w.create_child(menu_item, "StateManager", "StateManager");
    w.current_session = session;
    w.enter_scene(bot);
    // The prop is neither a scene root nor in the session's tree; its brain is the one way the
    // pass can reach it.
    w.attach_brain(prop, w.data.find("Behavior", "Keeper"), "Main");
    game::GameObject* brainless = r.make("Bot");
    // An entry whose key is not the handle of the object it names. The pass has to throw such
    // entries out, and must not take this one as a reason to join the object.
    game::StateManager& gone = rw.managers[0xFFFFFF00u];
    gone.object = brainless;

    attach(true);
    w.replay->update();
    EXPECT_NE(game::manager_of(rw, bot), nullptr) << "a scene root";
    EXPECT_NE(game::manager_of(rw, prop), nullptr) << "a brain's object";
    EXPECT_NE(game::manager_of(rw, modifier), nullptr) << "in the session's tree";
    EXPECT_EQ(game::manager_of(rw, manager), nullptr);
    EXPECT_EQ(game::manager_of(rw, menu_item), nullptr) << "under the menus' layer";
    EXPECT_EQ(game::manager_of(rw, brainless), nullptr) << "reached by no pass";
    EXPECT_EQ(rw.managers.count(0xFFFFFF00u), 0u) << "a handle that names another object now";
    // Bot, the prop and the modifier; the stale entry is gone and nothing else came in.
    EXPECT_EQ(rw.managers.size(), 3u);
    EXPECT_EQ(rw.record->timelines.size(), 3u);
}

TEST_F(Bookkeeping, TheJoinPassWaitsForARecordOrARole) {
    w.enter_scene(bot);
    w.replay->update();
    EXPECT_TRUE(rw.managers.empty()) << "single player: no bookkeeping";
    rw.role = game::NetRole::kServer;
    w.replay->update();
    EXPECT_TRUE(rw.managers.empty()) << "a role without sessions: no pass";
    // An empty session is enough: the pass asks for a role and at least one session, not for
    // anything set on the session.
    w.sessions.push_back(std::make_shared<game::SessionState>());
    w.replay->update();
    EXPECT_EQ(rw.managers.size(), 1u);
}

TEST_F(Bookkeeping, JoinsAreTracedWithTheReplaySwitch) {
    attach(true);
    testkit::ScopedEnv on("TARNEK_DEBUG_REPLAY", "1");
    testing::internal::CaptureStderr();
    game::join(rw, r.make("Mute"));  // unmanaged: no line
    game::StateManager* m = game::join(rw, bot);
    game::join(rw, bot);  // joined already: no line
    const std::string identity = game::printable(m->name);
    // The whole of stderr is compared, so the unmanaged object and the repeated join are shown to
    // print nothing.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[replay 0] join Bot (" + identity + "): recorded, window 50, defer 0\n");
    EXPECT_EQ(identity.size(), 20u);
}

// ---- worlds and handles ----

TEST(TwoWorlds, ShareNothing) {
    // A weak pointer, because a shared one would keep the port alive and hide whether the world
    // frees it. It is filled inside the block, while the world still exists.
    std::weak_ptr<game::ReplayPort> port;
    {
        RecordWorld a;
        RecordWorld b;
        a.rw().record = std::make_shared<game::SessionRecord>();
        a.rw().record->being_recorded = true;
        game::GameObject* bot_a = a.make("Bot");
        game::join(a.rw(), bot_a);
        game::set_instance_number(a.rw(), bot_a, 4);
        a.rw().role = game::NetRole::kServer;
        EXPECT_EQ(a.rw().managers.size(), 1u);
        EXPECT_TRUE(b.rw().managers.empty());
        EXPECT_TRUE(b.rw().instance_suffixes.empty());
        EXPECT_EQ(b.rw().record, nullptr);
        EXPECT_EQ(b.w().replay->net_role(), game::NetRole::kNone);
        EXPECT_FALSE(b.w().replay->net_format());
        EXPECT_NE(&a.rw(), &b.rw());
        port = a.w().replay;
    }
    EXPECT_TRUE(port.expired()) << "a world that ends takes its bookkeeping with it";
}

TEST(Handles, AStateKeepsTheHandlesItNamesFromAnyOtherObject) {
    RecordWorld r;
    game::World& w = r.w();
    game::ReplayWorld& rw = r.rw();
    game::GameObject* bot = r.make("Bot");
    game::GameObject* target = r.make("Prop", "Actor");
    game::StateManager* m = game::join(rw, bot);
    game::join(rw, target);
    game::Packer p;
    p.local_form = true;
    game::add_element(rw, p, target->handle);
    // Marks where the physics part begins. The handle is thus named twice, once as an element with
    // a link and once as the last actor hit inside the physics range, and both places have to be
    // looked at.
    const std::uint64_t physics = p.bytes.size();
    game::FighterState f;
    f.guide_mode = 1;
    f.guide_count = 0;
    f.last_actor_hit = target->handle;
    game::encode_physics(rw, p, f, false);
    LocalState s = state_at(10, p.bytes);
    s.links = {p.links.front()};
    s.physics_begin = physics;
    s.physics_end = p.bytes.size();
    m->timeline.push_back(std::move(s));

    const std::uint32_t handle = target->handle;
    // Packed while the target lives, so it holds the target's identity; the comparison further
    // down shows that the same state packs differently once the target is gone.
    const std::vector<std::uint8_t> named = game::repack_state(rw, m->timeline.back(), false);
    w.destroy(target);
    // The ticks and the reclaiming give the world the chance to free the handle. The end of the
    // test repeats the same wait without the state and sees the handle reused, so the wait is long
    // enough for this first half to mean something.
    for (int i = 0; i < 200; ++i) w.tick(20);
    w.reclaim_blocks();
    for (int i = 0; i < 300; ++i) {
        game::GameObject* o = w.create_child(nullptr, "New", "Actor");
        ASSERT_NE(o->handle, handle) << "a handle a state names is given to no other object";
    }
    // The state now names nothing: null, in both of its places.
    const std::vector<std::uint8_t> repacked = game::repack_state(rw, m->timeline.back(), false);
    EXPECT_EQ(std::vector<std::uint8_t>(repacked.begin(), repacked.begin() + 3), bytes({1, 1, 2}));
    EXPECT_NE(repacked, named);
    EXPECT_EQ(repacked.size(), 3u + 2 + 12 + 2) << "the guide goes with the last actor hit";

    // Once the state goes, the handle may be taken again.
    m->timeline.clear();
    for (int i = 0; i < 200; ++i) w.tick(20);
    w.reclaim_blocks();
    bool reused = false;
    // Stops at the first object that gets the old handle. If none of the 300 did, handles would
    // stay taken after the last state that names them has gone.
    for (int i = 0; i < 300 && !reused; ++i) reused = w.create_child(nullptr, "New", "Actor")->handle == handle;
    EXPECT_TRUE(reused);
}

}  // namespace
