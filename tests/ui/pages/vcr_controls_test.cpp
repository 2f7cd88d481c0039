// The replay transport page: what each frame's update makes of its values
// for the playback (rate and time shift), against a played record of a
// known end time.
#include "ui/pages/vcr_controls.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "game/record/record_port.h"
#include "game/record/session_record.h"
#include "game/world/world.h"
#include "page_driver.h"

namespace {

using game::ui::VCRControls;

// Holds a page over a world with a 90 s record, played up to 60 s. No playback runs here: a test
// reads the rate and the shift the page asks for, and moves scene_ms by hand where the play would
// have moved.
class Transport : public pages_test::PageDriver, public ::testing::Test {
protected:
    Transport() {
        game::ReplayWorld& rw = game::install_record_port(*m);
        rw.record = std::make_shared<game::SessionRecord>();
        rw.record->end_time = 90000;
        m->realtime_clock = [this] { return clock; };
        m->scene_ms = 60000;
        // Level with the clock, so that the first frame measures 20 ms.
        page.last_clock = clock;
    }
    // One frame of 20 ms; the shift it asked for.
    double frame() {
        clock += 20;
        // Cleared first, so that a shift returned below was asked for by this update and is not
        // left from an earlier one.
        m->seek_ms = 0;
        page.update(apps);
        return m->seek_ms;
    }

