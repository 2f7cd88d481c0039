#pragma once
// A page's clickable scene control, bound to one of the page's visual
// objects, and the list a page keeps them in.
#include <array>
#include <cstddef>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace game {
struct GameObject;
}

namespace game::ui {

struct Control {
    std::string name;
    std::array<float, 4> rect{};  // left, top, right, bottom: fractions of the window, y down
    GameObject* object = nullptr;  // the visual it is bound to
    bool hovered = false;
    bool enabled = true;
    bool selected = false;
    std::vector<int> hotkeys;
};

// Pages keep pointers to their controls while adding more, and the input
// routing keeps one to the pressed control: every control stays where it
// was made until the list is cleared, however many there are.
class ControlList {
public:
    Control& add(Control control) { return controls_.emplace_back(std::move(control)); }
    void pop_back() { controls_.pop_back(); }
    // Empties the list and clears a pointer (the manager's pressed control)
    // that points into it, so nothing is left pointing at a freed control.
    void clear(Control*& pointer_into) {
        if (holds(pointer_into)) pointer_into = nullptr;
        controls_.clear();
    }
    void clear() { controls_.clear(); }
    bool holds(const Control* control) const {
        for (const Control& c : controls_)
            if (&c == control) return true;
        return false;
    }

    std::size_t size() const { return controls_.size(); }
    bool empty() const { return controls_.empty(); }
    Control& operator[](std::size_t i) { return controls_[i]; }
    const Control& operator[](std::size_t i) const { return controls_[i]; }
    Control& back() { return controls_.back(); }
    auto begin() { return controls_.begin(); }
    auto end() { return controls_.end(); }
    auto begin() const { return controls_.begin(); }
    auto end() const { return controls_.end(); }

private:
    std::deque<Control> controls_;
};

}  // namespace game::ui
