/*
 * Turns the world's particle data into textured triangles and draws them in the order that order_
 * keeps between passes. draw() takes in the postponed mesh draws first, lets the collect methods
 * append vertices to the batches of their elements, brings the order up to date in the main pass
 * and then walks it in draw_pass(). No vertices reach the GPU while collecting, but image()
 * creates a texture the first time a reference is used. load() must have run first, since draw()
 * returns at once while program_ is 0.
 */
#include "render/particles/particle_renderer.h"

#include <bit>
#include <exception>

#include "assets/image.h"
#include "render/gl.h"
#include "render/glow_area.h"
#include "render/glu.h"
#include "render/particles/quads.h"
#include "render/textures.h"

namespace render {

namespace {

const char* const kVertexSource = R"(#version 410
layout(location = 0) in vec3 pos;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 rgba;
uniform mat4 vp;
out vec2 frag_uv;
out vec4 frag_rgba;
void main() {
    frag_uv = uv;
    frag_rgba = rgba;
    gl_Position = vp * vec4(pos, 1.0);
}
)";

// Additive batches add the texture and vertex colour scaled by both alphas;
// blended ones modulate.
const char* const kFragmentSource = R"(#version 410
uniform sampler2D tex;
uniform int additive;
in vec2 frag_uv;
in vec4 frag_rgba;
out vec4 colour;
void main() {
    vec4 t = texture(tex, frag_uv);
    if (additive == 1)
        colour = vec4(t.rgb * t.a * frag_rgba.rgb * frag_rgba.a, 1.0);
    else
        colour = t * frag_rgba;
}
)";

// The object's live values for its definition's animated values. Two
// pointers: std::function keeps it without allocating.
qb::ValueResolver live_values(const game::World& world, const game::GameObject* object) {
    // Follows ref from the object to its referent, then looks up the referent's name among the
    // values stored under its parent; a missing step gives nullopt. The captured pointers are not
    // owned, so the resolver must not outlive the world or the object.
    return [w = &world, object](const qb::ObjectRef& ref) -> std::optional<float> {
        const game::GameObject* referent = w->referent(object, ref);
        if (!referent || !referent->parent) return std::nullopt;
        const auto values = w->object_values.find(referent->parent);
        if (values == w->object_values.end()) return std::nullopt;
        const auto value = values->second.find(referent->name);
        if (value == values->second.end()) return std::nullopt;
        // The stored word holds the bits of a float, so they are reinterpreted and not converted:
        // 0x3F800000 becomes 1.0.
        return std::bit_cast<float>(value->second.word);
    };
}

}  // namespace

std::vector<ShaderText> particle_shader_texts() {
    return {{"particles.vert", kVertexSource}, {"particles.frag", kFragmentSource}};
}

// program_ is assigned last because it marks the whole set as ready: if glu::program throws, it
// stays 0, draw() does nothing and a later load() tries again. A repeated call after success only
// replaces the context pointer.
void ParticleRenderer::load(Context& cx) {
    cx_ = &cx;
    if (program_ != 0) return;
    const unsigned program = glu::program(kVertexSource, kFragmentSource);
    vp_location_ = tarnek_glGetUniformLocation(program, "vp");
    tex_location_ = tarnek_glGetUniformLocation(program, "tex");
    additive_location_ = tarnek_glGetUniformLocation(program, "additive");
    tarnek_glGenVertexArrays(1, &vertex_array_);
    tarnek_glGenBuffers(1, &vertex_buffer_);
    tarnek_glBindVertexArray(vertex_array_);
    tarnek_glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer_);
    const GLsizei stride = sizeof(ParticleVertex);
    // Byte offsets into ParticleVertex: three position floats take 12 bytes, two texture
    // coordinates bring that to 20, and four colour floats end at the stride of 36.
    tarnek_glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(0));
    tarnek_glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(12));
    tarnek_glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(20));
    for (GLuint a = 0; a < 3; ++a) tarnek_glEnableVertexAttribArray(a);
    const std::uint8_t white[4] = {255, 255, 255, 255};
    white_ = glu::texture_rgba(1, 1, white);
    program_ = program;
}

unsigned ParticleRenderer::image(const qb::ObjectRef& ref) {
    if (!ref.file) return white_;
    const auto key = std::make_pair(ref.file, ref.index);
    if (const auto it = images_.find(key); it != images_.end()) return it->second;
    unsigned texture = white_;
    try {
        const qb::Image picture = qb::read_image(*ref.file, ref.info(), 0);
        if (!picture.planes.empty() && picture.width > 0 && picture.height > 0) {
            const std::vector<std::uint8_t> rgba = picture.rgba();
            texture = glu::texture_rgba(picture.width, picture.height, rgba.data());
            if (cx_) detail_texture(*cx_, texture, picture);
        }
    } catch (const std::exception&) {
        texture = white_;  // drawn untextured, and not read again
    }
    images_[key] = texture;
    return texture;
}

