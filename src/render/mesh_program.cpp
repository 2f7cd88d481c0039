/*
 * Draws mesh batches with one large shader whose behaviour is chosen by uniforms. Setters only
 * record values in a store, stamping each change with a rising clock; just before a draw the
 * program in use receives the values whose stamps it has not seen. With variants on, the recorded
 * branch values also select a program in which they are constants, so uniforms have to be recorded
 * before the program is bound. A caller starts with use_mesh_program, then sets the model and
 * draws batches; draw_batches sorts or defers them, draw_batch_list issues them, and
 * draw_glow_batches feeds altered copies through the same path.
 */
#include "render/mesh_program.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "render/context.h"
#include "render/deferred.h"
#include "render/gl.h"
#include "render/glow_area.h"
#include "render/glu.h"
#include "render/scene_lights.h"
#include "render/switches.h"
#include "render/textures.h"

namespace render {

namespace {

// The locations 0 to 6 are a contract with the vertex arrays of the batches. Positions are scaled
// before the model matrix, while normals take only its 3 x 3 part, so the fragment stage
// normalises them again. Each uv_xf holds a scale in xy and an offset in zw.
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

// Stage 0 is multiplied by the vertex colour and light; each later stage replaces the result (mode
// 0), adds to it (1 and 3) or multiplies it. A splash skips all of that and returns its projected
// light map. variant_fragment searches this text for exact declarations such as "uniform int
// stages;", so respacing or renaming one of those leaves it an ordinary uniform in the variants.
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

// ---- the uniforms, kept as set, and the program that draws with them ----------------

enum class Form : std::uint8_t { k1i, k1iv, k1f, k3fv, k4fv, kMatrix4, kMatrix3Transposed };

// The form decides both how many 4-byte values the store keeps for a uniform and which glUniform
// call sends them, so it has to agree with the shader's declaration.
struct UniformInfo {
    MeshUniform id;
    const char* name;
    Form form;
    int count;  // elements of an array form; 1 otherwise
};

// ORDER MeshUniform
constexpr UniformInfo kUniforms[] = {
    {MeshUniform::kVp, "vp", Form::kMatrix4, 1},
    {MeshUniform::kModel, "model", Form::kMatrix4, 1},
    {MeshUniform::kUvXf, "uv_xf", Form::k4fv, 4},
    {MeshUniform::kPosScale, "pos_scale", Form::k3fv, 1},
    {MeshUniform::kTex0, "tex0", Form::k1i, 1},
    {MeshUniform::kTex1, "tex1", Form::k1i, 1},
    {MeshUniform::kTex2, "tex2", Form::k1i, 1},
    {MeshUniform::kTex3, "tex3", Form::k1i, 1},
    {MeshUniform::kEnv, "env", Form::k1i, 1},
    {MeshUniform::kLightmap, "lightmap", Form::k1i, 1},
    {MeshUniform::kShadowAtten, "shadow_atten", Form::k1i, 1},
    {MeshUniform::kBumpmap, "bumpmap", Form::k1i, 1},
    {MeshUniform::kStages, "stages", Form::k1i, 1},
    {MeshUniform::kHasTex, "has_tex", Form::k1iv, 4},
    {MeshUniform::kHasAlpha, "has_alpha", Form::k1iv, 4},
    {MeshUniform::kIsEnv, "is_env", Form::k1iv, 4},
    {MeshUniform::kMode, "mode", Form::k1iv, 4},
    {MeshUniform::kColour, "colour", Form::k4fv, 4},
    {MeshUniform::kPassMode, "pass_mode", Form::k1i, 1},
    {MeshUniform::kStandInLight, "stand_in_light", Form::k1i, 1},
    {MeshUniform::kHasEnv, "has_env", Form::k1i, 1},
    {MeshUniform::kEye, "eye", Form::k3fv, 1},
    {MeshUniform::kLighting, "lighting", Form::k1i, 1},
    {MeshUniform::kAmbient, "ambient", Form::k3fv, 1},
    {MeshUniform::kNlights, "nlights", Form::k1i, 1},
    {MeshUniform::kLightPos, "light_pos", Form::k3fv, 8},
    {MeshUniform::kLightDiffuse, "light_diffuse", Form::k3fv, 8},
    {MeshUniform::kSplash, "splash", Form::k1i, 1},
    {MeshUniform::kSplashPos, "splash_pos", Form::k3fv, 1},
    {MeshUniform::kSplashAxes, "splash_axes", Form::kMatrix3Transposed, 1},
    {MeshUniform::kSplashRadius, "splash_radius", Form::k1f, 1},
    {MeshUniform::kSplashNear, "splash_near", Form::k1f, 1},
    {MeshUniform::kSplashFar, "splash_far", Form::k1f, 1},
    {MeshUniform::kSplashTan, "splash_tan", Form::k1f, 1},
    {MeshUniform::kSplashColour, "splash_colour", Form::k3fv, 1},
    {MeshUniform::kSplashAlpha, "splash_alpha", Form::k1f, 1},
    {MeshUniform::kBumpStage, "bump_stage", Form::k1i, 1},
    {MeshUniform::kBumpOn, "bump_on", Form::k1i, 1},
    {MeshUniform::kBumpMatrix, "bump_matrix", Form::k4fv, 1},
    {MeshUniform::kOutScale, "out_scale", Form::k1f, 1},
    {MeshUniform::kFogDensity, "fog_density", Form::k1f, 1},
};
// Catches a missing row but not a misplaced one: the table is indexed by the enum's number, so a
// swapped pair would send each value to the other's name.
static_assert(std::size(kUniforms) == std::size_t(MeshUniform::kCount));

constexpr std::size_t kUniformCount = MeshPrograms::kUniformCount;

// Counts 4-byte values, not elements: light_pos, 8 elements of k3fv, gives 24. The setters check
// their spans against this and store copies this much, so a new form needs its case here and in
// upload.
std::size_t values_of(const UniformInfo& u) {
    switch (u.form) {
    case Form::k1i:
    case Form::k1iv:
    case Form::k1f: return std::size_t(u.count);
    case Form::k3fv: return 3 * std::size_t(u.count);
    case Form::k4fv: return 4 * std::size_t(u.count);
    case Form::kMatrix4: return 16;
    case Form::kMatrix3Transposed: return 9;
    }
    return 0;
}

// Keeps the bits and advances the stamp only on a real change, so setting the same value again
// costs no upload. A stamp of 0 stands for never set, which is why the first value is stored
// without comparing.
void store(MeshPrograms::Store& st, MeshUniform id, const void* values) {
    const std::size_t u = std::size_t(id);
    const std::size_t bytes = values_of(kUniforms[u]) * 4;
    // Compares bit patterns, not numbers: 0.0 after -0.0 counts as a change, and an identical NaN
    // does not.
    if (st.changed[u] != 0 && std::memcmp(st.bits[u].data(), values, bytes) == 0) return;
    std::memcpy(st.bits[u].data(), values, bytes);
    st.changed[u] = ++st.clock;
}

int int_of(const MeshPrograms::Store& st, MeshUniform id, std::size_t element = 0) {
    // Undoes the memcpy of store; it gives a meaningful number only for uniforms recorded as ints.
    return std::bit_cast<int>(st.bits[std::size_t(id)][element]);
}

using DrawingProgram = MeshPrograms::Drawing;

// Finds the upload record of a GL program, creating it on first use. Locations are asked for once
// and kept, since they stay fixed until the program is linked again.
DrawingProgram& drawing_program(MeshPrograms& mesh, unsigned name) {
    for (DrawingProgram& p : mesh.programs)
        if (p.name == name) return p;
    DrawingProgram& p = mesh.programs.emplace_back();
    p.name = name;
    for (std::size_t u = 0; u < kUniformCount; ++u) p.location[u] = tarnek_glGetUniformLocation(name, kUniforms[u].name);
    return p;
}

// Writes to whichever program is in use, because glUniform takes no program name: p has to be the
// record of the one bound at the time.
void upload(const MeshPrograms::Store& st, const DrawingProgram& p, std::size_t u) {
    const GLint at = p.location[u];
    // GL answers -1 for a name the linked program does not have, as happens when a variant made it
    // a constant or the linker dropped it as unused.
    if (at < 0) return;
    const UniformInfo& info = kUniforms[u];
    const std::uint32_t* bits = st.bits[u].data();
    const auto* i = reinterpret_cast<const GLint*>(bits);
    const auto* f = reinterpret_cast<const GLfloat*>(bits);
    switch (info.form) {
    case Form::k1i: tarnek_glUniform1i(at, i[0]); break;
    case Form::k1iv: tarnek_glUniform1iv(at, info.count, i); break;
    case Form::k1f: tarnek_glUniform1f(at, f[0]); break;
    case Form::k3fv: tarnek_glUniform3fv(at, info.count, f); break;
    case Form::k4fv: tarnek_glUniform4fv(at, info.count, f); break;
    case Form::kMatrix4: tarnek_glUniformMatrix4fv(at, 1, GL_FALSE, f); break;
    // GL_TRUE has GL transpose the matrix: the nine values are recorded row by row.
    case Form::kMatrix3Transposed: tarnek_glUniformMatrix3fv(at, 1, GL_TRUE, f); break;
    }
}

// What a batch's draw takes of the branches of the fragment stage (and the
// length of its lights' loop): each value as the program tests it, and
// nothing the draw does not reach (the stages past the last, the lights of
// an unlit draw, all but the splash for a splash).
using VariantKey = MeshPrograms::VariantKey;

// Slots: 0 splash, 1 stages, 2 to 5 has_tex, 6 to 9 has_alpha, 10 to 13 is_env, 14 to 17 mode, 18
// packed flags, 19 lit, 20 light count. Slots that do not matter keep their initial value, so
// draws differing only there share a variant. variant_fragment reads the same layout; change both
// together.
VariantKey variant_key(const MeshPrograms::Store& st) {
    VariantKey k;
    const auto flag = [](int value) { return std::int8_t(value != 0); };
    const int splash = int_of(st, MeshUniform::kSplash);
    // The shader tests for 1 and for nonzero, so every other nonzero value becomes 2.
    k.v[0] = std::int8_t(splash == 1 ? 1 : splash != 0 ? 2 : 0);
    if (splash != 0) return k;
    // The shader's loop has the same limits: -1 draws like 0 stages and 7 like 4.
    const int stages = std::clamp(int_of(st, MeshUniform::kStages), 0, 4);
    k.v[1] = std::int8_t(stages);
    for (std::size_t i = 0; i < std::size_t(stages); ++i) {
        k.v[2 + i] = flag(int_of(st, MeshUniform::kHasTex, i));
        k.v[6 + i] = flag(int_of(st, MeshUniform::kHasAlpha, i));
        k.v[10 + i] = flag(int_of(st, MeshUniform::kIsEnv, i));
        const int mode = int_of(st, MeshUniform::kMode, i);
        // The stages are combined by mode 0, 1, 2, 3 or any other.
        k.v[14 + i] = std::int8_t(mode >= 0 && mode <= 3 ? mode : 4);
    }
    k.v[18] = std::int8_t(flag(int_of(st, MeshUniform::kPassMode)) | flag(int_of(st, MeshUniform::kStandInLight)) << 1 |
                          flag(int_of(st, MeshUniform::kHasEnv)) << 2 | flag(int_of(st, MeshUniform::kBumpOn)) << 3);
    // Only the value 1 lights the draw in the shader, so 2 is keyed as unlit.
    k.v[19] = flag(int_of(st, MeshUniform::kLighting) == 1);
    // The lights' loop runs to nlights: a constant count unrolls it.
    if (k.v[19] != 0) k.v[20] = std::int8_t(std::clamp(int_of(st, MeshUniform::kNlights), 0, 8));
    return k;
}

// The fragment stage with the key's uniforms made constants of those
// values: the same text and arithmetic, without the branches the key rules
// out. A software rasteriser runs every branch of a stage for every pixel,
// taken or not.
std::string variant_fragment(const VariantKey& k, const char* fragment) {
    std::string text = fragment;
    const auto constant = [&text](const std::string& declaration, const std::string& value) {
        const std::size_t at = text.find("uniform " + declaration + ";");
        // A declaration that is not found leaves the text as it was: the uniform then still gets
        // its value from the store, so the picture is the same without the saving.
        if (at == std::string::npos) return;
        // The 9 covers "uniform " and the semicolon: for "int stages", 10 characters, 19 are
        // replaced, giving for instance "const int stages = 2;".
        text.replace(at, declaration.size() + 9, "const " + declaration + " = " + value + ";");
    };
    const auto one = [](int v) { return std::to_string(v); };
    const auto four = [&k](std::size_t first) {
        std::string s = "int[4](";
        for (std::size_t i = 0; i < 4; ++i) s += std::to_string(int(k.v[first + i])) + (i < 3 ? ", " : ")");
        return s;
    };
    constant("int splash", one(k.v[0]));
    // With splash constant and nonzero, main returns before reading the rest, so the other
    // declarations can stay uniforms.
    if (k.v[0] != 0) return text;
    constant("int stages", one(k.v[1]));
    constant("int has_tex[4]", four(2));
    constant("int has_alpha[4]", four(6));
    constant("int is_env[4]", four(10));
    constant("int mode[4]", four(14));
    constant("int pass_mode", one(k.v[18] & 1));
    constant("int stand_in_light", one((k.v[18] >> 1) & 1));
    constant("int has_env", one((k.v[18] >> 2) & 1));
    constant("int bump_on", one((k.v[18] >> 3) & 1));
    constant("int lighting", one(k.v[19]));
    // Left as a uniform for an unlit draw, whose key carries no light count.
    if (k.v[19] != 0) constant("int nlights", one(k.v[20]));
    return text;
}

// Asks the drawn item's resolver first, then the world's.
qb::ValueResolver drawn_live(const Context& cx) {
    // The returned function refers to the context, which has to outlive it, and looks up the
    // item's resolver at each call rather than now. When neither resolver knows the reference the
    // result is empty.
    return [&cx](const qb::ObjectRef& ref) -> std::optional<float> {
        if (cx.pass.item_live && *cx.pass.item_live)
            if (std::optional<float> v = (*cx.pass.item_live)(ref)) return v;
        if (cx.live_values) return cx.live_values(ref);
        return std::nullopt;
    };
}

// Picks one resolver without falling back: a value the item's resolver lacks is not looked up in
// the world's, unlike with drawn_live. The reference points into the context or at the item's own
// resolver, so it is for immediate use.
const qb::ValueResolver& scale_resolver(const Context& cx) {
    return cx.pass.item_live && *cx.pass.item_live ? *cx.pass.item_live : cx.live_values;
}

// Sets blending, depth writes and the depth test from scratch for each batch, so nothing carries
// over from the one before. Blended modes never write depth, which keeps them from hiding what is
// drawn behind them later.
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
        // Gives source * destination + destination * (1 - alpha): over 0.8, a source of 0.5 with
        // alpha 1 leaves 0.4.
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
        // Of the unblended batches only a first pass in mode 0 writes depth; a later pass covers a
        // surface whose depth is already there.
        glDepthMask(pass_mode == 0 && !batch.later_pass ? GL_TRUE : GL_FALSE);
        break;
    }
    glEnable(GL_DEPTH_TEST);
    // A later pass repeats the depths of the surface beneath it, so GL_LESS would reject all of
    // its pixels.
    glDepthFunc(batch.later_pass ? GL_LEQUAL : GL_LESS);
}

