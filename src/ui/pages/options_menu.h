#pragma once
// The options page and its five panels (controls, video, audio, gameplay,
// network), shared by the two units that build them. A panel writes its
// settings through the hooks it installs on the page: commit_panel runs
// when any of the page's controls is clicked while the panel is open,
// tick_panel once per frame.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/page.h"

namespace game::ui {

class Button;
class Combo;
class Ctl;
class Edit;
class Gui;
class Stack;

class OptionsMenu final : public UIManager {
public:
    OptionsMenu(std::string name, std::string ui_object) : UIManager(std::move(name), std::move(ui_object)) {}

    Control* controls_button = nullptr;
    Control* video_button = nullptr;
    Control* audio_button = nullptr;
    Control* gameplay_button = nullptr;
    Control* network_button = nullptr;
    Control* back_button = nullptr;
    Control window;
    Control* current = nullptr;
    Ctl* panel_root = nullptr;
    std::function<void()> commit_panel;
    std::function<void()> tick_panel;
    // The video notice is given once per application manager (the page
    // lives as long as its manager).
    bool told = false;

    void setup_controls(AppManager& manager) override;
    void click(AppManager& manager, Control& control) override;
    void deactivated(AppManager& manager) override;
    void update(AppManager& manager) override;

    // The panel's frame with its title; the container for its content.
    Ctl* panel(Gui& gui, const std::string& title);

    void controls(AppManager& manager, Gui& gui);
    void video(AppManager& manager, Gui& gui);
    void audio(AppManager& manager, Gui& gui);
    void gameplay(AppManager& manager, Gui& gui);
    void network(AppManager& manager, Gui& gui);
};

// The panel widgets the builders share; sizes in the layer's units.
namespace options {

// atoi's reading: blanks, a sign, the leading digits; 0 without digits;
// saturated to 32 bits.
std::int32_t read_int(const std::string& text);
// A check button bound to an int, 30 units high.
Button* check(Gui& gui, Ctl* parent, const std::string& label, int* bound);
// A drop-down choice filling the cell, bound to the index in an int.
Combo* choice(Ctl* cell, std::vector<std::string> items, int* bound);
// A text field 25 units high, centred vertically in its cell. A masked
// field shows one '*' per character.
Edit* field(Gui& gui, Ctl* cell, const std::string& text, int max_len, bool digits, bool masked = false);
// A vertical stack filling the panel.
Stack* stack(Ctl* panel);

}  // namespace options

}  // namespace game::ui
