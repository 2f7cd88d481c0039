#pragma once
// One layer of widgets (a page's, or the notifications'): it owns the root
// widget, the modal dialogs and the drop-down layer, keeps the focus, the
// widget under the mouse and the pressed one, lays the trees out in the
// window, paints them into draw items and routes input. Every input call
// answers whether the layer consumed the event.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/draw_item.h"
#include "ui/widget.h"

namespace qb {
class World;
}

namespace game::ui {

struct Control;
class Dialog;

// The x offset of every caret position of a text drawn size high (size a
// fraction of the window height), as fractions of the window width: one
// more than the text has bytes, starting at 0.
using CharOffsets = std::function<std::vector<float>(const std::string& text, float size)>;

// What a layer reads of the menu system that owns it, under the names the
// application manager gives them; the manager is one of these.
struct GuiHost {
    CharOffsets char_offsets;                      // empty: every text measures 0 wide
    int window_width = 1024, window_height = 768;  // kept up to date by the front end
    bool shift = false, ctrl = false;              // modifiers of the last key event
    const qb::World* data = nullptr;               // where GUI images are found by name
    // The menus' millisecond clock, installed by the front end; empty reads 0.
    std::function<std::uint32_t()> system_time;
    std::uint32_t now_ms() const { return system_time ? system_time() : 0; }
};

class Gui {
public:
    explicit Gui(GuiHost& manager);
    ~Gui();
    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;

    GuiHost& manager;
    float width = 0, height = 0;  // window pixels, refreshed at every layout
    std::unique_ptr<Ctl> root;
    std::vector<std::unique_ptr<Ctl>> popups;  // dialogs, oldest first; the last is modal
    std::unique_ptr<Ctl> dropdown;
    std::vector<std::unique_ptr<Ctl>> discarded;  // deleted at the next paint or input call
    Ctl* focus = nullptr;
    Ctl* hover = nullptr;
    Ctl* pressed = nullptr;
    float mouse_x = -1, mouse_y = -1;

    // The 800 x 600 design units in window pixels, truncated toward zero.
    float vx(float v) const;
    float vy(float v) const;
    // Caret offsets in pixels of the text drawn size pixels high.
    std::vector<float> offsets(const std::string& text, float size) const;
    float text_width(const std::string& text, float size) const;
    // The image object of that name in "COREImages", else in "QRVTKGUI".
    qb::ObjectRef image(const std::string& name) const;

    void set_focus(Ctl* widget);
    // Clears focus, hover and pressed where they lie inside the widget.
    void forget(Ctl* widget);
    // Clears those that are the widget itself (a widget being deleted).
    void forget_exactly(const Ctl* widget);
    void trash(std::unique_ptr<Ctl> widget);
    Ctl* open_popup(std::unique_ptr<Ctl> popup);
    // Closes the drop-down layer or a dialog; ignores any other widget.
    void close(Ctl* widget);

    Dialog* open_dialog(const std::string& title, float width, float height);
    void user_information(const std::string& title, const std::string& text, const qb::ObjectRef& image,
                          std::function<void()> on_closed);
    void confirm(const std::string& title, const std::string& text, std::function<void(bool)> answer);
    void get_string(const std::string& title, const std::string& initial,
                    std::function<void(bool, const std::string&)> done);

    // A plain widget over a page control's screen rectangle.
    Ctl* place(const Control& control);

    void layout();
    void paint(std::vector<DrawItem>& items);
    void paint_over(std::vector<DrawItem>& items);
    Ctl* hit(float x, float y);

    // x and y as fractions of the window.
    bool mouse_move(float x, float y);
    bool mouse_button(bool down, int clicks);
    bool key(int key);
    bool text(const std::string& text);
    bool wheel(int steps);

private:
    void empty_trash();
    bool hotkey(Ctl& widget, int key);
    bool dialog_open() const { return !popups.empty(); }
};

}  // namespace game::ui
