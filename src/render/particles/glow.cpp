#include "render/particles/glow.h"

#include <algorithm>
#include <cmath>

#include "data/switches.h"
#include "render/gl.h"
#include "render/glu.h"
#include "render/glow_area.h"

namespace render {

namespace {

// Vertices 0, 1, 2 at (0, 0), (2, 0), (0, 2) of texture space: one
// triangle covers the whole target, without vertex buffers.
const char* const kVertexSource = R"(#version 410 core
out vec2 uv;
void main() {
    vec2 p = vec2((gl_VertexID & 1) != 0 ? 2.0 : 0.0, (gl_VertexID & 2) != 0 ? 2.0 : 0.0);
    uv = p;
    gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
}
)";

// The centre texel plus four times the mean of a ring of eight samples.
const char* const kRingSource = R"(#version 410 core
uniform sampler2D src;
uniform float radius;
in vec2 uv;
out vec4 colour;
vec3 ring(float r) {
    vec3 sum = vec3(0.0);
    for (int k = 1; k <= 8; ++k) {
        float a = float(k) * 0.785398;
        sum += texture(src, clamp(uv + r * vec2(sin(a), cos(a)), 0.0, 1.0)).rgb;
    }
    return sum / 8.0;
}
void main() {
    colour = vec4(clamp(ring(0.0) + 4.0 * ring(radius), 0.0, 1.0), 1.0);
}
)";

// The mean of 4 x 4 samples around the coordinate, dimmed to 0.8.
const char* const kBoxSource = R"(#version 410 core
uniform sampler2D src;
uniform vec2 texel;
in vec2 uv;
out vec4 colour;
void main() {
    vec3 sum = vec3(0.0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            sum += texture(src, uv + (vec2(float(x), float(y)) - 1.5) * texel).rgb;
    colour = vec4(clamp(sum / 16.0 * 0.8, 0.0, 1.0), 1.0);
}
)";

// Eight samples of the blurred glow (divided by 6, so the halo is bright),
// and the two reductions further out; each sum loses 0.05 so that a black
// target adds nothing.
const char* const kCompositeSource = R"(#version 410 core
uniform sampler2D glow;
uniform sampler2D d64;
uniform sampler2D d16;
uniform int high_quality;
in vec2 uv;
out vec4 colour;
const vec2 axial[4] = vec2[4](vec2(0.005859375, 0.0), vec2(0.0, 0.0078125), vec2(-0.005859375, 0.0),
                              vec2(0.0, -0.0078125));
const vec2 diagonal[4] = vec2[4](vec2(-0.0041015623, -0.00546875), vec2(0.0041015623, -0.00546875),
                                 vec2(-0.0041015623, 0.00546875), vec2(0.0041015623, 0.00546875));
const float h = 0.5 / 256.0;
void main() {
    vec3 c = vec3(0.0);
    for (int k = 0; k < 4; ++k) {
        c += texture(glow, uv + axial[k] + h).rgb;
        c += texture(glow, uv + diagonal[k] + h).rgb;
    }
    vec3 sum = clamp(c / 6.0 - 0.05, 0.0, 1.0);
    if (high_quality != 0) {
        vec3 far = vec3(0.0);
        for (int k = 0; k < 4; ++k) {
            vec2 o = (axial[k] - h) * 2.0;
            far += texture(d64, uv + o).rgb;
            far += texture(d16, uv + 1.5 * o).rgb;
        }
        sum += clamp(far / 6.0 - 0.05, 0.0, 1.0);
    }
    colour = vec4(sum, 1.0);
}
)";

void draw_cover() { glDrawArrays(GL_TRIANGLES, 0, 3); }

}  // namespace

std::vector<ShaderText> glow_shader_texts() {
    return {{"glow.vert", kVertexSource},
            {"glow_ring.frag", kRingSource},
            {"glow_box.frag", kBoxSource},
            {"glow_composite.frag", kCompositeSource}};
}

void GlowRenderer::make(Target& target, int size, bool depth) {
    target.size = size;
    glGenTextures(1, &target.texture);
    glBindTexture(GL_TEXTURE_2D, target.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    tarnek_glGenFramebuffers(1, &target.framebuffer);
    tarnek_glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    tarnek_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.texture, 0);
    if (!depth) return;
    tarnek_glGenRenderbuffers(1, &target.depth);
    tarnek_glBindRenderbuffer(GL_RENDERBUFFER, target.depth);
    tarnek_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, size, size);
    tarnek_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, target.depth);
}

void GlowRenderer::into(const Target& target) {
    tarnek_glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glViewport(0, 0, target.size, target.size);
}

void GlowRenderer::begin(GlowArea& area) {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &saved_framebuffer_);
    glGetIntegerv(GL_VIEWPORT, saved_viewport_);
    if (vertex_array_ == 0) {
        make(glow_, 256, true);
        make(blur_, 256, false);
        make(reduce64_, 64, false);
        make(reduce16_, 16, false);
        tarnek_glGenVertexArrays(1, &vertex_array_);
        ring_program_ = glu::program(kVertexSource, kRingSource);
        box_program_ = glu::program(kVertexSource, kBoxSource);
        composite_program_ = glu::program(kVertexSource, kCompositeSource);
        ring_src_ = tarnek_glGetUniformLocation(ring_program_, "src");
        ring_radius_ = tarnek_glGetUniformLocation(ring_program_, "radius");
        box_src_ = tarnek_glGetUniformLocation(box_program_, "src");
        box_texel_ = tarnek_glGetUniformLocation(box_program_, "texel");
        composite_glow_ = tarnek_glGetUniformLocation(composite_program_, "glow");
        composite_d64_ = tarnek_glGetUniformLocation(composite_program_, "d64");
        composite_d16_ = tarnek_glGetUniformLocation(composite_program_, "d16");
        composite_high_quality_ = tarnek_glGetUniformLocation(composite_program_, "high_quality");
    }
    into(glow_);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    area = {};
}

