#pragma once
// One game object: a row of an objects file brought to life, or an object
// made at run time. One plain record carries the fields of every kind of
// object (actors, fighters, creatures, affectors, animation users, copies);
// most fields mean something for only some kinds. Records live in the
// world's arena, never move and are never freed before the world ends, so
// the plain pointers between them stay valid, to destroyed objects too.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "assets/anim.h"
#include "assets/scene.h"
#include "data/scene.h"

namespace game {

struct Brain;
struct Pilot;
struct GameObject;

using Vec3 = std::array<float, 3>;

// The user's held actions, in binding order.
struct Input {
    enum Flag { kUp, kDown, kLeft, kRight, kLeftPunch, kRightPunch, kLeftKick, kRightKick, kJump, kEvade,
                kDuck, kCount };
    std::array<bool, kCount> flags{};

    bool operator[](std::size_t i) const { return flags[i]; }
    bool& operator[](std::size_t i) { return flags[i]; }
    void clear() { flags.fill(false); }
    friend bool operator==(const Input&, const Input&) = default;
};

// A fighter's movement numbers: 54 slots of 32 bits, mostly floats.
struct FighterStats {
    static constexpr std::size_t kSlots = 54;
    std::array<std::uint32_t, kSlots> slots{};

    FighterStats();  // the table a fighter has until its data gives one
    float f(std::size_t i) const;
    void set_f(std::size_t i, float v);
    friend bool operator==(const FighterStats&, const FighterStats&) = default;
};

// What a fighter's pose is made from: its bank, sequences and times as they
// stood when the skeleton was posed.
struct PoseSource {
    const qb::AnimBank* bank = nullptr;  // null: the pose is made already
    bool blending = false;
    std::int32_t sequence = -1;  // the sequence, or the one blended to
    std::int32_t from = -1;      // the sequence blended from
    float time = 0.0f;           // the sequence's time, or the one blended to's
    float from_time = 0.0f;
    float weight = 0.0f;  // of the blend, clamped
};

// Source object -> its copy, shared by every object of one copy operation.
using CopyMap = std::unordered_map<const GameObject*, GameObject*>;

// A script handler: the brain that registered it and the method handle.
using BrainHandler = std::pair<Brain*, std::uint32_t>;

// What the scene rule reads of an object's world, and the counts of the
// changes that the world's kept walks and searches are valid for. Every
// object a world makes points at its world's; an object made outside any
// world (a test's) has none, and sees the high detail and counts nothing.
struct SceneRules {
    // The detail level: it picks the actor flag bit that makes an actor
    // active and visible. World::set_high_detail is its one setter.
    bool high_detail = true;
    // Changes of the flags that decide what is in the scene (listed,
    // inactive): the affector list and the scene walk are rebuilt when it
    // moved, so a flag changed in place shows at once.
    std::uint64_t flag_changes = 0;
    // Edits of the trees: tree_changed(), each new object and each rename.
    // What a search below an object found by name still stands while this
    // has not moved.
    std::uint64_t tree_edits = 0;
};

// One of those flags: a bool whose every change is counted in its object's
// world, through the object's setters.
class SceneFlag {
public:
    constexpr explicit SceneFlag(bool on) : on_(on) {}
    SceneFlag(const SceneFlag&) = default;  // a copy is a new object, which the world counts itself
    SceneFlag& operator=(const SceneFlag&) = delete;
    constexpr operator bool() const { return on_; }

private:
    friend struct GameObject;
    // Whether it changed.
    bool set(bool on) {
        const bool changed = on != on_;
        on_ = on;
        return changed;
    }
    bool on_;
};

// A number for one walk over objects, which marks those it reaches in their
// walk_mark: a mark equal to it means reached by this walk. Walks that use
// it must not nest.
std::uint64_t new_object_walk();

struct GameObject {
    // First what the walks over the scene and over the fighters read of
    // every object they pass, together, so that a walk over thousands of
    // objects touches a cache line or two of each rather than a handful.
    std::uint32_t handle = 0;  // script address of the object's 256-byte block
    std::uint32_t actor_flags = 6;
    GameObject* parent = nullptr;
    std::vector<GameObject*> children;
    // The walk over objects that reached the object last (see
    // new_object_walk): a visited mark that costs no set.
    mutable std::uint64_t walk_mark = 0;
    // The marking of the branches that hold some objects (see
    // World::scene_objects_within) that reached the object last, and how
    // many of its children it marked.
    std::uint64_t branch_mark = 0;
    std::uint32_t branch_children = 0;
    // The node the affector walk's last build gave the object, and that
    // build's number (see World::walk_affectors): an index that costs no
    // table.
    std::uint32_t affector_node = 0;
    std::uint64_t affector_node_build = 0;
    std::uint64_t destroyed = 0;  // 0 while alive, else the serial of the destroy call
    std::int32_t team = -1;
    bool is_actor = false;
    SceneFlag listed{true};
    SceneFlag inactive{false};
    SceneFlag listed_2{false};
    // The rules of the world that made the object; null outside a world.
    SceneRules* rules = nullptr;
    void set_listed(bool on) { counted(listed.set(on)); }
    void set_inactive(bool on) { counted(inactive.set(on)); }
    void set_listed_2(bool on) { counted(listed_2.set(on)); }
    // The actor flag bit that counts as present at the world's detail.
    // Inline, as level_visible is: the walks over the scene ask them of
    // every object.
    std::uint32_t detail_bit() const { return !rules || rules->high_detail ? 4u : 2u; }
    bool template_root = false;  // root of a tree made straight from data; never in the scene
    bool has_fighter_stats = false;  // the object is a fighter
    bool fighter_linked = false;
    std::string class_path;
    const qb::ObjectsFile* file = nullptr;  // null for objects made at run time
    std::uint32_t index = 0;
    std::string name;
    std::vector<GameObject*> model_objects;
    qb::Transform local;
    bool rendered = true;
    bool path_driven = false;  // placed by a stream player's path; the game view reads it
    std::uint32_t actor_value = 2;
    bool follow_position = true;
    bool follow_rotation = true;
    Brain* brain = nullptr;  // the first brain
    const qb::AnimBank* anim_bank = nullptr;
    std::int32_t anim_sequence = -1;
    float anim_time = 0.0f;
    bool anim_prelude = false;
    float anim_prelude_time = 0.0f;
    std::array<float, 9> anim_turn{1, 0, 0, 0, 1, 0, 0, 0, 1};
    bool pose_valid = false;
    // The pose of the last posing, made when first read (World::pose_of):
    // most steps pose a skeleton whose pose no one reads.
    std::vector<qb::Transform> pose;
    float anim_turn_rate = 0.0f;
    bool jump_flag = false;
    Vec3 last_surface_velocity{};
    std::int32_t blend_from_sequence = -1;
    float blend_from_time = 0.0f;
    std::int32_t blend_to_sequence = -1;
    float blend_to_time = 0.0f;
    bool anim_blending = false;
    std::uint32_t anim_activations = 0;
    bool fighter_ready = false;
    bool user_input = false;
    Pilot* pilot = nullptr;
    float pilot_phase = 0.0f;
    std::uint32_t orientation_block = 0;
    GameObject* last_actor_hit_by = nullptr;
    std::int32_t invulnerable_frames = 0;
    std::uint32_t tick_count = 0;
    void* hooked_state = nullptr;  // the script state the state hooks last ran for
    bool creature_registered = false;
    bool monitors_registered = false;
    // The fighters linked with this one (handles, in link order). Links
    // made since the world last looked are in its log only, and join the
    // list when it is read (World::opponents): a crowd entering the scene
    // costs one log entry per fighter, not a list entry per pair.
    std::vector<std::uint32_t> opponents;
    std::uint32_t opponents_seen = 0;  // entries of the world's link log taken into `opponents`
    std::uint32_t fighter_slot = ~0u;  // position in World::fighters(), ~0u when not there
    std::uint32_t linked_since = ~0u;  // the first link of the log that finds it linked
    // The "Pelvis" focal_point() found under the fighter, and the count of
    // tree edits it was found at: good while no object has been made,
    // renamed or moved in the tree since (a copy is made after a count).
    mutable const GameObject* found_pelvis = nullptr;
    mutable std::uint64_t found_pelvis_edits = ~std::uint64_t(0);
    bool reference_created = false;
    std::int32_t user_index = -1;
    float movement_speed_multiplier = 1.0f;
    float turn_speed_multiplier = 1.0f;
    std::uint32_t faction = 0;
    std::uint16_t direction_bits = 0;
    Vec3 momentum{};
    float gravity_multiplier = 1.0f;
    float gravity_recover = 1.0f;
    float traction = 1.0f;
    bool on_floor = false;
    float turn_rate = 0.0f;
    float move_speed = 0.0f;
    std::uint8_t shape = 0;  // affector shape: 0 none, 1 sphere, 2 cone, 3 mesh, 4 box
    std::array<float, 6> box{};
    qb::ObjectRef mesh;
    std::uint32_t groups = 0;
    bool gui = false;
    std::int32_t gui_layer = 0;
    std::array<float, 2> sphere{};  // hotspot, falloff
    std::array<float, 6> cone{};
    GameObject* assigned_owner = nullptr;
    GameObject* owner = nullptr;
    GameObject* component_of = nullptr;
    GameObject* data_owner = nullptr;
    bool owner_resolved = false;
    bool can_encompass = false;
    bool swept = false;
    Vec3 last_position{};
    bool find_encompasser = false;
    GameObject* encompasser = nullptr;
    bool encompasser_resolved = false;
    std::int32_t rate_cache = -1;
    bool physics_enabled = true;
    bool is_copy = false;
    GameObject* copy_of = nullptr;
    std::shared_ptr<CopyMap> copy_map;
    std::uint64_t copy_serial = 0;
    bool copy_root = false;
    bool unlisted_copy = false;
    // Set on the run-time copies that spawning natives make (and copied with
    // them): a rewind removes those first seen after the time it went back to.
    bool instance_mark = false;
    GameObject* image = nullptr;  // the data object a copy stands for
    GameObject* replaced_by = nullptr;
    std::uint64_t replace_serial = 0;
    GameObject* instance_image = nullptr;
    bool has_instance_image = false;
    GameObject* image_filter = nullptr;
    std::vector<std::pair<const qb::ObjectsFile*, std::uint32_t>> filtered_images;
    std::vector<qb::ObjectRef> executor_properties;
    bool executorless = false;
    std::uint32_t creation_time = 0;
    float danger = 0.0f;
    float danger_extent = 0.0f;
    std::int32_t anim_channel = -2;
    bool manager_driven = false;
    std::uint32_t world_slot = 0;  // handle + 112: the world-position area of the block
    std::uint32_t local_slot = 0;  // handle + 128: the local-position area

