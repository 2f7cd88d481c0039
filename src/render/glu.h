#pragma once
// The GL utility layer every drawing part stands on: the entry-point loader,
// the check of the context's version, shader programs and RGBA textures.
// Matrices are in render/matrix.h, the PNG writer in render/png.h. Main
// thread only, with the program's GL context current.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace glu {

// The address of a GL function by name; null when the driver has none.
using ProcLookup = std::function<void*(const char* name)>;

// Fills the 44 tarnek_gl* pointers through the lookup of the context's
// windowing layer (the front end's platform, or a test's harness). Each
// missing function gets the line "OpenGL 4.1 function NAME is unavailable"
// on standard error and a null pointer; the others are still filled. True
// when none was missing.
bool load_gl(const ProcLookup& lookup);

// The names of the table, in load order.
const char* const* gl_entry_point_names();
inline constexpr int kGlEntryPoints = 44;

// What the current context says of itself.
struct ContextInfo {
    int major = 0;  // GL_MAJOR_VERSION; 0 when the context does not answer it
    int minor = 0;
    std::string renderer;  // GL_RENDERER
    std::string version;   // GL_VERSION
};
ContextInfo context_info();

// Raises "OpenGL 4.1 is required: ..." below version 4.1. A windowing
// layer's loader may answer every name (SDL's does on Mesa), so the table
// alone cannot tell an old context.
void check_version(const ContextInfo& info);

// Compiles both shaders and links them; raises a runtime error "shader: "
// or "link: " with GL's info log. The shaders stay attached.
unsigned program(const char* vertex_source, const char* fragment_source);

// A new mipmapped 2D texture (GL_RGBA8, linear filtering, repeat) holding
// width x height RGBA pixels; it stays bound to GL_TEXTURE_2D.
unsigned texture_rgba(int width, int height, const std::uint8_t* pixels);

// The RGBA pixels of the bound framebuffer's width x height corner, as GL
// reads them: the bottom row first.
std::vector<std::uint8_t> read_rgba(int width, int height);

}  // namespace glu
