#pragma once
// The overlay renderer: everything flat. The game's two fonts as mipmapped
// textures with their glyph metrics, three small programs (screen textured,
// screen coloured, world-space textured), a cache of image textures, the
// immediate operations the menus' draw items turn into, the menus' text
// measures, and the two passes over the world's drawing primitives.
//
// Coordinates are fractions of the viewport, x from the left. The programs
// and the world's primitives measure y from the bottom; the immediate
// operations that serve the menus take y from the top. Text sizes are
// fractions of the viewport height.
//
// Main thread only, with the GL context current. Every drawing operation
// does nothing before load() (no programs) and nothing on a drawable less
// than one pixel wide or high.
//
//   render::OverlayRenderer overlay;
//   overlay.load(world.data);                          // after the context exists
//   overlay.label("Paused", 0.5f, 0.5f, 0.05f, white, 1024, 768, true);
//   overlay.draw(world, 1024, 768);                    // the screen-space primitives
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/font.h"
#include "data/scene.h"
#include "game/world/world.h"
#include "render/overlay_text.h"

namespace render {

// The programs' shader texts, for checking them outside GL: name (with the
// file extension glslangValidator reads the stage from) and source.
struct ShaderText {
    const char* name;
    const char* source;
};
std::vector<ShaderText> overlay_shader_texts();

class OverlayRenderer {
public:
    struct FontGL {
        qb::Font font;
        unsigned texture = 0;  // 0 when the font names no image
        bool has_alpha = false;  // false: the glyph image's brightness is its coverage
    };

    // The names load() reads, in this order.
    static constexpr const char* kDefaultFont = "Font_Ariel";
    static constexpr const char* kInGameFont = "Font_Metalic";

    // Glyphs a text is streamed through the vertex buffer in: however long
    // a script's text, a draw uploads at most this many at once and keeps
    // one scratch buffer of this size.
    static constexpr std::size_t kBatchGlyphs = 512;

    OverlayRenderer();
    // Frees memory only: the GL objects live as long as the context (the
    // renderer is made once per run and has no reset point).
    ~OverlayRenderer() = default;
    OverlayRenderer(const OverlayRenderer&) = delete;
    OverlayRenderer& operator=(const OverlayRenderer&) = delete;

    // Loads the two fonts (a font that cannot be read is left out, with the
    // line "font NAME: REASON" on standard error) and builds the programs.
    // Program errors are raised. Once, after the context exists.
    void load(const qb::World& world);

    // "Font_Metalic" for in-game text, else "Font_Ariel"; failing that the
    // first loaded font by name; null when none is loaded.
    const FontGL* font_for(bool in_game_font) const;
    const FontGL* font_for(const game::World::Primitive& primitive) const;

    // The glyph vertices (x, y, u, v; six per glyph) of a primitive's text.
    std::vector<float> text_vertices(const FontGL& font, const game::World::Primitive& primitive, float x_scale,
                                     float y_scale, float x_offset, float y_offset) const;
    // Draws a primitive's text laid out with y scale = its height, through
    // the bound screen textured program (texture and mode set by the caller).
    void text(const FontGL& font, const game::World::Primitive& primitive, const float* colour, float x_scale,
              float x_offset, float y_offset);

    void begin_screen(int width, int height);
    void end_screen();
    // One textured quad through the bound screen textured program.
    void quad(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1, const float* colour);
    void quadv(const std::array<float, 8>& corners, const std::array<float, 8>& uvs, const float* colour);

    // The menus' operations: y from the top.
    void rect(float left, float top, float right, float bottom, const float* colour, int width, int height);
    void texture_rect(unsigned texture, float left, float top, float right, float bottom, int width, int height);
    void image_rect(const qb::ObjectRef& image, float left, float top, float right, float bottom, int width,
                    int height, const float* colour);
    // Four x, y corners (y from the top) and four RGBA colours.
    void quad4(const float* corners, const float* colours, int width, int height);
    // A line of text centred vertically on y.
    void label(std::string_view text, float x, float y, float size, const float* colour, int width, int height,
               bool centred);
    // A text in a cell whose top is top and whose height is size.
    void label_cell(std::string_view text, float x, float top, float size, const float* colour, int width,
                    int height, bool centred);
    // The menus' measures, with the default font (overlay_text.h).
    float text_width(std::string_view text, float size, int width, int height) const;
    std::vector<float> char_offsets(std::string_view text, float size, int width, int height) const;

    // The texture of an image object, made once and cached; 0 (cached too)
    // for an image without pixels or one that cannot be read.
    unsigned image(const qb::ObjectsFile* file, std::uint32_t index);
    // Of the image object a game object was made from; 0 for null or an
    // object made at run time.
    unsigned image(const game::GameObject* object);

    // The screen-space pass over the world's primitives, over whatever the
    // frame buffer holds.
    void draw(const game::World& world, int width, int height);
    // The world-space pass, with the 4 x 4 view-projection (column-major).
    void draw_world(const game::World& world, const float* vp);

    // ---- state, in the order the renderer keeps it ------------------------
    std::map<std::string, FontGL> fonts;
    std::map<std::pair<const qb::ObjectsFile*, std::uint32_t>, unsigned> images;
    float aspect = 16.0f / 9.0f;  // width / height of the last screen operation
    unsigned screen_program = 0, screen_vao = 0, screen_vbo = 0;
    unsigned world_program = 0, world_vao = 0, world_vbo = 0;
    unsigned colour_program = 0, colour_vao = 0, colour_vbo = 0;

private:
    // Uniform locations, looked up once when the programs are built.
    struct TexturedUniforms {
        int tex = -1, color = -1, mode = -1, vp = -1;
    };

    void load_font(const qb::World& world, const char* name);
    void draw_screen_vertices(std::size_t floats);
    void stream_text(const FontGL& font, const TextPlacement& placement, const float* colour, float x_scale,
                     float y_scale, float x_offset, float y_offset);
    void bind_font(const FontGL& font);
    void bind_image(const TexturedUniforms& uniforms, const game::GameObject* image);
    void draw_world_quad(const game::World::Primitive& p);

    TexturedUniforms screen_uniforms_, world_uniforms_;
    const qb::World* world_ = nullptr;  // where image faults are said, from load()
    // Reused by every draw: bounded, never grown per glyph.
    std::vector<float> scratch_;
    std::vector<const game::World::Primitive*> selected_;
};

}  // namespace render
