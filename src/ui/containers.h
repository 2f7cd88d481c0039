#pragma once
// Widgets that hold others: the scrolling viewport with bars that appear
// only when needed, the canvas whose painting and mouse handling are
// function objects, the stack, and the container that sizes itself to its
// children.
#include <array>
#include <functional>

#include "ui/slider.h"
#include "ui/widget.h"

namespace game::ui {

class Canvas : public Ctl {
public:
    using Ctl::Ctl;

    std::function<void(Painter&)> on_paint;
    std::function<void(float, float, int)> on_mouse_down;
    std::function<void(float, float, bool)> on_mouse_up;
    std::function<void(float, float)> on_mouse_move;
    std::function<void(float, float)> on_mouse_drag;
    std::function<void()> on_mouse_leave;

    void paint_self(Painter& painter) override;
    bool takes_mouse() const override;
    void mouse_down(float x, float y, int clicks) override;
    void mouse_drag(float x, float y) override;
    void mouse_up(float x, float y, bool inside) override;
    void mouse_move(float x, float y) override;
    void mouse_leave() override;
};

class PageViewer : public Ctl {
public:
    explicit PageViewer(Gui& gui);

    Canvas* content;  // the scrolled widget
    // Content height (width) for a view width; empty: as high (wide) as the
    // view. Each is called twice per layout: callers cache what is costly.
    std::function<float(float)> height_for;
    std::function<float(float)> width_for;
    ScrollBar* vbar;
    ScrollBar* hbar;
    float scroll_x = 0, scroll_y = 0;
    std::array<float, 4> viewport{};  // the visible window, window pixels
    float content_height = 0, content_width = 0;

    // Scrolls just far enough that the span (from the content's top) shows.
    void scroll_to(float top, float bottom);
    void scroll_top();

    void layout_children() override;
    void paint(Painter& painter) override;
    Ctl* hit(float x, float y) override;
    bool wheel(int steps) override;
    Ctl* under(float x, float y) override;

private:
    bool in_viewport(float x, float y) const {
        return viewport[0] <= x && x < viewport[2] && viewport[1] <= y && y < viewport[3];
    }
};

class Stack : public Ctl {
public:
    using Ctl::Ctl;

    bool horizontal = false;
    float spacing = 0;

    void layout_children() override;
};

class AutoSize : public Ctl {
public:
    using Ctl::Ctl;

    // 0 leaves the dimension alone, 1 takes the largest child, 2 stacks the
    // children and takes 1 plus their sum, other values their plain sum.
    int fit_x = 0, fit_y = 0;

    void fit(float width) override;
};

}  // namespace game::ui
