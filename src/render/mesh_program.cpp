#include "render/mesh_program.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "render/deferred.h"
#include "render/gl.h"
#include "render/glu.h"
#include "render/scene_lights.h"
#include "render/switches.h"
#include "render/textures.h"

namespace render {

const qb::ValueResolver* g_item_live = nullptr;
bool g_top_pass = false;
bool g_specular_pass = false;
unsigned g_environment = 0;
unsigned g_specular = 0;
const bool* g_bump_enabled = nullptr;

namespace {

constexpr const char* kVertex = R"(#version 410 core
layout(location = 0) in vec3 pos;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 uv0;
layout(location = 3) in vec2 uv1;
layout(location = 4) in vec2 uv2;
layout(location = 5) in vec2 uv3;
layout(location = 6) in vec3 vcolour;

uniform mat4 vp;
uniform mat4 model;
uniform vec4 uv_xf[4];
uniform vec3 pos_scale;

out vec3 world_pos;
out vec3 world_normal;
out vec3 vertex_colour;
out vec2 stage_uv[4];

void main() {
    vec4 w = model * vec4(pos * pos_scale, 1.0);
    gl_Position = vp * w;
    world_pos = w.xyz;
    world_normal = mat3(model) * normal;
    vertex_colour = vcolour;
    stage_uv[0] = uv0 * uv_xf[0].xy + uv_xf[0].zw;
    stage_uv[1] = uv1 * uv_xf[1].xy + uv_xf[1].zw;
    stage_uv[2] = uv2 * uv_xf[2].xy + uv_xf[2].zw;
    stage_uv[3] = uv3 * uv_xf[3].xy + uv_xf[3].zw;
}
)";

constexpr const char* kFragment = R"(#version 410 core
in vec3 world_pos;
in vec3 world_normal;
in vec3 vertex_colour;
in vec2 stage_uv[4];

uniform sampler2D tex0;
uniform sampler2D tex1;
uniform sampler2D tex2;
uniform sampler2D tex3;
uniform samplerCube env;
uniform sampler2D lightmap;
uniform sampler2D shadow_atten;
uniform sampler2D bumpmap;

uniform int stages;
uniform int has_tex[4];
uniform int has_alpha[4];
uniform int is_env[4];
uniform int mode[4];
uniform vec4 colour[4];
uniform int pass_mode;
uniform int stand_in_light;
uniform int has_env;
uniform vec3 eye;
uniform int lighting;
uniform vec3 ambient;
uniform int nlights;
uniform vec3 light_pos[8];
uniform vec3 light_diffuse[8];
uniform int splash;
uniform vec3 splash_pos;
uniform mat3 splash_axes;
uniform float splash_radius;
uniform float splash_near;
uniform float splash_far;
uniform float splash_tan;
uniform vec3 splash_colour;
uniform float splash_alpha;
uniform int bump_stage;
uniform int bump_on;
uniform vec4 bump_matrix;
uniform float out_scale;
uniform float fog_density;

out vec4 frag;

vec2 uv_of(int i) {
    if (i == 0) return stage_uv[0];
    if (i == 1) return stage_uv[1];
    if (i == 2) return stage_uv[2];
    return stage_uv[3];
}

vec4 stage_texel(int i) {
    if (i == 0) return texture(tex0, stage_uv[0]);
    if (i == 1) return texture(tex1, stage_uv[1]);
    if (i == 2) return texture(tex2, stage_uv[2]);
    return texture(tex3, stage_uv[3]);
}

// The light map outside its square is dark.
vec4 light_map(vec2 uv) {
    if (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0) return vec4(0.0);
    return texture(lightmap, uv);
}

vec4 splash_texel() {
    vec3 d = world_pos - splash_pos;
    vec4 v;
    if (splash == 1) {
        v = light_map(d.xz / (2.0 * splash_radius) + 0.5) * light_map(d.xy / (2.0 * splash_radius) + 0.5);
    } else {
        vec3 l = splash_axes * d;
        v = vec4(0.0);
        if (l.z > 0.0) v = light_map(-l.xy / (2.0 * l.z * splash_tan) + 0.5);
        vec2 ramp = clamp(vec2(-l.x, l.z - splash_near) / max(splash_far - splash_near, 0.001), 0.0, 1.0);
        v *= texture(shadow_atten, ramp);
    }
    return vec4(splash_colour * v.rgb, v.a * splash_alpha);
}

vec4 environment(vec3 n) {
    if (has_env == 0) return vec4(0.0);
    vec3 r = reflect(normalize(world_pos - eye), n);
    if (bump_on != 0) {
        vec2 d = (texture(bumpmap, uv_of(bump_stage)).rg * 255.0 - 127.0) / 127.0;
        r.xy += d.x * bump_matrix.xy + d.y * bump_matrix.zw;
    }
    return texture(env, r);
}

vec3 lit(vec3 n) {
    vec3 sum = ambient;
    for (int k = 0; k < 8; ++k) {
        if (k >= nlights) break;
        sum += light_diffuse[k] * max(dot(n, normalize(light_pos[k] - world_pos)), 0.0);
    }
    return clamp(sum, 0.0, 1.0);
}

void main() {
    if (splash != 0) {
        frag = splash_texel();
        return;
    }
    vec3 n = normalize(world_normal);
    vec4 c = vec4(1.0);
    for (int i = 0; i < 4; ++i) {
        if (i >= stages) break;
        vec4 t;
        if (is_env[i] != 0)
            t = environment(n);
        else if (has_tex[i] == 0)
            t = vec4(1.0);
        else
            t = stage_texel(i);
        if (mode[i] == 2 && has_alpha[i] != 0) t.rgb = vec3(t.a);
        t *= colour[i];
        if (i == 0 && mode[0] == 0 && has_alpha[0] != 0 && t.a < 8.0 / 255.0) discard;
        if (i == 0) {
            vec3 diffuse = vertex_colour;
            if (lighting == 1) diffuse *= lit(n);
            c = vec4(t.rgb * diffuse, t.a);
        } else if (mode[i] == 0) {
            c = t;
        } else if (mode[i] == 1 || mode[i] == 3) {
            c.rgb += t.rgb;
        } else {
            c *= t;
        }
    }
    if (stand_in_light != 0) c.rgb *= 0.45 + 0.6 * abs(dot(n, normalize(vec3(0.3, 0.8, 0.5))));
    if (pass_mode == 0) c.a = 1.0;
    c.rgb *= out_scale * exp(-fog_density * length(world_pos - eye));
    frag = c;
}
)";

