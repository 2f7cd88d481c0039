// The GL test harness itself: a context, a framebuffer read back, the object
// counter, and a first golden that the off-screen (EGL) and the X (GLX) runs
// must both match to the byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "render/gl.h"
#include "render/glu.h"
#include "testkit/gl_context.h"
#include "testkit/gl_counts.h"
#include "testkit/screenshot.h"

namespace {

using testkit::GlKind;

// Each colour component is a fraction that the framebuffer stores in 8 bits, rounded to the
// nearest value: 0.62 * 255 = 158.1 gives 158, 0.55 * 255 = 140.25 gives 140, and 0.45 * 255 =
// 114.75 gives 115. Changing the clear colour means working out these bytes again.
TEST(GlHarness, ClearsAndReadsBack) {
    testkit::gl();
    const testkit::Framebuffer fb(8, 6);
    glClearColor(0.62f, 0.55f, 0.45f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const std::vector<std::uint8_t> pixels = fb.read_rgba();
    ASSERT_EQ(pixels.size(), 8u * 6u * 4u);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        const std::vector<std::uint8_t> pixel(pixels.begin() + std::ptrdiff_t(i), pixels.begin() + std::ptrdiff_t(i + 4));
        // ASSERT ends the test at the first wrong pixel, so a failed clear gives one message and
        // not 48.
        ASSERT_EQ(pixel, (std::vector<std::uint8_t>{158, 140, 115, 255})) << "pixel " << i / 4;
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(GlHarness, CountsLiveObjects) {
    testkit::gl();
    // The counter is made before the framebuffer and the buffers, so the counts below cover just
    // what this test creates.
    const testkit::GlCounter counter;
    {
        const testkit::Framebuffer fb(4, 4);
        EXPECT_EQ(counter.live(GlKind::Framebuffer), 1u);
        EXPECT_EQ(counter.live(GlKind::Renderbuffer), 2u);
        GLuint buffers[3], vertex_array = 0;
        tarnek_glGenBuffers(3, buffers);
        tarnek_glGenVertexArrays(1, &vertex_array);
        EXPECT_EQ(counter.live(GlKind::Buffer), 3u);
        EXPECT_EQ(counter.live(GlKind::VertexArray), 1u);
        // Deletes the first two names of three, which leaves buffers[2] as the live one.
        tarnek_glDeleteBuffers(2, buffers);
        EXPECT_EQ(counter.live(GlKind::Buffer), 1u);
        // A second delete of the same names, and of 0, changes nothing.
        const GLuint again[] = {buffers[0], 0};
        tarnek_glDeleteBuffers(2, again);
        EXPECT_EQ(counter.live(GlKind::Buffer), 1u);
        tarnek_glDeleteBuffers(1, &buffers[2]);
        tarnek_glDeleteVertexArrays(1, &vertex_array);
    }
    // The framebuffer's scope has closed by now, so its own objects must be gone along with those
    // deleted by hand.
    for (const GlKind kind : {GlKind::Buffer, GlKind::VertexArray, GlKind::Framebuffer, GlKind::Renderbuffer})
        EXPECT_EQ(counter.live(kind), 0u) << int(kind);
}

// A triangle with a colour per corner over the clear colour: rasterising,
// interpolation and blending off, through the program and buffer functions
// of the table.
testkit::Picture draw_triangle(int width, int height) {
    // The locations are fixed in the shader text, so the attribute pointers below can use 0 and 1
    // without asking the program.
    static const char* vertex = R"(#version 410 core
layout(location = 0) in vec2 pos;
layout(location = 1) in vec3 rgb;
out vec3 colour;
void main() { colour = rgb; gl_Position = vec4(pos, 0.0, 1.0); }
)";
    static const char* fragment = R"(#version 410 core
in vec3 colour;
out vec4 pixel;
void main() { pixel = vec4(colour, 1.0); }
)";
    const testkit::Framebuffer fb(width, height);
    glClearColor(0.62f, 0.55f, 0.45f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const unsigned program = glu::program(vertex, fragment);
    // Five floats a corner: x and y in clip space, then red, green and blue. The stride is
    // therefore 20 bytes and the colour starts 8 bytes in.
    const float corners[] = {-0.8f, -0.7f, 1, 0, 0,  //
                             0.9f, -0.4f, 0, 1, 0,   //
                             -0.1f, 0.85f, 0, 0, 1};
    GLuint vertex_array = 0, buffer = 0;
    tarnek_glGenVertexArrays(1, &vertex_array);
    tarnek_glBindVertexArray(vertex_array);
    tarnek_glGenBuffers(1, &buffer);
    tarnek_glBindBuffer(GL_ARRAY_BUFFER, buffer);
    tarnek_glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
    // With a buffer bound to GL_ARRAY_BUFFER the last argument is a byte offset into it, so the
    // buffer and the vertex array must both be bound before this call.
    tarnek_glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float), nullptr);
    tarnek_glEnableVertexAttribArray(0);
    tarnek_glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float),
                                 reinterpret_cast<const void*>(2 * sizeof(float)));
    tarnek_glEnableVertexAttribArray(1);
    tarnek_glUseProgram(program);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // The pixels are copied out while fb still exists; the picture outlives it.
    const testkit::Picture picture = testkit::from_gl_rows(width, height, fb.read_rgba());
    tarnek_glUseProgram(0);
    tarnek_glDeleteBuffers(1, &buffer);
    tarnek_glDeleteVertexArrays(1, &vertex_array);
    return picture;
}

TEST(GlHarness, TriangleMatchesTheGolden) {
    testkit::gl();
    // At this size the leftmost corner, x = -0.8, lands at (-0.8 + 1) / 2 * 64 = 6.4 pixels, so
    // column 0 stays clear of the triangle.
    const testkit::Picture picture = draw_triangle(64, 48);
    // The corners keep the clear colour.
    EXPECT_EQ(std::vector<std::uint8_t>(picture.rgba.begin(), picture.rgba.begin() + 4),
              (std::vector<std::uint8_t>{158, 140, 115, 255}));
    const auto result = testkit::check_golden(std::filesystem::path(TARNEK_RENDER_GOLDENS) / "harness_triangle.png",
                                              picture, testkit::this_machine());
    EXPECT_TRUE(result.passed) << result.message;
}

TEST(GlHarness, DrawsTheSamePixelsEveryTime) {
    testkit::gl();
    // Each call builds its own framebuffer, program and buffers, so a difference would mean that
    // state from one draw reaches the next.
    EXPECT_EQ(draw_triangle(64, 48).rgba, draw_triangle(64, 48).rgba);
}

}  // namespace
