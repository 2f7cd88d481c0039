/*
 * Turns the lights that reach a caster into at most two cone lights and draws the caster's
 * silhouette, seen from each cone's apex, into a texture. update() sums the lights into slots,
 * picks a map size, aims the cone and calls render_map() when the record's refresh counter is due;
 * append() hands the ready lights to a light list. Records stay from frame to frame by caster
 * index, so a map that is not redrawn is projected again. They hold plain GL names, so they must
 * leave through drop_from(), which deletes the GL objects first.
 */
#include "render/shadows.h"

#include <algorithm>
#include <cmath>

#include "data/float_int.h"
#include "render/context.h"
#include "render/gl.h"
#include "render/glu.h"

namespace render {

namespace {

constexpr const char* kVertex = R"(#version 330 core
layout(location = 0) in vec3 pos;
uniform vec3 cone_pos;
uniform mat3 axes;
uniform float half_extent;
void main() {
    vec3 l = axes * (pos - cone_pos);
    gl_Position = vec4(-l.x / half_extent, -l.y / half_extent, 0.0, l.z);
}
)";

constexpr const char* kFragment = R"(#version 330 core
uniform float strength;
out vec4 colour;
void main() {
    colour = vec4(strength, strength, strength, 1.0);
}
)";

using Vec = std::array<float, 3>;

Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec cross(const Vec& a, const Vec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float length(const Vec& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }
Vec normalized(const Vec& a) {
    const float l = std::max(length(a), 1e-6f);
    return {a[0] / l, a[1] / l, a[2] / l};
}

// The size returns to 0 with the names, so that a later render_map() defines storage for its new
// texture.
void delete_map(ShadowRenderer::Shadow& shadow) {
    const GLuint framebuffer = shadow.framebuffer, texture = shadow.texture;
    if (framebuffer) tarnek_glDeleteFramebuffers(1, &framebuffer);
    if (texture) glDeleteTextures(1, &texture);
    shadow.framebuffer = 0;
    shadow.texture = 0;
    shadow.texture_size = 0;
}

// One slot's share of the lights that reach a caster.
struct Gathered {
    Vec weighted{0, 0, 0};  // the sum of intensity x position
    float sum = 0.0f;  // the sum of intensity
};

// Where the caster stands for the camera: w its view-space depth (negative
// in front), e its distance in front (at least 1).
struct Depth {
    float w = 0.0f;
    float e = 1.0f;
};

// The size level follows the height of the view at the caster's distance,
// with a hysteresis of 0.8 around the middle of the current level.
void choose_level(ShadowRenderer::Shadow& shadow, float e, float fov, int offset) {
    // h is half the view's height at distance e. With fov 90 and e = 400, h is 400 and x 0.5, so
    // offset 1 gives wanted = 3.5: level 3, a map of 32 texels.
    const float h = std::tan(fov * 3.14159265f / 360.0f) * e;
    const float x = std::max(1.0f - 200.0f / h, 0.0f);
    const float wanted = std::min(5.0f * x + float(offset), 5.5f);
    // Level 3 is kept while wanted stays between 2.7 and 4.3. The initial level of -100 is outside
    // its band for every wanted value, so a new record gets its size here.
    if (!(std::fabs(wanted - (float(shadow.level) + 0.5f)) > 0.8f)) return;
    shadow.level = std::clamp(qb::truncate_to_int32(wanted), 0, 5);
    shadow.size = 256 >> shadow.level;
    // A new size makes the stored map stale, so the redraw is due at once.
    shadow.refresh = 1.0f;
}

// The cone of the shadow light: its apex, its rotation (columns x, y, z, the
// cone's axis along z) and the apex's distance from the caster's centre.
// False when the lights sit exactly at the centre.
bool aim(SceneLight& light, int mode, const Vec& q, float r, const Vec& p, float& d) {
    const Vec D = sub(p, q);
    const float distance = length(D);
    if (distance == 0.0f) return false;
    Vec apex, x, y, z;
    if (mode == 1) {
        // Straight down, the lights' direction is ignored and the apex stands four radii above the
        // centre.
        d = 4.0f * r;
        apex = {q[0], q[1] + d, q[2]};
        x = {1, 0, 0};
        y = {0, 0, 1};
        z = {0, -1, 0};
    } else {
        // The clamp keeps the apex outside the caster and the cone from getting too thin: with r =
        // 50, lights 100 away give d = 150 and lights 1000 away give 300.
        d = std::clamp(distance, 3.0f * r, 6.0f * r);
        apex = {q[0] + d * D[0] / distance, q[1] + d * D[1] / distance, q[2] + d * D[2] / distance};
        z = normalized(sub(q, apex));
        // Within about 8 degrees of the vertical, the cross product with the y axis would come
        // close to zero, so the x axis takes its place.
        const Vec up = std::fabs(z[1]) >= 0.99f ? Vec{1, 0, 0} : Vec{0, 1, 0};
        x = normalized(cross(up, z));
        y = cross(z, x);
    }
    light.position = apex;
    light.placement.m = {x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2], apex[0], apex[1], apex[2]};
    return true;
}

}  // namespace

