/*
 * Keeps a byte string with a caret and an anchor, and turns keys, typed bytes and mouse positions
 * into changes of these three. Typing and deleting both end in insert, which replaces the span
 * between anchor and caret, so a deletion is an insertion of nothing. Painting also settles the
 * scroll offset, which at then needs to turn a mouse position into a text position.
 */
#include "ui/edit.h"

#include <algorithm>
#include <cmath>

#include "ui/gui.h"
#include "ui/keys.h"
#include "ui/painter.h"

namespace game::ui {

namespace {

constexpr Rgba kSelection{10 / 255.0f, 36 / 255.0f, 106 / 255.0f, 1};
constexpr Rgba kCaret{1, 1, 0, 0.8f};
// The phase comes from an unsigned 32-bit difference, so it survives the clock wrapping: a start
// of 4294967290 and a now of 10 give 16 ms.
constexpr std::uint32_t kBlinkMs = 550;

}  // namespace

Edit::Edit(Gui& gui, std::string initial, int max_len, bool numeric)
    : Ctl(gui), text(std::move(initial)), max_len(max_len), numeric(numeric) {
    if (max_len >= 0 && text.size() > std::size_t(max_len)) text.resize(std::size_t(max_len));
    caret = anchor = text.size();
    framed = true;
    bevel_x = bevel_y = 1;
    sunken = true;
    has_face = true;
    face = {0, 0, 0.1f, 0.7f};
}

void Edit::clamp_positions() {
    caret = std::min(caret, text.size());
    anchor = std::min(anchor, text.size());
}

void Edit::insert(const std::string& s) {
    clamp_positions();
    const std::size_t lo = std::min(caret, anchor), hi = std::max(caret, anchor);
    std::string candidate = text.substr(0, lo) + s + text.substr(hi);
    // The limit applies to the result, not to s: with max_len 8 and a full text, 3 selected bytes
    // can be replaced by 3 but not by 4. A refusal leaves text, caret and anchor alone.
    if (max_len >= 0 && candidate.size() > std::size_t(max_len)) return;
    text = std::move(candidate);
    caret = anchor = lo + s.size();
    blink_start = gui.manager.now_ms();
}

void Edit::text_input(const std::string& typed) {
    fresh_focus = false;
    std::string kept;
    for (const char c : typed) {
        // As a signed char, a UTF-8 byte from 128 up would be negative and be dropped as a control
        // character.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127) continue;
        if (numeric && !((c >= '0' && c <= '9') || c == '-')) continue;
        kept += c;
    }
    // Input that was filtered away entirely must not reach insert, which would delete the
    // selection.
    if (!kept.empty()) insert(kept);
}

void Edit::move_caret(std::size_t to) {
    caret = to;
    if (!gui.manager.shift) anchor = caret;  // shift extends the selection
    blink_start = gui.manager.now_ms();
}

bool Edit::key(int key) {
    fresh_focus = false;
    clamp_positions();
    switch (key) {
    case keys::kBackspace:
        // With nothing selected, the byte before the caret becomes the selection that insert
        // removes. At position 0 nothing changes, yet the key counts as handled.
        if (caret == anchor && caret > 0) anchor = caret - 1;
        insert("");
        return true;
    case keys::kReturn:
        // Declining Return without a handler lets Gui::key offer it to the dialog or the page's
        // hotkeys.
        if (!on_enter) return false;
        on_enter();
        return true;
    case keys::kDelete:
        if (caret == anchor && caret < text.size()) anchor = caret + 1;
        insert("");
        return true;
    case keys::kHome:
        move_caret(0);
        return true;
    case keys::kEnd:
        move_caret(text.size());
        return true;
    case keys::kRight:
        move_caret(std::min(caret + 1, text.size()));
        return true;
    case keys::kLeft:
        move_caret(caret > 0 ? caret - 1 : 0);
        return true;
    // Claiming printable keys keeps a typed letter from also clicking a button that has it as
    // hotkey.
    default:
        // Printable keys arrive again as typed text.
        return key >= 32 && key <= 126;
    }
}

void Edit::focus(bool gained) {
    if (focused == gained) return;
    focused = gained;
    if (gained) {
        anchor = 0;
        caret = text.size();
        fresh_focus = true;
        blink_start = gui.manager.now_ms();
        return;
    }
    clamp_positions();
    anchor = caret;
    if (on_blur) on_blur();
}

std::size_t Edit::at(float x) const {
    const std::vector<float> offs = gui.offsets(text, gui.vy(16));
    // The inverse of the origin in paint_self; the inset of 2, the scroll and the text size must
    // match there. With offsets 0, 8, 20, a rel of 5 gives position 1 and a rel of 4 gives 0.
    const float rel = x - (rect[0] + 2 - scroll);
    std::size_t best = 0;
    for (std::size_t i = 1; i < offs.size(); ++i)
        if (std::abs(offs[i] - rel) < std::abs(offs[best] - rel)) best = i;  // the lower wins a tie
    return best;
}

void Edit::mouse_down(float x, float, int) {
    // The press that focused the field leaves the whole text selected.
    if (fresh_focus) {
        fresh_focus = false;
        return;
    }
    caret = anchor = at(x);
    blink_start = gui.manager.now_ms();
}

void Edit::mouse_drag(float x, float) {
    // Moving the mouse during the press that selected the whole text must not shrink that
    // selection.
    if (anchor == 0 && caret == text.size()) return;
    caret = at(x);
}

void Edit::paint_self(Painter& painter) {
    clamp_positions();
    const auto [l, t, r, b] = rect;
    const float s = gui.vy(16);
    const float y = (t + b) / 2 - s / 2;
    const float x0 = l + 2, x1 = r - 2;
    const std::vector<float> offs = gui.offsets(text, s);
    const float cx = offs[std::min(caret, offs.size() - 1)];
    // Keep the caret inside the field.
    if (cx - scroll > x1 - x0) scroll = cx - (x1 - x0);
    // With 100 pixels of room, a caret at 130 sets scroll to 30; Home then brings it back to 0
    // here.
    if (cx < scroll) scroll = cx;

    painter.push_clip(l + 1, t + 1, r - 1, b - 1);
    const float origin = x0 - scroll;
    if (focused && caret != anchor) {
        const std::size_t lo = std::min(caret, anchor), hi = std::max(caret, anchor);
        painter.rect(origin + offs[lo], y, origin + offs[hi], y + s, kSelection);
    }
    painter.text(text, origin, y, s, kWhite, false);
    // Lit for 550 ms, dark for 550 ms, lit again after every edit or move.
    if (focused && (std::uint32_t(gui.manager.now_ms() - blink_start) / kBlinkMs) % 2 == 0)
        painter.rect(origin + cx, y, origin + cx + (r - l) * 0.05f, y + s, kCaret);
    painter.pop_clip();
}

}  // namespace game::ui
