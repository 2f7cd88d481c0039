#pragma once
// The world of one running game. It owns the simulation and nothing else:
// the loaded data, the script memory, the object arena and store, the
// brains, the clocks and periodic jobs, the native registry, the settings
// map, the random generator and the simulation systems (forces, simple
// physics, navigation, combat, particles, the observer, the impulses). What
// it needs of the layers above it, it asks through its ports (ports.h) and
// hook slots; window, sound and menu state belongs to the front end and to
// those ports. Members are declared in construction order; destruction runs
// the other way, except that the destructor resets the systems first (they
// may touch objects).
#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "assets/anim.h"
#include "data/scene.h"
#include "game/world/arena.h"
#include "game/world/fighter_records.h"
#include "game/world/function_ref.h"
#include "game/world/game_object.h"
#include "game/world/handle_index.h"
#include "game/world/native_call.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "vm/memory.h"
#include "vm/options.h"
#include "vm/script.h"

namespace qb {
struct Font;
}

namespace game {

class ParticleSystem;
class ForceSystem;
class MusicSystem;
class SimplePhysicsSystem;
class ObserverSystem;
class ImpulseRobot;
class Navigation;
class NeedSystem;
class StreamPathCache;
struct SessionState;
struct CombatState;
struct CollisionState;

// One step of a move's input sequence.
struct InputRequirement {
    std::uint16_t buttons = 0;
    std::uint16_t mask = 0;
    std::uint16_t directions = 0;
    std::uint16_t min_start = 0;
    std::uint16_t min_end = 0;
    std::uint16_t max_start = 0;
    std::uint16_t max_end = 0;
    friend bool operator==(const InputRequirement&, const InputRequirement&) = default;
};

using InputBank = std::map<std::string, std::vector<InputRequirement>>;

// One change of the user's input state.
struct InputRecord {
    std::uint16_t buttons = 0;
    std::uint16_t direction = 0;
    std::uint32_t tick = 0;
};

using DataRow = std::pair<const qb::ObjectsFile*, std::uint32_t>;

// Sizes of the two reservations; tests ask for small ones.
struct WorldLimits {
    std::uint32_t script_memory = vm::Memory::kWorldSize;
    std::uint64_t arena = ObjectArena::kWorldSize;
};

// What a run gives its world at construction: read once by the front end
// from the command line and the environment, never through them afterwards.
struct WorldOptions {
    std::vector<std::filesystem::path> addons;  // TARNEK_ADDONS, then each --addon
    bool all_ai = false;                         // TARNEK_ALL_AI: nothing becomes user-controlled
    std::uint32_t seed = 1;                      // the random generator's first state
    vm::Options vm{};                            // what every brain's executor runs and traces
    bool high_detail = true;                     // the detail level it starts at
};

class World : public vm::Host {
public:
    using ObjectStore = std::deque<GameObject, ArenaAllocator<GameObject>>;

    struct SceneClock {
        std::uint32_t ms = 0;
        double rate = 1.0;
        float fraction = 0.0f;
        bool started = false;
        bool pausable = false;
        bool pause_exempt = false;
        bool temporal_master = false;
        bool running = false;
        double speed = 1.0;
        double target_speed = 1.0;
        double speed_change = 0.0;
        double hold_ms = 0.0;
        double carry = 0.0;
        double pass_ms = 0.0;
        std::uint32_t last_real_ms = 0;
        std::uint32_t initial_ms = 0;
    };

    // One periodic job.
    struct Temporal {
        enum Kind : int { kCreature = 0, kBrain = 1, kTester = 2, kInput = 3, kMonitor = 4 };
        int kind = 0;
        std::uint32_t handle = 0;
        Brain* brain = nullptr;
        friend bool operator==(const Temporal&, const Temporal&) = default;
    };

    // The jobs that share a period, a layer and a clock.
    struct TemporalSet {
        std::uint32_t period = 0;
        std::uint32_t due = 0;
        int layer = 0;  // 0 the scene layer, 1 and 2 the GUI layers
        GameObject* clock = nullptr;
        std::vector<Temporal> jobs;
    };

    struct ObjectValue {
        std::uint32_t word = 0;
        std::string text;
        std::vector<std::uint32_t> references;
    };

    using SoundRequest = game::SoundRequest;

    struct IncidentRecorder {
        struct Incident {
            std::uint32_t time = 0;
            std::uint32_t kind = 0;
        };
        std::uint32_t time_threshold = 100;
        std::uint32_t keep_ms = 300000;
        std::vector<Incident> incidents;
    };

    struct RulesDisplay {
        std::string task;
        GameObject* session_root = nullptr;
        bool may_continue = true;
        bool continue_requested = false;
        bool shown = false;
    };

    struct Primitive {
        enum Kind : std::int32_t { kText = 0, kQuad = 1, kStatusBar = 2 };
        Kind kind = kText;
        GameObject* generator = nullptr;
        std::string text;
        float x = 0.0f, y = 0.0f, z = 0.0f;
        float height = 0.05f;
        std::array<float, 4> color{1.0f, 1.0f, 1.0f, 1.0f};
        std::uint8_t overlay = 0;
        std::uint8_t shadow = 0;
        std::uint8_t center_horizontal = 0;
        std::uint8_t snap_right = 0;
        std::uint8_t in_game_font = 0;
        std::int32_t sort_value = 0;
        GameObject* texture = nullptr;
        std::array<float, 4> uv_box{0.0f, 0.0f, 1.0f, 1.0f};
        std::array<float, 4> position_box{};
        std::uint8_t additive = 0;
        std::uint8_t modulate = 0;
        float value = 0.0f;
        std::uint8_t bottom_to_top = 0;
    };

