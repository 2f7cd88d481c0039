/*
 * Draws text, images and plain or shaded quads over the viewport, and image quads standing in the
 * 3D scene. load comes first, with the GL context current: it reads the fonts, builds three
 * programs with a vertex array each and looks up the uniforms that later draws write. A draw sets
 * the blend and depth state, binds a program and a texture, writes six vertices per quad into
 * scratch_, uploads them and puts the state back. Text takes the same path in batches, once the
 * glyphs are laid out. Textures of images are made at first use and kept by file and index,
 * failures included.
 */
#include "render/overlay.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "assets/image.h"
#include "render/data_faults.h"
#include "render/gl.h"
#include "render/glu.h"
#include "render/overlay_primitives.h"

namespace render {

namespace {

// clip = (pos * 2 - 1, 0, 1): (0, 0) is the viewport's bottom-left.
const char* const kScreenTexturedVertex = R"(#version 410
layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 uv;
out vec2 v_uv;
void main() {
    v_uv = uv;
    gl_Position = vec4(pos * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Colour comes per vertex and is interpolated across each triangle, which is what lets quad4 shade
// from corner to corner.
const char* const kScreenColouredVertex = R"(#version 410
layout(location = 0) in vec2 pos;
layout(location = 1) in vec4 col;
out vec4 v_col;
void main() {
    v_col = col;
    gl_Position = vec4(pos * 2.0 - 1.0, 0.0, 1.0);
}
)";

const char* const kColouredFragment = R"(#version 410
in vec4 v_col;
out vec4 frag;
void main() {
    frag = v_col;
}
)";

// Positions are already in world space, so one matrix takes them to clip space; draw_world_quad
// applies the owner's frame on the CPU.
const char* const kWorldTexturedVertex = R"(#version 410
layout(location = 0) in vec3 pos;
layout(location = 1) in vec2 uv;
uniform mat4 vp;
out vec2 v_uv;
void main() {
    v_uv = uv;
    gl_Position = vp * vec4(pos, 1.0);
}
)";

// mode 0: the texture with its own alpha; 1: a font image without alpha,
// whose brightness is the coverage; 2: untextured, in color alone.
const char* const kTexturedFragment = R"(#version 410
in vec2 v_uv;
uniform sampler2D tex;
uniform vec4 color;
uniform int mode;
out vec4 frag;
void main() {
    vec4 t = mode == 2 ? vec4(1.0) : texture(tex, v_uv);
    float alpha = mode == 1 ? max(t.r, max(t.g, t.b)) : t.a;
    frag = vec4(t.rgb * color.rgb, alpha * color.a);
}
)";

// The numbers are compared literally in kTexturedFragment, so a change here needs the same change
// in the shader text.
enum Mode { kOwnAlpha = 0, kBrightnessAlpha = 1, kUntextured = 2 };

// The shader multiplies by the colour, so white at full alpha leaves a texture as it is.
constexpr float kWhite[4] = {1, 1, 1, 1};

// Vertex layouts: floats of attribute 0, then of attribute 1, packed.
constexpr int kScreenTexturedFloats = 4, kScreenColouredFloats = 6, kWorldTexturedFloats = 5;

// A minimised window has a drawable of 0 pixels: the aspect and the
// menus' x scale would be infinite. Such a frame has no overlay.
bool drawable(int width, int height) { return width >= 1 && height >= 1; }

// A height of 0 is divided as 1, so the result stays finite even for a caller that did not check
// drawable.
float aspect_of(int width, int height) { return float(width) / float(height > 0 ? height : 1); }

