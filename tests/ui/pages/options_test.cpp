/*
 * Checks the options page section by section: what each panel shows, when it writes to the
 * settings, and what reaches the running game. A test opens a section with a mouse click, changes
 * widgets, and compares the stored strings in the settings with the live state in apps or
 * in_force. Edits in text fields are stored when the panel is committed, by clicking a section or
 * by Back, and are lost if the page is left another way. Some widgets are instead stored during a
 * frame, so update() and layout() calls between steps matter.
 */
#include <gtest/gtest.h>

#include "game/world/world.h"
#include "page_driver.h"
#include "render/render_options.h"
#include "ui/containers.h"
#include "ui/dialogs.h"
#include "ui/edit.h"
#include "ui/list.h"
#include "ui/painter.h"
#include "ui/slider.h"

namespace {

using game::ui::Button;
using game::ui::Combo;
using game::ui::Edit;
using game::ui::List;
using pages_test::Lines;

class Options : public pages_test::PageDriver, public ::testing::Test {
protected:
    // Key names are replaced by a fixed scheme, where scancode 44 reads "Space" and 20 would read
    // "#20", so the key lists do not depend on the platform. The hooks are set before the options
    // page is shown. The main menu goes below it to give Back a page to return to.
    explicit Options(const testkit::MenuSetup& setup = {}) : PageDriver(setup) {
        apps.key_name = [](int scancode) { return scancode == 44 ? std::string("Space") : "#" + std::to_string(scancode); };
        testkit::wire_render_options(apps, in_force);
        show(apps.main_menu());
        show(apps.options_menu());
    }
    // Opens a section and lays the panel out as a frame would.
    void open(const std::string& section) {
        click(section);
        // Widgets need their rectangles before a test can aim at them, as the slider test does
        // with rect.
        apps.current->gui->layout();
    }
    // Replaces the whole content of a field. The caret and anchor are reset along with the text,
    // since they would otherwise point past the end of the emptied string. The text arrives in a
    // single call, and the tests for length limits expect a string that is too long to be refused
    // whole, leaving the field empty.
    void type(Edit* e, const std::string& s) {
        apps.current->gui->set_focus(e);
        e->text.clear();
        e->caret = e->anchor = 0;
        apps.text(s);
    }
    // Takes the first cell of each row, which holds the action or key name in the control lists.
    std::vector<std::string> rows(const List* list) const {
        std::vector<std::string> out;
        for (const auto& r : list->rows) out.push_back(r.cells.front());
        return out;
    }