const char* shadow_vertex_source() { return kVertex; }
const char* shadow_fragment_source() { return kFragment; }

unsigned shadow_program(Context& cx) {
    ShadowProgram& p = cx.shadow;
    if (p.program == 0) {
        const unsigned made = glu::program(kVertex, kFragment);
        const auto at = [made](const char* name) { return tarnek_glGetUniformLocation(made, name); };
        p = {made, at("cone_pos"), at("axes"), at("half_extent"), at("strength")};
    }
    return p.program;
}

void forget_shadow_program(Context& cx) { cx.shadow = {}; }

void ShadowRenderer::append(Lighting& lighting) const {
    // A ready record has no texture when its caster came without a draw callback.
    for (const Shadow& shadow : shadows)
        if (shadow.ready && shadow.texture != 0) lighting.lights.push_back(shadow.light);
}

void ShadowRenderer::drop_from(std::size_t first) {
    if (first >= shadows.size()) return;
    for (std::size_t i = first; i < shadows.size(); ++i) delete_map(shadows[i]);
    shadows.erase(shadows.begin() + std::ptrdiff_t(first), shadows.end());
}

void ShadowRenderer::release() { drop_from(0); }

void ShadowRenderer::update(Context& cx, int mode, int detail, const std::vector<Caster>& casters,
                            const Lighting& lighting, const float* view, float fov) {
    if (mode < 1) {
        drop_from(0);
        return;
    }
    program = shadow_program(cx);
    // Surplus records go through drop_from() because resize() alone would lose their GL names.
    drop_from(2 * casters.size());
    shadows.resize(2 * casters.size());
    // A larger offset means a smaller map. Detail 3 gives 2 in mode 3 and 3 in the modes with a
    // single map per caster.
    const int offset = std::max(detail - 1, 0) + (mode == 3 ? 0 : 1);
    const int slots = mode == 3 ? 2 : 1;

    for (std::size_t i = 0; i < casters.size(); ++i) {
        const Caster& caster = casters[i];
        const Vec q{caster.centre[0], caster.centre[1], caster.centre[2]};
        const float r = std::max(caster.radius, 0.001f);
        Depth depth;
        // Only the third row of the view matrix is needed for the depth. A caster 100 in front has
        // w = -100 and e = 100; one behind the camera gets e = 1.
        depth.w = view[2] * q[0] + view[6] * q[1] + view[10] * q[2] + view[14];
        depth.e = depth.w > -1.0f ? 1.0f : -depth.w;

        // Shadow lights themselves (blend 2) never cast.
        std::array<Gathered, 2> slot{};
        float total = 0.0f;
        for (std::size_t k = lighting.lights.size(); k-- > 0;) {
            const SceneLight& light = lighting.lights[k];
            if ((light.mask & 2) == 0 || light.blend == 2 || !light.lights(caster.owner)) continue;
            const float intensity = light.affector_intensity(q) * light.intensity;
            if (!(intensity > 0.0f)) continue;
            // Modes 1 and 2 count static lights alone, in slot 0; mode 3 puts the moving ones in
            // slot 1.
            if (mode != 3 && !light.is_static) continue;
            Gathered& g = slot[mode == 3 && !light.is_static ? 1 : 0];
            for (std::size_t c = 0; c < 3; ++c) g.weighted[c] += intensity * light.position[c];
            g.sum += intensity;
            total += intensity;
        }

        for (int s = 0; s < 2; ++s) {
            Shadow& shadow = shadows[2 * i + std::size_t(s)];
            shadow.owner = caster.owner;
            // Cleared before the early exits below, so append() passes over a slot without light
            // while its texture stays for later use.
            shadow.ready = false;
            const Gathered& g = slot[std::size_t(s)];
            if (s >= slots || !(g.sum > 0.0f)) continue;

            choose_level(shadow, depth.e, fov, offset);
            float strength = g.sum;
            // The slot's share of the total scales its strength between half and full: 0.8 out of
            // 1.6 gives (0.25 + 0.5) * 0.8 = 0.6. Sums up to 0.3 pass unchanged, and larger ones
            // never drop below 0.3.
            if (strength > 0.3f) strength = std::max((0.5f * strength / total + 0.5f) * strength, 0.3f);

            SceneLight& light = shadow.light;
            light = SceneLight{};
            light.kind = 1;
            light.mask = 16;
            light.blend = 2;
            light.colour = {1, 1, 1};
            light.name = "shadow";
            light.object_handle = 0;  // never cached by the splash pass
            light.lights_all = true;
            const Vec p{g.weighted[0] / g.sum, g.weighted[1] / g.sum, g.weighted[2] / g.sum};
            float d = 0.0f;
            if (!aim(light, mode, q, r, p, d)) continue;
            const float theta = std::atan(r / d) * 57.2958f;
            light.outer_angle = theta;
            light.outer_range = 2.0f * d + 4.0f * r;
            // The near side of the caster's bounding sphere; d is at least 3r, so this is at least
            // 2r.
            light.near_distance = d - r;
            light.axial_start = d - r;
            shadow.ready = true;

            // Near casters are drawn every frame, far ones less often, and
            // casters behind the camera never.
            const float k = depth.w <= r ? 3.0f : 0.0f;
            // Up to e = 750 the step is at least 1, so the map is drawn each frame; at e = 3000 it
            // is 0.25, so every fourth. A counter that choose_level() set to 1 is due even with k
            // = 0.
            shadow.refresh += k * std::min(1.0f, 250.0f / depth.e);
            if (shadow.refresh >= 1.0f) {
                shadow.refresh = 0.0f;
                // With d = 4r, tan(2 theta) / 2 is 0.267 against r / d = 0.25, which leaves a
                // margin around the silhouette.
                render_map(cx, shadow, caster, std::min(strength, 0.6f), std::tan(2.0f * theta * 0.017453292f) / 2.0f);
            }
            light.has_image = true;
            // Read after render_map(), which creates the texture on a record's first draw.
            light.own_image = shadow.texture;
        }
    }
}

