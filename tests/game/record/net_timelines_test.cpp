// The network view of the state managers: lag and windows, the placement
// of received states (placed, merged, absorbed, held, refused), the newest
// state to send, ids and links, the last-state marks and the network pass.
#include "game/record/net_timelines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "game/record/state_capture.h"
#include "game/world/brain.h"
#include "game/world/session_records.h"
#include "record_fixture.h"
#include "testkit/scoped_env.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using game::GameObject;
using game::NetRole;
using game::NetState;
using record_test::RecordWorld;

// Exercises the network side of state managers with no transport: tests hand states straight to
// net_receive_state and read the timeline, counters and flags back. A received state is adjusted
// for role and lag, then placed, merged, absorbed, deferred or rejected. The network pass retries
// deferred states and settles ids and master flags, and the after-pass restores the object from a
// newly placed state. The role must be set before an object joins, because a manager joined in a
// local world is not networked. The last test runs a server and a client world against each other.
constexpr std::uint32_t NI = game::kStateNoInterrupt;
constexpr std::uint32_t NR = game::kStateNoReplicate;
constexpr std::uint32_t TC = game::kStateTimeCritical;
constexpr std::uint32_t CO = game::kStateCorrection;

// One state of a timeline as a case writes it.
struct Line {
    // Counted in the object's own units: creature ticks for "Bot", scene milliseconds for "Prop".
    std::uint32_t time;
    std::uint8_t authority = 1;
    std::uint32_t flags = 0;
    Bytes bytes = {1};
    // True for a state held in the form it was received in. Rows set it to false to stand for a
    // state captured here, which the client's no-interrupt wait treats differently.
    bool network_form = true;
    std::uint8_t significance = 1;
};

struct Timelines : testing::Test {
    RecordWorld r;
    game::World& w = r.w();
    game::ReplayWorld& rw = r.rw();

    // A networked manager for a fresh object of the role's world: "Bot"
    // (a creature counting 20 ms ticks, whose states are compared) or
    // "Prop" (an actor counting scene ms, never compared).
    game::StateManager& manager(NetRole role, const char* name = "Prop", bool lag_compensated = true) {
        // Set before the join below, which decides whether the manager is networked.
        rw.role = role;
        const bool creature = std::string(name) == "Bot";
        GameObject* o = r.make(name, creature ? "Actor\\Creature" : "Actor");
        game::StateManager* m = game::join(rw, o);
        EXPECT_TRUE(m && m->networked);
        m->lag_compensated = lag_compensated;
        // Fixed windows keep the table's numbers simple: half the window is 10 and the wide window
        // 200, whatever the lag is.
        m->window = 20;
        m->wide_window = 200;
        return *m;
    }
    // Creatures keep their own tick count and other objects read the world's scene time, so the
    // right one has to be moved. The closing check confirms that the object's clock really gives
    // this value.
    void set_now(game::StateManager& m, std::uint32_t now) {
        if (m.object->is("Actor\\Creature"))
            m.object->tick_count = now;
        else
            w.scene_ms = now;
        ASSERT_EQ(game::local_time(w, m.object), now);
    }
    // Writes entries straight into the timeline, past the placement rules and counters. The lines
    // must already be in time order, as nothing here sorts them.
    static void fill(game::StateManager& m, const std::vector<Line>& lines) {
        for (const Line& l : lines) {
            game::LocalState s;
            s.time = l.time;
            s.authority = l.authority;
            s.significance = l.significance;
            s.flags = l.flags;
            s.bytes = l.bytes;
            s.network_form = l.network_form;
            m.timeline.push_back(std::move(s));
        }
    }
    static std::vector<std::uint32_t> times(const game::StateManager& m) {
        std::vector<std::uint32_t> out;
        for (const game::LocalState& s : m.timeline) out.push_back(s.time);
        return out;
    }
};

// ---- lag and windows ----

TEST_F(Timelines, LagRisesATenthAtATimeAndFallsAtOnce) {
    // A report below the old lag + 50 is taken at once; otherwise the lag moves a tenth of the
    // way. From 40 to 300 the rise is 260, so the lag becomes 40 + 26 = 66. A negative window
    // means that value is not checked.
    struct Case {
        float from, report;
        std::int32_t lag, window, wide;
    };
    // The windows of the 300 → 100 drop are not listed: 100 × 1.3 sits on
    // a rounding edge of 32-bit floats.
    const Case cases[] = {
        {0, 40, 40, 117, 2200},  {40, 300, 66, 150, 2330},
        {300, 100, 100, -1, -1}, {0, 80, 8, 75, 2040},  // 80 is the old lag + 50 or more: a tenth of the way
        {40, 89, 89, 180, 2445},  // just below the old lag + 50: at once
        {40, 90, 45, 123, 2225},  // at it: a tenth of 50, rounded half up
    };
    // The listed windows fit 65 + 1.3 × lag, cut to a whole number, and 2000 + 5 × lag. For a lag
    // of 66 that is 65 + 85.8 = 150.8, so 150, and 2330.
    game::StateManager& m = manager(NetRole::kServer);
    for (const Case& c : cases) {
        // Sets the starting lag directly, so no case inherits the smoothing of the one before.
        m.lag = std::int32_t(c.from);
        game::set_lag(rw, m, c.report);
        EXPECT_EQ(m.lag, c.lag) << c.from << " -> " << c.report;
        if (c.window >= 0) {
            EXPECT_EQ(m.window, c.window) << c.from << " -> " << c.report;
        }
        if (c.wide >= 0) {
            EXPECT_EQ(m.wide_window, c.wide) << c.from << " -> " << c.report;
        }
    }
}

TEST_F(Timelines, ACreaturesLagAndWindowsCountItsTicks) {
    game::StateManager& m = manager(NetRole::kServer, "Bot");
    // The expected values below hold only at 20 ms per tick, so a different rate stops the test
    // here.
    ASSERT_EQ(w.creature_rate(m.object), 20u);
    game::set_lag(rw, m, 100);
    // 100 ms are 5 ticks, a rise small enough to be taken at once.
    EXPECT_EQ(m.lag, 5);
    // In ticks the window is (65 + 130) / 20 = 9.75, cut to 9, and the wide one is 2500 / 20 =
    // 125.
    EXPECT_EQ(m.window, 9);
    EXPECT_EQ(m.wide_window, 125);
    // The 50 of the smoothing is not scaled: 5 ticks to 60 ticks is a rise
    // of 55, a tenth of the way.
    game::set_lag(rw, m, 1200);
    // A tenth of the 55-tick rise is 5.5, rounded up to 6.
    EXPECT_EQ(m.lag, 5 + 6);
}

