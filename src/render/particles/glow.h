#pragma once
// The glow post-process: begin() redirects drawing into a 256 x 256 target
// with its own depth buffer, the game view draws the glowing parts of the
// frame into it, and end() blurs it with a ring of samples, reduces it to
// 64 and 16 pixels by 4 x 4 boxes, and adds all three, enlarged, onto the
// framebuffer that was bound before begin(). The work is the same whatever
// the window size. GL objects are made at the first begin() and live as
// long as the context. Main thread only; begin() and end() in pairs, with
// nothing but drawing between them.
#include <vector>

#include "render/glow_area.h"
#include "render/overlay.h"

namespace render {

class GlowRenderer {
public:
    struct Target {
        unsigned framebuffer = 0;
        unsigned texture = 0;
        unsigned depth = 0;  // 0 without a depth buffer
        int size = 0;
    };

    // A square target: RGBA8 texture (linear, clamped) on colour attachment
    // 0, and a 24-bit depth renderbuffer when asked. Left bound.
    static void make(Target& target, int size, bool depth);
    // Binds the target and sets the viewport to it.
    static void into(const Target& target);

    // Saves the draw framebuffer and viewport, makes everything on the first
    // call, binds the glow target and clears it to opaque black, and
    // clears the area the glow passes note what they draw in.
    void begin(GlowArea& area);
    // Blurs, reduces and adds the glow onto the saved framebuffer; a saved
    // viewport without width or height is restored with width and height.
    // Leaves blending off, texture unit 0 active and depth test and writes on.
    // When nothing glowing was drawn since begin() (glow_area.h), the
    // target is black and adds nothing: only the framebuffer, the viewport
    // and that state are restored; otherwise the composite covers only the
    // pixels that the glow can reach.
    void end(const GlowArea& area, int width, int height);

    bool made() const { return vertex_array_ != 0; }
    const Target& glow_target() const { return glow_; }
    const Target& blur_target() const { return blur_; }
    const Target& first_reduction() const { return reduce64_; }
    const Target& second_reduction() const { return reduce16_; }

private:
    void restore(int width, int height) const;
    static void finish();
    // Scissors the composite to what the glowing area reaches; false when
    // it may reach every pixel (no scissor set).
    bool scissor(const GlowArea& area, int width, int height) const;

    Target glow_, blur_, reduce64_, reduce16_;
    unsigned vertex_array_ = 0;
    unsigned ring_program_ = 0, box_program_ = 0, composite_program_ = 0;
    // Uniform locations, looked up once with the programs.
    int ring_src_ = -1, ring_radius_ = -1, box_src_ = -1, box_texel_ = -1;
    int composite_glow_ = -1, composite_d64_ = -1, composite_d16_ = -1, composite_high_quality_ = -1;
    int saved_framebuffer_ = 0;
    int saved_viewport_[4] = {0, 0, 0, 0};
};

// The three programs' stages (one shared vertex stage), for checking them
// outside GL.
std::vector<ShaderText> glow_shader_texts();

}  // namespace render
