/*
 * Turns the replay strip's buttons, lists and slider into changes of the world's time_scale and
 * seek_ms. setup_controls gives the controls pointers to this page's own fields, so a click or a
 * drag shows up as a changed value that the next update reads. update measures the clock step,
 * settles who steers the observed object, runs the snapshot fade and, unless the fade holds the
 * frame back, calls transport. Button flags are cleared once handled, while pause and position are
 * compared with what the last full transport run remembered.
 */
#include "ui/pages/vcr_controls.h"

#include <algorithm>
#include <array>

#include "game/observer/observer.h"
#include "game/record/playback.h"
#include "game/world/session_records.h"
#include "game/world/world.h"
#include "ui/app_manager.h"
#include "ui/buttons.h"
#include "ui/list.h"
#include "ui/slider.h"

namespace game::ui {

namespace {

// Indexed by normal_speed, so the order must match the "Normal" to "1/8" list in setup_controls;
// kFastSpeeds pairs with the "2X" to "16X" list the same way.
constexpr std::array<float, 4> kNormalSpeeds{1.0f, 0.5f, 0.25f, 0.125f};
constexpr std::array<float, 4> kFastSpeeds{2.0f, 4.0f, 8.0f, 16.0f};
// Each frame step moves the scene this much at most (the advance button).
constexpr double kAdvanceMs = 50.0;
// Four buttons fill the row with gaps of a tenth of a button.
constexpr float kButtonWidth = 0.23255813f;

// The replayed scene's time; the world's current clock without a replay.
float scene_time(World& w) {
    if (SessionState* s = w.replay->session(); s && s->root) return float(w.scene_ms_of(s->root));
    return float(w.scene_ms);
}

}  // namespace

void VCRControls::setup_controls(AppManager& m) {
    // The container's anchors are fractions of the marker's rectangle, not
    // of the window: the strip stays where the GUI file puts it.
    container = gui->place(marker(m, "VCR"))->add<Ctl>();
    container->anchor = {0, 0.2f, 1, 0.8f};
    Ctl* buttons = container->add<Ctl>();
    buttons->anchor = {0, 0, 0.35f, 0.5f};
    const std::array<std::pair<const char*, int*>, 4> images{{{"VCRPause", &pause},
                                                              {"VCRAdvanceFrame", &advance},
                                                              {"VCRFastBackward", &fast_backward},
                                                              {"VCRFastForward", &fast_forward}}};
    for (std::size_t i = 0; i < images.size(); ++i) {
        Button* b = buttons->add<Button>("", Button::Push, -1.0f);
        // A stride of 1.1 widths leaves the gap: the fourth button starts at 3 * 0.2326 * 1.1 =
        // 0.767 and ends at 1.0.
        const float left = float(i) * kButtonWidth * 1.1f;
        b->anchor = {left, 0, left + kButtonWidth, 1};
        b->icon = gui->image(images[i].first);
        b->bound = images[i].second;
        // The bound values outlive the controls, so a rebuilt button takes its state from the kept
        // one.
        b->on = *b->bound != 0;
        if (i == 0) {
            b->toggle = true;
            b->icon_on = gui->image("VCRPlay");
        }
    }
    Ctl* speeds = container->add<Ctl>();
    speeds->anchor = {0, 0.6f, 0.35f, 1};
    speeds->add<Combo>(std::vector<std::string>{"Normal", "1/2", "1/4", "1/8"}, &normal_speed)->anchor = {0.04f, 0,
                                                                                                          0.46f, 1};
    speeds->add<Combo>(std::vector<std::string>{"2X", "4X", "8X", "16X"}, &fast_speed)->anchor = {0.54f, 0, 0.96f, 1};
    container->add<Slider>(&position)->anchor = {0.4f, 0, 1, 0.3f};
    container->add<Combo>(std::vector<std::string>{"Auto Observer", "Manual Observer"}, &observer_mode)->anchor = {
        0.6f, 0.7f, 0.88f, 1};
    Button* shot = container->add<Button>("Snapshot", Button::Push, -1.0f);
    shot->anchor = {0.9f, 0.7f, 1, 1};
    shot->bound = &snapshot;
    // Restarting the clock here keeps time spent away from the page out of the first step.
    last_clock = m.world.now();
}

void VCRControls::deactivated(AppManager& m) {
    m.world.page_change_requested = false;
    container = nullptr;
}

// Touches user control only when user_input disagrees with the chosen mode, so an unchanged mode
// causes no repeated calls. With nothing observed, the world's flags stay as they are.
void VCRControls::observe(AppManager& m) {
    World& w = m.world;
    GameObject* observed = w.observer ? w.observer->current() : nullptr;
    if (!observed) return;
    if (observer_mode == 1) {
        if (!observed->user_input) w.set_user_controlled(observed, 0);
        w.manual_observation = true;
        return;
    }
    w.manual_observation = false;
    w.observation = 0;
    if (observed->user_input) w.set_user_controlled(observed, -1);
}

// A pending snapshot gains 0.2 and loses 0.1 per frame, so the fade climbs by 0.1 with the strip
// hidden until it passes 1. That frame requests the picture and restarts the fade at 0.9, which
// then sinks to 0 before the strip returns.
bool VCRControls::fade_snapshot(AppManager& m) {
    if (snapshot) {
        if (snapshot_fade > 1) {
            snapshot = 0;
            m.snapshot = true;
            snapshot_fade = 0.9f;
            if (container) container->hidden = true;
            return false;
        }
        snapshot_fade += 0.2f;
    }
    if (snapshot_fade > 0) {
        snapshot_fade = std::max(0.0f, snapshot_fade - 0.1f);
        const bool hide = snapshot_fade > 0;
        if (container) container->hidden = hide;
        return !hide;
    }
    if (container) container->hidden = false;
    return true;
}

void VCRControls::update(AppManager& m) {
    const std::uint32_t now = m.world.now();
    const float step = float(now - last_clock);
    // Updated even when transport is skipped, or the frames of a fade would add up to one long
    // step.
    last_clock = now;
    observe(m);
    if (!fade_snapshot(m)) return;
    transport(m, step);
}

void VCRControls::transport(AppManager& m, float step) {
    World& w = m.world;
    const float end = float(replay_end_ms(w));
    if (end <= 0) return;
    const float at = scene_time(w);
    // A difference means the slider was dragged: at 15000 of 60000 ms, a drag to 0.5 adds 30000 -
    // 15000 = 15000 ms. The next line puts the scene's own position back, so one drag is counted
    // once.
    if (position != previous_position) w.seek_ms += double(position * end - at);
    position = std::min(at / end, 1.0f);
    if (fast_forward) {
        fast_forward = 0;
        // A second press returns to normal play; pressing the opposite button switches direction
        // directly.
        fast_mode = fast_mode == 1 ? 0 : 1;
    }
    if (fast_backward) {
        fast_backward = 0;
        fast_mode = fast_mode == 2 ? 0 : 2;
    }
    // Runs after the fast buttons, so a pause change in the same frame wins over them.
    if (pause != previous_pause) fast_mode = 0;
    float speed = kNormalSpeeds[std::size_t(std::clamp(normal_speed, 0, 3))];
    if (fast_mode != 0) {
        speed = kFastSpeeds[std::size_t(std::clamp(fast_speed, 0, 3))];
        if (fast_mode == 2) speed = -speed;
    }
    if (advance) {
        advance = 0;
        w.seek_ms += kAdvanceMs;
    }
    // Paused, the scene stands; what this frame saw is remembered all the
    // same, or the next frame would take the slider's stale value for a
    // seek and undo an advance.
    if (fast_mode == 0 && pause) {
        w.time_scale = 0;
    } else if (speed < 0) {
        w.time_scale = 1.0f;
        // Backward play is made of seeks, not a negative time scale: two 16 ms steps at 2X add 32
        // * -2 = -64 ms.
        w.seek_ms += double((last_step + step) * speed);
    } else {
        w.time_scale = speed;
    }
    previous_pause = pause;
    last_step = step;
    previous_position = position;
}

std::shared_ptr<UIManager> make_vcr_controls(std::string name, std::string ui_object) {
    return std::make_shared<VCRControls>(std::move(name), std::move(ui_object));
}

}  // namespace game::ui
