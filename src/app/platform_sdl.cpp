// The SDL2 backend: a window with an OpenGL 4.1 core context, its events, the
// performance counter and the sound device. Video and audio start apart, so
// that a machine without a sound device still opens its window. It is a
// module of its own, loaded by the first window run: a headless run neither
// loads the windowing library nor pays for its dozens of dependencies.
//
// The few GL entry points it needs itself (the screenshot run's framebuffer)
// are loaded here; the renderer loads its own table through gl_proc.
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>

#include "app/platform.h"

namespace app {

namespace {

std::atomic<std::uint64_t> g_calls{0};

// Everything that enters the windowing library counts, so that a test can
// tell a headless run never did.
void entering() { g_calls.fetch_add(1, std::memory_order_relaxed); }

using GLenum = unsigned int;
using GLuint = unsigned int;
using GLsizei = int;

constexpr GLenum kFramebuffer = 0x8D40;
constexpr GLenum kRenderbuffer = 0x8D41;
constexpr GLenum kRgba8 = 0x8058;
constexpr GLenum kDepthComponent24 = 0x81A6;
constexpr GLenum kColorAttachment0 = 0x8CE0;
constexpr GLenum kDepthAttachment = 0x8D00;
constexpr GLenum kFramebufferComplete = 0x8CD5;

struct Gl {
    void (*GenFramebuffers)(GLsizei, GLuint*) = nullptr;
    void (*BindFramebuffer)(GLenum, GLuint) = nullptr;
    void (*GenRenderbuffers)(GLsizei, GLuint*) = nullptr;
    void (*BindRenderbuffer)(GLenum, GLuint) = nullptr;
    void (*RenderbufferStorage)(GLenum, GLenum, GLsizei, GLsizei) = nullptr;
    void (*FramebufferRenderbuffer)(GLenum, GLenum, GLenum, GLuint) = nullptr;
    GLenum (*CheckFramebufferStatus)(GLenum) = nullptr;

    // False when an entry point is missing.
    bool load() {
        return get(GenFramebuffers, "glGenFramebuffers") && get(BindFramebuffer, "glBindFramebuffer") &&
               get(GenRenderbuffers, "glGenRenderbuffers") && get(BindRenderbuffer, "glBindRenderbuffer") &&
               get(RenderbufferStorage, "glRenderbufferStorage") &&
               get(FramebufferRenderbuffer, "glFramebufferRenderbuffer") &&
               get(CheckFramebufferStatus, "glCheckFramebufferStatus");
    }

private:
    template <class F>
    static bool get(F& f, const char* name) {
        f = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
        return f != nullptr;
    }
};


}  // namespace

namespace {

class SdlPlatform final : public Platform {
public:
    ~SdlPlatform() override {
        if (audio_) SDL_CloseAudioDevice(audio_);
        if (context_) SDL_GL_DeleteContext(context_);
        if (window_) SDL_DestroyWindow(window_);
        if (started_) SDL_Quit();
    }

    const char* name() const override { return "sdl"; }

    void open_window(const WindowSpec& window) override {
        entering();
        start(SDL_INIT_VIDEO, "no display");
        // Without a display the library falls back to drawing nowhere; a
        // visible window there would run unseen until killed. Asked for by
        // name (SDL_VIDEODRIVER), such a driver is taken as it is.
        const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
        const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
        if (!window.hidden && (driver == "offscreen" || driver == "dummy") && !(asked && *asked))
            throw std::runtime_error("no display: a window run needs one (DISPLAY or WAYLAND_DISPLAY)");
        hidden_ = window.hidden;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
        // A hidden window's own framebuffer is never drawn (the run draws
        // into a framebuffer of its own): its samples would cost memory only.
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, window.hidden ? 0 : 1);
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, window.hidden ? 0 : 4);
        Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
        flags |= window.hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
        if (window.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        // Not every driver offers multisampling: one more try without it.
        if (!create(window, flags)) {
            SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
            SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
            if (!create(window, flags)) throw std::runtime_error(std::string("OpenGL 4.1 is required: ") + SDL_GetError());
        }
        if (window.hidden && !gl_.load()) throw std::runtime_error("OpenGL 4.1 is required: no framebuffer objects");
        SDL_StartTextInput();
        SDL_GL_SetSwapInterval(1);
        width_ = window.width;
        height_ = window.height;
        if (window.hidden) make_framebuffer();
    }

    bool has_window() const override { return window_ != nullptr; }

    std::vector<std::pair<int, int>> display_modes() override {
        entering();
        std::vector<std::pair<int, int>> sizes;
        const int count = SDL_GetNumDisplayModes(0);
        for (int i = 0; i < count; ++i) {
            SDL_DisplayMode mode;
            if (SDL_GetDisplayMode(0, i, &mode) == 0) sizes.emplace_back(mode.w, mode.h);
        }
        std::sort(sizes.begin(), sizes.end());
        sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
        return sizes;
    }

    std::pair<int, int> window_size() const override {
        entering();
        int w = width_, h = height_;
        if (window_ && !hidden_) SDL_GetWindowSize(window_, &w, &h);
        return {w, h};
    }

    std::pair<int, int> drawable_size() const override {
        entering();
        // Screenshot runs draw into their own framebuffer of the window's size.
        if (!window_ || hidden_) return {width_, height_};
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(window_, &w, &h);
        return {w, h};
    }

