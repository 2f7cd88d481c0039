// Settings, bindings and renderer options; notifications and the remote
// administration password; the menu commands; the page base's own rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "game/session/session_life.h"
#include "game/world/descriptions.h"
#include "game/world/game_object.h"
#include "game/world/session_records.h"
#include "game/world/world.h"
#include "testkit/menu_kit.h"
#include "ui/app_manager.h"
#include "ui/dialogs.h"
#include "ui/keys.h"

namespace {

using game::ui::AppManager;
using game::ui::DescriptionSelector;
using game::ui::UIManager;
using Lines = std::vector<std::string>;

// ---- settings ---------------------------------------------------------------------

TEST(Settings, AnEmptyMapGivesTheDefaults) {
    // With nothing stored, binding() falls back to a built-in code for each action, and the
    // expected list is in the order of actions(). Index 8 is Jump with 44, the pair that the next
    // test changes and restores.
    testkit::MenuWorld m;
    AppManager apps(*m);
    std::vector<int> bindings;
    for (std::size_t i = 0; i < AppManager::actions().size(); ++i) bindings.push_back(apps.binding(i));
    EXPECT_EQ(bindings, (std::vector<int>{82, 81, 80, 79, 4, 22, 29, 27, 44, 225, 6}));
    EXPECT_STREQ(AppManager::actions()[8].name, "Jump");
    // A value other than the default is planted first, so the 0 expected below proves that
    // apply_settings() writes the default and does not merely leave the field as it was.
    m->ai_difficulty = 7;
    apps.apply_settings();
    EXPECT_EQ(apps.music_volume, 0.6f);
    EXPECT_EQ(apps.sfx_volume, 1.0f);
    EXPECT_EQ(m->ai_difficulty, 0);
    EXPECT_EQ(apps.render, AppManager::RenderOptions{});
    EXPECT_EQ(apps.stored, AppManager::RenderOptions{});
    EXPECT_EQ(apps.renderer.serial, 1u);
    EXPECT_TRUE(m->high_detail());
}

// Text is read as a floating-point prefix and then cut toward zero: "2.9" gives 2, "-1.5" gives -1
// and "3abc" gives 3. Text that starts with no number gives 0. A value that does not fit, such as
// "nan" or "1e12", becomes the lowest 32-bit integer and does not wrap.
TEST(Settings, NumbersAreReadAsTheSettingsFileWritesThem) {
    struct Case {
        const char* text;
        std::int32_t difficulty;
    };
    const Case cases[] = {
        {"2.9", 2}, {"-1.5", -1}, {"", 0}, {"3abc", 3}, {"abc", 0}, {"nan", std::numeric_limits<std::int32_t>::min()},
        {"1e12", std::numeric_limits<std::int32_t>::min()},
    };
    testkit::MenuWorld m;
    AppManager apps(*m);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        m->settings["AI Difficulty"] = c.text;
        apps.apply_settings();
        EXPECT_EQ(m->ai_difficulty, c.difficulty);
    }
    m->settings["Controls\\Jump"] = "none";
    EXPECT_EQ(apps.binding(8), 0) << "a text without digits is 0, not the default";
    // set_binding() writes straight into the settings map, as plain decimal text, so the change
    // can be read back there without a separate save.
    apps.set_binding(8, 44);
    EXPECT_EQ(m->settings.at("Controls\\Jump"), "44");
    m->settings["Audio\\Music Volume"] = "0.25";
    m->settings["Preferences\\Renderer\\Glow Enabled"] = "0";
    // This option ends up in the world as high_detail() and not in the renderer, unlike the glow
    // flag above it. One apply_settings() call therefore updates the manager, the renderer and the
    // world.
    m->settings["Preferences\\Renderer\\High Quality Geometry Enabled"] = "0";
    m->settings["Preferences\\Renderer\\Resolution X"] = "1600";
    apps.apply_settings();
    EXPECT_EQ(apps.music_volume, 0.25f);
    EXPECT_FALSE(apps.renderer.glow);
    EXPECT_FALSE(m->high_detail());
    EXPECT_EQ(apps.render.resolution_x, 1600);
}

