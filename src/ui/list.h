#pragma once
// Rows of text in a scrolling viewport (a flat list with optional columns
// and check-box rows, or a tree whose rows expand and collapse), and the
// drop-down choice that opens such a list in the layer's drop-down layer.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/widget.h"

namespace game::ui {

class Button;
class Canvas;
class PageViewer;

class List : public Ctl {
public:
    struct Row {
        std::vector<std::string> cells;  // one per column; a tree shows the first
        bool enabled = true;             // clicks select it; drawn at half alpha when not
        Rgba colour = kWhite;
        int parent = -1;        // a tree's parent row; anything outside the rows: a root
        int* check = nullptr;   // flat lists: a check-box row bound to this int
        float indent = -1;      // x offset of the first cell's text; negative: vx(3)
    };
    struct Column {
        std::string title;
        float width = -1;  // a fraction of the content width; negative: the rest
    };

    explicit List(Gui& gui);

    std::vector<Column> columns{Column{}};
    std::vector<Row> rows;
    bool tree = false;
    std::string title;  // caption line above the list
    float row_height;  // least pitch: vy(20)
    float text_size;
    int selected = -1;
    int hover = -1;
    std::function<void(int)> on_select;    // a selection made with notification
    std::function<void(int)> on_activate;  // a double click on the selected row
    PageViewer* viewer;
    Canvas* content;
    int pressed = -1;
    std::vector<int> visible;        // row indices in display order
    std::vector<int> depth;          // per row
    std::vector<std::uint8_t> expanded;      // per row; survives rebuild
    std::vector<std::uint8_t> has_children;  // per row
    std::vector<int> display_index;  // per row: its position in visible, -1 hidden

    // Takes the rows over, collapsed, with nothing selected, scrolled to the top.
    void set_rows(std::vector<Row> new_rows);
    void select(int row, bool notify);
    // The display order after rows, tree or expanded changed.
    void rebuild();
    // The row at a window y, or -1.
    int row_at(float y) const;
    float pitch() const;

    void layout_children() override;
    void paint_self(Painter& painter) override;
    bool wheel(int steps) override;
    bool focusable() const override { return true; }
    bool key(int key) override;

private:
    // Rebuilds when the rows changed in number behind the list's back.
    void sync();
    // 1 the row, 2 a tree row's expander, 0 nothing.
    int part_at(int row, float x) const;
    float row_width(int row) const;
    int type_ahead(int key, int from) const;
    void paint_row(Painter& painter, int position, int row);

    void content_down(float x, float y, int clicks);
    void content_up(float x, float y, bool inside);
    void content_move(float x, float y);

    float widest_ = 0;  // the widest shown row, measured once per layout
};

class Combo : public Ctl {
public:
    Combo(Gui& gui, std::vector<std::string> items, int* bound);
    ~Combo() override;

    std::vector<std::string> items;
    int current = 0;
    int* bound = nullptr;
    std::function<void(int)> on_change;
    Ctl* frame;
    Button* arrow;

    void set(int index, bool notify);
    // Opens the list of items under the box, or above it near the window's bottom.
    void open();

    void pre_draw() override;

private:
    void paint_current(Painter& painter, const Ctl& canvas);
    // The drop-down outlives nothing it points to: its handler asks this
    // first, and the combo clears it when it goes.
    std::shared_ptr<Combo*> self_;
};

}  // namespace game::ui
