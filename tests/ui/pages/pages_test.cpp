/*
 * Drives the main menu, quit page, in-game menu, rules display, text entry page and chooser
 * through an app manager, with clicks, keys and frame updates in place of a player. A click or a
 * set_next call leaves the coming page in apps.next, and the following updates make it
 * apps.current. So the tests look at apps.next straight after a click and at apps.current only
 * after update(). Notifications take the input while they are open, so they have to be dismissed
 * before the next click can reach the page. The fixtures build on one another: the base checks
 * that notifications drain, and the derived ones add the session, object or menu data that their
 * page reads.
 */
#include "ui/pages/pages.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "game/session/session_life.h"
#include "game/world/descriptions.h"
#include "game/world/session_records.h"
#include "game/world/world.h"
#include "page_driver.h"
#include "testkit/game_scripts.h"
#include "testkit/menu_kit.h"
#include "testkit/ui_kit.h"
#include "ui/app_manager.h"
#include "ui/edit.h"
#include "ui/keys.h"

namespace {

using game::ui::AppManager;
using game::ui::Control;
using game::ui::DescriptionSelector;
using game::ui::UIManager;
using Lines = std::vector<std::string>;

// Derived fixtures hand over a MenuSetup to change the game data. It goes to PageDriver, the first
// base, so that data is in place before any fixture constructor body runs.
class Pages : public pages_test::PageDriver, public ::testing::Test {
protected:
    explicit Pages(const testkit::MenuSetup& setup = {}) : PageDriver(setup) {}

    // Closes every notification as the player would (each takes the input
    // until it is closed); the titles shown.
    Lines dismiss() {
        // The qualified name is needed: this method hides the one it calls, and a plain dismiss()
        // would call itself without end.
        Lines shown = PageDriver::dismiss();
        EXPECT_TRUE(apps.notifications.empty());
        return shown;
    }
};

// ---- the main menu -----------------------------------------------------------------------

TEST_F(Pages, ThreeJoinClicksWarnTwiceThenGoToTheJoinSection) {
    // The first two clicks only warn. The third shows the disclaimer and moves on, and only then
    // are the two settings written.
    show(apps.main_menu());
    EXPECT_EQ(control_names(),
              (Lines{"Options", "Replays", "Single Player", "Join Game", "Host Game", "Help", "Quit"}));
    click("Join Game");
    EXPECT_EQ(dismiss(), (Lines{"Potential Humiliation"}));
    click("Join Game");
    EXPECT_EQ(dismiss(), (Lines{"Masochist Detected"}));
    // count() tests for absence without creating the key, so the check cannot itself make the
    // player look experienced.
    EXPECT_EQ(m->settings.count("SinglePlayerPlayed"), 0u);
    click("Join Game");
    // This has to be an ASSERT because the next line indexes the first notification.
    ASSERT_FALSE(apps.notifications.empty());
    // rfind with position 0 can match only at the very start, so a result of 0 means "starts with"
    // and the rest of the long text is left open.
    EXPECT_EQ(apps.notifications[0].text.rfind("Quenvartis Bolravinthexa and it's subsidiaries", 0), 0u);
    EXPECT_EQ(dismiss(), (Lines{"Legal Disclaimer", "Join Game"})) << "then the join section (not here yet)";
    EXPECT_EQ(m->settings.at("SinglePlayerPlayed"), "1");
    EXPECT_EQ(m->settings.at("MainMenu"), "MultiplayerJoin");
}

TEST_F(Pages, APlayerWhoPlayedJoinsAtOnce) {
    // With the flag already set, one click is enough and neither the warnings nor the disclaimer
    // appear.
    m->settings["SinglePlayerPlayed"] = "1";
    show(apps.main_menu());
    click("Join Game");
    EXPECT_EQ(dismiss(), (Lines{"Join Game"}));
    click("Host Game");
    EXPECT_EQ(m->settings.at("MainMenu"), "MultiplayerJoin");
    // No update has run since the click, so the chooser is still waiting in apps.next. The raw
    // pointer is borrowed from there and must not be used after another click replaces the page.
    auto* chooser = dynamic_cast<DescriptionSelector*>(apps.next.get());
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->title, "Choose Match");
    click("Single Player");
    EXPECT_EQ(m->settings.at("MainMenu"), "Singleplayer");
    // Every click empties the stack first: only the main menu is on it.
    EXPECT_EQ(apps.stack, (std::vector<std::shared_ptr<UIManager>>{apps.main_menu()}));
}

