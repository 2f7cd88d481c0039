/*
 * Tests how the menu manager changes pages, keeps its page stack, copies GUI trees and passes
 * input to pages and controls. Stub pages write what is done to them into one shared log, while
 * the menu world collects the events its script objects receive, so a test can compare both with
 * an expected order. Page changes advance one step for each update() call, which is why many tests
 * count updates. The fixtures build on each other: a plain manager, one with a transition object,
 * and one with a settled page of two overlapping controls.
 */
#include "ui/app_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "game/session/session_life.h"
#include "game/world/impulses.h"
#include "game/world/world.h"
#include "testkit/menu_kit.h"
#include "testkit/scoped_env.h"

namespace {

using game::ui::AppManager;
using game::ui::Control;
using game::ui::PageClass;
using game::ui::UIManager;
using Lines = std::vector<std::string>;

// A page that writes what is done to it into a shared log.
class StubPage : public UIManager {
public:
    // The log is not owned and may be null, in which case nothing is noted. Otherwise it must
    // outlive the page.
    StubPage(std::string name, std::string ui_object, Lines* log)
        : UIManager(std::move(name), std::move(ui_object)), log_(log) {}

    bool begin(AppManager& m) override {
        note("begin");
        // The note comes before the base call, so "begin" stands ahead of the "setup" line. The
        // base class's answer is dropped and accept decides instead, which lets a test refuse a
        // page.
        UIManager::begin(m);
        return accept;
    }
    void setup_controls(AppManager& m) override {
        note("setup");
        if (setup) setup(m, *this);
    }
    void click(AppManager&, Control& c) override { note("click " + c.name); }
    bool key(AppManager&, int k) override {
        note("key " + std::to_string(k));
        // True tells the manager that the key is used up, so it does not go on to the hotkeys.
        return consume_keys;
    }
    void deactivated(AppManager&) override { note("deactivated"); }

    bool accept = true;
    bool consume_keys = false;
    std::function<void(AppManager&, StubPage&)> setup;

private:
    void note(const std::string& what) {
        if (log_) log_->push_back(name + " " + what);
    }
    Lines* log_;
};

// Makes stub pages and remembers the last one of each class.
class StubFactory : public game::ui::PageFactory {
public:
    std::shared_ptr<UIManager> page(PageClass kind, std::string name, std::string ui_object) override {
        auto p = std::make_shared<StubPage>(std::move(name), std::move(ui_object), &log);
        // A second page of the same class replaces the first in the map. The pages point into this
        // factory's log, so the factory has to outlive them.
        made[kind] = p;
        return p;
    }
    Lines log;
    std::map<PageClass, std::shared_ptr<StubPage>> made;
};

// The members are declared so that the manager is destroyed first, then the factory with its log,
// then the world that the manager refers to.
class Menus : public ::testing::Test {
protected:
    explicit Menus(const testkit::MenuSetup& setup = {})
        : m(setup), factory(std::make_shared<StubFactory>()), apps(std::make_unique<AppManager>(*m, factory)) {
        apps->leave_allowed = [] { return true; };
    }

    std::shared_ptr<StubPage> page(const std::string& name, const std::string& ui_object = "Test") {
        return std::make_shared<StubPage>(name, ui_object, &factory->log);
    }
    // Updates until the predicate holds; the number of updates, or -1.
    int updates_until(const std::function<bool()>& done, int limit = 50) {
        // The predicate is tested after each update, never before the first, so a condition that
        // already holds still costs one update and gives 1.
        for (int n = 1; n <= limit; ++n) {
            apps->update();
            if (done()) return n;
        }
        return -1;
    }
    // Makes the page next and updates until it is current.
    void show(const std::shared_ptr<UIManager>& p, bool push) {
        apps->set_next(p, push);
        // Running out of updates gives -1, which fails here with the page's name. The assertion
        // leaves just this helper; the calling test goes on.
        ASSERT_GT(updates_until([&] { return apps->current == p; }), 0) << p->name;
    }
    std::vector<std::string> stack_names() const {
        std::vector<std::string> out;
        for (const auto& p : apps->stack) out.push_back(p ? p->name : "-");
        return out;
    }
    // The first page switched in and the start-up over.
    void settle(const std::shared_ptr<UIManager>& first) {
        apps->set_next(first, false);
        // Start-up takes six updates to switch in the first page. The seventh, below, ends the
        // starting state and brings the transition back to 0, so tests begin from rest.
        ASSERT_EQ(updates_until([&] { return apps->current == first; }), 6);
        apps->update();
        ASSERT_FALSE(apps->starting);
        ASSERT_EQ(apps->transition_state, 0);
    }

