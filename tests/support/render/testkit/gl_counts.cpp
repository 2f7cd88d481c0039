/*
 * Counts and records GL calls by standing between the caller and GL. Functions called through the
 * entry-point table are caught by swapping its pointers while a GlCounter or GlRecorder lives;
 * four functions that are linked directly are caught by linker wrappers, which stay in place and
 * check an active flag. Results live in two globals, g_counts and g_recording, so there can be one
 * object of each class at a time. Both classes swap the framebuffer bind and multi-draw pointers,
 * so when they overlap, the one made last must end first, or a wrapper is put back into the table.
 */
#include "testkit/gl_counts.h"

#include <array>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "render/gl.h"

namespace testkit {

namespace {

// State of the one running GlCounter. It is global because the wrappers are plain function
// pointers with GL's own signatures and have nowhere to carry an object.
struct Counts {
    bool active = false;
    // Names made and not yet deleted, one set per GlKind; the enum's values are the indices, so
    // they must stay below 7.
    std::array<std::set<GLuint>, 7> live;
    // The table's own pointers while the wrappers stand in for them.
    PFNGLGENBUFFERSPROC gen_buffers;
    PFNGLDELETEBUFFERSPROC delete_buffers;
    PFNGLGENVERTEXARRAYSPROC gen_vertex_arrays;
    PFNGLDELETEVERTEXARRAYSPROC delete_vertex_arrays;
    PFNGLGENFRAMEBUFFERSPROC gen_framebuffers;
    PFNGLDELETEFRAMEBUFFERSPROC delete_framebuffers;
    PFNGLGENRENDERBUFFERSPROC gen_renderbuffers;
    PFNGLDELETERENDERBUFFERSPROC delete_renderbuffers;
    PFNGLCREATEPROGRAMPROC create_program;
    PFNGLCREATESHADERPROC create_shader;
    PFNGLGETUNIFORMLOCATIONPROC get_uniform_location;
    PFNGLGETUNIFORMFVPROC get_uniformfv;
    PFNGLMULTIDRAWARRAYSPROC multi_draw_arrays;
    PFNGLBINDFRAMEBUFFERPROC bind_framebuffer;
    // Binds per framebuffer name, with 0 for the default framebuffer.
    std::map<GLuint, std::size_t> framebuffer_binds;
    std::size_t uniform_lookups = 0;
    std::size_t draws = 0;
    std::size_t multi_draws = 0;
    std::size_t uniform_reads = 0;
    // Draws are still counted when this is set, but not passed on to GL.
    bool skip_draws = false;
};

Counts g_counts;

std::set<GLuint>& of(GlKind kind) { return g_counts.live[std::size_t(kind)]; }

void made(GlKind kind, GLsizei n, const GLuint* names) {
    // The texture wrappers call this even when no counter runs.
    if (!g_counts.active) return;
    for (GLsizei i = 0; i < n; ++i)
        if (names[i]) of(kind).insert(names[i]);
}

// GL ignores 0 and names it never made; so does the count.
void deleted(GlKind kind, GLsizei n, const GLuint* names) {
    if (!g_counts.active) return;
    // Only names made while counting are in the set, so deleting an older object leaves the count
    // as it was.
    for (GLsizei i = 0; i < n; ++i) of(kind).erase(names[i]);
}

// GL has to run first, since it fills in the names that are then counted. The other gen and create
// wrappers keep the same order.
void APIENTRY gen_buffers(GLsizei n, GLuint* names) {
    g_counts.gen_buffers(n, names);
    made(GlKind::Buffer, n, names);
}
void APIENTRY delete_buffers(GLsizei n, const GLuint* names) {
    g_counts.delete_buffers(n, names);
    deleted(GlKind::Buffer, n, names);
}
void APIENTRY gen_vertex_arrays(GLsizei n, GLuint* names) {
    g_counts.gen_vertex_arrays(n, names);
    made(GlKind::VertexArray, n, names);
}
void APIENTRY delete_vertex_arrays(GLsizei n, const GLuint* names) {
    g_counts.delete_vertex_arrays(n, names);
    deleted(GlKind::VertexArray, n, names);
}
void APIENTRY gen_framebuffers(GLsizei n, GLuint* names) {
    g_counts.gen_framebuffers(n, names);
    made(GlKind::Framebuffer, n, names);
}
void APIENTRY delete_framebuffers(GLsizei n, const GLuint* names) {
    g_counts.delete_framebuffers(n, names);
    deleted(GlKind::Framebuffer, n, names);
}
void APIENTRY gen_renderbuffers(GLsizei n, GLuint* names) {
    g_counts.gen_renderbuffers(n, names);
    made(GlKind::Renderbuffer, n, names);
}
void APIENTRY delete_renderbuffers(GLsizei n, const GLuint* names) {
    g_counts.delete_renderbuffers(n, names);
    deleted(GlKind::Renderbuffer, n, names);
}
// Nothing here takes programs or shaders out of their sets, so live() gives the distinct names
// made since the counter began.
GLuint APIENTRY create_program() {
    const GLuint name = g_counts.create_program();
    made(GlKind::Program, 1, &name);
    return name;
}
GLuint APIENTRY create_shader(GLenum type) {
    const GLuint name = g_counts.create_shader(type);
    made(GlKind::Shader, 1, &name);
    return name;
}

GLint APIENTRY get_uniform_location(GLuint program, const GLchar* name) {
    ++g_counts.uniform_lookups;
    return g_counts.get_uniform_location(program, name);
}
void APIENTRY get_uniformfv(GLuint program, GLint location, GLfloat* values) {
    ++g_counts.uniform_reads;
    g_counts.get_uniformfv(program, location, values);
}

// Counts calls, not the primitives runs in them: one call with n = 5 adds 1.
void APIENTRY multi_draw_arrays(GLenum mode, const GLint* first, const GLsizei* count, GLsizei n) {
    ++g_counts.multi_draws;
    if (!g_counts.skip_draws) g_counts.multi_draw_arrays(mode, first, count, n);
}

// Every target counts alike, so binding a framebuffer for reading adds to its number too.
void APIENTRY bind_framebuffer(GLenum target, GLuint framebuffer) {
    ++g_counts.framebuffer_binds[framebuffer];
    g_counts.bind_framebuffer(target, framebuffer);
}

// State of the one running GlRecorder. The bind wrappers keep the state member current, and each
// event is a copy of it, so later binds do not alter events already stored.
struct Recording {
    bool active = false;
    std::vector<GlEvent> events;
    GlEvent state;  // the program and bindings the next draw uses
    PFNGLUSEPROGRAMPROC use_program;
    PFNGLBINDFRAMEBUFFERPROC bind_framebuffer;
    PFNGLBINDVERTEXARRAYPROC bind_vertex_array;
    PFNGLMULTIDRAWARRAYSPROC multi_draw_arrays;
};

Recording g_recording;

// Does nothing without a recorder, as the linked glDrawArrays and glClear wrappers call it at all
// times.
void record(GlEvent::Kind kind, unsigned clear_mask = 0) {
    if (!g_recording.active) return;
    GlEvent e = g_recording.state;
    e.kind = kind;
    e.clear_mask = clear_mask;
    g_recording.events.push_back(e);
}

void APIENTRY recorded_use_program(GLuint program) {
    g_recording.state.program = program;
    g_recording.use_program(program);
}
void APIENTRY recorded_bind_framebuffer(GLenum target, GLuint framebuffer) {
    // Draws and clears write to the draw framebuffer, so a bind to GL_READ_FRAMEBUFFER alone
    // leaves the state unchanged. GL_FRAMEBUFFER sets both.
    if (target == GL_FRAMEBUFFER || target == GL_DRAW_FRAMEBUFFER) g_recording.state.framebuffer = framebuffer;
    g_recording.bind_framebuffer(target, framebuffer);
}
void APIENTRY recorded_bind_vertex_array(GLuint array) {
    g_recording.state.vertex_array = array;
    g_recording.bind_vertex_array(array);
}
void APIENTRY recorded_multi_draw_arrays(GLenum mode, const GLint* first, const GLsizei* count, GLsizei n) {
    // One event stands for the whole call, however many runs it holds.
    record(GlEvent::kDraw);
    g_recording.multi_draw_arrays(mode, first, count, n);
}

}  // namespace

// Needs a current context with the entry points loaded. Both checks come before the reset, so a
// refused second recorder leaves the running one's events and saved pointers intact; its
// destructor does not run either.
GlRecorder::GlRecorder() {
    if (g_recording.active) throw std::logic_error("GlRecorder: one recorder at a time");
    if (!tarnek_glUseProgram) throw std::logic_error("GlRecorder: the entry points are not loaded");
    g_recording = Recording{};
    // The caller may have bound things before the recorder began, so the starting state is asked
    // from GL; otherwise the first events would show 0 for them.
    GLint program = 0, framebuffer = 0, vertex_array = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertex_array);
    g_recording.state.program = GLuint(program);
    g_recording.state.framebuffer = GLuint(framebuffer);
    g_recording.state.vertex_array = GLuint(vertex_array);
    // Each exchange saves the table's pointer and installs the wrapper in one step. If a GlCounter
    // is running, the saved pointer is its wrapper, and calls pass through both.
    g_recording.use_program = std::exchange(tarnek_glUseProgram, recorded_use_program);
    g_recording.bind_framebuffer = std::exchange(tarnek_glBindFramebuffer, recorded_bind_framebuffer);
    g_recording.bind_vertex_array = std::exchange(tarnek_glBindVertexArray, recorded_bind_vertex_array);
    g_recording.multi_draw_arrays = std::exchange(tarnek_glMultiDrawArrays, recorded_multi_draw_arrays);
    g_recording.active = true;
}