// Fills all four slots, even those past the batch's stage count, so no texture of an earlier batch
// stays bound. It leaves unit 3 active; later binds therefore choose their unit again.
void set_stage_uniforms(Context& cx, const MeshBatch& batch) {
    GLint has_tex[4], has_alpha[4], is_env[4], modes[4];
    float colours[16], uv_xf[16];
    for (std::size_t i = 0; i < 4; ++i) {
        tarnek_glActiveTexture(GLenum(GL_TEXTURE0 + i));
        glBindTexture(GL_TEXTURE_2D, batch.textures[i]);
        // A stage without a texture is white in the shader, so its colour alone counts.
        has_tex[i] = batch.textures[i] != 0;
        has_alpha[i] = batch.has_alpha[i];
        is_env[i] = batch.is_env[i];
        modes[i] = batch.modes[i];
        std::memcpy(colours + 4 * i, batch.colours[i].data(), 4 * sizeof(float));
        // A live modifier replaces the batch's fixed transform altogether and is evaluated afresh
        // at each draw.
        const std::array<float, 4> xf =
            batch.uv_modifiers[i] ? batch.uv_modifiers[i]->uv(drawn_live(cx)) : batch.uv_xf[i];
        std::memcpy(uv_xf + 4 * i, xf.data(), 4 * sizeof(float));
    }
    set_mesh_uniform(cx, MeshUniform::kHasTex, has_tex);
    set_mesh_uniform(cx, MeshUniform::kHasAlpha, has_alpha);
    set_mesh_uniform(cx, MeshUniform::kIsEnv, is_env);
    set_mesh_uniform(cx, MeshUniform::kMode, modes);
    set_mesh_uniform(cx, MeshUniform::kColour, colours);
    set_mesh_uniform(cx, MeshUniform::kUvXf, uv_xf);
    set_mesh_uniform(cx, MeshUniform::kStages, batch.stages);
}