    std::uint32_t clock = 1000;
    VCRControls page{"VCRControls", "VCR"};
};

TEST_F(Transport, StartsPausedAndAdvancesFiftyMillisecondsAClick) {
    EXPECT_EQ(frame(), 0.0);
    EXPECT_EQ(m->time_scale, 0.0f);
    page.advance = 1;
    EXPECT_EQ(frame(), 50.0);
    EXPECT_EQ(page.advance, 0);
    // Applies the shift that was asked for. The page has to take the new time into its slider and
    // not read the difference as a drag.
    m->scene_ms += 50;
    EXPECT_EQ(frame(), 0.0) << "the slider follows the advance without seeking back";
    page.advance = 1;
    EXPECT_EQ(frame(), 50.0);
}

// A fast speed index n stands for 2^(n+1): 1 gives 4X, 3 gives 16X. Forward runs through the rate.
// Backward keeps the rate at 1, whatever the normal speed, and shifts by twice the speed times the
// frame: 2 x 8 x 20 ms = 320 ms back for 8X.
TEST_F(Transport, RatesAndShiftsOfEachSpeed) {
    const struct {
        const char* what;
        int normal, fast, forward, backward;
        float rate;
        double shift;  // of the second frame
    } cases[] = {
        {"normal", 0, 0, 0, 0, 1.0f, 0},         {"1/2", 1, 0, 0, 0, 0.5f, 0},
        {"1/8", 3, 0, 0, 0, 0.125f, 0},          {"4X forward", 0, 1, 1, 0, 4.0f, 0},
        {"16X forward", 2, 3, 1, 0, 16.0f, 0},   {"2X backward", 0, 0, 0, 1, 1.0f, -80},
        {"8X backward", 1, 2, 0, 1, 1.0f, -320},
    };
    for (const auto& c : cases) {
        // Both fields change together, since a difference between them counts as a pause toggle
        // and would end the fast mode.
        page.pause = page.previous_pause = 0;
        page.fast_mode = 0;
        page.normal_speed = c.normal;
        page.fast_speed = c.fast;
        page.fast_forward = c.forward;
        page.fast_backward = c.backward;
        // This frame takes the click. The next one shows the steady state, and that the click is
        // not taken twice, which would toggle the mode off again.
        frame();
        EXPECT_EQ(frame(), c.shift) << c.what;
        EXPECT_EQ(m->time_scale, c.rate) << c.what;
    }
}

TEST_F(Transport, FastModesToggleAndEndWithAPauseToggle) {
    page.pause = page.previous_pause = 0;
    page.fast_forward = 1;
    frame();
    EXPECT_EQ(page.fast_mode, 1);
    page.fast_backward = 1;
    frame();
    EXPECT_EQ(page.fast_mode, 2) << "from forward to backward";
    page.fast_backward = 1;
    frame();
    EXPECT_EQ(page.fast_mode, 0);
    // Click and pause arrive in the same frame, and the pause wins.
    page.fast_forward = 1;
    page.pause = 1;
    frame();
    EXPECT_EQ(page.fast_mode, 0) << "toggling pause ends fast mode";
    EXPECT_EQ(m->time_scale, 0.0f);
}

TEST_F(Transport, TheSliderSeeks) {
    page.pause = page.previous_pause = 0;
    frame();
    EXPECT_FLOAT_EQ(page.position, 60000.0f / 90000.0f);
    // A position that differs from the one the page last set is a drag: 0.5 x 90000 - 60000 =
    // -15000 ms.
    page.position = 0.5f;
    EXPECT_EQ(frame(), -15000.0);
    m->scene_ms = 95000;
    frame();
    EXPECT_EQ(page.position, 1.0f) << "past the end stays at the end";
}

// Without a record the update leaves rate and click untouched: the advance stays pending at 1 and
// is not used up.
TEST_F(Transport, WithNothingPlayedOnlyTheSnapshotRuns) {
    game::replay_world(*m)->record.reset();
    page.pause = page.previous_pause = 0;
    m->time_scale = 3.0f;
    page.advance = 1;
    EXPECT_EQ(frame(), 0.0);
    EXPECT_EQ(m->time_scale, 3.0f);
    EXPECT_EQ(page.advance, 1);
}

TEST_F(Transport, ASnapshotHidesTheControlsAroundTheRequest) {
    // The page is a member of the fixture, so the shared pointer gets a deleter that does nothing.
    show(std::shared_ptr<game::ui::UIManager>(&page, [](game::ui::UIManager*) {}));
    ASSERT_NE(page.container, nullptr);
    page.snapshot = 1;
    int hidden_before = 0, hidden_after = 0;
    bool requested = false;
    for (int i = 0; i < 40; ++i) {
        frame();
        if (apps.snapshot) {
            requested = true;
            // Takes the request as the application would, so that the frames after it count as
            // hidden_after.
            apps.snapshot = false;
            EXPECT_TRUE(page.container->hidden);
            continue;
        }
        if (page.container->hidden) ++(requested ? hidden_after : hidden_before);
    }
    EXPECT_TRUE(requested);
    EXPECT_FALSE(page.container->hidden);
    EXPECT_NEAR(hidden_before, 10, 1);
    EXPECT_NEAR(hidden_after, 9, 1);
    // The application holds a pointer that does not own the page, so the page is replaced by none
    // while the member still exists.
    apps.set_next(nullptr, false);
    update(10);
}

}  // namespace

TEST_F(Transport, TheControlsLieInTheirMarkersStrip) {
    show(std::shared_ptr<game::ui::UIManager>(&page, [](game::ui::UIManager*) {}));
    ASSERT_NE(page.container, nullptr);
    const game::ui::Control strip = page.marker(apps, "VCR");
    page.gui->layout();
    const float w = float(apps.window_width), h = float(apps.window_height);
    const std::array<float, 4> box = page.container->rect;
    // Anchors 0, 0.2, 1, 0.8 of the marker's rectangle (window fractions).
    const float height = strip.rect[3] - strip.rect[1];
    // The marker is in window fractions and the laid out box in pixels; one pixel of tolerance
    // covers rounding.
    EXPECT_NEAR(box[0], strip.rect[0] * w, 1);
    EXPECT_NEAR(box[2], strip.rect[2] * w, 1);
    EXPECT_NEAR(box[1], (strip.rect[1] + 0.2f * height) * h, 1);
    EXPECT_NEAR(box[3], (strip.rect[1] + 0.8f * height) * h, 1);
    EXPECT_LT(height, 0.5f) << "a strip, not the whole window";
    apps.set_next(nullptr, false);
    update(10);
}
