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
    // An interactive window on a driver that draws nowhere ("offscreen",
    // "dummy") is refused with "no display: ..." unless the environment
    // asked for that driver.
    virtual void open_window(const WindowSpec& window) = 0;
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

    // The address of a GL function of the window's context by name (null
    // when the driver has none, or without a window). The renderer's
    // entry points are loaded through it once the context exists.
    virtual void* gl_proc(const char* name) const {
        (void)name;
        return nullptr;
    }
    // Shows the frame drawn (interactive runs). Screenshot runs draw into an
    // off-screen framebuffer, made with the window and bound for the whole
    // run, and read it back instead.
    virtual void swap() = 0;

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
