#pragma once
// The transport page shown while a recording plays: pause and play, a 50 ms
// step, slow speeds, fast forward and backward, a position slider that
// seeks, automatic or manual observation and a snapshot. It drives the
// playback only through the world's replay rate and pending time shift.
#include <cstdint>
#include <memory>
#include <string>

#include "ui/page.h"

namespace game::ui {

class Ctl;

class VCRControls final : public UIManager {
public:
    VCRControls(std::string name, std::string ui_object) : UIManager(std::move(name), std::move(ui_object)) {}

    void setup_controls(AppManager& m) override;
    void deactivated(AppManager& m) override;
    void update(AppManager& m) override;

    // The values the controls are bound to; kept across visits.
    Ctl* container = nullptr;
    int pause = 1, previous_pause = 1;
    int advance = 0, fast_forward = 0, fast_backward = 0, snapshot = 0;
    float position = 0, previous_position = 0;
    float snapshot_fade = 0;
    float last_step = 0;
    int fast_mode = 0;  // 0 none, 1 forward, 2 backward
    int normal_speed = 0;  // 1, 1/2, 1/4, 1/8
    int fast_speed = 0;  // 2X, 4X, 8X, 16X
    int observer_mode = 0;  // 0 automatic, 1 manual
    std::uint32_t last_clock = 0;

private:
    void observe(AppManager& m);
    // False: the controls are out of the picture this frame.
    bool fade_snapshot(AppManager& m);
    void transport(AppManager& m, float step);
};

std::shared_ptr<UIManager> make_vcr_controls(std::string name, std::string ui_object);

}  // namespace game::ui
