/*
 * Arranges widgets that hold others and passes painting and input on to them. PageViewer measures
 * its content in layout_children, decides which bars are needed and turns their positions into a
 * scroll offset; painting, hit tests and scroll_to rely on the viewport and sizes that layout left
 * behind. Stack places children by the sizes they already have, while AutoSize derives its own
 * size from its children in fit. Canvas forwards to function objects and ignores the empty ones.
 */
#include "ui/containers.h"

#include <algorithm>

#include "ui/gui.h"
#include "ui/painter.h"

namespace game::ui {

void Canvas::paint_self(Painter& painter) {
    if (on_paint) on_paint(painter);
}

// A drag or leave handler alone does not make the canvas take the mouse.
bool Canvas::takes_mouse() const { return on_mouse_down || on_mouse_up || on_mouse_move; }

void Canvas::mouse_down(float x, float y, int clicks) {
    if (on_mouse_down) on_mouse_down(x, y, clicks);
}

void Canvas::mouse_drag(float x, float y) {
    if (on_mouse_drag) on_mouse_drag(x, y);
}

void Canvas::mouse_up(float x, float y, bool inside) {
    if (on_mouse_up) on_mouse_up(x, y, inside);
}

void Canvas::mouse_move(float x, float y) {
    if (on_mouse_move) on_mouse_move(x, y);
}

void Canvas::mouse_leave() {
    if (on_mouse_leave) on_mouse_leave();
}

PageViewer::PageViewer(Gui& gui) : Ctl(gui) {
    content = add<Canvas>();
    vbar = add<ScrollBar>(true);
    hbar = add<ScrollBar>(false);
}

void PageViewer::layout_children() {
    float cl, ct, cr, cb;
    client(cl, ct, cr, cb);
    const float view_w = cr - cl, view_h = cb - ct;
    const float bar_h = gui.vy(24), bar_w = gui.vx(24);

    float ch = 0, cw = 0;
    bool need_v = false, need_h = false;
    // Half a pixel of overflow is tolerated, so rounding does not bring up a bar: 100.4 in a view
    // of 100 fits. Without its callback a dimension equals the view and never needs one.
    auto measure = [&](float w, float h) {
        ch = height_for ? height_for(w) : h;
        cw = width_for ? width_for(w) : w;
        need_v = ch > h + 0.5f;
        need_h = width_for && cw > w + 0.5f;
    };
    // With a view 200 wide, a bar 24 wide and content too tall, the second pass asks for the
    // height at 176. Its arguments are worked out before the call overwrites need_v and need_h.
    measure(view_w, view_h);
    // Each bar takes room from the other direction: measure again with the
    // room the first pass left, and keep that answer.
    measure(need_v ? view_w - bar_w : view_w, need_h ? view_h - bar_h : view_h);
    content_height = ch;
    content_width = cw;

    vbar->hidden = !need_v;
    hbar->hidden = !need_h;
    // The max calls keep the viewport from turning inside out when the view is smaller than a bar.
    viewport = {cl, ct, std::max(need_v ? cr - bar_w : cr, cl), std::max(need_h ? cb - bar_h : cb, ct)};
    const float w = viewport[2] - viewport[0], h = viewport[3] - viewport[1];

    if (need_v) {
        // A view of 100 over content of 400 gives a page of 0.25; pos 0.5 then scrolls by 150,
        // half of the 300 that is out of sight.
        vbar->page = std::clamp(h / content_height, 0.0f, 1.0f);
        scroll_y = (content_height - h) * vbar->pos;
    } else {
        // Forgetting the position means that content which grows again later starts at its top.
        vbar->pos = 0;
        vbar->page = 1;
        scroll_y = 0;
    }
    if (need_h) {
        hbar->page = std::clamp(w / content_width, 0.0f, 1.0f);
        scroll_x = (content_width - w) * hbar->pos;
    } else {
        hbar->pos = 0;
        hbar->page = 1;
        scroll_x = 0;
    }

    // The content is moved by the scroll offset and is at least as large as the viewport, so blank
    // space beside short content still belongs to it.
    const float left = viewport[0] - scroll_x, top = viewport[1] - scroll_y;
    content->place(left, top, left + std::max(w, content_width), top + std::max(h, content_height));
    vbar->place(viewport[2], ct, cr, viewport[3]);
    hbar->place(cl, viewport[3], viewport[2], cb);
}

void PageViewer::paint(Painter& painter) {
    if (hidden) return;
    paint_visual(painter);
    // Only the content is clipped; the bars lie outside the viewport and are painted after the
    // clip is removed.
    painter.push_clip(viewport[0], viewport[1], viewport[2], viewport[3]);
    content->paint(painter);
    painter.pop_clip();
    vbar->paint(painter);
    hbar->paint(painter);
}

Ctl* PageViewer::hit(float x, float y) {
    if (hidden || disabled || !contains(x, y)) return nullptr;
    if (Ctl* h = vbar->hit(x, y)) return h;
    if (Ctl* h = hbar->hit(x, y)) return h;
    // Scrolled-out parts of the content take no presses.
    return in_viewport(x, y) ? content->hit(x, y) : nullptr;
}

// Unlike hit, this ignores disabled, and it answers with the viewer itself over the bars and the
// frame.
Ctl* PageViewer::under(float x, float y) {
    if (hidden || !contains(x, y)) return nullptr;
    if (!in_viewport(x, y)) return this;
    Ctl* u = content->under(x, y);
    return u ? u : this;
}

bool PageViewer::wheel(int steps) {
    // Nothing to scroll here: let the layer try the parent.
    if (vbar->hidden) return false;
    return vbar->wheel(steps);
}

// With a view of 100 at scroll 50, the span 180 to 200 moves it to 100 and the span 20 to 40 to
// 20. A span taller than the view ends up with its bottom aligned. scroll_y is updated at once,
// but the content's rectangle moves only at the next layout.
void PageViewer::scroll_to(float top, float bottom) {
    const float h = viewport[3] - viewport[1];
    if (vbar->hidden || content_height <= h || h <= 0) return;
    const float from = std::min(top, scroll_y);
    const float offset = bottom > from + h ? bottom - h : from;
    vbar->pos = std::clamp(offset / (content_height - h), 0.0f, 1.0f);
    scroll_y = (content_height - h) * vbar->pos;
}

void PageViewer::scroll_top() {
    vbar->pos = 0;
    hbar->pos = 0;
}

void Stack::layout_children() {
    float cl, ct, cr, cb;
    client(cl, ct, cr, cb);
    cr = std::max(cr, cl);
    cb = std::max(cb, ct);
    float cursor = horizontal ? cl : ct;
    for (std::size_t i = 0; i < children.size(); ++i) {
        Ctl& child = *children[i];
        // A hidden child takes neither a slot nor spacing.
        if (child.hidden) continue;
        // A child without a fixed size gets an empty slot.
        if (horizontal) {
            const float w = std::max(child.width, 0.0f);
            child.layout(cursor, ct, cursor + w, cb);
            cursor += w + spacing;
        } else {
            const float h = std::max(child.height, 0.0f);
            child.layout(cl, cursor, cr, cursor + h);
            cursor += h + spacing;
        }
    }
}

namespace {

// One dimension of AutoSize::fit: the size the children give, or a
// negative value when they give none. Stacking modes move each child to its
// place in the run through its offset.
float fit_dimension(Ctl& box, int mode, bool horizontal) {
    // Children of 20 and 30 give 30 in mode 1. Mode 2 puts them at 1 and 21 and returns 51; other
    // modes use the same places but return 50. Negative sizes are passed over, while hidden
    // children count.
    float largest = 0, sum = 0, cursor = 1;
    for (auto& child : box.children) {
        const float size = horizontal ? child->width : child->height;
        if (mode == 1) {
            largest = std::max(largest, size);
            continue;
        }
        if (size < 0) continue;
        child->offset[horizontal ? 0 : 1] = cursor;
        cursor += size;
        sum += size;
    }
    if (mode == 1) return largest > 0 ? largest : -1;
    if (sum <= 0) return -1;
    return mode == 2 ? cursor : sum;
}

}  // namespace

void AutoSize::fit(float available) {
    const float used = width >= 0 ? width : available;
    for (std::size_t i = 0; i < children.size(); ++i) children[i]->fit(used);
    if (fit_x != 0 && !children.empty()) {
        if (const float w = fit_dimension(*this, fit_x, true); w >= 0) width = w;
        // The children were fitted to another width, so they are fitted again before fit_y reads
        // their heights.
        if (width >= 0 && width != used)
            for (std::size_t i = 0; i < children.size(); ++i) children[i]->fit(width);
    }
    if (fit_y != 0 && !children.empty())
        if (const float h = fit_dimension(*this, fit_y, false); h >= 0) height = h;
}

}  // namespace game::ui