    testkit::MenuWorld m;
    std::shared_ptr<StubFactory> factory;
    std::unique_ptr<AppManager> apps;
};

class MenusWithDoors : public Menus {
protected:
    // The transition object is set before any page is given, so the start-up change already goes
    // through it.
    MenusWithDoors() : Menus({.transition_busy = 0}) { apps->transition = m.doors(); }
};

// ---- the page-change machine ----------------------------------------------------

TEST_F(Menus, TheFirstPageIsBegunAtOnceAndSwitchedInOnTheSixthUpdate) {
    auto a = page("A");
    apps->set_next(a, true);
    EXPECT_TRUE(a->ready) << "the first-page shortcut begins it";
    EXPECT_EQ(apps->next, a);
    EXPECT_TRUE(apps->stack.empty());
    // Beginning the page at once does not show it: current stays null for five updates, and the
    // sixth switches it in.
    for (int i = 1; i <= 5; ++i) {
        apps->update();
        EXPECT_EQ(apps->current, nullptr) << i;
    }
    apps->update();
    EXPECT_EQ(apps->current, a);
    EXPECT_TRUE(a->active);
    EXPECT_EQ(factory->log, (Lines{"A begin", "A setup"}));
}

TEST_F(Menus, APageToResumeIsNotTakenByTheShortcut) {
    auto a = page("A");
    // A page marked for resuming still becomes next and uses up the first-page state, but it is
    // not begun on the spot.
    a->resume = true;
    apps->set_next(a, false);
    EXPECT_FALSE(a->ready);
    EXPECT_FALSE(apps->first_page);
    EXPECT_EQ(apps->next, a);
}

TEST_F(MenusWithDoors, StartUpSendsOnlyTheCompletedEvent) {
    auto a = page("A");
    apps->set_next(a, false);
    EXPECT_EQ(updates_until([&] { return apps->current == a; }), 6);
    // The switch happens on the sixth update and the completed event belongs to the step after it,
    // so one more update is needed before the events are read.
    apps->update();
    EXPECT_FALSE(apps->starting);
    const Lines events = m.take();
    EXPECT_EQ(std::count(events.begin(), events.end(), "V.MainDoors: start"), 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), "V.MainDoors: completed"), 1);
}

TEST_F(MenusWithDoors, ATransitionThatIsBusyNTimesHoldsTheSwitchNSteps) {
    auto a = page("A");
    settle(a);
    for (int busy : {0, 1, 3}) {
        SCOPED_TRACE(busy);
        auto b = page("B" + std::to_string(busy));
        b->begin(*apps);  // ready: only the transition holds the switch
        m.set_busy(busy);
        // Drops the events of earlier rounds, so that the list compared below covers one change.
        m.take();
        apps->set_next(b, true);
        // With busy set to 1, the first update finds the transition busy and the second switches
        // the page. With 0 the switch comes on the first update.
        EXPECT_EQ(updates_until([&] { return apps->current == b; }), busy + 1);
        EXPECT_EQ(apps->transition_state, 2);
        EXPECT_EQ(updates_until([&] { return apps->transition_state == 0; }), 1);
        Lines expected{"V.MainDoors: start"};
        // The loop runs to busy inclusive, because the last query, the one answered as free, is
        // recorded too. For 1 the full list is start, busy, busy, completed, busy.
        for (int i = 0; i <= busy; ++i) expected.push_back("V.MainDoors: busy");
        expected.push_back("V.MainDoors: completed");
        expected.push_back("V.MainDoors: busy");
        const Lines events = m.take();
        Lines doors;
        for (const std::string& e : events)
            if (e.rfind("V.MainDoors", 0) == 0) doors.push_back(e);
        EXPECT_EQ(doors, expected);
        EXPECT_FALSE(AppManager::is_active(m.doors())) << "the transition object rests between changes";
    }
}

