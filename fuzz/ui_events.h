#pragma once
// The event script that ui_fuzz plays on a page of every widget: one op byte
// then its operands, read front to back; a script that ends early ends the
// run. The seeds write scripts with the same table.
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz::ui {

enum class Op : std::uint8_t {
    Move,     // x, y: window fractions (x / 200 - 0.1, reaching outside the window)
    Press,    // clicks - 1 (mod 3)
    Release,  //
    Key,      // index into kKeys, or a raw code past it
    Text,     // length (mod 17), bytes
    Wheel,    // steps + 4 (mod 9)
    Paint,    //
    Resize,   // width / 8, height / 8 (0 included)
    Dialog,   // kind (mod 3), length (mod 64), text bytes
    Destroy,  // which widget, depth first from the root
    Rows,     // count (mod 40), then each row's parent byte (255: a root)
    SetText,  // length (mod 200), bytes
    Shift,    //
    Clock,    // milliseconds / 8
    Count,
};

// SDL2 key codes that the widgets act on, then letters for type-ahead.
inline constexpr int kKeys[] = {8,          9,          13,         27,         127,        0x4000004A, 0x4000004B,
                                0x4000004D, 0x4000004E, 0x4000004F, 0x40000050, 0x40000051, 0x40000052, 'a',
                                'b',        'Z',        '1',        ' '};

class Script {
public:
    Script& op(Op o) { return byte(std::uint8_t(o)); }
    Script& byte(std::uint8_t b) {
        bytes.push_back(b);
        return *this;
    }
    Script& move(std::uint8_t x, std::uint8_t y) { return op(Op::Move).byte(x).byte(y); }
    Script& click(std::uint8_t x, std::uint8_t y, std::uint8_t clicks = 1) {
        return move(x, y).op(Op::Press).byte(std::uint8_t(clicks - 1)).op(Op::Release);
    }
    Script& key(std::uint8_t index) { return op(Op::Key).byte(index); }
    Script& text(const std::string& s) {
        op(Op::Text).byte(std::uint8_t(s.size()));
        for (char c : s) byte(std::uint8_t(c));
        return *this;
    }
    Script& dialog(std::uint8_t kind, const std::string& s) {
        op(Op::Dialog).byte(kind).byte(std::uint8_t(s.size()));
        for (char c : s) byte(std::uint8_t(c));
        return *this;
    }
    std::vector<std::uint8_t> bytes;
};

}  // namespace fuzz::ui