// Records everything one batch needs and sets the matching GL state. It binds no program:
// bind_mesh_draw follows, once the values that choose the variant are complete. The state is
// layered, with the top-layer and occluder overrides last, so moving set_cull or set_blending
// below them would undo those.
void set_batch_uniforms(Context& cx, unsigned program, const MeshBatch& batch,
                        const std::array<float, 3>* light_position) {
    const PassState& pass = cx.pass;
    unsigned cube = pass.specular_pass ? batch.specular_cube : batch.env_cube;
    // The batch's own cube wins and the pass supplies the default; if both are 0, has_env turns 0
    // and environment stages come out black.
    if (cube == 0) cube = pass.specular_pass ? pass.specular : pass.environment;
    // Units 4 and 6 have to match the sampler values that draw_batch_list records for env and
    // bumpmap.
    tarnek_glActiveTexture(GL_TEXTURE4);
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
    set_mesh_uniform(cx, MeshUniform::kHasEnv, int(cube != 0));

    tarnek_glActiveTexture(GL_TEXTURE6);
    glBindTexture(GL_TEXTURE_2D, batch.bump_texture);
    set_mesh_uniform(cx, MeshUniform::kBumpStage, batch.bump_stage);
    // A context without options counts as having bump mapping on.
    const bool bump_option = !cx.options || cx.options->bump_mapping != 0;
    set_mesh_uniform(cx, MeshUniform::kBumpOn, int(batch.bump_texture != 0 && bump_option));
    set_mesh_uniform(cx, MeshUniform::kBumpMatrix, bump_matrix(cx, batch));

    const std::array<float, 3> scale =
        batch.scale_modifier ? batch.scale_modifier->scale(scale_resolver(cx)) : std::array<float, 3>{1, 1, 1};
    set_mesh_uniform(cx, MeshUniform::kPosScale, scale);

    set_stage_uniforms(cx, batch);
    // The first stage's mode governs how the whole batch is blended into the frame; a batch
    // without stages is opaque.
    const int pass_mode = batch.stages > 0 ? batch.modes[0] : 0;
    set_mesh_uniform(cx, MeshUniform::kPassMode, pass_mode);
    set_mesh_uniform(cx, MeshUniform::kStandInLight, int(batch.stand_in));
    const bool top = pass.top_pass && batch.top_layer;
    set_mesh_uniform(cx, MeshUniform::kLighting, top ? 0 : batch.lighting);
    // Without a position from the caller, lights are chosen for each batch around the middle of
    // its bounds: from -2 to 6 on x, that is 2. With one, draw_batch_list has already chosen them
    // for the whole list.
    if (batch.lighting == 1 && !light_position) {
        const std::array<float, 3> centre{(batch.bounds_min[0] + batch.bounds_max[0]) * 0.5f,
                                          (batch.bounds_min[1] + batch.bounds_max[1]) * 0.5f,
                                          (batch.bounds_min[2] + batch.bounds_max[2]) * 0.5f};
        set_vertex_lights(cx, program, centre, batch.light_flag, batch.light_owners);
    }
    set_cull(top || batch.two_sided);
    set_blending(pass_mode, batch);
    // Top-layer batches in the top pass ignore depth and leave none, so they cover whatever is
    // already drawn and their list order decides among themselves.
    if (top) {
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
    }
    // Both blend factors are zero, so the colour written is black whatever the shader returns,
    // while depth is still recorded. That hides glow lying behind solid surfaces. Culling is off
    // so that back faces block it too.
    if (pass.glow_occluders) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_ZERO, GL_ZERO);
        glDepthMask(GL_TRUE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDisable(GL_CULL_FACE);
    }
}

