#pragma once
// Modal dialogs: a framed window with an optional title bar that drags it
// and a close box. The standard dialogs (information, yes/no question, text
// prompt) are opened through Gui.
#include <array>
#include <functional>
#include <string>

#include "ui/buttons.h"
#include "ui/widget.h"

namespace game::ui {

class Dialog : public Ctl {
public:
    Dialog(Gui& gui, const std::string& title, float width, float height);

    Ctl* body;                          // the content area below the title bar
    std::function<void()> on_close;     // replaces closing by the close box
    std::function<bool(int)> on_key;    // gets every key first; true: handled
    std::array<float, 2> drag{0, 0};    // how far the user dragged the dialog

    void close();
    // Clicks the first shown, enabled button whose hotkeys hold the key;
    // every key is swallowed.
    bool key(int key) override;
};

class TitleBar : public Ctl {
public:
    TitleBar(Gui& gui, std::string title) : Ctl(gui), title(std::move(title)) {}

    std::string title;
    std::array<float, 2> grab{0, 0};

    bool takes_mouse() const override { return true; }
    void mouse_down(float x, float y, int clicks) override;
    void mouse_drag(float x, float y) override;
    void paint_self(Painter& painter) override;
};

class CloseBox : public Button {
public:
    explicit CloseBox(Gui& gui) : Button(gui, "", Plain) {}
    void paint_self(Painter& painter) override;
};

}  // namespace game::ui