// apply_render() takes the new options except for those of the screen mode. Asked for a width of
// 1280 and a bit depth of 0, it stays at 800 and 1, while shadows, bump mapping and texture detail
// change at once and are passed on to the renderer.
TEST(Settings, ApplyingRenderOptionsKeepsTheScreenMode) {
    testkit::MenuWorld m;
    AppManager apps(*m);
    AppManager::RenderOptions o;
    o.resolution_x = 1280;
    o.bit_depth = 0;
    o.shadow_type = 2;
    o.bump_mapping = 0;
    o.mip_map = 3;
    // The serial is compared with its earlier value because one apply_render() must raise it by
    // exactly one, however many options changed.
    const std::uint32_t serial = apps.renderer.serial;
    apps.apply_render(o);
    EXPECT_EQ(apps.render.resolution_x, 800);
    EXPECT_EQ(apps.render.bit_depth, 1);
    EXPECT_EQ(apps.render.shadow_type, 2);
    EXPECT_EQ(apps.renderer.shadow_type, 2);
    EXPECT_FALSE(apps.renderer.bump_mapping);
    EXPECT_EQ(apps.renderer.texture_detail, 3);
    EXPECT_EQ(apps.renderer.serial, serial + 1);
    // save() writes the values held by o itself, not those in use, so the stored width is 1280
    // although the running one is still 800. A later apply_settings() does take the width from the
    // map, as the previous test shows with 1600.
    o.save(apps);
    EXPECT_EQ(m->settings.at("Preferences\\Renderer\\Resolution X"), "1280");
    EXPECT_EQ(m->settings.at("Preferences\\Renderer\\Shadow Type"), "2");
    // The fresh object starts from defaults that differ from o, so equality after from_registry()
    // shows that the changed fields made the round trip through the settings text.
    AppManager::RenderOptions back;
    back.from_registry(apps);
    EXPECT_EQ(back, o);
}

// ---- notifications -------------------------------------------------------------------

TEST(Notifications, ThreeNoticesPauseUntilTheThirdCloses) {
    testkit::MenuWorld m;
    AppManager apps(*m);
    EXPECT_EQ(apps.notification_gui(), nullptr);
    apps.notify("One", "first");
    apps.notify("Two", "second");
    // not_ported() goes through the same queue as notify(): its argument becomes the title and the
    // text is fixed.
    apps.not_ported("Join Game");
    EXPECT_EQ(apps.notifications.back().text, "This screen has not been ported yet.");
    Lines shown;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(apps.autopaused()) << i;
        game::ui::Gui* layer = apps.notification_gui();
        ASSERT_NE(layer, nullptr);
        // Three notices are waiting, yet the layer holds a single popup. The front of the queue is
        // the one on screen, and closing it lets the next one take its place.
        ASSERT_EQ(layer->popups.size(), 1u);
        shown.push_back(apps.notifications.front().title);
        // Each Return closes one notice. The pause has to hold through all three rounds and end
        // only when the queue is empty, which is checked after the loop.
        apps.key(game::ui::keys::kReturn, 40);  // the dialog's OK
    }
    EXPECT_EQ(shown, (Lines{"One", "Two", "Join Game"}));
    EXPECT_FALSE(apps.autopaused());
    EXPECT_EQ(apps.notification_gui(), nullptr);
}

// The first argument tells whether the entry was confirmed. Only a confirmed password that differs
// from the stored one is written and announced, so the number of notices shows whether anything
// changed.
TEST(Notifications, TheAdministratorPasswordOfAServer) {
    testkit::MenuWorld m;
    AppManager apps(*m);
    const char* key = "Network\\Remote Admin Password";
    apps.admin_password_entered(false, "secret");
    // count() is used because operator[] would create the missing key and spoil the check.
    EXPECT_EQ(m->settings.count(key), 0u);
    apps.admin_password_entered(true, "secret");
    EXPECT_EQ(m->settings.at(key), "secret");
    ASSERT_EQ(apps.notifications.size(), 1u);
    EXPECT_EQ(apps.notifications[0].title, "Password Changed");
    EXPECT_EQ(apps.notifications[0].text.find("secret"), std::string::npos) << "the password is never shown";
    apps.admin_password_entered(true, "secret");
    EXPECT_EQ(apps.notifications.size(), 1u) << "the same password again changes nothing";
    apps.admin_password_entered(true, "");
    EXPECT_EQ(m->settings.at(key), "");
    EXPECT_EQ(apps.notifications.back().title, "Remote Administration Disabled");
    EXPECT_EQ(apps.notifications.back().text, "No password supplied, therefore remote administration will be disabled.");
}

