/*
 * Gives the widget tree its geometry, hit testing, painting and removal. Layout runs from parent
 * to child and stores each rect; painting and hit testing read the stored rects, so they rely on
 * an earlier layout. Later children are painted on top and are therefore asked first for hits.
 * Hiding and disabling are flags on the single widget, and ancestors count through a walk up the
 * parents.
 */
#include "ui/widget.h"

#include <algorithm>

#include "ui/gui.h"
#include "ui/painter.h"

namespace game::ui {

Ctl::Ctl(Gui& gui) : gui(gui) {}

Ctl::~Ctl() {
    // Children go first, while this widget's base members still exist. Each calls forget_exactly
    // in turn, so the Gui must outlive its widgets.
    for (auto& child : children) child.reset();
    // The layer's pointers are no owners: none may outlive the widget, even
    // one that page code deleted without destroy().
    gui.forget_exactly(this);
}

void Ctl::client(float& left, float& top, float& right, float& bottom) const {
    const float ex = framed ? bevel_x : 0;
    const float ey = framed ? bevel_y : 0;
    left = rect[0] + ex + inset;
    top = rect[1] + ey + inset;
    // A rectangle smaller than its borders gives an empty client area, not an inverted one: 0 to
    // 10 with bevel 4 and inset 2 gives left 6 and right max(4, 6) = 6.
    right = std::max(rect[2] - ex - inset, left);
    bottom = std::max(rect[3] - ey - inset, top);
}

void Ctl::layout(float left, float top, float right, float bottom) {
    const float w = right - left, h = bottom - top;
    float x0 = left + anchor[0] * w, x1 = left + anchor[2] * w;
    float y0 = top + anchor[1] * h, y1 = top + anchor[3] * h;
    // A zero offset counts as set.
    if (offset[0] >= 0) x0 += offset[0];
    if (offset[2] >= 0) x1 -= offset[2];
    if (offset[1] >= 0) y0 += offset[1];
    if (offset[3] >= 0) y1 -= offset[3];
    // A set left offset decides first, then the right one, then centring. In a parent from 0 to
    // 200 with default anchors, width 50 and a right offset of 10 give 140 to 190; without offsets
    // kCentreX gives 75 to 125, and no flag 0 to 50.
    if (width >= 0) {
        if (offset[0] < 0) {
            if (offset[2] >= 0)
                x0 = x1 - width;  // hangs from the right edge
            else if (flags & kCentreX)
                x0 = (x0 + x1) * 0.5f - 0.5f * width;
        }
        x1 = x0 + width;
    }
    if (height >= 0) {
        if (offset[1] < 0) {
            if (offset[3] >= 0)
                y0 = y1 - height;
            else if (flags & kCentreY)
                y0 = (y0 + y1) * 0.5f - 0.5f * height;
        }
        y1 = y0 + height;
    }
    rect = {x0, y0, std::max(x1, x0), std::max(y1, y0)};
    layout_children();
}

void Ctl::place(float left, float top, float right, float bottom) {
    rect = {left, top, std::max(right, left), std::max(bottom, top)};
    layout_children();
}

void Ctl::layout_children() {
    float l, t, r, b;
    client(l, t, r, b);
    // By index: a child's own layout code may add widgets.
    for (std::size_t i = 0; i < children.size(); ++i) children[i]->layout(l, t, r, b);
}

bool Ctl::shown() const {
    for (const Ctl* w = this; w; w = w->parent)
        if (w->hidden) return false;
    return true;
}

// A disabled ancestor does not change the flags below it, so the field alone does not tell whether
// a widget is usable.
bool Ctl::enabled() const {
    for (const Ctl* w = this; w; w = w->parent)
        if (w->disabled) return false;
    return true;
}

bool Ctl::inside(const Ctl* other) const {
    for (const Ctl* w = this; w; w = w->parent)
        if (w == other) return true;
    return false;
}

// A disabled widget shuts out its whole subtree, and a child cannot be hit where it sticks out of
// its parent. Null lets the caller try the sibling beneath.
Ctl* Ctl::hit(float x, float y) {
    if (hidden || disabled || !contains(x, y)) return nullptr;
    for (std::size_t i = children.size(); i-- > 0;)
        if (Ctl* h = children[i]->hit(x, y)) return h;
    return takes_mouse() ? this : nullptr;
}

Ctl* Ctl::under(float x, float y) {
    if (hidden || !contains(x, y)) return nullptr;
    for (std::size_t i = children.size(); i-- > 0;)
        if (Ctl* u = children[i]->under(x, y)) return u;
    return this;
}

void Ctl::paint_visual(Painter& painter) {
    if (!framed) return;
    const Rgba faces[4] = {face, face, face, face};
    painter.bevel(rect[0], rect[1], rect[2], rect[3], bevel_x, bevel_y, sunken, has_face ? faces : nullptr,
                  has_edge ? &edge : nullptr);
    painter.image(image, rect[0] + bevel_x, rect[1] + bevel_y, rect[2] - bevel_x, rect[3] - bevel_y, image_tint);
}

void Ctl::paint_children(Painter& painter) {
    for (std::size_t i = 0; i < children.size(); ++i) children[i]->paint(painter);
}

void Ctl::paint(Painter& painter) {
    if (hidden) return;
    paint_visual(painter);
    paint_self(painter);
    paint_children(painter);
    // Drawn last to darken the children too. Only the widget's own flag counts here, so a disabled
    // parent dims its subtree once, not again at each child.
    if (disabled) {
        float l, t, r, b;
        client(l, t, r, b);
        painter.rect(l, t, r, b, {0, 0, 0, 0.5f});
    }
}

void Ctl::pre_draw_tree() {
    pre_draw();
    // The count is read again after each visit: children appended by a
    // pre_draw are visited in the same walk.
    for (std::size_t i = 0; i < children.size(); ++i) children[i]->pre_draw_tree();
}

void Ctl::destroy() {
    if (!parent) {
        gui.close(this);
        return;
    }
    auto& siblings = parent->children;
    const auto it = std::find_if(siblings.begin(), siblings.end(), [this](const auto& c) { return c.get() == this; });
    if (it == siblings.end()) return;
    // Ownership leaves the slot before the erase, which would otherwise delete the widget while
    // its own method is running.
    std::unique_ptr<Ctl> self = std::move(*it);
    siblings.erase(it);
    gui.trash(std::move(self));
}

}  // namespace game::ui
