/*
 * Drives the installed menu hooks through the AppManager's hook callbacks and checks what they
 * leave behind: the session's UI record, the next page and standard output. start() builds a fresh
 * world, page manager, hooks and session, and has to run before the other helpers. The chooser
 * tests then fill the record kept under ui_object, call remote_ui() and find either a completed
 * record or a chooser waiting in apps->next.
 */
#include "app/menu_hooks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/world/session_records.h"
#include "game/world/world.h"
#include "testkit/menu_kit.h"
#include "ui/app_manager.h"
#include "ui/page_factory.h"
#include "ui/pages/pages.h"

namespace {

using game::ui::DescriptionSelector;

// A world with two session masters, "Beta" before "Alpha" in a session's UI
// record, the real pages and the front end's menu hooks installed.
class MenuHooksTest : public ::testing::Test {
protected:
    void start(std::vector<std::string> choose) {
        // What the last case built goes first, the world last.
        hooks.reset();
        // The hooks were built on the page manager and both on the world, so they go in reverse
        // order of construction. On the first call the pointers are null and the resets do
        // nothing.
        apps.reset();
        session.reset();
        m.reset();
        m = std::make_unique<testkit::MenuWorld>(testkit::MenuSetup{.masters = {{"Alpha"}, {"Beta"}}});
        apps = std::make_unique<game::ui::AppManager>(**m, game::ui::make_page_factory());
        hooks = std::make_unique<app::MenuHooks>(**m, *apps, std::move(choose));
        hooks->install();
        session = std::make_shared<game::SessionState>();
        (*m)->sessions.push_back(session);
        (*m)->current_session = session;
        ui_object = apps->construct("V.Backdrop");
        ASSERT_NE(ui_object, nullptr);
    }
    game::SessionState::UiManager& record() { return session->ui_managers[ui_object]; }
    // Asks for the chooser as the native does; answers standard output.
    std::string remote_ui() {
        testing::internal::CaptureStdout();
        apps->hooks.remote_ui(ui_object);
        return testing::internal::GetCapturedStdout();
    }

    // Members are destroyed last to first, so at the end of a test too the hooks go before the
    // page manager and the world goes last.
    std::unique_ptr<testkit::MenuWorld> m;
    std::unique_ptr<game::ui::AppManager> apps;
    std::unique_ptr<app::MenuHooks> hooks;
    std::shared_ptr<game::SessionState> session;
    game::GameObject* ui_object = nullptr;
};

TEST_F(MenuHooksTest, ChooseAnswersTheChooserUnseenInEntryOrder) {
    struct Case {
        const char* what;
        std::vector<std::string> choose;
        const char* out;
        const char* chosen;  // empty: the chooser is shown instead
    };
    const std::vector<Case> cases = {
        {"entry order wins over the order of the names", {"Alpha", "Beta"},
         "UI \"Pick\": 2 descriptions\nUI \"Pick\": chose Beta\n", "Beta"},
        {"the second entry when only it is named", {"Nope", "Alpha"},
         "UI \"Pick\": 2 descriptions\nUI \"Pick\": chose Alpha\n", "Alpha"},
        {"case matters", {"beta", "ALPHA"}, "UI \"Pick\": 2 descriptions\n", ""},
        {"without --choose the chooser shows", {}, "UI \"Pick\": 2 descriptions\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.choose);
        record().description = "Pick";
        record().autoselect = "Session Master";
        // Beta is listed first, so {"Alpha", "Beta"} still yields Beta, while {"Nope", "Alpha"}
        // matches nothing at Beta and takes the second entry.
        record().available = {m->object("Beta").info().guid, m->object("Alpha").info().guid};
        EXPECT_EQ(remote_ui(), c.out);
        if (*c.chosen) {
            EXPECT_TRUE(record().completed);
            EXPECT_EQ(record().chosen, m->object(c.chosen).info().guid);
            EXPECT_EQ(apps->next, nullptr) << "the page is never shown";
            continue;
        }
        EXPECT_FALSE(record().completed);
        const auto chooser = std::dynamic_pointer_cast<DescriptionSelector>(apps->next);
        ASSERT_NE(chooser, nullptr);
        EXPECT_EQ(chooser->name, "Pick");
        EXPECT_EQ(chooser->title, "Pick");
        EXPECT_EQ(chooser->heading, "Session Master");
        EXPECT_EQ(chooser->object, ui_object);
        ASSERT_EQ(chooser->candidates.size(), 2u);
        // The candidates keep the record's order, which makes index 1 below Alpha.
        EXPECT_EQ(chooser->candidates[0].info().name, "Beta");
        // The player's choice completes the record as --choose does.
        chooser->choose(*apps, chooser->candidates[1]);
        EXPECT_TRUE(record().completed);
        EXPECT_EQ(record().chosen, m->object("Alpha").info().guid);
    }
}

TEST_F(MenuHooksTest, GuidsThatNoObjectHasAreSkipped) {
    start({});
    record().description = "Pick";
    // Two guids go in and the printed count is 1: it counts the objects found, not the entries
    // listed.
    record().available = {qb::Guid{}, m->object("Alpha").info().guid};
    EXPECT_EQ(remote_ui(), "UI \"Pick\": 1 descriptions\n");
}

TEST_F(MenuHooksTest, ARulesDisplayKeepsItsPageUntilTheStackClosesIt) {
    start({});
    game::GameObject* display = apps->construct("V.Environment");
    ASSERT_NE(display, nullptr);
    apps->hooks.rules_display(display);
    // Holding a share keeps the first page alive after the stack closes it. Its discarded flag can
    // then still be read, and a new page cannot reuse its address and pass for the same one in the
    // last comparisons.
    const std::shared_ptr<game::ui::UIManager> first = hooks->rules_pages[display];
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(apps->next, first);
    EXPECT_EQ(first->object, display);
    apps->hooks.rules_display(display);
    EXPECT_EQ(hooks->rules_pages[display], first) << "shown again: the same page";

    apps->hooks.close_stack();
    EXPECT_EQ(apps->next, nullptr);
    EXPECT_TRUE(first->discarded);
    EXPECT_FALSE((*m)->rules_displays[display].shown);
    apps->hooks.rules_display(display);
    EXPECT_NE(hooks->rules_pages[display], first) << "a closed page is not shown again";
    EXPECT_EQ(apps->next, hooks->rules_pages[display]);
}

}  // namespace
