/*
 * Drives the page that asks for a session's modifiers, arenas and match settings before the
 * session begins. launch() asks for the master's requirements, which marks the session as pending;
 * the updates after it either show the page or, with preset names or remembered modifiers, settle
 * the choices without it. Next hands the chosen guids to the session, stores them under the
 * master's key and runs the callback that the tests count in started, while Back only clears the
 * pending mark. Picks for a single cast are stored as soon as they are made, apart from that. The
 * fixture finds unnamed widgets by their handlers and their place in the tree.
 */
#include <gtest/gtest.h>

#include "game/session/session_life.h"
#include "game/world/descriptions.h"
#include "game/world/session_records.h"
#include "game/world/world.h"
#include "page_driver.h"
#include "testkit/scoped_env.h"
#include "ui/containers.h"
#include "ui/list.h"
#include "ui/painter.h"
#include "ui/text_blocks.h"

namespace {

using game::ui::List;
using pages_test::Lines;
using testkit::MasterSetup;

// The default of -1 matches no index, so no weapon is the default one. The rising order value
// keeps Weapon12 last of thirteen; sorted by name it would come before Weapon2.
std::vector<MasterSetup> weapons(int count, int default_at = -1) {
    std::vector<MasterSetup> out;
    for (int i = 0; i < count; ++i) {
        MasterSetup w{.name = "Weapon" + std::to_string(i), .casts = {"Weapons"},
                      .class_path = "Description\\SessionModifier"};
        w.order = float(i);
        w.is_default = i == default_at;
        out.push_back(std::move(w));
    }
    return out;
}

// "Duel" requires only Weapons. Weather is offered as a second cast because it is itself a member
// of OptionalSessionModifier. The two lines in matches give the master two matches, numbered from
// 0.
testkit::MenuSetup setup(std::vector<MasterSetup> modifiers) {
    testkit::MenuSetup s;
    s.casts = {"Weapons", "OptionalSessionModifier", "EnvironmentMultiplayer"};
    s.member_casts = {{.name = "Weather", .casts = {"OptionalSessionModifier"}}};
    s.masters = {{.name = "Duel", .required = {"Weapons"}, .matches = "First\nSecond\n"}};
    s.descriptions = std::move(modifiers);
    return s;
}

class SessionSettings : public pages_test::PageDriver, public ::testing::Test {
protected:
    // The default argument is a lambda called on the spot, because the list is built in steps. Pit
    // comes before Arch so that a sorted arena list differs from this order. Derived fixtures
    // replace the whole list.
    explicit SessionSettings(std::vector<MasterSetup> modifiers = [] {
        auto list = weapons(2);
        list.push_back({.name = "Rain", .casts = {"Weather"}, .class_path = "Description\\SessionModifier",
                        .is_default = true, .description = "Wet."});
        list.push_back({.name = "Sun", .casts = {"Weather"}, .class_path = "Description\\SessionModifier"});
        list.push_back({.name = "Moon", .casts = {"Weapons"}, .class_path = "Description\\SessionModifier",
                        .available = false});
        list.push_back({.name = "Pit", .casts = {"EnvironmentMultiplayer"}, .class_path = "Description\\Environment"});
        list.push_back({.name = "Arch", .casts = {"EnvironmentMultiplayer"}, .class_path = "Description\\Environment"});
        return list;
    }())
        : PageDriver(setup(std::move(modifiers))) {
        show(apps.main_menu());
        session = game::start_session(*m, {});
        // launch() works from this description, so it has to be set before any test asks for the
        // requirements.
        session->master_description = m->global_object(m.object("Duel"));
        session->single_player = true;
    }
    // Asks for the master's requirements as a launch does.
    void launch() {
        ASSERT_FALSE(apps.satisfy_master_requirements(*session, [this] { ++started; }));
        ASSERT_TRUE(session->requirements_pending);
    }
    // Two kinds of key are in use: the full set of modifiers is stored under the master's guid,
    // the last pick for a cast under the unique names of the cast and the modifier.
    std::string guid_key(const std::string& name) const { return game::guid_string(m.object(name).info().guid); }
    std::string unique(const std::string& name) const { return game::unique_name(m.object(name)); }
    std::string stored_modifiers() const { return setting("Session\\Modifiers\\" + guid_key("Duel")); }
    // Recognised by its first row, since "Weapons" sorts before "Weather". Null when no such list
    // is shown.
    List* cast_list() const {
        for (List* l : all<List>())
            if (!l->rows.empty() && l->rows.front().cells.front() == "Weapons") return l;
        return nullptr;
    }
    // The modifier panel: its first child is the box of the description text.
    static bool is_panel(const game::ui::Ctl* c) {
        return c && !c->children.empty() && !c->children.front()->children.empty() &&
               dynamic_cast<game::ui::TextDisplay*>(c->children.front()->children.front().get());
    }
    // Finds the tiles by their press handler and their parent. The result is empty until a cast is
    // selected and its panel exists.
    std::vector<game::ui::Canvas*> tiles() const {
        std::vector<game::ui::Canvas*> out;
        for (auto* c : all<game::ui::Canvas>())
            if (c->on_mouse_down && is_panel(c->parent)) out.push_back(c);
        return out;
    }
    // The strip of cast tiles above the panel: painted and clicked, never
    // pressed.
    game::ui::Canvas* summary_strip() const {
        game::ui::Canvas* strip = nullptr;
        for (auto* c : all<game::ui::Canvas>())
            if (c->on_paint && c->on_mouse_up && !c->on_mouse_down) strip = c;
        return strip;
    }
    // The items the strip paints red: the casts without a choice.
    std::ptrdiff_t red_marks(game::ui::Canvas& strip) const {
        std::vector<game::ui::DrawItem> items;
        game::ui::Painter painter(items, float(apps.window_width), float(apps.window_height));
        strip.on_paint(painter);
        return std::count_if(items.begin(), items.end(),
                             [](const auto& i) { return i.colour == game::ui::Rgba{1, 0, 0, 1}; });
    }
    // The position is always just inside the tile's top left corner. Whether the release counts as
    // inside is decided by the flag alone, so false stands for a mouse that has left the tile. The
    // tile must have been laid out, or its rect is of no use.
    void press(game::ui::Canvas* tile, bool release_inside = true) {
        tile->on_mouse_down(tile->rect[0] + 1, tile->rect[1] + 1, 1);
        tile->on_mouse_up(tile->rect[0] + 1, tile->rect[1] + 1, release_inside);
    }

