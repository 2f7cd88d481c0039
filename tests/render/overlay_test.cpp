// The overlay renderer on Mesa's llvmpipe: fonts and programs, the menus'
// immediate operations, the world's primitives in both passes, and the
// faults it mends (no font, a drawable under one pixel, unbounded texts).
#include "render/overlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>

#include "render/gl.h"
#include "testkit/asset_builders.h"
#include "testkit/command.h"
#include "testkit/game_builders.h"
#include "testkit/gl_context.h"
#include "testkit/gl_counts.h"
#include "testkit/overlay_fonts.h"
#include "testkit/require_tool.h"
#include "testkit/screenshot.h"
#include "testkit/temp_dir.h"

namespace {

using game::GameObject;
using Primitive = game::World::Primitive;
using testkit::Picture;

constexpr float kWhite[4] = {1, 1, 1, 1};
constexpr float kSand[4] = {0.62f, 0.55f, 0.45f, 1.0f};  // the game view's clear colour

// A bar image for status bars: the upper half is the end cap, fading out
// towards its right; the lower half the body, lit from above.
testkit::Bytes bar_file() {
    constexpr int w = 64, h = 32;
    std::vector<testkit::Bytes> planes(4, testkit::Bytes(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int i = y * w + x;
            const bool cap = y < h / 2;
            const int row = cap ? y : y - h / 2;
            const auto light = std::uint8_t(255 - row * 8);
            planes[0][std::size_t(i)] = planes[1][std::size_t(i)] = planes[2][std::size_t(i)] = light;
            planes[3][std::size_t(i)] = cap ? std::uint8_t(255 - x * 3) : 255;
        }
    testkit::ObjectsBuilder b(0x30000);
    testkit::add_image(b, "HealthBar", testkit::ImageHeader().width(w).height(h),
                       testkit::ImagePlanes().planes({{0, planes[0]}, {1, planes[1]}, {2, planes[2]}, {3, planes[3]}}));
    return b.bytes();
}

// A game world whose data holds the test kit's fonts and a bar image, an
// overlay loaded from it, and objects made by hand for primitives.
struct OverlayWorld {
    testkit::GameFolder folder;
    std::unique_ptr<game::World> world;
    render::OverlayRenderer overlay;
    std::deque<GameObject> objects;
    GameObject& root = objects.emplace_back();

    explicit OverlayWorld(const testkit::BitmapFonts& fonts = {}, bool load = true) {
        testkit::gl();
        folder.add("COREMeshes", testkit::core_meshes(fonts));
        folder.add("Hud", bar_file());
        world = testkit::make_world(folder);
        root.name = "Session";
        if (load) overlay.load(world->data);
    }
    GameObject& object(const std::string& name, GameObject* parent) {
        GameObject& o = objects.emplace_back();
        o.name = name;
        o.parent = parent;
        return o;
    }
    // The bar image as a game object made from data.
    GameObject& bar_image() {
        GameObject& o = object("HealthBar", nullptr);
        o.file = world->data.file("Hud");
        o.index = 0;
        return o;
    }
    Primitive& add(GameObject& generator, Primitive::Kind kind) {
        Primitive& p = world->primitives[&object("Primitive", &generator)];
        p.kind = kind;
        p.generator = &generator;
        return p;
    }
    Primitive& text(GameObject& generator, const std::string& text, float x, float y) {
        Primitive& p = add(generator, Primitive::kText);
        p.text = text;
        p.x = x;
        p.y = y;
        return p;
    }
};

void clear(const float* colour) {
    glClearColor(colour[0], colour[1], colour[2], colour[3]);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

Picture read(const testkit::Framebuffer& fb, int width, int height) {
    return testkit::from_gl_rows(width, height, fb.read_rgba());
}

const std::uint8_t* at(const Picture& p, int x, int y) { return &p.rgba[std::size_t((y * p.width + x) * 4)]; }

// The smallest box around the pixels that differ from the background (top
// row 0), or none.
struct PixelBox {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1, count = 0;
};
PixelBox changed_pixels(const Picture& p, const float* background) {
    PixelBox box;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const std::uint8_t* px = at(p, x, y);
            bool differs = false;
            for (int c = 0; c < 3; ++c) differs |= std::abs(int(px[c]) - int(background[c] * 255 + 0.5f)) > 2;
            if (!differs) continue;
            ++box.count;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    return box;
}

std::filesystem::path golden(const char* name) { return std::filesystem::path(TARNEK_RENDER_GOLDENS) / name; }

// ---- loading -------------------------------------------------------------------

TEST(Overlay, LoadsBothFontsAndItsPrograms) {
    OverlayWorld w;
    ASSERT_EQ(w.overlay.fonts.size(), 2u);
    const auto& ariel = w.overlay.fonts.at("Font_Ariel");
    const auto& metalic = w.overlay.fonts.at("Font_Metalic");
    EXPECT_NE(ariel.texture, 0u);
    EXPECT_FALSE(ariel.has_alpha);  // drawn with its brightness as coverage
    EXPECT_NE(metalic.texture, 0u);
    EXPECT_TRUE(metalic.has_alpha);
    EXPECT_TRUE(ariel.font.glyphs['A'].present);
    for (const unsigned name : {w.overlay.screen_program, w.overlay.screen_vao, w.overlay.screen_vbo,
                                w.overlay.world_program, w.overlay.world_vao, w.overlay.world_vbo,
                                w.overlay.colour_program, w.overlay.colour_vao, w.overlay.colour_vbo})
        EXPECT_NE(name, 0u);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(Overlay, PicksFontsByTheInGameFlag) {
    OverlayWorld both;
    EXPECT_EQ(both.overlay.font_for(false), &both.overlay.fonts.at("Font_Ariel"));
    EXPECT_EQ(both.overlay.font_for(true), &both.overlay.fonts.at("Font_Metalic"));
    // Without the one asked for, the first loaded font stands in.
    OverlayWorld metalic_only({.ariel = false});
    EXPECT_EQ(metalic_only.overlay.font_for(false), &metalic_only.overlay.fonts.at("Font_Metalic"));
}

TEST(Overlay, AMissingFontIsReportedOnceAndTextDrawsNothing) {
    testing::internal::CaptureStderr();
    OverlayWorld w({.ariel = false, .metalic = false});
    const std::string loading = testing::internal::GetCapturedStderr();
    // Each names the file it was looked for in, and counts as a data error
    // (an automated run fails).
    EXPECT_EQ(loading,
              "error: COREMeshes.QBObjects: font Font_Ariel: no font mesh Font_Ariel\n"
              "error: COREMeshes.QBObjects: font Font_Metalic: no font mesh Font_Metalic\n");
    EXPECT_EQ(w.world->data.read_errors(), 2u);
    EXPECT_TRUE(w.overlay.fonts.empty());
    EXPECT_EQ(w.overlay.font_for(false), nullptr);
    EXPECT_EQ(w.overlay.text_width("abc", 0.1f, 800, 600), 0);
    EXPECT_EQ(w.overlay.char_offsets("ab", 0.1f, 800, 600), std::vector<float>(3, 0.0f));

    // Frames with texts print nothing more and draw nothing of the texts;
    // the screen pass stops at the first text, so the quad after it (by
    // sort order) is not drawn either.
    GameObject& g = w.object("Generator", &w.root);
    w.world->screen_space_generators.insert(&g);
    w.text(g, "hello", 0.1f, 0.5f).sort_value = 1;
    Primitive& quad = w.add(g, Primitive::kQuad);
    quad.position_box = {0, 0, 1, 1};
    testkit::Framebuffer fb(64, 48);
    testing::internal::CaptureStderr();
    for (int frame = 0; frame < 3; ++frame) {
        clear(kSand);
        w.overlay.label("hello", 0.5f, 0.5f, 0.1f, kWhite, 64, 48, true);
        w.overlay.label_cell("hello", 0.1f, 0.1f, 0.1f, kWhite, 64, 48, false);
        w.overlay.draw(*w.world, 64, 48);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(changed_pixels(read(fb, 64, 48), kSand).count, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(Overlay, NoCoreMeshesFileNamesIt) {
    testing::internal::CaptureStderr();
    render::OverlayRenderer overlay;
    const testkit::MemoryWorld empty({});
    testkit::gl();
    overlay.load(*empty);
    // Data that lost something: a warning each, no data error.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: font Font_Ariel: no COREMeshes objects file (Engine/Core.ModuleDLL)\n"
              "warning: font Font_Metalic: no COREMeshes objects file (Engine/Core.ModuleDLL)\n");
    EXPECT_EQ(empty->read_errors(), 0u);
    EXPECT_NE(overlay.screen_program, 0u);
}

TEST(Overlay, ShadersPassGlslangValidator) {
    if (!testkit::require_tool("glslangValidator")) return;
    const testkit::TempDir dir;
    for (const render::ShaderText& shader : render::overlay_shader_texts()) {
        SCOPED_TRACE(shader.name);
        const auto path = dir.write(shader.name, shader.source);
        EXPECT_TRUE(testkit::capture("glslangValidator " + testkit::shell_quote(path.string()) + " 2>&1"))
            << testkit::capture("glslangValidator " + testkit::shell_quote(path.string()) + " 2>&1 || true").value_or("");
    }
}

TEST(Overlay, DrawsNothingBeforeLoad) {
    OverlayWorld w({}, false);
    GameObject& g = w.object("Generator", &w.root);
    w.text(g, "hello", 0.1f, 0.5f);
    testkit::Framebuffer fb(32, 32);
    clear(kSand);
    w.overlay.rect(0, 0, 1, 1, kWhite, 32, 32);
    w.overlay.label("hello", 0.5f, 0.5f, 0.1f, kWhite, 32, 32, true);
    const float corners[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    const float colours[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    w.overlay.quad4(corners, colours, 32, 32);
    w.overlay.draw(*w.world, 32, 32);
    const float vp[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    w.overlay.draw_world(*w.world, vp);
    EXPECT_EQ(changed_pixels(read(fb, 32, 32), kSand).count, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// ---- the menus' operations ---------------------------------------------------------

// The predicted box of a centred label: text_width across, the text size
// high, centred on (x, y) from the top. Every pixel the label changes lies
// inside it (give or take the pixel that filtering touches), and the text
// fills it from end to end.
TEST(Overlay, ALabelLiesInsideItsPredictedBox) {
    OverlayWorld w;
    constexpr int kW = 320, kH = 240;
    const float size = 0.1f, x = 0.5f, y = 0.3f;
    // Its first glyph sets its leftmost column and top row, its last one
    // its rightmost column and bottom row.
    const std::string text = "Health 100%";
    testkit::Framebuffer fb(kW, kH);
    clear(kSand);
    w.overlay.label(text, x, y, size, kWhite, kW, kH, true);
    const Picture picture = read(fb, kW, kH);

    const float width = w.overlay.text_width(text, size, kW, kH);
    const float left = (x - width / 2) * kW, right = (x + width / 2) * kW;
    const float top = (y - size / 2) * kH, bottom = (y + size / 2) * kH;
    const PixelBox lit = changed_pixels(picture, kSand);
    ASSERT_GT(lit.count, 100);
    EXPECT_GE(lit.left, int(left) - 1);
    EXPECT_LE(lit.right, int(right) + 1);
    EXPECT_GE(lit.top, int(top) - 1);
    EXPECT_LE(lit.bottom, int(bottom) + 1);
    // The first glyph starts at the box's left edge; the last one's blank
    // sixth column ends it, and its blank eighth row is the box's bottom.
    const float glyph_pixel = size * kH / 8;
    EXPECT_LE(lit.left, int(left) + 1);
    EXPECT_GE(lit.right, int(right - glyph_pixel) - 2);
    EXPECT_LE(lit.top, int(top) + 1);
    EXPECT_GE(lit.bottom, int(bottom - glyph_pixel) - 2);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(Overlay, ImmediateOperationsUseYFromTheTop) {
    OverlayWorld w;
    testkit::Framebuffer fb(100, 100);
    clear(kSand);
    const float red[4] = {1, 0, 0, 1};
    w.overlay.rect(0.1f, 0.1f, 0.3f, 0.2f, red, 100, 100);  // top band
    const float corners[8] = {0.6f, 0.7f, 0.9f, 0.7f, 0.9f, 0.9f, 0.6f, 0.9f};
    const float green[16] = {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
    w.overlay.quad4(corners, green, 100, 100);  // bottom right
    w.overlay.image_rect({w.world->data.file("Hud"), 0}, 0.1f, 0.7f, 0.3f, 0.9f, 100, 100, nullptr);
    const Picture p = read(fb, 100, 100);
    EXPECT_EQ(std::vector<std::uint8_t>(at(p, 20, 15), at(p, 20, 15) + 4), (std::vector<std::uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(std::vector<std::uint8_t>(at(p, 75, 80), at(p, 75, 80) + 4), (std::vector<std::uint8_t>{0, 255, 0, 255}));
    // The image's top rows (bright) at the top, its last rows (dark) at the
    // bottom.
    EXPECT_GT(at(p, 20, 71)[0], 200);
    EXPECT_LT(at(p, 20, 88)[0], 180);
    // Nothing else moved.
    EXPECT_EQ(std::vector<std::uint8_t>(at(p, 50, 50), at(p, 50, 50) + 3), (std::vector<std::uint8_t>{158, 140, 115}));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(Overlay, NothingToDrawLeavesTheStateAlone) {
    OverlayWorld w;
    testkit::Framebuffer fb(16, 16);
    clear(kSand);
    glEnable(GL_DEPTH_TEST);
    const float aspect = w.overlay.aspect;
    // An image reference to a non-image object, no reference, texture 0.
    testkit::ObjectsBuilder b(0x40000);
    b.add("NotAnImage", "Image\\Standard").contents(testkit::Bytes{1, 2, 3});
    w.folder.add("Broken", b.bytes());
    const auto broken_world = testkit::make_world(w.folder);
    w.overlay.image_rect({broken_world->data.file("Broken"), 0}, 0, 0, 1, 1, 16, 16, kWhite);
    w.overlay.image_rect({}, 0, 0, 1, 1, 16, 16, kWhite);
    w.overlay.texture_rect(0, 0, 0, 1, 1, 16, 16);
    EXPECT_EQ(w.overlay.aspect, aspect);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(w.overlay.image(broken_world->data.file("Broken"), 0), 0u);  // remembered as 0
    EXPECT_EQ(w.overlay.images.size(), 1u);
    EXPECT_EQ(changed_pixels(read(fb, 16, 16), kSand).count, 0);
}

// A minimised window has a drawable of 0 pixels: the overlay draws nothing
// (the aspect and the menus' x scale would be infinite).
TEST(Overlay, ADrawableUnderOnePixelDrawsNoOverlay) {
    OverlayWorld w;
    GameObject& g = w.object("Generator", &w.root);
    w.world->screen_space_generators.insert(&g);
    w.text(g, "hello", 0.1f, 0.5f);
    Primitive& bar = w.add(g, Primitive::kStatusBar);
    bar.position_box = {0, 0, 1, 1};
    bar.value = 1;
    testkit::Framebuffer fb(16, 16);
    const float corners[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    const float colours[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (const auto& [width, height] : {std::pair{0, 16}, {16, 0}, {0, 0}, {-3, 16}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        clear(kSand);
        const float aspect = w.overlay.aspect;
        w.overlay.rect(0, 0, 1, 1, kWhite, width, height);
        w.overlay.label("hello", 0.5f, 0.5f, 0.5f, kWhite, width, height, true);
        w.overlay.label_cell("hello", 0, 0, 0.5f, kWhite, width, height, false);
        w.overlay.quad4(corners, colours, width, height);
        w.overlay.image_rect({w.world->data.file("Hud"), 0}, 0, 0, 1, 1, width, height, nullptr);
        w.overlay.draw(*w.world, width, height);
        EXPECT_EQ(w.overlay.aspect, aspect);
        EXPECT_EQ(changed_pixels(read(fb, 16, 16), kSand).count, 0);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}

// ---- streaming and GL objects ---------------------------------------------------

// Records every upload through the entry-point table.
struct UploadSpy {
    static inline std::size_t calls = 0, largest = 0;
    static inline PFNGLBUFFERDATAPROC real = nullptr;
    static void APIENTRY record(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
        ++calls;
        largest = std::max(largest, std::size_t(size));
        real(target, size, data, usage);
    }
    UploadSpy() {
        calls = largest = 0;
        real = tarnek_glBufferData;
        tarnek_glBufferData = &record;
    }
    ~UploadSpy() { tarnek_glBufferData = real; }
};

// A script's text has no length limit: a megabyte of it is drawn through
// the bounded buffer, batch by batch, never as one upload.
TEST(Overlay, AMegabyteTextStreamsThroughABoundedBuffer) {
    OverlayWorld w;
    GameObject& g = w.object("Generator", &w.root);
    Primitive& p = w.text(g, std::string(1 << 20, 'W'), -2.0f, 0.5f);  // mostly off screen
    p.shadow = 1;
    testkit::Framebuffer fb(32, 32);
    clear(kSand);
    const UploadSpy spy;
    w.overlay.draw(*w.world, 32, 32);
    const std::size_t batch_bytes = render::OverlayRenderer::kBatchGlyphs * render::kGlyphFloats * sizeof(float);
    EXPECT_EQ(spy.largest, batch_bytes);
    const std::size_t batches = ((1u << 20) + render::OverlayRenderer::kBatchGlyphs - 1) / render::OverlayRenderer::kBatchGlyphs;
    EXPECT_EQ(spy.calls, 2 * batches);  // the shadow and the text
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(Overlay, FramesMakeNoGlObjects) {
    testkit::gl();
    const testkit::GlCounter counter;
    OverlayWorld w;
    EXPECT_EQ(counter.live(testkit::GlKind::Program), 3u);
    EXPECT_EQ(counter.live(testkit::GlKind::Buffer), 3u);
    EXPECT_EQ(counter.live(testkit::GlKind::VertexArray), 3u);
    EXPECT_EQ(counter.live(testkit::GlKind::Texture), 2u);  // the two glyph images

    GameObject& g = w.object("Generator", &w.root);
    w.world->screen_space_generators.insert(&g);
    w.text(g, "score", 0.1f, 0.1f);
    Primitive& bar = w.add(g, Primitive::kStatusBar);
    bar.texture = &w.bar_image();
    bar.position_box = {0.1f, 0.8f, 0.5f, 0.85f};
    testkit::Framebuffer fb(64, 64);
    for (int frame = 0; frame < 4; ++frame) {
        w.overlay.draw(*w.world, 64, 64);
        w.overlay.label("menu", 0.5f, 0.5f, 0.1f, kWhite, 64, 64, true);
        w.overlay.image_rect({w.world->data.file("Hud"), 0}, 0, 0, 1, 1, 64, 64, nullptr);
        // One texture more, for the bar image, made once.
        EXPECT_EQ(counter.live(testkit::GlKind::Texture), 3u) << "frame " << frame;
    }
    EXPECT_EQ(counter.live(testkit::GlKind::Buffer), 3u);
    EXPECT_EQ(counter.live(testkit::GlKind::VertexArray), 3u);
}

// ---- the world's primitives ---------------------------------------------------------

TEST(OverlayPrimitives, BlendingByFlags) {
    OverlayWorld w;
    GameObject& g = w.object("Generator", &w.root);
    w.world->screen_space_generators.insert(&g);
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
    const struct {
        const char* name;
        std::array<float, 4> colour;
        bool additive, modulate;
        int expected;  // red channel over grey 128
    } cases[] = {
        {"alpha", {1, 1, 1, 0.5f}, false, false, 191},
        {"additive", {0.25f, 0.25f, 0.25f, 1}, true, false, 192},
        {"additive with alpha", {1, 1, 1, 0.25f}, true, false, 192},
        {"modulate", {0.5f, 0.5f, 0.5f, 1}, false, true, 64},
        {"modulate wins over additive", {0.5f, 0.5f, 0.5f, 1}, true, true, 64},
    };
    testkit::Framebuffer fb(8, 8);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w.world->primitives.clear();
        Primitive& quad = w.add(g, Primitive::kQuad);
        quad.position_box = {0, 0, 1, 1};
        quad.color = c.colour;
        quad.additive = c.additive;
        quad.modulate = c.modulate;
        clear(grey);
        w.overlay.draw(*w.world, 8, 8);
        EXPECT_NEAR(int(at(read(fb, 8, 8), 4, 4)[0]), c.expected, 1);
        // The pass leaves the blend function as it found it.
        GLint source = 0, destination = 0;
        glGetIntegerv(GL_BLEND_SRC, &source);
        glGetIntegerv(GL_BLEND_DST, &destination);
        EXPECT_EQ(source, GL_SRC_ALPHA);
        EXPECT_EQ(destination, GL_ONE_MINUS_SRC_ALPHA);
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    }
}

TEST(OverlayPrimitives, SmallerSortValuesEndUpOnTop) {
    OverlayWorld w;
    GameObject& g = w.object("Generator", &w.root);
    w.world->screen_space_generators.insert(&g);
    Primitive& red = w.add(g, Primitive::kQuad);
    red.position_box = {0, 0, 1, 1};
    red.color = {1, 0, 0, 1};
    red.sort_value = 1;
    Primitive& blue = w.add(g, Primitive::kQuad);
    blue.position_box = {0, 0, 1, 1};
    blue.color = {0, 0, 1, 1};
    blue.sort_value = 5;
    testkit::Framebuffer fb(8, 8);
    clear(kSand);
    w.overlay.draw(*w.world, 8, 8);
    const Picture p = read(fb, 8, 8);
    EXPECT_EQ(std::vector<std::uint8_t>(at(p, 4, 4), at(p, 4, 4) + 4), (std::vector<std::uint8_t>{255, 0, 0, 255}));
}

TEST(OverlayPrimitives, WorldQuadsSitInTheirParentsFrame) {
    OverlayWorld w;
    // The parent is an actor moved by (0.5, 0, 0): its quad's box, laid in
    // the parent's plane z = 0, lands half a unit to the right.
    GameObject& parent = w.object("Holder", &w.root);
    parent.is_actor = true;
    parent.local = testkit::moved(0.5f, 0, 0);
    GameObject& g = w.object("Generator", &parent);
    Primitive& quad = w.add(g, Primitive::kQuad);
    quad.position_box = {-0.25f, -0.25f, 0.25f, 0.25f};
    quad.color = {0, 1, 0, 1};
    quad.overlay = 1;
    const float vp[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // clip = world
    testkit::Framebuffer fb(40, 40);
    clear(kSand);
    w.overlay.draw_world(*w.world, vp);
    // x from 0.25 to 0.75 in clip space: pixels 25 to 35.
    const Picture p = read(fb, 40, 40);
    EXPECT_EQ(at(p, 30, 20)[1], 255);
    EXPECT_EQ(at(p, 20, 20)[1], 140);  // the clear colour's green
    const PixelBox box = changed_pixels(p, kSand);
    EXPECT_EQ(box.left, 25);
    EXPECT_EQ(box.right, 34);
    EXPECT_EQ(box.top, 15);
    EXPECT_EQ(box.bottom, 24);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    GLboolean writes = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &writes);
    EXPECT_EQ(writes, GL_TRUE);

    // Screen-space generators and texts stay out of this pass.
    clear(kSand);
    w.world->screen_space_generators.insert(&g);
    w.overlay.draw_world(*w.world, vp);
    EXPECT_EQ(changed_pixels(read(fb, 40, 40), kSand).count, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// What the sample's first frame puts over the arena: its match text and
// the two sides' health bars, full. (The sample's match script places the
// text at x 0.5 without centring it; here it is centred, as it should be
// on screen.)
TEST(OverlayPrimitives, SampleFrameMatchesTheGolden) {
    OverlayWorld w;
    constexpr int kW = 640, kH = 480;
    GameObject& screen_text = w.object("Screen Text", &w.root);
    Primitive& text = w.text(screen_text, "Sample Duel: fight!", 0.5f, 0.9f);
    text.center_horizontal = 1;
    text.shadow = 1;
    GameObject& bars = w.object("Health Bars", &w.root);
    w.world->screen_space_generators.insert(&bars);
    GameObject& image = w.bar_image();
    const struct {
        std::array<float, 4> box;
        std::array<float, 4> colour;
    } sides[] = {{{0.04f, 0.04f, 0.44f, 0.08f}, {0.9f, 0.2f, 0.15f, 1}},
                 {{0.56f, 0.04f, 0.96f, 0.08f}, {0.2f, 0.35f, 0.95f, 1}}};
    for (const auto& side : sides) {
        Primitive& bar = w.add(bars, Primitive::kStatusBar);
        bar.position_box = side.box;
        bar.color = side.colour;
        bar.value = 1;
        bar.texture = &image;
    }
    testkit::Framebuffer fb(kW, kH);
    clear(kSand);
    w.overlay.draw(*w.world, kW, kH);
    const Picture picture = read(fb, kW, kH);
    const auto result = testkit::check_golden(golden("overlay_sample_frame.png"), picture, testkit::this_machine());
    EXPECT_TRUE(result.passed) << result.message;
    // The text at the top, the bars at the bottom.
    EXPECT_GT(changed_pixels(read(fb, kW, kH), kSand).count, 1000);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