GlRecorder::~GlRecorder() {
    tarnek_glUseProgram = g_recording.use_program;
    tarnek_glBindFramebuffer = g_recording.bind_framebuffer;
    tarnek_glBindVertexArray = g_recording.bind_vertex_array;
    tarnek_glMultiDrawArrays = g_recording.multi_draw_arrays;
    g_recording.active = false;
}

// The reference is to the global list: it grows with further draws and clears, and the next
// GlRecorder empties it. Copy the events to keep them longer.
const std::vector<GlEvent>& GlRecorder::events() const { return g_recording.events; }

// Counts a single draw and tells the caller whether to carry it out. Without a counter the answer
// is true and nothing is counted; with skip_draws set the draw is counted and the answer is false.
bool counted_draw() {
    if (!g_counts.active) return true;
    ++g_counts.draws;
    return !g_counts.skip_draws;
}

GlCounter::GlCounter() {
    if (g_counts.active) throw std::logic_error("GlCounter: one counter at a time");
    if (!tarnek_glGenBuffers) throw std::logic_error("GlCounter: the entry points are not loaded");
    // Clears the numbers, live names and skip_draws of an earlier counter. It must come before the
    // exchanges, which store the saved pointers in the same struct.
    g_counts = Counts{};
    g_counts.gen_buffers = std::exchange(tarnek_glGenBuffers, gen_buffers);
    g_counts.delete_buffers = std::exchange(tarnek_glDeleteBuffers, delete_buffers);
    g_counts.gen_vertex_arrays = std::exchange(tarnek_glGenVertexArrays, gen_vertex_arrays);
    g_counts.delete_vertex_arrays = std::exchange(tarnek_glDeleteVertexArrays, delete_vertex_arrays);
    g_counts.gen_framebuffers = std::exchange(tarnek_glGenFramebuffers, gen_framebuffers);
    g_counts.delete_framebuffers = std::exchange(tarnek_glDeleteFramebuffers, delete_framebuffers);
    g_counts.gen_renderbuffers = std::exchange(tarnek_glGenRenderbuffers, gen_renderbuffers);
    g_counts.delete_renderbuffers = std::exchange(tarnek_glDeleteRenderbuffers, delete_renderbuffers);
    g_counts.create_program = std::exchange(tarnek_glCreateProgram, create_program);
    g_counts.create_shader = std::exchange(tarnek_glCreateShader, create_shader);
    g_counts.get_uniform_location = std::exchange(tarnek_glGetUniformLocation, get_uniform_location);
    g_counts.get_uniformfv = std::exchange(tarnek_glGetUniformfv, get_uniformfv);
    g_counts.multi_draw_arrays = std::exchange(tarnek_glMultiDrawArrays, multi_draw_arrays);
    g_counts.bind_framebuffer = std::exchange(tarnek_glBindFramebuffer, bind_framebuffer);
    g_counts.active = true;
}

