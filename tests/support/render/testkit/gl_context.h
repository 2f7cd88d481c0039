#pragma once
// An OpenGL context for tests: Mesa's llvmpipe behind a hidden SDL window.
// Made once per test binary (each ctest entry is its own process, so once per
// test), on SDL's off-screen driver (EGL, no X server) unless SDL_VIDEODRIVER
// says otherwise; the one GLX smoke run sets x11 under xvfb-run.
//
//   TEST(Glow, Clears) {
//       testkit::gl();                          // fails the test when no context can be had
//       testkit::Framebuffer fb(4, 4);
//       ...
//   }
#include <SDL2/SDL_video.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "render/glu.h"

namespace testkit {

struct GlRequest {
    int major = 4;
    int minor = 1;
    int width = 64;  // the hidden window's size
    int height = 64;
};

// A hidden window with a core, forward-compatible context of the requested
// version, current, and the entry-point table loaded. Raises
// std::runtime_error with SDL's message when it cannot be made.
class GlContext {
public:
    explicit GlContext(const GlRequest& request = {});
    ~GlContext();
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;

    const glu::ContextInfo& info() const { return info_; }
    SDL_Window* window() const { return window_; }

private:
    void release();
    [[noreturn]] void fail(const std::runtime_error& error);

    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
    glu::ContextInfo info_;
};

// SDL's GL loader, the lookup the harness loads the entry points with.
glu::ProcLookup sdl_gl_lookup();

// The binary's one 4.1 context, made at the first call, which also prints
// "GL: RENDERER | VERSION" to the test log. Raises like GlContext.
GlContext& gl();


// A framebuffer object with an RGBA8 colour and a 24-bit depth renderbuffer,
// bound at construction, through the entry-point table.
class Framebuffer {
public:
    Framebuffer(int width, int height);
    ~Framebuffer();
    Framebuffer(const Framebuffer&) = delete;
    Framebuffer& operator=(const Framebuffer&) = delete;

    void bind() const;
    // The pixels as GL reads them: RGBA, bottom row first.
    std::vector<std::uint8_t> read_rgba() const;

private:
    int width_, height_;
    unsigned framebuffer_ = 0;
    unsigned renderbuffers_[2] = {};
};

}  // namespace testkit
