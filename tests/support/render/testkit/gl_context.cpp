#include "testkit/gl_context.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "kept_libraries.h"
#include "render/gl.h"
#include "testkit/command.h"
#include "testkit/screenshot.h"

namespace testkit {

namespace {

// The GL libraries stay loaded for the whole run (kept_libraries.h says why).
__attribute__((constructor)) void keep_mesa_loaded() { keep_gl_libraries_loaded(); }

}  // namespace

}  // namespace testkit

// SDL's X11 driver opens D-Bus and leaves one read buffer of libdbus behind
// at SDL_Quit (SDL 2.26 does not shut D-Bus down). Named by its library, so
// it is the one leak the GLX run forgives.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:_dl_map_object_deps\nleak:add_to_global_resize\n";
}

// This machine's LeakSanitizer misreads the slots of dynamic thread-local
// storage that the GL libraries use and its tracer crashes at exit; the GL
// runs are checked without scanning thread-local storage (lsan.supp says
// what that costs).
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_options() {
    return "use_tls=0";
}

namespace testkit {

namespace {

void set_default(const char* name, const char* value) { setenv(name, value, 0); }

std::runtime_error sdl_error(const std::string& what) { return std::runtime_error(what + ": " + SDL_GetError()); }

}  // namespace

GlContext::GlContext(const GlRequest& request) {
    // The test's CMake sets both; these defaults serve a binary run by hand.
    set_default("SDL_VIDEODRIVER", "offscreen");
    set_default("LP_NUM_THREADS", "2");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) throw sdl_error("SDL video");
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, request.major);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, request.minor);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
    window_ = SDL_CreateWindow("tarnek test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, request.width,
                               request.height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window_) fail(sdl_error("window"));
    context_ = SDL_GL_CreateContext(window_);
    if (!context_) fail(sdl_error("GL context"));
    SDL_GL_SetSwapInterval(0);
    info_ = glu::context_info();
    if (!glu::load_gl(sdl_gl_lookup())) fail(std::runtime_error("GL context: entry points are missing"));
}

GlContext::~GlContext() { release(); }

glu::ProcLookup sdl_gl_lookup() {
    return [](const char* name) { return SDL_GL_GetProcAddress(name); };
}

void GlContext::release() {
    if (context_) SDL_GL_DeleteContext(context_);
    if (window_) SDL_DestroyWindow(window_);
    context_ = nullptr;
    window_ = nullptr;
    SDL_Quit();
}

void GlContext::fail(const std::runtime_error& error) {
    release();
    throw error;
}

GlContext& gl() {
    // Kept in a static so that the context ends with the binary, before
    // LeakSanitizer's check; a failure is remembered and raised again.
    static std::optional<std::string> failure;
    static GlContext* context = [] () -> GlContext* {
        try {
            static GlContext made;
            std::printf("GL: %s | %s\n", made.info().renderer.c_str(), made.info().version.c_str());
            std::fflush(stdout);
            return &made;
        } catch (const std::exception& e) {
            failure = e.what();
            return nullptr;
        }
    }();
    if (!context) throw std::runtime_error(*failure);
    return *context;
}

Renderer this_machine() {
    const glu::ContextInfo& info = gl().info();
    return {info.renderer, info.version, mesa_package_version()};
}

Framebuffer::Framebuffer(int width, int height) : width_(width), height_(height) {
    tarnek_glGenFramebuffers(1, &framebuffer_);
    tarnek_glGenRenderbuffers(2, renderbuffers_);
    tarnek_glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    tarnek_glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers_[0]);
    tarnek_glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    tarnek_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffers_[0]);
    tarnek_glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers_[1]);
    tarnek_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    tarnek_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, renderbuffers_[1]);
    glViewport(0, 0, width, height);
}

Framebuffer::~Framebuffer() {
    tarnek_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    tarnek_glDeleteRenderbuffers(2, renderbuffers_);
    tarnek_glDeleteFramebuffers(1, &framebuffer_);
}

void Framebuffer::bind() const {
    tarnek_glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glViewport(0, 0, width_, height_);
}

std::vector<std::uint8_t> Framebuffer::read_rgba() const {
    std::vector<std::uint8_t> pixels(std::size_t(width_) * std::size_t(height_) * 4);
    bind();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

}  // namespace testkit
