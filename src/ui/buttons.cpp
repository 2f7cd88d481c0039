/*
 * Turns mouse input into button clicks and paints the button looks, the hover frame and the label.
 * A press is recorded in mouse_down, followed by mouse_drag, and becomes a click() only when
 * mouse_up reports a release inside. click() changes on or the bound int first and runs on_click
 * last. The bound int is shared with its owner, so it is read back into on before painting, and a
 * change made elsewhere shows too.
 */
#include "ui/buttons.h"

#include <algorithm>

#include "ui/gui.h"
#include "ui/painter.h"

namespace game::ui {

namespace {

constexpr Rgba kBoxFace{0, 0, 0.1f, 0.7f};

}  // namespace

Button::Button(Gui& gui, std::string label, Type type, float size)
    : Ctl(gui), type(type), label(std::move(label)), text_size(size >= 0 ? size : gui.vy(16)) {}

void Button::click() {
    // A radio button that is on stays on: clicking it again means nothing.
    if (type == Radio && on) return;
    // A toggle turns any non-zero bound value into 0 and 0 into 1. Without toggle a click only
    // stores 1 and leaves on alone; pre_draw picks the change up.
    if (toggle) {
        on = !on;
        if (bound) *bound = on ? 1 : 0;
    } else if (bound) {
        *bound = 1;
    }
    if (on_click) on_click();
}

void Button::mouse_down(float, float, int) { pressed = hover = true; }

void Button::mouse_drag(float x, float y) { hover = contains(x, y); }

void Button::mouse_up(float, float, bool inside) {
    // Decided before the flags are cleared, with click() last, so the handler finds the button
    // already released. A button disabled while held does not fire.
    const bool clicked = pressed && inside && enabled();
    pressed = hover = false;
    if (clicked) click();
}

void Button::pre_draw() {
    if (bound) on = *bound != 0;
}

void Button::paint_caption(Painter& painter, float l, float t, float r, float b) {
    // A caption never exceeds its box: a text size of 16 in a box 12 high draws at 12.
    const float s = std::min(b - t, text_size);
    painter.text(label, (l + r) / 2, (t + b) / 2 - s / 2, s, text_colour, true);
}

void Button::paint_push(Painter& painter, const qb::ObjectRef& picture, bool down) {
    const auto [l, t, r, b] = rect;
    // c also scales the insets. At 2 the raised box is inset 2, 3, 3, 2 (left, top, right, bottom)
    // and the pressed one 3, 2, 2, 3: the same size, one pixel right and up.
    const float c = thin ? 1.0f : 2.0f;
    const bool in = down || on;
    painter.bevel(l, t, r, b, c, c, in, nullptr, nullptr);
    // The content shifts toward the light when pressed in.
    const float box[4] = {in ? l + 1.5f * c : l + c, in ? t + c : t + 1.5f * c, in ? r - c : r - 1.5f * c,
                          in ? b - 1.5f * c : b - c};
    if (picture) {
        painter.image(picture, box[0], box[1], box[2], box[3], icon_tint);
        return;
    }
    paint_caption(painter, box[0], box[1], box[2], box[3]);
}

void Button::paint_box(Painter& painter, bool down) {
    const auto [l, t, r, b] = rect;
    const float d = type == Radio ? 16.0f : gui.vx(18);
    const float h = d / 2;
    const float top = (t + b) / 2 - h;
    const Rgba faces[4] = {kBoxFace, kBoxFace, kBoxFace, kBoxFace};
    painter.bevel(l + 2, top, l + 2 + d, top + d, 1, 1, true, faces, nullptr);
    // The mark already shows while the button is held, before the release makes the click count.
    if (on || down)
        painter.image(gui.image(type == Radio ? "Circle" : "CheckMark"), l + 3, top + 1, l + 1 + d, top + d - 1,
                      kWhite);
    // Both looks start their captions as if the box were vx(18) wide.
    const float s = std::min(b - t, text_size);
    painter.text(label, l + 2 + gui.vx(4) + gui.vx(18), (t + b) / 2 - s / 2, s, text_colour, false);
}

void Button::paint_self(Painter& painter) {
    if (toggle && bound) on = *bound != 0;
    const bool down = pressed && hover;
    const qb::ObjectRef& picture = on && icon_on ? icon_on : icon;
    switch (type) {
    case Plain: {
        const auto [l, t, r, b] = rect;
        painter.image(picture, l, t, r, b, icon_tint);
        paint_caption(painter, l, t, r, b);
        return;
    }
    case Push:
        paint_push(painter, picture, down);
        return;
    case Radio:
    case Check:
        paint_box(painter, down);
        return;
    }
}

void ButtonOverlay::paint(Painter& painter) {
    if (hidden) return;
    const bool hovered = gui.hover && gui.hover->inside(this);
    framed = true;
    has_face = true;
    face = hovered ? Rgba{0, 0, 0, 0} : Rgba{0, 0, 0, 0.2f};
    paint_visual(painter);
    paint_children(painter);
    if (!hovered) return;
    // A blue glow, strongest at the top-left and bottom-right corners.
    constexpr Rgba A{0, 0, 1, 0.4f}, B{0, 0, 1, 0};
    // B has zero alpha, so the last set leaves its area untinted. The glow is drawn after the
    // children and lies over them.
    constexpr Rgba glow[5][4] = {{A, A, B, B}, {B, B, A, A}, {A, B, B, A}, {B, A, A, B}, {B, B, B, B}};
    painter.bevel_colors(rect[0], rect[1], rect[2], rect[3], gui.vx(8), gui.vy(8), glow);
}

Text::Text(Gui& gui, std::string text, float size, Rgba colour, int align)
    : Ctl(gui), text(std::move(text)), size(size), colour(colour) {
    flags = align;
}

float Text::pixel_len() const { return gui.text_width(text, size); }

// A one-time measurement: call it again after changing text or size.
void Text::hug() {
    width = pixel_len();
    height = size;
}

void Text::paint_self(Painter& painter) {
    const auto [l, t, r, b] = rect;
    const bool centred = flags & kCentreX;
    const float x = centred ? (l + r) / 2 : l;
    // A label squeezed below its size draws at its rectangle's height.
    const float s = b - t + 0.5f < size ? b - t : size;
    // Without kCentreY the text rests on the bottom edge: size 16 between 10 and 40 starts at 24,
    // centred at 17.
    const float y = flags & kCentreY ? (t + b) / 2 - s / 2 : b - s;
    painter.text(text, x, y, s, colour, centred);
}

}  // namespace game::ui