    bool poll_event(PlatformEvent& event) override {
        entering();
        SDL_Event e;
        if (!started_ || !SDL_PollEvent(&e)) return false;
        event = PlatformEvent{};
        const SDL_Keymod mods = SDL_GetModState();
        event.shift = (mods & KMOD_SHIFT) != 0;
        event.control = (mods & KMOD_CTRL) != 0;
        switch (e.type) {
        case SDL_QUIT: event.kind = PlatformEvent::kQuit; break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            event.kind = e.type == SDL_KEYDOWN ? PlatformEvent::kKeyDown : PlatformEvent::kKeyUp;
            event.keycode = e.key.keysym.sym;
            event.scancode = e.key.keysym.scancode;
            break;
        case SDL_TEXTINPUT:
            event.kind = PlatformEvent::kText;
            event.text = e.text.text;
            break;
        case SDL_MOUSEWHEEL:
            event.kind = PlatformEvent::kWheel;
            event.wheel = e.wheel.y;
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            event.kind = e.type == SDL_MOUSEBUTTONDOWN ? PlatformEvent::kButtonDown : PlatformEvent::kButtonUp;
            event.button = e.button.button;
            event.clicks = e.button.clicks;
            break;
        case SDL_MOUSEMOTION:
            event.kind = PlatformEvent::kMotion;
            event.x = float(e.motion.x);
            event.y = float(e.motion.y);
            event.dx = float(e.motion.xrel);
            event.dy = float(e.motion.yrel);
            break;
        default: event.kind = PlatformEvent::kOther; break;
        }
        return true;
    }

    bool key_held(int scancode) const override {
        entering();
        int count = 0;
        const Uint8* keys = SDL_GetKeyboardState(&count);
        return scancode >= 0 && scancode < count && keys[scancode] != 0;
    }

    std::string key_name(int scancode) const override {
        entering();
        return SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
    }

    double now_ms() const override {
        entering();
        return double(SDL_GetPerformanceCounter()) * 1000.0 / double(SDL_GetPerformanceFrequency());
    }

    void sleep_ms(unsigned ms) override {
        entering();
        SDL_Delay(ms);
    }

    void* gl_proc(const char* name) const override {
        entering();
        return context_ ? SDL_GL_GetProcAddress(name) : nullptr;
    }

    void swap() override {
        entering();
        if (window_) SDL_GL_SwapWindow(window_);
    }

    bool open_audio(int rate, AudioFill fill, std::string& error) override {
        entering();
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            error = SDL_GetError();
            return false;
        }
        started_ = true;
        fill_ = std::move(fill);
        SDL_AudioSpec want{};
        want.freq = rate;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = 1024;
        want.callback = [](void* self, Uint8* bytes, int length) {
            auto& fill = static_cast<SdlPlatform*>(self)->fill_;
            fill(reinterpret_cast<float*>(bytes), length / int(2 * sizeof(float)));
        };
        want.userdata = this;
        SDL_AudioSpec got{};
        audio_ = SDL_OpenAudioDevice(nullptr, 0, &want, &got, 0);
        if (!audio_) {
            error = SDL_GetError();
            return false;
        }
        SDL_PauseAudioDevice(audio_, 0);
        return true;
    }

    void close_audio() override {
        if (audio_) SDL_CloseAudioDevice(audio_);
        audio_ = 0;
    }

private:
    void start(Uint32 subsystem, const char* failure) {
        // The program catches SIGINT and SIGTERM itself (stop_signals.h).
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(subsystem) != 0) throw std::runtime_error(std::string(failure) + ": " + SDL_GetError());
        started_ = true;
    }

    bool create(const WindowSpec& window, Uint32 flags) {
        window_ = SDL_CreateWindow("Trevalkorin: Zorvalindrest", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   window.width, window.height, flags);
        if (window_) context_ = SDL_GL_CreateContext(window_);
        if (window_ && context_) return true;
        if (window_) SDL_DestroyWindow(window_);
        window_ = nullptr;
        return false;
    }

    void make_framebuffer() {
        GLuint framebuffer = 0, colour = 0, depth = 0;
        gl_.GenFramebuffers(1, &framebuffer);
        gl_.BindFramebuffer(kFramebuffer, framebuffer);
        gl_.GenRenderbuffers(1, &colour);
        gl_.BindRenderbuffer(kRenderbuffer, colour);
        gl_.RenderbufferStorage(kRenderbuffer, kRgba8, width_, height_);
        gl_.FramebufferRenderbuffer(kFramebuffer, kColorAttachment0, kRenderbuffer, colour);
        gl_.GenRenderbuffers(1, &depth);
        gl_.BindRenderbuffer(kRenderbuffer, depth);
        gl_.RenderbufferStorage(kRenderbuffer, kDepthComponent24, width_, height_);
        gl_.FramebufferRenderbuffer(kFramebuffer, kDepthAttachment, kRenderbuffer, depth);
        if (gl_.CheckFramebufferStatus(kFramebuffer) != kFramebufferComplete)
            throw std::runtime_error("OpenGL 4.1 is required: no off-screen framebuffer");
        // The frame is drawn here for the whole run.
    }

    bool started_ = false;
    bool hidden_ = false;
    int width_ = 0;
    int height_ = 0;
    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
    SDL_AudioDeviceID audio_ = 0;
    AudioFill fill_;
    Gl gl_;
};

}  // namespace

}  // namespace app

// The module's entry points (platform.cpp loads them).
extern "C" app::Platform* tarnek_make_sdl_platform() { return new app::SdlPlatform(); }
extern "C" std::uint64_t tarnek_windowing_calls() { return app::g_calls.load(std::memory_order_relaxed); }
