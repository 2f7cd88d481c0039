// Playback: the earlier-build rule, the rewind switch, starting a replay,
// and a session recorded in memory played back (forward, rewound, to its
// end).
#include "game/record/playback.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "data/switches.h"
#include "game/record/replay_clocks.h"
#include "game/record/session_record.h"
#include "game/record/state_capture.h"
#include "game/session/session_life.h"
#include "game/world/brain.h"
#include "game/world/references.h"
#include "record_fixture.h"
#include "testkit/app_builders.h"

namespace {

using game::GameObject;
using game::SessionRecord;
using record_test::RecordWorld;

// The identifier inside the braces has groups of 8, 4, 4 and 16 hexadecimal digits, 35 characters
// with its three dashes. Timelines under this name count for the earlier-build rule; those under
// plain "Walker" do not.
constexpr const char* kGuidName = "Walker{0A1B2C3D-0000-1111-0123456789ABCDEF}";

// ---- the earlier build's recordings ----

struct EarlierCase {
    const char* what;
    // In seconds, while end is in milliseconds; the rule compares the two, so 90.0 goes with
    // 90000.
    float length;
    std::uint32_t end;
    // Anything but 0 means the start is already known, and the rule then leaves the recording
    // alone.
    std::uint32_t shared_start;
    std::vector<std::uint32_t> guid_times;
    std::vector<std::uint32_t> other_times;
    // The expected result in milliseconds; 0 stands for "not such a recording, or no usable
    // start".
    std::uint32_t start;
};

class EarlierBuild : public testing::TestWithParam<EarlierCase> {};

TEST_P(EarlierBuild, TakesTheStartFromTheFirstRunOfTimes) {
    const EarlierCase& c = GetParam();
    SessionRecord r;
    r.length = c.length;
    r.end_time = c.end;
    r.shared_clock_start = c.shared_start;
    for (std::uint32_t t : c.guid_times) r.add_timeline(kGuidName).states.push_back({t, {}});
    for (std::uint32_t t : c.other_times) r.add_timeline("Walker").states.push_back({t, {}});
    EXPECT_EQ(game::earlier_build_start(r), c.start) << c.what;
}

// In the first case the steps are 500, 900, 2000 and 5600 ms: the run goes on over the first two
// and stops before the third, so the start is 62400. The second case shows that a step of 1000 ms
// still belongs to the run. The end may differ from the length by 1 ms but not by 2. The lambda
// names cases by index because the texts in `what` hold spaces and commas, which gtest does not
// accept in test names.
INSTANTIATE_TEST_SUITE_P(
    Records, EarlierBuild,
    testing::Values(EarlierCase{"a run, then a gap", 90.0f, 90000, 0, {61000, 61500, 62400, 64400, 70000}, {}, 62400},
                    EarlierCase{"the length within 1 ms", 90.0f, 90001, 0, {61000, 62000}, {}, 62000},
                    EarlierCase{"a length of another build", 90.0f, 90002, 0, {61000}, {}, 0},
                    EarlierCase{"a start already known", 90.0f, 90000, 5, {61000}, {}, 0},
                    EarlierCase{"states from 0", 90.0f, 90000, 0, {0, 100}, {}, 0},
                    EarlierCase{"names without a GUID", 90.0f, 90000, 0, {}, {61000}, 0},
                    EarlierCase{"a start after the end", 60.0f, 60000, 0, {61000}, {}, 0}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(GuidNames, AreFoundAnywhereInTheName) {
    const struct {
        const char* name;
        bool found;
    } cases[] = {
        {"0A1B2C3D-0000-1111-0123456789ABCDEF", true},
        {kGuidName, true},
        {"0A1B2C3D-0000-1111-0123456789ABCDE", false},  // 34 characters
        {"0A1B2C3D_0000-1111-0123456789ABCDEF", false},  // no dash
        {"0A1B2C3G-0000-1111-0123456789ABCDEF", false},  // not hexadecimal
        {"Walker", false},
    };
    for (const auto& c : cases) EXPECT_EQ(game::names_guid(c.name), c.found) << c.name;
}

// A null pointer, as getenv gives for an unset variable, and a text without the colon both yield
// no value. The milliseconds may have a fraction; the frame is a whole number.
TEST(RewindSwitch, ReadsAFrameAndMilliseconds) {
    EXPECT_FALSE(game::parse_rewind(nullptr));
    EXPECT_FALSE(game::parse_rewind("500"));
    const auto r = game::parse_rewind("500:2000");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->frame, 500u);
    EXPECT_EQ(r->ms, 2000.0);
    EXPECT_EQ(game::parse_rewind("7:12.5")->ms, 12.5);
}

// ---- a recorded session ----

// "Walker", a creature whose states hold its position, with a state
// manager; the match "Duel" whose session it plays in; "Lone", a master
// without a session.
testkit::SampleData playback_data() {
    testkit::SampleData d = record_test::sample_data();
    testkit::CreatureRecord walker = testkit::creature_with_identity(0x16);
    // Without the position in its states a replay could not move Walker, and the comparisons with
    // recorded_x would have nothing to check.
    walker.state_flags->capture_position = 1;
    testkit::add_state_manager(d, d.creature("Walker", walker));
    testkit::add_match(d.builder(), {.master = "Duel"});
    // Unlike Duel it gets no add_match, which is what makes starting a replay of it fail.
    d.builder().add("Lone", "Description\\SessionMaster");
    return d;
}

// Element 9 is the one record() writes the tick counter into, so a position read here tells which
// recorded tick is being shown.
float x_of(const GameObject* o) { return o->local.m[9]; }
// A state stamped t is the one the creature starts tick t from: after that
// tick its counter is one on.
float recorded_x(const GameObject* o) { return float(o->tick_count) - 1.0f; }

struct Playback : testing::Test {
    // Must stay the first member: w and rw are references into it, and members are initialised in
    // the order of declaration.
    RecordWorld r{playback_data()};
    game::World& w = r.w();
    game::ReplayWorld& rw = r.rw();

    qb::ObjectRef master(const char* name) { return w.data.find("Description\\SessionMaster", name); }

    // What the session's scripts would make: the session's scene begun,
    // and Walker in it.
    GameObject* walker_in(game::SessionState& s) {
        // The scene is begun first, and Walker is tied to the session's root before it enters, so
        // that it is already the session's creature when enter_scene runs. Recording and replay
        // both use this helper and thus set up the same scene.
        w.scene_genesis(s.root);
        GameObject* o = r.make("Walker");
        w.scene_sessions[o] = s.root;
        w.enter_scene(o);
        return o;
    }

    // Records `ticks` ticks of Walker moving 1 unit a tick, a state every
    // `every` ticks, and ends the session; the record.
    std::shared_ptr<SessionRecord> record(std::uint32_t ticks, std::uint32_t every = 1) {
        const qb::ObjectRef m = master("Duel");
        game::SessionState* s = game::start_session(w, game::passive_references(w.data, m));
        s->master_description = w.global_object(m);
        game::begin_session(w);
        // Shared between the caller, the replay world and the session, so the record outlives the
        // session destroyed below.
        auto rec = std::make_shared<SessionRecord>();
        rec->being_recorded = true;
        rec->master_description = m.info().guid;
        rec->name = "In Memory";
        rw.record = rec;
        rw.session = w.current_session;
        s->record = rec;
        GameObject* walker = walker_in(*s);
        for (std::uint32_t i = 0; i < ticks; ++i) {
            // The order matters: the tick advances the counter, the position is set from it, and
            // only then is the state registered. Every state thus holds an x equal to the counter
            // at its capture, which recorded_x relies on.
            w.tick(20);
            walker->local.m[9] = float(walker->tick_count);
            // With `every` = 5 and 60 ticks the counters 5, 10, ... 60 pass, which makes 12
            // states.
            if (walker->tick_count % every == 0) game::register_state(rw, walker, {});
        }
        // Has to come before forget(), while the replay world still lists its managers.
        for (auto& [handle, manager] : rw.managers) game::clean_old_states(rw, manager, true);
        // Milliseconds to seconds, so length and end_time agree in the finished record.
        rec->length = float(rec->end_time) / 1000.0f;
        game::forget(rw);
        game::destroy_all_sessions(w);
        // Runs one pass after the sessions are destroyed, so a test starts its replay in a world
        // that has already ticked without them.
        w.tick(20);
        return rec;
    }
};

TEST_F(Playback, StartingFailsForRecordsThatCannotBePlayed) {
    std::string why;
    auto empty = std::make_shared<SessionRecord>();
    // The master is a valid one, so the missing timelines are the sole reason for the refusal. The
    // reason argument may be left out, as the first call does.
    empty->master_description = master("Duel").info().guid;
    EXPECT_FALSE(game::start_replay(w, empty));
    EXPECT_FALSE(game::start_replay(w, empty, &why));
    EXPECT_EQ(why, "the recording holds no timelines");

    auto foreign = std::make_shared<SessionRecord>();
    foreign->add_timeline("Walker");
    foreign->master_description = qb::Guid{};
    // A marker entry: a refused start must leave the replay world's bookkeeping as it was, so the
    // entry has to be there afterwards.
    rw.first_sightings[7] = 1;
    EXPECT_FALSE(game::start_replay(w, foreign, &why));
    EXPECT_EQ(why, "the recorded match is not in the game data");
    EXPECT_EQ(rw.first_sightings.size(), 1u) << "the world is not forgotten";

    auto lone = std::make_shared<SessionRecord>();
    lone->add_timeline("Walker");
    lone->master_description = master("Lone").info().guid;
    EXPECT_FALSE(game::start_replay(w, lone, &why));
    EXPECT_EQ(why, "the recorded match has no session");
    EXPECT_TRUE(w.sessions.empty());
    EXPECT_EQ(game::replay_end_ms(w), 0u);
}

TEST_F(Playback, AnEarlierBuildsRecordingSaysWhereItsSessionBegan) {
    auto rec = std::make_shared<SessionRecord>();
    rec->master_description = master("Duel").info().guid;
    rec->length = 90.0f;
    rec->end_time = 90000;
    // Steps of 500 and 900 ms, then 7600: the run ends at 62400, which start_replay writes back
    // into the record. The replay's end is then counted from there, 90000 - 62400 = 27600 ms.
    for (std::uint32_t t : {61000u, 61500u, 62400u, 70000u}) rec->add_timeline(kGuidName).states.push_back({t, {}});
    testing::internal::CaptureStdout();
    ASSERT_TRUE(game::start_replay(w, rec));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "an earlier build's recording: its session began at 62400 ms on the shared clock\n"
              "replaying Duel ()\n");
    EXPECT_EQ(rec->shared_clock_start, 62400u);
    EXPECT_EQ(game::replay_end_ms(w), 90000u - 62400u);
    ASSERT_TRUE(game::replay_session(rw));
    EXPECT_TRUE(game::replay_session(rw)->replaying);
    EXPECT_EQ(game::replay_session(rw)->max_player_clients, 4);
}

TEST_F(Playback, PlaysTheRecordedStatesInsteadOfSimulating) {
    auto rec = record(60);
    ASSERT_EQ(rec->timelines.size(), 1u);
    ASSERT_GT(rec->timelines[0]->states.size(), 50u);
    const std::uint32_t end = rec->end_time;
    ASSERT_GT(end, 1000u);

    testing::internal::CaptureStdout();
    ASSERT_TRUE(game::start_replay(w, rec));
    // The exact match also proves that no earlier-build line is printed, although length and
    // end_time agree here too.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "replaying Duel (In Memory)\n");
    // The replay uses the very object that was recorded into, so starting it has to clear the
    // flag.
    EXPECT_FALSE(rec->being_recorded);
    game::SessionState* s = game::replay_session(rw);
    ASSERT_TRUE(s);
    GameObject* walker = walker_in(*s);
    // Walker would stay where it is if it were simulated.
    for (int i = 0; i < 30; ++i) {
        w.tick(20);
        ASSERT_EQ(w.object(walker->handle), walker);
        // The first state was captured at counter 1 and can be seen at counter 2 at the earliest,
        // so the first ticks are left out of the comparison.
        if (walker->tick_count > 2) {
            EXPECT_FLOAT_EQ(x_of(walker), recorded_x(walker)) << i;
        }
    }
    EXPECT_TRUE(game::replay_driven(rw, walker));

    // A rewind of 300 ms: Walker is held and shows the states of the time
    // gone back to.
    const std::uint32_t before = walker->tick_count;
    // 300 ms are 15 ticks of 20 ms. The 21 ticks that follow the rewinding one are therefore
    // enough to pass the old time again, and the hold must be gone by then.
    w.seek_ms = -300;
    w.tick(20);
    EXPECT_TRUE(game::replay_held(rw, walker));
    EXPECT_LT(walker->tick_count, before);
    // The pass after the rewind takes the states of the new time.
    w.tick(20);
    EXPECT_FLOAT_EQ(x_of(walker), recorded_x(walker));
    for (int i = 0; i < 20; ++i) {
        w.tick(20);
        EXPECT_FLOAT_EQ(x_of(walker), recorded_x(walker)) << i;
    }
    EXPECT_FALSE(game::replay_held(rw, walker)) << "caught up again";

    // To the end: one line, and no session left.
    testing::internal::CaptureStdout();
    // The limit of 200 ticks is 4000 ms, far beyond the roughly 1200 ms recorded, so a replay that
    // never ends fails the test instead of hanging it.
    for (int i = 0; i < 200 && game::replaying(rw); ++i) w.tick(20);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "replay ended\n");
    EXPECT_FALSE(game::replaying(rw));
    // The replay has ended by now, but the session is checked for only after one more pass.
    w.tick(20);
    EXPECT_TRUE(w.sessions.empty());
    EXPECT_EQ(w.time_scale, 1.0f);
}