    // Fields that the object carries for the simulation around the world
    // runtime: collision and forces, AI, the game view, sessions, replay.
    std::uint64_t affector_number = 0;  // place in the affector list, 0 when none
    std::uint32_t affector_flags = 0;
    float danger_delay = 0.0f;
    bool skip_friction = false;
    bool moved = false;
    bool mesh_excluded = false;
    bool mesh_properties_disabled = false;
    bool fighter_placed = false;
    bool computer_controlled = false;  // control handed to the computer
    bool prepared = false;             // its branch was prepared for entering a scene
    std::uint32_t tick_base = 0;       // scene time the creature's tick count counts from
    bool player = false;               // its scripts read the world's input flags
    Input default_input;
    GameObject* executor_owner = nullptr;
    const void* input_bank = nullptr;  // the input-requirement table of a fighter
    float fov_override = 0.0f;         // a camera's field of view, degrees; 0 none
    GameObject* model_owner = nullptr;  // an image's creature
    std::vector<qb::ObjectRef> scaled_images;
    std::array<std::uint32_t, 3> ai_stamps{};  // scene times the AI keeps per creature
    std::array<float, 4> analog_axes{};  // a controller's accumulated axis movement
    std::uint8_t orientation_code = 8;  // a controller's propulsion direction: 0..7, 8 none