    explicit World(const std::filesystem::path& folder, WorldLimits limits = {}, const WorldOptions& options = {});
    ~World() override;
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // ---- the detail level and the change counts ---------------------------

    // The detail level decides which actors, affectors and periodic jobs
    // exist; the menus and the front end set it.
    bool high_detail() const { return rules_.high_detail; }
    void set_high_detail(bool on) { rules_.high_detail = on; }
    // The actor flag bit that counts as present at this detail level.
    std::uint32_t detail_bit() const { return rules_.high_detail ? 4u : 2u; }
    // Changes of the scene flags of this world's objects.
    std::uint64_t scene_flag_changes() const { return rules_.flag_changes; }
    // Edits of this world's trees (see SceneRules).
    std::uint64_t tree_edits() const { return rules_.tree_edits; }
    void tree_edited() { ++rules_.tree_edits; }

    // ---- members, in construction order ----------------------------------

    Input input;
    InputBank input_requirements;
    InputBank input_requirements_2;
    std::vector<InputRecord> input_history;
    std::map<std::uint32_t, const std::vector<InputRequirement>*> requirements_by_id;
    std::map<DataRow, std::unique_ptr<qb::AnimBank>> anim_bank_cache;
    float time_scale = 1.0f;
    double seek_ms = 0.0;
    bool paused = false;
    bool restoring_states = false;
    std::vector<std::uint32_t> delta_creatures;
    std::array<std::uint32_t, 2> gui_ms{};
    std::array<std::uint32_t, 2> gui_real_ms{};
    bool in_render_tick = false;
    std::function<float(float x, float z, float top)> floor;
    std::function<bool(const Vec3& a, const Vec3& b)> segment_blocked;
    // While a SightHold lives, its owner moves nothing between its sight
    // queries, and segment_blocked may keep what it found of the blockers
    // (which are present, where they stand) from one query to the next. The
    // serial tells one hold from the next.
    std::uint32_t sight_holds = 0;
    std::uint64_t sight_hold_serial = 0;
    std::vector<std::string> script_errors;
    // The errors among script_errors that were a data file failing to read
    // (a qb::FormatError): automated runs in which any happened end with
    // exit code 1.
    std::uint32_t data_errors = 0;
    // Appends a caught error's line to script_errors and counts it in
    // data_errors when it was a data file's.
    void log_error(std::string line, const std::exception& error);
    // One "warning: " line on standard error per distinct text (qb::World::warn).
    void warn(const std::string& text) const { data.warn(text); }
    // The classes compiled from behaviors' source, and each behavior's
    // class as read for its brains, which all of them share.
    std::map<DataRow, std::shared_ptr<const vm::VMClass>> compiled_classes;
    std::map<DataRow, vm::ClassCode> class_codes;
    // The instance data size of each behavior's class as brains loaded it:
    // the same row gives the same class, and finding the size decodes all
    // of its code.
    std::map<DataRow, std::uint64_t> instance_sizes;
    std::vector<std::shared_ptr<SessionState>> sessions;
    // update_session's snapshot of `sessions`, kept so a step allocates
    // nothing for it; empty between updates.
    std::vector<std::shared_ptr<SessionState>> sessions_updating;
    std::shared_ptr<SessionState> current_session;
    float mouse_x = 0.5f;
    float mouse_y = 0.5f;
    float aspect_ratio = 1.3333334f;
    std::map<std::string, std::string> settings;
    std::map<const GameObject*, std::vector<BrainHandler>> event_handlers;
    std::function<GameObject*(const qb::ObjectRef&)> fighter_factory;
    std::function<void(GameObject*, int)> slot_hook;
    std::map<const GameObject*, RulesDisplay> rules_displays;
    std::int32_t ai_difficulty = 0;
    CrtRandom random;  // the game's generator: its draws are this world's alone
    // Names are found by view (std::less<>): a script's name is read where it lies.
    std::map<const GameObject*, std::map<std::string, ObjectValue, std::less<>>> object_values;
    // Where the natives' reads found a name of a live object's own values,
    // by object and the address of the script's name (natives_values.cpp).
    // An entry leaves the map only when destroy() takes its object's values,
    // and a destroyed object stays destroyed: while the object lives, the
    // entry remembered is the one a look-up would find.
    struct ValueMemo {
        const GameObject* object = nullptr;
        std::uint32_t address = 0;
        std::string name;
        ObjectValue* value = nullptr;  // null: nothing remembered
    };
    std::array<ValueMemo, 32>& value_memos() { return caches_.value_memos; }
    std::vector<GameObject*> scene_roots;
    // The queue of scene_objects' walk, as runs of objects that lie in
    // scene_roots and in children lists, kept from walk to walk.
    using ObjectRun = std::pair<GameObject* const*, GameObject* const*>;
    // The last full walk and what it was made from: while none of these
    // moved, the same walk would give the same list. The tree changes with
    // tree_changed() (moves, destroys), new objects and the roots; what the
    // walk tests of each object with the scene flags, the detail switch and
    // destroys (actor flags, the class paths and handles are set when an
    // object is made).
    struct SceneWalk {
        bool made = false;
        std::uint64_t generation = 0;
        std::uint64_t flag_changes = 0;
        std::uint64_t serial = 0;
        std::size_t objects = 0;
        bool high_detail = false;
        std::vector<GameObject*> roots;
        std::vector<GameObject*> list;
        std::uint64_t walks = 0;  // the walk's number
    };
    // What create() found for the last few names, and the naming serial of
    // then: scripts ask for "Scene" every frame, and the first match lies
    // behind every data object of the store.
    struct Created {
        std::string name;
        GameObject* object = nullptr;
        std::uint64_t serial = 0;
    };
    std::uint64_t naming_serial_ = 1;  // objects made and renamed
    std::map<const GameObject*, GameObject*> scene_sessions;
    std::map<const GameObject*, Primitive> primitives;
    std::set<const GameObject*> screen_space_generators;
    std::map<std::uint32_t, GameObject*> orientations;
    std::map<const GameObject*, IncidentRecorder> incident_recorders;
    GameObject* music_player_actor_cache = nullptr;
    std::shared_ptr<ParticleSystem> particles;
    std::shared_ptr<ForceSystem> forces;
    std::shared_ptr<MusicSystem> music;
    std::shared_ptr<SimplePhysicsSystem> simple_physics;
    std::shared_ptr<CombatState> combat;
    // --- collision ---
    // Mesh shapes and other collision data read on first use (made by
    // collision_state, kept until the world ends).
    std::shared_ptr<CollisionState> collision;
    // The total danger at a world point; exclude's own sources left out. The
    // greatest contribution and its danger property go to the outputs given.
    float danger_at(const Vec3& point, const GameObject* exclude = nullptr, GameObject** greatest = nullptr,
                    float* greatest_level = nullptr);
    std::shared_ptr<ObserverSystem> observer;
    std::shared_ptr<ImpulseRobot> impulses;
    GameObject* renderer_camera = nullptr;
    std::uint64_t vcr_controls = 0;  // handle of the replay transport's controls object, 0 none
    bool vcr_active = false;
    std::shared_ptr<Navigation> navigation;
    GameObject* viewed_fighter = nullptr;
    std::map<DataRow, float> image_phases;
    std::map<DataRow, GameObject*> image_filters;
    std::set<DataRow> changed_images;
    std::uint32_t image_changes = 0;
    std::set<GameObject*> tracked_objects;
    std::vector<BrainHandler> render_handlers;
    std::vector<BrainHandler> delta_handlers;
    std::function<std::optional<Vec3>(const Vec3& a, const Vec3& b)> segment_hit;
    std::function<std::uint32_t()> realtime_clock;
    std::uint32_t last_key_ms = 0;
    bool network_session = false;  // set while a network session exists
    // The layers above the simulation, through their ports (ports.h): the
    // defaults answer as a single-player game without window, sound or menus.
    std::shared_ptr<ReplayPort> replay;
    std::shared_ptr<NetPort> network;
    std::shared_ptr<UiPort> ui;
    std::shared_ptr<SoundPort> sound;
    std::shared_ptr<RenderPort> renderer;
    std::deque<Pilot> pilots;              // the pilots of resources; never move
    // One record per fighter set up (the front end's fighter set-up), and
    // every standard input bank read for them: objects and scripts point
    // into them, so they never move and live as long as the world. The
    // banks are read once per fighter file and data serial, and shared by
    // every set-up of that fighter.
    struct FighterRecord {
        std::string name;  // the fighter's objects-file key
        GameObject* object = nullptr;
        Brain* brain = nullptr;
        std::shared_ptr<const qb::AnimBank> anim;
        std::shared_ptr<const InputBank> inputs;
        Brain* stats = nullptr;
    };
    std::deque<FighterRecord> fighter_records;
    struct FighterBanks {
        std::uint64_t data = 0;  // the data's serial when they were read
        std::shared_ptr<const qb::AnimBank> anim;
        std::shared_ptr<const InputBank> inputs;
    };
    std::map<std::string, FighterBanks> fighter_banks;
    std::deque<InputBank> standard_input_banks;

