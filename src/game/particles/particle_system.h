#pragma once
// The world's particle system: the particle instances of every shown object
// (one per object and particle renderer definition), the spawn requests
// queued on manual spawners, hit sparks, point-streamer trails, the attack
// trailers of fighters and the light overrides. The world holds it and steps
// it once per tick through the calls that world/systems.h declares (its
// 49 natives are registered there too); the renderers read its records
// directly, so their fields are part of their interface.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "assets/particles.h"
#include "game/particles/particle_options.h"
#include "game/particles/particle_settings.h"
#include "game/world/game_object.h"
#include "game/world/systems.h"

namespace game {

class World;

using Rgba = std::array<float, 4>;
// A data object, ordered by (objects file, index).
using DataKey = std::pair<const qb::ObjectsFile*, std::uint32_t>;

struct Particle {
    // Flag bits.
    static constexpr std::uint32_t kRelative = 2;  // placed by a request relative to the object
    static constexpr std::uint32_t kAlive = 4;
    static constexpr std::uint32_t kBorn = 8;  // born in the current step
    static constexpr std::uint32_t kLoops = 16;  // the age wraps past 1
    static constexpr std::uint32_t kPlaced = 256;  // the spawner's placement passes it over once

    Vec3 position{};  // world, or the object's frame with the definition's space flag
    Vec3 birth_position{};
    float age = 0;  // fraction of the life used
    float age_step = 0;
    float birth_fraction = 0;  // part of the step since its birth, for particles born in it
    float size = 0;
    std::int32_t serial = 0;
    std::uint32_t flags = 0;
    float age_rate = 0;  // per ms; 0 never ages
    Vec3 velocity{};  // units per ms
    Axes orientation = kIdentityAxes;
    Rgba colour{1, 1, 1, 1};
    float alpha = 1;
    float rotation = 0;  // turns
    float follow_weight = -1;  // 0 or more follows the bolt's target
    std::array<Vec3, 3> triangle{};
    std::array<std::array<float, 2>, 3> triangle_uv{};
    std::array<float, 2> texture_offset{};
};

// One modifier definition's state inside one instance.
struct ModifierState {
    float clock = 0;  // ms until the next emission; negative is overdue
    std::int32_t serial = 0;
    std::int32_t queued_bursts = 0;
    std::int32_t all_vertices = 0;
    std::int32_t cursor = 0;  // MeshSpawner
    float countdown = 5000.0f;  // KillWithParticles
    bool laid = false;  // BeamSpawner
    Vec3 target{};  // LighteningSpawner: last known target position
    bool target_known = false;
};

// Per generator object: the spawn values scripts change, the switches and
// the queued requests.
struct ModifierControl {
    bool initialised = false;
    float SpawnTime = 0;
    float SpawnTimeVariation = 0;
    float LifeSpan = 0;
    float LifeSpanVariation = 0;
    float SpawnSize = 0;
    float SpawnSizeVariation = 0;
    bool emitting = false;
    std::int32_t bursts = 0;
    float radius_override = -1;  // RandomEllipsoidSpawner half-extents when 0 or more
    float beam_length_override = -1;  // BeamSpawner total length when 0 or more
    float beam_start_override = -1;  // BeamSpawner initial spawn length when 0 or more
    std::vector<SpawnRequest> requests;
};

struct ParticleInstance {
    const qb::ParticleRendererDef* definition = nullptr;
    GameObject* object = nullptr;
    ParticleInstance* shared = nullptr;  // whose particles this one shows; it owns none itself
    std::vector<GameObject*> generators;  // one per modifier definition
    std::vector<ModifierState> states;
    std::vector<Particle> particles;  // birth order
    std::vector<Rgba> remembered_colours;  // the renderer's; the simulation never touches it
    float last_step_time = 0;
    float step_length = 0;
    bool spawning = true;
    bool tracks_movement = false;
    bool blends_rotation = false;
    bool placement_known = false;
    Vec3 position{};
    Vec3 movement{};
    Vec3 inherited_velocity{};
    Axes rotation = kIdentityAxes;
    Axes previous_rotation = kIdentityAxes;
    float size_multiplier = 1.0f;
    std::int32_t spawned = 0;
    std::uint32_t step_frame = 0;
    const RendererSettings* settings = nullptr;  // the definition under the simulation's names
    // Each generator's control, looked up once while no control was dropped.
    std::vector<ModifierControl*> controls;
    std::uint64_t controls_generation = 0;
};

struct Spark {
    Vec3 position{};
    Vec3 velocity{};
    float width = 0;
    float life = 0;  // 0 or less: dead, neither moved nor drawn
    float decay = 0;  // per ms
};

// A shower of sparks from a hit: the combat natives fill one in and the
// particle system steps it until its level runs out.
struct SparkEmitter {
    GameObject* object = nullptr;  // the copied "SparkEffect": origin, frame and clock
    GameObject* light = nullptr;  // faded with the level
    qb::ObjectRef image;
    std::int32_t kind = 0;  // launch pattern: 0 or any other
    std::int32_t count = 0;
    float life = 1.0f;  // the emitter's level; it ends below 0
    float intensity = 0.0f;  // the light's level
    bool started = false;
    float last_step = 0.0f;
    float next_step = -1.0f;  // scene ms of the next 16-ms tick; negative until aligned
    std::vector<Spark> sparks;
};

struct TrailPoint {
    Vec3 position{};
    float birth_time = 0;
    float texture = 0;
};

struct Trail {
    GameObject* object = nullptr;  // carries the point streamer
    GameObject* streamer = nullptr;  // the streamer's own object; key of the trail switches
    const qb::PointStreamerDef* definition = nullptr;
    std::vector<TrailPoint> points;  // oldest first
    float next_emission = 0;
    float last_step = -1.0f;
    bool enabled = true;
    std::uint32_t frame = 0;
    const StreamerSettings* settings = nullptr;
};

struct TrailerPoint {
    Vec3 position{};
    Vec3 span{};
    Rgba colour{};
    float life = 1.0f;
    float decay = 0;  // per creature tick
    float fade = 0;
    std::uint32_t tick = 0;
    bool breaks = false;  // does not continue the ribbon of the point before
};

// A coloured ribbon that follows one limb of a fighter.
struct AttackTrailer {
    GameObject* object = nullptr;  // its own "Mesh\AttackTrailer" object
    GameObject* emitter = nullptr;  // whose placement carries the points
    qb::ObjectRef image;
    Vec3 offset{};
    Vec3 span{};
    float life = 30.0f;  // creature ticks a point lives
    std::uint32_t processed_tick = 0;
    bool continuing = false;
    Rgba colour{};
    Rgba step{};
    Rgba target{};
    Rgba requested{};
    std::int32_t steps_left = 0;
    std::int32_t ramp_length = 0;
    std::vector<TrailerPoint> points;  // oldest first

