/*
 * Launches a match by its master object, against a world built from a small generated game folder,
 * and checks the session, settings, console text and network state that result. A fixture builds
 * the world, menus, net game and launcher; the tests look up a master by name, pass it to the
 * launcher and read the effects back from the world and the net game. Console output is captured
 * around each launch, since the exact text is part of what several tests compare. The last test
 * covers the master lookup alone, with no launcher.
 */
#include <gtest/gtest.h>

#include "app/launch.h"
#include "game/world/session_records.h"
#include "testkit/net_tests.h"
#include "testkit/app_builders.h"
#include "testkit/game_builders.h"
#include "ui/app_manager.h"

namespace {

// Members are destroyed in reverse order, so the launcher goes first and the world outlives the
// net game and menus built on it. Keep the declarations in this order.
struct Launched {
    testkit::GameFolder folder;
    std::unique_ptr<game::World> world;
    std::unique_ptr<game::ui::AppManager> apps;
    std::int32_t port = 0;
    std::unique_ptr<game::NetGame> net;
    std::unique_ptr<app::Launcher> launcher;

    explicit Launched(const testkit::MatchSetup& desc) {
        testkit::add_match_file(folder, "Match", desc);
        world = testkit::make_world(folder);
        apps = std::make_unique<game::ui::AppManager>(*world);
        net = std::make_unique<game::NetGame>(*world);
        // The launcher sees later changes to port, which the hosted cases rely on when they set it
        // after construction. A Launched must therefore stay where it was built.
        launcher = std::make_unique<app::Launcher>(app::Launcher{*world, *apps, port, *net});
    }
    // Dereferences the lookup unchecked: the name must exist in the folder.
    qb::ObjectRef master(const std::string& name = "Duel") { return *app::find_master(world->data, name); }
};

TEST(Launch, SinglePlayerBeginsAtOnce) {
    Launched l({});
    testing::internal::CaptureStdout();
    game::SessionState* s = l.launcher->launch(l.master(), true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "launching Duel (Duel Session), single player\n");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(l.world->current_session.get(), s);
    EXPECT_TRUE(s->begun);
    EXPECT_TRUE(s->single_player);
    ASSERT_EQ(s->clients.size(), 1u);
    EXPECT_EQ(s->clients[0]->player_name, "User");
    EXPECT_TRUE(s->clients[0]->local);
    EXPECT_TRUE(s->clients[0]->user_controlled);
    EXPECT_EQ(l.world->settings.at("SinglePlayerPlayed"), "1");
    EXPECT_EQ(s->master_description, l.world->global_object(l.master()));
}

// A hosted launch listens: it runs in a network namespace of its own.
TEST(Launch, HostedLaunchHostsAndHasNoSuffix) { testkit::run_in_namespace("LaunchHosted", 20); }

// The DISABLED_ prefix keeps an ordinary run from hosting; the test above passes this suite's name
// to the namespace runner.
TEST(LaunchHosted, DISABLED_Run) {
    struct Case {
        const char* max_clients;  // absent when null
        std::int32_t port;
        std::int32_t limit;
        std::uint16_t bound;
    };
    // An absent, empty, zero or negative client limit gives 16, while "8" is taken as it stands.
    // Port 0 and 70000, which is above 65535, both end up at 2002; 2003 is used as asked.
    for (const Case c : {Case{nullptr, 0, 16, 2002}, Case{"", 70000, 16, 2002}, Case{"0", 2003, 16, 2003},
                         Case{"-3", 0, 16, 2002}, Case{"8", 2003, 8, 2003}}) {
        // Built anew each round, so no setting or hosting state carries over, and the previous net
        // game is gone before 2002 is asked for again.
        Launched l({});
        if (c.max_clients) l.world->settings["Network\\Max Clients"] = c.max_clients;
        l.port = c.port;
        testing::internal::CaptureStdout();
        game::SessionState* s = l.launcher->launch(l.master(), false);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "launching Duel (Duel Session)\nnet: hosting on port " + std::to_string(c.bound) + ", data " +
                           game::hash_text(l.net->data_hash()) + "\n");
        ASSERT_NE(s, nullptr);
        EXPECT_FALSE(s->single_player);
        EXPECT_EQ(s->max_player_clients, c.limit) << (c.max_clients ? c.max_clients : "absent");
        EXPECT_EQ(l.net->state(), game::NetGame::kHosting);
        EXPECT_EQ(s->status, 1);
    }
    // A single-player launch takes 20 whatever the setting says, and hosts nothing.
    Launched l({});
    l.world->settings["Network\\Max Clients"] = "8";
    testing::internal::CaptureStdout();
    game::SessionState* s = l.launcher->launch(l.master(), true);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->max_player_clients, 20);
    EXPECT_EQ(l.net->state(), game::NetGame::kIdle);
}

// A failed launch returns null, prints nothing and leaves one notification titled with the
// master's name. It must not record SinglePlayerPlayed either.
TEST(Launch, MasterWithoutSessionNotifies) {
    Launched l({.session_reference = false});
    testing::internal::CaptureStdout();
    EXPECT_EQ(l.launcher->launch(l.master(), true), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(l.apps->notifications.size(), 1u);
    EXPECT_EQ(l.apps->notifications[0].title, "Duel");
    EXPECT_EQ(l.apps->notifications[0].text, "This match has no session to start.");
    EXPECT_TRUE(l.world->sessions.empty());
    EXPECT_EQ(l.world->settings.count("SinglePlayerPlayed"), 0u);
}

TEST(Launch, CompletionLeavesAReplacedSessionAlone) {
    Launched l({});
    testing::internal::CaptureStdout();
    game::SessionState* first = l.launcher->launch(l.master(), true);
    game::SessionState* second = l.launcher->launch(l.master(), true);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(first, second);
    // Counted after both launches, so the one extra client below can only come from complete().
    const std::size_t clients = first->clients.size();
    l.launcher->complete(first);  // made current again: it is still listed
    EXPECT_EQ(l.world->current_session.get(), first);
    EXPECT_EQ(first->clients.size(), clients + 1);
}

// File A holds two near misses, a class with an extra X and a name in lower case. B and C both
// match exactly, and B wins by key order.
TEST(FindMaster, ExactClassAndNameFilesInKeyOrder) {
    testkit::GameFolder folder;
    testkit::ObjectsBuilder a;
    a.add("Duel", "Description\\SessionMasterX");
    a.add("duel", "Description\\SessionMaster");
    folder.add("A", a.bytes());
    testkit::ObjectsBuilder b;
    b.add("Duel", "Description\\SessionMaster");
    folder.add("B", b.bytes());
    testkit::ObjectsBuilder c;
    c.add("Duel", "Description\\SessionMaster");
    folder.add("C", c.bytes());
    auto world = testkit::make_world(folder);
    std::optional<qb::ObjectRef> m = app::find_master(world->data, "Duel");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->file, world->data.file("B"));
    EXPECT_FALSE(app::find_master(world->data, "Nope").has_value());
}

}  // namespace