    // Members that the menus, the game view, replay and network play keep in
    // the world beside those above.
    bool all_ai = false;  // TARNEK_ALL_AI: nothing becomes user-controlled
    vm::Options vm_options;  // handed to every brain's executor
    std::map<const GameObject*, std::map<std::string, float>> named_floats;
    const InputBank* standard_input_bank = nullptr;
    std::uint64_t standard_input_bank_data = 0;  // the data's serial when it was read
    std::array<float, 2> mouse_motion{};  // relative motion, when `relative_mouse` is set
    bool relative_mouse = false;
    std::array<float, 2> mouse_axes{};  // accumulated by the front end for the AI
    bool commands_running = false;
    bool manual_observation = false;
    std::uint64_t observation = 0;
    bool page_change_requested = false;
    std::map<DataRow, GameObject*> model_image_owners;
    std::set<DataRow> instance_images;
    std::map<std::uint32_t, std::vector<std::uint32_t>> generic_event_lists;
    struct LocalUi {
        bool active = false;
        bool displayed = false;
    };
    std::map<const GameObject*, LocalUi> local_ui;

    // --- sessions ---
    // The session a script began during this tick (kept per world, never
    // process-wide); the session update makes it current and empties it.
    std::weak_ptr<SessionState> begun_session;
    bool begun_recorded = false;