// ---- menu commands -------------------------------------------------------------------

class Commands : public ::testing::Test {
protected:
    // A master is given as its name, the casts it belongs to, whether it is locked, whether it is
    // shown even so, and the casts it requires. The six differ in just these points, so each
    // filter in the menu sections leaves a different list.
    Commands()
        : m({.casts = {"SinglePlayerCast", "MultiPlayerCast", "OptionalSessionModifier", "Robots"},
             .member_casts = {{"Weather", {"OptionalSessionModifier"}}},
             .masters = {{"Arena Duel", {"SinglePlayerCast"}},
                         {"Locked Duel", {"SinglePlayerCast"}, true},
                         {"Shown Duel", {"SinglePlayerCast"}, true, true},
                         {"Net Duel", {"MultiPlayerCast"}},
                         {"Loose Duel", {}},
                         {"Demanding Duel", {}, false, false, {"Robots"}}}}),
          apps(*m) {
        apps.first_page = false;
    }
    // Reads the names from the page waiting in apps.next. If there is none, or it is of another
    // type, the cast yields null and a marker text comes back, so the comparison fails with a
    // readable message instead of a crash.
    std::vector<std::string> candidates() {
        std::vector<std::string> out;
        auto* chooser = dynamic_cast<DescriptionSelector*>(apps.next.get());
        if (!chooser) return {"(no chooser)"};
        for (const qb::ObjectRef& r : chooser->candidates) out.push_back(r.info().name);
        return out;
    }

    // The world must be declared before the manager, which is built on it: members are constructed
    // in this order and destroyed in reverse.
    testkit::MenuWorld m;
    AppManager apps;
};

TEST_F(Commands, CachedPagesAreMadeOnce) {
    auto main = apps.main_menu();
    EXPECT_EQ(apps.main_menu(), main);
    EXPECT_TRUE(main->root);
    EXPECT_FALSE(main->shows_frame);
    EXPECT_EQ(main->ui_object, "MainMenu");
    EXPECT_EQ(apps.quit_menu()->ui_object, "Quit");
    auto vcr = apps.vcr_controls();
    EXPECT_FALSE(vcr->pauses);
    EXPECT_FALSE(vcr->captures_keys);
    EXPECT_FALSE(vcr->discardable);
    EXPECT_TRUE(apps.recordings_menu()->root);
    // Only a raw pointer is kept, so the lines below depend on the manager still owning the page
    // once the returned pointer is gone.
    auto* help = dynamic_cast<DescriptionSelector*>(apps.help_menu().get());
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->next_text.empty());
    EXPECT_TRUE(help->tree);
    EXPECT_TRUE(help->candidates.empty()) << "no help cast in the data";
    game::GameObject* display = m->create_child(nullptr, "RulesDisplay", "UIManager\\RulesDisplay");
    auto rules = apps.rules_display(display);
    // The first page is still held by rules, so a new one cannot land at the same address and the
    // comparison is meaningful.
    EXPECT_NE(apps.rules_display(display), rules) << "a new page each time";
    EXPECT_EQ(rules->object, display);
    EXPECT_FALSE(rules->pauses);
    EXPECT_EQ(rules->ui_object, "SinglePlayerLoading");
}

