/*
 * Builds the dialog windows and carries their answers back to the caller. open_dialog puts an
 * empty Dialog on the popup list, which owns it, and returns a plain pointer; user_information,
 * confirm and get_string fill its body and store that pointer in their handlers. Each of those
 * handlers closes the dialog first and calls the caller's function afterwards. Keys go to on_key
 * first, then to the first button with a matching hotkey.
 */
#include "ui/dialogs.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "ui/containers.h"
#include "ui/edit.h"
#include "ui/gui.h"
#include "ui/keys.h"
#include "ui/painter.h"
#include "ui/text_blocks.h"

namespace game::ui {

namespace {

// Opaque, as is the dialog's own face: a modal window over a page (or over
// the arena) never lets the texts beneath run into its own.
constexpr Rgba kPanelFace{0, 0, 0.1f, 1};
constexpr Rgba kDialogFace{0.1f, 0.1f, 0.16f, 1};

// Searches depth first, a widget before its children. The click may close the dialog that holds
// this tree, so every level returns at once after it and does not go on walking the children.
bool find_hotkey(Ctl& widget, int key) {
    if (auto* button = dynamic_cast<Button*>(&widget); button && button->shown() && button->enabled() &&
                                                      std::find(button->hotkeys.begin(), button->hotkeys.end(),
                                                                key) != button->hotkeys.end()) {
        button->click();
        return true;
    }
    for (std::size_t i = 0; i < widget.children.size(); ++i)
        if (find_hotkey(*widget.children[i], key)) return true;
    return false;
}

// The sunken dark panel that fills a standard dialog's body.
Ctl* add_panel(Ctl& body, float bevel_x, float bevel_y) {
    Ctl* panel = body.add<Ctl>();
    panel->framed = true;
    panel->bevel_x = bevel_x;
    panel->bevel_y = bevel_y;
    panel->sunken = true;
    panel->has_face = true;
    panel->face = kPanelFace;
    return panel;
}

}  // namespace

Dialog::Dialog(Gui& gui, const std::string& title, float width, float height) : Ctl(gui) {
    this->width = width;
    this->height = height;
    flags = kCentreX | kCentreY;  // the middle of the window, moved by drag
    framed = true;
    bevel_x = gui.vx(4);
    bevel_y = gui.vy(4);
    has_face = true;
    face = kDialogFace;
    // Without a title there is no bar and no close box, and the body starts at the top.
    const float bar = title.empty() ? 0 : gui.vy(30);
    body = add<Ctl>();
    body->offset[1] = bar;
    if (title.empty()) return;
    auto* title_bar = add<TitleBar>(title);
    title_bar->height = bar;
    auto* close_box = title_bar->add<CloseBox>();
    // The left side stays open at -1 and the width decides. In a bar 30 high the box is 22 by 22,
    // as the margins of 4 come off the height as well.
    close_box->offset = {-1, 4, 4, 4};
    close_box->width = bar - 8;
    close_box->on_click = [this] {
        // on_close is looked up at the click, so it can be set after construction. It replaces
        // close(), so a handler has to close the dialog itself.
        if (on_close)
            on_close();
        else
            close();
    };
}

void Dialog::close() { gui.close(this); }

// Reports every key as handled, whether or not a button matched, so none passes beyond the dialog.
// An on_key that returns true also keeps the key from the hotkeys.
bool Dialog::key(int key) {
    if (on_key && on_key(key)) return true;
    find_hotkey(*this, key);
    return true;
}

void TitleBar::mouse_down(float x, float y, int) { grab = {x, y}; }

void TitleBar::mouse_drag(float x, float y) {
    if (auto* dialog = dynamic_cast<Dialog*>(parent)) {
        dialog->drag[0] += x - grab[0];
        dialog->drag[1] += y - grab[1];
    }
    // Moving the grab point along counts each step once: from 100 to 103 and then 107 adds 3 and
    // 4, not 3 and 7.
    grab = {x, y};
}

void TitleBar::paint_self(Painter& painter) {
    const auto [l, t, r, b] = rect;
    // Half-transparent blue that brightens to the right.
    const Rgba faces[4] = {{0, 0, 0.8f, 0.5f}, {0, 0, 0.8f, 0.5f}, {0, 0, 1, 0.5f}, {0, 0, 1, 0.5f}};
    painter.bevel(l, t, r, b, 2, 2, false, faces, nullptr);
    const float s = std::floor((b - t) * 0.5f);
    painter.text(title, l + 2 + 5, (t + b) * 0.5f - 0.5f * s, s, kWhite, false);
}

void CloseBox::paint_self(Painter& painter) {
    const auto [l, t, r, b] = rect;
    painter.bevel(l, t, r, b, 2, 2, false, nullptr, nullptr);
    const float size = 0.9f * (b - t);
    painter.text("X", (l + r) * 0.5f, (t + b) * 0.5f - 0.5f * size, size, {0, 0, 0, 1}, true);
}

Dialog* Gui::open_dialog(const std::string& title, float width, float height) {
    auto dialog = std::make_unique<Dialog>(*this, title, width, height);
    Dialog* raw = dialog.get();
    // An open dropdown and the old focus belong to what lies beneath, so both go before the dialog
    // is added.
    if (dropdown) close(dropdown.get());
    set_focus(nullptr);
    popups.push_back(std::move(dialog));
    return raw;
}

void Gui::user_information(const std::string& title, const std::string& text, const qb::ObjectRef& image,
                           std::function<void()> on_closed) {
    const float s = vy(14);
    const float i = image ? vx(75) : 0;
    // The image column comes out of the text's width, so the two together start at vx(300).
    const float m = vx(300) - i;
    std::vector<std::string> lines;
    for (std::string& line : split_lines(text)) {
        const float w = text_width(line, s);
        if (w <= m) {
            lines.push_back(std::move(line));
            continue;
        }
        // Longer lines wrap wider, so that long texts do not run tall.
        const float w4 = vx(400) - i, w6 = vx(600) - i;
        const float at = w / w4 < 3 ? w4 : w / w6 < 9 ? w6 : vx(700) - i;
        for (std::string& piece : wrap_paragraph(*this, std::move(line), s, at, at)) lines.push_back(std::move(piece));
    }
    float widest = m;
    for (const std::string& line : lines) widest = std::max(widest, text_width(line, s));
    const float n = float(lines.size());
    // The line pitch is cut to whole pixels, so rows are evenly spaced: size 15 gives 22, not
    // 22.5.
    const float p = std::trunc(1.5f * s);

    // The height adds up the frame, title bar, button bar, rows and margins. At a scale of 1 one
    // row needs 134 and gets the minimum of 180; five rows need 218.
    Dialog* dialog = open_dialog(title.empty() ? "User Information" : title, 2 * vx(4) + i + 10 + widest,
                                 std::max(180.0f, 2 * vy(4) + vy(30) + vy(60) + n * p + 10 + 5));
    // Captures by value, because the handlers run long after this function has returned.
    auto finish = [dialog, on_closed] {
        dialog->close();
        if (on_closed) on_closed();
    };
    dialog->on_close = finish;
    // Enter and Escape close it; no other key reaches its button.
    dialog->on_key = [finish](int key) {
        if (key == keys::kReturn || key == keys::kEscape) finish();
        return true;
    };

    Ctl* panel = add_panel(*dialog->body, vx(3), vy(3));
    if (image) {
        Ctl* holder = panel->add<Ctl>();
        holder->offset[0] = 0;
        holder->width = i;
        holder->offset[3] = vy(60);
        auto* canvas = holder->add<Canvas>();
        canvas->width = vx(64);
        canvas->height = vy(64);
        canvas->flags = Ctl::kCentreX | Ctl::kCentreY;
        // The rectangle is read through the canvas pointer at paint time, so the image follows the
        // layout and any dragging.
        canvas->on_paint = [canvas, image](Painter& painter) {
            const auto [l, t, r, b] = canvas->rect;
            painter.image(image, l, t, r, b, {1, 1, 1, 0.8f});
        };
    }
    for (std::size_t k = 0; k < lines.size(); ++k) {
        auto* label = panel->add<Text>(lines[k], s, kWhite, Ctl::kCentreX);
        label->offset[0] = i;
        label->offset[1] = float(k) * p + 10;
        label->height = p;
    }
    Ctl* bar = panel->add<Ctl>();
    bar->offset[3] = 0;
    bar->height = vy(60);
    auto* overlay = bar->add<ButtonOverlay>();
    overlay->offset[2] = vx(10);
    overlay->width = vx(120);
    overlay->height = vy(38);
    overlay->flags = Ctl::kCentreY;
    auto* ok = overlay->add<Button>("OK", Button::Push, vy(15));
    ok->on_click = finish;
    layout();
}

void Gui::confirm(const std::string& title, const std::string& text, std::function<void(bool)> answer) {
    const float s = vy(14);
    // The wrap width follows the whole text's width, not its longest line.
    const float whole = text_width(text, s);
    // At a scale of 1 a text 700 wide in all wraps at 400, one of 3000 at 600 and one of 5400 at
    // 700. Only lines wider than vx(300) are wrapped at all.
    const float wrap_at = whole / vx(400) <= 2 ? vx(400) : whole / vx(600) <= 8 ? vx(600) : vx(700);
    std::vector<std::string> lines;
    float widest = 0;
    for (std::string& line : split_lines(text)) {
        if (text_width(line, s) > vx(300)) {
            for (std::string& piece : wrap_paragraph(*this, std::move(line), s, wrap_at, wrap_at))
                lines.push_back(std::move(piece));
        } else {
            lines.push_back(std::move(line));
        }
    }
    for (const std::string& line : lines) widest = std::max(widest, text_width(line, s));
    const float n = float(lines.size());
    const float p = 1.5f * s;
    // The bevels of the dialog and of its panel, on both sides.
    const float f = 2 * (vx(4) + vx(3));

    Dialog* dialog = open_dialog(title, std::max(2 * vx(80) + 3 * vx(5) + f + 80, widest + 10 + f),
                                 std::max(180.0f, 2 * vy(4) + vy(30) + 2 * vx(3) + 10 + n * p + vy(30) + vy(10)));
    // Closing the window by its close box counts as No.
    dialog->on_close = [dialog, answer] {
        dialog->close();
        if (answer) answer(false);
    };

    Ctl* panel = add_panel(*dialog->body, vx(3), vx(3));
    for (std::size_t k = 0; k < lines.size(); ++k) {
        auto* label = panel->add<Text>(lines[k], s, kWhite, Ctl::kCentreX);
        label->offset[1] = float(k) * p + 10;
        label->height = p;
    }
    const struct {
        const char* label;
        bool value;
    } choices[] = {{"No", false}, {"Yes", true}};
    // Buttons are placed from the right edge inwards: No at 5 and Yes at 90 when the scale is 1,
    // so Yes stands to the left of No.
    float right = vx(5);
    for (const auto& choice : choices) {
        auto* button = panel->add<Button>(choice.label, Button::Push);
        button->offset[2] = right;
        button->width = vx(80);
        button->offset[3] = vy(5);
        button->height = vy(30);
        // The value is copied into the handler, since choices is gone by the time a button is
        // clicked.
        button->on_click = [dialog, answer, value = choice.value] {
            dialog->close();
            if (answer) answer(value);
        };
        right += vx(5) + vx(80);
    }
}

void Gui::get_string(const std::string& title, const std::string& initial,
                     std::function<void(bool, const std::string&)> done) {
    // The size is in plain pixels and does not scale with the window, unlike the other dialogs.
    Dialog* dialog = open_dialog(title, 450, 150);
    dialog->bevel_x = dialog->bevel_y = 2;
    Ctl* panel = add_panel(*dialog->body, 2, 2);
    auto* edit = panel->add<Edit>(initial, -1, false);
    edit->offset = {5, 10, 5, -1};
    edit->height = 30;

    auto answer = [dialog, edit, done](bool ok) {
        // Copied before the close, because the edit field belongs to the dialog. The text is
        // handed over on cancel too, so done has to look at its first argument.
        const std::string text = edit->text;
        dialog->close();
        if (done) done(ok, text);
    };
    dialog->on_close = [answer] { answer(false); };

    Ctl* bar = panel->add<Ctl>();
    bar->offset = {-1, -1, 10, 5};
    bar->width = 200;
    bar->height = 30;
    auto* ok = bar->add<Button>("Ok", Button::Push);
    // Ok ends at 45 percent of the bar and Cancel starts at 55, which leaves 20 of the 200 pixels
    // between them.
    ok->anchor[2] = 0.45f;
    ok->hotkeys = {keys::kReturn};
    ok->on_click = [answer] { answer(true); };
    auto* cancel = bar->add<Button>("Cancel", Button::Push);
    cancel->anchor[0] = 0.55f;
    cancel->hotkeys = {keys::kEscape};
    cancel->on_click = [answer] { answer(false); };
    layout();
    // Has to come after open_dialog, which clears the focus; typing then goes straight into the
    // field.
    set_focus(edit);
}

}  // namespace game::ui