    render::RenderOptions in_force;  // the front end's
};

TEST_F(Options, SectionsAndBackWithItsEscape) {
    EXPECT_EQ(control_names(), (Lines{"Control", "Video", "Audio", "Gameplay", "Network", "Back"}));
    EXPECT_EQ(apps.current->controls.back().hotkeys, (std::vector<int>{27}));
    open("Audio");
    EXPECT_NE(text("Audio Settings"), nullptr);
    // With the key erased, its value can only come back if the panel is committed; the same trick
    // is used for each commit below.
    m->settings.erase("Audio\\Music Volume");
    // The same section again commits and keeps the panel as it is.
    game::ui::Text* title = text("Audio Settings");
    click("Audio");
    EXPECT_EQ(setting("Audio\\Music Volume"), "0.600000");
    // The same pointer shows that the title widget was kept and not built anew.
    EXPECT_EQ(text("Audio Settings"), title);
    // Another section commits the open one before replacing it.
    m->settings.erase("Audio\\SFX Volume");
    open("Video");
    EXPECT_EQ(setting("Audio\\SFX Volume"), "1.000000");
    EXPECT_EQ(text("Audio Settings"), nullptr);
    EXPECT_NE(text("Video Options"), nullptr);
    // Escape is Back: it commits and returns to the page below.
    open("Audio");
    m->settings.erase("Audio\\SFX Volume");
    apps.key(27, 41);
    EXPECT_EQ(setting("Audio\\SFX Volume"), "1.000000");
    update(3);
    EXPECT_EQ(apps.current, apps.main_menu());
}

TEST_F(Options, LeavingOtherwiseDropsTheEditsOfTheOpenPanel) {
    open("Network");
    type(value_of<Edit>("Server Name"), "Mine");
    open("Gameplay");  // commits the network panel
    EXPECT_EQ(setting("Network\\Server Name"), "Mine");
    type(value_of<Edit>("Player Name"), "Nobody");
    // Switches pages directly instead of through Back, so the open gameplay panel gets no commit.
    apps.set_next(apps.main_menu(), false);
    update(3);
    EXPECT_EQ(apps.current, apps.main_menu());
    EXPECT_EQ(setting("Network\\Player Name"), "<none>");
    // Coming back starts with no panel open.
    show(apps.options_menu());
    EXPECT_EQ(text("Game Settings"), nullptr);
}

// ---- controls -----------------------------------------------------------------------------

TEST_F(Options, ControlsShowAssignRemoveAndRestoreKeys) {
    open("Control");
    List* actions = nullptr;
    List* keys = nullptr;
    // The panel has two lists; the one not titled "Actions" is taken as the key list.
    for (List* l : all<List>()) (l->title == "Actions" ? actions : keys) = l;
    ASSERT_NE(actions, nullptr);
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(rows(actions).size(), 11u);
    EXPECT_TRUE(button("Assign")->disabled) << "no action selected";
    actions->select(8, true);  // Jump
    EXPECT_EQ(rows(keys), (Lines{"Space"}));
    EXPECT_FALSE(button("Assign")->disabled);
    EXPECT_TRUE(button("Remove")->disabled) << "until the key row is selected";
    keys->select(0, true);
    button("Remove")->click();
    // A removed key is stored as scancode 0 and the setting itself stays, which is why the key
    // list is empty afterwards.
    EXPECT_EQ(setting("Controls\\Jump"), "0");
    EXPECT_TRUE(rows(keys).empty());
    EXPECT_TRUE(button("Remove")->disabled);

    // Assign takes the next key's scancode; Escape too; scancode 0 binds
    // nothing but still ends the capture.
    const struct {
        // The scancode is what gets stored, not the key code. In the last case 0 arrives, so the
        // 41 from the case before must survive.
        int key, scancode;
        const char* stored;
    } presses[] = {{'q', 20, "20"}, {27, 41, "41"}, {0, 0, "41"}};
    for (const auto& p : presses) {
        button("Assign")->click();
        // The capture is a popup, which takes the next key before the page can treat it as a
        // hotkey.
        ASSERT_EQ(apps.current->gui->popups.size(), 1u);
        apps.key(p.key, p.scancode);
        apps.current->gui->layout();
        EXPECT_TRUE(apps.current->gui->popups.empty());
        EXPECT_EQ(setting("Controls\\Jump"), p.stored);
        EXPECT_EQ(apps.current, apps.options_menu()) << "Escape in the capture is a key, not Back";
    }
    button("Set Defaults")->click();
    for (const auto& a : game::ui::AppManager::actions())
        EXPECT_EQ(setting(std::string("Controls\\") + a.name), std::to_string(a.scancode)) << a.name;
    // Jump is back at its default scancode 44, which the fixture's key_name turns into "Space".
    EXPECT_EQ(rows(keys), (Lines{"Space"}));
    EXPECT_TRUE(button("Remove")->disabled);
}

// ---- video --------------------------------------------------------------------------------

TEST_F(Options, VideoDefaultsWriteAllKeysAndApplyOnlyWhatDiffers) {
    // Neither listed size is the 800 x 600 in force. The combo is expected to add it and to sort
    // by size, giving 640, 800, 1024 with index 1 current.
    apps.resolutions = {{1024, 768}, {640, 480}};
    apps.apply_settings();
    open("Video");
    for (const char* name : {"Lights", "Reflections", "Glow", "Bump Mapping", "High Detail Geometry"})
        EXPECT_TRUE(button(name)->on) << name;
    EXPECT_EQ(value_of<Combo>("Shadows")->current, 0);
    EXPECT_EQ(value_of<Combo>("BitsPerPixel")->current, 1);
    Combo* sizes = value_of<Combo>("Resolutions");
    EXPECT_EQ(sizes->items, (Lines{"640 x 480", "800 x 600", "1024 x 768"}));
    EXPECT_EQ(sizes->current, 1);
    EXPECT_EQ(value_of<Combo>("Texture Detail")->current, 1);
    // After one frame the defaults shown in the panel are present in the settings, although nobody
    // has picked them.
    update(1);
    EXPECT_EQ(setting("Preferences\\Renderer\\Resolution X"), "800");
    EXPECT_EQ(setting("Preferences\\Renderer\\Texture Mip Map"), "1");
    EXPECT_TRUE(button("Apply")->disabled);

    // A switch enables Apply; switching it back disables it again.
    button("Glow")->click();
    update(1);
    EXPECT_FALSE(button("Apply")->disabled);
    // The setting changes before Apply is pressed; in_force follows only after Apply, as the check
    // of in_force.glow below shows. Apply is enabled while the two differ.
    EXPECT_EQ(setting("Preferences\\Renderer\\Glow Enabled"), "0");
    button("Glow")->click();
    update(1);
    EXPECT_TRUE(button("Apply")->disabled);
    button("Glow")->click();
    update(1);
    button("Apply")->click();
    update(1);
    EXPECT_EQ(in_force.glow, 0);
    update(1);
    EXPECT_TRUE(button("Apply")->disabled);

    // The screen mode is stored for the next start, with one notice per run.
    sizes->set(2, true);
    update(1);
    EXPECT_EQ(setting("Preferences\\Renderer\\Resolution X"), "1024");
    // dismiss() returns the titles it closes, so this also proves that there was exactly one
    // notice.
    EXPECT_EQ(dismiss(), (Lines{"Video Options"}));
    // A second change to the screen mode must stay silent, and so must reopening the panel through
    // another section.
    value_of<Combo>("BitsPerPixel")->set(0, true);
    update(1);
    open("Audio");
    open("Video");
    update(1);
    EXPECT_TRUE(titles().empty());
    EXPECT_EQ(in_force.resolution_x, 800) << "the running mode stays";
}

TEST_F(Options, AShadowTypeOutOfRangeIsKeptUntilPicked) {
    // The combo takes over the stored number as it is, so its current index may lie beyond its
    // items. Frames that pass without a pick must not replace the setting.
    m->settings["Preferences\\Renderer\\Shadow Type"] = "7";
    open("Video");
    apps.current->gui->layout();
    EXPECT_EQ(value_of<Combo>("Shadows")->current, 7) << "shows nothing";
    update(2);
    EXPECT_EQ(setting("Preferences\\Renderer\\Shadow Type"), "7");
}

// ---- audio --------------------------------------------------------------------------------

TEST_F(Options, AudioSlidersActAtOnceAndStoreSixDecimals) {
    open("Audio");
    // The labels are percentages: the default music volume of 0.6 reads 60 and the sound volume of
    // 1.0 reads 100.
    EXPECT_NE(text("60"), nullptr);
    EXPECT_NE(text("100"), nullptr);
    auto sliders = all<game::ui::Slider>();
    ASSERT_EQ(sliders.size(), 2u);
    game::ui::Slider* music = sliders[0];
    // Pressing 50 units left of the slider's edge must give 0 and not a negative volume. No frame
    // runs before the checks, since the sliders act at once.
    music->mouse_down(music->rect[0] - 50, music->rect[1], 1);
    music->mouse_up(0, 0, true);
    EXPECT_EQ(apps.music_volume, 0.0f);
    EXPECT_EQ(setting("Audio\\Music Volume"), "0.000000");
    EXPECT_NE(text("0"), nullptr);
    game::ui::Slider* sound = sliders[1];
    // The middle between the left and right edge gives 0.5, stored as "0.500000" and shown as 50.
    sound->mouse_down((sound->rect[0] + sound->rect[2]) / 2, sound->rect[1], 1);
    sound->mouse_up(0, 0, true);
    EXPECT_EQ(setting("Audio\\SFX Volume"), "0.500000");
    EXPECT_EQ(apps.sfx_volume, 0.5f);
    EXPECT_NE(text("50"), nullptr);
}

// ---- gameplay -----------------------------------------------------------------------------

class Gameplay : public Options {
protected:
    // Ann, Bob and Cy are the pilots a slot can offer; Dee is unavailable and Eve is locked, so
    // neither may appear. Tank occurs twice to check that a name is offered once.
    Gameplay()
        : Options({.descriptions = {{.name = "Ann", .class_path = "Description\\Pilot"},
                                    {.name = "Bob", .class_path = "Description\\Pilot"},
                                    {.name = "Cy", .class_path = "Description\\Pilot"},
                                    {.name = "Dee", .class_path = "Description\\Pilot", .available = false},
                                    {.name = "Eve", .locked = true, .class_path = "Description\\Pilot"},
                                    {.name = "Tank", .class_path = "Description\\Creature\\Fighter"},
                                    {.name = "Tank", .class_path = "Description\\Creature\\Fighter"},
                                    {.name = "Wasp", .class_path = "Description\\Creature\\Fighter"}}}) {}
    // Recognises pilot combos by their first item, Ann, and returns the pilot picked in each.
    // Slots beyond the count are not found, so the length of the result is the number of slots
    // shown. at() throws if a combo's index is out of range.
    std::vector<std::string> slot_pilots() {
        std::vector<std::string> out;
        for (Combo* c : all<Combo>())
            if (!c->items.empty() && c->items.front() == "Ann") out.push_back(c->items.at(std::size_t(c->current)));
        return out;
    }
    // Slot choices are stored by guid, not by name.
    std::string guid(const std::string& name) const { return m.object(name).info().guid.str(); }
};

TEST_F(Gameplay, SlotsDefaultInTurnAndFollowTheCount) {
    m->settings["AutoPopulate\\Fighter1"] = guid("Tank");
    // A guid that matches nothing must fall back to the slot's default pilot, which for slot 4 is
    // Bob.
    m->settings["AutoPopulate\\Pilot4"] = "no such guid";
    open("Gameplay");
    Combo* count = value_of<Combo>("Auto Populate With AIs");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->current, 0);
    // The choices run from 0 to 20 players, hence 21 items, and an item's index equals its count.
    EXPECT_EQ(count->items.size(), 21u);
    EXPECT_EQ(count->items[3], "3 Players");
    count->set(5, true);
    update(1);
    EXPECT_EQ(setting("AutoPopulate\\Num"), "5");
    apps.current->gui->layout();
    // Defaults go round the three pilots by slot number: slot 3 starts over with Ann, and slot 4
    // gives Bob.
    EXPECT_EQ(slot_pilots(), (Lines{"Ann", "Bob", "Cy", "Ann", "Bob"}));
    for (Combo* c : all<Combo>()) {
        if (!c->items.empty() && c->items.front() == "Tank") {
            EXPECT_EQ(c->items, (Lines{"Tank", "Wasp"}));
        }
    }
    count->set(0, true);
    update(1);
    apps.current->gui->layout();
    EXPECT_EQ(setting("AutoPopulate\\Num"), "0");
    EXPECT_TRUE(slot_pilots().empty());
    // Every slot is written, hidden or not.
    click("Gameplay");
    EXPECT_EQ(setting("AutoPopulate\\Pilot0"), guid("Ann"));
    EXPECT_EQ(setting("AutoPopulate\\Pilot4"), guid("Bob"));
    // 19 modulo 3 is 1, which is Bob, even though this slot was not shown at any count used here.
    EXPECT_EQ(setting("AutoPopulate\\Pilot19"), guid("Bob"));
    // By turn slot 1 would get Wasp, as slot 3 does with 3 modulo 2, so Tank here proves that the
    // stored guid wins.
    EXPECT_EQ(setting("AutoPopulate\\Fighter1"), guid("Tank")) << "the stored choice";
    EXPECT_EQ(setting("AutoPopulate\\Fighter3"), guid("Wasp"));
    EXPECT_EQ(setting("Gamepley\\Record Session"), "0");
}