// Every uniform of the program, looked up once.
struct Locations {
    GLint vp, model, uv_xf, pos_scale;
    GLint tex[4], env, lightmap, shadow_atten, bumpmap;
    GLint stages, has_tex, has_alpha, is_env, mode, colour, pass_mode, stand_in_light, has_env, eye, lighting,
        ambient, nlights, light_pos, light_diffuse;
    GLint splash, bump_stage, bump_on, bump_matrix, out_scale, fog_density;
};

Locations look_up(unsigned program) {
    const auto at = [program](const char* name) { return tarnek_glGetUniformLocation(program, name); };
    Locations l{};
    l.vp = at("vp");
    l.model = at("model");
    l.uv_xf = at("uv_xf");
    l.pos_scale = at("pos_scale");
    l.tex[0] = at("tex0");
    l.tex[1] = at("tex1");
    l.tex[2] = at("tex2");
    l.tex[3] = at("tex3");
    l.env = at("env");
    l.lightmap = at("lightmap");
    l.shadow_atten = at("shadow_atten");
    l.bumpmap = at("bumpmap");
    l.stages = at("stages");
    l.has_tex = at("has_tex");
    l.has_alpha = at("has_alpha");
    l.is_env = at("is_env");
    l.mode = at("mode");
    l.colour = at("colour");
    l.pass_mode = at("pass_mode");
    l.stand_in_light = at("stand_in_light");
    l.has_env = at("has_env");
    l.eye = at("eye");
    l.lighting = at("lighting");
    l.ambient = at("ambient");
    l.nlights = at("nlights");
    l.light_pos = at("light_pos");
    l.light_diffuse = at("light_diffuse");
    l.splash = at("splash");
    l.bump_stage = at("bump_stage");
    l.bump_on = at("bump_on");
    l.bump_matrix = at("bump_matrix");
    l.out_scale = at("out_scale");
    l.fog_density = at("fog_density");
    return l;
}

// The programs seen so far; a handful per context.
std::vector<std::pair<unsigned, Locations>> g_locations;