TEST_F(Menus, WithoutATransitionObjectAChangeCompletesAtOnce) {
    auto a = page("A"), b = page("B");
    settle(a);
    apps->set_next(b, false);
    // One step begins the page, the next switches it in.
    EXPECT_EQ(updates_until([&] { return apps->current == b; }), 2);
    // The old page is inactive as soon as the new one is current, one update before the transition
    // state returns to 0.
    EXPECT_FALSE(a->active);
    EXPECT_EQ(updates_until([&] { return apps->transition_state == 0; }), 1);
}

TEST_F(Menus, APageThatWillNotBeginIsNeverShown) {
    auto a = page("A"), b = page("B");
    settle(a);
    // The page is refused when the manager begins it, after it has been made next. The two updates
    // are the number a willing page needs to be shown.
    b->accept = false;
    apps->set_next(b, false);
    apps->update();
    apps->update();
    EXPECT_EQ(apps->next, nullptr);
    EXPECT_NE(apps->current, b);
}

// ---- the page stack ---------------------------------------------------------------

TEST_F(Menus, StackCases) {
    auto a = page("A"), b = page("B"), c = page("C");
    settle(a);

    // The page already current changes nothing, not even the last page.
    apps->last.reset();
    // Setting the current page again is a no-op even with push: last, cleared just above, stays
    // null and nothing is stacked.
    apps->set_next(a, true);
    EXPECT_EQ(apps->last, nullptr);
    EXPECT_TRUE(apps->stack.empty());

    // What is pushed is the page being left, not the new one, so showing B stacks A.
    show(b, true);
    EXPECT_EQ(apps->last, a);
    EXPECT_EQ(stack_names(), (Lines{"A"}));
    // A page pushed twice is held once.
    apps->stack.push_back(a);
    // The second A was put in by hand. set_next pushes B, which is still current, and leaves both
    // A entries in place.
    apps->set_next(c, true);
    EXPECT_EQ(stack_names(), (Lines{"A", "A", "B"}));
    // Removes the extra A to get back to A, B. C is already next, so the repeated call must not
    // push B a second time.
    apps->stack.erase(apps->stack.begin());
    apps->set_next(c, true);  // already next: nothing
    EXPECT_EQ(stack_names(), (Lines{"A", "B"}));
    ASSERT_GT(updates_until([&] { return apps->current == c; }), 0);
    // B is now both the next page and an entry of the stack; its entry is not removed when C is
    // pushed above it.
    apps->set_next(b, true);
    EXPECT_EQ(stack_names(), (Lines{"A", "B", "C"})) << "C goes on top";

    // set_last returns to the top without pushing.
    ASSERT_GT(updates_until([&] { return apps->current == b; }), 0);
    // C is taken off the stack and made next, while B, the page being left, is not pushed in its
    // place.
    apps->set_last();
    EXPECT_EQ(apps->next, c);
    EXPECT_EQ(stack_names(), (Lines{"A", "B"}));
}

TEST_F(Menus, ClosingTheCurrentPageWithoutNextReturnsToTheMainMenu) {
    auto a = page("A");
    settle(a);
    apps->set_next(nullptr, false);
    EXPECT_TRUE(apps->closing);
    // Out, the transition finished, the main menu made next, begun, in.
    EXPECT_EQ(updates_until([&] { return apps->current && apps->current->name == "MainMenu"; }), 4);
    EXPECT_FALSE(a->active);
    EXPECT_EQ(apps->current->name, "MainMenu");
}

