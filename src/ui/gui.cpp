/*
 * Runs one widget layer: drop-down on top, dialogs below it, the page's root at the bottom. Input
 * goes to the uppermost part entitled to it, and an open dialog consumes what it does not use, so
 * nothing reaches the page behind. Closed widgets are parked in discarded and deleted at the start
 * of a later paint or input call, so a handler can close the very widget it runs in. The mouse
 * position stored by mouse_move serves the button and wheel calls that follow.
 */
#include "ui/gui.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "data/scene.h"
#include "ui/buttons.h"
#include "ui/control.h"
#include "ui/dialogs.h"
#include "ui/edit.h"
#include "ui/keys.h"
#include "ui/painter.h"

namespace game::ui {

// The root is built before the members declared after it, such as popups and focus, are
// initialised, so the Ctl constructor must not use those through the Gui.
Gui::Gui(GuiHost& manager)
    : manager(manager),
      width(float(manager.window_width)),
      height(float(manager.window_height)),
      root(std::make_unique<Ctl>(*this)) {}

// The trees are freed in the body, while focus, hover and pressed are still alive for
// forget_exactly to compare and clear.
Gui::~Gui() {
    discarded.clear();
    dropdown.reset();
    popups.clear();
    root.reset();
}

// In a window 1024 wide, vx(30) is 38.4 and becomes 38; vx(-30) becomes -38.
float Gui::vx(float v) const { return std::trunc(v * width / 800); }
float Gui::vy(float v) const { return std::trunc(v * height / 600); }

// The result has at least one entry, even for an empty text, so callers may use back() and index 0
// freely. If the hook answers too few offsets, the last one is repeated: 0 and 0.01 for three
// bytes become 0, 0.01, 0.01, 0.01 before scaling to pixels.
std::vector<float> Gui::offsets(const std::string& text, float size) const {
    if (!manager.char_offsets) return std::vector<float>(text.size() + 1, 0.0f);
    std::vector<float> offs = manager.char_offsets(text, size / height);
    // The callers index one offset per byte boundary whatever the hook says.
    offs.resize(text.size() + 1, offs.empty() ? 0.0f : offs.back());
    for (float& x : offs) x *= width;
    return offs;
}

float Gui::text_width(const std::string& text, float size) const { return offsets(text, size).back(); }

namespace {

bool is_image_class(const std::string& class_path) { return class_path.compare(0, 5, "Image") == 0; }

// The first match wins, in file order and then object order. An object with the right name but
// another class is passed over, and a file that is not loaded is skipped.
qb::ObjectRef find_image(const qb::World& data, const std::string& name) {
    for (const char* key : {"COREImages", "QRVTKGUI"}) {
        const qb::ObjectsFile* file = data.file(key);
        if (!file) continue;
        for (std::uint32_t i = 0; i < file->objects.size(); ++i) {
            const qb::ObjectInfo& info = file->objects[i];
            if (info.name == name && is_image_class(info.class_path)) return {file, i};
        }
    }
    return {};
}

}  // namespace

qb::ObjectRef Gui::image(const std::string& name) const {
    if (!manager.data) return {};
    // The cache belongs to the data world it was filled from, and is dropped
    // when files are added to it: a process-wide cache would hand a later
    // world (or one at the same address) references into freed files.
    struct Cache {
        std::uint64_t serial = 0;
        std::map<std::string, qb::ObjectRef, std::less<>> names;
    };
    // Only the address matters: it is a key that no other user of derived can share.
    static const char tag = 0;
    static std::mutex lock;
    // Held through the search as well, so two threads cannot refill or extend the cache at once.
    std::lock_guard guard(lock);
    std::shared_ptr<void>& slot = manager.data->derived(&tag);
    auto* cache = static_cast<Cache*>(slot.get());
    if (!cache || cache->serial != manager.data->serial()) {
        auto fresh = std::make_shared<Cache>();
        fresh->serial = manager.data->serial();
        // Taken before the move below, which leaves fresh empty; the slot then owns the cache.
        cache = fresh.get();
        slot = std::move(fresh);
    }
    if (auto it = cache->names.find(name); it != cache->names.end()) return it->second;
    // A name found nowhere is remembered too.
    return cache->names[name] = find_image(*manager.data, name);
}

void Gui::set_focus(Ctl* widget) {
    if (widget == focus) return;
    Ctl* old = focus;
    // Changed before either widget is told, so an on_blur handler run by the old one already sees
    // the new focus.
    focus = widget;
    if (old) old->focus(false);
    if (widget) widget->focus(true);
}

// Only drops the pointers: focus(false) is not called, so a focused Edit that is trashed does not
// run on_blur.
void Gui::forget(Ctl* widget) {
    if (focus && focus->inside(widget)) focus = nullptr;
    if (hover && hover->inside(widget)) hover = nullptr;
    if (pressed && pressed->inside(widget)) pressed = nullptr;
}

void Gui::forget_exactly(const Ctl* widget) {
    if (focus == widget) focus = nullptr;
    if (hover == widget) hover = nullptr;
    if (pressed == widget) pressed = nullptr;
}

void Gui::trash(std::unique_ptr<Ctl> widget) {
    if (!widget) return;
    // From here on no event may be routed to the widget, though the object itself lives until
    // empty_trash.
    forget(widget.get());
    discarded.push_back(std::move(widget));
}

void Gui::empty_trash() {
    // Deleting may run code that trashes more: take the list first.
    while (!discarded.empty()) {
        auto batch = std::move(discarded);
        // A moved-from vector is only guaranteed to be valid, not empty. Anything trashed while
        // the batch is deleted lands here and is taken by the next round.
        discarded.clear();
        batch.clear();
    }
}

// At most one drop-down exists, so an open one is trashed first. The layer owns the popup; the
// returned pointer is only borrowed.
Ctl* Gui::open_popup(std::unique_ptr<Ctl> popup) {
    if (dropdown) trash(std::move(dropdown));
    dropdown = std::move(popup);
    return dropdown.get();
}

void Gui::close(Ctl* widget) {
    if (!widget) return;
    if (widget == dropdown.get()) {
        trash(std::move(dropdown));
        return;
    }
    const auto it = std::find_if(popups.begin(), popups.end(), [widget](const auto& p) { return p.get() == widget; });
    if (it == popups.end()) return;
    // Ownership is taken out before the erase, which would otherwise leave nothing to hand to
    // trash. Any dialog can be closed this way, not just the top one.
    std::unique_ptr<Ctl> dialog = std::move(*it);
    popups.erase(it);
    trash(std::move(dialog));
}

Ctl* Gui::place(const Control& control) {
    Ctl* widget = root->add<Ctl>();
    widget->anchor = control.rect;
    return widget;
}

void Gui::layout() {
    width = float(manager.window_width);
    height = float(manager.window_height);
    root->pre_draw_tree();
    root->rect = {0, 0, std::max(width, 0.0f), std::max(height, 0.0f)};
    root->layout_children();
    // By index: pre_draw code may open or close dialogs.
    for (std::size_t i = 0; i < popups.size(); ++i) {
        // Refers to the widget, not to the vector slot: opening a dialog in pre_draw may
        // reallocate popups, and closing this one only parks it in discarded.
        Ctl& dialog = *popups[i];
        dialog.pre_draw_tree();
        float dx = 0, dy = 0;
        if (const auto* d = dynamic_cast<const Dialog*>(&dialog)) {
            dx = d->drag[0];
            dy = d->drag[1];
        }
        // Both edges shift by the drag, so the size stays: dragged 40 pixels right in a window
        // 1024 wide, the dialog is laid out between 40 and 1064.
        dialog.layout(dx, dy, width + dx, height + dy);
    }
    if (dropdown) {
        dropdown->pre_draw_tree();
        dropdown->layout(0, 0, width, height);
    }
}

void Gui::paint(std::vector<DrawItem>& items) {
    empty_trash();
    layout();
    Painter painter(items, width, height);
    root->paint(painter);
}

// Does no layout of its own but relies on the one paint made, so paint has to come first in a
// frame.
void Gui::paint_over(std::vector<DrawItem>& items) {
    Painter painter(items, width, height);
    for (std::size_t i = 0; i < popups.size(); ++i) popups[i]->paint(painter);
    if (dropdown) dropdown->paint(painter);
}

Ctl* Gui::hit(float x, float y) {
    if (dropdown && dropdown->contains(x, y)) return dropdown->hit(x, y);
    return (popups.empty() ? root : popups.back())->hit(x, y);
}

bool Gui::mouse_move(float x, float y) {
    empty_trash();
    layout();
    // Needs the width that layout has just refreshed: 0.5 in a window 1024 wide is pixel 512.
    mouse_x = x * width;
    mouse_y = y * height;
    // The pressed widget gets every move until the release, even outside its rectangle, and hover
    // stays as it was meanwhile.
    if (pressed) {
        pressed->mouse_drag(mouse_x, mouse_y);
        return true;
    }
    Ctl* h = hit(mouse_x, mouse_y);
    if (h != hover) {
        Ctl* old = hover;
        hover = h;
        if (old) old->mouse_leave();
    }
    if (!h) return dialog_open();
    h->mouse_move(mouse_x, mouse_y);
    return true;
}

bool Gui::mouse_button(bool down, int clicks) {
    empty_trash();
    layout();
    if (down) {
        // A press outside the drop-down only closes it; nothing beneath is clicked by the same
        // press.
        if (dropdown && !dropdown->contains(mouse_x, mouse_y)) {
            close(dropdown.get());
            return true;
        }
        Ctl* target = hit(mouse_x, mouse_y);
        if (!target) return dialog_open();
        // Set before the focus moves, because on_blur code may trash the target; forget then
        // clears pressed, which the check below notices.
        pressed = target;
        set_focus(target);
        // The focus change may have removed the widget from its tree.
        if (pressed == target) target->mouse_down(mouse_x, mouse_y, clicks);
        return true;
    }
    if (!pressed) return dialog_open();
    Ctl* released = pressed;
    // Cleared before mouse_up, whose handler may open or close windows. The last argument tells
    // the widget whether the release was still over it.
    pressed = nullptr;
    released->mouse_up(mouse_x, mouse_y, hit(mouse_x, mouse_y) == released);
    return true;
}

// Depth first, a widget before its children, and the first match ends the search. A hidden or
// disabled widget shuts out its whole subtree.
bool Gui::hotkey(Ctl& widget, int key) {
    if (widget.hidden || widget.disabled) return false;
    if (auto* button = dynamic_cast<Button*>(&widget);
        button && std::find(button->hotkeys.begin(), button->hotkeys.end(), key) != button->hotkeys.end()) {
        button->click();
        return true;
    }
    for (std::size_t i = 0; i < widget.children.size(); ++i)
        if (hotkey(*widget.children[i], key)) return true;
    return false;
}

bool Gui::key(int key) {
    empty_trash();
    layout();
    // A focus inside the drop-down that declined the key is not asked again.
    bool asked_focus = false;
    if (dropdown) {
        // Escape closes only the drop-down; a dialog below it stays open until a further key.
        if (key == keys::kEscape) {
            close(dropdown.get());
            return true;
        }
        if (!focus) {
            if (!popups.empty()) {
                popups.back()->key(key);
                return true;
            }
            return hotkey(*root, key);
        }
        if (focus->inside(dropdown.get())) {
            if (focus->key(key)) return true;
            asked_focus = true;
        }
    }
    if (!popups.empty()) {
        Ctl* top = popups.back().get();
        // A focus left in the page or in a lower dialog is not asked. Return in an Edit without
        // on_enter is declined here and goes on to the dialog's buttons.
        if (focus && !asked_focus && focus->inside(top) && focus->key(key)) return true;
        // Keys never pass a modal dialog.
        top->key(key);
        return true;
    }
    if (focus && !asked_focus && focus->shown() && focus->key(key)) return true;
    return hotkey(*root, key);
}

bool Gui::text(const std::string& text) {
    empty_trash();
    // The cast also gives null when nothing has the focus.
    if (auto* edit = dynamic_cast<Edit*>(focus)) {
        edit->text_input(text);
        return true;
    }
    return dialog_open();
}

bool Gui::wheel(int steps) {
    empty_trash();
    layout();
    Ctl* target = dropdown && dropdown->contains(mouse_x, mouse_y) ? dropdown.get()
                  : popups.empty()                                 ? root.get()
                                                                   : popups.back().get();
    // Climbs from the widget under the mouse through its parents until one takes the steps, so a
    // scrolling container works with the mouse over its contents.
    for (Ctl* w = target->under(mouse_x, mouse_y); w; w = w->parent)
        if (w->wheel(steps)) return true;
    return dialog_open();
}

}  // namespace game::ui
