#pragma once
// Input scripted through the environment: MOUSE (pointer, keys, text) and
// HOLD (held actions), both read once before the world is built.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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

// TARNEK_PLACE's entries "Name:x,y,z@frame", ";"-separated: a fighter put at
// a point at the start of a frame.
struct Placement {
    std::string name;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    std::int32_t frame = 0;
};
// Entries that do not read are skipped; so are those with a coordinate that
// is not finite (a fighter placed there would never come down), each with a
// line in warnings when it is given.
std::vector<Placement> parse_place(const std::string& text, std::vector<std::string>* warnings = nullptr);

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

// The test drivers' switches, read at each frame they act on.
//
// TARNEK_NET_TEST: ";"-separated steps; a step with an "@" is the name
// before its first "@" at the frame after it (atoi32), with the text after
// its first ":" as the argument; a step without one is skipped.
struct NetTestStep {
    std::string name;
    std::int32_t frame = 0;
    std::string argument;
    friend bool operator==(const NetTestStep&, const NetTestStep&) = default;
};
std::vector<NetTestStep> parse_net_test(const std::string& text);

// TARNEK_KO: "auto" (then ":" and the frames to wait, 150 without) knocks
// out once the action has started; otherwise the frames of a ","-separated
// list, up to the first piece that does not begin with a digit.
struct KoSwitch {
    bool automatic = false;
    std::int32_t wait = 150;
    std::vector<std::int32_t> frames;
    friend bool operator==(const KoSwitch&, const KoSwitch&) = default;
};
KoSwitch parse_ko(const std::string& text);

// TARNEK_HELP_CYCLE "start,period"; nothing unless both read.
std::optional<std::pair<int, int>> parse_help_cycle(const char* text);

// Whether SHOTS lists the frame: one of its ","-separated pieces is the
// frame in decimal.
bool shot_listed(const char* shots, std::int32_t frame);

}  // namespace app
