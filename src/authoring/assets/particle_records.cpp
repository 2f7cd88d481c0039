/*
 * Turns particle definitions into chunks whose ids are their versions. The public functions write
 * a head chunk and, when asked, a class chunk after it; the helpers put the class fields in stored
 * order, chosen by kind or name and by version. Nothing in the bytes marks a field that a version
 * leaves out, so the order and the version tests must match the reader's exactly. Inside the chunk
 * lambdas, w is the same writer as the outer one, so nested writes land between the chunk's start
 * and end.
 */
#include "authoring/assets/particle_records.h"

#include "authoring/assets/asset_records.h"
#include "authoring/field_writer.h"

namespace authoring {

namespace {

// Versions outside 2 to 7 write nothing, which leaves the caller with an empty chunk. Version 4,
// for example, holds colour, offset, alignment, frame layout, the two scales, the option and a
// flag for mode 2.
void quad(FieldWriter& w, const qb::ParticleRendererDef& d, std::uint8_t v) {
    if (v < 2 || v > 7) return;
    w.bytes(embedded_color(d.colour.constant)).f32(d.offset).u32(d.alignment);
    if (v >= 4) w.u32(d.frame_layout);
    if (v >= 5) w.u32(d.quad_mode);
    if (v >= 4) w.f32(d.width_scale).f32(d.height_scale);
    w.u32(d.quad_option);
    // Versions 3 and 4 record only whether the mode is 2; from version 5 the mode itself is
    // stored, earlier in the chunk.
    if (v == 3 || v == 4) w.u32(d.quad_mode == 2 ? 1 : 0);
    if (v >= 6) w.f32(d.pivot_x).f32(d.pivot_y).u32(d.size_mode);
    // Version 6 holds the size as a bare float, version 7 as an embedded curve, so the two cannot
    // share a line.
    if (v == 6) w.f32(d.size_curve.constant);
    if (v == 7) w.bytes(embedded_float(d.size_curve.constant)).f32(d.camera_offset).f32(d.near_limit);
}

void triangle(FieldWriter& w, const qb::ParticleRendererDef& d) {
    w.bytes(embedded_color(d.colour.constant)).floats(d.corner_base).floats(d.corner_range);
    w.floats(d.triangle_params).u32(d.triangle_modes[0]).u32(d.triangle_modes[1]);
}

void stream(FieldWriter& w, const qb::ParticleRendererDef& d) {
    w.bytes(embedded_color(d.colour.constant)).u32(d.stream_modes[0]).u32(d.stream_modes[1]);
    // The flag byte sits between the second and third value, so the four values cannot be written
    // in one run.
    w.f32(d.stream_values[0]).f32(d.stream_values[1]).u8(d.stream_flag);
    w.f32(d.stream_values[2]).f32(d.stream_values[3]);
}

void ring(FieldWriter& w, const qb::ParticleRendererDef& d) {
    w.bytes(embedded_color(d.ring_colours[0].constant)).bytes(embedded_color(d.ring_colours[1].constant));
    for (const std::uint32_t mode : d.ring_modes) w.u32(mode);
    w.f32(d.ring_scale);
    for (const auto& curve : d.ring_curves) w.bytes(embedded_float(curve.constant));
}

void spawn_times(FieldWriter& w, const qb::ParticleModifierDef& m) {
    w.f32(m.spawn_time).f32(m.spawn_time_variation).f32(m.life_span).f32(m.life_span_variation);
}

// The class's own chunk, by the layout tables of the reader.
void modifier_body(FieldWriter& w, const qb::ParticleModifierDef& m, std::uint8_t v) {
    // A name that matches no branch writes nothing, and modifier_chunk then returns a chunk with
    // an empty body.
    const std::string& n = m.name;
    if (n == "RandomBoxSpawner" || n == "RandomEllipsoidSpawner") {
        w.floats(m.bounds_min).floats(m.bounds_max);
        // Only version 1 carries the times and the spawning switch here, the switch as a u32.
        // modifier_head carries them from its version 2, the switch as one byte, so a version 1
        // head with a later class chunk stores neither.
        if (v == 1) {
            spawn_times(w, m);
            if (n == "RandomEllipsoidSpawner") w.f32(m.spawn_size).f32(m.spawn_size_variation);
            w.u32(m.spawning);
        }
        if (n == "RandomBoxSpawner" && v == 3)
            for (const bool axis : m.wrap) w.u8(axis);
    } else if (n == "MeshSpawner") {
        if (v == 1) {
            spawn_times(w, m);
            w.u32(m.spawning);
        }
        w.u32(m.mesh_counts[0]);
        if (v == 3) w.u32(m.mesh_counts[1]);
    } else if (n == "BeamSpawner") {
        w.floats(m.beam_vector_a);
        // The life span is in versions 1 and 2 and the second vector in 2 and 3, so only version 2
        // has both.
        if (v == 1 || v == 2) w.f32(m.life_span).f32(m.life_span_variation);
        w.u32(m.beam_mode);
        if (v == 2 || v == 3) w.floats(m.beam_vector_b);
    } else if (n == "LighteningSpawner") {
        w.f32(m.lightning_pair[0]).floats(m.lightning_values).u32(m.lightning_counts[0]);
        w.f32(m.lightning_scale).u32(m.lightning_counts[1]).f32(m.lightning_pair[1]).u8(m.lightning_flags[0]);
        if (v == 2) w.u8(m.lightning_flags[1]);
    } else if (n == "AutoExternalSpawner") {
        w.u32(m.external_counts[0]).u32(m.external_counts[1]).floats(m.external_values);
    } else if (n == "ManualParticleSpawner") {
        w.u8(m.manual_flag);
    } else if (n == "Wind" || n == "Gravity") {
        w.f32(m.strength);
    } else if (n == "Rotator") {
        w.u32(m.rotator_mode).bytes(embedded_float(m.curve.constant)).f32(m.rotator_value);
    } else if (n == "MiscellaneousParticleFunctions" || n == "MiscellaneousNewParticleFunctions") {
        w.bytes(embedded_float(m.curve.constant)).u32(m.function_mode);
    } else if (n == "NewParticleModifier") {
        w.u32(m.switches[0]).u32(m.switches[1]).u32(m.switches[2]).floats(m.new_values).u8(m.new_flags[0]);
        w.floats(m.new_range).u32(m.switches[3]).u8(m.new_flags[1]);
    } else if (n == "MomentumAndAcceleration") {
        w.floats(m.momentum_factor);
        if (v == 1) w.floats({0, 0, 0});  // the first triple of accelerations is replaced by the second
        w.floats(m.acceleration);
        // Version 2 ends with the acceleration; version 3 adds the mode and its values, and
        // version 4 the velocity offset after them.
        if (v == 3 || v == 4) w.u32(m.momentum_mode).floats(m.momentum_values);
        if (v == 4) w.floats(m.velocity_offset);
    } else if (n == "PushDownZModifier") {
        if (v == 2) w.f32(m.push_down_value).u32(m.push_down_mode);
    }
}

}  // namespace

Bytes renderer_contents(const qb::ParticleRendererDef& d, std::uint8_t head, std::optional<std::uint8_t> blend,
                        std::optional<std::uint8_t> own) {
    FieldWriter w;
    w.chunk(head, [&](FieldWriter& w) {
        w.block("renderer");
        if (head >= 3) w.u32(0);
        if (head >= 4) w.u32(std::uint32_t(d.draw_order));
    });
    // An absent blend leaves the chunk out altogether, while an id other than 2 still writes a
    // chunk, with an empty body.
    if (blend)
        w.chunk(*blend, [&](FieldWriter& w) {
            if (*blend == 2) w.u32(d.blend_mode);
        });
    if (own)
        w.chunk(*own, [&](FieldWriter& w) {
            if (d.kind == "BillboardedQuad") quad(w, d, *own);
            // The other kinds have a layout for version 1 only, and a quad has none for it, so a
            // mismatch of kind and version gives an empty chunk.
            if (*own != 1) return;
            if (d.kind == "FourFaceTriangle") triangle(w, d);
            if (d.kind == "StreamParticleRenderer") stream(w, d);
            if (d.kind == "Ring") ring(w, d);
        });
    return w.take();
}

Bytes generator_contents(const std::array<bool, 8>& flags, std::uint8_t version) {
    FieldWriter w;
    w.chunk(version, [&](FieldWriter& w) {
        w.block("generator");
        if (version >= 2) w.u32(flags[0]);
        // The stored order is not the index order: with only flags[1] set, the third of these six
        // bytes is 1. In version 4 the flags take 4 + 6 + 1 = 11 bytes after the name block.
        if (version >= 3)
            for (const int index : {2, 3, 1, 5, 6, 4}) w.u8(flags[index]);
        if (version >= 4) w.u8(flags[7]);
    });
    return w.take();
}

Bytes modifier_head(const qb::ParticleModifierDef& m, std::uint8_t version) {
    FieldWriter w;
    w.chunk(version, [&](FieldWriter& w) {
        w.block("modifier");
        // Version 1 is the name block alone; each later version appends its fields to those of the
        // one before.
        if (version >= 2) {
            spawn_times(w, m);
            w.f32(m.spawn_size).f32(m.spawn_size_variation).u8(m.spawning);
        }
        if (version >= 3) w.u8(m.head_flag);
        if (version >= 4)
            for (const std::uint32_t v : m.head_values) w.u32(v);
    });
    return w.take();
}

Bytes modifier_chunk(const qb::ParticleModifierDef& m, std::uint8_t version) {
    FieldWriter w;
    w.chunk(version, [&](FieldWriter& w) { modifier_body(w, m, version); });
    return w.take();
}

Bytes modifier_contents(const qb::ParticleModifierDef& m, std::uint8_t head, std::optional<std::uint8_t> own) {
    if (!own) return modifier_head(m, head);
    return concat({modifier_head(m, head), modifier_chunk(m, *own)});
}

Bytes point_streamer_contents(const qb::PointStreamerDef& d, std::optional<std::uint8_t> version) {
    FieldWriter w;
    w.chunk(1, [](FieldWriter& w) { w.block("streamer"); });
    // The first chunk is written in either case. Version 3 alone adds the mode and the drift rate
    // after the values and the zero word.
    if (version)
        w.chunk(*version, [&](FieldWriter& w) {
            w.floats(d.values).u32(0);
            if (*version == 3) w.u32(d.streamer_mode).f32(d.drift_rate);
        });
    return w.take();
}

}  // namespace authoring