    qb::World data;
    vm::Memory memory;
    ObjectArena arena;
    ObjectStore objects;
    HandleIndex by_handle;
    std::map<DataRow, GameObject*> by_source;
    std::map<std::string, std::uint32_t> strings;
    std::map<std::string, NativeBinding> natives;
    std::map<std::string, std::uint64_t> missing_natives;
    std::unordered_map<std::uint32_t, std::string> instances;
    std::vector<std::uint32_t> closed_instances;
    // The blocks made for frames' instance slots, by address, with their
    // lengths: a closed frame's blocks go back once no script keeps them.
    std::unordered_map<std::uint32_t, std::uint32_t> frame_blocks;
    std::set<GameObject*> activated;
    std::vector<Brain*> pending_brains;
    std::deque<std::unique_ptr<Brain>> brains;
    std::vector<Brain*> dead_brains;

    // --- native calls, script host, brains ---

    // One import of a loaded class bound to the registry.
    struct Bound {
        bool made = false;               // false: not yet looked up
        const NativeBinding* native = nullptr;  // null: nothing registered under key
        std::string key;                 // class name, "::", signature
        std::vector<NativeParam> params;
        bool vector_method = false;  // key begins "CObject::CVector::"
    };
    // A handle through which one script calls a behavior of another brain:
    // the address of a block of kInterfaceBlockSize bytes.
    static constexpr std::uint32_t kInterfaceBlockSize = 16;
    struct Interface {
        Brain* brain = nullptr;
        std::uint32_t behavior = 0;  // position in the brain's behavior list
        std::uint32_t global_id = 0;
    };

    // The bindings of a compiled class's imports, which every class loaded
    // from it reads: one slot per import, sized once (a native running may
    // bind more imports without moving the binding it runs under). The
    // table holds its compiled class, so that no class made later has that
    // address while the table is kept.
    struct BoundImports {
        std::shared_ptr<const vm::VMClass> compiled;
        std::vector<Bound> slots;
    };
    std::unordered_map<const vm::VMClass*, BoundImports> bound;
    Bound past_imports;  // what an index past a class's imports binds to
    std::unordered_map<std::uint64_t, std::map<std::uint32_t, int>> reference_sources;
    std::map<DataRow, std::uint32_t> behavior_ids;
    std::map<std::uint32_t, Interface> interfaces;
    std::map<std::pair<Brain*, std::uint32_t>, std::uint32_t> interface_ids;
    // brain_of by hash: natives ask it on every call, whatever the number of brains.
    std::unordered_map<const vm::Executor*, Brain*> brain_by_executor;

    // Native calls: the binding of an import, made on first use.
    Bound& bind(const vm::ScriptClass& cls, unsigned index);
    // Drops what the world keeps for a class that is going away.
    void forget_class(const vm::ScriptClass& cls);

    // vm::Host
    void intrinsic(vm::Executor& ex, std::uint32_t index, std::uint32_t frame) override;
    vm::DirectNative direct_native(const vm::ScriptClass& cls, std::uint32_t index) override;
    vm::NativeForm native_form(const vm::ScriptClass& cls, std::uint32_t index) override;
    vm::BoundNative bound_native(const vm::ScriptClass& cls, std::uint32_t index) override;
    void message(vm::Executor& ex, const std::string& text) override;
    std::uint32_t global_entry(vm::Executor& ex, std::uint32_t i) override;
    std::uint32_t behavior_global_id(vm::Executor& ex, std::uint32_t i) override;
    std::uint32_t global_reference(vm::Executor& ex, std::uint32_t i) override;
    std::uint32_t final_instance(vm::Executor& ex, std::uint32_t i) override;
    std::uint32_t class_handle(vm::Executor& ex, std::uint32_t i) override;
    std::uint32_t new_instance(vm::Executor& ex, std::uint32_t class_index, std::uint32_t count) override;
    std::uint32_t new_local_instance(vm::Executor& ex, std::uint32_t class_index, std::uint32_t source) override;
    bool restore_param_instances() const override;
    void close_instance(vm::Executor& ex, std::uint32_t address) override;
    void destroy_instance(vm::Executor& ex, std::uint32_t address) override;
    void retire_frame_block(std::uint32_t address);
    bool interface_valid(vm::Executor& ex, std::uint32_t h) override;
    std::uint32_t interface_global_id(vm::Executor& ex, std::uint32_t h) override;
    std::uint32_t interface_owner(vm::Executor& ex, std::uint32_t h) override;
    void interface_execute(vm::Executor& ex, std::uint32_t h, std::uint32_t slot, std::uint32_t args,
                           std::uint32_t result) override;

    // Script host operations.
    std::uint32_t make_instance(const std::string& name, unsigned count);
    // One instance that the engine hands over and keeps no hold on (an
    // event it sends, a value a native returns): its block goes back to
    // script memory at a later tick's reclaim unless a script keeps it.
    // Reclaim runs only as a tick begins, so the maker's own use is safe.
    std::uint32_t make_passing_instance(const std::string& name);
    std::uint32_t string(const std::string& text);
    std::string read_string(unsigned addr);
    // The same text where it lies in script memory: valid until the memory
    // is next written.
    std::string_view string_at(unsigned addr);
    std::uint32_t behavior_id(const qb::ObjectRef& behavior);
    std::uint32_t interface_for(GameObject* obj, unsigned global_id);
    bool has_interface_named(GameObject* obj, const std::string& name);
    std::string class_path_of_handle(unsigned handle);
    bool has_behavior_property(GameObject* obj, unsigned handle);
    void destroy_closed_instances();
    const qb::AnimBank* script_bank(vm::Executor& ex);

