#pragma once
// Key codes. The menus receive SDL2 key codes (the widgets' tables use
// them); the impulse robot and the scripts' bindings expect Windows
// virtual-key codes, translated here from SDL2 key codes and scancodes.
namespace game::ui::keys {

// SDL2 key codes the widgets and the layer act on.
inline constexpr int kBackspace = 8;
inline constexpr int kTab = 9;
inline constexpr int kReturn = 13;
inline constexpr int kEscape = 27;
inline constexpr int kSpace = 32;
inline constexpr int kDelete = 127;
inline constexpr int kHome = 0x4000004A;
inline constexpr int kPageUp = 0x4000004B;
inline constexpr int kEnd = 0x4000004D;
inline constexpr int kPageDown = 0x4000004E;
inline constexpr int kRight = 0x4000004F;
inline constexpr int kLeft = 0x40000050;
inline constexpr int kDown = 0x40000051;
inline constexpr int kUp = 0x40000052;

// The Windows virtual-key code of a key: from its SDL2 key code when that
// is listed, else from its SDL2 scancode; 0 for a key that reaches no
// impulse.
int virtual_key(int key, int scancode);

}  // namespace game::ui::keys
