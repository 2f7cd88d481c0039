#pragma once
// The particle definitions under the names the simulation and the particle
// renderer use. The readers keep the stored layout's own names
// (`alignment`, `quad_mode`, `beam_vector_a`, generator flag 6 ...); this is
// the one place that says which stored field each simulation value is.
// Every value is copied or pointed to once, when a definition is first read,
// so the per-step code never looks at class names or stored slots again.
#include <array>
#include <cstdint>
#include <vector>

#include "assets/particles.h"
#include "game/world/game_object.h"

namespace game {

// What a spawner or modifier does, from its class name.
enum class ModifierKind : std::uint8_t {
    kNone,  // no effect in the step (any other class name)
    kManualSpawner,
    kRandomBoxSpawner,
    kRandomEllipsoidSpawner,
    kMeshSpawner,
    kBeamSpawner,
    kLighteningSpawner,
    kAutoExternalSpawner,
    kOtherSpawner,  // any other name ending in "Spawner": births at the origin
    kNewParticle,
    kMiscNewFunctions,
    kMomentum,
    kWind,
    kGravity,
    kMiscFunctions,
    kRotator,
    kOriginMagnet,
    kPushDownZ,
    kKillWithParticles,
};

struct ModifierSettings {
    const qb::ParticleModifierDef* def = nullptr;  // its data reference and class name
    ModifierKind kind = ModifierKind::kNone;
    bool spawner = false;  // the class name ends in "Spawner"

    // Spawners: the six spawn values and the emitting flag start the
    // generator's control; the rest is the spawner's own.
    float SpawnTime = 0, SpawnTimeVariation = 0, LifeSpan = 0, LifeSpanVariation = 0, SpawnSize = 0,
          SpawnSizeVariation = 0;
    bool emitting = false;
    bool loop = false;  // new particles wrap their age past 1
    std::int32_t initial_bursts = 0;  // particles born at once by a new instance
    bool sub_step = false;  // births are spread over the step along the object's movement
    std::int32_t extra_per_emission = 0;  // particles born beside each timed one
    bool keep_orientation = false;  // ManualParticleSpawner: requests keep their frame
    Vec3 box_min{}, box_max{};  // RandomBoxSpawner, RandomEllipsoidSpawner
    std::array<bool, 3> wrap{};  // RandomBoxSpawner: particles re-enter the box
    std::int32_t all_vertices = 0;  // MeshSpawner: ask for one particle per vertex
    std::int32_t vertex_order = 0;  // 0 random, 1 forward, 2 backward, 3 forward once, 4 backward once
    const std::vector<Vec3>* vertices = nullptr;
    float beam_length = 0, spacing_base = 0, spacing_variation = 0, radius_base = 0, radius_variation = 0,
          initial_spawn_length = 0;  // BeamSpawner
    float bolt_jitter = 0, minimum_segment = 0;  // LighteningSpawner
    bool taper = false, follow_targets = false;
    const std::vector<qb::ObjectRef>* targets = nullptr;
    std::int32_t every_nth = 0, one_in_n = 0;  // AutoExternalSpawner
    float size_factor = 1, life_factor = 1;
    qb::ObjectRef external_generator;

    // Modifiers.
    float time_constant = 0;  // Wind, seconds
    float gravity = 0;  // Gravity
    const qb::FloatValue* value = nullptr;  // Rotator, Miscellaneous*Functions
    std::uint32_t target = 0;  // Miscellaneous*Functions: 0 size, 1 rotation (axis at birth)
    std::int32_t random_rotation = 0;  // NewParticleModifier: 1 draws the rotation
    std::int32_t orientation_mode = 0;  //   1 ... 5
    std::int32_t velocity_mode = 0;  //   0 ... 5
    float speed = 0;
    bool inherit = false, add = false;
    float inherit_limit = 0, inherit_factor = 0;
    Vec3 inherit_factors{}, velocity_variation{}, velocity_base{};  // MomentumAndAcceleration
    std::int32_t momentum_mode = 0;
    float momentum_strength = 0, angle = 0;  //   angle in degrees
    std::int32_t rotator_mode = 0;  // Rotator: 1, 3, 4
    float rotator_scale = 0;
    float push_speed = 0;  // PushDownZModifier
    std::uint32_t push_axis = 0;  //   0 ... 5
    const std::vector<qb::ObjectRef>* kill_list = nullptr;  // KillWithParticles
};

struct RendererSettings {
    const qb::ParticleRendererDef* def = nullptr;  // ref, kind, image, colour, scales, glow factor
    bool quads = false;  // "BillboardedQuad"
    bool triangles = false;  // "FourFaceTriangle": never shares particles
    bool live = false;  // has a generator and an image: only such definitions are stepped

    // From the generator's data.
    qb::ObjectRef generator;
    bool space = false;  // particles live in the object's frame
    bool orientation_flag = false;  // particles carry their own orientation
    bool orient_triangles = false;  // triangle corners turn with the particle's orientation
    bool rotation_flag = false;  // particles carry a rotation
    std::vector<ModifierSettings> modifiers;
    bool kills = false;  // one of the modifiers is a KillWithParticles

    std::int32_t blend_mode = 0;  // 2 alpha blending, else additive
    std::int32_t sort_layer = 0;
    const qb::ColorValue* colour = nullptr;
    qb::ObjectRef colour_ref;  // key of the colour overrides

    // BillboardedQuad.
    float axis_length = 0;
    std::int32_t orientation_mode = 0;  // 4: along the object's motion
    std::int32_t atlas_mode = 0;
    std::int32_t colour_mode = 0;
    std::int32_t axis_normalise = 0;
    float offset_x = 0, offset_y = 0;
    std::int32_t fade_mode = 0;
    const qb::FloatValue* size_value = nullptr;
    float near_distance = 0;

    // FourFaceTriangle.
    const std::array<float, 9>* corner_base = nullptr;
    const std::array<float, 9>* corner_variation = nullptr;
    float texture_scale = 1;
    std::int32_t triangle_frame = 0;  // 0: the particle's orientation; the renderer's triangle orientation
    std::int32_t texture_plane = 0;  // 0 x and y, 2 y and z, else x and z

    // Ring.
    std::int32_t ring_orientation = 0;
    float texture_repeat = 1;
    const qb::FloatValue* inner_radius = nullptr;
    const qb::FloatValue* outer_radius = nullptr;
    const qb::FloatValue* inner_height = nullptr;
    const qb::FloatValue* outer_height = nullptr;
    const qb::ColorValue* inner_colour = nullptr;
    const qb::ColorValue* outer_colour = nullptr;

    // StreamParticleRenderer.
    std::int32_t stream_texture_mode = 0, stream_colour_mode = 0;
    float width_factor = 1, v_scale = 1, v_speed = 0, split_gap = 0;
    bool split = false;
};

struct StreamerSettings {
    const qb::PointStreamerDef* def = nullptr;  // ref, image, blend mode
    float interval = 50;  // ms between points
    float life = 2000;  // ms a point lives
    float start_width = 0.4f, end_width = 2.5f;
    float start_alpha = 1, end_alpha = 0;
    float period = 2000;  // texture scroll period, ms; 0 no scrolling
    float drift = 0.006f;  // units per ms along the second world axis
};

// The settings point into the definitions, which must outlive them.
ModifierSettings modifier_settings(const qb::ParticleModifierDef& m);
RendererSettings renderer_settings(const qb::ParticleRendererDef& d);
StreamerSettings streamer_settings(const qb::PointStreamerDef& d);

}  // namespace game