void GlowRenderer::end(const GlowArea& area, int width, int height) {
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_BLEND);
    tarnek_glActiveTexture(GL_TEXTURE0);
    // A target that nothing glowing reached is black: blurred, reduced and
    // added it would add 0 to every pixel, at the cost of three passes and
    // a composite of sixteen samples a pixel over the whole frame.
    if (!area.any) {
        restore(width, height);
        finish();
        return;
    }
    tarnek_glBindVertexArray(vertex_array_);

    // The blur: two texels of the 256 target.
    into(blur_);
    tarnek_glUseProgram(ring_program_);
    tarnek_glUniform1i(ring_src_, 0);
    tarnek_glUniform1f(ring_radius_, 0.0078125f);
    glBindTexture(GL_TEXTURE_2D, glow_.texture);
    draw_cover();

    // The reductions, each box one texel of its source wide.
    tarnek_glUseProgram(box_program_);
    tarnek_glUniform1i(box_src_, 0);
    into(reduce64_);
    tarnek_glUniform2f(box_texel_, 0.00390625f, 0.00390625f);
    glBindTexture(GL_TEXTURE_2D, blur_.texture);
    draw_cover();
    into(reduce16_);
    tarnek_glUniform2f(box_texel_, 0.015625f, 0.015625f);
    glBindTexture(GL_TEXTURE_2D, reduce64_.texture);
    draw_cover();

    restore(width, height);

    // The composite adds the blurred glow (not the raw target) and both
    // reductions onto the frame.
    tarnek_glUseProgram(composite_program_);
    tarnek_glUniform1i(composite_glow_, 0);
    tarnek_glUniform1i(composite_d64_, 1);
    tarnek_glUniform1i(composite_d16_, 2);
    tarnek_glUniform1i(composite_high_quality_, 1);
    glBindTexture(GL_TEXTURE_2D, blur_.texture);
    tarnek_glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, reduce64_.texture);
    tarnek_glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, reduce16_.texture);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    const bool scissored = scissor(area, width, height);
    draw_cover();
    if (scissored) glDisable(GL_SCISSOR_TEST);
    finish();
}

// Outside the glowing area plus the composite's reach the blurred target
// and both reductions are black, and the composite adds 0: only the rest is
// drawn. The reach, in texels of the 256 target, adds up what each stage
// samples around a texel centre (bilinear filtering reads the centres
// within one texel of a sample): the ring blur 2 + 1, a box of the first
// reduction 1.5 + 1, one of the second 4 x (1.5 + 1), and the composite's
// furthest samples of the second reduction 7.5 + 16: 39.
bool GlowRenderer::scissor(const GlowArea& area, int width, int height) const {
    if (area.everywhere) return false;
    constexpr float kReach = 40.0f / 256.0f;
    const float x = float(saved_viewport_[0]), y = float(saved_viewport_[1]);
    const float w = float(saved_viewport_[2] != 0 ? saved_viewport_[2] : width);
    const float h = float(saved_viewport_[3] != 0 ? saved_viewport_[3] : height);
    const auto texture = [](float ndc) { return ndc * 0.5f + 0.5f; };
    const float u0 = std::max(texture(area.low[0]) - kReach, 0.0f), u1 = std::min(texture(area.high[0]) + kReach, 1.0f);
    const float v0 = std::max(texture(area.low[1]) - kReach, 0.0f), v1 = std::min(texture(area.high[1]) + kReach, 1.0f);
    glEnable(GL_SCISSOR_TEST);
    // Glow wholly off the target reaches no pixel at all.
    if (u0 >= u1 || v0 >= v1) {
        glScissor(0, 0, 0, 0);
        return true;
    }
    const int left = int(std::floor(x + u0 * w)) - 1, right = int(std::ceil(x + u1 * w)) + 1;
    const int bottom = int(std::floor(y + v0 * h)) - 1, top = int(std::ceil(y + v1 * h)) + 1;
    glScissor(left, bottom, right - left, top - bottom);
    return true;
}

void GlowRenderer::restore(int width, int height) const {
    tarnek_glBindFramebuffer(GL_FRAMEBUFFER, unsigned(saved_framebuffer_));
    glViewport(saved_viewport_[0], saved_viewport_[1], saved_viewport_[2] != 0 ? saved_viewport_[2] : width,
               saved_viewport_[3] != 0 ? saved_viewport_[3] : height);
    if (qb::switch_on(qb::Switch::kGlowOnly)) {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
}

void GlowRenderer::finish() {
    glDisable(GL_BLEND);
    tarnek_glActiveTexture(GL_TEXTURE0);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
}

}  // namespace render