    // --- sessions ---
    // Made as a session's root: only such objects need the session list
    // searched when a native looks for its session.
    bool session_root = false;

    // --- ai and combat ---
    // One order of the creature's command queue.
    struct Command {
        std::uint32_t id = 0;
        std::int32_t kind = 0;
        std::uint32_t target = 0;
        float priority = 0.0f;
        Vec3 point{};
        float range = 0.0f;
        Vec3 waypoint{};
        float distance = 0.0f;
        float weight = 1.0f;
        std::uint32_t age = 0;
    };

    // The fields only creatures, fighters and animation managers use, kept
    // apart: most objects are parts of a model and never write them, so
    // their records stay small. Made on the first write (creature_mut); until
    // then creature() reads the defaults below.
    struct CreaturePart {
        FighterStats fighter_stats;
        std::vector<BrainHandler> state_hooks;
        PoseSource pose_source;
        std::vector<qb::Transform> prelude_pose;
        const qb::AnimBank* manager_bank = nullptr;
        std::vector<GameObject*> manager_channels;  // per channel of manager_bank, the bound object
        std::vector<qb::Transform> manager_from;
        std::vector<qb::Transform> manager_to;
        std::vector<Command> commands;
        std::vector<std::uint64_t> command_order;
        bool commands_changed = true;
        bool reselect_command = false;
        std::uint32_t next_command_id = 1;
        std::uint32_t ticks_since_issue = 0;
        std::int32_t forget_mode = -1;
        std::int32_t issued_since_trim = 0;
        std::uint32_t selected_command = 0;
        float selected_value = 0.0f;
        std::uint32_t active_command = 0;
        std::vector<std::uint32_t> alternate_commands;
        std::int32_t command_counter = 0;
        bool executor_acted = true;
        std::uint32_t attack_hook = 0;
        std::uint32_t acquire_hook = 0;
        std::uint32_t move_to_hook = 0;
        std::uint32_t look_at_hook = 0;
        std::uint32_t move_to_vector = 0;
        std::uint32_t look_at_vector = 0;
        std::uint16_t guard_mask = 0xF01F;  // one bit per 22.5-degree sector that blocks
        float own_interest = 0.0f;
        bool own_interest_read = false;
        std::uint32_t interest_time = 0;
        float global_interest = 1.0f;
        std::uint32_t current_target = 0;
        std::uint32_t target_evaluated = 0;
        std::uint32_t target_since = 0;
        float attack_range_scale = 1.0f;
        float attack_range_jitter = 1.0f;
        std::array<float, 22> attack_usage{};
        std::int32_t attack_usage_epoch = 0;
        // On pilot objects.
        std::uint32_t best_enemy = 0;
        float best_enemy_since = 0.0f;
        float quality_degradation = 0.0f;
        float attack_priority = 0.0f;
        std::vector<std::uint32_t> love;
        std::vector<std::uint32_t> hate;
        std::uint32_t momentum_vector = 0;  // script block the "Momentum" native answers
        GameObject* last_actor_hit = nullptr;
        std::uint32_t guide_mode = 0;  // 0 none, 1 last actor hit, 2 last actor hit by, 3 best melee target
        std::int32_t guide_frames = 0;
        float guide_rate = 0.0f;
        GameObject* left_carryable = nullptr;
        GameObject* right_carryable = nullptr;
    };
    // What creature() reads of an object that has no part.
    static const CreaturePart kNoCreaturePart;