const Locations& locations(unsigned program) {
    for (const auto& [name, l] : g_locations)
        if (name == program) return l;
    g_locations.emplace_back(program, look_up(program));
    return g_locations.back().second;
}

unsigned g_mesh_program = 0;
std::array<float, 16> g_vp{};
std::array<float, 3> g_eye{};
std::array<float, 16> g_model{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
bool g_glow_occluders = false;
int g_glow_traced = 0;

// Asks the drawn item's resolver first, then the world's.
const qb::ValueResolver g_drawn_live = [](const qb::ObjectRef& ref) -> std::optional<float> {
    if (g_item_live && *g_item_live)
        if (std::optional<float> v = (*g_item_live)(ref)) return v;
    if (g_live_values) return g_live_values(ref);
    return std::nullopt;
};

const qb::ValueResolver& scale_resolver() {
    return g_item_live && *g_item_live ? *g_item_live : g_live_values;
}

void set_blending(int pass_mode, const MeshBatch& batch) {
    switch (pass_mode) {
    case 1:
    case 3:
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        glDepthMask(GL_FALSE);
        break;
    case 2:
        glEnable(GL_BLEND);
        glBlendFunc(GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA);
        glDepthMask(GL_FALSE);
        break;
    case 4:
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDepthMask(GL_FALSE);
        break;
    default:
        glDisable(GL_BLEND);
        glDepthMask(pass_mode == 0 && !batch.later_pass ? GL_TRUE : GL_FALSE);
        break;
    }
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(batch.later_pass ? GL_LEQUAL : GL_LESS);
}

void set_stage_uniforms(const Locations& l, const MeshBatch& batch) {
    GLint has_tex[4], has_alpha[4], is_env[4], modes[4];
    float colours[16], uv_xf[16];
    for (std::size_t i = 0; i < 4; ++i) {
        tarnek_glActiveTexture(GLenum(GL_TEXTURE0 + i));
        glBindTexture(GL_TEXTURE_2D, batch.textures[i]);
        has_tex[i] = batch.textures[i] != 0;
        has_alpha[i] = batch.has_alpha[i];
        is_env[i] = batch.is_env[i];
        modes[i] = batch.modes[i];
        std::memcpy(colours + 4 * i, batch.colours[i].data(), 4 * sizeof(float));
        const std::array<float, 4> xf = batch.uv_modifiers[i] ? batch.uv_modifiers[i]->uv(g_drawn_live) : batch.uv_xf[i];
        std::memcpy(uv_xf + 4 * i, xf.data(), 4 * sizeof(float));
    }
    tarnek_glUniform1iv(l.has_tex, 4, has_tex);
    tarnek_glUniform1iv(l.has_alpha, 4, has_alpha);
    tarnek_glUniform1iv(l.is_env, 4, is_env);
    tarnek_glUniform1iv(l.mode, 4, modes);
    tarnek_glUniform4fv(l.colour, 4, colours);
    tarnek_glUniform4fv(l.uv_xf, 4, uv_xf);
    tarnek_glUniform1i(l.stages, batch.stages);
}

void set_batch_uniforms(unsigned program, const Locations& l, const MeshBatch& batch,
                        const std::array<float, 3>* light_position) {
    unsigned cube = g_specular_pass ? batch.specular_cube : batch.env_cube;
    if (cube == 0) cube = g_specular_pass ? g_specular : g_environment;
    tarnek_glActiveTexture(GL_TEXTURE4);
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
    tarnek_glUniform1i(l.has_env, cube != 0);

    tarnek_glActiveTexture(GL_TEXTURE6);
    glBindTexture(GL_TEXTURE_2D, batch.bump_texture);
    tarnek_glUniform1i(l.bump_stage, batch.bump_stage);
    const bool bump_option = !g_bump_enabled || *g_bump_enabled;
    tarnek_glUniform1i(l.bump_on, batch.bump_texture != 0 && bump_option);
    tarnek_glUniform4fv(l.bump_matrix, 1, bump_matrix(batch).data());

    const std::array<float, 3> scale =
        batch.scale_modifier ? batch.scale_modifier->scale(scale_resolver()) : std::array<float, 3>{1, 1, 1};
    tarnek_glUniform3fv(l.pos_scale, 1, scale.data());

    set_stage_uniforms(l, batch);
    const int pass_mode = batch.stages > 0 ? batch.modes[0] : 0;
    tarnek_glUniform1i(l.pass_mode, pass_mode);
    tarnek_glUniform1i(l.stand_in_light, batch.stand_in);
    const bool top = g_top_pass && batch.top_layer;
    tarnek_glUniform1i(l.lighting, top ? 0 : batch.lighting);
    if (batch.lighting == 1 && !light_position) {
        const std::array<float, 3> centre{(batch.bounds_min[0] + batch.bounds_max[0]) * 0.5f,
                                          (batch.bounds_min[1] + batch.bounds_max[1]) * 0.5f,
                                          (batch.bounds_min[2] + batch.bounds_max[2]) * 0.5f};
        set_vertex_lights(program, centre, batch.light_flag, batch.light_owners);
    }
    set_cull(top || batch.two_sided);
    set_blending(pass_mode, batch);
    if (top) {
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
    }
    if (g_glow_occluders) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_ZERO, GL_ZERO);
        glDepthMask(GL_TRUE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDisable(GL_CULL_FACE);
    }
}