TEST_F(Timelines, SetLagReachesTheManagersBelowTheObjectOrAll) {
    game::StateManager& a = manager(NetRole::kServer);
    GameObject* other = r.make("Prop", "Actor");
    game::StateManager& b = *game::join(rw, other);
    b.lag_compensated = true;
    // With an object given, the other manager must keep its lag of 0. The null object further down
    // stands for all managers.
    game::net_set_lag(w, 40, a.object);
    EXPECT_EQ(a.lag, 40);
    EXPECT_EQ(b.lag, 0);
    game::net_set_lag(w, 30, nullptr);
    EXPECT_EQ(a.lag, 30);
    EXPECT_EQ(b.lag, 30);
    // The flag is cleared only after the manager has a lag of 30, so staying at 30 shows that the
    // later call passed it by.
    b.lag_compensated = false;  // only lag-compensated managers follow the lag
    game::net_set_lag(w, 10, nullptr);
    EXPECT_EQ(b.lag, 30);
}

// ---- placement ----

struct Placement {
    // Also becomes the test's name, so it must be unique and hold only characters that are valid
    // there.
    const char* name;
    NetRole role;
    const char* object;  // "Prop" or "Bot"
    bool lag_compensated;
    std::vector<Line> timeline;
    std::uint32_t now;
    std::int32_t manager_lag;  // in the object's units
    // The lag handed over with the state, in milliseconds. It is separate from the lag stored on
    // the manager, which the client's wait rows set as well.
    float lag_ms;  // the argument
    NetState received;
    // In these rows 0 is placed or merged, 1 absorbed, 2 deferred and 3 rejected. 4 is a client
    // state turned away while an own no-interrupt state runs.
    int answer;
    std::vector<std::uint32_t> after;  // the timeline's times
    // The counters expected after one call. Each row starts from a fresh world, so these are
    // totals and not differences.
    std::uint64_t received_n, inserted, rejected, held, same, matched, corrections;
    std::int32_t authority_of_last;  // -1: not checked
    bool local = false;  // the object is controlled here (a client)
};

// The parameters are ordered by how often rows need them, which is not the order of the
// structure's fields: significance comes last here but before the flags there.
NetState st(std::uint32_t time, std::uint8_t authority = 1, std::uint32_t flags = 0, Bytes bytes = {1},
            std::uint8_t significance = 1) {
    return {time, authority, significance, flags, 7, std::move(bytes)};
}

const NetRole S = NetRole::kServer;
const NetRole C = NetRole::kClient;