// Both attributes are interleaved in one buffer. For first 2 and second 4 the stride is 24 bytes
// and attribute 1 starts at byte 8. glVertexAttribPointer records the buffer bound at that moment,
// so the buffer must be bound before it and the vertex array before both.
void make_vertex_array(unsigned& vao, unsigned& vbo, int first, int second) {
    tarnek_glGenVertexArrays(1, &vao);
    tarnek_glBindVertexArray(vao);
    tarnek_glGenBuffers(1, &vbo);
    tarnek_glBindBuffer(GL_ARRAY_BUFFER, vbo);
    const GLsizei stride = GLsizei((first + second) * sizeof(float));
    tarnek_glVertexAttribPointer(0, first, GL_FLOAT, GL_FALSE, stride, nullptr);
    tarnek_glEnableVertexAttribArray(0);
    tarnek_glVertexAttribPointer(1, second, GL_FLOAT, GL_FALSE, stride,
                                 reinterpret_cast<const void*>(std::size_t(first) * sizeof(float)));
    tarnek_glEnableVertexAttribArray(1);
    tarnek_glBindVertexArray(0);
}

// The buffer is bound here at each upload because the GL_ARRAY_BUFFER binding is not part of a
// vertex array's state. The attributes go on pointing to the same buffer name, so new storage
// needs no new attribute setup.
void upload(unsigned buffer, const float* data, std::size_t floats) {
    tarnek_glBindBuffer(GL_ARRAY_BUFFER, buffer);
    tarnek_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(floats * sizeof(float)), data, GL_STREAM_DRAW);
}

// Modulate wins over additive and multiplies what is on screen by the source: 0.5 over 0.8 gives
// 0.4, and the source's alpha has no effect on the colour. Additive adds the source weighted by
// its alpha; otherwise it is ordinary alpha blending.
void blend_for(const game::World::Primitive& p) {
    if (p.modulate)
        glBlendFunc(GL_DST_COLOR, GL_ZERO);
    else
        glBlendFunc(GL_SRC_ALPHA, p.additive ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
}

// Back to the state the frame expects between passes.
void end_blending() {
    // The function is reset as well as the switch, since blend_for may have left a modulating or
    // additive one behind.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
}

// An image object's texture; 0 for one without pixels. Raises the
// reader's errors.
unsigned texture_of(const qb::ObjectsFile& file, std::uint32_t index, bool* has_alpha) {
    // An index past the end counts as an image without pixels, not as an error, and leaves
    // has_alpha as the caller set it.
    if (index >= file.objects.size()) return 0;
    const qb::Image image = qb::read_image(file, file.objects[index], 0);
    if (has_alpha)
        *has_alpha = image.planes.contains(qb::Image::kAlpha) || image.planes.contains(qb::Image::kOtherAlpha);
    // The alpha flag is written before this test, so it describes the planes even when no texture
    // is made.
    if (image.planes.empty() || image.width <= 0 || image.height <= 0) return 0;
    const std::vector<std::uint8_t> rgba = image.rgba();
    return glu::texture_rgba(image.width, image.height, rgba.data());
}

// The primitive's height is not carried over: the caller passes it separately, as the x and y
// scales.
TextPlacement placement_of(const game::World::Primitive& p) {
    return {.text = p.text, .x = p.x, .y = p.y, .centred = p.center_horizontal != 0, .snap_right = p.snap_right != 0};
}

}  // namespace

// Hands out the same strings that load compiles, so the texts seen by a caller cannot drift from
// the programs in use. A new shader constant has to be added to this list by hand.
std::vector<ShaderText> overlay_shader_texts() {
    return {{"screen_textured.vert", kScreenTexturedVertex},
            {"screen_coloured.vert", kScreenColouredVertex},
            {"world_textured.vert", kWorldTexturedVertex},
            {"textured.frag", kTexturedFragment},
            {"coloured.frag", kColouredFragment}};
}

// The buffer holds a whole number of glyphs, which stream_text's flush relies on. The quad methods
// fill the same buffer from its start, the largest being quad4 with 36 floats, so it must never be
// smaller than that.
OverlayRenderer::OverlayRenderer() : scratch_(kBatchGlyphs * kGlyphFloats) {}

// ---- loading ---------------------------------------------------------------