void trace_glow(const MeshBatch& batch) {
    if (!switches().debug_glow || g_glow_traced >= 40) return;
    ++g_glow_traced;
    std::fprintf(stderr, "[glow] batch %d tris, glow %.2f specular %.2f, mode %d, bounds %.0f %.0f %.0f .. %.0f %.0f %.0f\n",
                 int(batch.vertex_count / 3), double(batch.glow), double(batch.specular),
                 batch.stages > 0 ? batch.modes[0] : 0, double(batch.bounds_min[0]), double(batch.bounds_min[1]),
                 double(batch.bounds_min[2]), double(batch.bounds_max[0]), double(batch.bounds_max[1]),
                 double(batch.bounds_max[2]));
}

}  // namespace

const char* mesh_vertex_source() { return kVertex; }
const char* mesh_fragment_source() { return kFragment; }

unsigned mesh_program() {
    if (g_mesh_program == 0) {
        g_mesh_program = glu::program(kVertex, kFragment);
        locations(g_mesh_program);
    }
    return g_mesh_program;
}

void forget_mesh_program() {
    std::erase_if(g_locations, [](const auto& entry) { return entry.first == g_mesh_program; });
    g_mesh_program = 0;
}

void use_mesh_program(unsigned program, const float* vp, const float* eye) {
    apply_texture_detail();
    std::copy(vp, vp + 16, g_vp.begin());
    std::copy(eye, eye + 3, g_eye.begin());
    tarnek_glUseProgram(program);
    const Locations& l = locations(program);
    tarnek_glUniform1f(l.out_scale, 1.0f);
    tarnek_glUniform1f(l.fog_density, 0.0f);
    tarnek_glUniformMatrix4fv(l.vp, 1, GL_FALSE, vp);
    tarnek_glUniform3fv(l.eye, 1, eye);
}

void set_model(unsigned program, const float* model) {
    std::copy(model, model + 16, g_model.begin());
    tarnek_glUniformMatrix4fv(locations(program).model, 1, GL_FALSE, model);
}

const std::array<float, 16>& current_vp() { return g_vp; }
const std::array<float, 3>& current_eye() { return g_eye; }
const std::array<float, 16>& current_model() { return g_model; }

void set_vertex_lights(unsigned program, const std::array<float, 3>& position, bool skip_static, const void* owner) {
    const Locations& l = locations(program);
    const VertexLights chosen = select_vertex_lights(g_lighting.lights, position, skip_static, owner);
    tarnek_glUniform1i(l.nlights, chosen.count);
    tarnek_glUniform3fv(l.light_pos, 8, chosen.position[0].data());
    tarnek_glUniform3fv(l.light_diffuse, 8, chosen.diffuse[0].data());
    tarnek_glUniform3fv(l.ambient, 1, g_lighting.ambient.data());
}

void set_cull(bool no_cull) {
    const std::string& cull = switches().cull;
    if (no_cull || cull == "none") {
        glDisable(GL_CULL_FACE);
        return;
    }
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(cull == "flip" ? GL_CW : GL_CCW);
}