    void ramp_toward(const Rgba& c, std::int32_t steps);
    void generate_point(std::uint32_t tick);
};

class ParticleSystem {
public:
    struct LightState {
        float intensity = 0.0f;
        std::uint8_t intensity_given = 0;
        std::array<float, 3> color{};
        std::uint8_t color_given = 0;
    };

    explicit ParticleSystem(World& world);
    ~ParticleSystem();
    ParticleSystem(const ParticleSystem&) = delete;
    ParticleSystem& operator=(const ParticleSystem&) = delete;

    // ---- the world step and instances --------------------------------------

    // walked: the scene's objects as World::scene_objects gives them now,
    // when the caller has them; null walks the scene.
    void step(const std::vector<GameObject*>* walked = nullptr);
    void step(ParticleInstance& instance, float now);
    ParticleInstance* instance(GameObject* object, const qb::ParticleRendererDef* def);
    // The definition of a renderer object, read on first use; raises the
    // reader's error (qb::FormatError) and caches nothing when it fails.
    qb::ParticleRendererDef& renderer(const qb::ObjectRef& ref);
    const RendererSettings& settings_of(const qb::ParticleRendererDef& def) const;
    // The object's particle renderers in property order, built on first use.
    // A definition that cannot be read is reported once and left out.
    const std::vector<const qb::ParticleRendererDef*>& renderers_of(GameObject* object);
    void set_renderer_height(const qb::ObjectRef& ref, float height);
    // The queue a manual spawner of the renderer reads, or null.
    std::vector<SpawnRequest>* requests(GameObject* object, const qb::ObjectRef& renderer,
                                        const qb::ObjectRef& modifier);
    ModifierControl& control(GameObject* generator);
    // The control of the instance's generator m.
    ModifierControl& control_of(ParticleInstance& inst, std::size_t m);
    void set_spawning(GameObject* object, bool on);
    void set_generator_spawning(const qb::ObjectRef& generator, const GameObject* object, bool on);
    void set_generator_size_multiplier(const qb::ObjectRef& generator, const GameObject* object, float value);
    static bool live(const qb::ParticleRendererDef& def) { return def.generator.ref && def.image; }
    // Modifier values read the run-time values that the referenced objects'
    // parents hold; an empty function for a null object.
    qb::ValueResolver live_values(const GameObject* object) const;
    std::string debug_counts() const;
    void forget_destroyed();
    // Whether the world step steps the object's particles and trails.
    bool shown(const GameObject* object) const;

    // ---- sparks, trails, trailers -------------------------------------------

