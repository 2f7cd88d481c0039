#include "ui/control.h"

#include <gtest/gtest.h>

namespace {

using game::ui::Control;
using game::ui::ControlList;

TEST(Controls, StayWhereTheyWereMade) {
    // Pages keep pointers to controls while adding more: far more than the
    // 32 a reserved vector would hold without moving.
    ControlList controls;
    std::vector<Control*> made;
    for (int i = 0; i < 200; ++i) {
        Control& c = controls.add({});
        c.name = "c" + std::to_string(i);
        made.push_back(&c);
    }
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(made[std::size_t(i)], &controls[std::size_t(i)]);
        EXPECT_EQ(made[std::size_t(i)]->name, "c" + std::to_string(i));
    }
    controls.pop_back();  // a marker's temporary control
    EXPECT_EQ(controls.size(), 199u);
    EXPECT_EQ(made[0], &controls[0]);
}

TEST(Controls, ClearingForgetsThePressedControl) {
    ControlList controls, others;
    controls.add({});
    Control* pressed = &controls.add({});
    Control& elsewhere = others.add({});
    controls.clear(pressed);
    EXPECT_EQ(pressed, nullptr);
    EXPECT_TRUE(controls.empty());

    controls.add({});
    Control* kept = &elsewhere;  // a pointer into another page's list stays
    controls.clear(kept);
    EXPECT_EQ(kept, &elsewhere);
}

TEST(Controls, NewControlDefaults) {
    const Control c;
    EXPECT_TRUE(c.enabled);
    EXPECT_FALSE(c.hovered || c.selected);
    EXPECT_EQ(c.object, nullptr);
    EXPECT_EQ(c.rect, (std::array<float, 4>{}));
}

}  // namespace