// menu_select() places a chooser in apps.next, with candidates picked by section: 3 takes the
// single-player cast, 2 the multiplayer cast, and 4 and 5 take all masters. Sections 3, 4 and 5
// also set or clear resume_sections, which section 4 hands on to its page.
TEST_F(Commands, MenuSections) {
    apps.menu_select(3);
    EXPECT_EQ(candidates(), (Lines{"Arena Duel", "Shown Duel"})) << "locked masters are left out unless shown";
    auto* chooser = static_cast<DescriptionSelector*>(apps.next.get());
    EXPECT_EQ(chooser->name, "ChooseSesssionType");
    EXPECT_EQ(chooser->ui_object, "ChooserListNextBack");
    EXPECT_EQ(chooser->title, "Choose Match");
    EXPECT_EQ(chooser->heading, "Session Master");
    EXPECT_FALSE(apps.resume_sections);

    // The list keeps the order of the data and includes Loose Duel, which belongs to no cast, as
    // well as Locked Duel.
    apps.menu_select(4);
    EXPECT_TRUE(apps.resume_sections);
    EXPECT_EQ(candidates(), (Lines{"Arena Duel", "Locked Duel", "Shown Duel", "Net Duel", "Loose Duel", "Demanding Duel"}));
    EXPECT_TRUE(apps.next->resume);
    apps.menu_select(10);
    EXPECT_TRUE(apps.resume_sections) << "the join section leaves the mode alone";
    EXPECT_EQ(apps.notifications.back().title, "Join Game");
    apps.menu_select(5);
    EXPECT_FALSE(apps.resume_sections);
    EXPECT_EQ(candidates().size(), 6u) << "every master regardless of locks";
    apps.menu_select(2);
    EXPECT_EQ(candidates(), (Lines{"Net Duel"}));

    // Section 7 must leave the waiting page alone, so the same pointer is expected afterwards.
    auto before = apps.next;
    apps.menu_select(7);
    EXPECT_EQ(apps.next, before);
    // Locks are looked up when the section is chosen, so selecting it again after the unlock is
    // enough for Locked Duel to appear.
    game::unlock_description(*m, m.object("Locked Duel"), 0);
    apps.menu_select(3);
    EXPECT_EQ(candidates(), (Lines{"Arena Duel", "Locked Duel", "Shown Duel"}));
}

// Choosing a master calls apps.launch with that master and a flag that is true for the
// single-player section. Without a hook the choice only raises a notice, and the same chooser can
// be used again.
TEST_F(Commands, AChoiceGoesToTheLaunchHook) {
    apps.menu_select(3);
    auto chooser = std::dynamic_pointer_cast<DescriptionSelector>(apps.next);
    chooser->choose(apps, chooser->candidates[0]);
    EXPECT_EQ(apps.notifications.back().title, "Sessions") << "no launch hook";
    game::SessionState* started = nullptr;
    std::pair<std::string, bool> asked;
    apps.launch = [&](const qb::ObjectRef& master, bool single) {
        asked = {master.info().name, single};
        started = game::start_session(*m, {});
        return started;
    };
    chooser->choose(apps, chooser->candidates[0]);
    EXPECT_EQ(asked, (std::pair<std::string, bool>{"Arena Duel", true}));
    ASSERT_NE(started, nullptr);
    // The chooser records the handles of what the launch created, the info object first and then
    // the root, with 0 standing in when the session has no info object.
    EXPECT_EQ(chooser->made, (std::vector<std::uint32_t>{started->info ? started->info->handle : 0u, started->root->handle}));
    EXPECT_TRUE(chooser->completed || !chooser->ready);
}

// This session names no master with demands, so the answer is true and no page is made. The
// pending flag must not turn a met requirement into a refusal.
TEST_F(Commands, RequirementsMetOrAlreadyAskedMakeNoPage) {
    game::SessionState* s = game::start_session(*m, {});
    EXPECT_TRUE(apps.satisfy_master_requirements(*s, [] {}));
    EXPECT_EQ(apps.next, nullptr);
    s->requirements_pending = true;
    EXPECT_TRUE(apps.satisfy_master_requirements(*s, [] {})) << "met is met, asked or not";
}