void OverlayRenderer::load_font(const qb::World& world, const char* name) {
    const qb::ObjectsFile* file = world.file(qb::kFontFile);
    const std::string what = "font " + std::string(name);
    // Without the file there is nothing to read: data that lost something.
    if (!file) return world.warn(what + ": no " + qb::kFontFile + " objects file (Engine/Core.ModuleDLL)");
    // The font is built in a local and moved into the map only when both the font and its image
    // have been read. An exception therefore leaves no half-loaded entry, and after the report
    // load goes on with the next font.
    try {
        FontGL loaded;
        loaded.font = qb::read_font(world, name);
        // A font may come without an image; its entry is still stored, so its metrics can be used
        // for measuring.
        if (loaded.font.image)
            loaded.texture = texture_of(*loaded.font.image.file, loaded.font.image.index, &loaded.has_alpha);
        fonts[name] = std::move(loaded);
    } catch (const std::exception& e) {
        read_fault(&world, *file, what, e);
    }
}

void OverlayRenderer::load(const qb::World& world) {
    // Kept for image, which reports read errors to it long after load has returned, so the world
    // must outlive those calls.
    world_ = &world;
    load_font(world, kDefaultFont);
    load_font(world, kInGameFont);

    screen_program = glu::program(kScreenTexturedVertex, kTexturedFragment);
    make_vertex_array(screen_vao, screen_vbo, 2, 2);
    colour_program = glu::program(kScreenColouredVertex, kColouredFragment);
    make_vertex_array(colour_vao, colour_vbo, 2, 4);
    world_program = glu::program(kWorldTexturedVertex, kTexturedFragment);
    make_vertex_array(world_vao, world_vbo, 3, 2);

    // The screen program has no vp uniform, so its location comes back as -1, a value GL ignores
    // when it is set.
    const auto locate = [](unsigned program, TexturedUniforms& uniforms) {
        uniforms.tex = tarnek_glGetUniformLocation(program, "tex");
        uniforms.color = tarnek_glGetUniformLocation(program, "color");
        uniforms.mode = tarnek_glGetUniformLocation(program, "mode");
        uniforms.vp = tarnek_glGetUniformLocation(program, "vp");
    };
    locate(screen_program, screen_uniforms_);
    locate(world_program, world_uniforms_);
}

// ---- fonts and text ----------------------------------------------------------

const OverlayRenderer::FontGL* OverlayRenderer::font_for(bool in_game_font) const {
    const auto it = fonts.find(in_game_font ? kInGameFont : kDefaultFont);
    // Falls back to the first font in the map when the wanted one did not load, so null means that
    // no font loaded at all. The pointer refers into the map and is not owned by the caller.
    if (it != fonts.end()) return &it->second;
    return fonts.empty() ? nullptr : &fonts.begin()->second;
}

const OverlayRenderer::FontGL* OverlayRenderer::font_for(const game::World::Primitive& primitive) const {
    return font_for(primitive.in_game_font != 0);
}

std::vector<float> OverlayRenderer::text_vertices(const FontGL& font, const game::World::Primitive& primitive,
                                                  float x_scale, float y_scale, float x_offset,
                                                  float y_offset) const {
    // The namespace must be spelled out: inside the class the plain name finds this method and
    // hides the free function.
    return render::text_vertices(font.font, placement_of(primitive), x_scale, y_scale, x_offset, y_offset);
}

// Draws from the front of scratch_ with whatever program and vertex array are bound, so
// begin_screen must have run. Four floats make a vertex: 24 floats are 6 vertices, or two
// triangles.
void OverlayRenderer::draw_screen_vertices(std::size_t floats) {
    upload(screen_vbo, scratch_.data(), floats);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(floats / kScreenTexturedFloats));
}

