#pragma once
// Control layouts: the trees of "ControlCreator" objects in which the data
// keeps formatted texts and pictures for the menus (a description's detail
// and panel). A panel arranges its children; texts and images are leaves
// that take their style from the panel that lists them.
#include <cstdint>
#include <string>
#include <vector>

#include "data/scene.h"

namespace game {

struct ControlLayout {
    enum Kind : std::uint32_t { kPanel = 0, kText = 1, kImage = 2 };

    std::uint32_t kind = kPanel;
    // Panels: 0 a column, 1 a row, 2 a column of rows of like children, 3 a
    // row of columns of like children; other values act as 0.
    std::uint32_t arrangement = 0;
    std::uint32_t alignment = 2;  // texts: 0 left, else centred; grouped panels: 2 centres the groups
    std::uint32_t text_size = 16;  // 800 x 600 virtual units
    float image_scale = 1.0f;
    std::string text;
    qb::ObjectRef image;
    std::vector<ControlLayout> children;
};

// The layout stored in a "ControlCreator" object (the caller tests the class
// path); the defaults for the null reference. Never fails: malformed
// contents keep what was read, unresolved or foreign children are skipped,
// and a layout that lists itself, directly or further down, is not read
// again inside itself.
ControlLayout read_control_creator(const qb::World& data, const qb::ObjectRef& object);

}  // namespace game