// clang-format off
const Placement kPlacements[] = {
    // name, role, object, lag comp., timeline, now, manager lag, lag ms, received, answer, after,
    //   received, inserted, rejected, held, same, matched, corrections, last authority
    {"ServerEmptyTimeline", S, "Prop", false, {}, 100, 0, 0, st(50), 0, {50}, 1, 1, 0, 0, 0, 0, 0, 2},
    {"ServerClampsToThePresent", S, "Prop", false, {}, 100, 0, 0, st(150), 0, {100}, 1, 1, 0, 0, 0, 0, 0, 2},
    {"ServerRaisesByOne", S, "Prop", false, {}, 100, 0, 0, st(50, 0), 0, {50}, 1, 1, 0, 0, 0, 0, 0, 1},
    {"ServerClampsAClaimOfThree", S, "Prop", false, {}, 100, 0, 0, st(50, 3), 0, {50}, 1, 1, 0, 0, 0, 0, 0, 3},
    {"ServerDefaultAuthority", S, "Prop", false, {}, 100, 0, 0, st(50, 4), 0, {50}, 1, 1, 0, 0, 0, 0, 0, 2},
    {"ServerRaisedCorrection", S, "Prop", false, {}, 100, 0, 0, st(50, 0, CO), 0, {50}, 1, 1, 0, 0, 0, 0, 1, 3},
    {"ServerDropsPredictedStates", S, "Prop", false, {{40}, {60}, {80}}, 100, 0, 0, st(50), 0, {40, 50},
     1, 1, 0, 0, 0, 0, 0, 2},
    {"ServerAppends", S, "Prop", false, {{40}, {60}}, 100, 0, 0, st(70), 0, {40, 60, 70}, 1, 1, 0, 0, 0, 0, 0, 2},
    {"ServerRefusedByHigherAuthority", S, "Prop", false, {{40, 3}, {60, 2}}, 100, 0, 0, st(50), 3, {40, 60},
     1, 0, 1, 0, 0, 0, 0, 2},
    {"ServerRefusedPastTheNewest", S, "Prop", true, {{40, 3}, {60, 3}}, 100, 0, 0, st(50), 3, {40, 60},
     1, 0, 1, 0, 0, 0, 0, 3},
    {"ServerHoldsWhenTheNewestIsOlder", S, "Prop", true, {{40, 1, NI}}, 100, 0, 0, st(55), 2, {40},
     1, 0, 1, 1, 0, 0, 0, 1},
    {"ServerNoInterruptNearbyRejects", S, "Prop", true, {{40, 1, NI}}, 100, 0, 0, st(50), 3, {40},
     1, 0, 0, 0, 0, 1, 0, 2},
    {"ServerNoInterruptStatePassesABlock", S, "Prop", true, {{40, 1, NI}}, 100, 0, 0, st(50, 1, NI), 0, {40, 50},
     1, 1, 0, 0, 0, 0, 0, 2},
    {"ServerCorrectionPassesABlock", S, "Prop", false, {{40, 2, NI}}, 100, 0, 0, st(50, 1, NI | CO), 0, {40, 50},
     1, 1, 0, 0, 0, 0, 1, 3},
    {"ServerTimeCriticalRefusedAsksAgain", S, "Prop", true, {{40, 1, NI}}, 100, 0, 0, st(65, 1, TC), 3, {40},
     1, 0, 1, 0, 0, 0, 0, 1},
    {"ServerLaterNoInterruptBlocks", S, "Prop", false, {{40}, {60, 1, NI}}, 100, 0, 0, st(50), 3, {40, 60},
     1, 0, 1, 0, 0, 0, 0, 1},
    {"ServerOutsideTheWideWindow", S, "Prop", false, {{40}, {600, 1, NI}}, 700, 0, 0, st(50), 0, {40, 50},
     1, 1, 0, 0, 0, 0, 0, 2},
    {"ServerMergesEqualStates", S, "Prop", false, {{50, 2, 0, {1}, true, 1}}, 100, 0, 0, st(50, 1, 0, {1}, 3), 0,
     {50}, 1, 0, 0, 0, 1, 0, 0, 2},
    {"ServerMergesEmptyStates", S, "Prop", false, {{50, 1, 0, {}}}, 100, 0, 0, st(50, 1, 0, {}), 0, {50},
     1, 0, 0, 0, 1, 0, 0, 2},
    {"ServerReplacesOtherBytes", S, "Prop", false, {{50, 1, 0, {1}}}, 100, 0, 0, st(50, 1, 0, {2}), 0, {50},
     1, 1, 0, 0, 0, 0, 0, 2},
    {"ServerLagShiftsTheTime", S, "Prop", true, {}, 100, 10, 30, st(50), 0, {80}, 1, 1, 0, 0, 0, 0, 0, 2},
    {"ServerTimeCriticalIsNotShifted", S, "Prop", true, {}, 100, 10, 30, st(50, 1, TC), 0, {50},
     1, 1, 0, 0, 0, 0, 0, 2},
    {"ServerLagOnlyForCompensated", S, "Prop", false, {}, 100, 10, 30, st(50), 0, {50}, 1, 1, 0, 0, 0, 0, 0, 2},
    {"ServerCreatureLagInTicks", S, "Bot", true, {}, 100, 0, 100, st(50), 0, {55}, 1, 1, 0, 0, 0, 0, 0, 2},
    {"ServerAbsorbsAWeakerState", S, "Bot", true, {{50, 3, 0, {1}, false}}, 100, 0, 0, st(52), 1, {50},
     1, 0, 0, 0, 0, 1, 0, 3},
    {"ServerMatchTakesTheStrongerAuthority", S, "Bot", true, {{50, 1, 0, {1}, false}}, 100, 0, 0, st(52, 3), 1,
     {50}, 1, 0, 0, 0, 0, 1, 0, 3},
    {"ServerOutsideTheHalfWindowPlaces", S, "Bot", true, {{30, 1}}, 100, 0, 0, st(45), 0, {30, 45},
     1, 1, 0, 0, 0, 0, 0, 2},
    {"ServerTimeCriticalDoublesTheWindow", S, "Bot", true, {{30, 3}}, 100, 0, 0, st(45, 1, TC), 1, {30},
     1, 0, 0, 0, 0, 1, 0, 3},
    {"ClientNoRaise", C, "Prop", false, {}, 100, 0, 0, st(50), 0, {50}, 1, 1, 0, 0, 0, 0, 0, 1},
    {"ClientPlacesInTheFuture", C, "Prop", false, {}, 100, 0, 0, st(150), 0, {150}, 1, 1, 0, 0, 0, 0, 0, 1},
    {"ClientHoldsARefusedState", C, "Prop", true, {{40, 3}, {60, 3}}, 100, 0, 0, st(50), 2, {40, 60},
     1, 0, 1, 1, 0, 0, 0, 3},
    {"ClientRefusesWithoutCompensation", C, "Prop", false, {{40, 3}, {60, 3}}, 100, 0, 0, st(50), 3, {40, 60},
     1, 0, 1, 0, 0, 0, 0, 3},
    {"ClientHeldByANewerNoInterrupt", C, "Prop", true, {{80, 1, NI, {1}, false}}, 100, 10, 10, st(85), 4, {80},
     0, 0, 0, 0, 0, 0, 0, 1},
    {"ClientPastTheNoInterruptWait", C, "Prop", true, {{80, 1, NI, {1}, false}}, 100, 10, 10, st(90), 2, {80},
     1, 0, 1, 1, 0, 0, 0, 1},
    {"ClientNoInterruptStateIsNotHeld", C, "Prop", true, {{80, 1, NI, {1}, false}}, 100, 10, 10, st(85, 1, NI), 0,
     {80, 95}, 1, 1, 0, 0, 0, 0, 0, 1},
    {"ClientCorrectionIsNotHeld", C, "Prop", true, {{80, 1, NI, {1}, false}}, 100, 10, 10, st(85, 1, CO | NI), 0,
     {80, 95}, 1, 1, 0, 0, 0, 0, 1, 1},
    {"ClientReceivedStatesDoNotHold", C, "Prop", true, {{80, 1, NI}}, 100, 10, 10, st(85), 2, {80},
     1, 0, 1, 1, 0, 0, 0, 1},
    {"ClientOwnObjectSkipsTheWait", C, "Prop", true, {{80, 1, NI, {1}, false}}, 100, 10, 10, st(85), 2, {80},
     1, 0, 1, 1, 0, 0, 0, 1, true},
    {"ClientCorrectionUnderAStrongerCorrection", C, "Prop", false, {{40}, {60, 3, CO}}, 100, 0, 0, st(50, 1, CO), 3,
     {40, 60}, 1, 0, 1, 0, 0, 0, 0, 3},
    {"ClientCorrectionOverAPlainStrongState", C, "Prop", false, {{40}, {60, 3}}, 100, 0, 0, st(50, 1, CO), 0,
     {40, 50}, 1, 1, 0, 0, 0, 0, 1, 1},
    {"ClientAbsorbs", C, "Bot", true, {{50, 1, 0, {1}, false}}, 100, 0, 0, st(52), 1, {50}, 1, 0, 0, 0, 0, 1, 0, 1},
    {"ClientMatchTakesTheStrongerAuthority", C, "Bot", true, {{50, 1}}, 100, 0, 0, st(52, 3, 0, {1}, 2), 1, {50},
     1, 0, 0, 0, 0, 1, 0, 3},
};
// clang-format on

class Placements : public Timelines, public testing::WithParamInterface<Placement> {};

