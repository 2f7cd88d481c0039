#pragma once
// The base of every widget: a node of a tree owned by one widget layer,
// placed by anchors and offsets in its parent's client rectangle, painted
// into draw items and asked for hits. Coordinates are window pixels, y down.
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/draw_item.h"

namespace game::ui {

class Gui;
class Painter;

class Ctl {
public:
    // Bits of flags read by layout and by the text widgets.
    static constexpr int kCentreX = 4;
    static constexpr int kCentreY = 2;

    explicit Ctl(Gui& gui);
    virtual ~Ctl();
    Ctl(const Ctl&) = delete;
    Ctl& operator=(const Ctl&) = delete;

    Gui& gui;
    Ctl* parent = nullptr;  // null for a layer's root, a dialog and the drop-down layer
    std::vector<std::unique_ptr<Ctl>> children;  // painted first to last, hit last to first
    std::string name;
    std::array<float, 4> anchor{0, 0, 1, 1};     // left, top, right, bottom: fractions of the parent
    std::array<float, 4> offset{-1, -1, -1, -1};  // pixel insets; negative: unset
    float width = -1, height = -1;               // fixed size; negative: unset
    int flags = 0;
    float inset = 0;
    bool framed = false;
    float bevel_x = 0, bevel_y = 0;
    bool sunken = false;
    bool has_face = false;
    bool has_edge = false;
    Rgba face = kWhite;
    Rgba edge = kWhite;
    qb::ObjectRef image;
    Rgba image_tint = kWhite;
    bool hidden = false;
    bool disabled = false;
    std::array<float, 4> rect{};

    virtual void layout_children();
    virtual void paint(Painter& painter);
    virtual void paint_self(Painter&) {}
    virtual Ctl* hit(float x, float y);
    virtual bool takes_mouse() const { return false; }
    virtual void mouse_down(float /*x*/, float /*y*/, int /*clicks*/) {}
    virtual void mouse_drag(float /*x*/, float /*y*/) {}
    virtual void mouse_up(float /*x*/, float /*y*/, bool /*inside*/) {}
    virtual void mouse_move(float /*x*/, float /*y*/) {}
    virtual void mouse_leave() {}
    virtual bool wheel(int /*steps*/) { return false; }
    virtual bool focusable() const { return false; }
    virtual void focus(bool /*gained*/) {}
    virtual bool key(int /*key*/) { return false; }
    // Typed text (the focused edit field only). Named apart from the text
    // fields of the text widgets, which C++ would not let an override share.
    virtual void text_input(const std::string&) {}
    // Called on the whole tree before every layout: refresh from bound data.
    virtual void pre_draw() {}
    // A widget that sizes itself to its content sets width or height.
    virtual void fit(float /*width*/) {}
    // The deepest shown widget at the point, disabled or not.
    virtual Ctl* under(float x, float y);

    // Places the widget in its parent's client rectangle, then its children.
    void layout(float left, float top, float right, float bottom);
    void place(float left, float top, float right, float bottom);
    void client(float& left, float& top, float& right, float& bottom) const;
    bool shown() const;
    bool enabled() const;
    // True when other is this widget or one of its ancestors.
    bool inside(const Ctl* other) const;
    void paint_visual(Painter& painter);
    void paint_children(Painter& painter);
    void pre_draw_tree();
    // Leaves the tree now; the layer deletes the widget at its next paint or
    // input call, so a handler may destroy its own widget.
    void destroy();

    // Makes a T on this widget's layer as the last child and returns it.
    template <class T, class... Args>
    T* add(Args&&... args) {
        children.reserve(children.size() + 1);  // a failed append must not leak the new widget
        auto widget = std::make_unique<T>(gui, std::forward<Args>(args)...);
        T* raw = widget.get();
        widget->parent = this;
        children.push_back(std::move(widget));
        return raw;
    }

    // Whether (x, y) lies in rect: left and top inclusive, right and bottom not.
    bool contains(float x, float y) const { return rect[0] <= x && x < rect[2] && rect[1] <= y && y < rect[3]; }
};

}  // namespace game::ui
