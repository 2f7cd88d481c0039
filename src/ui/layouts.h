#pragma once
// Data-driven page content: a control layout laid out straight into draw
// items (flow), or built into widgets (control_creator); and the labelled
// rows of option and information panels (describe).
#include <string>
#include <vector>

#include "game/world/control_layouts.h"
#include "ui/draw_item.h"

namespace game::ui {

class AppManager;
class Ctl;
class Gui;

// Appends the items of the layout placed at (x, y), across width, drawing
// nothing below bottom (window fractions, y down); the height it takes.
// Texts wrap through the manager's text_width hook (none: no wrapping).
float flow(AppManager& manager, const ControlLayout& layout, float x, float y, float width, float bottom,
           std::vector<DrawItem>& items);

// A widget tree for the layout under parent; with paged, wrapped in a
// scrolling page viewer. The outermost widget made.
Ctl* control_creator(Gui& gui, Ctl* parent, const ControlLayout& layout, bool paged);

// A row 30 units high with the label (a colon appended unless it ends with
// one) up to fraction of the width; the cell right of it, for the value.
Ctl* describe(Gui& gui, Ctl* panel, const std::string& label, float fraction);

}  // namespace game::ui