// The first refusal opens a settings page, stores the callback in it and marks the session as
// pending. While that mark is set, further calls still return false but open nothing, so the
// player is not asked repeatedly.
TEST_F(Commands, UnmetRequirementsOpenTheSessionSettingsOnce) {
    game::SessionState* s = game::start_session(*m, {});
    s->master_description = m->global_object(m.object("Demanding Duel"));
    bool started = false;
    EXPECT_FALSE(apps.satisfy_master_requirements(*s, [&] { started = true; }));
    auto page = std::dynamic_pointer_cast<game::ui::SessionSettings>(apps.next);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->name, "SessionSettings");
    EXPECT_EQ(page->session.lock().get(), s);
    ASSERT_EQ(page->required.size(), 1u);
    EXPECT_EQ(page->required[0].info().name, "Robots");
    // The optional entries come from the members of the OptionalSessionModifier cast, which in
    // this fixture holds only Weather. The required ones come from the session's master.
    ASSERT_EQ(page->optional.size(), 1u);
    EXPECT_EQ(page->optional[0].info().name, "Weather");
    EXPECT_TRUE(s->requirements_pending);
    page->on_start();
    EXPECT_TRUE(started);
    // The page is taken out so that a null pointer after the second call proves no new one was
    // made.
    apps.next.reset();
    EXPECT_FALSE(apps.satisfy_master_requirements(*s, [] {}));
    EXPECT_EQ(apps.next, nullptr) << "asked once";
}

TEST_F(Commands, SetActiveEntersOnlyWhatWasInactive) {
    game::GameObject* o = m->create_child(nullptr, "Panel", "Actor");
    // A null object is accepted here and counts as inactive.
    AppManager::set_active(*m, nullptr, true);
    EXPECT_FALSE(AppManager::is_active(nullptr));
    EXPECT_TRUE(AppManager::is_active(o));
    const std::size_t roots = m->scene_roots.size();
    apps.set_active(o, true);
    EXPECT_EQ(m->scene_roots.size(), roots) << "already active: not entered again";
    apps.set_active(o, false);
    EXPECT_FALSE(AppManager::is_active(o));
    // Only the step from inactive to active enters the object into the scene, so compared with the
    // count before switching it off there is one root more.
    apps.set_active(o, true);
    EXPECT_TRUE(AppManager::is_active(o));
    EXPECT_EQ(m->scene_roots.size(), roots + 1);
    EXPECT_FALSE(apps.is_locked(m.object("Arena Duel")));
    EXPECT_TRUE(apps.is_locked(m.object("Locked Duel")));
}

// ---- the page base ---------------------------------------------------------------------

TEST(PageBase, CompletionRemoteRefreshAndMadeObjects) {
    testkit::MenuWorld m;
    AppManager apps(*m);
    // This page was never made active, so complete() closes the menu through the manager but
    // leaves completed unset.
    UIManager page("P", "Test");
    apps.closing = false;
    page.complete(apps);
    EXPECT_TRUE(apps.closing);
    EXPECT_FALSE(page.completed) << "not active: not marked completed";

    EXPECT_TRUE(page.update_required(123456));
    // A refused call must not move the remembered time. 2999 after the first call is too early,
    // and 3000 is enough only because it is still counted from 123456, not from the refused call.
    EXPECT_FALSE(page.update_required(123456 + 2999));
    EXPECT_TRUE(page.update_required(123456 + 3000));
    // The difference is taken in unsigned 32-bit arithmetic, so it survives the clock wrapping
    // round. From 0xFFFFFF00 to 0x100 is 512, which is too early; adding 3000 wraps to 2744 and is
    // due, although 2744 is the smaller number.
    page.last_update = 0xFFFFFF00u;
    EXPECT_FALSE(page.update_required(0x100));
    EXPECT_TRUE(page.update_required(0xFFFFFF00u + 3000));

    game::GameObject* made = m->create_child(nullptr, "Made", "Actor");
    // The second handle is there to show that begin() copes with one that does not belong to the
    // object made above.
    page.made = {made->handle, 0xDEAD};
    page.begin(apps);
    page.activate(apps);
    // begin() empties the list, as checked below, so the handle is put back to give deactivate()
    // something to keep.
    page.made = {made->handle};
    page.deactivate(apps);
    EXPECT_EQ(page.made.size(), 1u) << "kept until the next begin";
    EXPECT_FALSE(made->destroyed);
    page.begin(apps);
    EXPECT_TRUE(page.made.empty());
    // The destroyed flag is checked only after housekeeping() has run, not straight after begin().
    m->housekeeping();
    EXPECT_TRUE(made->destroyed);
}

}  // namespace