// Glyphs go through the scratch buffer a batch at a time: a script's text of
// any length costs one bounded upload per batch and no allocation.
void OverlayRenderer::stream_text(const FontGL& font, const TextPlacement& placement, const float* colour,
                                  float x_scale, float y_scale, float x_offset, float y_offset) {
    // Set once for the whole text: a uniform keeps its value over the draws of all the batches.
    tarnek_glUniform4fv(screen_uniforms_.color, 1, colour);
    std::size_t used = 0;
    layout_text(font.font, placement, x_scale, y_scale, x_offset, y_offset, [&](const GlyphQuad& q) {
        glyph_vertices(q, scratch_.data() + used);
        used += kGlyphFloats;
        // The buffer is flushed as soon as it is full, so the next glyph always has room. As its
        // size is a multiple of kGlyphFloats, used lands exactly on the end and never steps over
        // it.
        if (used < scratch_.size()) return;
        draw_screen_vertices(used);
        used = 0;
    });
    // Draws the last, partly filled batch; a text without glyphs, or one that ended on a flush,
    // has nothing left here.
    if (used > 0) draw_screen_vertices(used);
}

// Sets neither the texture nor the mode, so begin_screen and bind_font must come first. The y
// scale is the primitive's height, while the x scale is the caller's choice.
void OverlayRenderer::text(const FontGL& font, const game::World::Primitive& primitive, const float* colour,
                           float x_scale, float x_offset, float y_offset) {
    if (!screen_program) return;
    stream_text(font, placement_of(primitive), colour, x_scale, primitive.height, x_offset, y_offset);
}

void OverlayRenderer::bind_font(const FontGL& font) {
    glBindTexture(GL_TEXTURE_2D, font.texture);
    // A font image without an alpha plane would be opaque everywhere and draw solid boxes, so its
    // brightness serves as coverage instead. The uniform goes to the program in use, which must be
    // the screen program.
    tarnek_glUniform1i(screen_uniforms_.mode, font.has_alpha ? kOwnAlpha : kBrightnessAlpha);
}

// Measures in the same default font that label and label_cell draw with, so the menus' layout
// agrees with the drawn text.
float OverlayRenderer::text_width(std::string_view text, float size, int width, int height) const {
    const FontGL* font = font_for(false);
    return render::text_width(font ? &font->font : nullptr, text, size, width, height);
}

std::vector<float> OverlayRenderer::char_offsets(std::string_view text, float size, int width, int height) const {
    const FontGL* font = font_for(false);
    return render::char_offsets(font ? &font->font : nullptr, text, size, width, height);
}

// ---- the screen state and quads ----------------------------------------------

void OverlayRenderer::begin_screen(int width, int height) {
    // Stored for label and label_cell, which read it right after this call to work out their x
    // scale.
    aspect = aspect_of(width, height);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // glUniform calls write to the program in use, so it must be bound before the sampler is set
    // below.
    tarnek_glUseProgram(screen_program);
    tarnek_glBindVertexArray(screen_vao);
    tarnek_glActiveTexture(GL_TEXTURE0);
    tarnek_glUniform1i(screen_uniforms_.tex, 0);
}

// Leaves the program, vertex array and texture bound; a later pass has to bind its own.
void OverlayRenderer::end_screen() {
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
}

void OverlayRenderer::quad(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1,
                           const float* colour) {
    // The corners run round the rectangle from (x0, y0), as quadv expects, and y counts upwards
    // from the viewport's bottom.
    quadv({x0, y0, x1, y0, x1, y1, x0, y1}, {u0, v0, u1, v0, u1, v1, u0, v1}, colour);
}

void OverlayRenderer::quadv(const std::array<float, 8>& corners, const std::array<float, 8>& uvs,
                            const float* colour) {
    if (!screen_program) return;
    float* out = scratch_.data();
    // Two triangles share the diagonal from corner 0 to corner 2, so the corners must be given in
    // order around the outline.
    for (const int c : {0, 1, 2, 0, 2, 3}) {
        *out++ = corners[2 * c];
        *out++ = corners[2 * c + 1];
        *out++ = uvs[2 * c];
        *out++ = uvs[2 * c + 1];
    }
    tarnek_glUniform4fv(screen_uniforms_.color, 1, colour);
    draw_screen_vertices(6 * kScreenTexturedFloats);
}