// Puts back each pointer the constructor swapped, so a function added to one list has to be added
// to the other.
GlCounter::~GlCounter() {
    tarnek_glGenBuffers = g_counts.gen_buffers;
    tarnek_glDeleteBuffers = g_counts.delete_buffers;
    tarnek_glGenVertexArrays = g_counts.gen_vertex_arrays;
    tarnek_glDeleteVertexArrays = g_counts.delete_vertex_arrays;
    tarnek_glGenFramebuffers = g_counts.gen_framebuffers;
    tarnek_glDeleteFramebuffers = g_counts.delete_framebuffers;
    tarnek_glGenRenderbuffers = g_counts.gen_renderbuffers;
    tarnek_glDeleteRenderbuffers = g_counts.delete_renderbuffers;
    tarnek_glCreateProgram = g_counts.create_program;
    tarnek_glCreateShader = g_counts.create_shader;
    tarnek_glGetUniformLocation = g_counts.get_uniform_location;
    tarnek_glGetUniformfv = g_counts.get_uniformfv;
    tarnek_glMultiDrawArrays = g_counts.multi_draw_arrays;
    tarnek_glBindFramebuffer = g_counts.bind_framebuffer;
    g_counts.active = false;
}

std::size_t GlCounter::live(GlKind kind) const { return of(kind).size(); }

