#pragma once
// The clickable button in its four looks, the hover frame that highlights
// the buttons inside it, and the one-line text label.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/widget.h"

namespace game::ui {

class Button : public Ctl {
public:
    enum Type : std::uint32_t { Plain = 0, Push = 1, Radio = 2, Check = 3 };

    // A negative or NaN size gives the default caption height vy(16).
    Button(Gui& gui, std::string label, Type type, float size = -1);

    Type type;
    std::string label;
    float text_size;
    Rgba text_colour = kWhite;
    bool toggle = false;   // a click flips on instead of setting the bound int
    bool on = false;
    int* bound = nullptr;  // mirrors on, non-zero = on
    bool thin = false;     // push-button frame 1 pixel wide instead of 2
    qb::ObjectRef icon;
    qb::ObjectRef icon_on;  // used instead of icon while on
    Rgba icon_tint = kWhite;
    std::vector<int> hotkeys;
    std::function<void()> on_click;
    bool pressed = false;  // the left button went down here and is still held
    bool hover = false;    // while pressed: the pointer is inside

    void click();

    void paint_self(Painter& painter) override;
    bool takes_mouse() const override { return true; }
    void mouse_down(float x, float y, int clicks) override;
    void mouse_drag(float x, float y) override;
    void mouse_up(float x, float y, bool inside) override;
    void pre_draw() override;

private:
    void paint_caption(Painter& painter, float l, float t, float r, float b);
    void paint_push(Painter& painter, const qb::ObjectRef& picture, bool down);
    void paint_box(Painter& painter, bool down);
};

// A panel whose children glow while the pointer is over it.
class ButtonOverlay : public Ctl {
public:
    using Ctl::Ctl;
    void paint(Painter& painter) override;
};

class Text : public Ctl {
public:
    // align goes into flags: 4 centres horizontally, 2 vertically.
    Text(Gui& gui, std::string text, float size, Rgba colour, int align);

    std::string text;
    float size;
    Rgba colour;

    float pixel_len() const;
    // Sizes the label to its text.
    void hug();

    void paint_self(Painter& painter) override;
};

}  // namespace game::ui