void trace_glow(MeshPrograms& mesh, const MeshBatch& batch) {
    // The counter lives in the context and is not reset here, so the trace stops after 40 lines
    // instead of flooding the output every frame.
    if (!switches().debug_glow || mesh.glow_traced >= 40) return;
    ++mesh.glow_traced;
    std::fprintf(stderr, "[glow] batch %d tris, glow %.2f specular %.2f, mode %d, bounds %.0f %.0f %.0f .. %.0f %.0f %.0f\n",
                 int(batch.vertex_count / 3), double(batch.glow), double(batch.specular),
                 batch.stages > 0 ? batch.modes[0] : 0, double(batch.bounds_min[0]), double(batch.bounds_min[1]),
                 double(batch.bounds_min[2]), double(batch.bounds_max[0]), double(batch.bounds_max[1]),
                 double(batch.bounds_max[2]));
}

}  // namespace

const char* mesh_vertex_source() { return kVertex; }
const char* mesh_fragment_source() { return kFragment; }

// Built on first use, so the GL context has to be current by then. If building throws, the name
// stays 0 and the next call tries again.
unsigned mesh_program(Context& cx) {
    if (cx.mesh.program == 0) cx.mesh.program = glu::program(kVertex, kFragment);
    return cx.mesh.program;
}