std::size_t GlCounter::uniform_lookups() const { return g_counts.uniform_lookups; }
std::size_t GlCounter::uniform_reads() const { return g_counts.uniform_reads; }
std::size_t GlCounter::draws() const { return g_counts.draws; }
std::size_t GlCounter::multi_draws() const { return g_counts.multi_draws; }
void GlCounter::skip_draws(bool skip) { g_counts.skip_draws = skip; }
// Leaves the uniform counts, framebuffer binds and skip_draws as they are.
void GlCounter::reset_draws() {
    g_counts.draws = 0;
    g_counts.multi_draws = 0;
}

std::size_t GlCounter::framebuffer_binds(unsigned framebuffer) const {
    // Looked up with find, as operator[] would add an entry for a framebuffer that was never
    // bound.
    const auto found = g_counts.framebuffer_binds.find(framebuffer);
    return found == g_counts.framebuffer_binds.end() ? 0 : found->second;
}

void GlCounter::reset_binds() { g_counts.framebuffer_binds.clear(); }

}  // namespace testkit

// The linker sends every call of glGenTextures and glDeleteTextures here
// (--wrap); __real_ names the library's own function.
extern "C" {
void __real_glGenTextures(GLsizei n, GLuint* names);
void __real_glDeleteTextures(GLsizei n, const GLuint* names);
void __real_glDrawArrays(GLenum mode, GLint first, GLsizei count);
void __real_glClear(GLbitfield mask);

// The unnamed namespace's helpers can be reached through testkit:: because they are in the same
// source file.
void __wrap_glGenTextures(GLsizei n, GLuint* names) {
    __real_glGenTextures(n, names);
    testkit::made(testkit::GlKind::Texture, n, names);
}

void __wrap_glDeleteTextures(GLsizei n, const GLuint* names) {
    __real_glDeleteTextures(n, names);
    testkit::deleted(testkit::GlKind::Texture, n, names);
}

void __wrap_glDrawArrays(GLenum mode, GLint first, GLsizei count) {
    // Recorded before the skip is decided, so a draw held back by skip_draws still appears among
    // the events.
    testkit::record(testkit::GlEvent::kDraw);
    if (testkit::counted_draw()) __real_glDrawArrays(mode, first, count);
}

void __wrap_glClear(GLbitfield mask) {
    // Clears are recorded with their mask but not counted, and skip_draws does not hold them back.
    testkit::record(testkit::GlEvent::kClear, mask);
    __real_glClear(mask);
}
}