// Runs one table row. As an example of the lag shift, time 50 with 30 ms lands at 80 on a
// lag-compensated manager, but stays at 50 when it is time critical or the manager is not
// compensated. For a creature 100 ms are 5 ticks, so 50 becomes 55.
TEST_P(Placements, LandAsTheTableSays) {
    const Placement& c = GetParam();
    game::StateManager& m = manager(c.role, c.object, c.lag_compensated);
    fill(m, c.timeline);
    set_now(m, c.now);
    // Set directly and not through set_lag, which would also recompute the windows the rows rely
    // on.
    m.lag = c.manager_lag;
    // Control here lifts the client's wait: the same state at 85 gives 4 without it and is
    // deferred with 2 when the object is controlled here.
    if (c.local) game::set_locally_controlled(rw, m.object, true);
    EXPECT_EQ(game::net_receive_state(w, m.object, c.received, c.lag_ms), c.answer);
    // Placing a state drops the later ones it overrides: 50 put into 40, 60, 80 leaves 40, 50. A
    // server also pulls a future time back to the present, 150 to 100, while a client keeps 150.
    EXPECT_EQ(times(m), c.after);
    const game::NetCounters& n = rw.counters;
    // The state turned away with answer 4 is not counted as received at all.
    EXPECT_EQ(n.received, c.received_n);
    EXPECT_EQ(n.inserted, c.inserted);
    // Deferred states count here as well: the rows answering 2 expect both a rejected and a held
    // state.
    EXPECT_EQ(n.rejected, c.rejected);
    EXPECT_EQ(n.held, c.held);
    // A merge answers 0 like a placement but inserts nothing. Equal bytes at time 50 leave one
    // entry, which keeps the stronger authority.
    EXPECT_EQ(n.same, c.same);
    // A creature's state matches a nearby one within half the window, here 10: 52 matches 50,
    // while 45 against 30 is 15 away and is placed. For a time-critical state the window doubles,
    // the half becomes 20, and the same 15 matches.
    EXPECT_EQ(n.matched, c.matched);
    EXPECT_EQ(n.corrections, c.corrections);
    if (c.authority_of_last >= 0 && !m.timeline.empty()) {
        // A server raises a claim by one up to 3, so 0 becomes 1, 1 becomes 2 and 3 stays. A claim
        // of 4 ends at 2, the same as a claim of 1. The server rows that place a correction end at
        // 3. A client takes the authority as it came.
        EXPECT_EQ(m.timeline.back().authority, c.authority_of_last);
    }
    // A state waits in the manager exactly when the answer says so; other answers must leave
    // nothing behind for the pass to retry.
    EXPECT_EQ(m.deferred.has_value(), c.answer == game::kNetDeferred);
    // Tested on the insertion count and not on the answer, because a merge also answers 0 but
    // places no new state to restore.
    if (c.inserted) {
        EXPECT_TRUE(m.reapply);
        EXPECT_TRUE(m.timeline.back().network_form);
        // Received states are never sent on by a client.
        EXPECT_EQ(bool(m.timeline.back().flags & NR), c.role == C);
    }
}

// Turns each table row into a test of its own, named after the row, so a failure points straight
// at it.
INSTANTIATE_TEST_SUITE_P(Table, Placements, testing::ValuesIn(kPlacements),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers an object without a manager, a null object, and a manager joined while the world has no
// network role.
TEST_F(Timelines, ObjectsWithoutANetworkedManagerRejectEverything) {
    GameObject* plain = r.make("Plain");
    EXPECT_EQ(game::net_receive_state(w, plain, st(1), 0), game::kNetRejected);
    EXPECT_EQ(game::net_receive_state(w, nullptr, st(1), 0), game::kNetRejected);
    NetState out;
    EXPECT_FALSE(game::net_newest_state(w, plain, out));
    EXPECT_EQ(game::net_server_id(w, plain), 0u);
    EXPECT_FALSE(game::net_take_resend(w, plain));
    // A local world's manager is not networked either.
    GameObject* prop = r.make("Prop", "Actor");
    game::join(rw, prop);
    EXPECT_EQ(game::net_receive_state(w, prop, st(1), 0), game::kNetRejected);
    // Refusals for want of a networked manager come before any counting.
    EXPECT_EQ(rw.counters.received, 0u);
}

// The first copy lands at 30 + 10 = 40. The second comes with a lag of 50 and would land at 80 by
// itself, but it is recognised as the same state and merges at 40.
TEST_F(Timelines, AResentCopyLandsWhereItsFirstDidAndMerges) {
    game::StateManager& m = manager(S);
    set_now(m, 100);
    EXPECT_EQ(game::net_receive_state(w, m.object, st(30), 10), game::kNetPlaced);
    EXPECT_EQ(game::net_receive_state(w, m.object, st(30), 50), game::kNetPlaced);
    EXPECT_EQ(times(m), (std::vector<std::uint32_t>{40}));
    EXPECT_EQ(rw.counters.same, 1u);
}

TEST_F(Timelines, AwaitingAnAcknowledgementTheServerRejectsUntilItComes) {
    game::StateManager& m = manager(S);
    set_now(m, 100);
    // A nonzero value means waiting. Until it clears, the server rejects incoming states, even one
    // that an empty timeline would accept.
    m.awaited_ack = 60;
    game::net_sent(w, m.object, 80);  // the wait moves to each state sent
    EXPECT_EQ(m.awaited_ack, 80u);
    EXPECT_EQ(game::net_receive_state(w, m.object, st(50), 0), game::kNetRejected);
    EXPECT_EQ(rw.counters.rejected, 1u);
    // An acknowledgement of 60 is out of date once 80 has been sent, so the wait goes on.
    game::net_acked(w, m.object, 60);
    EXPECT_EQ(m.awaited_ack, 80u);
    game::net_acked(w, m.object, 80);
    EXPECT_EQ(m.awaited_ack, 0u);
    game::net_sent(w, m.object, 90);  // no wait: nothing to move
    EXPECT_EQ(m.awaited_ack, 0u);
    // The same state that was rejected above is accepted now, which shows that the wait was the
    // only obstacle.
    EXPECT_EQ(game::net_receive_state(w, m.object, st(50), 0), game::kNetPlaced);
}

// A pending resend request is moot once a state has been placed, so placing cancels it. Otherwise
// the request holds until it is taken.
TEST_F(Timelines, PlacingClearsTheResendFlag) {
    game::StateManager& m = manager(S);
    set_now(m, 100);
    game::net_request_correction(w, m.object);
    EXPECT_TRUE(m.resend);
    EXPECT_EQ(game::net_receive_state(w, m.object, st(50), 0), game::kNetPlaced);
    EXPECT_FALSE(game::net_take_resend(w, m.object));
    game::net_request_correction(w, m.object);
    EXPECT_TRUE(game::net_take_resend(w, m.object));
    EXPECT_FALSE(game::net_take_resend(w, m.object));  // cleared by reading
}

TEST_F(Timelines, AMatchOnAVisibleCreatureMovesItByTheDifferenceOnce) {
    // Uses a world of its own, because this object comes from different sample data than the
    // fixture's.
    RecordWorld fresh{record_test::looping_data()};
    game::ReplayWorld& frw = fresh.rw();
    game::World& fw = fresh.w();
    frw.role = C;
    GameObject* flat = fresh.make("Flat");  // its states hold position and orientation
    // The correction by difference is for an object in the scene, so it has to be entered first.
    fw.enter_scene(flat);
    ASSERT_TRUE(game::in_scene(flat));
    game::StateManager& m = *game::join(frw, flat);
    m.lag_compensated = true;
    m.window = 20;
    // A state's bytes: the position, then the three angles.
    auto at = [](float x) {
        game::Packer p;
        for (const float v : {x, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}) p.f32(v);
        return p.bytes;
    };
    fill(m, {{50, 1, 0, at(1.0f)}});
    fw.scene_ms = 60;
    // The object has moved on to 10 since the state at 50 was stored. The value stands in for its
    // present position, which differs from both states.
    flat->local.m[9] = 10.0f;
    EXPECT_EQ(game::net_receive_state(fw, flat, st(52, 3, 0, at(4.0f), 2), 0), game::kNetAbsorbed);
    // The received state says 4 where the stored one said 1, so the object moves by 3, from 10 to
    // 13. It is not set to 4, which would throw away the movement made since.
    EXPECT_FLOAT_EQ(flat->local.m[9], 13.0f);
    EXPECT_EQ(frw.counters.adjusted, 1u);
    EXPECT_EQ(m.timeline.back().authority, 3);
    EXPECT_TRUE(m.timeline.back().flags & game::kStateAdjusted);
    // Marked adjusted: a second match takes its authority and moves nothing.
    EXPECT_EQ(game::net_receive_state(fw, flat, st(53, 3, 0, at(9.0f), 2), 0), game::kNetAbsorbed);
    // Without the mark, the position 9 in the second state would have moved the object again.
    EXPECT_FLOAT_EQ(flat->local.m[9], 13.0f);
    EXPECT_EQ(frw.counters.adjusted, 1u);
}

TEST_F(Timelines, EachReceivedStateIsTracedWithTheSwitch) {
    game::StateManager& m = manager(S);
    set_now(m, 100);
    // Two states of authority 3, which a plain claim raised to 2 cannot pass.
    fill(m, {{40, 3}, {60, 3}});
    m.lag_compensated = false;
    // The switch lasts only for this scope, so later tests do not trace.
    testkit::ScopedEnv on("TARNEK_DEBUG_NETSTATES", "1");
    testing::internal::CaptureStderr();
    // Time 150 is pulled back to the present, 100, and goes after both entries: index 2 of 2.
    game::net_receive_state(w, m.object, st(150, 1, TC), 0);
    // Refused under the stronger states, so the index is -1. The count is now 3 because the state
    // before it was added.
    game::net_receive_state(w, m.object, st(50), 0);
    const std::string name = m.object->name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[net server 0] " + name + " state 150->100 (now 100) authority 2 flags 8: index 2 of 2\n" +
                  "[net server 0] " + name + " state 50->50 (now 100) authority 2 flags 0: index -1 of 3\n");
}

