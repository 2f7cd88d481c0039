#include "ui/keys.h"

#include <cstddef>

namespace game::ui::keys {

namespace {

struct Mapping {
    int from_first, from_last;  // an inclusive range of SDL2 codes
    int to_first;               // the virtual-key code of from_first; the range maps in step
};

// By key code first: the keys whose SDL2 code is their character.
constexpr Mapping kByKey[] = {
    {8, 9, 8},       // backspace, tab
    {13, 13, 13},    // return
    {27, 27, 27},    // escape
    {32, 32, 32},    // space
    {48, 57, 48},    // digits
    {97, 122, 65},   // a to z: the upper-case letters
    {39, 39, 222},   // '
    {44, 44, 188},   // ,
    {45, 45, 189},   // -
    {46, 46, 190},   // .
    {47, 47, 191},   // /
    {59, 59, 186},   // ;
    {61, 61, 187},   // =
    {91, 91, 219},   // [
    {92, 92, 220},   // backslash
    {93, 93, 221},   // ]
    {96, 96, 192},   // `
};

// Then by scancode: keys whose SDL2 key code lies in the scancode space.
constexpr Mapping kByScancode[] = {
    {58, 69, 112},   // F1 to F12
    {79, 79, 39},    // right arrow
    {80, 80, 37},    // left arrow
    {81, 81, 40},    // down arrow
    {82, 82, 38},    // up arrow
    {89, 97, 97},    // keypad 1 to 9
    {98, 98, 96},    // keypad 0
    {224, 224, 17},  // left control
    {228, 228, 17},  // right control
    {225, 225, 16},  // left shift
    {229, 229, 16},  // right shift
};

template <std::size_t N>
int look_up(const Mapping (&table)[N], int code) {
    for (const Mapping& m : table)
        if (code >= m.from_first && code <= m.from_last) return m.to_first + (code - m.from_first);
    return 0;
}

}  // namespace

int virtual_key(int key, int scancode) {
    if (const int vk = look_up(kByKey, key)) return vk;
    return look_up(kByScancode, scancode);
}

}  // namespace game::ui::keys
