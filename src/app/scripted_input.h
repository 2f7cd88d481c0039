#pragma once
// Input scripted through the environment: MOUSE (pointer, keys, text) and
// HOLD (held actions), both read once before the world is built.
#include <cstdint>
#include <string>
#include <vector>

#include "game/world/game_object.h"

namespace app {

struct MouseStep {
    enum Kind : std::int32_t { kMove, kDown, kUp, kEnter, kEscape, kChar, kWheel };
    std::int32_t frame = 0;
    Kind kind = kMove;
    float a = 0.0f;
    float b = 0.0f;
    friend bool operator==(const MouseStep&, const MouseStep&) = default;
};

struct HoldRange {
    std::int32_t last = 0;
    std::int32_t first = 0;
    game::Input::Flag flag = game::Input::kUp;
    friend bool operator==(const HoldRange&, const HoldRange&) = default;
};

std::vector<MouseStep> parse_mouse(const std::string& text);
std::vector<HoldRange> parse_hold(const std::string& text);

// Sets the flags of every range that holds frame.
void apply_hold(const std::vector<HoldRange>& ranges, std::int32_t frame, game::Input& input);

// Which key presses and texts a headless run takes from MOUSE at one frame:
// the kinds that need no window (Enter, Escape, characters), in order.
struct KeyPress {
    std::int32_t code = 0;
    std::string text;  // empty: no text event
};
std::vector<KeyPress> headless_keys(const std::vector<MouseStep>& steps, std::int32_t frame);

}  // namespace app