// ---- destinations ----

TEST_F(Timelines, DestinationsOfAReplayedManagerFollowTimeOnly) {
    game::StateManager& m = manager(S);
    // Strong authority and a no-interrupt flag would normally stand in the way of a claim of 0.
    fill(m, {{40, 3, NI}, {60, 3}, {80, 3}});
    m.replayed = true;
    struct Case {
        std::uint32_t t;
        int index;
    };
    // The index is that of the first state not earlier than the time: 50 falls before 60 and gives
    // 1, an exact 60 gives 1 too, and 90 is past all three and gives 3.
    for (const Case c : {Case{10, 0}, Case{40, 0}, Case{50, 1}, Case{60, 1}, Case{90, 3}})
        EXPECT_EQ(game::dest_index(rw, m, c.t, 0, false, false, false), c.index) << c.t;
}

TEST_F(Timelines, AnInterruptibleStateIsNotBlocked) {
    game::StateManager& m = manager(S);
    fill(m, {{40, 1, NI}, {60, 1, NI}});
    // The state at 40 may not be interrupted, so a claim at 50 has no place and gets -1. With the
    // last argument true the same claim goes in at 1, between the two.
    EXPECT_EQ(game::dest_index(rw, m, 50, 2, false, false, false), -1);
    EXPECT_EQ(game::dest_index(rw, m, 50, 2, false, false, true), 1);
    EXPECT_EQ(game::dest_index(rw, m, 30, 2, false, false, true), 0);
    m.timeline.clear();
    // An empty timeline gives index 0 even for authority 0, as there is nothing to block it.
    EXPECT_EQ(game::dest_index(rw, m, 30, 0, false, false, false), 0);
}

// ---- the newest state ----

TEST_F(Timelines, TheNewestStateIsEncodedOncePerSerialAndNeverANoReplicateOne) {
    game::StateManager& m = manager(S, "Bot");
    m.object->tick_count = 5;
    game::register_state(rw, m.object, {});
    NetState out;
    ASSERT_TRUE(game::net_newest_state(w, m.object, out));
    EXPECT_EQ(out.time, 5u);
    EXPECT_EQ(out.serial, m.last_serial);
    // The encoded form is kept with the state's serial, so asking again costs nothing until a
    // newer state is registered.
    EXPECT_EQ(rw.net_encodes, 1u);
    ASSERT_TRUE(game::net_newest_state(w, m.object, out));
    EXPECT_EQ(rw.net_encodes, 1u);  // the serial stands: nothing encoded again
    m.object->tick_count = 6;
    game::register_state(rw, m.object, {});
    ASSERT_TRUE(game::net_newest_state(w, m.object, out));
    EXPECT_EQ(out.time, 6u);
    EXPECT_EQ(rw.net_encodes, 2u);

    game::register_last_state(w, m.object, game::LastState::kNoReplicate);
    ASSERT_TRUE(game::net_newest_state(w, m.object, out));
    // Skipping the marked state falls back to the older one and does not give up.
    EXPECT_EQ(out.time, 5u);  // the one before it
    // Now both states are marked, and the answer is that there is nothing to send. An emptied
    // timeline gives the same answer.
    m.timeline.front().flags |= NR;
    EXPECT_FALSE(game::net_newest_state(w, m.object, out));
    m.timeline.clear();
    EXPECT_FALSE(game::net_newest_state(w, m.object, out));
}