    void step_sparks();
    void step_trails(const std::vector<GameObject*>& scene);
    void set_trail_enabled(GameObject* streamer, bool on);
    AttackTrailer* trailer(GameObject* fighter, int limb);
    AttackTrailer* trailer_of(const GameObject* object);
    void tick_trailers(GameObject* fighter);
    void process_trailers();

    // ---- records the renderer and the natives read ---------------------------

    // Count of this system's draws of the game's random generator: tests
    // check the order and number of draws against it.
    std::uint64_t random_draws() const { return draws_; }
    const ParticleOptions& options() const { return options_; }
    World& world() const { return world_; }

    std::map<DataKey, Rgba> colour_overrides;  // a < 0 keeps the definition's alpha
    std::vector<std::unique_ptr<ParticleInstance>> instances;  // creation order, the draw order
    std::map<const GameObject*, ModifierControl> controls;
    std::map<const GameObject*, std::array<AttackTrailer, 4>>
        trailer_sets;  // left hand, right hand, left foot, right foot
    std::map<const GameObject*, LightState> light_states;
    std::vector<GameObject*> objects_to_destroy;
    std::vector<SparkEmitter> sparks;
    std::vector<std::unique_ptr<Trail>> trails;
    // Script handles of generator instances: (generator, actor) pairs. Per
    // world, so no handle or object outlives its world.
    std::map<std::uint32_t, std::pair<DataKey, GameObject*>> generator_instances;

    // The most particles one spawner brings to life in one step.
    static constexpr std::size_t kMaxBirths = 10000;
    // The most particles one instance holds alive: births stop there until
    // some die, so that an instance costs a bounded step whatever its
    // spawners' number, rates and lives. Births come before the step's
    // deaths: twice the birth cap lets a spawner at that cap whose particles
    // live less than a step bear its cap in every step.
    static constexpr std::size_t kMaxParticles = 2 * kMaxBirths;
    // The deepest a lightning bolt is split.
    static constexpr int kMaxBoltDepth = 16;

private:
    // A definition as read, and the same under the simulation's names.
    struct RendererEntry {
        qb::ParticleRendererDef def;
        RendererSettings settings;
    };
    struct StreamerEntry {
        qb::PointStreamerDef def;
        StreamerSettings settings;
    };
    struct Births;
    struct ObjectRenderers {
        std::vector<const qb::ParticleRendererDef*> defs;
        std::vector<ParticleInstance*> instances;  // beside defs, filled as the step meets them
        // The object's entry of the streamer lists, once the step has asked
        // for it (both entries go together when the object is destroyed).
        const std::vector<const StreamerSettings*>* streamers = nullptr;
        // The trail of each streamer, as trail_index_ had them while no
        // trail went (trails_serial_).
        std::vector<Trail*> trails;
        std::uint64_t trails_serial = 0;
    };
    // The object's entry, its renderers found when it is new.
    ObjectRenderers& renderer_list(GameObject* object);
    // The objects of a scene that may carry renderers or streamers, in
    // scene order: its actors of a file, less those known to carry
    // neither. What each carries is read in the step, from its entry once
    // it has one.
    struct Emitter {
        GameObject* object = nullptr;
        ObjectRenderers* list = nullptr;
    };
    struct Emitters {
        bool valid = false;
        std::vector<GameObject*> scene;  // what they were picked from
        std::uint64_t world_serial = 0;
        std::uint64_t lists_serial = 0;
        std::vector<Emitter> emitters;
    };
    // A shown object's streamers, found in the step for the trails.
    struct Trailing {
        GameObject* object = nullptr;
        float now = 0;
        const std::vector<const StreamerSettings*>* streamers = nullptr;
        ObjectRenderers* list = nullptr;  // the object's entry, when the step had it
    };
    struct Bolt;
    // What live_values() answers, for one generator and one step, without
    // allocating once its list has grown: each reference is resolved once.
    struct LiveLookup {
        const ParticleSystem* system = nullptr;
        const GameObject* object = nullptr;
        std::vector<std::pair<DataKey, const GameObject*>> resolved;
        std::optional<float> operator()(const qb::ObjectRef& ref);
    };
    // The value the parent of a referenced object holds under its name.
    std::optional<float> held_value(const GameObject* referent) const;
    // A modifier of every step, ready for the pass over the particles.
    struct PreparedModifier {
        const ModifierSettings* s;
        qb::ValueResolver values;  // made once per modifier and step
        // Wind: the part of the velocity that goes; Gravity: the fall in the
        // step; a fixed Rotator of mode 1: its turn in the step.
        float k = 0;
        float c = 0, sn = 0;  // MomentumAndAcceleration 3: the swirl's turn
        // Rotator, Miscellaneous*Functions: a value the same at every age,
        // worked out once.
        bool fixed = false;
        float value = 0;
    };