// Drops names and records without any GL call. All four go together: GL may hand out an old number
// again, and a leftover record would then supply wrong locations and claim that values were
// already uploaded.
void forget_mesh_program(Context& cx) {
    cx.mesh.programs.clear();
    cx.mesh.variants.clear();
    cx.mesh.store = {};
    cx.mesh.program = 0;
}

// Records values without touching GL; they reach a program at its next hand-over. The span has to
// hold the uniform's full length, all 4 ints of has_tex for instance, because store copies that
// many regardless of the span's size.
void set_mesh_uniform(Context& cx, MeshUniform u, std::span<const int> values) {
    assert(values.size() == values_of(kUniforms[std::size_t(u)]));
    store(cx.mesh.store, u, values.data());
}

void set_mesh_uniform(Context& cx, MeshUniform u, std::span<const float> values) {
    assert(values.size() == values_of(kUniforms[std::size_t(u)]));
    store(cx.mesh.store, u, values.data());
}

void set_mesh_uniform(Context& cx, MeshUniform u, int value) {
    set_mesh_uniform(cx, u, std::span<const int>(&value, 1));
}

void set_mesh_uniform(Context& cx, MeshUniform u, float value) {
    set_mesh_uniform(cx, u, std::span<const float>(&value, 1));
}

void set_mesh_variants(Context& cx, bool on) { cx.mesh.variants_on = on; }

