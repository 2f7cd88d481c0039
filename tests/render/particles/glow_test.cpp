// The glow post-process on Mesa's llvmpipe: a frame without glow comes back
// unchanged, a white square's halo matches a reference of the three shaders
// computed here on the CPU, the state it leaves behind, and the glow-only
// switch (read once, so checked in a child process).
#include "render/particles/glow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "render/gl.h"
#include "render/glow_area.h"
#include "testkit/child_test.h"
#include "testkit/gl_context.h"
#include "testkit/gl_counts.h"

namespace {

using testkit::GlKind;

// A float picture of RGB texels, sampled as GL samples an RGBA8 texture
// with linear filtering and clamped edges.
struct Texture {
    int size = 0;
    std::vector<std::array<float, 3>> texels;

    explicit Texture(int side) : size(side), texels(std::size_t(side) * std::size_t(side)) {}
    std::array<float, 3>& at(int x, int y) { return texels[std::size_t(y) * std::size_t(size) + std::size_t(x)]; }
    const std::array<float, 3>& at(int x, int y) const {
        x = std::clamp(x, 0, size - 1);
        y = std::clamp(y, 0, size - 1);
        return texels[std::size_t(y) * std::size_t(size) + std::size_t(x)];
    }
    std::array<float, 3> sample(float u, float v) const {
        const float x = u * float(size) - 0.5f, y = v * float(size) - 0.5f;
        const float x0 = std::floor(x), y0 = std::floor(y);
        const float fx = x - x0, fy = y - y0;
        const int ix = int(x0), iy = int(y0);
        std::array<float, 3> out{};
        for (int c = 0; c < 3; ++c) {
            const float top = at(ix, iy)[c] * (1 - fx) + at(ix + 1, iy)[c] * fx;
            const float bottom = at(ix, iy + 1)[c] * (1 - fx) + at(ix + 1, iy + 1)[c] * fx;
            out[c] = top * (1 - fy) + bottom * fy;
        }
        return out;
    }
};

// What an RGBA8 target keeps of a colour.
float stored(float c) { return std::round(std::clamp(c, 0.0f, 1.0f) * 255.0f) / 255.0f; }

// The ring blur into a 256 target: the centre plus four times the mean of
// eight samples two texels away.
Texture ring_blur(const Texture& glow) {
    Texture out(256);
    const float radius = 0.0078125f;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const float u = (float(x) + 0.5f) / 256.0f, v = (float(y) + 0.5f) / 256.0f;
            std::array<float, 3> ring{};
            for (int k = 1; k <= 8; ++k) {
                const float a = float(k) * 0.785398f;
                const auto s = glow.sample(std::clamp(u + radius * std::sin(a), 0.0f, 1.0f),
                                           std::clamp(v + radius * std::cos(a), 0.0f, 1.0f));
                for (int c = 0; c < 3; ++c) ring[c] += s[c];
            }
            const auto centre = glow.sample(u, v);
            for (int c = 0; c < 3; ++c) out.at(x, y)[c] = stored(centre[c] + 4.0f * (ring[c] / 8.0f));
        }
    return out;
}

// A 4 x 4 box, one source texel apart, dimmed to 0.8.
Texture reduce(const Texture& source, int size, float texel) {
    Texture out(size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float u = (float(x) + 0.5f) / float(size), v = (float(y) + 0.5f) / float(size);
            std::array<float, 3> sum{};
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) {
                    const auto s = source.sample(u + (float(i) - 1.5f) * texel, v + (float(j) - 1.5f) * texel);
                    for (int c = 0; c < 3; ++c) sum[c] += s[c];
                }
            for (int c = 0; c < 3; ++c) out.at(x, y)[c] = stored(sum[c] / 16.0f * 0.8f);
        }
    return out;
}

// The composite at one pixel of a width x height frame.
std::array<float, 3> composite(const Texture& blur, const Texture& d64, const Texture& d16, int px, int py,
                               int width, int height) {
    const float axial[4][2] = {{0.005859375f, 0}, {0, 0.0078125f}, {-0.005859375f, 0}, {0, -0.0078125f}};
    const float diagonal[4][2] = {{-0.0041015623f, -0.00546875f},
                                  {0.0041015623f, -0.00546875f},
                                  {-0.0041015623f, 0.00546875f},
                                  {0.0041015623f, 0.00546875f}};
    const float h = 0.5f / 256.0f;
    const float u = (float(px) + 0.5f) / float(width), v = (float(py) + 0.5f) / float(height);
    std::array<float, 3> near{}, far{};
    for (int k = 0; k < 4; ++k) {
        const auto a = blur.sample(u + axial[k][0] + h, v + axial[k][1] + h);
        const auto d = blur.sample(u + diagonal[k][0] + h, v + diagonal[k][1] + h);
        const float ox = (axial[k][0] - h) * 2.0f, oy = (axial[k][1] - h) * 2.0f;
        const auto f64 = d64.sample(u + ox, v + oy);
        const auto f16 = d16.sample(u + 1.5f * ox, v + 1.5f * oy);
        for (int c = 0; c < 3; ++c) {
            near[c] += a[c] + d[c];
            far[c] += f64[c] + f16[c];
        }
    }
    std::array<float, 3> out{};
    for (int c = 0; c < 3; ++c)
        out[c] = std::clamp(near[c] / 6.0f - 0.05f, 0.0f, 1.0f) + std::clamp(far[c] / 6.0f - 0.05f, 0.0f, 1.0f);
    return out;
}

