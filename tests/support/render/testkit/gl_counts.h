#pragma once
// Live GL objects by kind, for tests that check that a renderer releases
// what it made at its reset points. While a GlCounter lives, the creating
// and deleting entries of the tarnek_gl* table go through counting wrappers;
// textures (glGenTextures and glDeleteTextures, which GL 1.1 gives directly)
// are counted through the linker's --wrap, which testkit_render adds to
// every binary that links it. Uniform look-ups and read-backs, draw calls
// and framebuffer binds are counted too.
//
//   testkit::GlCounter counter;
//   renderer.load(...);
//   renderer.reset();
//   EXPECT_EQ(counter.live(testkit::GlKind::Buffer), 0u);
#include <cstddef>
#include <vector>

namespace testkit {

enum class GlKind { Buffer, VertexArray, Framebuffer, Renderbuffer, Texture, Program, Shader };

class GlCounter {
public:
    // Installs the wrappers over the loaded table; one counter at a time.
    GlCounter();
    // Puts the table's own pointers back.
    ~GlCounter();
    GlCounter(const GlCounter&) = delete;
    GlCounter& operator=(const GlCounter&) = delete;

    // Objects of the kind made and not yet deleted since the counter was made.
    std::size_t live(GlKind kind) const;
    // Calls of glGetUniformLocation and of glGetUniformfv since the counter
    // was made: a draw that looks uniforms up by name, or reads them back,
    // shows here.
    std::size_t uniform_lookups() const;
    std::size_t uniform_reads() const;
    // Draw calls since the counter was made or reset_draws: glDrawArrays
    // (through the linker, like the textures) and glMultiDrawArrays.
    std::size_t draws() const;
    std::size_t multi_draws() const;
    void reset_draws();
    // Counts draws without handing them to the driver: what is left is the
    // caller's own work of issuing them (llvmpipe shades vertices inside
    // the draw call, on the calling thread).
    void skip_draws(bool skip);
    // Calls of glBindFramebuffer that bound this framebuffer (0: the
    // default one) since the counter was made or reset_binds(): how often
    // something was rendered into it.
    std::size_t framebuffer_binds(unsigned framebuffer) const;
    void reset_binds();
};

// The linker's wrapper of glDrawArrays reports here; false: skip the draw.
bool counted_draw();

// What a frame asked GL to do, in order: each clear and each draw call with
// the program, framebuffer and vertex array it drew with. While a GlRecorder
// lives, glUseProgram, glBindFramebuffer, glBindVertexArray and
// glMultiDrawArrays of the table go through recording wrappers (over a
// GlCounter's, when one lives: make the recorder after it and drop it
// first), and glClear and glDrawArrays through the linker's.
//
//   testkit::GlRecorder recorder;
//   view.draw(width, height, frame, false);
//   for (const testkit::GlEvent& e : recorder.events()) ...
struct GlEvent {
    enum Kind { kClear, kDraw } kind = kDraw;
    unsigned program = 0;
    unsigned framebuffer = 0;  // the draw framebuffer
    unsigned vertex_array = 0;
    unsigned clear_mask = 0;  // the clear's bits
};

class GlRecorder {
public:
    // Starts from the context's current program and bindings; one at a time.
    GlRecorder();
    ~GlRecorder();
    GlRecorder(const GlRecorder&) = delete;
    GlRecorder& operator=(const GlRecorder&) = delete;

    const std::vector<GlEvent>& events() const;
};

}  // namespace testkit