// Reads the store, so the draw's uniforms have to be recorded first. The first draw with a new key
// compiles and links a program on the spot; later ones find it by comparing keys.
unsigned mesh_variant(Context& cx, unsigned program) {
    MeshPrograms& mesh = cx.mesh;
    // Only the family's own program has variants. Any other program a caller passes is returned
    // unchanged.
    if (!mesh.variants_on || program != mesh.program || program == 0) return program;
    const VariantKey key = variant_key(mesh.store);
    for (const auto& [k, name] : mesh.variants)
        if (k == key) return name;
    const std::string fragment = variant_fragment(key, kFragment);
    const unsigned name = glu::program(kVertex, fragment.c_str());
    mesh.variants.emplace_back(key, name);
    return name;
}

namespace {

// Asks GL instead of remembering, so a program bound by code outside the mesh drawing is noticed
// too.
unsigned bound_program() {
    GLint bound = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &bound);
    return unsigned(bound);
}

// Hands the bound program the values set since it last had them.
void hand_over(MeshPrograms& mesh, unsigned name) {
    DrawingProgram& p = drawing_program(mesh, name);
    const MeshPrograms::Store& st = mesh.store;
    for (std::size_t u = 0; u < kUniformCount; ++u) {
        // Every program keeps its own stamps. If a value was last changed at clock 7 and this
        // program received it at 5, it is sent; another program that has stamp 7 skips it. Values
        // never set are left at the program's own defaults.
        if (st.changed[u] == 0 || p.uploaded[u] == st.changed[u]) continue;
        upload(st, p, u);
        p.uploaded[u] = st.changed[u];
    }
}

// Lets set_model tell whether the bound program understands these uniforms; 0, meaning none bound,
// never does.
bool in_mesh_family(const MeshPrograms& mesh, unsigned name) {
    if (name != 0 && name == mesh.program) return true;
    return std::any_of(mesh.variants.begin(), mesh.variants.end(), [name](const auto& v) { return v.second == name; });
}

}  // namespace

// The order matters: the variant is chosen from the recorded values, then bound, and only then
// given its values, since uploads go to the bound program. Call it after the last setter and right
// before the draw.
void bind_mesh_draw(Context& cx, unsigned program) {
    const unsigned name = mesh_variant(cx, program);
    if (bound_program() != name) tarnek_glUseProgram(name);
    hand_over(cx.mesh, name);
}

// Starts a series of draws: keeps the camera in the pass state for the current_ getters and
// returns the output scale and fog to neutral, so a glow pass before it cannot dim or fade these
// draws.
void use_mesh_program(Context& cx, unsigned program, const float* vp, const float* eye) {
    apply_texture_detail(cx);
    std::copy(vp, vp + 16, cx.pass.vp.begin());
    std::copy(eye, eye + 3, cx.pass.eye.begin());
    tarnek_glUseProgram(program);
    set_mesh_uniform(cx, MeshUniform::kOutScale, 1.0f);
    set_mesh_uniform(cx, MeshUniform::kFogDensity, 0.0f);
    set_mesh_uniform(cx, MeshUniform::kVp, std::span<const float>(vp, 16));
    set_mesh_uniform(cx, MeshUniform::kEye, std::span<const float>(eye, 3));
    // The program itself holds them too, for a caller that draws with it directly.
    hand_over(cx.mesh, program);
}

