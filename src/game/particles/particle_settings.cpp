#include "game/particles/particle_settings.h"

#include <string_view>

namespace game {

namespace {

struct KindName {
    std::string_view name;
    ModifierKind kind;
};

constexpr KindName kKinds[] = {
    {"ManualParticleSpawner", ModifierKind::kManualSpawner},
    {"RandomBoxSpawner", ModifierKind::kRandomBoxSpawner},
    {"RandomEllipsoidSpawner", ModifierKind::kRandomEllipsoidSpawner},
    {"MeshSpawner", ModifierKind::kMeshSpawner},
    {"BeamSpawner", ModifierKind::kBeamSpawner},
    {"LighteningSpawner", ModifierKind::kLighteningSpawner},
    {"AutoExternalSpawner", ModifierKind::kAutoExternalSpawner},
    {"NewParticleModifier", ModifierKind::kNewParticle},
    {"MiscellaneousNewParticleFunctions", ModifierKind::kMiscNewFunctions},
    {"MomentumAndAcceleration", ModifierKind::kMomentum},
    {"Wind", ModifierKind::kWind},
    {"Gravity", ModifierKind::kGravity},
    {"MiscellaneousParticleFunctions", ModifierKind::kMiscFunctions},
    {"Rotator", ModifierKind::kRotator},
    {"OriginMagnet", ModifierKind::kOriginMagnet},
    {"PushDownZModifier", ModifierKind::kPushDownZ},
    {"KillWithParticles", ModifierKind::kKillWithParticles},
};

ModifierKind kind_of(const qb::ParticleModifierDef& m) {
    for (const KindName& k : kKinds)
        if (m.name == k.name) return k.kind;
    return m.is_spawner() ? ModifierKind::kOtherSpawner : ModifierKind::kNone;
}

std::int32_t s32(std::uint32_t v) { return std::int32_t(v); }

Vec3 vec(const std::array<float, 3>& a) { return {a[0], a[1], a[2]}; }

}  // namespace

// Stored name -> simulation name. The pairs follow the order in which the
// stored layouts keep their values and the order in which the simulation
// lists them; where a generator flag stands for a switch, the modifiers that
// raise the flag say which (flag 6 is raised by "Rotator" and by a random
// rotation, flag 2 by a kept or chosen orientation).
ModifierSettings modifier_settings(const qb::ParticleModifierDef& m) {
    ModifierSettings s;
    s.def = &m;
    s.kind = kind_of(m);
    s.spawner = m.is_spawner();

    s.SpawnTime = m.spawn_time;
    s.SpawnTimeVariation = m.spawn_time_variation;
    s.LifeSpan = m.life_span;
    s.LifeSpanVariation = m.life_span_variation;
    s.SpawnSize = m.spawn_size;
    s.SpawnSizeVariation = m.spawn_size_variation;
    s.emitting = m.spawning;
    s.loop = m.head_flag;  // the head's u8 after the emitting switch
    s.initial_bursts = s32(m.head_values[0]);  // the head's three words, in order
    s.sub_step = m.head_values[1] != 0;
    s.extra_per_emission = s32(m.head_values[2]);
    s.keep_orientation = m.manual_flag;

    s.box_min = vec(m.bounds_min);
    s.box_max = vec(m.bounds_max);
    s.wrap = m.wrap;
    s.all_vertices = s32(m.mesh_counts[0]);
    s.vertex_order = s32(m.mesh_counts[1]);
    s.vertices = &m.mesh_vertices;

    // The beam's six floats: its first stored triple, then its second.
    s.beam_length = m.beam_vector_a[0];
    s.spacing_base = m.beam_vector_a[1];
    s.spacing_variation = m.beam_vector_a[2];
    s.radius_base = m.beam_vector_b[0];
    s.radius_variation = m.beam_vector_b[1];
    s.initial_spawn_length = m.beam_vector_b[2];

    s.bolt_jitter = m.lightning_pair[0];
    s.minimum_segment = m.lightning_pair[1];
    s.taper = m.lightning_flags[0];
    s.follow_targets = m.lightning_flags[1];
    s.targets = &m.lightning_targets;

    s.every_nth = s32(m.external_counts[0]);
    s.one_in_n = s32(m.external_counts[1]);
    s.size_factor = m.external_values[0];
    s.life_factor = m.external_values[1];
    s.external_generator = m.external_ref;

    s.time_constant = m.strength;
    s.gravity = m.strength;
    s.value = &m.curve;
    s.target = m.function_mode;

    // NewParticleModifier: its first three words are the random-rotation
    // switch, the orientation mode and the velocity mode (each raises the
    // generator's rotation, orientation and motion flag); then the speed,
    // the inherit switch with its limit and factor, and last the add switch.
    // The second float and the fourth word (which raises generator flag 3)
    // are not read by the step.
    s.random_rotation = s32(m.switches[0]);
    s.orientation_mode = s32(m.switches[1]);
    s.velocity_mode = s32(m.switches[2]);
    s.speed = m.new_values[0];
    s.inherit = m.new_flags[0];
    s.inherit_limit = m.new_range[0];
    s.inherit_factor = m.new_range[1];
    s.add = m.new_flags[1];

    s.inherit_factors = vec(m.momentum_factor);
    s.velocity_variation = vec(m.acceleration);
    s.velocity_base = vec(m.velocity_offset);
    s.momentum_mode = s32(m.momentum_mode);
    s.momentum_strength = m.momentum_values[0];
    s.angle = m.momentum_values[1];

    s.rotator_mode = s32(m.rotator_mode);
    s.rotator_scale = m.rotator_value;
    s.push_speed = m.push_down_value;
    s.push_axis = m.push_down_mode;
    s.kill_list = &m.kill_effects;
    return s;
}

RendererSettings renderer_settings(const qb::ParticleRendererDef& d) {
    RendererSettings s;
    s.def = &d;
    s.quads = d.kind == "BillboardedQuad";
    s.triangles = d.kind == "FourFaceTriangle";
    s.live = d.generator.ref && d.image;

    s.generator = d.generator.ref;
    s.space = d.generator.flags[0];
    s.orientation_flag = d.generator.flags[2];
    s.orient_triangles = d.generator.flags[3];
    s.rotation_flag = d.generator.flags[6];
    s.modifiers.reserve(d.generator.modifiers.size());
    for (const qb::ParticleModifierDef& m : d.generator.modifiers) {
        s.modifiers.push_back(modifier_settings(m));
        if (s.modifiers.back().kind == ModifierKind::kKillWithParticles) s.kills = true;
    }

    s.blend_mode = s32(d.blend_mode);
    s.sort_layer = d.draw_order;
    s.colour = &d.colour;
    s.colour_ref = d.colour_ref;

    // The quad's chunk in stored order: offset, alignment, frame layout, quad
    // mode, the two scales, quad option, pivots, size mode, size curve.
    s.axis_length = d.offset;
    s.orientation_mode = s32(d.alignment);
    s.atlas_mode = s32(d.frame_layout);
    s.colour_mode = s32(d.quad_mode);
    s.axis_normalise = s32(d.quad_option);
    s.offset_x = d.pivot_x;
    s.offset_y = d.pivot_y;
    s.fade_mode = s32(d.size_mode);
    s.size_value = &d.size_curve;
    s.near_distance = d.near_limit;

    s.corner_base = &d.corner_base;
    s.corner_variation = &d.corner_range;
    s.texture_scale = d.triangle_params[3];
    s.triangle_frame = s32(d.triangle_modes[0]);
    s.texture_plane = s32(d.triangle_modes[1]);

    s.ring_orientation = s32(d.ring_modes[0]);
    s.texture_repeat = d.ring_scale;
    s.inner_radius = &d.ring_curves[0];
    s.outer_radius = &d.ring_curves[1];
    s.inner_height = &d.ring_curves[2];
    s.outer_height = &d.ring_curves[3];
    s.inner_colour = &d.ring_colours[0];
    s.outer_colour = &d.ring_colours[1];

    s.stream_texture_mode = s32(d.stream_modes[0]);
    s.stream_colour_mode = s32(d.stream_modes[1]);
    s.width_factor = d.stream_values[0];
    s.v_scale = d.stream_values[1];
    s.v_speed = d.stream_values[2];
    s.split_gap = d.stream_values[3];
    s.split = d.stream_flag;
    return s;
}

StreamerSettings streamer_settings(const qb::PointStreamerDef& d) {
    StreamerSettings s;
    s.def = &d;
    s.interval = d.values[0];
    s.life = d.values[1];
    s.start_width = d.values[2];
    s.end_width = d.values[3];
    s.start_alpha = d.values[4];
    s.end_alpha = d.values[5];
    s.period = d.values[6];
    s.drift = d.drift_rate;
    return s;
}

}  // namespace game