    // Brains.
    Brain* attach_brain(GameObject* obj, const qb::ObjectRef& behavior, const std::string& entry);
    void start_brain(Brain* brain);
    void start_pending_brains();
    void register_brain(Brain* brain);
    // Every brain in attach order (`brains` holds them).
    std::vector<Brain*> all_brains() const;
    std::vector<Brain*> brain_list(GameObject* obj);
    void collect_brains(GameObject* obj, std::vector<Brain*>& out, std::set<const GameObject*>& visiting);
    // Gives a dead brain's member block and class code back to script
    // memory once its stack is gone: nothing can run it again. Its instance
    // handle and the instances made for it are retired: a kept address never
    // names a later instance, since they go only once nothing names them.
    void release_brain_blocks(Brain& brain);
    Brain* brain_of(const vm::Executor& ex) const;
    std::vector<qb::ObjectRef> referenced_behaviors(const qb::ObjectRef& behavior) const;
    std::vector<qb::ObjectRef> behavior_globals(const qb::ObjectRef& behavior) const;
    std::vector<Brain*> activate_executors(GameObject* obj, const std::vector<qb::ObjectRef>& properties,
                                           bool start);
    void add_executor_property(GameObject* obj, const qb::ObjectRef& property);
    // The brain-pulse periodic job of a registered brain, on its object's clock.
    void add_brain_job(Brain* brain);

    // --- end of native calls, script host, brains ---

    std::unordered_map<const GameObject*, std::vector<GameObject*>> copies;
    std::vector<std::uint32_t> doomed;
    std::uint32_t frame = 0;
    std::uint32_t step_ms = 20;
    std::uint32_t scene_ms = 0;
    std::uint32_t input_ticks = 0;
    std::uint64_t serial = 0;
    float pilot_total = 0.0f;
    std::map<const GameObject*, SceneClock> scene_clocks;
    GameObject* clock_in_use = nullptr;
    bool time_overridden = false;
    bool in_gui_tick = false;
    bool input_job_added = false;
    std::uint64_t affector_counter = 0;
    std::vector<TemporalSet> temporal_sets;
    std::vector<Temporal> advance_buffer_;  // advance's copy of the jobs, kept for the next call

    // ---- the object store ---------------------------------------------------

    // The live object with that handle; null for 0, unknown or destroyed.
    // Inline: nearly every native call asks it at least once.
    GameObject* object(std::uint32_t handle) const {
        GameObject* o = by_handle.get(handle);
        return o && !o->destroyed ? o : nullptr;
    }
    // The object made for a data row (destroyed ones too), or null.
    GameObject* object_for(const qb::ObjectsFile* file, std::uint32_t index) const;
    GameObject* make_object(const qb::ObjectsFile* file, std::uint32_t index);
    // The object of a data row, made with the part of its file's tree below it.
    GameObject* global_object(const qb::ObjectRef& ref);
    // Makes every object of one objects file and links them; the file's root.
    GameObject* instantiate_file(const std::string& key);
    // The run-time object of that name (a live one), made when there is none.
    GameObject* create(const std::string& name, const std::string& class_path);
    // Call after giving an object another name: create() keeps what it
    // found for a name until an object is made or renamed.
    void object_renamed() {
        ++naming_serial_;
        tree_edited();
    }
    GameObject* create_child(GameObject* parent, const std::string& name, const std::string& class_path);
    GameObject* copy_node(const GameObject& source);
    // latest: the copies resolve data references through the latest copies.
    GameObject* copy_tree(const GameObject& root, bool latest);
    GameObject* scene_object(const GameObject* o);
    // What is in the scene now, breadth first from the scene roots.
    std::vector<GameObject*> scene_objects();
    // The same into `out` (emptied first): no allocation once `out` and the
    // walk's own buffer have grown, for the systems that walk every step.
    void scene_objects(std::vector<GameObject*>& out);
    // The same walk as the world keeps it: valid until the next call of
    // these or a change of the scene. `made` gets the walk's number, which
    // names one walk of one world in the process (the same number: the
    // same list).
    const std::vector<GameObject*>& scene_list(std::uint64_t* made = nullptr);
    // What the walk reaches of `wanted` and of their ancestors, in its order,
    // into `out`: the walk goes down only the branches that hold one of
    // them, so its cost follows their number and depth rather than the
    // scene's size. Every
    // child is in the list of the parent it names (each move of an object
    // takes it out of its old parent's list), so a branch that no parent
    // chain of `wanted` passes through holds none of them.
    void scene_objects_within(const std::vector<GameObject*>& wanted, std::vector<GameObject*>& out);
    // Every fighter of the store, destroyed ones included, in storage order
    // (the objects made with fighter stats, and their copies).
    const std::vector<GameObject*>& fighters() const { return fighters_; }

    // ---- affectors ----------------------------------------------------------