TEST_F(Menus, NoMainMenuWhileAMatchRuns) {
    auto a = page("A");
    settle(a);
    apps->session_running = [] { return true; };
    apps->set_next(nullptr, false);
    // Five updates are one more than the main menu needs in the test above, so it would have shown
    // by now.
    for (int i = 0; i < 5; ++i) apps->update();
    EXPECT_EQ(apps->current, nullptr);
    EXPECT_EQ(apps->next, nullptr);
}

TEST_F(Menus, CloseStackWithNothingToCloseClearsNextAndLast) {
    auto a = page("A");
    // The fields are set directly, leaving no current page and an empty stack, so there is nothing
    // to unwind.
    apps->next = a;
    apps->last = a;
    apps->close_stack();
    EXPECT_EQ(apps->next, nullptr);
    EXPECT_EQ(apps->last, nullptr);
    EXPECT_FALSE(apps->first_page);
}

TEST_F(Menus, CloseStackUnwindsEveryStackedPage) {
    auto a = page("A"), b = page("B"), c = page("C");
    settle(a);
    show(b, true);
    show(c, true);
    ASSERT_EQ(stack_names(), (Lines{"A", "B"}));
    // C is current with A and B below it. All of them are given up in one call, and closing stays
    // set because C still has to be switched out.
    apps->close_stack();
    EXPECT_TRUE(apps->stack.empty());
    EXPECT_EQ(apps->next, nullptr);
    EXPECT_TRUE(apps->closing);
}

TEST_F(Menus, PagesActivityAndPauses) {
    auto a = page("A"), b = page("B");
    a->object = m->create_child(nullptr, "UI A", "UIManager");
    b->object = m->create_child(nullptr, "UI B", "UIManager");
    EXPECT_EQ(apps->page_of(nullptr), nullptr);
    settle(a);
    EXPECT_EQ(apps->page_of(a->object), a.get());
    EXPECT_TRUE(apps->ui_active(a.get()));
    EXPECT_FALSE(apps->ui_active(b.get()));
    EXPECT_TRUE(apps->autopaused());
    // A pauses by default, so clearing its flag leaves nothing on screen that pauses.
    a->pauses = false;
    EXPECT_FALSE(apps->autopaused());
    apps->stack.push_back(b);
    EXPECT_EQ(apps->page_of(b->object), b.get());
    EXPECT_TRUE(apps->autopaused()) << "a stacked page that pauses";
    // With the stack empty and A not pausing, the notification alone must account for the pause
    // that follows.
    apps->stack.clear();
    apps->notify("t", "x");
    EXPECT_TRUE(apps->autopaused());
    // The world's port answers from the pages.
    EXPECT_EQ(m->ui->current(), a->object);
    EXPECT_EQ(m->ui->ui_manager_active(a->object), true);
    EXPECT_EQ(m->ui->page_active(), true);
}

TEST(AppManagerLife, TheWorldsPortOutlivesTheManager) {
    testkit::MenuWorld m;
    {
        AppManager apps(*m);
        // False means that a manager answers and has no page. After the inner scope ends the port
        // gives nullopt, which means that nobody answers.
        EXPECT_EQ(m->ui->page_active(), false);
    }
    EXPECT_EQ(m->ui->page_active(), std::nullopt);
    // The Escape impulse no longer reaches the manager.
    m->impulses->key(27, true, false, false);
    m->impulses->flush();
}

// ---- GUI trees --------------------------------------------------------------------

TEST_F(Menus, ConstructCopiesATreeOrSaysWhatIsMissing) {
    testing::internal::CaptureStderr();
    game::GameObject* tree = apps->construct("F.Test");
    EXPECT_EQ(apps->construct("F.Nothing"), nullptr);
    // A "Masters" prefix selects another source, and the error names that one. The unknown prefix
    // in the next case is not split off, so the full text appears in its message.
    EXPECT_EQ(apps->construct("Masters\\Nothing"), nullptr);
    EXPECT_EQ(apps->construct("NoFile\\F.Test"), nullptr) << "the whole name is looked up in the GUI file";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "QRVTKGUI has no F.Nothing\nMasters has no Nothing\nQRVTKGUI has no NoFile\\F.Test\n");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->name, "F.Test");
    EXPECT_EQ(tree->children.size(), 3u);
    EXPECT_NE(apps->construct("F.Test"), tree) << "a new copy each time";
}