TEST_F(Gameplay, AStoredCountAboveTwentyIsClampedOnTheFirstFrame) {
    // The combo shows the limit of 20 as soon as the panel opens, while the stored 25 is corrected
    // by the frame that follows.
    m->settings["AutoPopulate\\Num"] = "25";
    m->ai_difficulty = 9;
    open("Gameplay");
    EXPECT_EQ(value_of<Combo>("Auto Populate With AIs")->current, 20);
    update(1);
    EXPECT_EQ(setting("AutoPopulate\\Num"), "20");
    apps.current->gui->layout();
    EXPECT_EQ(slot_pilots().size(), 20u);
    // A name longer than twenty characters cannot be typed.
    type(value_of<Edit>("Player Name"), std::string(21, 'n'));
    EXPECT_EQ(value_of<Edit>("Player Name")->text, "");
    type(value_of<Edit>("Player Name"), "Robo");
    button("Recordings")->click();
    // Runs the combo's per-frame step by hand, so that the difficulty of 9 is shown to survive it
    // as well as the commit by Back.
    value_of<Combo>("AI Difficulty")->pre_draw();
    click("Back");
    EXPECT_EQ(setting("Network\\Player Name"), "Robo");
    EXPECT_EQ(setting("Gamepley\\Record Session"), "1");
    EXPECT_EQ(setting("AI Difficulty"), "9") << "written back unchanged";
}

