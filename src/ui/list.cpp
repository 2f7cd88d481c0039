/*
 * Shows rows of text in a scrolling viewer, as a flat list, check-box rows or a tree, and adds a
 * box that opens such a list as a popup. The rows are the source: rebuild derives the display
 * order and the per-row tables from them, and painting, hit testing and keys work through that
 * order. Two numberings must be kept apart: a row index into rows, which select and the callbacks
 * take, and a position in visible, which places a row on screen. Mouse input comes from the canvas
 * callbacks, keys through the focused list, and both end in select, which scrolls and notifies.
 */
#include "ui/list.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "ui/buttons.h"
#include "ui/containers.h"
#include "ui/gui.h"
#include "ui/keys.h"
#include "ui/painter.h"

namespace game::ui {

namespace {

constexpr Rgba kSelected{0, 0, 0.5f, 1};
constexpr Rgba kHovered{0, 0, 0.5f, 0.5f};
constexpr Rgba kHeader{0.75f, 0.8f, 0.85f, 1};
constexpr Rgba kBoxFace{0, 0, 0.1f, 0.7f};
// An open drop-down covers whatever lies below it on the page.
constexpr Rgba kDropDownFace{0, 0, 0.1f, 1};
// A tree row's label starts 20 pixels further in per level; the expander
// sits in the 10 pixels that end 5 before it.
constexpr float kTreeStep = 20;

Rgba text_colour(const List::Row& row) {
    Rgba c = row.colour;
    if (!row.enabled) c.a *= 0.5f;
    return c;
}

// Returns a reference, so the fallback is a static; a local string would dangle. Rows without
// cells thus act as blank text in painting, hit testing and type-ahead.
const std::string& first_cell(const List::Row& row) {
    static const std::string empty;
    return row.cells.empty() ? empty : row.cells[0];
}

// Plain range tests accept any int, and they keep std::tolower in type_ahead defined, as only
// codes that pass here reach it.
bool is_letter_or_digit(int key) {
    return (key >= '0' && key <= '9') || (key >= 'a' && key <= 'z') || (key >= 'A' && key <= 'Z');
}

}  // namespace

// The least pitch grows with the window as the text does: a fixed 20 pixels
// would let rows of a larger window's text touch.
List::List(Gui& gui) : Ctl(gui), row_height(gui.vy(20)), text_size(gui.vy(16)) {
    viewer = add<PageViewer>();
    content = viewer->content;
    // 30 visible rows at a pitch of 20 make the content 600 high. The offered width is ignored
    // because rows do not wrap.
    viewer->height_for = [this](float) { return float(visible.size()) * pitch(); };
    // With several columns the content takes the width offered, since column widths are fractions
    // of it. Otherwise it grows to widest_, which layout_children must set before it lays out the
    // viewer.
    viewer->width_for = [this](float w) { return columns.size() > 1 ? w : std::max(w, widest_); };
    content->on_paint = [this](Painter& painter) {
        for (std::size_t i = 0; i < visible.size(); ++i) paint_row(painter, int(i), visible[i]);
    };
    content->on_mouse_down = [this](float x, float y, int clicks) { content_down(x, y, clicks); };
    content->on_mouse_up = [this](float x, float y, bool inside) { content_up(x, y, inside); };
    content->on_mouse_move = [this](float x, float y) { content_move(x, y); };
    content->on_mouse_leave = [this] { hover = -1; };
}

// The distance between row tops. Text larger than row_height stretches it, so a text size of 24
// with a row height of 20 gives 24. Both fields are public, so the result is computed on each
// call.
float List::pitch() const { return std::max(text_size, row_height); }

void List::set_rows(std::vector<Row> new_rows) {
    rows = std::move(new_rows);
    // Must precede rebuild, which keeps the flags it finds: the old rows' open branches would
    // otherwise pass to new rows with the same index.
    expanded.assign(rows.size(), 0);
    rebuild();
    selected = hover = pressed = -1;
    viewer->vbar->pos = 0;
    viewer->hbar->pos = 0;
}

// Recomputes the order and the per-row tables from rows, tree and expanded. expanded is only
// resized, so open branches stay open and added rows start collapsed. A row hidden under a
// collapsed parent keeps position -1 and depth 0, so its depth says nothing until it is shown.
void List::rebuild() {
    const int n = int(rows.size());
    visible.clear();
    depth.assign(std::size_t(n), 0);
    display_index.assign(std::size_t(n), -1);
    has_children.assign(std::size_t(n), 0);
    expanded.resize(std::size_t(n), 0);

    std::vector<std::vector<int>> kids(static_cast<std::size_t>(n));
    std::vector<int> roots;
    for (int i = 0; i < n; ++i) {
        const int p = rows[std::size_t(i)].parent;
        // With tree off every row becomes a root, so a flat list comes out in row order at depth
        // 0.
        if (tree && p >= 0 && p < n) {
            kids[std::size_t(p)].push_back(i);
            has_children[std::size_t(p)] = 1;
        } else {
            roots.push_back(i);
        }
    }
    // Depth first from the roots, without recursion: a tree may be as deep
    // as it has rows. Rows on a cycle of parent links hang from no root and
    // are never shown.
    std::vector<std::pair<int, int>> stack;  // row, depth
    // Pushed in reverse because the stack gives back the last entry first: roots 0 and 3 go in as
    // 3, 0 and come out as 0, 3.
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back({*it, 0});
    while (!stack.empty()) {
        const auto [row, d] = stack.back();
        stack.pop_back();
        depth[std::size_t(row)] = d;
        display_index[std::size_t(row)] = int(visible.size());
        visible.push_back(row);
        // Stopping here hides the whole branch, including descendants whose own flags say
        // expanded; they reappear as they were when this row opens.
        if (!expanded[std::size_t(row)]) continue;
        const auto& children_of = kids[std::size_t(row)];
        for (auto it = children_of.rbegin(); it != children_of.rend(); ++it) stack.push_back({*it, d + 1});
    }
}

// Only the counts are compared. Changing parent links, or switching tree, with the same number of
// rows needs an explicit rebuild.
void List::sync() {
    const std::size_t n = rows.size();
    if (depth.size() != n || display_index.size() != n || expanded.size() != n || has_children.size() != n)
        rebuild();
}

// Clamps the index, so -1 picks row 0 and a number past the end picks the last row; an empty list
// is left alone. In a tree, collapsed ancestors are opened first so that the row has a position to
// scroll to. The enabled flag is not tested here; content_up tests it before calling.
void List::select(int row, bool notify) {
    sync();
    const int n = int(rows.size());
    if (n == 0) return;
    row = std::clamp(row, 0, n - 1);
    if (tree) {
        // Parent links come from page code: a cycle must not hang the walk,
        // and no chain is longer than the rows.
        bool opened = false;
        int steps = 0;
        for (int a = rows[std::size_t(row)].parent; a >= 0 && a < n && steps < n; a = rows[std::size_t(a)].parent) {
            ++steps;
            if (!expanded[std::size_t(a)]) {
                expanded[std::size_t(a)] = 1;
                opened = true;
            }
        }
        if (opened) {
            rebuild();
            // Scrolling below needs the new content height.
            layout_children();
        }
    }
    selected = row;
    // A row on a cycle of parent links still has position -1 after the rebuild; it is treated as
    // position 0 so that the scroll span does not go negative.
    const int d = std::max(display_index[std::size_t(row)], 0);
    const float p = pitch();
    // The span is in content coordinates: position 7 at a pitch of 20 gives 140 to 160.
    viewer->scroll_to(float(d) * p, float(d + 1) * p);
    // Kept last because the handler may close the popup that holds this list, as the one set in
    // Combo::open does. No member is used after it, here or in content_up and key.
    if (notify && on_select) on_select(row);
}

int List::row_at(float y) const {
    if (y < viewer->viewport[1] || y >= viewer->viewport[3]) return -1;
    // The content's top moves with scrolling: with the top at -40, a pitch of 20 and y at 25, (25
    // + 40) / 20 is 3.25, so position 3.
    const float index = std::floor((y - content->rect[1]) / pitch());
    // The negated form also rejects NaN, which a zero pitch can produce, before the conversion to
    // an integer that would be undefined for it.
    if (!(index >= 0 && index < float(visible.size()))) return -1;
    return visible[std::size_t(index)];
}

// Reads cells[0] directly, so callers must skip rows without cells, as layout_children does. In a
// tree at depth 1 the text has 40 pixels before it and 5 after.
float List::row_width(int row) const {
    const Row& r = rows[std::size_t(row)];
    const float text = gui.text_width(r.cells[0], text_size);
    return tree ? text + float(depth[std::size_t(row)] + 1) * kTreeStep + 5 : text + gui.vx(6);
}

// Mirrors the geometry of paint_row; change both together. At depth 1 with the content's left edge
// at 0, a is 40: x from 25 up to 35 hits the expander, and from 40 up to 45 plus the text width
// hits the label. A flat row counts at any x.
int List::part_at(int row, float x) const {
    if (!tree) return 1;
    const float a = content->rect[0] + float(depth[std::size_t(row)] + 1) * kTreeStep;
    if (has_children[std::size_t(row)] && a - 15 <= x && x < a - 5) return 2;
    if (x < a) return 0;
    return x < a + gui.text_width(first_cell(rows[std::size_t(row)]), text_size) + 5 ? 1 : 0;
}

void List::layout_children() {
    // First, because the measuring below reads visible and depth, which must match the rows.
    sync();
    // The viewer asks for the content width twice per layout: the widest
    // row is measured once, here.
    widest_ = 0;
    if (columns.size() <= 1)
        for (const int row : visible)
            if (!rows[std::size_t(row)].cells.empty()) widest_ = std::max(widest_, row_width(row));
    float cl, ct, cr, cb;
    client(cl, ct, cr, cb);
    const float p = pitch();
    // The title and the column headers take one pitch each. paint_self repeats these two tests to
    // draw into the space, so they must agree.
    if (!title.empty()) ct += p;
    if (columns.size() > 1) ct += p;
    // The maximum keeps the viewer's height from going negative when the list is lower than its
    // title and header lines.
    viewer->layout(cl, ct, cr, std::max(cb, ct));
}

void List::paint_self(Painter& painter) {
    float cl, ct, cr, cb;
    client(cl, ct, cr, cb);
    const float p = pitch();
    if (!title.empty()) {
        painter.text(title, (cl + cr) / 2, ct + (p - text_size) / 2, text_size, kWhite, true);
        ct += p;
    }
    if (columns.size() <= 1) return;
    const float view_width = viewer->viewport[2] - viewer->viewport[0];
    float left = cl;
    for (const Column& column : columns) {
        // A negative width runs to the right edge and leaves no room for a further column, so it
        // belongs on the last one.
        const float right = column.width < 0 ? cr : left + column.width * view_width;
        painter.push_clip(left, ct, right, ct + p);
        painter.text(column.title, left + gui.vx(3), ct + (p - text_size) / 2, text_size, kHeader, false);
        painter.pop_clip();
        left = right;
    }
}

void List::paint_row(Painter& painter, int position, int r) {
    const auto& c = content->rect;
    const float p = pitch();
    const float y0 = c[1] + float(position) * p;
    // Skips rows wholly outside the viewport, so a long list pays for drawing only the rows in
    // view.
    if (y0 + p <= viewer->viewport[1] || y0 >= viewer->viewport[3]) return;
    const float y = y0 + (p - text_size) / 2;  // text centred in the pitch
    const Row& row = rows[std::size_t(r)];

    if (tree) {
        const float g = c[0] + float(depth[std::size_t(r)] + 1) * kTreeStep;
        const std::string& label = first_cell(row);
        const float label_right = g + gui.text_width(label, text_size) + 5;
        if (r == selected)
            painter.rect(g, y0, label_right, y0 + p, kSelected);
        else if (r == hover && row.enabled)
            painter.rect(g, y0, label_right, y0 + p, kHovered);
        // The icon covers the x range for which part_at answers 2. A click counts over the full
        // pitch, not just the icon's 10 pixels of height.
        if (has_children[std::size_t(r)]) {
            const float top = y0 + (p - 10) / 2;
            painter.image(gui.image(expanded[std::size_t(r)] ? "Minus" : "Plus"), g - 15, top, g - 5, top + 10,
                          kWhite);
        }
        painter.text(label, g, y, text_size, text_colour(row), false);
        return;
    }

    if (row.check) {
        const float h = gui.vx(18);
        const float left = c[0] + 2, top = y0 + (p - h) / 2;
        const Rgba faces[4] = {kBoxFace, kBoxFace, kBoxFace, kBoxFace};
        painter.bevel(left, top, left + h, top + h, 1, 1, true, faces, nullptr);
        // The mark also shows while the row is held down, so an empty box looks ticked before
        // content_up writes the value.
        if (*row.check != 0 || r == pressed)
            painter.image(gui.image("CheckMark"), left + 1, top + 1, left + h - 1, top + h - 1, kWhite);
        painter.text(first_cell(row), left + h + gui.vx(4), y, text_size, row.colour, false);
        return;
    }

    if (r == selected)
        painter.rect(c[0], y0, c[2], y0 + p, kSelected);
    else if (r == hover && row.enabled)
        painter.rect(c[0], y0, c[2], y0 + p, kHovered);
    const float content_width = c[2] - c[0];
    float left = c[0];
    // Cells beyond the columns are not drawn, and columns beyond the cells stay blank.
    const std::size_t cells = std::min(row.cells.size(), columns.size());
    for (std::size_t j = 0; j < cells; ++j) {
        const float w = columns[j].width;
        const float right = w < 0 ? c[2] : left + w * content_width;
        const float indent = j == 0 && row.indent >= 0 ? row.indent : gui.vx(3);
        painter.push_clip(left, y0, right, y0 + p);
        painter.text(row.cells[j], left + indent, y, text_size, text_colour(row), false);
        painter.pop_clip();
        left = right;
    }
}

// Expanders, the blank part of a tree row and check-box rows clear the hover. Disabled rows do
// become hovered, but paint_row gives them no highlight.
void List::content_move(float x, float y) {
    const int r = row_at(y);
    hover = r >= 0 && part_at(r, x) == 1 && !rows[std::size_t(r)].check ? r : -1;
}

void List::content_down(float x, float y, int clicks) {
    // Cleared first, so that a press on blank space or an expander cannot pair with an older one
    // on release.
    pressed = -1;
    gui.set_focus(this);  // the keys go to the list, not its canvas
    const int r = row_at(y);
    if (r < 0) return;
    switch (part_at(r, x)) {
    case 2:
        // The flag is 0 or 1, so the exclusive or flips it. selected holds a row index and stays
        // valid even if the collapse hides that row.
        expanded[std::size_t(r)] ^= 1;
        rebuild();
        return;
    case 1:
        pressed = r;
        // A double click on the selected row activates it on its second press.
        if (clicks > 1 && r == selected && on_activate) on_activate(r);
        return;
    default:
        return;
    }
}

void List::content_up(float x, float y, bool inside) {
    const int was_pressed = pressed;
    // Cleared before the tests, so every way out ends the press. A click counts only if released
    // on the row where it began.
    pressed = -1;
    if (!inside) return;
    const int r = row_at(y);
    if (r < 0 || r != was_pressed) return;
    Row& row = rows[std::size_t(r)];
    // Zero becomes 1 and any other value 0, written straight to the bound int, which must outlive
    // the row. Neither the selection nor a callback is involved.
    if (row.check) {
        *row.check = *row.check != 0 ? 0 : 1;
        return;
    }
    if (part_at(r, x) == 1 && row.enabled && r != selected) select(r, true);
}

bool List::wheel(int steps) { return viewer->wheel(steps); }

// Takes and returns positions, not row indices. With 5 visible rows and from at 3 it tries 4, 0,
// 1, 2 and then 3, so a sole match stays put; without a match, from comes back.
int List::type_ahead(int key, int from) const {
    const int count = int(visible.size());
    const int wanted = std::tolower(key);
    // After the current row, round to it: repeated presses cycle.
    for (int step = 1; step <= count; ++step) {
        const int position = (from + step) % count;
        const std::string& cell = first_cell(rows[std::size_t(visible[std::size_t(position)])]);
        if (!cell.empty() && std::tolower(static_cast<unsigned char>(cell[0])) == wanted) return position;
    }
    return from;
}

bool List::key(int key) {
    sync();
    if (visible.empty()) return false;
    // Becomes -1 when nothing is selected or the selected row is hidden in a collapsed branch;
    // Down then lands on the first visible row.
    const int c = selected >= 0 && selected < int(rows.size()) ? display_index[std::size_t(selected)] : -1;
    const int last = int(visible.size()) - 1;
    const float rows_in_view = std::round((viewer->viewport[3] - viewer->viewport[1]) / pitch());
    // A viewport of 205 at a pitch of 20 gives a page of 10 rows. The bounds hold it between 1 and
    // the visible count, which also keeps the conversion to int in range.
    const int page = rows_in_view >= 1 ? int(std::min(rows_in_view, float(visible.size()))) : 1;
    int target;
    switch (key) {
    case keys::kHome: target = 0; break;
    case keys::kPageUp: target = std::max(c - page, 0); break;
    case keys::kEnd: target = std::max(last, 0); break;
    case keys::kPageDown: target = std::max(c + page, 0); break;
    case keys::kDown: target = std::max(c + 1, 0); break;
    case keys::kUp: target = std::max(c - 1, 0); break;
    default:
        if (!is_letter_or_digit(key)) return false;
        target = type_ahead(key, std::max(c, 0));
        break;
    }
    target = std::min(target, last);
    // At either end the key is still consumed, but on_select is not called again for the same row.
    if (target != c) select(visible[std::size_t(target)], true);
    return true;
}

// In the body, items and bound mean the parameters, and items has already been moved from; use
// this->items for the list. A bound int must outlive the combo, as pre_draw reads it.
Combo::Combo(Gui& gui, std::vector<std::string> items, int* bound)
    : Ctl(gui), items(std::move(items)), bound(bound), self_(std::make_shared<Combo*>(this)) {
    flags |= kCentreY;
    height = gui.vy(25);
    frame = add<Ctl>();
    frame->framed = true;
    frame->bevel_x = frame->bevel_y = 2;
    frame->sunken = true;
    frame->has_face = true;
    frame->face = kBoxFace;
    Canvas* canvas = frame->add<Canvas>();
    canvas->offset[2] = gui.vx(24);
    canvas->on_paint = [this, canvas](Painter& painter) { paint_current(painter, *canvas); };
    canvas->on_mouse_down = [this](float, float, int) { open(); };
    arrow = frame->add<Button>("", Button::Plain);
    arrow->offset[2] = 1;
    arrow->width = gui.vx(16);
    arrow->icon = gui.image("ArrowDown");
    arrow->icon_tint = {0, 0, 0, 1};
    arrow->on_click = [this] { open(); };
    if (bound) current = *bound;
}

// An open popup's handler holds its own share of self_; finding null there, it only closes the
// popup.
Combo::~Combo() { *self_ = nullptr; }

void Combo::pre_draw() {
    if (bound) current = *bound;
}

// With 3 items, index 7 becomes 2; with none, -1 is stored. The bound int is written before
// on_change, so the handler sees the new value, and it is called even if the index did not change.
void Combo::set(int index, bool notify) {
    current = items.empty() ? -1 : std::clamp(index, 0, int(items.size()) - 1);
    if (bound) *bound = current;
    if (notify && on_change) on_change(current);
}

void Combo::paint_current(Painter& painter, const Ctl& canvas) {
    if (current < 0 || current >= int(items.size())) return;
    const auto [l, t, r, b] = canvas.rect;
    // Text shrinks in a box lower than vy(16). In a box from 10 to 35, size 16 starts at 14.5,
    // which centres it.
    const float s = std::min(b - t, gui.vy(16));
    painter.push_clip(l, t, r, b);
    painter.text(items[std::size_t(current)], l + gui.vx(3), (t + b) / 2 - s / 2, s, kWhite, false);
    painter.pop_clip();
}

void Combo::open() {
    auto panel = std::make_unique<Ctl>(gui);
    panel->framed = true;
    panel->bevel_x = panel->bevel_y = 2;
    panel->has_face = true;
    panel->face = kDropDownFace;
    const float h = gui.vy(130);
    panel->height = h;
    // The popup is placed from the box's window rectangle. In a window 600 high, a box from 500 to
    // 525 and a height of 130 would reach 655, so the list starts at 370 instead.
    panel->width = rect[2] - rect[0];
    panel->offset[0] = rect[0];
    // Near the window's bottom the list opens upward.
    panel->offset[1] = rect[3] + h > gui.height ? rect[1] - h : rect[3];

    List* list = panel->add<List>();
    std::vector<List::Row> rows(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) rows[i].cells = {items[i]};
    list->set_rows(std::move(rows));
    Ctl* opened = panel.get();
    // The list is flat with one row per item, so the row index is also the item index. The handler
    // captures self_ rather than this, because the combo may be gone when a row is chosen.
    list->on_select = [self = self_, opened, &gui = gui](int index) {
        if (Combo* combo = *self) combo->set(index, true);
        gui.close(opened);
    };
    gui.open_popup(std::move(panel));
    // Layout must come before select, which scrolls by the viewer's measurements. The selection is
    // made without notification, as the handler would otherwise close the popup at once.
    gui.layout();
    if (current >= 0) list->select(current, false);
    gui.set_focus(list);
}

}  // namespace game::ui