    // The affectors present in the visible scene, in their stable order.
    std::vector<GameObject*> affectors();
    // The affector list: what affectors() would answer now, numbered as it
    // would number. Built again after affectors_changed() or tree_changed(),
    // a new object, a new scene root, a listed or inactive flag changed
    // anywhere, or a detail change; in between, over any number of frames,
    // every caller gets the same list. Every move of an object in the tree
    // must therefore say so with tree_changed(). Hold the
    // pointer while walking: a rebuild during the walk (scripts, new
    // objects) leaves the held list intact.
    std::shared_ptr<const std::vector<GameObject*>> affector_list();
    // Every object with a shape in storage order, hidden and destroyed ones
    // included; numbers nothing. For walks that test visibility themselves
    // and must leave the numbering alone (the danger field). Valid until the
    // next call after objects were made or affectors_changed().
    const std::vector<GameObject*>& shaped_objects();
    // Numbers the affectors of a branch that have none yet, in post-order.
    void number_affectors(GameObject* root);
    // After an object got a new parent: renumbers its branch when it newly
    // came into the visible scene.
    void parented(GameObject* object, bool was_in_scene);
    // The scene root an actor belongs to, or null.
    GameObject* actor_scene(const GameObject* object) const;

    // ---- scene clocks ---------------------------------------------------------

    // The game clock: the real-time hook, else 20 ms a frame.
    std::uint32_t now() const;
    // The key of the clock that governs an object: its session, or null.
    GameObject* clock_key(const GameObject* o) const;
    GameObject* scene_session_of(const GameObject* o) const;
    SceneClock& scene_clock(GameObject* key);
    std::uint32_t clock_ms(const GameObject* key) const;
    void use_clock(GameObject* key);
    void forget_clock(GameObject* key);
    std::uint32_t scene_ms_of(const GameObject* o) const;
    // Scene time with the part of the step that real time has covered.
    std::uint32_t precise_ms_of(const GameObject* o, int layer = -1);
    void scene_genesis(GameObject* key);
    void set_initial_scene_time(GameObject* key, std::uint32_t ms);
    // Realigns the current clock's job sets after its time jumped.
    void reset_clock();
    // A world step in scene milliseconds of the current clock c; `scaled`
    // gets the step before the rate is applied.
    int scene_step(SceneClock& c, std::uint32_t ms, double& scaled);

    // ---- periodic jobs ----------------------------------------------------------

    // The set of that period, layer and clock, made when missing; its index.
    std::size_t temporal_set(std::uint32_t period, int layer, GameObject* clock);
    void add_temporal(std::uint32_t period, const Temporal& job, GameObject* clock);
    void add_temporal(std::uint32_t period, const Temporal& job);
    std::uint32_t creature_rate(GameObject* o);
    void register_creature(GameObject* o);
    void register_monitors(GameObject* o);
    void register_branch(GameObject* o, std::vector<Brain*>* brains_out = nullptr);
    void register_temporals();
    // Runs the jobs of one set, the newest first.
    void advance(std::size_t set);
    int temporal_scene(const Temporal& job) const;
    GameObject* temporal_clock(const Temporal& job) const;
    void at_scene_ms(std::uint32_t ms, const std::function<void()>& fn);
    void retick(GameObject* o, std::uint32_t ms);
    // The per-creature jobs: one creature tick, one input sample.
    void creature_tick(GameObject* creature);
    void input_tick(std::uint32_t handle);

    // ---- references from data and scene entry ----------------------------------

    // The first group of the second reference list of a data row.
    std::vector<qb::ObjectRef> actor_properties(const qb::ObjectRef& ref) const;
    std::vector<qb::ObjectRef> properties_of(const GameObject& o) const;
    // Replaces a passive reference by the placed copy of its target.
    GameObject* resolve_passive_reference(GameObject* x);
    GameObject* create_from_reference(GameObject* p);
    GameObject* create_object_reference(GameObject* x);
    // The live object a stored reference means, seen from `from`.
    GameObject* referent(const GameObject* from, const qb::ObjectRef& ref) const;
    // Puts a branch into its scene: references resolved, executors
    // activated, jobs registered, affectors numbered, brains started.
    void enter_scene(GameObject* root);
    void prepare_branch(GameObject* o);
    // Runs an object's state hooks when its script changed state.
    void run_state_hooks(GameObject* o);
    // Delivers a script event to every relay registered for the object.
    void send_event(GameObject* o, std::uint32_t event);

    // ---- the world tick ------------------------------------------------------------

    // One world step of ms milliseconds.
    void tick(std::uint32_t ms);
    // One scene pass of the clock whose key is scene (null: the game scene).
    void pass_scene(GameObject* scene, std::uint32_t ms);
    // One tick of GUI layer 0 or 1.
    void tick_gui(int layer, std::uint32_t ms);
    // 0 for the run-time "GUIScene", 1 for "GUIViewerScene", else -1.
    int gui_scene_view(const GameObject* o) const;

    // ---- destruction -------------------------------------------------------------

    void clean_later(GameObject* o);
    void housekeeping();
    void destroy(GameObject* o);
    void replace_references(GameObject* old, GameObject* replacement);
    GameObject* replacement(GameObject* o) const;
    void set_instance_image(GameObject* o, GameObject* image);

    // ---- script blocks given back ---------------------------------------------

