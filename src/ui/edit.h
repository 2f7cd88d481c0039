#pragma once
// The one-line text entry: a byte string with a caret and a selection,
// typed text from the layer's text input, editing keys from its key input,
// horizontal scrolling that keeps the caret in view, and a blinking caret.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "ui/widget.h"

namespace game::ui {

class Edit : public Ctl {
public:
    // A text longer than a non-negative max_len is cut to it.
    Edit(Gui& gui, std::string text, int max_len, bool numeric);

    std::string text;
    int max_len;   // bytes; negative: unlimited
    bool numeric;  // typed text keeps only digits and minus signs
    std::function<void()> on_blur;
    std::function<void()> on_enter;
    std::size_t caret;
    std::size_t anchor;  // the selection is the span between anchor and caret
    float scroll = 0;    // pixels the text is shifted left
    bool focused = false;
    bool fresh_focus = false;  // the focus was just gained: the whole text is selected
    std::uint32_t blink_start = 0;

    // Replaces the selection; refused whole when the result would be too long.
    void insert(const std::string& s);
    // The text position nearest to the window x.
    std::size_t at(float x) const;

    void paint_self(Painter& painter) override;
    bool takes_mouse() const override { return true; }
    void mouse_down(float x, float y, int clicks) override;
    void mouse_drag(float x, float y) override;
    bool focusable() const override { return true; }
    void focus(bool gained) override;
    bool key(int key) override;
    void text_input(const std::string& typed) override;

private:
    // Page code may shorten text under the caret.
    void clamp_positions();
    void move_caret(std::size_t to);
};

}  // namespace game::ui
