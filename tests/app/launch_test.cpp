#include <gtest/gtest.h>

#include "app/launch.h"
#include "game/world/session_records.h"
#include "testkit/app_builders.h"
#include "testkit/game_builders.h"
#include "ui/app_manager.h"

namespace {

struct Launched {
    testkit::GameFolder folder;
    std::unique_ptr<game::World> world;
    std::unique_ptr<game::ui::AppManager> apps;
    std::int32_t port = 0;
    std::unique_ptr<app::Launcher> launcher;

    explicit Launched(const testkit::MatchSetup& desc) {
        testkit::add_match_file(folder, "Match", desc);
        world = testkit::make_world(folder);
        apps = std::make_unique<game::ui::AppManager>(*world);
        launcher = std::make_unique<app::Launcher>(app::Launcher{*world, *apps, port});
    }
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

TEST(Launch, HostedLaunchHasNoSuffix) {
    Launched l({});
    testing::internal::CaptureStdout();
    game::SessionState* s = l.launcher->launch(l.master(), false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "launching Duel (Duel Session)\n");
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->single_player);
}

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
    const std::size_t clients = first->clients.size();
    l.launcher->complete(first);  // made current again: it is still listed
    EXPECT_EQ(l.world->current_session.get(), first);
    EXPECT_EQ(first->clients.size(), clients + 1);
}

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