void ParticleRenderer::draw(const game::World& world, const float* vp, const float* view, const float* eye,
                            bool glow, const std::vector<DeferredDraw>* deferred) {
    if (program_ == 0) return;
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const ParticleView v = ParticleView::make(vp, view, eye, viewport[2], glow);
    const std::uint32_t frame = world.frame;
    order_.begin_pass();
    if (deferred) {
        for (const DeferredDraw& d : *deferred)
            order_.postponed(d.batch, std::int64_t(d.sort_bias) * std::int64_t(d.stage_count), frame, d.position,
                             d.draw);
    }
    if (world.particles) collect(world, v);
    // The glow pass does not sort, update depths or sweep; it walks order_ as it stands after
    // collecting.
    if (!glow) {
        order_.sort_if_dirty();
        order_.update_depths(v);
        order_.sweep(frame);
    }
    if (!order_.pass_empty()) draw_pass(vp, deferred != nullptr, glow);
}

// Trails and sparks are left out of the glow pass; attack trailers go into both, and instances are
// chosen by their kind and glow factor.
void ParticleRenderer::collect(const game::World& world, const ParticleView& view) {
    if (!view.glow) collect_trails(world, view);
    collect_instances(world, view);
    if (!view.glow) collect_sparks(world, view);
    collect_trailers(world);
}

// A trail whose frame stamp is not the current frame is skipped, so one that is no longer updated
// disappears at once. Its address is its key in the order.
void ParticleRenderer::collect_trails(const game::World& world, const ParticleView& view) {
    for (const auto& t : world.particles->trails) {
        const game::GameObject* owner = t->object;
        if (t->frame != world.frame || !owner || owner->mesh_properties_disabled || !accepts(owner)) continue;
        ParticleElement& e = order_.plain(t.get(), owner, world.frame);
        const qb::ObjectRef image_ref = t->definition ? t->definition->image : qb::ObjectRef{};
        std::vector<ParticleVertex>& out = e.batch(image(image_ref), trail_additive(*t));
        const Vec3 at = pv::origin(owner->world());
        build_trail(view, *t, at, float(world.scene_ms_of(owner)), out, scratch_);
    }
}

// Adds the instances stepped in this frame or the last one: with step_frame 99 an instance is
// drawn in frame 100 and skipped in frame 101. A sharing instance takes its particle list from the
// shared one but keeps its own object, settings and remembered colours. The object may be null,
// and the filter is then asked about null.
void ParticleRenderer::collect_instances(const game::World& world, const ParticleView& view) {
    game::ParticleSystem& ps = *world.particles;
    for (const auto& owned : ps.instances) {
        game::ParticleInstance& inst = *owned;
        const std::vector<game::Particle>& list = inst.shared ? inst.shared->particles : inst.particles;
        const game::GameObject* object = inst.object;
        if (list.empty() || inst.step_frame + 1 < world.frame || !inst.settings) continue;
        if ((object && object->mesh_properties_disabled) || !accepts(object)) continue;
        const game::RendererSettings& rs = *inst.settings;
        const qb::ParticleRendererDef& d = *rs.def;
        ParticleElement& e = order_.instance(&inst, object, rs.sort_layer, world.frame);

        enum class Shape { kNone, kQuads, kTriangles, kRing, kStream } shape = Shape::kNone;
        // In the glow pass only a BillboardedQuad with a positive glow factor is left; in the main
        // pass a kind not named here draws nothing.
        if (d.kind == "BillboardedQuad")
            shape = Shape::kQuads;
        else if (view.glow)
            shape = Shape::kNone;
        else if (d.kind == "Ring")
            shape = Shape::kRing;
        else if (d.kind == "StreamParticleRenderer")
            shape = Shape::kStream;
        else if (d.kind == "FourFaceTriangle")
            shape = Shape::kTriangles;
        if (view.glow && !(d.glow_factor > 0.0f)) shape = Shape::kNone;
        if (shape == Shape::kNone) continue;

        // s.values points at this local, so the source must be used up within this iteration.
        const qb::ValueResolver values = live_values(world, object);
        ParticleSource s;
        s.settings = &rs;
        s.particles = list;
        if (object) s.placement = object->world();
        s.inherited_velocity = inst.inherited_velocity;
        if (rs.colour_ref.file) {
            const auto it = ps.colour_overrides.find({rs.colour_ref.file, rs.colour_ref.index});
            if (it != ps.colour_overrides.end()) s.colour_override = &it->second;
        }
        s.remembered = &inst.remembered_colours;
        if (object && object->is("Actor\\Affector\\Cone")) {
            s.cone = true;
            s.cone_inner_angle = object->cone[4];
            s.cone_outer_angle = object->cone[5];
        }
        s.scene_ms = object ? float(world.scene_ms_of(object)) : 0.0f;
        s.values = &values;

        // Blend mode 2 is the one that is not additive. set_up() in quads.cpp makes the same test
        // when it premultiplies, so the two must agree.
        std::vector<ParticleVertex>& out = e.batch(image(d.image), rs.blend_mode != 2);
        switch (shape) {
        case Shape::kQuads: build_quads(view, s, out); break;
        case Shape::kTriangles: build_triangles(view, s, out); break;
        case Shape::kRing: build_ring(view, s, out); break;
        case Shape::kStream: build_stream(view, s, out, scratch_); break;
        case Shape::kNone: break;
        }
    }
}

