#pragma once
// What a run needs of the machine it runs on, behind one small interface: a
// window with its GL context, the window's events and keyboard state, a
// clock, and the sound device. Two backends: headless (no window, no device;
// it never calls the windowing library) and SDL2.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace app {

// One window event, in the windowing library's terms (key codes and scan
// codes as it reports them; positions in window pixels).
struct PlatformEvent {
    enum Kind { kQuit, kKeyDown, kKeyUp, kText, kWheel, kButtonDown, kButtonUp, kMotion, kOther };
    Kind kind = kOther;
    int keycode = 0;
    int scancode = 0;
    bool shift = false;    // either shift key held (keys and buttons)
    bool control = false;  // either control key held
    std::string text;      // kText: UTF-8
    int wheel = 0;         // kWheel: the vertical amount
    int button = 0;        // kButton*: 1 left, 2 middle, 3 right
    int clicks = 1;
    float x = 0.0f, y = 0.0f;    // kMotion: the position
    float dx = 0.0f, dy = 0.0f;  // kMotion: the relative motion
};

struct WindowSpec {
    int width = 1024;
    int height = 768;
    bool hidden = false;      // screenshot runs draw into an off-screen framebuffer
    bool fullscreen = false;  // at desktop resolution
};

// The sound device's callback: fills interleaved stereo floats.
using AudioFill = std::function<void(float* samples, int frames)>;

class Platform {
public:
    virtual ~Platform() = default;

    // "headless" or "sdl".
    virtual const char* name() const = 0;

    // Creates the window and its OpenGL 4.1 core context, made current.
    // Raises std::runtime_error when there is no display or no such context.
    virtual void open_window(const WindowSpec& spec) = 0;
    virtual bool has_window() const = 0;
    // The distinct display sizes of display 0, sorted by width, then height.
    virtual std::vector<std::pair<int, int>> display_modes() = 0;
    // The window's size and its drawable size in pixels.
    virtual std::pair<int, int> window_size() const = 0;
    virtual std::pair<int, int> drawable_size() const = 0;

    // The next pending event; false when there is none.
    virtual bool poll_event(PlatformEvent& event) = 0;
    // Whether the key of that scan code is held now.
    virtual bool key_held(int scancode) const = 0;
    // The windowing library's name of a scan code ("" headless).
    virtual std::string key_name(int scancode) const = 0;

    // A monotonic clock in milliseconds.
    virtual double now_ms() const = 0;
    virtual void sleep_ms(unsigned ms) = 0;

    // The frame: cleared to a colour until the renderer draws; shown by a
    // buffer swap, or read back (RGBA rows, top row first) in screenshot runs.
    virtual void clear(float r, float g, float b) = 0;
    virtual void swap() = 0;
    virtual std::vector<std::uint8_t> read_frame() = 0;

    // Opens the sound device at the rate; false with the reason when there
    // is none. A run without a device goes on silently.
    virtual bool open_audio(int rate, AudioFill fill, std::string& error) = 0;
    // Stops the device's calls; none runs once it returns.
    virtual void close_audio() {}
};

std::unique_ptr<Platform> make_headless_platform();
std::unique_ptr<Platform> make_sdl_platform();

// How many calls into the windowing library this process made (a headless
// run makes none).
std::uint64_t windowing_calls();

}  // namespace app