std::array<float, 4> bump_matrix(const MeshBatch& batch) {
    const auto factor = [&] { return batch.bump_factor ? batch.bump_factor->eval(0.0f, g_drawn_live) : 0.0f; };
    if (batch.bump_rotation) {
        const float a = batch.bump_rotation->eval(0.0f, g_drawn_live);
        if (a != 0.0f) {
            const float c = std::cos(a * 0.000723f), s = std::sin(a * 0.000723f);
            return {c, -s, s, c};
        }
        const float f = factor();
        return {f, 0.0f, 0.0f, f};
    }
    if (batch.bump_factor) {
        const float f = factor();
        return {f, 0.0f, 0.0f, f};
    }
    return batch.bump_matrix;
}

void draw_batches(unsigned program, const std::vector<MeshBatch>& batches, int pass,
                  const std::array<float, 3>* light_position, const void* owner) {
    std::vector<const MeshBatch*> now;
    std::vector<DeferredDraw>* top = top_sink();
    std::vector<DeferredDraw>* transparent = transparent_sink();
    for (const MeshBatch& batch : batches) {
        if (top && batch.top_layer) {
            if (pass != 1) defer(*top, program, batch, light_position, owner);
            continue;
        }
        if (pass != -1 && batch.blended != bool(pass & 1)) continue;
        if (transparent && batch.blended)
            defer(*transparent, program, batch, light_position, owner);
        else
            now.push_back(&batch);
    }
    draw_batch_list(program, now, light_position, owner);
}

void draw_batch_list(unsigned program, const std::vector<const MeshBatch*>& list,
                     const std::array<float, 3>* light_position, const void* owner) {
    const Locations& l = locations(program);
    if (light_position)
        set_vertex_lights(program, *light_position, false, owner);
    else
        tarnek_glUniform3fv(l.ambient, 1, g_lighting.ambient.data());
    for (GLint unit = 0; unit < 4; ++unit) tarnek_glUniform1i(l.tex[unit], unit);
    tarnek_glUniform1i(l.env, 4);
    tarnek_glUniform1i(l.bumpmap, 6);
    for (const MeshBatch* batch : list) {
        set_batch_uniforms(program, l, *batch, light_position);
        tarnek_glBindVertexArray(batch->vao);
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(batch->vertex_count));
    }
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    tarnek_glActiveTexture(GL_TEXTURE0);
}

void set_glow_occluders(bool on) { g_glow_occluders = on; }

void draw_glow_batches(unsigned program, const std::vector<MeshBatch>& batches,
                       const std::array<float, 3>* light_position, const void* owner) {
    if (g_glow_occluders) {
        std::vector<const MeshBatch*> occluders;
        for (const MeshBatch& batch : batches)
            if (!batch.blended && !batch.later_pass && !batch.top_layer && (batch.stages == 0 || batch.modes[0] == 0))
                occluders.push_back(&batch);
        draw_batch_list(program, occluders, light_position, owner);
        return;
    }
    const Locations& l = locations(program);
    for (const MeshBatch& batch : batches) {
        const bool glows = batch.glow > 0.0f;
        if (!glows && !(batch.specular > 0.0f && g_specular != 0)) continue;
        trace_glow(batch);
        const int mode0 = batch.stages > 0 ? batch.modes[0] : 0;
        tarnek_glUniform1f(l.out_scale, glows ? std::min(0.25f * batch.glow, 1.0f) : batch.specular);
        tarnek_glUniform1f(l.fog_density, glows ? (mode0 == 3 ? 0.7f : 0.0007f) : 0.0f);
        // Drawn over the scene already there: equal depth passes, nothing is written.
        // One scratch copy for the whole run: its vectors keep their capacity.
        static std::vector<MeshBatch> copy(1);
        MeshBatch& c = copy[0];
        c = batch;
        c.blended = false;
        c.top_layer = false;
        c.sort_bias = 0;
        c.bounds_min = {1e30f, 1e30f, 1e30f};
        c.bounds_max = {-1e30f, -1e30f, -1e30f};
        c.later_pass = true;
        g_specular_pass = !glows;
        draw_batches(program, copy, -1, light_position, owner);
        g_specular_pass = false;
    }
    tarnek_glUniform1f(l.out_scale, 1.0f);
    tarnek_glUniform1f(l.fog_density, 0.0f);
}

}  // namespace render