// A recording that keeps a state only every fifth tick: the replayed
// creature ticks once a frame (a state shown on its own tick neither holds
// the creature nor puts its counter back), and stands where it was
// recorded on every recorded tick.
TEST_F(Playback, SparseStatesKeepOneTickAFrame) {
    auto rec = record(60, 5);
    ASSERT_GT(rec->timelines[0]->states.size(), 10u);

    // Captured and dropped, just to keep the start message out of the test output.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(game::start_replay(w, rec));
    testing::internal::GetCapturedStdout();
    game::SessionState* s = game::replay_session(rw);
    ASSERT_TRUE(s);
    GameObject* walker = walker_in(*s);
    int on_states = 0;
    for (std::size_t i = 0; i < 50; ++i) {
        w.tick(20);
        ASSERT_EQ(w.object(walker->handle), walker);
        EXPECT_EQ(walker->tick_count, i + 1) << "frame " << i;
        EXPECT_FALSE(game::replay_held(rw, walker)) << "frame " << i;
        // The tick whose start is on show. It equals i, so a position is compared at 5, 10, ...
        // 45: nine times in 50 frames, the number asked for below. Frames in between have no
        // recorded state and are not compared.
        const std::uint32_t shown = walker->tick_count - 1;
        if (shown > 0 && shown % 5 == 0) {
            EXPECT_FLOAT_EQ(x_of(walker), float(shown)) << "frame " << i;
            ++on_states;
        }
    }
    EXPECT_GE(on_states, 9);
}