void ShadowRenderer::render_map(Context& cx, Shadow& shadow, const Caster& caster, float strength, float half_extent) {
    if (!caster.draw || shadow.size <= 2) return;
    if (program == 0) program = shadow_program(cx);
    // Framebuffer, viewport and clear colour are put back at the end. Culling and blending stay
    // off and depth testing ends up on, so later passes must set what they need.
    GLint bound = 0, viewport[4] = {};
    GLfloat clear[4] = {};
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);

    if (shadow.texture == 0) {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        shadow.texture = texture;
    }
    // Only the storage is redefined when the level changes; the texture keeps its name, so the
    // framebuffer's attachment still holds.
    if (shadow.texture_size != shadow.size) {
        glBindTexture(GL_TEXTURE_2D, shadow.texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, shadow.size, shadow.size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        shadow.texture_size = shadow.size;
    }
    if (shadow.framebuffer == 0) {
        GLuint framebuffer = 0;
        tarnek_glGenFramebuffers(1, &framebuffer);
        shadow.framebuffer = framebuffer;
        tarnek_glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        tarnek_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, shadow.texture, 0);
    } else {
        tarnek_glBindFramebuffer(GL_FRAMEBUFFER, shadow.framebuffer);
    }

    // A one-texel border stays clear, so the projection never smears an
    // edge texel across the floor.
    glViewport(0, 0, shadow.size, shadow.size);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glViewport(1, 1, shadow.size - 2, shadow.size - 2);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    // Without blending, overlapping triangles write the same strength instead of adding up.
    glDisable(GL_BLEND);
    tarnek_glUseProgram(program);
    const SceneLight& light = shadow.light;
    tarnek_glUniform3fv(cx.shadow.cone_pos, 1, light.position.data());
    // The placement stores the x, y and z axes one after another. Transposed, they become the rows
    // of the matrix, so the shader's product gives the coordinates along each axis; the
    // translation behind them is not read.
    tarnek_glUniformMatrix3fv(cx.shadow.axes, 1, GL_TRUE, light.placement.m.data());
    tarnek_glUniform1f(cx.shadow.half_extent, half_extent);
    tarnek_glUniform1f(cx.shadow.strength, strength);
    caster.draw(program);

    tarnek_glBindFramebuffer(GL_FRAMEBUFFER, GLuint(bound));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glEnable(GL_DEPTH_TEST);
}

}  // namespace render