TEST_F(Timelines, ReceivedStatesGoOutAsTheyCame) {
    game::StateManager& m = manager(S);
    set_now(m, 100);
    // The three bytes are arbitrary and not a real capture, so they can only come back intact if
    // nothing decodes and encodes them again.
    ASSERT_EQ(game::net_receive_state(w, m.object, st(50, 1, TC, {9, 8, 7}), 0), game::kNetPlaced);
    NetState out;
    ASSERT_TRUE(game::net_newest_state(w, m.object, out));
    EXPECT_EQ(out.bytes, (Bytes{9, 8, 7}));
    // On a server the time-critical flag survives alone; the no-replicate flag that a client adds
    // would keep the state from being sent on.
    EXPECT_EQ(out.flags, TC);
    EXPECT_EQ(out.authority, 2);
    // The received bytes are already in network form, so no encoding is counted.
    EXPECT_EQ(rw.net_encodes, 0u);
}

// ---- marks ----

TEST_F(Timelines, TheLastStateMarks) {
    struct Case {
        game::LastState mark;
        NetRole role;
        bool local;
        std::uint32_t flags;
        std::uint8_t authority, significance;
        std::uint32_t awaited;
    };
    // A fresh capture on a server of a creature not controlled here has
    // authority 2 (raised), significance 1; on a client 1 and 1.
    const Case cases[] = {
        {game::LastState::kNoInterrupt, S, false, NI, 2, 1, 0},
        {game::LastState::kNoReplicate, S, false, NR, 2, 1, 0},
        {game::LastState::kTimeCritical, C, false, TC, 1, 1, 0},
        {game::LastState::kCorrection, S, false, CO, 3, 2, 0},
        {game::LastState::kCorrection, C, false, CO, 1, 1, 0},
        {game::LastState::kRequiredCorrection, S, false, CO, 3, 3, 7},
        {game::LastState::kRequiredCorrection, S, true, 0, 3, 1, 0},
        {game::LastState::kRequiredCorrection, C, false, 0, 1, 1, 0},
    };
    // Each case gets a world of its own, so the mark falls on a timeline holding exactly one
    // state.
    for (const Case& c : cases) {
        RecordWorld fresh;
        game::ReplayWorld& frw = fresh.rw();
        frw.role = c.role;
        GameObject* bot = fresh.make("Bot");
        game::set_locally_controlled(frw, bot, c.local);
        // Gives the captured state the time 7, which is the value the required correction then
        // waits for.
        bot->tick_count = 7;
        game::register_state(frw, bot, {});
        // A required correction takes full effect only on a server, for an object not controlled
        // here: authority and significance 3, and a wait for the state's time. Under local
        // control, or on a client, it leaves flags and wait untouched.
        game::register_last_state(fresh.w(), bot, c.mark);
        const game::StateManager& m = *game::manager_of(frw, bot);
        ASSERT_EQ(m.timeline.size(), 1u);
        const game::LocalState& s = m.timeline.back();
        SCOPED_TRACE(testing::Message() << int(c.mark) << " role " << int(c.role) << " local " << c.local);
        EXPECT_EQ(s.flags, c.flags);
        EXPECT_EQ(s.authority, c.authority);
        EXPECT_EQ(s.significance, c.significance);
        EXPECT_EQ(m.awaited_ack, c.awaited);
    }
}

// ---- ids, links and owners ----

TEST_F(Timelines, TheServerNumbersManagersAndLinksFindTheLastJoined) {
    game::StateManager& first = manager(S);
    game::StateManager& second = *game::join(rw, r.make("Prop", "Actor"));
    // Ids are handed out from 1 in the order the managers join.
    EXPECT_EQ(first.server_id, 1u);
    EXPECT_EQ(second.server_id, 2u);
    EXPECT_EQ(game::net_owner(w, 2), second.object);
    // An id that was never given finds no object, and not the nearest or last one.
    EXPECT_EQ(game::net_owner(w, 9), nullptr);

    // The two objects share one identity, so a link by name cannot tell them apart. That is what
    // makes the last-joined rule visible.
    ASSERT_EQ(first.name, second.name);
    EXPECT_TRUE(game::net_link(w, 40, first.name));
    EXPECT_EQ(second.server_id, 40u);
    EXPECT_EQ(first.server_id, 1u);
    EXPECT_EQ(game::net_server_id(w, second.object), 40u);

    const std::vector<game::NetManager> listed = game::net_managers(w);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].object, first.object);  // handle order
    EXPECT_TRUE(listed[0].server_sends);
    EXPECT_FALSE(listed[0].client_sends);
    // The same list must be reachable through the world's replay interface.
    EXPECT_EQ(w.replay->net_managers().size(), 2u);
}

TEST_F(Timelines, APendingLinkWaitsForItsManagerAndThePassGivesEveryOneTheId) {
    rw.role = C;
    w.sessions.push_back(std::make_shared<game::SessionState>());
    // No manager has this name yet, so the link is kept under its id and the call reports that it
    // did not resolve.
    EXPECT_FALSE(game::net_link(w, 5, "nobody"));
    EXPECT_FALSE(game::net_link(w, 5, "somebody"));  // the later name replaces the earlier
    EXPECT_EQ(rw.pending_links[5], "somebody");
    GameObject* a = r.make("Prop", "Actor");
    GameObject* b = r.make("Prop", "Actor");
    game::join(rw, a);
    game::join(rw, b);
    const std::string name = game::manager_of(rw, a)->name;
    rw.pending_links[9] = name;  // learnt before the managers joined
    game::net_pass(rw);
    // Both managers answer to the name, and the pass gives the id to each. A direct link picks
    // only the last one joined.
    EXPECT_EQ(game::net_server_id(w, a), 9u);
    EXPECT_EQ(game::net_server_id(w, b), 9u);
    // A link that found its managers is removed, while the one still without a match stays for a
    // later pass.
    EXPECT_EQ(rw.pending_links.count(9), 0u);
    EXPECT_EQ(rw.pending_links.count(5), 1u);
}