TEST_F(Playback, ARewindRemovesOnlyMarkedObjectsFirstSeenAfterIt) {
    auto rec = record(60);
    ASSERT_TRUE(game::start_replay(w, rec));
    game::SessionState* s = game::replay_session(rw);
    GameObject* walker = walker_in(*s);
    for (int i = 0; i < 40; ++i) w.tick(20);
    // Two scene objects, seen first now: a spawned copy and one that is not.
    GameObject* spark = r.make("Prop", "Actor");
    spark->instance_mark = true;
    w.enter_scene(spark);
    GameObject* kept = r.make("Prop", "Actor");
    w.enter_scene(kept);
    // Handles are kept because spark is expected to be destroyed, after which its pointer must not
    // be used; looking up the handle then gives null.
    const std::uint32_t spark_handle = spark->handle, kept_handle = kept->handle;
    // These ticks let both objects be seen at about 800 ms of scene time. Going back 200 ms lands
    // before that, so both were first seen after the new time and only the mark tells them apart.
    w.tick(20);
    w.tick(20);
    w.seek_ms = -200;
    w.tick(20);
    w.tick(20);
    EXPECT_EQ(w.object(spark_handle), nullptr);
    EXPECT_NE(w.object(kept_handle), nullptr);
    EXPECT_EQ(w.object(walker->handle), walker) << "driven objects stay";

    // A seek to the start keeps Walker.
    w.seek_ms = -double(w.scene_ms_of(s->root));
    for (int i = 0; i < 3; ++i) w.tick(20);
    EXPECT_EQ(w.object(walker->handle), walker);
}

