// Session records: the lookups every part of the sessions uses, the status
// texts, and a new session's defaults.
#include <gtest/gtest.h>

#include "game/session/session_life.h"
#include "game/world/session_records.h"
#include "game/world/game_object.h"
#include "game/world/world.h"
#include "testkit/game_scripts.h"
#include "testkit/fake_ports.h"

namespace {

struct StatusCase {
    int status;
    const char* text;
};

class StatusTexts : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusTexts, EachCodeHasItsText) {
    EXPECT_STREQ(game::net_status_description(GetParam().status), GetParam().text);
}

// A code with no text of its own gets the fallback. 1 and 999 sit right beside the known codes 2
// and 1000, so a lookup by range instead of by exact code would fail here.
INSTANTIATE_TEST_SUITE_P(Sessions, StatusTexts,
                         testing::Values(StatusCase{1, "Unknown Status"}, StatusCase{-1, "Unknown Status"},
                                         StatusCase{2, "Awaiting Join Granted"},
                                         StatusCase{100, "Awaiting Client and Slot Update"},
                                         StatusCase{101, "Awaiting Pre Load Sequencing"},
                                         StatusCase{102, "Awaiting Load Authorization"}, StatusCase{103, "Loading"},
                                         StatusCase{1000, "Sequenced"}, StatusCase{999, "Unknown Status"}));

struct SessionRecords : testing::Test {
    testkit::GameWorld world;
    // Bound from world, so it must stay declared after it: members are initialised in the order
    // they are declared.
    game::World& w = *world;
};

TEST_F(SessionRecords, ANewSessionIsSequencedForTwoPlayers) {
    const auto s = game::new_session(w, "Session");
    EXPECT_EQ(s->status, 1000);
    EXPECT_EQ(s->max_player_clients, 2);
    EXPECT_EQ(s->root->name, "Session");
    EXPECT_EQ(s->root->parent, nullptr);
    EXPECT_EQ(s->info->name, "SessionInfo");
    EXPECT_EQ(s->info->class_path, "SessionInfo");
    // Creation itself appends to the world's list, so a caller must not add the session again.
    EXPECT_EQ(w.sessions.back(), s);
    EXPECT_EQ(w.current_session, nullptr) << "the caller decides";
}

TEST_F(SessionRecords, AnObjectBelowASubSessionFindsTheSubSession) {
    const auto master = game::new_session(w, "Session");
    const auto sub = game::new_session(w, "SubSession");
    // Assigning the master link leaves the tree as it is, so the roots are joined separately. Deep
    // then has to give the sub session, not the master.
    sub->master = master.get();
    game::reparent(w, master->root, sub->root);
    game::GameObject* deep = w.create_child(w.create_child(sub->root, "Mid", "Folder"), "Deep", "Actor");
    EXPECT_EQ(game::session_of(w, deep), sub.get());
    EXPECT_EQ(game::session_of(w, w.create_child(nullptr, "Out", "Actor")), nullptr);
    EXPECT_EQ(game::session_of(w, nullptr), nullptr);
}

TEST_F(SessionRecords, MasterLinksLeadToTheOutermostSession) {
    const auto a = game::new_session(w, "A");
    const auto b = game::new_session(w, "B");
    const auto c = game::new_session(w, "C");
    c->master = b.get();
    b->master = a.get();
    EXPECT_EQ(game::master_session(c.get()), a.get());
    EXPECT_EQ(game::master_session(a.get()), a.get());
    EXPECT_EQ(game::master_session(nullptr), nullptr);
    // The answer follows the links as they stand: with the chain c, b, a cut after b, the
    // outermost is b.
    b->master = nullptr;
    EXPECT_EQ(game::master_session(c.get()), b.get());
    // A loop made by scripts ends.
    b->master = c.get();
    // b and c now name each other, so neither is outermost and either is accepted. What matters is
    // that the call returns at all: without a stop the test would hang instead of failing.
    const game::SessionState* end = game::master_session(c.get());
    EXPECT_TRUE(end == b.get() || end == c.get());
}

TEST_F(SessionRecords, JoinableOnlyWhenTheNetworkServesTheMaster) {
    const auto a = game::new_session(w, "A");
    const auto sub = game::new_session(w, "Sub");
    sub->master = a.get();
    EXPECT_FALSE(game::session_joinable(w, sub.get()));
    // A running session is not enough; the one served has to be the master of the session asked
    // about. sub qualifies through a, without being served itself.
    testkit::replay_record(w).session_running = true;
    EXPECT_FALSE(game::session_joinable(w, sub.get()));
    testkit::replay_record(w).served = a.get();
    EXPECT_TRUE(game::session_joinable(w, sub.get()));
    EXPECT_FALSE(game::session_joinable(w, nullptr));
}

}  // namespace