TEST_F(Pages, QuickStartGoesToTheLastSection) {
    // The remembered section must be in the settings before the quick start begins, because it
    // decides which page the main menu goes on to without a click.
    m->settings["MainMenu"] = "Singleplayer";
    apps.menu_select(4);
    auto main = apps.main_menu();
    apps.set_next(main, false);
    EXPECT_TRUE(main->resume);
    // Two updates are enough for the menu to come up and pass control on by itself; the chooser is
    // then the page in waiting.
    update(2);
    EXPECT_NE(apps.current, main);
    auto* chooser = dynamic_cast<DescriptionSelector*>(apps.next.get());
    ASSERT_NE(chooser, nullptr);
    EXPECT_FALSE(apps.resume_sections) << "section 3 ends the quick start";
}

// Covers "No" twice, once with the main menu beneath the quit page and once with an empty stack.
// "Yes" only raises quit_requested, which is why the test can go on and read it.
TEST_F(Pages, QuitNoGoesBackAndYesEndsTheProgram) {
    show(apps.main_menu());
    click("Quit");
    update(3);
    ASSERT_EQ(apps.current, apps.quit_menu());
    EXPECT_EQ(control_names(), (Lines{"Yes", "No"}));
    click("No");
    update(3);
    EXPECT_EQ(apps.current, apps.main_menu());
    EXPECT_FALSE(apps.quit_requested);
    show(apps.quit_menu());
    // Emptied by hand after the page is shown, so that "No" finds no earlier page and apps.next
    // stays null.
    apps.stack.clear();
    click("No");
    EXPECT_EQ(apps.next, nullptr) << "nothing to go back to";
    click("Yes");
    EXPECT_TRUE(apps.quit_requested);
}

// Escape leaves the quit page as "No" does, never as "Yes".
TEST_F(Pages, EscapeOnTheQuitPageAnswersNo) {
    show(apps.main_menu());
    click("Quit");
    update(3);
    ASSERT_EQ(apps.current, apps.quit_menu());
    // 27 is the ASCII code of Escape, the same number that the in-game menu's Resume button lists
    // as its hotkey.
    apps.key(27, 41);
    update(3);
    EXPECT_EQ(apps.current, apps.main_menu());
    EXPECT_FALSE(apps.quit_requested);
}

TEST_F(Pages, EverySectionOfTheMainMenuHasItsPage) {
    show(apps.main_menu());
    Lines shown;
    for (const char* name : {"Options", "Replays", "Help"}) {
        click(name);
        // Titles are gathered over all three clicks, and dismissing after each one keeps a stray
        // notice from swallowing the next click.
        for (const std::string& t : dismiss()) shown.push_back(t);
    }
    EXPECT_EQ(shown, Lines{}) << "no notice of a screen that is not there";
    EXPECT_NE(dynamic_cast<DescriptionSelector*>(apps.next.get()), nullptr) << "the help chooser is one";
}

// The sample's main-menu buttons light a glow while the mouse is over them:
// the glow is a child of the button's visual, rendered from the enter to
// the leave, and every other button's stays dark.
class SampleMainMenu : public Pages {
protected:
    SampleMainMenu() : Pages({.sample_gui = true, .probes = false}) {}

    // Returns the first child named "Highlight" under the control's visual, or null when the
    // control, its visual or such a child is absent.
    const game::GameObject* glow(const std::string& control) const {
        for (const Control& c : apps.current->controls)
            if (c.name == control && c.object)
                for (const game::GameObject* child : c.object->children)
                    if (child->name == "Highlight") return child;
        return nullptr;
    }
    // Names come in control order. A control without a glow is passed over just like a dark one,
    // so a test has to check that the glow exists before an empty result means anything.
    Lines lit() const {
        Lines out;
        for (const Control& c : apps.current->controls)
            if (const game::GameObject* g = glow(c.name); g && g->rendered) out.push_back(c.name);
        return out;
    }
    // Moves the mouse to the middle of the control's rectangle: edges at 0.2 and 0.4 give 0.3. The
    // update afterwards lets the enter and leave take effect. An unknown name moves nothing but
    // still runs the update.
    void hover(const std::string& control) {
        for (const Control& c : apps.current->controls)
            if (c.name == control) apps.mouse_move((c.rect[0] + c.rect[2]) / 2, (c.rect[1] + c.rect[3]) / 2);
        update(1);
    }
};