    // A block its owner is done with (a dead brain's instance blocks): given
    // back to script memory by a later reclaim_blocks, once nothing names an
    // address inside it.
    void retire_block(std::uint32_t addr, std::uint32_t len);
    // Gives back every retired block, and the handle block of every object
    // destroyed long enough ago, that no script data and no holder names; a
    // named one waits for a later pass. The tick runs it when enough waits.
    void reclaim_blocks();
    // Script addresses that state above the world is keyed by (tester ids,
    // attack records, generator instances): each hook appends its own.
    std::vector<std::function<void(std::vector<std::uint32_t>&)>> address_holders;
    // What state above the world keyed by script address forgets as a block
    // goes back, so that a later block there starts clean: each hook is
    // handed the block's address and length.
    std::vector<std::function<void(std::uint32_t, std::uint32_t)>> address_forgetters;
    // Brains that state above the world keeps and may still call (hook
    // lists keyed by brain): each hook appends its own. A dead brain stays
    // in `brains` while any holder names it.
    std::vector<std::function<void(std::vector<const Brain*>&)>> brain_holders;
    // The handle of every destroyed object whose own block was given back:
    // it names no object, and position write-backs through a stale record
    // land in it harmlessly. 0 until the first such object.
    std::uint32_t lost_handle = 0;

    // ---- the AI's per-world answers ------------------------------------------

    int faction_team(std::uint32_t faction);
    void reset_attack_info(std::uint32_t address);
    void run_commands(GameObject* creature);
    // --- ai and combat ---
    void issue_command(GameObject& o, GameObject::Command command);
    void remove_command(GameObject& o, unsigned id);
    void forget_commands(GameObject& o, unsigned mask);
    // The handles of the fighters linked with o, in link order (the links
    // o's list has yet to take from the world's log taken first).
    const std::vector<std::uint32_t>& opponents(GameObject& o);
    // The linked fighters alive in the scene, in link order.
    std::vector<GameObject*> linked_fighters(GameObject& o);
    // The linked fighters of another team (all of them without a team).
    std::vector<GameObject*> enemies_of(GameObject& o);
    float own_interest(GameObject& o);
    float global_interest_of(GameObject* o);
    GameObject* current_target_of(GameObject& fighter);
    // What a creature wants, with weights; installed by the needs. The best
    // enemy choice reads its candidates through it.
    std::function<std::vector<std::pair<GameObject*, float>>(GameObject*)> needs_hook;
    // What the needs know of each creature; made with the need natives.
    std::shared_ptr<NeedSystem> needs;
    // The nearest registered fighter in front of the fighter, closer than 200.
    GameObject* best_melee_target(GameObject& fighter);
    void guide(GameObject* fighter);
    void jitter_attack_range(GameObject* fighter);

    // --- fighters and creatures ---

    // Whether the input history ends with the move's steps.
    bool verify(const std::vector<InputRequirement>& requirements) const;
    // The direction code (0 up .. 7 up-left, 8 none) of the newest input.
    int orientation() const;
    // index -1: the creature and its controllers follow the computer.
    void set_user_controlled(GameObject* creature, int index);
    // One step of a linked fighter's motion: gravity, momentum, the floor.
    void physics_step(GameObject* fighter);
    GameObject* encompasser_of(GameObject* affector);
    // Offers the affectors that hold any of the requested groups to fn(a,
    // inside); a container whose fn answers true is looked into.
    bool walk_affectors(std::uint32_t requested, FunctionRef<bool(GameObject*, bool)> fn);
    // The fighter an affector or property belongs to, else itself.
    GameObject* affector_owner(GameObject* object);
    // Makes the next affector_list() and walk rebuild: call it after changing
    // what the visible-scene rule reads (parents, active and inactive flags,
    // destruction) or an object's shape or groups.
    void affectors_changed() { ++affector_generation; }

    // Animation: a fighter's pose from its state, written into its
    // skeleton; sequence managers animating their parent's tree.
    void pose_skeleton(GameObject& fighter);
    void validate_animation(GameObject& fighter);
    // The fighter's pose of its last posing (empty before any).
    const std::vector<qb::Transform>& pose_of(GameObject& fighter);
    std::vector<qb::Transform> current_pose(GameObject& fighter);
    void manager_activate(GameObject& manager, const qb::AnimBank* bank, int sequence, bool prelude, float time);
    void manager_set_time(GameObject& manager, float time);
    // Wires a fighter model's objects and paint images to its creature.
    void setup_creature_model(GameObject* model, GameObject* creature, const std::vector<GameObject*>& extra);

    struct AffectorWalk;  // the walk's list and masks, rebuilt when stale
    std::uint64_t affector_generation = 1;
    struct AffectorCache;  // affector_list() and shaped_objects(), with what they were built from
    std::uint32_t momentum_local_block = 0;  // the shared result of MomentumLocal()

    // --- end of fighters and creatures ---

    // The one-line census.
    std::string debug_counts();

    // --- script natives ---

    // A named value of the object: its run-time entry, else a stored value
    // child copied in on first lookup; a session root asks its info object
    // first. Null when there is none.
    ObjectValue* object_value(GameObject* object, std::string_view name);
    // The object whose map a named-value write changes.
    GameObject* value_owner(GameObject* object, std::string_view name);
    // GatherAllObjectsDerivedFrom's file order, for the data serial it was
    // worked out for.
    struct GatherOrder {
        std::vector<const qb::ObjectsFile*> files;
        std::uint64_t serial = 0;
        bool known = false;
    };
    GatherOrder& gather_order() { return caches_.gather_order; }
    // The two fonts GetSize measures with (0 "Font_Ariel", 1 "Font_Metalic"),
    // read on first use; an unreadable one is kept empty.
    std::map<int, std::shared_ptr<qb::Font>> primitive_fonts;
    // The recorded paths of stream players, made on first use.
    std::shared_ptr<StreamPathCache> stream_paths;
    // The music player actor, made on first use.
    GameObject* music_player_actor();
    // Error lines of render and delta hooks, each kept once in
    // `script_errors`, with the number of repeats dropped since.
    std::map<std::string, std::uint64_t> hook_error_repeats;