TEST_F(Playback, TheRewindSwitchShiftsThePlayedSceneAtItsFrame) {
    auto rec = record(60);
    ASSERT_TRUE(game::start_replay(w, rec));
    walker_in(*game::replay_session(rw));
    for (int i = 0; i < 30; ++i) w.tick(20);
    // Names the coming frame, so the switch acts in the next tick. The 30 ticks played make 600
    // ms, which leaves room for going back 400.
    const std::string at = std::to_string(w.frame + 1) + ":400";
    setenv("TARNEK_DEBUG_REWIND", at.c_str(), 1);
    qb::environment_changed();
    // The two ticks add at most 40 ms against the 400 taken away, so the scene time has to end up
    // lower.
    const std::uint32_t before = w.scene_ms_of(game::replay_session(rw)->root);
    w.tick(20);
    w.tick(20);
    // The environment belongs to the whole process; left set, the switch could act in a later test
    // that reaches the same frame number.
    unsetenv("TARNEK_DEBUG_REWIND");
    qb::environment_changed();
    EXPECT_LT(w.scene_ms_of(game::replay_session(rw)->root), before);
}

TEST_F(Playback, TheMasterFlagsOfTheSessionsCreaturesAreClearedAndGivenBack) {
    auto rec = record(30);
    // Enters the scene without an entry in scene_sessions, so its brain is the control: the replay
    // must not touch its master flag.
    GameObject* outside = r.make("Bot");
    w.enter_scene(outside);
    game::Brain* free_brain = w.attach_brain(outside, w.data.find("Behavior", "Keeper"), "Main");
    ASSERT_TRUE(game::start_replay(w, rec));
    GameObject* walker = walker_in(*game::replay_session(rw));
    game::Brain* brain = w.attach_brain(walker, w.data.find("Behavior", "Keeper"), "Main");
    w.tick(20);
    w.tick(20);
    EXPECT_FALSE(brain->instance.master);
    EXPECT_TRUE(free_brain->instance.master) << "a creature outside the session";
    game::destroy_all_sessions(w);
    w.tick(20);
    w.tick(20);
    EXPECT_FALSE(game::replaying(rw));
    EXPECT_TRUE(brain->instance.master || !w.object(walker->handle));
}

}  // namespace