TEST(AppManagerTrees, RedirectionsFollowValuesUpToEight) {
    testkit::MenuWorld m({.aliases = {"F.Alias", "F.Loop"}});
    AppManager apps(*m);
    auto redirect = [&](const char* from, const char* to) {
        game::GameObject* o = m->global_object(m->data.find("Value\\String", from));
        ASSERT_NE(o, nullptr);
        // The target is the text stored on the object under the object's own name, so each alias
        // is a value that holds another name.
        m->object_values[o][from].text = to;
    };
    redirect("F.Alias", "F.Test");
    // An object that names itself would be followed forever without the limit. When the limit is
    // reached, the result is the same error as for a missing object.
    redirect("F.Loop", "F.Loop");
    game::GameObject* tree = apps.construct("F.Alias");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->name, "F.Test");
    testing::internal::CaptureStderr();
    EXPECT_EQ(apps.construct("F.Loop"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "QRVTKGUI has no F.Loop\n");
}

// A GUI file whose tree cannot be read costs the menus that tree: one error
// line naming the file and the object, counted as a data error, and no tree.
TEST(AppManagerTrees, ATreeThatCannotBeReadIsSaidAndLeftOut) {
    testkit::MenuWorld m({.unreadable = {"F.Torn"}});
    AppManager apps(*m);
    testing::internal::CaptureStderr();
    // The tree is asked for twice, yet one line and one read error are expected, so the second
    // attempt fails silently.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(apps.construct("F.Test"), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 matches at the start alone, so this checks the beginning of the output
    // and the count below rules out further lines.
    EXPECT_EQ(err.rfind("error: QRVTKGUI.QBObjects: F.Test: F.Torn: Contents: read of 1 bytes at 3 exceeds size 3\n", 0),
              0u)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(m->data.read_errors(), 1u);
}