// The program argument is ignored. The matrix is recorded for the next bind_mesh_draw and, when a
// program of the mesh family is bound, sent at once along with any other pending values, so a
// direct draw sees it.
void set_model(Context& cx, unsigned, const float* model) {
    std::copy(model, model + 16, cx.pass.model.begin());
    set_mesh_uniform(cx, MeshUniform::kModel, std::span<const float>(model, 16));
    if (const unsigned bound = bound_program(); in_mesh_family(cx.mesh, bound)) hand_over(cx.mesh, bound);
}

const std::array<float, 16>& current_vp(const Context& cx) { return cx.pass.vp; }
const std::array<float, 3>& current_eye(const Context& cx) { return cx.pass.eye; }
const std::array<float, 16>& current_model(const Context& cx) { return cx.pass.model; }

// Replaces the recorded lights and ambient colour with those chosen for one position. The program
// argument is unused: the values go to the store.
void set_vertex_lights(Context& cx, unsigned, const std::array<float, 3>& position, bool skip_static,
                       const void* owner) {
    const VertexLights chosen = select_vertex_lights(cx.lighting.lights, position, skip_static, owner, cx.light_picks);
    set_mesh_uniform(cx, MeshUniform::kNlights, chosen.count);
    // All eight slots are sent as 24 floats running on from the first element, though the shader
    // reads only the first count of them.
    set_mesh_uniform(cx, MeshUniform::kLightPos, std::span<const float>(chosen.position[0].data(), 24));
    set_mesh_uniform(cx, MeshUniform::kLightDiffuse, std::span<const float>(chosen.diffuse[0].data(), 24));
    set_mesh_uniform(cx, MeshUniform::kAmbient, cx.lighting.ambient);
}

// The cull switch applies to every mesh: "none" turns culling off, "flip" treats clockwise
// triangles as front faces, and any other text means counter-clockwise. A no_cull request wins
// over the last two.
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