namespace {

// ---- the states queued for the after-pass ----

struct AppliedCase {
    const char* what;
    std::vector<std::uint32_t> times;  // update_for_replay at each
    std::vector<std::uint32_t> applied;  // the applied list's times after
    bool reapply;  // after the last call
};

class AppliedList : public testing::TestWithParam<AppliedCase> {};

TEST_P(AppliedList, KeepsWhatWasShownUpToTheTime) {
    const AppliedCase& c = GetParam();
    game::StateRecord line;
    // The payload byte repeats the time, so the states differ in content as well as in their
    // stamps.
    for (std::uint32_t t : {10u, 20u, 30u, 40u}) line.states.push_back({t, {std::uint8_t(t)}});
    game::StateManager m;
    // A plain pointer to the local record above, which therefore has to outlive the manager's use
    // in this test.
    m.record_timeline = &line;
    m.replayed = true;
    RecordWorld r;
    for (std::uint32_t t : c.times) {
        // Cleared before every call, so the value checked at the end speaks for the last call
        // alone.
        m.reapply = false;
        game::update_for_replay(r.rw(), m, t);
    }
    std::vector<std::uint32_t> times;
    for (const auto& [t, bytes] : m.applied) times.push_back(t);
    EXPECT_EQ(times, c.applied) << c.what;
    EXPECT_EQ(m.reapply, c.reapply) << c.what;
}

// A time selects the latest state at or before it: 15 selects 10, which is already listed, so
// nothing is added. Going back from 30 to 15 drops 20 and 30 and asks for 10 again. In the last
// case the list is cut to 10 and then gets 40; the 20 and 30 jumped over are not put back.
INSTANTIATE_TEST_SUITE_P(
    Rules, AppliedList,
    testing::Values(AppliedCase{"forward, each state once", {10, 15, 20, 25, 30}, {10, 20, 30}, true},
                    AppliedCase{"the same state again", {10, 20, 25}, {10, 20}, false},
                    AppliedCase{"before the first state", {5}, {}, false},
                    AppliedCase{"back to an earlier state", {10, 20, 30, 15}, {10}, true},
                    AppliedCase{"a jump back then forward", {10, 20, 30, 10, 40}, {10, 40}, true}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
