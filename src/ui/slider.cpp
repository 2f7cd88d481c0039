/*
 * Turns presses, drags and wheel steps into a position in 0..1 and paints the controls that show
 * it. Painting maps position to pixel and dragging maps back, so the two formulas of each control
 * must change together. A press sets dragging, which the drag handlers require, and the release
 * clears it. Listeners run last, once the new value is stored.
 */
#include "ui/slider.h"

#include <algorithm>
#include <cmath>

#include "ui/gui.h"
#include "ui/painter.h"

namespace game::ui {

namespace {

// The knob travels a fixed 8 pixels in from either end.
constexpr float kKnobInset = 8;

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

}  // namespace

Slider::Slider(Gui& gui, float* bound) : Ctl(gui), value(bound ? *bound : 0), bound(bound) {}

// With rect from 0 to 116 the centre travels from 8 to 108, so a value of 0.25 gives 33. The clamp
// is needed because pre_draw copies the bound variable as it is.
float Slider::grab_x() const {
    const float lo = rect[0] + kKnobInset, hi = rect[2] - kKnobInset;
    return lo + clamp01(value) * (hi - lo);
}

Ctl* Slider::hit(float x, float y) {
    if (hidden || disabled || !contains(x, y)) return nullptr;
    const float k = grab_x(), zone = gui.vx(10);
    return k - zone <= x && x < k + zone ? this : nullptr;
}

// The flag is set first because mouse_drag ignores calls without it.
void Slider::mouse_down(float x, float y, int) {
    dragging = true;
    mouse_drag(x, y);
}

void Slider::mouse_drag(float x, float) {
    if (!dragging) return;
    const float lo = rect[0] + kKnobInset, hi = rect[2] - kKnobInset;
    // Inverse of grab_x: with a travel from 8 to 108, x = 58 gives 0.5. The minimum of 1 avoids a
    // zero divisor when the rectangle is 16 pixels wide or less.
    const float v = clamp01((x - lo) / std::max(hi - lo, 1.0f));
    if (v == value || std::isnan(v)) return;
    value = v;
    if (bound) *bound = v;
    if (on_change) on_change(v);
}

void Slider::mouse_up(float, float, bool) { dragging = false; }

void Slider::pre_draw() {
    // A held knob follows the mouse, not the page variable.
    if (bound && !dragging) value = *bound;
}

void Slider::paint_self(Painter& painter) {
    const auto [l, t, r, b] = rect;
    const float m = (t + b) / 2, half = gui.vx(10) / 2;
    const Rgba groove[4] = {{0.5f, 0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f, 0.5f},
                            {0.5f, 0.5f, 0.5f, 0.5f}};
    painter.bevel(l + half, m - 5, r - half, m + 5, 2, 2, true, groove, nullptr);
    const Rgba knob[4] = {{0.5f, 0.5f, 0.5f, 0.7f}, {0.5f, 0.5f, 0.5f, 0.7f}, {0.5f, 0.5f, 0.5f, 0.7f},
                          {0.5f, 0.5f, 0.5f, 0.7f}};
    const float k = grab_x();
    painter.bevel(k - 4, t, k + 4, b, 1, 1, false, knob, nullptr);
}

void ScrollBar::track(float& start, float& end) const {
    const float e = gui.vx(1);
    start = (vertical ? rect[1] : rect[0]) + e;
    end = (vertical ? rect[3] : rect[2]) - e;
}

void ScrollBar::thumb(float& s0, float& s1) const {
    float start, end;
    track(start, end);
    const float length = end - start;
    // The start moves over what the thumb leaves free: on a track from 0 to 100, page 0.25 and pos
    // 0.5 give 0.75 * 0.5 * 100 = 37.5, and the thumb ends at 62.5.
    s0 = start + (1 - page) * pos * length;
    s1 = s0 + page * length;
}

// Clamps before comparing, so pushing on against an end calls no listener.
void ScrollBar::set_pos(float p) {
    if (std::isnan(p)) return;
    p = clamp01(p);
    if (std::fabs(p - pos) < 0.000001f) return;
    pos = p;
    if (on_change) on_change(pos);
}

// A press beside the thumb pages by the visible fraction. One on the thumb stores its distance
// from the thumb's start, so the drag begins without a jump.
void ScrollBar::mouse_down(float x, float y, int) {
    const float v = vertical ? y : x;
    float s0, s1;
    thumb(s0, s1);
    if (v < s0) {
        set_pos(pos - page);
    } else if (v > s1) {
        set_pos(pos + page);
    } else {
        dragging = true;
        grab = v - s0;
    }
}

void ScrollBar::mouse_drag(float x, float y) {
    if (!dragging || page >= 1) return;
    float start, end;
    track(start, end);
    const float v = vertical ? y : x;
    // Solves thumb() for pos: on a track from 0 to 100 with page 0.25 and grab 10, the mouse at
    // 47.5 gives 37.5 / 75 = 0.5. A page of 1 would make the divisor zero, hence the return above.
    set_pos((v - grab - start) / ((end - start) * (1 - page)));
}

void ScrollBar::mouse_up(float, float, bool) { dragging = false; }

bool ScrollBar::wheel(int steps) {
    // Nothing to scroll, yet the wheel stops here rather than scroll a parent.
    if (page >= 1) return true;
    float start, end;
    track(start, end);
    // Positive steps move toward the start. Dividing by 1 - page turns a shift along the track
    // into a change of pos.
    set_pos(pos - (step / std::max(end - start, 1.0f)) * float(steps) / (1 - page));
    return true;
}

void ScrollBar::paint_self(Painter& painter) {
    const auto [l, t, r, b] = rect;
    const float a = gui.vx(1);
    const Rgba face = {0.2f, 0.2f, 0.2f, 0.3f}, edge = {0.2f, 0.2f, 0.2f, 0.8f};
    const Rgba faces[4] = {face, face, face, face};
    painter.bevel(l, t, r, b, a, a, false, faces, &edge);
    float s0, s1;
    thumb(s0, s1);
    const float c = (s0 + s1) / 2;
    // The grip keeps its length and may stick out of a short thumb.
    if (vertical) {
        const float g = gui.vy(32) / 2;
        painter.image(gui.image("CI.VertTile"), l + a + 4, s0 + 2, r - a - 2, s1 - 2, {1, 1, 1, 0.8f});
        painter.image(gui.image("CI.VertStatic"), l + a, c - g, r - a, c + g, kWhite);
        return;
    }
    const float g = gui.vx(32) / 2;
    painter.image(gui.image("CI.HorTile"), s0 + 2, t + a + 2, s1 - 2, b - a - 2, {1, 1, 1, 0.8f});
    painter.image(gui.image("CI.HorStatic"), c - g, t + a, c + g, b - a, kWhite);
}

}  // namespace game::ui