// Emitters without an image file are skipped, not drawn white. The emitter's object serves as the
// key, so two emitters of one object ask for the same element.
void ParticleRenderer::collect_sparks(const game::World& world, const ParticleView& view) {
    for (const game::SparkEmitter& emitter : world.particles->sparks) {
        if (!emitter.started || !emitter.image.file) continue;
        // The game's sparks belong to its scene: a renderer whose filter
        // rejects their object (the GUI scene's) must not draw them again.
        if (!accepts(emitter.object)) continue;
        ParticleElement& e = order_.plain(emitter.object, emitter.object, world.frame);
        build_sparks(view, emitter, e.batch(image(emitter.image), true));
    }
}

void ParticleRenderer::collect_trailers(const game::World& world) {
    for (const auto& [fighter, set] : world.particles->trailer_sets) {
        // A destroyed or hidden fighter's last ribbon would stay on screen.
        const bool alive = fighter && world.object(fighter->handle) == fighter;
        if (!alive || !fighter->rendered || !game::in_scene(fighter) || !accepts(fighter)) continue;
        for (const game::AttackTrailer& t : set) {
            // A ribbon needs two points before it has any length.
            if (t.points.size() <= 1) continue;
            ParticleElement& e = order_.plain(&t, fighter, world.frame);
            build_trailer(t, e.batch(image(t.image), true));
        }
    }
}

// Sets what a batch draw relies on, since a postponed draw may have changed it. Depth is tested
// but not written, so solid geometry hides particles while they do not hide each other, and
// culling is off because quads may face either way.
void ParticleRenderer::set_draw_state(const float* vp) {
    tarnek_glUseProgram(program_);
    tarnek_glUniformMatrix4fv(vp_location_, 1, GL_FALSE, vp);
    tarnek_glUniform1i(tex_location_, 0);
    tarnek_glBindVertexArray(vertex_array_);
    tarnek_glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer_);
    glEnable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    tarnek_glActiveTexture(GL_TEXTURE0);
}

void ParticleRenderer::draw_pass(const float* vp, bool with_callbacks, bool glow) {
    set_draw_state(vp);
    order_.for_each_in_pass([&](ParticleElement& e) {
        if (e.callback && with_callbacks) {
            e.callback();
            // The element outlives the pass, so the callback is dropped once run and cannot run
            // again in a later one.
            e.callback = nullptr;
            set_draw_state(vp);  // the callback drew with its own program and state
            return;
        }
        for (std::size_t b = 0; b < e.used; ++b) {
            const ParticleBatch& batch = e.batches[b];
            if (batch.vertices.empty()) continue;
            // The shader has already scaled additive colour by both alphas, so it is added
            // unweighted; blended colour still needs its alpha as the weight.
            if (batch.additive)
                glBlendFunc(GL_ONE, GL_ONE);
            else
                glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            tarnek_glUniform1i(additive_location_, batch.additive ? 1 : 0);
            glBindTexture(GL_TEXTURE_2D, batch.texture);
            const std::size_t bytes = batch.vertices.size() * sizeof(ParticleVertex);
            tarnek_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), batch.vertices.data(), GL_STREAM_DRAW);
            // 36 is the size of a ParticleVertex: one quad of six vertices is 216 bytes, and 216 /
            // 36 = 6.
            glDrawArrays(GL_TRIANGLES, 0, GLsizei(bytes / 36));
            if (glow)
                note_glow_points(cx_->pass.glow_area, vp, &batch.vertices[0].x, batch.vertices.size(),
                                 sizeof(ParticleVertex) / 4);
        }
    });
    // Depth writes come back on because glClear also leaves a masked depth buffer unchanged.
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
}

}  // namespace render