// ---- the pass and the after-pass ----

TEST_F(Timelines, ThePassGivesMasterFlagsByRoleAndControl) {
    testkit::SampleData d = record_test::looping_data();
    for (const NetRole role : {S, C}) {
        RecordWorld fresh{d};
        game::ReplayWorld& frw = fresh.rw();
        game::World& fw = fresh.w();
        frw.role = role;
        fw.sessions.push_back(std::make_shared<game::SessionState>());
        GameObject* mine = fresh.make("Bot");
        GameObject* theirs = fresh.make("Bot");
        game::Brain* b1 = fw.attach_brain(mine, fw.data.find("Class", "Looper"), "Main");
        game::Brain* b2 = fw.attach_brain(theirs, fw.data.find("Class", "Looper"), "Main");
        game::set_locally_controlled(frw, mine, true);
        // Starts the flags at the value the pass has to change: false on the server, where both
        // must become true, and true on the client, where the uncontrolled object must lose it.
        b1->instance.master = b2->instance.master = role == C;
        game::net_pass(frw);
        EXPECT_TRUE(b1->instance.master);
        // No control was stated for this object. A server then counts as its master and a client
        // does not.
        EXPECT_EQ(b2->instance.master, role == S) << int(role);
        // An explicit false differs from nothing stated: it takes the master flag away on the
        // server too.
        game::set_locally_controlled(frw, theirs, false);
        game::net_pass(frw);
        EXPECT_FALSE(b2->instance.master);
    }
}

// Sets up two deferred states in turn, one that a retry can place and one that has waited too
// long, and checks both under each role.
TEST_F(Timelines, ADeferredStateIsRetriedThenForcedOnAClientOrDroppedOnTheServer) {
    for (const NetRole role : {S, C}) {
        RecordWorld fresh;
        game::ReplayWorld& frw = fresh.rw();
        game::World& fw = fresh.w();
        frw.role = role;
        auto session = std::make_shared<game::SessionState>();
        session->root = fresh.make("Prop", "Actor");
        fw.sessions.push_back(session);
        fw.current_session = session;
        fw.scene_sessions[session->root] = session->root;
        fw.use_clock(session->root);
        game::StateManager& m = *game::join(frw, session->root);
        m.lag_compensated = true;
        m.window = 20;
        // The state that refused the deferred one: stronger, and not to be interrupted.
        fill(m, {{40, 3, NI}});
        fw.scene_ms = 100;
        // Read from the object's clock instead of being taken as 100, because the offsets below
        // must be in that clock's units.
        const std::uint32_t now = game::local_time(fw, session->root);
        game::LocalState d;
        d.time = now - 5;
        d.authority = 1;
        d.network_form = true;
        m.deferred = std::move(d);
        m.deferred_at = now;
        game::net_pass(frw);  // a retry at the present may interrupt: it goes in
        SCOPED_TRACE(int(role));
        EXPECT_FALSE(m.deferred);
        ASSERT_EQ(m.timeline.size(), 2u);
        // The retry is placed at the present and not at its original time five units earlier.
        EXPECT_EQ(m.timeline.back().time, now);

        // One that waits too long.
        m.timeline.clear();
        // A stronger correction far ahead keeps the retry from going in, so the state has to run
        // out of time.
        fill(m, {{now + 1000, 2, CO}});
        game::LocalState late;
        late.time = now - 5;
        late.network_form = true;
        m.deferred = std::move(late);
        // Dated 100 units back, which is long enough for the pass to give up on retrying.
        m.deferred_at = now - 100;
        const std::uint64_t forced = frw.counters.forced;
        game::net_pass(frw);
        EXPECT_FALSE(m.deferred);
        if (role == S) {
            // The server keeps its own timeline and asks for a fresh state instead of accepting
            // the late one.
            EXPECT_TRUE(m.resend);
            EXPECT_EQ(m.timeline.size(), 1u);
        } else {
            // The client puts the state in by force at its original time, which drops the later
            // entry. Authority 3 with the no-interrupt and correction flags then protects it from
            // being displaced at once.
            EXPECT_EQ(frw.counters.forced, forced + 1);
            ASSERT_EQ(m.timeline.size(), 1u);
            EXPECT_EQ(m.timeline.back().time, now - 5);
            EXPECT_EQ(m.timeline.back().authority, 3);
            EXPECT_EQ(m.timeline.back().flags & (NI | CO), NI | CO);
        }
    }
}

TEST_F(Timelines, TheAfterPassRestoresThePlacedState) {
    testkit::SampleData d = record_test::looping_data();
    RecordWorld fresh{d};
    game::ReplayWorld& frw = fresh.rw();
    game::World& fw = fresh.w();
    frw.role = C;
    auto session = std::make_shared<game::SessionState>();
    session->root = fresh.make("Flat");
    fw.sessions.push_back(session);
    fw.current_session = session;
    fw.scene_sessions[session->root] = session->root;
    GameObject* flat = session->root;
    fw.use_clock(flat);
    game::StateManager& m = *game::join(frw, flat);
    fw.scene_ms = 100;
    // This position goes into the captured state; 8 is set afterwards, so the restored value can
    // be told apart from the current one.
    flat->local.m[9] = 3.0f;
    game::register_state(frw, flat, {});
    NetState sent;
    ASSERT_TRUE(game::net_newest_state(fw, flat, sent));
    flat->local.m[9] = 8.0f;
    // Earlier than the object's own state at 100, so placing it means going back and dropping that
    // later state.
    sent.time = 90;
    sent.authority = 2;  // above our own state's, which it replaces
    ASSERT_EQ(game::net_receive_state(fw, flat, sent, 0), game::kNetPlaced);
    // Placing only marks the manager. The object is still at 8 until the after-pass restores it.
    EXPECT_TRUE(m.reapply);
    game::net_after_pass(frw);
    EXPECT_FALSE(m.reapply);
    // Back to the captured 3 exactly, since the position went through the state's bytes unchanged.
    EXPECT_EQ(flat->local.m[9], 3.0f);
    EXPECT_EQ(frw.counters.rollbacks, 1u);
    game::net_after_pass(frw);  // nothing placed since
    EXPECT_EQ(frw.counters.rollbacks, 1u);
}