// ---- network ------------------------------------------------------------------------------

TEST_F(Options, NetworkShowsWhatTheEngineUsesAndBackKeepsIt) {
    open("Network");
    // Nothing is stored at this point, so the fields show defaults, and Back then writes those
    // same values out.
    EXPECT_EQ(value_of<Edit>("Server Name")->text, "");
    EXPECT_TRUE(button("LAN Only")->on);
    EXPECT_EQ(value_of<Edit>("Listener Port")->text, "2002");
    EXPECT_EQ(value_of<Edit>("Max Players")->text, "16");
    EXPECT_EQ(value_of<Combo>("Connection")->current, 3) << "16000 is ISDN";
    EXPECT_EQ(value_of<Edit>("Bytes Per Second")->text, "16000");
    update(1);
    // The rate belongs to a preset, so the field is locked; only Custom, at index 0, leaves it
    // editable.
    EXPECT_TRUE(value_of<Edit>("Bytes Per Second")->disabled);
    click("Back");
    EXPECT_EQ(setting("Network\\LAN Only"), "1");
    EXPECT_EQ(setting("Network\\Winsock\\Listener Port"), "2002");
    EXPECT_EQ(setting("Network\\Max Clients"), "16");
    EXPECT_EQ(setting("Network\\Winsock\\Maximum Outgoing Bytes"), "16000");
    EXPECT_EQ(setting("Network\\Server Password"), "");
}