// Chooses by precedence: a nonzero live rotation, then the live factor on the diagonal, then the
// batch's fixed matrix. Once a rotation modifier exists the fixed matrix is out of play: at angle
// 0 without a factor modifier the result is all zeros, and the bump shifts nothing.
std::array<float, 4> bump_matrix(const Context& cx, const MeshBatch& batch) {
    const qb::ValueResolver live = drawn_live(cx);
    const auto factor = [&] { return batch.bump_factor ? batch.bump_factor->eval(0.0f, live) : 0.0f; };
    if (batch.bump_rotation) {
        const float a = batch.bump_rotation->eval(0.0f, live);
        if (a != 0.0f) {
            // An evaluated angle of 1000 becomes 0.723 radians, giving about {0.75, -0.66, 0.66,
            // 0.75}. The factor is not applied to a rotation.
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

// Pass 0 takes the unblended batches, 1 the blended ones and -1 both. Batches claimed by a sink of
// the pass state are queued there instead of drawn, so whoever set the sink has to draw the queue
// later; the rest keep their order.
void draw_batches(Context& cx, unsigned program, const std::vector<MeshBatch>& batches, int pass,
                  const std::array<float, 3>* light_position, const void* owner) {
    std::vector<const MeshBatch*> now;
    std::vector<DeferredDraw>* top = cx.pass.top_sink;
    std::vector<DeferredDraw>* transparent = cx.pass.transparent_sink;
    for (const MeshBatch& batch : batches) {
        if (top && batch.top_layer) {
            // Top-layer batches ignore the split by blending, so they are queued in passes 0 and
            // -1 only; a caller running 0 and then 1 would otherwise queue them twice.
            if (pass != 1) defer(cx, *top, program, batch, light_position, owner);
            continue;
        }
        // The test for -1 comes first because -1 & 1 is 1, which would select the blended batches
        // alone.
        if (pass != -1 && batch.blended != bool(pass & 1)) continue;
        if (transparent && batch.blended)
            defer(cx, *transparent, program, batch, light_position, owner);
        else
            now.push_back(&batch);
    }
    draw_batch_list(cx, program, now, light_position, owner);
}

// Draws the list in the given order and ignores the blended flag, so any sorting has to be done
// before. Values shared by the list are recorded once; the rest is set batch by batch.
void draw_batch_list(Context& cx, unsigned program, const std::vector<const MeshBatch*>& list,
                     const std::array<float, 3>* light_position, const void* owner) {
    if (light_position)
        set_vertex_lights(cx, program, *light_position, false, owner);
    else
        set_mesh_uniform(cx, MeshUniform::kAmbient, cx.lighting.ambient);
    // Relies on kTex0 to kTex3 being consecutive in the enum, and pairs sampler i with the unit
    // that set_stage_uniforms binds for stage i.
    for (GLint unit = 0; unit < 4; ++unit) set_mesh_uniform(cx, MeshUniform(int(MeshUniform::kTex0) + unit), unit);
    set_mesh_uniform(cx, MeshUniform::kEnv, 4);
    set_mesh_uniform(cx, MeshUniform::kBumpmap, 6);
    for (const MeshBatch* batch : list) {
        // Has to precede the bind: the variant depends on this batch's stages, flags and lights.
        set_batch_uniforms(cx, program, *batch, light_position);
        bind_mesh_draw(cx, program);
        tarnek_glBindVertexArray(batch->vao);
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(batch->vertex_count));
    }
    // Puts back the state that code after the list starts from, also when the list was empty. With
    // depth writes still off, a later depth clear would have no effect.
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    tarnek_glActiveTexture(GL_TEXTURE0);
}

void set_glow_occluders(Context& cx, bool on) { cx.pass.glow_occluders = on; }

// Runs in one of two ways. With occluders on it draws only solid batches, in black, to fill the
// depth; otherwise it draws the batches that glow or reflect, scaled by their strength. The other
// kinds of batch are skipped.
void draw_glow_batches(Context& cx, unsigned program, const std::vector<MeshBatch>& batches,
                       const std::array<float, 3>* light_position, const void* owner) {
    if (cx.pass.glow_occluders) {
        std::vector<const MeshBatch*> occluders;
        // Only first-pass opaque batches may block glow: a see-through, overlaid or top-layer one
        // would black out light that should show through.
        for (const MeshBatch& batch : batches)
            if (!batch.blended && !batch.later_pass && !batch.top_layer && (batch.stages == 0 || batch.modes[0] == 0))
                occluders.push_back(&batch);
        draw_batch_list(cx, program, occluders, light_position, owner);
        return;
    }
    for (const MeshBatch& batch : batches) {
        const bool glows = batch.glow > 0.0f;
        // Glow takes precedence over specular, and specular alone counts only while the pass has a
        // specular cube.
        if (!glows && !(batch.specular > 0.0f && cx.pass.specular != 0)) continue;
        trace_glow(cx.mesh, batch);
        // A batch's bounds need not hold its drawn vertices (skinned, scaled
        // by a live value): it may glow anywhere.
        note_glow_everywhere(cx.pass.glow_area);
        const int mode0 = batch.stages > 0 ? batch.modes[0] : 0;
        // A glow of 2 gives a scale of 0.5, and 4 or more stays at 1; specular strength is used as
        // it is.
        set_mesh_uniform(cx, MeshUniform::kOutScale, glows ? std::min(0.25f * batch.glow, 1.0f) : batch.specular);
        set_mesh_uniform(cx, MeshUniform::kFogDensity, glows ? (mode0 == 3 ? 0.7f : 0.0007f) : 0.0f);
        // Drawn over the scene already there: equal depth passes, nothing is written.
        std::vector<MeshBatch>& copy = cx.mesh.glow_copy;
        // The scratch list needs one element beforehand, as nothing here adds it. Overwriting that
        // element spares building a new list for every glowing batch.
        MeshBatch& c = copy[0];
        c = batch;
        // With both flags off, draw_batches draws the copy at once instead of deferring it, while
        // the scale, fog and specular settings of this batch still hold.
        c.blended = false;
        c.top_layer = false;
        c.sort_bias = 0;
        c.bounds_min = {1e30f, 1e30f, 1e30f};
        c.bounds_max = {-1e30f, -1e30f, -1e30f};
        c.later_pass = true;
        // Makes set_batch_uniforms pick the specular cube instead of the environment; it is
        // cleared after each draw so the next batch starts plain.
        cx.pass.specular_pass = !glows;
        draw_batches(cx, program, copy, -1, light_position, owner);
        cx.pass.specular_pass = false;
    }
    // Recorded values last until changed, so without this the next ordinary draw would inherit the
    // last batch's scale and fog.
    set_mesh_uniform(cx, MeshUniform::kOutScale, 1.0f);
    set_mesh_uniform(cx, MeshUniform::kFogDensity, 0.0f);
}

}  // namespace render