TEST_F(Timelines, TheEndLeavesALocalWorld) {
    auto session = std::make_shared<game::SessionState>();
    w.sessions.push_back(session);
    // Beginning sets the role, the followed session and the network format together. Ending has to
    // undo the role and the session, and empty the managers, control entries and pending links as
    // well.
    game::net_managers_begin(w, S, session.get());
    EXPECT_EQ(game::net_role(w), S);
    EXPECT_EQ(rw.followed(), session.get());
    EXPECT_TRUE(game::replay_net_format(rw));
    GameObject* prop = r.make("Prop", "Actor");
    game::set_locally_controlled(rw, prop, false);
    // A link that never resolves must also go, or its id could attach to a manager of a later
    // session.
    rw.pending_links[3] = "x";
    game::join(rw, prop);
    game::net_managers_end(w);
    EXPECT_EQ(game::net_role(w), NetRole::kNone);
    EXPECT_TRUE(rw.managers.empty());
    EXPECT_TRUE(rw.locally_controlled.empty());
    EXPECT_TRUE(rw.pending_links.empty());
    EXPECT_FALSE(rw.followed());
}

}  // namespace

// ---- two worlds ----

// The data of both peers: "Runner", a creature counting scene ms whose
// states hold its position, with a lag-compensated manager (its brain,
// "Keeper", counts the frames: no two of its states are alike).
testkit::SampleData runner_data() {
    testkit::SampleData d = record_test::sample_data();
    testkit::CreatureRecord runner = testkit::creature_with_identity(0x16);
    // With rate 0 the creature counts scene milliseconds, so both peers' state times compare
    // directly with the frame times.
    runner.rate = 0;
    runner.state_flags->capture_position = 1;
    testkit::StateManagerRecord lagged;
    lagged.lag_compensated = 1;
    testkit::add_state_manager(d, d.creature("Runner", runner), lagged);
    return d;
}

// One peer: the world, its session rooted at its runner, its role.
struct Peer {
    RecordWorld r{runner_data()};
    std::shared_ptr<game::SessionState> session = std::make_shared<game::SessionState>();
    GameObject* runner = nullptr;
    game::Brain* brain = nullptr;

    // The brain, the session root and the clock are in place before the network managers begin, as
    // that call is handed the finished session.
    explicit Peer(NetRole role) {
        game::World& w = r.w();
        runner = r.make("Runner");
        brain = w.attach_brain(runner, w.data.find("Behavior", "Keeper"), "Main");
        session->root = runner;
        w.sessions.push_back(session);
        w.current_session = session;
        w.scene_sessions[runner] = runner;
        w.use_clock(runner);
        game::net_managers_begin(w, role, session.get());
    }
    // Ends networking while the world and session are still alive, since both are members
    // destroyed after this body runs.
    ~Peer() { game::net_managers_end(r.w()); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    float x() const { return runner->local.m[9]; }
    // The session's update around a scene step, as the world runs it.
    void step(std::uint32_t ms) {
        game::World& w = r.w();
        // The update runs before the scene time moves and the after-pass once it has moved. A
        // state received between two steps is therefore restored during the next step.
        w.replay->update();
        w.scene_ms = ms;
        w.replay->after_pass();
    }
};

TEST(TwoWorlds, TheClientsRunnerFollowsTheServersWithinTheLag) {
    Peer server(NetRole::kServer);
    Peer client(NetRole::kClient);
    game::World& sw = server.r.w();
    game::World& cw = client.r.w();
    constexpr int kDelay = 2;  // frames between a capture and its arrival
    constexpr float kLagMs = 20.0f * kDelay;
    constexpr float kSpeed = 1.0f;  // units per 20 ms frame
    std::vector<NetState> in_flight;
    for (int f = 1; f <= 100; ++f) {
        const std::uint32_t ms = std::uint32_t(f) * 20;
        server.step(ms);
        // Moved after the step and before the capture, so the state of frame f holds x = f.
        server.runner->local.m[9] += kSpeed;
        // Writes the frame number into the brain's memory. States that differ only slightly could
        // otherwise be taken for matches and absorbed instead of placed.
        std::memcpy(sw.memory.ptr(server.brain->instance.members + testkit::replicated::kRaw4, 4), &f, 4);
        sw.replay->register_state(server.runner, {});
        NetState s;
        ASSERT_TRUE(game::net_newest_state(sw, server.runner, s));
        in_flight.push_back(std::move(s));

        // The client steps before this frame's arrival is handed over, so a state placed now shows
        // in its position one frame later.
        client.step(ms);
        game::net_set_lag(cw, kLagMs, nullptr);
        if (f == 1) {
            // The server's announcement: its id under the runner's identity.
            const std::vector<game::NetManager> announced = game::net_managers(sw);
            ASSERT_EQ(announced.size(), 1u);
            EXPECT_EQ(announced[0].server_id, 1u);
            EXPECT_TRUE(game::net_link(cw, announced[0].server_id, announced[0].name));
        }
        // Three waiting states mean the oldest has spent two frames in flight. The first arrival
        // is in frame 3: captured at 20 ms, shifted by 40, it lands at 60 ms, the client's
        // present.
        if (in_flight.size() > kDelay) {
            const NetState arrived = std::move(in_flight.front());
            in_flight.erase(in_flight.begin());
            GameObject* owner = game::net_owner(cw, 1);
            ASSERT_EQ(owner, client.runner);
            EXPECT_EQ(game::net_receive_state(cw, owner, arrived, kLagMs), game::kNetPlaced) << f;
        }
        // Frame 4 is the first in which a placed state has been restored, so earlier frames have
        // nothing to compare.
        if (f > kDelay + 1) {
            // The state placed last frame has been restored by now.
            EXPECT_LE(std::abs(server.x() - client.x()), kSpeed * (kDelay + 1) + 0.001f) << f;
            EXPECT_GT(client.x(), 0.0f) << f;
        }
    }
    // The states captured in frames 99 and 100 are still in flight at the end, which leaves 98.
    EXPECT_EQ(game::net_counters(cw).inserted, 100u - kDelay);
    // States placed in frames 3 to 99 can each be restored one frame later, at most 97 times. The
    // bound leaves some room but still shows that restoring happens nearly every frame.
    EXPECT_GT(game::net_counters(cw).rollbacks, 90u);
    EXPECT_TRUE(cw.script_errors.empty());
}