// ---- the menus' operations ------------------------------------------------------

void OverlayRenderer::rect(float left, float top, float right, float bottom, const float* colour, int width,
                           int height) {
    // The menus measure y from the top and GL from the bottom, hence the flip: top 0.1 and bottom
    // 0.3 become a quad from y 0.7 to y 0.9.
    if (!screen_program || !drawable(width, height)) return;
    begin_screen(width, height);
    tarnek_glUniform1i(screen_uniforms_.mode, kUntextured);
    quad(left, 1 - bottom, right, 1 - top, 0, 0, 1, 1, colour);
    end_screen();
}

// A render target's texture holds its bottom row first: v 0 at the bottom.
void OverlayRenderer::texture_rect(unsigned texture, float left, float top, float right, float bottom, int width,
                                   int height) {
    if (texture == 0 || !screen_program || !drawable(width, height)) return;
    begin_screen(width, height);
    glBindTexture(GL_TEXTURE_2D, texture);
    tarnek_glUniform1i(screen_uniforms_.mode, kOwnAlpha);
    quad(left, 1 - bottom, right, 1 - top, 0, 0, 1, 1, kWhite);
    end_screen();
}

// An image holds its top row first: v 0 at the top.
void OverlayRenderer::image_rect(const qb::ObjectRef& image, float left, float top, float right, float bottom,
                                 int width, int height, const float* colour) {
    if (!image || !screen_program || !drawable(width, height)) return;
    // Looked up before begin_screen, so an image without a texture returns with no screen state to
    // undo. The parameter hides the method of the same name, hence the this.
    const unsigned texture = this->image(image.file, image.index);
    if (texture == 0) return;
    begin_screen(width, height);
    glBindTexture(GL_TEXTURE_2D, texture);
    tarnek_glUniform1i(screen_uniforms_.mode, kOwnAlpha);
    quad(left, 1 - bottom, right, 1 - top, 0, 1, 1, 0, colour ? colour : kWhite);
    end_screen();
}

// Takes four x, y pairs measured from the top and four RGBA colours, both in order around the
// outline. It sets the state itself because begin_screen would bind the textured program and its
// vertex array, whose layout differs.
void OverlayRenderer::quad4(const float* corners, const float* colours, int width, int height) {
    if (!colour_program || !drawable(width, height)) return;
    aspect = aspect_of(width, height);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    tarnek_glUseProgram(colour_program);
    tarnek_glBindVertexArray(colour_vao);
    float* out = scratch_.data();
    for (const int c : {0, 1, 2, 0, 2, 3}) {
        *out++ = corners[2 * c];
        *out++ = 1 - corners[2 * c + 1];
        // std::copy returns the position after the four colour floats, so out stands at the next
        // vertex's x.
        out = std::copy(colours + 4 * c, colours + 4 * c + 4, out);
    }
    upload(colour_vbo, scratch_.data(), 6 * kScreenColouredFloats);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
}

void OverlayRenderer::label(std::string_view text, float x, float y, float size, const float* colour, int width,
                            int height, bool centred) {
    if (text.empty() || !screen_program || !drawable(width, height)) return;
    const FontGL* font = font_for(false);
    if (!font) return;
    begin_screen(width, height);
    const TextPlacement placement{.text = text, .x = x, .y = 0, .centred = centred};
    // Dividing by the aspect keeps glyphs in proportion: at 1280 x 640 the aspect is 2, and size
    // 0.1 gives an x scale of 0.05, which is 64 pixels both ways.
    const float x_scale = size / aspect;
    // Centred vertically on y (from the top): the middle of the drawn
    // glyphs moves to 1 - y.
    const TextExtent extent = text_extent(font->font, placement, x_scale, size);
    // The extent was measured with y at 0, so the offset alone places the text. For y 0.25 and
    // glyphs from -0.01 to 0.03 the middle is 0.01 and the offset 0.74, which puts the middle at
    // 0.75. Text that draws nothing has no middle and is skipped, but the state is still restored.
    if (!extent.empty) {
        bind_font(*font);
        stream_text(*font, placement, colour, x_scale, size, 0, 1 - y - (extent.bottom + extent.top) / 2);
    }
    end_screen();
}