    // Reads: never make the part. Inline, one pointer test: the AI and
    // fighter ticks read through it.
    const CreaturePart& creature() const { return creature_.p ? *creature_.p : kNoCreaturePart; }
    // Writes: make the part, with the defaults, when the object has none.
    // The making is out of line, so that the test inlines where it is used.
    CreaturePart& creature_mut() {
        if (!creature_.p) [[unlikely]]
            return make_creature_part();
        return *creature_.p;
    }
    bool has_creature_part() const { return bool(creature_.p); }

    GameObject() = default;
    GameObject(const GameObject&) = default;  // the copy gets its own part, equal to the source's
    GameObject& operator=(const GameObject&) = delete;

    // The class test: the class path is `path` or lies below it. Inline:
    // the systems ask it of every object they pass, mostly with a constant.
    bool is(std::string_view path) const {
        const std::size_t n = path.size();
        return class_path.size() >= n && std::string_view(class_path.data(), n) == path &&
               (class_path.size() == n || class_path[n] == '\\');
    }
    // The placement in the world, through the nearest actor ancestor.
    qb::Transform world() const;

private:
    CreaturePart& make_creature_part();
    void counted(bool changed) {
        if (changed && rules) ++rules->flag_changes;
    }

    // The part an object owns: a copy of the object copies the part.
    struct OwnedPart {
        std::unique_ptr<CreaturePart> p;
        OwnedPart() = default;
        OwnedPart(const OwnedPart& other) : p(other.p ? std::make_unique<CreaturePart>(*other.p) : nullptr) {}
        OwnedPart& operator=(const OwnedPart&) = delete;
    };
    OwnedPart creature_;
};

// Whether the object is in the visible scene now.
bool in_scene(const GameObject* object);

// The construction of one tree level: the child's actor part passes the
// per-level scene rule (listed, the detail bit, no "Folder" parent).
inline bool level_visible(const GameObject& child) {
    if (!child.is_actor) return true;
    if (!child.listed && !child.listed_2) return false;
    if (!(child.actor_flags & child.detail_bit())) return false;
    // As a view, the length is compared first: most parents' class paths
    // differ in length, and then no bytes are compared.
    return !(child.parent && std::string_view(child.parent->class_path) == "Folder");
}

// Turns an actor about its up axis by theta, keeping its position (the turn
// natives and the AI's guidance turn fighters so).
void turn_by_radians(GameObject& actor, float theta);

}  // namespace game
