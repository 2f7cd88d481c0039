// The front end's side of a replay: a recording that does not load starts
// nothing, and the transport page leaves the screen once its controls
// object is gone.
#include "app/replay.h"

#include <gtest/gtest.h>

#include <memory>

#include "game/record/recording_file.h"
#include "game/record/session_record.h"
#include "game/world/world.h"
#include "testkit/menu_kit.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "ui/app_manager.h"
#include "ui/pages/pages.h"

namespace {

// GoogleTest builds a new fixture for each test, so no test sees the pages or handles another one
// left behind.
class TransportLife : public ::testing::Test {
protected:
    // Nothing is pending when a test starts: leaving a page is allowed, and no countdown, start or
    // transition is under way.
    TransportLife() {
        apps.leave_allowed = [] { return true; };
        apps.countdown = 0;
        apps.starting = false;
        apps.transition_state = 0;
        apps.first_page = false;
    }
    // A page change is requested first and carried out by later updates, so the tests settle
    // before they read apps.current.
    void settle() {
        for (int i = 0; i < 20; ++i) apps.update();
    }
    // A controls object as the script native makes it, its page shown.
    game::GameObject* open_controls(bool over_menu) {
        if (over_menu) {
            // The menu must be settled before the controls open, so that there is a page below to
            // return to.
            apps.set_next(apps.main_menu(), true);
            settle();
        }
        game::GameObject* o = m->create_child(nullptr, "VCRControls", "UIManager\\VCRControls");
        // vcr_controls_life gets only the world and the manager, so this handle is its way to the
        // object.
        m->vcr_controls = o->handle;
        apps.open(apps.vcr_controls(), "VCRControls", true);
        settle();
        EXPECT_EQ(apps.current, apps.vcr_controls());
        return o;
    }

    // The manager is built on *m, so the world has to be declared first; it is then also destroyed
    // last.
    testkit::MenuWorld m;
    game::ui::AppManager apps{*m, game::ui::make_page_factory()};
};

TEST_F(TransportLife, StaysWhileItsObjectLives) {
    open_controls(false);
    app::vcr_controls_life(*m, apps);
    settle();
    EXPECT_EQ(apps.current, apps.vcr_controls());
}

TEST_F(TransportLife, LeavesToThePageBelow) {
    game::GameObject* o = open_controls(true);
    m->destroy(o);
    // The world ticks between the destruction and the check, and o is not used again after
    // destroy.
    m->tick(20);
    app::vcr_controls_life(*m, apps);
    settle();
    EXPECT_EQ(m->vcr_controls, 0u);
    EXPECT_EQ(apps.current, apps.main_menu());
}

// With no game running, the manager then falls back to its main menu.
TEST_F(TransportLife, LeavesWithNothingBelow) {
    game::GameObject* o = open_controls(false);
    m->destroy(o);
    m->tick(20);
    app::vcr_controls_life(*m, apps);
    settle();
    EXPECT_EQ(m->vcr_controls, 0u);
    EXPECT_NE(apps.current, apps.vcr_controls());
    EXPECT_TRUE(apps.stack.empty());
}

TEST(Replay, ARecordingThatDoesNotLoadStartsNothing) {
    testkit::MenuWorld m;
    EXPECT_FALSE(app::replay_recording(*m, "no such recording"));
    EXPECT_TRUE(m->sessions.empty());
}

TEST(Replay, SaysWhyItCannotPlay) {
    const testkit::TempDir home;
    // Lookups under the data home go to this temporary folder, so recordings of the person running
    // the tests play no part.
    const testkit::ScopedEnv data_home{"XDG_DATA_HOME", home.path().string()};
    testkit::MenuWorld m;
    game::SessionRecord foreign;
    // This file is a well-formed recording, so it gets past loading and fails only on its match.
    foreign.add_timeline("Walker").states = {{0, {1}}};
    foreign.path = (home / "foreign.QBObjects").string();
    ASSERT_TRUE(game::write_record(foreign));
    const std::string text = home.write("text.QBObjects", "not an objects file").string();
    const struct {
        std::string name, error;
    } cases[] = {
        {"", "no recording named"},
        {"no such recording", "no such recording: No such file or directory"},
        {text, text + ": "},
        {foreign.path, "the recorded match is not in the game data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(app::replay_recording(*m, c.name, &error));
        // Only the start is compared, because the text case leaves the reason after the colon
        // open.
        EXPECT_TRUE(error.starts_with(c.error)) << error;
        EXPECT_TRUE(m->sessions.empty());
    }
}

}  // namespace