// Fills a square of the 256 target with white, by a scissored clear, and
// notes it in the glow area as the glowing passes of the mesh and particle
// renderers note what they draw: everywhere, or its corners (given in the
// target's normalised device coordinates, through an identity view).
void white_square(render::GlowArea& area, int x, int y, int side, bool bounded = false) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, side, side);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    if (!bounded) {
        render::note_glow_everywhere(area);
        return;
    }
    constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const auto ndc = [](int texel) { return float(texel) / 128.0f - 1.0f; };
    const float corners[] = {ndc(x), ndc(y), 0, ndc(x + side), ndc(y + side), 0};
    render::note_glow_points(area, kIdentity, corners, 2, 3);
}

// What an occluder does to the glow target: black where it stands.
void white_square_occluder(int x, int y, int side) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, side, side);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
}

const std::uint8_t* pixel(const std::vector<std::uint8_t>& rgba, int width, int x, int y) {
    return &rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
}

TEST(Glow, NothingGlowingLeavesTheFrameBitIdentical) {
    testkit::gl();
    constexpr int w = 96, h = 64;
    const testkit::Framebuffer fb(w, h);
    glViewport(0, 0, w, h);
    glClearColor(0.62f, 0.55f, 0.45f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    render::GlowArea area;
    white_square(area, 10, 10, 20);
    const std::vector<std::uint8_t> before = fb.read_rgba();
    render::GlowRenderer glow;
    for (const bool occluded : {false, true}) {
        SCOPED_TRACE(occluded ? "an occluder drawn black" : "nothing drawn");
        glow.begin(area);
        if (occluded) white_square_occluder(100, 100, 40);
        testkit::GlRecorder recorder;
        glow.end(area, w, h);
        EXPECT_EQ(fb.read_rgba(), before);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        // A black target adds nothing: it is neither blurred, reduced nor added.
        EXPECT_TRUE(recorder.events().empty()) << recorder.events().size() << " draws";
    }
}

TEST(Glow, AWhiteSquaresHaloMatchesTheShadersOnTheCpu) {
    testkit::gl();
    constexpr int w = 200, h = 150;
    const testkit::Framebuffer fb(w, h);
    glViewport(0, 0, w, h);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    render::GlowRenderer glow;
    render::GlowArea area;
    glow.begin(area);
    white_square(area, 116, 116, 24);
    glow.end(area, w, h);
    const std::vector<std::uint8_t> drawn = fb.read_rgba();

    Texture target(256);
    for (int y = 116; y < 140; ++y)
        for (int x = 116; x < 140; ++x) target.at(x, y) = {1, 1, 1};
    const Texture blur = ring_blur(target);
    const Texture d64 = reduce(blur, 64, 1.0f / 256.0f);
    const Texture d16 = reduce(d64, 16, 1.0f / 64.0f);

    int worst = 0, halo = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto want = composite(blur, d64, d16, x, y, w, h);
            const std::uint8_t* got = pixel(drawn, w, x, y);
            for (int c = 0; c < 3; ++c) {
                const int expected = int(std::lround(std::min(want[c], 1.0f) * 255.0f));
                worst = std::max(worst, std::abs(int(got[c]) - expected));
                if (c == 0 && expected > 0 && expected < 255) ++halo;
            }
        }
    EXPECT_LE(worst, 2) << "the largest difference, in 1/255";
    EXPECT_GT(halo, 200) << "the halo's pixels between black and white";
    // The square, enlarged from the middle of the target, lights the middle
    // of the frame; the corners stay black.
    EXPECT_EQ(pixel(drawn, w, w / 2, h / 2)[0], 255);
    EXPECT_EQ(pixel(drawn, w, 0, 0)[0], 0);
    EXPECT_EQ(pixel(drawn, w, w - 1, h - 1)[0], 0);
}

