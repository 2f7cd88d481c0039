/*
 * Ties the toolkit's key constants to SDL2 and checks the translation from SDL keys to virtual-key
 * numbers. The constants are compared while compiling, so a mismatch stops the build; the
 * translation is checked at run time from a table of key code, scancode and expected result.
 */
#include "ui/keys.h"

#include <SDL2/SDL_keycode.h>
#include <gtest/gtest.h>

namespace {

namespace keys = game::ui::keys;

// The widgets' key tables are SDL2 key codes.
static_assert(keys::kBackspace == SDLK_BACKSPACE && keys::kTab == SDLK_TAB && keys::kReturn == SDLK_RETURN);
static_assert(keys::kEscape == SDLK_ESCAPE && keys::kSpace == SDLK_SPACE && keys::kDelete == SDLK_DELETE);
// SDL2 forms the codes of keys without a character from their scancode with bit 30 set, so these
// values need a full int and do not fit in a char.
static_assert(keys::kHome == SDLK_HOME && keys::kPageUp == SDLK_PAGEUP && keys::kEnd == SDLK_END);
static_assert(keys::kPageDown == SDLK_PAGEDOWN && keys::kRight == SDLK_RIGHT && keys::kLeft == SDLK_LEFT);
static_assert(keys::kDown == SDLK_DOWN && keys::kUp == SDLK_UP);

// The expected numbers are Windows virtual-key codes, with 0 for no translation. Letters move from
// the lower-case code to the upper-case one (a is 97 and becomes 65), digits stay as they are, and
// left and right modifiers share one number. The last row shows that the scancode does not rescue
// an unknown letter code: 'A' with the a key's scancode still gives 0.
TEST(Keys, TranslatesToVirtualKeys) {
    const struct {
        const char* name;
        int key, scancode, vk;
    } cases[] = {
        {"backspace", SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, 8},
        {"tab", SDLK_TAB, SDL_SCANCODE_TAB, 9},
        {"return", SDLK_RETURN, SDL_SCANCODE_RETURN, 13},
        {"escape", SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 27},
        {"space", SDLK_SPACE, SDL_SCANCODE_SPACE, 32},
        {"0", SDLK_0, SDL_SCANCODE_0, 48},
        {"9", SDLK_9, SDL_SCANCODE_9, 57},
        {"a", SDLK_a, SDL_SCANCODE_A, 65},
        {"z", SDLK_z, SDL_SCANCODE_Z, 90},
        {"'", SDLK_QUOTE, SDL_SCANCODE_APOSTROPHE, 222},
        {",", SDLK_COMMA, SDL_SCANCODE_COMMA, 188},
        {"-", SDLK_MINUS, SDL_SCANCODE_MINUS, 189},
        {".", SDLK_PERIOD, SDL_SCANCODE_PERIOD, 190},
        {"/", SDLK_SLASH, SDL_SCANCODE_SLASH, 191},
        {";", SDLK_SEMICOLON, SDL_SCANCODE_SEMICOLON, 186},
        {"=", SDLK_EQUALS, SDL_SCANCODE_EQUALS, 187},
        {"[", SDLK_LEFTBRACKET, SDL_SCANCODE_LEFTBRACKET, 219},
        {"backslash", SDLK_BACKSLASH, SDL_SCANCODE_BACKSLASH, 220},
        {"]", SDLK_RIGHTBRACKET, SDL_SCANCODE_RIGHTBRACKET, 221},
        {"`", SDLK_BACKQUOTE, SDL_SCANCODE_GRAVE, 192},
        {"F1", SDLK_F1, SDL_SCANCODE_F1, 112},
        {"F12", SDLK_F12, SDL_SCANCODE_F12, 123},
        {"right", SDLK_RIGHT, SDL_SCANCODE_RIGHT, 39},
        {"left", SDLK_LEFT, SDL_SCANCODE_LEFT, 37},
        {"down", SDLK_DOWN, SDL_SCANCODE_DOWN, 40},
        {"up", SDLK_UP, SDL_SCANCODE_UP, 38},
        {"keypad 1", SDLK_KP_1, SDL_SCANCODE_KP_1, 97},
        {"keypad 9", SDLK_KP_9, SDL_SCANCODE_KP_9, 105},
        {"keypad 0", SDLK_KP_0, SDL_SCANCODE_KP_0, 96},
        {"left control", SDLK_LCTRL, SDL_SCANCODE_LCTRL, 17},
        {"right control", SDLK_RCTRL, SDL_SCANCODE_RCTRL, 17},
        {"left shift", SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, 16},
        {"right shift", SDLK_RSHIFT, SDL_SCANCODE_RSHIFT, 16},
        // Keys in neither table reach no impulse.
        {"delete", SDLK_DELETE, SDL_SCANCODE_DELETE, 0},
        {"home", SDLK_HOME, SDL_SCANCODE_HOME, 0},
        {"left alt", SDLK_LALT, SDL_SCANCODE_LALT, 0},
        {"keypad enter", SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, 0},
        {"F13", SDLK_F13, SDL_SCANCODE_F13, 0},
        // The key code decides first: a remapped layout's letter keeps its
        // letter, whatever key sends it.
        {"q on the a key", SDLK_q, SDL_SCANCODE_A, 81},
        {"upper-case code", 'A', SDL_SCANCODE_A, 0},
    };
    for (const auto& c : cases) {
        // The trace adds the row's name to a failure, since the expectation is the same line for
        // every row.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keys::virtual_key(c.key, c.scancode), c.vk);
    }
}

}  // namespace