// Unlike label, it ignores the glyphs' real extent, so neighbouring cells share a baseline
// whatever letters they hold. With top 0.2 and size 0.05 the text is placed at y 0.75.
void OverlayRenderer::label_cell(std::string_view text, float x, float top, float size, const float* colour,
                                 int width, int height, bool centred) {
    if (text.empty() || !screen_program || !drawable(width, height)) return;
    const FontGL* font = font_for(false);
    if (!font) return;
    begin_screen(width, height);
    // The text stands on the cell's bottom edge, measured from the bottom.
    const TextPlacement placement{.text = text, .x = x, .y = 1 - (top + size), .centred = centred};
    bind_font(*font);
    stream_text(*font, placement, colour, size / aspect, size, 0, 0);
    end_screen();
}

// ---- images -------------------------------------------------------------------

unsigned OverlayRenderer::image(const qb::ObjectsFile* file, std::uint32_t index) {
    if (!file) return 0;
    const auto key = std::make_pair(file, index);
    // A stored 0 is a hit too: an image that failed or has no pixels is neither read nor reported
    // again. The key uses the file's address, so an entry is meaningful only while that file
    // object lives.
    if (const auto it = images.find(key); it != images.end()) return it->second;
    unsigned texture = 0;
    try {
        texture = texture_of(*file, index, nullptr);
    } catch (const std::exception& e) {
        texture = 0;  // remembered: the image is not read again
        // The name is looked up only for an index in range, so the report itself cannot read past
        // the objects.
        read_fault(world_, *file, index < file->objects.size() ? file->objects[index].name : "", e);
    }
    images.emplace(key, texture);
    return texture;
}

unsigned OverlayRenderer::image(const game::GameObject* object) {
    if (!object || !object->file) return 0;
    return image(object->file, object->index);
}

// Without a texture the quad is still drawn, in its plain colour. The uniforms passed must belong
// to the program in use, or the mode would be written to the wrong one.
void OverlayRenderer::bind_image(const TexturedUniforms& uniforms, const game::GameObject* image_object) {
    const unsigned texture = image(image_object);
    glBindTexture(GL_TEXTURE_2D, texture);
    tarnek_glUniform1i(uniforms.mode, texture != 0 ? kOwnAlpha : kUntextured);
}

// ---- the world's primitives ------------------------------------------------------

void OverlayRenderer::draw(const game::World& world, int width, int height) {
    if (!screen_program || !drawable(width, height)) return;
    begin_screen(width, height);
    // selected_ is a member so that its storage can be reused from frame to frame; draw_world
    // fills the same list, so its contents last only for one pass.
    select_screen(world.primitives, world.screen_space_generators, selected_);
    for (const game::World::Primitive* p : selected_) {
        // Set for each primitive, as neighbours in the list may blend differently.
        blend_for(*p);
        switch (p->kind) {
        case game::World::Primitive::kText: {
            const FontGL* font = font_for(*p);
            if (!font) {
                // This return skips the call after the loop, so the state is restored here.
                end_blending();
                return;
            }
            bind_font(*font);
            // Primitives take their height as the x scale too: no aspect
            // correction, unlike the menus' labels.
            if (p->shadow) {
                // The shadow is black at half the text's opacity, shifted right and down by 6% of
                // the height: 0.006 for a height of 0.1. It is drawn first so that the text covers
                // it.
                const float shadow[4] = {0, 0, 0, 0.5f * p->color[3]};
                text(*font, *p, shadow, p->height, 0.06f * p->height, -0.06f * p->height);
            }
            text(*font, *p, p->color.data(), p->height, 0, 0);
            break;
        }
        case game::World::Primitive::kQuad: {
            bind_image(screen_uniforms_, p->texture);
            const auto& b = p->position_box;
            const auto& uv = p->uv_box;
            quad(b[0], b[1], b[2], b[3], uv[0], uv[1], uv[2], uv[3], p->color.data());
            break;
        }
        case game::World::Primitive::kStatusBar: {
            bind_image(screen_uniforms_, p->texture);
            // The bar comes back as up to two pieces, each with its own corners and texture
            // coordinates, and a piece that is absent is not drawn.
            const BarPieces bar = status_bar(p->position_box, p->value, p->bottom_to_top != 0);
            if (bar.has_body) quadv(bar.body.corners, bar.body.uvs, p->color.data());
            if (bar.has_cap) quadv(bar.cap.corners, bar.cap.uvs, p->color.data());
            break;
        }
        }
    }
    end_blending();
}