TEST_F(SampleMainMenu, AButtonGlowsWhileTheMouseIsOverIt) {
    show(apps.main_menu());
    update(2);
    // Without these two checks a button that has no glow at all would pass as a dark one below.
    ASSERT_NE(glow("Single Player"), nullptr) << testing::PrintToString(control_names());
    ASSERT_NE(glow("Quit"), nullptr);
    EXPECT_EQ(lit(), Lines{});
    hover("Single Player");
    EXPECT_EQ(lit(), Lines{"Single Player"});
    hover("Quit");  // from one button straight onto another
    EXPECT_EQ(lit(), Lines{"Quit"});
    apps.mouse_move(0.05f, 0.05f);
    update(1);
    EXPECT_EQ(lit(), Lines{});
    // Errors in scripts are collected rather than thrown, so they have to be checked for
    // explicitly.
    EXPECT_EQ(m->script_errors, Lines{});
}

// ---- the in-game menu -------------------------------------------------------------------------

TEST_F(Pages, TheInGameMenuDependsOnTheSession) {
    // One session serves both rows of the table; only its single_player flag changes. The menu
    // must therefore be closed at the end of each round, so that the next impulse builds it again
    // from the new flag.
    game::SessionState* s = game::start_session(*m, {});
    // Stands in for the real query, so the menu can be opened, and Resume has a running match to
    // return to, without a game loop.
    apps.session_running = [] { return true; };
    const struct {
        const char* name;
        bool single;
        Lines controls;
    } cases[] = {
        {"single player", true, {"Main Menu", "Resume", "Quit", "Options", "Help"}},
        {"host", false, {"Main Menu", "Change Fighter", "Add AI Bot", "Resume", "Quit", "Options", "Help"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s->single_player = c.single;
        ASSERT_TRUE(apps.in_game_menu_impulse());
        update(3);
        ASSERT_NE(apps.current, nullptr);
        EXPECT_EQ(control_names(), c.controls);
        // A reference into the current page's controls, so it may be used only until the click on
        // Resume closes that page.
        const Control& resume = *std::find_if(apps.current->controls.begin(), apps.current->controls.end(),
                                              [](const Control& k) { return k.name == "Resume"; });
        EXPECT_EQ(resume.hotkeys, (std::vector<int>{27}));
        // Resume closes it; nothing follows while the match runs.
        click("Resume");
        update(3);
        EXPECT_EQ(apps.current, nullptr);
    }
    // "Main Menu" ends every session.
    s->single_player = true;
    apps.in_game_menu_impulse();
    update(3);
    click("Main Menu");
    // Both outcomes count as ended: the session may be gone from the list, or still be listed with
    // its ended flag set.
    EXPECT_TRUE(m->sessions.empty() || m->sessions.front()->ended);
    EXPECT_EQ(apps.next, apps.main_menu());
}

// ---- the rules display ----------------------------------------------------------------------

class RulesDisplay : public Pages {
protected:
    // Links two sessions through master: the current one is the front of the list and the one it
    // points to carries the texts. The page has to follow that link, since "The Final" and "Hard
    // one." are set only on the second session's root.
    RulesDisplay() {
        // A script's Begin call arrives at this hook, which opens the page for the object that
        // asked. It must be set before a test calls Begin.
        apps.hooks.rules_display = [this](game::GameObject* o) { apps.set_next(apps.rules_display(o), true); };
        now = game::start_session(*m, {});
        next = game::start_session(*m, {});
        now->master = next;
        next->single_player = true;
        m->current_session = m->sessions.front();
        display = m->create_child(nullptr, "RulesDisplay", "UIManager\\RulesDisplay");
        m->object_values[next->root]["NextMatchName"].text = "The Final";
        m->object_values[next->root]["MatchCommentary"].text = "Hard one.";
    }
    // Runs the script method as the game's scripts would. The call is more than a query: the first
    // one tells the page that a script is waiting, and only a key pressed after that turns the
    // answer to true.
    bool authorized() {
        return testkit::ScriptFrame(*m, "CRulesDisplay::bool IsAuthorizedToContinue()")
                   .self(display->handle)
                   .call()
                   .result_u32() != 0;
    }
    // Each call draws afresh into a new list, so the result shows the page as it is at that
    // moment. A page must be current.
    std::vector<game::ui::DrawItem> drawn() {
        std::vector<game::ui::DrawItem> items;
        apps.current->draw(apps, items);
        return items;
    }

    // Borrowed pointers, filled in by the constructor; the fixture never frees them.
    game::SessionState* now;
    game::SessionState* next;
    game::GameObject* display;
};

TEST_F(RulesDisplay, AScriptWaitingToContinueIsReleasedByOneKey) {
    testkit::ScriptFrame(*m, "CRulesDisplay::Begin(class CScene)").self(display->handle).call();
    update(3);
    ASSERT_NE(apps.current, nullptr);
    EXPECT_EQ(apps.current->name, "Rules");
    EXPECT_FALSE(apps.current->pauses);
    // A key before the script asks lets nothing go.
    apps.key('a', 4);
    EXPECT_FALSE(authorized());
    // Kept in a variable because find_text returns a pointer into this list and the commentary's
    // colour is read through it later. Where the result is only compared with null, a temporary
    // list will do.
    std::vector<game::ui::DrawItem> items = drawn();
    EXPECT_NE(testkit::find_text(items, "Press any key to continue"), nullptr);
    EXPECT_NE(testkit::find_text(items, "The Final"), nullptr);
    const game::ui::DrawItem* commentary = testkit::find_text(items, "Hard one.");
    ASSERT_NE(commentary, nullptr);
    EXPECT_EQ(commentary->colour, (game::ui::Rgba{0.8f, 0.9f, 1.0f, 1.0f}));
    apps.key('a', 4);
    EXPECT_TRUE(authorized());
    testkit::ScriptFrame(*m, "CRulesDisplay::SetCurrentTask(string)").self(display->handle).arg_string(0, "Loading").call();
    EXPECT_NE(testkit::find_text(drawn(), "Loading"), nullptr);
    // Leaving the page clears the shown flag.
    apps.set_next(nullptr, false);
    update(2);
    EXPECT_FALSE(m->rules_displays[display].shown);
}

// ---- text entry --------------------------------------------------------------------------------

class TextEntry : public Pages {
protected:
    // The description and the active flag are set before the launch because the page takes its
    // name from the description, and answering it clears the flag.
    TextEntry() {
        session = game::start_session(*m, {});
        ui = m->create_child(nullptr, "EditString", "UIManager\\EditString");
        session->ui_managers[ui].description = "Name";
        session->ui_managers[ui].active = true;
        m->ui->launch_local_page(ui);
        update(3);
    }
    game::SessionState::UiManager& record() { return session->ui_managers[ui]; }
    // Walks the control tree with a stack of its own instead of recursion. If there were several
    // edit fields the last one visited would win; null means there is none.
    game::ui::Edit* field() {
        game::ui::Edit* found = nullptr;
        std::vector<game::ui::Ctl*> todo{apps.current->gui->root.get()};
        while (!todo.empty()) {
            game::ui::Ctl* c = todo.back();
            todo.pop_back();
            if (auto* e = dynamic_cast<game::ui::Edit*>(c)) found = e;
            for (auto& child : c->children) todo.push_back(child.get());
        }
        return found;
    }

    game::SessionState* session;
    game::GameObject* ui;
};

TEST_F(TextEntry, OkAnswersOnce) {
    ASSERT_NE(apps.current, nullptr);
    EXPECT_EQ(apps.current->name, "Name");
    ASSERT_NE(field(), nullptr);
    // Typed without a click first, so this also shows that the field has the input as soon as the
    // page opens.
    apps.text("Robo");
    apps.key(game::ui::keys::kReturn, 40);
    EXPECT_EQ(record().user_input, "Robo");
    EXPECT_FALSE(record().active);
    EXPECT_TRUE(apps.closing);
    // Overwritten by hand so that a second answer would show, as it would put "Robo" back. No
    // update has run, so the closing page is still current when the key comes again.
    record().user_input = "kept";
    apps.key(game::ui::keys::kReturn, 40);
    EXPECT_EQ(record().user_input, "kept") << "a second Ok does nothing";
}

// The limit is inclusive: 80 characters are refused as a whole and not cut to 70, while exactly 70
// go in. Escape then leaves user_input empty although the field is full, and still ends the entry.
TEST_F(TextEntry, CancelStoresNothingAndTheFieldStopsAtSeventy) {
    apps.text(std::string(80, 'x'));
    EXPECT_EQ(field()->text.size(), 0u) << "a text too long is refused whole";
    apps.text(std::string(70, 'x'));
    EXPECT_EQ(field()->text.size(), 70u);
    apps.key(game::ui::keys::kEscape, 41);
    EXPECT_EQ(record().user_input, "");
    EXPECT_FALSE(record().active);
}

// ---- the chooser -----------------------------------------------------------------------------

class Chooser : public Pages {
protected:
    // The names are given out of order, so sorted entries cannot be mistaken for the order of
    // declaration.
    Chooser()
        : Pages({.casts = {"SinglePlayerCast"},
                 .masters = {{"Zeta Duel", {"SinglePlayerCast"}},
                             {"Alpha Duel", {"SinglePlayerCast"}},
                             {"Locked Duel", {"SinglePlayerCast"}, true, true}}}) {}
};

TEST_F(Chooser, EntriesAreSortedAndLockedOnesRefused) {
    std::vector<std::string> launched;
    // Records the name and returns null, so no session starts and the chooser can be used again
    // afterwards.
    apps.launch = [&](const qb::ObjectRef& master, bool) {
        launched.push_back(master.info().name);
        return nullptr;
    };
    apps.menu_select(3);
    // Held as a shared pointer so the page can be compared with apps.current after the updates and
    // asked for entries directly.
    auto chooser = std::dynamic_pointer_cast<DescriptionSelector>(apps.next);
    ASSERT_NE(chooser, nullptr);
    update(3);
    ASSERT_EQ(apps.current, chooser);
    Lines names;
    for (const qb::ObjectRef& e : chooser->entries) names.push_back(e.info().name);
    EXPECT_EQ(names, (Lines{"Alpha Duel", "Locked Duel", "Zeta Duel"}));
    EXPECT_EQ(chooser->show_entry(apps, 1), "Locked Duel");
    EXPECT_EQ(control_names(), (Lines{"Locked", "Back"}));
    click("Locked");
    ASSERT_EQ(titles(), (Lines{"Selection Locked"}));
    EXPECT_EQ(apps.notifications[0].text, "Locked Duel is currently locked and cannot be selected.");
    dismiss();
    EXPECT_TRUE(launched.empty());
    // Entries count from 0, so with three of them index 3 is one past the end: the result is an
    // empty name.
    EXPECT_EQ(chooser->show_entry(apps, 3), "");
    chooser->show_entry(apps, 2);
    apps.key(game::ui::keys::kReturn, 40);
    EXPECT_EQ(launched, (Lines{"Zeta Duel"}));
    EXPECT_EQ(chooser->chosen.info().name, "Zeta Duel");
}

// With a single candidate there is nothing to ask, so on_choose runs once and the page never stays
// current. The lock is not consulted on this path, unlike a click on a locked entry.
TEST_F(Chooser, OneCandidateIsChosenWithoutShowingThePage) {
    auto chooser = std::dynamic_pointer_cast<DescriptionSelector>(apps.factory->selector("C", "ChooserListNextBack"));
    chooser->candidates = {m.object("Locked Duel")};
    int chosen = 0;
    chooser->on_choose = [&](AppManager&, DescriptionSelector& page) {
        ++chosen;
        EXPECT_EQ(page.chosen.info().name, "Locked Duel") << "even locked";
    };
    apps.set_next(chooser, true);
    update(3);
    EXPECT_EQ(chosen, 1);
    EXPECT_NE(apps.current, chooser);
}

// The chooser is reached by a click from the main menu so that Back has a page on the stack to
// return to.
TEST_F(Chooser, BackReturnsToThePageBefore) {
    show(apps.main_menu());
    click("Single Player");
    update(3);
    ASSERT_NE(dynamic_cast<DescriptionSelector*>(apps.current.get()), nullptr);
    click("Back");
    update(3);
    EXPECT_EQ(apps.current, apps.main_menu());
}

}  // namespace
