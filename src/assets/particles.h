#pragma once
// Particle definitions: renderer objects ("Mesh\ParticleRenderer\<kind>"),
// their generators with spawners and modifiers ("ParticleModifier\<name>"),
// point streamers ("Mesh\PointStreamer") and the image an object names.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "assets/value.h"
#include "data/scene.h"

namespace qb {

struct ParticleModifierDef {
    ObjectRef ref;
    std::string name;  // the class path after its first backslash

    // Common to all spawners; scripts reach them as "SpawnTime" and so on.
    float spawn_time = 0;
    float spawn_time_variation = 0;
    float life_span = 0;
    float life_span_variation = 0;
    float spawn_size = 0;
    float spawn_size_variation = 0;
    bool spawning = false;
    bool head_flag = false;
    std::array<std::uint32_t, 3> head_values{0, 0, 0};

    std::array<float, 3> bounds_min{0, 0, 0};  // RandomBoxSpawner, RandomEllipsoidSpawner
    std::array<float, 3> bounds_max{0, 0, 0};
    std::array<bool, 3> wrap{false, false, false};  // RandomBoxSpawner: re-enter at the other side
    float strength = 0;                              // Wind, Gravity
    FloatValue curve;                                // Rotator, Miscellaneous*Functions
    std::uint32_t function_mode = 0;                 // Miscellaneous*Functions
    std::array<std::uint32_t, 4> switches{0, 0, 0, 0};  // NewParticleModifier
    std::array<float, 2> new_values{0, 0};
    std::array<bool, 2> new_flags{false, false};
    std::array<float, 2> new_range{10, 0};
    std::array<float, 3> momentum_factor{1, 1, 1};  // MomentumAndAcceleration
    std::array<float, 3> acceleration{0, 0, 0};
    std::array<float, 3> velocity_offset{0, 0, 0};
    std::uint32_t momentum_mode = 0;
    std::array<float, 2> momentum_values{0, 0};
    bool manual_flag = false;                        // ManualParticleSpawner
    std::array<std::uint32_t, 2> mesh_counts{0, 0};  // MeshSpawner
    ObjectRef mesh_ref;
    std::vector<std::array<float, 3>> mesh_vertices;
    std::vector<ObjectRef> kill_effects;  // KillWithParticles
    std::uint32_t rotator_mode = 0;       // Rotator
    float rotator_value = 0;
    float push_down_value = 20;  // PushDownZModifier
    std::uint32_t push_down_mode = 0;
    std::array<float, 3> beam_vector_a{0, 0, 0};  // BeamSpawner
    std::array<float, 3> beam_vector_b{0, 0, 0};
    std::uint32_t beam_mode = 0;
    std::array<float, 2> lightning_pair{0.2f, 400};  // LighteningSpawner
    std::array<float, 4> lightning_values{0, 0, 0, 0};
    std::array<std::uint32_t, 2> lightning_counts{0, 0};
    float lightning_scale = 0;
    std::array<bool, 2> lightning_flags{false, false};
    std::vector<ObjectRef> lightning_targets;
    std::array<std::uint32_t, 2> external_counts{0, 0};  // AutoExternalSpawner
    std::array<float, 2> external_values{1, 1};
    ObjectRef external_ref;

    // True for names of at least 7 characters that end with "Spawner".
    bool is_spawner() const;
};

struct ParticleGeneratorDef {
    ObjectRef ref;
    std::array<bool, 8> flags{};  // 0: particles live in the carrying object's space
    std::vector<ParticleModifierDef> modifiers;  // spawners and modifiers in stored order
};

struct ParticleRendererDef {
    ObjectRef ref;
    std::string kind;  // the class path after "Mesh\ParticleRenderer\"
    std::uint32_t blend_mode = 0;  // additive unless 2
    std::int32_t draw_order = 0;   // within -127..128
    ObjectRef image;
    ParticleGeneratorDef generator;
    ColorValue colour;  // BillboardedQuad, FourFaceTriangle, StreamParticleRenderer
    ObjectRef colour_ref;
    // BillboardedQuad
    float offset = 0;
    std::uint32_t alignment = 0;
    std::uint32_t frame_layout = 0;  // 2: a grid of 4 x 4 frames
    std::uint32_t quad_mode = 0;
    float width_scale = 1;
    float height_scale = 1;
    std::uint32_t quad_option = 0;
    float pivot_x = 0;
    float pivot_y = 0;
    float camera_offset = 0;
    std::uint32_t size_mode = 0;  // 3: the size comes from size_curve
    FloatValue size_curve;
    float glow_factor = 0;  // all kinds
    float near_limit = 0.1f;
    // FourFaceTriangle
    std::array<float, 9> corner_base{};
    std::array<float, 9> corner_range{};
    std::array<float, 4> triangle_params{0, 0, 1, 1};
    std::array<std::uint32_t, 2> triangle_modes{0, 1};
    // StreamParticleRenderer
    std::array<std::uint32_t, 2> stream_modes{0, 0};
    std::array<float, 4> stream_values{1, 1, 0, 0};
    bool stream_flag = false;
    // Ring
    std::array<ColorValue, 2> ring_colours;
    std::array<std::uint32_t, 4> ring_modes{0, 0, 0, 0};
    float ring_scale = 1;
    std::array<FloatValue, 4> ring_curves;
};

// True for an object whose class path begins with "Mesh\ParticleRenderer\".
bool is_particle_renderer(const ObjectRef& ref);

// Reads a renderer object with its generator; the defaults for an object that
// is no renderer. Raises FormatError only when the object's data record or its
// "GlowFactor" value cannot be read.
ParticleRendererDef read_particle_renderer(const World& world, const ObjectRef& ref);

struct PointStreamerDef {
    ObjectRef ref;
    ObjectRef image;
    std::array<float, 7> values{50, 2000, 0.4f, 2.5f, 1, 0, 2000};  // [1]: a point's life in ms
    float drift_rate = 0.006f;  // per millisecond
    std::uint32_t streamer_mode = 2;
};

// True for an object of class path exactly "Mesh\PointStreamer".
bool is_point_streamer(const ObjectRef& ref);

// Reads a point streamer; never raises for malformed data.
PointStreamerDef read_point_streamer(const World& world, const ObjectRef& ref);

// The first image that an object's links name, or no object. Never raises.
ObjectRef read_mesh_image(const World& world, const ObjectRef& ref);

}  // namespace qb