TEST_F(Options, NetworkPresetsFieldsAndMaskedPasswords) {
    // One byte more than the ISDN preset of 16000 matches no preset, so the connection must read
    // as Custom.
    m->settings["Network\\Winsock\\Maximum Outgoing Bytes"] = "16001";
    open("Network");
    Combo* connection = value_of<Combo>("Connection");
    Edit* rate = value_of<Edit>("Bytes Per Second");
    EXPECT_EQ(connection->current, 0);
    update(1);
    EXPECT_FALSE(rate->disabled);
    connection->set(5, true);
    update(1);
    EXPECT_EQ(rate->text, "187500");
    EXPECT_TRUE(rate->disabled);
    connection->set(0, true);
    update(1);
    EXPECT_EQ(rate->text, "187500") << "Custom keeps the last rate, editable";
    EXPECT_FALSE(rate->disabled);
    // An empty field and a lone minus sign hold no number; both are committed as "0" below.
    type(value_of<Edit>("Listener Port"), "");
    type(value_of<Edit>("Max Players"), "-");
    Edit* password = value_of<Edit>("Server Password");
    type(password, std::string(16, 'p'));
    EXPECT_EQ(password->text, "") << "at most fifteen characters";
    type(password, "hunter2");
    type(value_of<Edit>("Admin Password"), "sesame");
    std::vector<game::ui::DrawItem> items;
    // Painting uses the rectangles set by layout(), so layout comes first. The items hold the text
    // as drawn, where neither password may appear.
    apps.current->gui->layout();
    apps.current->gui->paint(items);
    for (const auto& item : items) {
        EXPECT_EQ(item.text.find("hunter2"), std::string::npos);
        EXPECT_EQ(item.text.find("sesame"), std::string::npos);
    }
    // One star stands for each character, so the server password of seven characters gives seven
    // stars.
    EXPECT_NE(std::find_if(items.begin(), items.end(), [](const auto& i) { return i.text == "*******"; }), items.end());
    click("Network");
    EXPECT_EQ(setting("Network\\Winsock\\Listener Port"), "0");
    EXPECT_EQ(setting("Network\\Max Clients"), "0");
    EXPECT_EQ(setting("Network\\Winsock\\Maximum Outgoing Bytes"), "187500");
    // The mask affects drawing only; the settings receive the text as typed.
    EXPECT_EQ(setting("Network\\Server Password"), "hunter2");
    EXPECT_EQ(setting("Network\\Remote Admin Password"), "sesame");
}

}  // namespace
