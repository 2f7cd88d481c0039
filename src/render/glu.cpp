/*
 * Fills the table of GL function pointers and wraps the shader, texture and pixel-reading calls of
 * the program. load_gl has to run first, since every tarnek_ pointer starts null and compile,
 * program and texture_rgba call straight through them. context_info and check_version need nothing
 * from the table, so they can judge a context whatever the loader found.
 */
#include "render/glu.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <stdexcept>

#include "render/gl.h"

#define TARNEK_GL_DEFINE(type, name) type tarnek_##name = nullptr;
TARNEK_GL_ENTRY_POINTS(TARNEK_GL_DEFINE)
#undef TARNEK_GL_DEFINE

namespace glu {

namespace {

struct EntryPoint {
    const char* name;
    // A plain function pointer is enough: the table's lambdas capture nothing, each naming its own
    // global.
    void (*store)(void* address);
};

// POSIX gives function and object pointers one form, which is what lets a
// loader hand out functions as void*.
#define TARNEK_GL_ENTRY(type, name) {#name, [](void* address) { tarnek_##name = reinterpret_cast<type>(address); }},
const EntryPoint kEntryPoints[] = {TARNEK_GL_ENTRY_POINTS(TARNEK_GL_ENTRY)};
#undef TARNEK_GL_ENTRY
// Ties the header's count, which a caller needs to walk the bare name array, to the macro list.
static_assert(std::size(kEntryPoints) == kGlEntryPoints);

#define TARNEK_GL_NAME(type, name) #name,
const char* const kNames[] = {TARNEK_GL_ENTRY_POINTS(TARNEK_GL_NAME)};
#undef TARNEK_GL_NAME

std::string gl_string(GLenum name) {
    const GLubyte* text = glGetString(name);
    // A std::string cannot be built from null, which glGetString returns on an error.
    return text ? reinterpret_cast<const char*>(text) : "";
}

// A shader or program's info log; GL writes at most 2047 characters and the
// terminator into the buffer.
template <class GetLog>
std::string info_log(GetLog get_log, GLuint object) {
    // Zeroed, so the result is an empty string when GL writes nothing.
    char log[2048] = {};
    get_log(object, sizeof log, nullptr, log);
    return log;
}

GLuint compile(GLenum kind, const char* source) {
    const GLuint shader = tarnek_glCreateShader(kind);
    tarnek_glShaderSource(shader, 1, &source, nullptr);
    tarnek_glCompileShader(shader);
    GLint compiled = 0;
    tarnek_glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (!compiled) throw std::runtime_error("shader: " + info_log(tarnek_glGetShaderInfoLog, shader));
    return shader;
}

}  // namespace

bool load_gl(const ProcLookup& lookup) {
    bool all = true;
    for (const EntryPoint& entry : kEntryPoints) {
        void* address = lookup(entry.name);
        entry.store(address);
        // The null is stored before this test, so a repeated load leaves no stale pointer from an
        // earlier one.
        if (address) continue;
        std::fprintf(stderr, "OpenGL 4.1 function %s is unavailable\n", entry.name);
        all = false;
    }
    return all;
}

const char* const* gl_entry_point_names() { return kNames; }

ContextInfo context_info() {
    ContextInfo info;
    // Left alone by a context older than 3.0, which does not know the names.
    glGetIntegerv(GL_MAJOR_VERSION, &info.major);
    glGetIntegerv(GL_MINOR_VERSION, &info.minor);
    info.renderer = gl_string(GL_RENDERER);
    info.version = gl_string(GL_VERSION);
    return info;
}

void check_version(const ContextInfo& info) {
    // The major number decides first: 3.3 and 4.0 fail, 4.1 and 5.0 pass, and the 0.0 of a context
    // that answers nothing fails.
    if (info.major > 4 || (info.major == 4 && info.minor >= 1)) return;
    throw std::runtime_error("OpenGL 4.1 is required: the context is version " + std::to_string(info.major) + "." +
                             std::to_string(info.minor) + " (" + info.version + ", " + info.renderer + ")");
}

unsigned program(const char* vertex_source, const char* fragment_source) {
    const GLuint program = tarnek_glCreateProgram();
    tarnek_glAttachShader(program, compile(GL_VERTEX_SHADER, vertex_source));
    tarnek_glAttachShader(program, compile(GL_FRAGMENT_SHADER, fragment_source));
    tarnek_glLinkProgram(program);
    GLint linked = 0;
    tarnek_glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) throw std::runtime_error("link: " + info_log(tarnek_glGetProgramInfoLog, program));
    return program;
}

unsigned texture_rgba(int width, int height, const std::uint8_t* pixels) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    // The minifying filter below reads mipmaps; without these levels the texture would be
    // incomplete and could not be sampled properly.
    tarnek_glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    return texture;
}

std::vector<std::uint8_t> read_rgba(int width, int height) {
    // Negative sizes count as 0, so they give an empty result before any GL call instead of a huge
    // allocation.
    std::vector<std::uint8_t> pixels(std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0)) * 4);
    if (pixels.empty()) return pixels;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

}  // namespace glu
