#pragma once
// The value widgets: a horizontal slider over a float in 0..1, and the
// scroll bar whose thumb shows and edits a scroll position in 0..1.
#include <functional>

#include "ui/widget.h"

namespace game::ui {

class Slider : public Ctl {
public:
    Slider(Gui& gui, float* bound);

    float value = 0;        // painted clamped to 0..1
    float* bound = nullptr;  // written on every change, read before every layout
    std::function<void(float)> on_change;  // changes made by the mouse
    bool dragging = false;

    // The knob's centre x.
    float grab_x() const;

    void paint_self(Painter& painter) override;
    // Only the knob takes presses, vx(10) either side of its centre.
    Ctl* hit(float x, float y) override;
    bool takes_mouse() const override { return true; }
    void mouse_down(float x, float y, int clicks) override;
    void mouse_drag(float x, float y) override;
    void mouse_up(float x, float y, bool inside) override;
    void pre_draw() override;
};

class ScrollBar : public Ctl {
public:
    ScrollBar(Gui& gui, bool vertical) : Ctl(gui), vertical(vertical) {}

    bool vertical;
    float pos = 0;    // 0 start .. 1 end
    float page = 1;   // the visible fraction; 1 or more: nothing to scroll
    float step = 14;  // pixels of content per wheel step
    std::function<void(float)> on_change;  // after every change by mouse, wheel or set_pos
    bool dragging = false;
    float grab = 0;  // from the thumb's start to where it was grabbed

    void track(float& start, float& end) const;
    void set_pos(float p);

    void paint_self(Painter& painter) override;
    bool takes_mouse() const override { return true; }
    void mouse_down(float x, float y, int clicks) override;
    void mouse_drag(float x, float y) override;
    void mouse_up(float x, float y, bool inside) override;
    bool wheel(int steps) override;

private:
    void thumb(float& s0, float& s1) const;
};

}  // namespace game::ui