// Needs world_program and world_vao bound by draw_world, and a generator with a parent, as both
// are dereferenced.
void OverlayRenderer::draw_world_quad(const game::World::Primitive& p) {
    // The box lies in the plane z of the owner's parent's frame.
    const qb::Transform frame = p.generator->parent->world();
    const auto& m = frame.m;
    const auto& b = p.position_box;
    const auto& uv = p.uv_box;
    const float corners[4][4] = {{b[0], b[1], uv[0], uv[1]},
                                 {b[2], b[1], uv[2], uv[1]},
                                 {b[2], b[3], uv[2], uv[3]},
                                 {b[0], b[3], uv[0], uv[3]}};
    float* out = scratch_.data();
    for (const int c : {0, 1, 2, 0, 2, 3}) {
        const float x = corners[c][0], y = corners[c][1], z = p.z;
        // The frame is three axes of three floats followed by the position, so each output is a
        // sum along the axes plus the offset. With unit axes and position (10, 20, 30), the corner
        // (1, 2) at z 0 lands on (11, 22, 30).
        for (int axis = 0; axis < 3; ++axis) *out++ = x * m[axis] + y * m[3 + axis] + z * m[6 + axis] + m[9 + axis];
        *out++ = corners[c][2];
        *out++ = corners[c][3];
    }
    upload(world_vbo, scratch_.data(), 6 * kWorldTexturedFloats);
    tarnek_glUniform4fv(world_uniforms_.color, 1, p.color.data());
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

void OverlayRenderer::draw_world(const game::World& world, const float* vp) {
    if (!world_program || !vp) return;
    select_world(world.primitives, world.screen_space_generators, selected_);
    // Leaves before any GL state is touched, so an empty list needs no restoring.
    if (selected_.empty()) return;
    glEnable(GL_BLEND);
    // Depth is tested but not written, so a translucent quad does not hide what is drawn behind it
    // later.
    glDepthMask(GL_FALSE);
    tarnek_glUseProgram(world_program);
    tarnek_glUniformMatrix4fv(world_uniforms_.vp, 1, GL_FALSE, vp);
    tarnek_glUniform1i(world_uniforms_.tex, 0);
    tarnek_glActiveTexture(GL_TEXTURE0);
    tarnek_glBindVertexArray(world_vao);
    for (const game::World::Primitive* p : selected_) {
        blend_for(*p);
        // Set either way for every primitive, since the one before may have switched the test off.
        // An overlay primitive shows through whatever stands in front of it.
        if (p->overlay)
            glDisable(GL_DEPTH_TEST);
        else
            glEnable(GL_DEPTH_TEST);
        bind_image(world_uniforms_, p->texture);
        draw_world_quad(*p);
    }
    end_blending();
    // end_blending does not cover the depth mask. Left off, it would stop later passes from
    // writing depth and glClear from clearing it.
    glDepthMask(GL_TRUE);
}

}  // namespace render