// Glow noted as a bounded area adds to the frame only where the blur and
// the reductions can carry it: the composite is drawn over that part of
// the frame alone, with the very pixels of a composite over all of it,
// also where the area's reach is cut at the frame's edges.
TEST(Glow, ABoundedAreaGivesThePixelsOfTheWholeComposite) {
    testkit::gl();
    constexpr int w = 200, h = 150;
    const testkit::Framebuffer fb(w, h);
    render::GlowRenderer glow;
    render::GlowArea area;
    const auto frame = [&](int x, int y, bool bounded) {
        glViewport(0, 0, w, h);
        glClearColor(0.2f, 0.3f, 0.4f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glow.begin(area);
        white_square(area, x, y, 48, bounded);
        glow.end(area, w, h);
        return fb.read_rgba();
    };
    for (const auto& [x, y] : {std::pair{20, 190}, std::pair{120, 40}, std::pair{0, 0}}) {
        SCOPED_TRACE("square at " + std::to_string(x) + ", " + std::to_string(y));
        EXPECT_EQ(frame(x, y, true), frame(x, y, false));
    }
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
}

TEST(Glow, RestoresTheFramebufferViewportAndDepthState) {
    testkit::gl();
    const testkit::Framebuffer fb(32, 32);
    glViewport(0, 0, 0, 0);  // as a caller that never set one
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    tarnek_glActiveTexture(GL_TEXTURE3);
    render::GlowRenderer glow;
    render::GlowArea area;
    glow.begin(area);
    GLint bound = -1;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(unsigned(bound), glow.glow_target().framebuffer);
    glow.end(area, 32, 24);
    GLint viewport[4] = {}, active = 0;
    GLboolean mask = GL_FALSE;
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(viewport[2], 32);
    EXPECT_EQ(viewport[3], 24) << "a viewport without size takes the given one";
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(mask, GL_TRUE);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(active, GL_TEXTURE0);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    GLint expected = -1;
    fb.bind();
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &expected);
    EXPECT_EQ(bound, expected) << "the framebuffer bound before begin";
}

TEST(Glow, MakesItsTargetsOnceAtTheFirstBegin) {
    testkit::gl();
    const testkit::Framebuffer fb(16, 16);
    glViewport(0, 0, 16, 16);
    render::GlowRenderer glow;
    render::GlowArea area;
    const testkit::GlCounter counter;
    EXPECT_FALSE(glow.made());
    glow.begin(area);
    glow.end(area, 16, 16);
    EXPECT_EQ(counter.live(GlKind::Framebuffer), 4u);
    EXPECT_EQ(counter.live(GlKind::Texture), 4u);
    EXPECT_EQ(counter.live(GlKind::Renderbuffer), 1u);
    EXPECT_EQ(counter.live(GlKind::Program), 3u);
    EXPECT_EQ(glow.glow_target().size, 256);
    EXPECT_EQ(glow.blur_target().size, 256);
    EXPECT_EQ(glow.first_reduction().size, 64);
    EXPECT_EQ(glow.second_reduction().size, 16);
    glow.begin(area);  // the same target, cleared again
    GLint bound = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(unsigned(bound), glow.glow_target().framebuffer);
    std::uint8_t texel[4] = {};
    glReadPixels(100, 100, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    EXPECT_EQ(texel[0], 0);
    EXPECT_EQ(texel[3], 255);
    const std::size_t lookups = counter.uniform_lookups();
    glow.end(area, 16, 16);
    EXPECT_EQ(counter.live(GlKind::Framebuffer), 4u);
    EXPECT_EQ(counter.live(GlKind::Program), 3u);
    EXPECT_EQ(counter.uniform_lookups(), lookups) << "a frame looks no uniform up by name";
}

// With the glow-only switch: a grey frame with a white square glowing in its
// middle; prints the corner, the middle and a depth-tested draw after end.
TEST(GlowOnly, DISABLED_Run) {
    testkit::gl();
    constexpr int w = 64, h = 64;
    const testkit::Framebuffer fb(w, h);
    glViewport(0, 0, w, h);
    glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    render::GlowRenderer glow;
    render::GlowArea area;
    glow.begin(area);
    white_square(area, 112, 112, 32);
    glow.end(area, w, h);
    const std::vector<std::uint8_t> after = fb.read_rgba();
    std::fprintf(stderr, "corner %d middle %d\n", pixel(after, w, 0, 0)[0], pixel(after, w, w / 2, h / 2)[0]);
    // What the top layer and the overlay draw with after the glow.
    GLboolean mask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    std::fprintf(stderr, "depth test %d writes %d\n", int(glIsEnabled(GL_DEPTH_TEST)), int(mask));
}

TEST(Glow, GlowOnlyLeavesBlackElsewhere) {
    const std::string said = testkit::run_child_test("TARNEK_GLOW_ONLY=1", "GlowOnly");
    EXPECT_NE(said.find("corner 0 middle 255"), std::string::npos) << said;
    EXPECT_NE(said.find("depth test 1 writes 1"), std::string::npos) << said;
    const std::string plain = testkit::run_child_test("-u TARNEK_GLOW_ONLY", "GlowOnly");
    EXPECT_EQ(plain.find("corner 0 "), std::string::npos) << "the frame shows through: " << plain;
    EXPECT_NE(plain.find("middle 255"), std::string::npos) << plain;
}

}  // namespace
