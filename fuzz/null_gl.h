#pragma once
// GL without a context, for the renderers' fuzz targets: GLVND's library
// does nothing for a GL 1.1 call while no context is current, and the entry
// points of the table get functions of their own types that do nothing
// either, except that they hand out names, compile every shader and link
// every program. What a renderer reads, plans and skins runs as in the
// program; nothing is drawn.
#include <cstring>
#include <type_traits>

#include "render/gl.h"
#include "render/glu.h"

namespace fuzz {

namespace null_gl {

inline GLuint next_name = 1;

// A function of the entry point's type that answers 0.
template <class F>
struct Stub;
template <class R, class... A>
struct Stub<R (*)(A...)> {
    static R call(A...) {
        if constexpr (!std::is_void_v<R>) return R{};
    }
};

inline void names(GLsizei n, GLuint* out) {
    for (GLsizei i = 0; out && i < n; ++i) out[i] = next_name++;
}

inline void status(GLuint, GLenum name, GLint* out) {
    if (out) *out = name == GL_COMPILE_STATUS || name == GL_LINK_STATUS ? GL_TRUE : 0;
}

}  // namespace null_gl

// Fills the entry points (once per process is enough; again does no harm).
inline void use_null_gl() {
    glu::load_gl([](const char* name) -> void* {
#define TARNEK_NULL_GL(type, fn) \
    if (std::strcmp(name, #fn) == 0) return reinterpret_cast<void*>(&null_gl::Stub<type>::call);
        TARNEK_GL_ENTRY_POINTS(TARNEK_NULL_GL)
#undef TARNEK_NULL_GL
        return nullptr;
    });
    tarnek_glGenBuffers = null_gl::names;
    tarnek_glGenVertexArrays = null_gl::names;
    tarnek_glGenFramebuffers = null_gl::names;
    tarnek_glGenRenderbuffers = null_gl::names;
    tarnek_glCreateShader = [](GLenum) { return null_gl::next_name++; };
    tarnek_glCreateProgram = [] { return null_gl::next_name++; };
    tarnek_glGetShaderiv = null_gl::status;
    tarnek_glGetProgramiv = null_gl::status;
}

}  // namespace fuzz