    // --- end of script natives ---

private:
    friend void tree_changed(World& world);

    // What every object of the world points at (GameObject::rules): made
    // before the first object.
    SceneRules rules_;
    // What the world keeps beside its state so as not to work it out again:
    // each keeps what it was made from, and is made again when that moved.
    struct Caches {
        std::array<ValueMemo, 32> value_memos{};
        std::vector<ObjectRun> scene_walk_queue;
        SceneWalk scene_walk;
        std::array<Created, 4> created{};
        std::uint32_t created_next = 0;
        std::shared_ptr<const AffectorWalk> affector_walk;
        std::shared_ptr<AffectorCache> affector_cache;
        GatherOrder gather_order;
    };
    Caches caches_;
    GameObject& new_record();
    GameObject& new_record(const GameObject& source);
    void give_handle(GameObject& o);
    void apply_pilot_phase(GameObject& o);
    // Each file's parent table, read once: the row walk reads every record.
    const std::vector<std::uint32_t>& parent_rows(const qb::ObjectsFile& file);

    bool inside_expansion(const GameObject* x, const qb::Guid& target) const;
    // The brains attached to an object, in the order of `brains`.
    const std::vector<Brain*>& brains_on(const GameObject* o);

    std::map<const qb::ObjectsFile*, std::vector<std::uint32_t>> parent_tables_;
    // Brains register_temporals has still to look at, and how many of
    // `brains` it has taken in.
    std::vector<Brain*> unregistered_;
    std::size_t brains_seen_ = 0;
    // The roots as register_temporals last found them all registered, and
    // the serial then: their marks are cleared only by a destroy or a copy,
    // which both move the serial.
    std::vector<GameObject*> registered_roots_;
    std::uint64_t registered_roots_serial_ = ~0ull;
    // The slots bind used last, and their compiled class (null: none).
    const vm::VMClass* last_bound_class_ = nullptr;
    std::vector<Bound>* last_bound_ = nullptr;
    // The slots of the class's compiled class, made on first use; they
    // become the last used.
    std::vector<Bound>& bound_slots(const vm::ScriptClass& cls);
    std::unordered_map<const GameObject*, std::vector<Brain*>> brains_by_object_;
    std::size_t brains_indexed_ = 0;
    // Each copy made for a reference, with the target it was made for.
    std::unordered_map<const GameObject*, qb::Guid> expansions_;
    // The store never lets an object go, so this list only grows.
    std::vector<GameObject*> fighters_;
    // Blocks retired and not yet given back, and destroyed objects whose
    // handle blocks may go, with the frame of their destruction.
    struct RetiredBlock {
        std::uint32_t addr = 0, len = 0;
        GameObject* object = nullptr;  // the destroyed object whose handle block it is
    };
    std::vector<RetiredBlock> retired_blocks_;
    std::vector<std::pair<GameObject*, std::uint32_t>> destroyed_handles_;
    std::size_t retired_held_ = 0;  // how many blocks the last pass had to keep
    void reclaim_if_due();
    // Takes out of `brains` and of every index of brains each dead brain
    // that nothing can reach any more: its blocks given back, its object
    // destroyed, no interface handle or job of it left, no brain list of a
    // live object meeting it. The hook lists that named it name a stopped
    // brain with no executor (gone_brain()) from then on.
    void drop_dead_brains();
    // Each fighter's link with those already linked, in order: the fighter,
    // its handle, how many fighters the store had then, and the slots of
    // linked fighters it passed over (destroyed or out of the scene then),
    // ascending.
    struct FighterLink {
        GameObject* fighter = nullptr;
        std::uint32_t handle = 0;
        std::uint32_t listed = 0;
        std::vector<std::uint32_t> passed;
    };
    std::vector<FighterLink> fighter_links_;
    void add_fighter(GameObject& o);
};

// A run of sight queries over a scene that stays as it is for the run.
class SightHold {
public:
    explicit SightHold(World& world) : world_(world) {
        if (world_.sight_holds++ == 0) ++world_.sight_hold_serial;
    }
    ~SightHold() { --world_.sight_holds; }
    SightHold(const SightHold&) = delete;
    SightHold& operator=(const SightHold&) = delete;

private:
    World& world_;
};

// Calls every render handler with dt milliseconds of render time.
void render_tick(World& world, float dt);
// The delta handlers and delta-ticked creatures of one scene, after its pass.
void scene_delta_tick(World& world, GameObject* scene, float dt);

// A new passing "CGenericEvent" instance whose first word is the interned
// name: made for one delivery, its answers read back at once.
std::uint32_t new_event(World& world, const std::string& name);
// Whether the object's scene is heard: its session's audible flag.
bool scene_audible(World& world, const GameObject* o);

// The object tree a description stands for, or null. A zero model GUID
// names no model.
GameObject* new_resource(World& world, const GameObject* description, const qb::Guid& model_guid);

// Appends every object of the branch that has a shape, in pre-order, with no
// visibility test.
void collect_affectors(GameObject* root, std::vector<GameObject*>& list);

// Reads the fighter stats of a fighter's data record; none when absent.
std::optional<FighterStats> read_fighter_stats(const qb::ObjectsFile& file, const qb::ObjectInfo& info);

}  // namespace game