    float random();
    void trace_instances();
    void trace_trailers();
    void create_modifiers(ParticleInstance& inst);
    void prepare_placement(ParticleInstance& inst);
    Vec3 object_velocity(GameObject* object);
    void run_spawner(ParticleInstance& inst, std::size_t m, float now);
    void manual_spawn(ParticleInstance& inst, std::size_t m, float now);
    void emit(ParticleInstance& inst, std::size_t m, Births& births);
    void burst(ParticleInstance& inst, std::size_t m, Births& births);
    void lay_beam(ParticleInstance& inst, std::size_t m, Births& births);
    void all_vertices(ParticleInstance& inst, std::size_t m, Births& births);
    void place_births(ParticleInstance& inst, std::size_t m, Births& births);
    bool place_on_mesh(ParticleInstance& inst, std::size_t m, Particle& p);
    void follow_target(ParticleInstance& inst, std::size_t m);
    void lay_bolt(ParticleInstance& inst, std::size_t m, std::size_t p, const Vec3& target, Births& births);
    void place(const ParticleInstance& inst, Particle& p, const Vec3& local) const;
    void birth_pass(ParticleInstance& inst);
    void set_up_triangles(ParticleInstance& inst);
    void age_move_and_modify(ParticleInstance& inst);
    void prepare_modifiers(ParticleInstance& inst, float first_age);
    void apply_modifiers(std::span<Particle> run, const ParticleInstance& inst) const;
    void kill_with_particles(ParticleInstance& inst);
    void step_spark(SparkEmitter& e, float now);
    void make_spark(Spark& s, const SparkEmitter& e, const qb::Transform& t);
    void tick_spark(SparkEmitter& e);
    const std::vector<const StreamerSettings*>& streamers_of(GameObject* object);
    const StreamerSettings& streamer(const qb::ObjectRef& ref);
    void step_trail(Trail& trail, GameObject* object, float now);
    // The trails of shown objects, each with its scene time.
    void step_trails(const std::vector<Trailing>& shown);
    void make_trailer_set(GameObject* fighter);
    void report_unreadable(const qb::ObjectRef& ref, const std::exception& e);

    World& world_;
    ParticleOptions options_;
    std::uint64_t draws_ = 0;

    std::map<DataKey, std::unique_ptr<RendererEntry>> renderer_definitions_;
    std::unordered_map<const GameObject*, ObjectRenderers> renderer_lists_;
    // The lists of a step, kept for the next one.
    std::vector<GameObject*> scene_buffer_;
    std::vector<Trailing> trailing_buffer_;
    // The emitters of the last step's scene, picked again when the scene,
    // the world's serial or any object's entry changed.
    Emitters emitters_;
    std::vector<PreparedModifier> prepared_;  // prepare_modifiers()'s, kept for the next
    std::vector<LiveLookup> lookups_;  // prepare_modifiers()'s, one per modifier
    // Moves whenever an entry of renderer_lists_ is made, grows, learns its
    // streamers or goes: what the emitters were picked by.
    std::uint64_t lists_serial_ = 0;
    // Each instance by (object, definition), and the instances of an object
    // in creation order: the step finds them without scanning the list.
    std::map<std::pair<const GameObject*, const qb::ParticleRendererDef*>, ParticleInstance*> instance_index_;
    std::unordered_map<const GameObject*, std::vector<ParticleInstance*>> object_instances_;
    std::map<const GameObject*, bool> spawning_switches_;
    std::map<std::pair<DataKey, const GameObject*>, bool> generator_switches_;
    std::map<std::pair<DataKey, const GameObject*>, float> size_multipliers_;
    std::map<const GameObject*, AttackTrailer*> trailer_index_;
    // The world frame at which each fighter's trailers were last processed:
    // the trailers of a fighter that stopped ticking age by world ticks.
    std::map<const GameObject*, std::uint32_t> trailer_frames_;
    std::map<DataKey, std::unique_ptr<StreamerEntry>> streamer_definitions_;
    std::unordered_map<const GameObject*, std::vector<const StreamerSettings*>> streamer_lists_;
    std::map<std::pair<const GameObject*, const qb::PointStreamerDef*>, Trail*> trail_index_;
    std::uint64_t trails_serial_ = 1;  // moves whenever a trail goes
    std::map<const GameObject*, bool> trail_switches_;
    std::vector<DataKey> unreadable_;  // renderer objects reported once as unreadable
    std::uint64_t destroy_serial_seen_ = ~std::uint64_t(0);
    std::uint64_t controls_generation_ = 1;  // moves whenever controls are dropped
};

// The current scene time of the clock in use, as a float.
float scene_time_ms(const World& world);

}  // namespace game