TEST(AppManagerTrees, WithoutTheGuiFileTheMenusWarnOnceAndGoOn) {
    testkit::MenuWorld m({.gui_file = false});
    AppManager apps(*m);
    testing::internal::CaptureStderr();
    // Two different names are asked for, which shows that the warning is given once for the file
    // and not once for each object. A missing file is not counted as a read error.
    EXPECT_EQ(apps.construct("F.Test"), nullptr);
    EXPECT_EQ(apps.construct("V.Backdrop"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: no QRVTKGUI objects file: the menus go without its objects\n");
    EXPECT_EQ(m->data.read_errors(), 0u);
}

// ---- input --------------------------------------------------------------------------

TEST_F(Menus, ControlsArePlacedOverTheirDisplayAreas) {
    auto a = page("A", "Test");
    std::vector<Control> placed;
    testing::internal::CaptureStderr();
    a->setup = [&](AppManager& mgr, StubPage& p) {
        // Copies are kept, so the checks after settle() do not rely on pointers into the page's
        // own controls.
        placed.push_back(*p.button(mgr, "Start", "START"));
        placed.push_back(*p.button(mgr, "Prefixed", "VE.start"));
        placed.push_back(*p.button(mgr, "Lower", "ve.start"));
        placed.push_back(*p.button(mgr, "Bare", "BARE"));
        const std::size_t before = p.controls.size();
        placed.push_back(p.marker(mgr, "OTHER"));
        // A marker is placed like a control but is not added to the page's list.
        EXPECT_EQ(p.controls.size(), before);
    };
    settle(a);
    const std::string err = testing::internal::GetCapturedStderr();
    // Stops here if setup did not run to its end, before the indexes below are used.
    ASSERT_EQ(placed.size(), 5u);
    EXPECT_NEAR(placed[0].rect[0], 0.1f, 1e-6);
    EXPECT_NEAR(placed[0].rect[1], 0.1f, 1e-6);
    EXPECT_NEAR(placed[0].rect[2], 0.3f, 1e-6);
    EXPECT_NEAR(placed[0].rect[3], 0.2f, 1e-6);
    EXPECT_EQ(placed[0].object, a->visuals[0]);
    EXPECT_EQ(placed[1].rect, placed[0].rect) << "VE. in any case after the prefix";
    // "ve.start" gets the prefix added once more and is looked up as VE.VE.START, which does not
    // exist, so the control has no object.
    EXPECT_EQ(placed[2].object, nullptr) << "a lower-case prefix is no prefix";
    EXPECT_EQ(placed[3].object, a->visuals[2]);
    // BARE has a visual but no display area, so the control keeps a rectangle of zeros and a line
    // goes to the error output.
    EXPECT_EQ(placed[3].rect, (std::array<float, 4>{}));
    EXPECT_NEAR(placed[4].rect[0], 0.2f, 1e-6);
    EXPECT_EQ(err,
              "PositionControl() was unnable to find VE.VE.START so was unnable to correctly position the control\n"
              "SetupDisplayArea: no display area under VE.BARE\n");
}

// Start reaches from 0.1 to 0.3 across and Other begins at 0.2, so at height 0.15 a pointer at
// 0.15 is over Start, at 0.25 over both and at 0.35 over Other alone. Other also answers to key
// 13.
class Pointer : public Menus {
protected:
    Pointer() {
        test = page("T", "Test");
        test->setup = [](AppManager& mgr, StubPage& p) {
            p.button(mgr, "Start", "START");
            p.button(mgr, "Other", "OTHER")->hotkeys = {13};
        };
        settle(test);
        // Events and log lines from the start-up are thrown away, so the tests see just what their
        // own input causes.
        m.take();
        factory->log.clear();
    }
    std::shared_ptr<StubPage> test;
};

TEST_F(Pointer, HoverAndSelectReachTheVisualsScripts) {
    // Start is entered first. Moving to 0.25 adds Other without leaving Start, so both get a leave
    // event at the end, though the click went to Other alone.
    apps->mouse_move(0.15f, 0.15f);
    apps->mouse_move(0.25f, 0.15f);  // both: the later one is selected
    apps->mouse_button(true, 1);
    apps->mouse_button(false, 1);
    apps->mouse_move(0.5f, 0.5f);
    EXPECT_EQ(m.take(), (Lines{"VE.START: enter", "VE.OTHER: enter", "VE.OTHER: select", "VE.START: leave",
                               "VE.OTHER: leave"}));
    EXPECT_EQ(factory->log, (Lines{"T click Other"}));
}

TEST_F(Pointer, AReleaseOverAnotherControlSelectsNothing) {
    apps->mouse_move(0.12f, 0.15f);
    apps->mouse_button(true, 1);
    apps->mouse_move(0.35f, 0.15f);
    apps->mouse_button(false, 1);
    // The pressed control is cleared by the release even when that release selects nothing.
    EXPECT_EQ(apps->pressed, nullptr);
    EXPECT_TRUE(factory->log.empty());
}

TEST_F(Pointer, KeysGoToThePageThenToTheHotkeys) {
    apps->key(13, 40);
    EXPECT_EQ(apps->last_scancode, 40);
    // The page is offered the key first. It does not consume it, so the hotkey then clicks Other
    // just as a mouse press would.
    EXPECT_EQ(factory->log, (Lines{"T key 13", "T click Other"}));
    EXPECT_EQ(m.take(), (Lines{"VE.OTHER: select"}));
    factory->log.clear();
    test->consume_keys = true;
    apps->key(13, 40);
    EXPECT_EQ(factory->log, (Lines{"T key 13"}));
    // A disabled control takes neither hover nor its hotkeys.
    test->consume_keys = false;
    factory->log.clear();
    // Index 1 is Other, the second control added. The pointer position used below lies past
    // Start's right edge, so no other control could answer.
    test->controls[1].enabled = false;
    apps->key(13, 40);
    apps->mouse_move(0.35f, 0.15f);
    EXPECT_EQ(factory->log, (Lines{"T key 13"}));
    EXPECT_TRUE(m.take().empty());
}

TEST_F(Pointer, NotificationsTakeTheInputFirst) {
    apps->notify("Hello", "there");
    // This position would normally send an enter event to Start, and key 13 would click Other.
    // With a dialog open, neither the page nor the controls may notice them.
    apps->mouse_move(0.15f, 0.15f);
    apps->key(13, 40);
    EXPECT_TRUE(factory->log.empty());
    EXPECT_TRUE(m.take().empty());
    EXPECT_TRUE(apps->notifications.empty()) << "Enter closes the dialog";
}

TEST_F(Menus, EscapeOpensAndClosesTheInGameMenu) {
    apps->update();  // nothing current, no session: nothing
    EXPECT_FALSE(apps->in_game_menu_impulse());
    game::SessionState* s = game::start_session(*m, {});
    ASSERT_NE(s, nullptr);
    s->single_player = true;
    // Switches off the first-page shortcut, so the menu goes through the ordinary page change.
    apps->first_page = false;
    m->impulses->key(27, true, false, false);
    m->impulses->flush();
    // Indexing the map adds a null entry when no such page was made; the assertion below catches
    // that.
    auto menu = factory->made[PageClass::kInGameMenu];
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(apps->next, menu);
    EXPECT_EQ(menu->ui_object, "InGameMenuSinglePlayer");
    EXPECT_TRUE(menu->root);
    EXPECT_FALSE(menu->uses_transition);
    // Clears the start-up wait. The running session set next keeps the main menu from appearing
    // once this menu is closed.
    apps->countdown = 0;
    apps->session_running = [] { return true; };
    updates_until([&] { return menu->active; });
    ASSERT_TRUE(menu->active);
    // With the in-game menu current, the same impulse closes it: nothing becomes next and the
    // closing state is set.
    EXPECT_TRUE(apps->in_game_menu_impulse());
    EXPECT_EQ(apps->next, nullptr);
    EXPECT_TRUE(apps->closing);
    // Another page current: Escape does nothing.
    apps->update();
    auto other = page("Other");
    apps->set_next(other, false);
    updates_until([&] { return apps->current == other; });
    EXPECT_FALSE(apps->in_game_menu_impulse());
    s->single_player = false;
    apps->set_next(nullptr, false);
    updates_until([&] { return apps->current == nullptr; });
    EXPECT_TRUE(apps->in_game_menu_impulse());
    // The pointer was taken at the first opening, so the changed name shows that the manager
    // reuses the same page and picks its GUI object anew from the session.
    EXPECT_EQ(menu->ui_object, "InGameMenuServer");
}

TEST_F(Menus, TabWithoutANetworkSessionDoesNothing) {
    apps->first_page = false;
    apps->client_browser_impulse();
    EXPECT_EQ(apps->next, nullptr);
    // count() looks without adding an entry, which indexing the map would do.
    EXPECT_EQ(factory->made.count(PageClass::kClientBrowser), 0u);
}

TEST_F(Menus, ScriptsOpenATextEntryPageNamedByTheirRecord) {
    game::SessionState* s = game::start_session(*m, {});
    game::GameObject* ui = m->create_child(nullptr, "EditString", "UIManager\\EditString");
    // The record is keyed by the script object, and its description becomes the name of the page
    // opened for that object.
    s->ui_managers[ui].description = "Your name";
    apps->first_page = false;
    EXPECT_TRUE(m->ui->launch_local_page(ui));
    auto entry = factory->made[PageClass::kEditString];
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, "Your name");
    EXPECT_EQ(entry->ui_object, "Chat");
    // The page keeps the script object that asked for it, while its GUI tree comes from a name of
    // its own.
    EXPECT_EQ(entry->object, ui);
    EXPECT_FALSE(entry->pauses);
    EXPECT_FALSE(entry->shows_frame);
    EXPECT_EQ(apps->next, entry);
}

}  // namespace