    game::SessionState* session = nullptr;
    int started = 0;
};

TEST_F(SessionSettings, PresetNamesChooseWithoutShowingThePage) {
    // Needed for "Second" to be a possible choice: while it is locked only one match is available
    // and the name has no effect, as the next test shows.
    game::unlock_description(*m, m.object("Duel"), 65636);
    // Names are matched against modifiers and matches alike. Nothing here fits Weather, which
    // therefore falls back to its default, Rain, and the last name fits nothing and is passed
    // over.
    apps.choose_names = {"Weapon1", "Second", "nothing of that name"};
    launch();
    // Capturing starts after launch(), so the text compared is only what the updates print.
    testing::internal::CaptureStdout();
    update(3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Choose Cast: Weapons: Weapon1\n"
              "Choose Cast: Weather: Rain\n"
              "Choose Cast: Starting Match 1 (Second)\n");
    EXPECT_EQ(started, 1);
    EXPECT_EQ(dynamic_cast<game::ui::SessionSettings*>(apps.current.get()), nullptr) << "never shown";
    EXPECT_FALSE(session->requirements_pending);
    EXPECT_EQ(setting("Session Options\\Last Modifiers\\" + unique("Weapons")), unique("Weapon1"));
    EXPECT_EQ(setting("Session Options\\Last Modifiers\\" + unique("Weather")), "<none>")
        << "a preselected modifier is not a preset choice";
    EXPECT_EQ(session->modifier_guids, (std::vector<qb::Guid>{m.object("Weapon1").info().guid, m.object("Rain").info().guid}));
    EXPECT_EQ(stored_modifiers(), game::guid_pool_value(session->modifier_guids));
    EXPECT_EQ(m->object_value(session->info, "StartingMatch")->word, 1u);
}

// The name asks for match 1, but with a single available match there is nothing to choose: no line
// is printed and the index stays 0. Weapons has no default, so its first modifier is taken.
TEST_F(SessionSettings, OneAvailableMatchPrintsNoStartingMatch) {
    apps.choose_names = {"Second"};
    launch();
    testing::internal::CaptureStdout();
    update(3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Choose Cast: Weapons: Weapon0\nChoose Cast: Weather: Rain\n")
        << "matches 1 and 2 are locked";
    EXPECT_EQ(m->object_value(session->info, "StartingMatch")->word, 0u);
}

TEST_F(SessionSettings, ASessionDroppedWhileThePageWaitsIsNeverTouched) {
    launch();
    game::destroy_all_sessions(*m);
    // A new session may now live where the old one did.
    game::SessionState* other = game::start_session(*m, {});
    // It gets the same master on purpose: choices made for the dropped session would then land in
    // this one or under the same settings key, and the checks below would see them.
    other->master_description = m->global_object(m.object("Duel"));
    update(5);
    EXPECT_EQ(started, 0);
    EXPECT_TRUE(other->modifier_guids.empty());
    EXPECT_EQ(stored_modifiers(), "<none>");
}

TEST_F(SessionSettings, PicksOnTheShownPageAreRememberedAndNextStartsOnce) {
    launch();
    update(3);
    ASSERT_NE(dynamic_cast<game::ui::SessionSettings*>(apps.current.get()), nullptr);
    List* casts = cast_list();
    ASSERT_NE(casts, nullptr);
    EXPECT_EQ(casts->rows.size(), 2u);
    EXPECT_EQ(casts->rows[1].cells.front(), "Weather");
    EXPECT_NE(value_of<game::ui::Combo>("AI Difficulty"), nullptr);
    EXPECT_EQ(value_of<game::ui::Combo>("Starting Match"), nullptr) << "only one match is available";
    EXPECT_TRUE(tiles().empty()) << "no panel until a cast is chosen";

    casts->select(1, true);
    // Selecting a cast builds its panel, and the layout gives the tiles the rectangles that
    // press() aims at.
    apps.current->gui->layout();
    ASSERT_EQ(tiles().size(), 2u);
    // Nothing has been clicked in the panel yet: opening it is enough to store the preselected
    // modifier.
    EXPECT_EQ(setting("Session Options\\Last Modifiers\\" + unique("Weather")), unique("Rain"));
    auto text = all<game::ui::TextDisplay>();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back()->text, "Wet.");
    // A release outside picks nothing; inside picks the tile.
    press(tiles()[1], false);
    EXPECT_EQ(setting("Session Options\\Last Modifiers\\" + unique("Weather")), unique("Rain"));
    press(tiles()[1]);
    EXPECT_EQ(setting("Session Options\\Last Modifiers\\" + unique("Weather")), unique("Sun"));
    // Sun was set up without a description, so the panel shows its fallback text.
    EXPECT_EQ(all<game::ui::TextDisplay>().back()->text, "Description Unavailable");

    // Weapons was never opened, yet Weapon0 is handed over as its preselected choice. The callback
    // runs within the click, without an update.
    click("Next");
    EXPECT_EQ(started, 1);
    EXPECT_EQ(session->modifier_guids, (std::vector<qb::Guid>{m.object("Weapon0").info().guid, m.object("Sun").info().guid}));
    click("Next");
    EXPECT_EQ(started, 1) << "a second Next does nothing";
}

TEST_F(SessionSettings, TheSummaryStripKeepsCastOrderAndMarksMissingChoices) {
    launch();
    update(3);
    game::ui::Canvas* strip = summary_strip();
    ASSERT_NE(strip, nullptr);
    // The casts have their preselected choices from the start, before either panel is opened.
    EXPECT_EQ(red_marks(*strip), 0) << "both casts have a choice";
    // Tile 1 is the second offered cast, whatever the row order.
    const float step = apps.current->gui->vx(40), margin = apps.current->gui->vx(10);
    // The tiles are centred as a group, with the spare width never below 0. With a step of 40, a
    // margin of 10 and a width of 290, the group takes 90, half of the remaining 200 is 100, and
    // the margin puts tile 0 at 110. Adding 40 + 1 lands just inside tile 1.
    const float width = strip->rect[2] - strip->rect[0];
    const float left = strip->rect[0] + margin + std::max(0.0f, (width - (2 * step + margin)) / 2);
    strip->on_mouse_up(left + step + 1, (strip->rect[1] + strip->rect[3]) / 2, true);
    EXPECT_EQ(cast_list()->selected, 1);
    apps.current->gui->layout();
    EXPECT_EQ(tiles().size(), 2u) << "the Weather panel";
}

// Opening the Weapons panel has already stored its pick, and Back does not take that away. What
// Back leaves out is the master's modifier set and the start of the session.
TEST_F(SessionSettings, BackLeavesTheSessionUnbegunAndStoresNoModifiers) {
    launch();
    update(3);
    cast_list()->select(0, true);
    click("Back");
    EXPECT_FALSE(session->requirements_pending);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(stored_modifiers(), "<none>");
    EXPECT_EQ(setting("Session Options\\Last Modifiers\\" + unique("Weapons")), unique("Weapon0"));
}

TEST_F(SessionSettings, AHostedSessionLocksTheArenasThePlayerUnticks) {
    // The list of arenas with check marks is looked for in a hosted session, so the flag has to
    // change before launch().
    session->single_player = false;
    launch();
    update(3);
    List* arenas = nullptr;
    for (List* l : all<List>())
        if (!l->rows.empty() && l->rows.front().cells.front() == "Arch") arenas = l;
    ASSERT_NE(arenas, nullptr);
    ASSERT_EQ(arenas->rows.size(), 2u);
    EXPECT_EQ(arenas->rows[1].cells.front(), "Pit");
    ASSERT_NE(arenas->rows[1].check, nullptr);
    EXPECT_EQ(*arenas->rows[1].check, 1);
    const qb::ObjectRef pit = m.object("Pit");
    *arenas->rows[1].check = 0;
    update(1);
    // For this call false means that the player has unticked the arena and true that it is ticked.
    // The page notices the changed mark during an update, not when the value is written.
    EXPECT_FALSE(game::description_locked(*m, pit, 65535)) << "id recorded: locked by the player";
    *arenas->rows[1].check = 1;
    update(1);
    EXPECT_TRUE(game::description_locked(*m, pit, 65535));
}

TEST_F(SessionSettings, RememberedModifiersLoadOnceEach) {
    const qb::Guid a = m.object("Weapon1").info().guid;
    // The same guid twice, stored before the launch that reads it. It must be loaded, reported and
    // handed over only once.
    m->settings["Session\\Modifiers\\" + guid_key("Duel")] = game::guid_pool_value({a, a});
    testkit::ScopedEnv trace("TARNEK_DEBUG_SESSION", "1");
    testing::internal::CaptureStderr();
    launch();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[session] Choose Cast loads " + game::guid_string(a) + " (Weapon1)\n");
    // Checked before any update: remembered modifiers reach the session during the launch call
    // itself, ahead of the page.
    EXPECT_EQ(session->modifier_guids, (std::vector<qb::Guid>{a}));
}

// Laser both belongs to Weapons and provides it, so once it is loaded the requirement of "Duel" is
// met and the page has nothing left to ask.
class QuickStart : public SessionSettings {
protected:
    QuickStart()
        : SessionSettings({{.name = "Laser", .casts = {"Weapons"}, .class_path = "Description\\SessionModifier",
                            .provides = {"Weapons"}}}) {}
};

TEST_F(QuickStart, RememberedModifiersThatMeetTheMasterStartWithoutThePage) {
    // Set before the launch, but not enough alone: with nothing remembered the requirement is
    // still open and the page has to be shown.
    apps.resume_sections = true;
    launch();
    update(3);
    EXPECT_EQ(started, 0) << "nothing remembered: the page shows";
    EXPECT_NE(dynamic_cast<game::ui::SessionSettings*>(apps.current.get()), nullptr);
    click("Next");
    EXPECT_EQ(started, 1);
    EXPECT_EQ(stored_modifiers(), game::guid_pool_value({m.object("Laser").info().guid}));

    // The next launch finds them remembered.
    session = game::start_session(*m, {});
    session->master_description = m->global_object(m.object("Duel"));
    apps.resume_sections = true;
    // Still returns false although Laser is loaded at once: the start comes with the updates that
    // follow, not from within this call.
    ASSERT_FALSE(apps.satisfy_master_requirements(*session, [this] { ++started; }));
    EXPECT_EQ(session->modifier_guids, (std::vector<qb::Guid>{m.object("Laser").info().guid}));
    update(3);
    // One start from the click on Next and one from the remembered modifiers.
    EXPECT_EQ(started, 2);
    EXPECT_EQ(dynamic_cast<game::ui::SessionSettings*>(apps.current.get()), nullptr) << "never shown";
}

// Replaces the default list with thirteen weapons, Weapon3 being the default, so the Weather cast
// is offered without a single modifier.
class ManyModifiers : public SessionSettings {
protected:
    ManyModifiers() : SessionSettings(weapons(13, 3)) {}
};

TEST_F(ManyModifiers, TwelveTilesAndTheDefaultPicked) {
    launch();
    update(3);
    cast_list()->select(0, true);
    apps.current->gui->layout();
    auto shown = tiles();
    // The panel shows at most twelve tiles, so Weapon12 has none. Tile 6 begins the second row:
    // the same left edge as tile 0, but further down.
    ASSERT_EQ(shown.size(), 12u);
    EXPECT_EQ(setting("Session Options\\Last Modifiers\\" + unique("Weapons")), unique("Weapon3"));
    // Two rows of six, the same size.
    EXPECT_EQ(shown[6]->rect[0], shown[0]->rect[0]);
    EXPECT_GT(shown[6]->rect[1], shown[0]->rect[1]);
    // A remembered thirteenth is preselected but cannot be shown: opening
    // the panel picks tile 0.
    m->settings["Session Options\\Last Modifiers\\" + unique("Weapons")] = unique("Weapon12");
    // The page must be left and asked for again, because the remembered choice is taken up when
    // the page opens.
    click("Back");
    session->requirements_pending = false;
    launch();
    update(3);
    cast_list()->select(0, true);
    EXPECT_EQ(setting("Session Options\\Last Modifiers\\" + unique("Weapons")), unique("Weapon0"));
}

TEST_F(ManyModifiers, ACastWithoutModifiersIsMarkedRedAndHandsNothing) {
    launch();
    update(3);
    game::ui::Canvas* strip = summary_strip();
    ASSERT_NE(strip, nullptr);
    // The one mark belongs to Weather, which has nothing to choose from; Weapons has its default.
    // The missing choice does not hold up Next, it only adds no guid.
    EXPECT_EQ(red_marks(*strip), 1);
    click("Next");
    EXPECT_EQ(session->modifier_guids, (std::vector<qb::Guid>{m.object("Weapon3").info().guid}));
}

}  // namespace
