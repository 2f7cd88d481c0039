#pragma once
// The world's force and ground-collision system: material and force
// records read on first use, the materials of an affector, per-actor copies
// of shared properties, fighter surface records, and the delivery of forces
// to materials with the periodic force tick.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "assets/value.h"
#include "data/scene.h"
#include "game/physics/contacts.h"
#include "game/world/game_object.h"
#include "game/world/world.h"

namespace game {

class World;
struct Brain;

// (brain, method handle) pairs in registration order; duplicates allowed.
using HookList = std::vector<std::pair<Brain*, std::uint32_t>>;

// Calls every hook whose brain is alive, on a copy of the list, each with a
// copy of the arguments.
void call_hooks(World& world, const HookList& hooks, const std::vector<unsigned char>& arguments);

struct MaterialDef {
    std::string surface;  // byte channel of a mesh marking the covered faces; empty: every face
    std::uint32_t incident_window = 0;
    float traction = 1.0f;
    bool spawns_particles = false;
    qb::ObjectRef renderer;
    qb::ObjectRef spawner;
    std::uint32_t orientation = 0;
    float normal_offset = 0.0f;
    bool common_force = false;
    std::uint32_t force_mask = 0;
    bool uses_mesh_heights = false;
    float size_min = 0.0f, size_max = 1000.0f;
    float strength_min = 0.0f, strength_max = 1000.0f;
    float size_spawn_low = 1.0f, size_spawn_high = 100.0f;
    float strength_spawn_low = 1000.0f, strength_spawn_high = 10000.0f;
    float strength_blend = 1.0f;
    qb::ObjectRef element;
};

// A material property's record (its surface, spawning and force fields) into
// d; d's kind flags say which parts to read. Raises the readers' errors.
void read_material(const qb::World& data, const GameObject& m, MaterialDef& d);
// The collision groups of a "Physics\\Simple\\Fighter" property, when its
// record has them. Raises the readers' errors.
void read_fighter_groups(const qb::ObjectRef& property, std::uint32_t& groups);

struct CommonForceDef {
    std::uint32_t groups = 0;
    qb::FloatValue strength = [] {
        qb::FloatValue v;
        v.constant = 1.0f;
        return v;
    }();
    float size = 1.0f;
    std::uint32_t speed_mode = 0;
    std::uint32_t period = 0;
};

class ForceSystem {
public:
    struct FighterSurfaces {
        bool built = false;
        GameObject* sphere = nullptr;
        std::uint32_t groups = 0;
        GameObject* ground_force = nullptr;
        std::vector<Contact> contacts;
        Vec3 acceleration{};
        float traction = 1.0f;
        GameObject* floor = nullptr;
        GameObject* push_sphere = nullptr;
        bool skip_fighter_collision = false;
        // The objects and built records of the fighter's opponents, in the
        // order of World::opponents: while an object lives, its handle names
        // it alone and it keeps its record. A handle that named nothing is
        // asked again (an object made later may take it), and so is a record
        // not yet built.
        struct Peer {
            GameObject* object = nullptr;
            const FighterSurfaces* surfaces = nullptr;
        };
        std::vector<Peer> peers;
        Vec3 last_position{};
        HookList wall_hooks;
        HookList touch_floor_hooks;
        HookList leave_floor_hooks;
        HookList surface_change_hooks;
    };

    explicit ForceSystem(World& world) : world_(world) {}

    // ---- materials and surfaces ----
    MaterialDef& material(GameObject& material);
    std::vector<GameObject*> materials_of(GameObject& affector);
    bool valid_surface(GameObject& material, const Contact& contact);
    GameObject* material_of(const Contact& contact);
    GameObject* unique_property(GameObject& actor, GameObject& property);
    GameObject* unique_property(GameObject* actor, GameObject* property);
    GameObject* actor_of(GameObject& property);
    // Records the actor a property delivers for (read by actor_of).
    void set_actor(GameObject& property, GameObject* actor) { property_actors_[&property] = actor; }
    FighterSurfaces& surfaces(GameObject& fighter);
    FighterSurfaces& surfaces(GameObject* fighter) { return surfaces(*fighter); }
    std::vector<const Contact*> walls(GameObject& fighter);

    // ---- forces ----
    CommonForceDef& force(GameObject& f);
    float strength(GameObject& f);
    float strength_at(GameObject& f, const Vec3& point);
    bool apply(GameObject& affector, GameObject& f, std::uint32_t groups);
    void deliver(GameObject& f, const Contact& contact);
    void process(GameObject& material, GameObject& f, const Contact& contact);
    void tick();

    // ---- fighters (fighter_tick.cpp) ----
    // False when the fighter has no usable surfaces: the world's own
    // gravity and floor then move it.
    bool fighter_tick(GameObject& fighter);
    bool fighter_tick(GameObject* fighter) { return fighter && fighter_tick(*fighter); }
    bool collide(GameObject& fighter, FighterSurfaces& s, bool probe, bool settled);
    void push_against_fighters(GameObject& fighter);
    void push_against_fighters(GameObject* fighter) {
        if (fighter) push_against_fighters(*fighter);
    }
    void apply_surface_collision_force(GameObject& fighter, float k);

    // Lets go of what the maps keep for destroyed objects, and destroys what
    // this system made for a destroyed fighter or actor (its ground-collision
    // force, its copies of unique properties). Cheap when nothing was
    // destroyed since the last call; the force tick calls it.
    void forget_destroyed();

    // Every hook list the system keeps: each entry's brain becomes swap(brain).
    void swap_hook_brains(const std::function<Brain*(Brain*)>& swap);

    std::uint32_t deliveries = 0;
    std::map<const GameObject*, HookList> process_force_hooks;
    std::map<const GameObject*, World::IncidentRecorder>& incident_recorders() { return incidents_; }

private:
    void print_map();
    void print_surfaces();
    // The force tick's affectors with force children, as their places in
    // the affector list.
    const std::vector<std::size_t>& force_bearers(const std::shared_ptr<const std::vector<GameObject*>>& list);
    bool bearers_current(const std::shared_ptr<const std::vector<GameObject*>>& list) const;

    // Fighter -> its built record: the lookup behind every pair of fighters'
    // push. Open addressing over a power-of-two table, where the map pays a
    // division; the map's entries stay put, so the table points into it.
    class BuiltSurfaces {
    public:
        FighterSurfaces* find(const GameObject* fighter) const {
            if (cells_.empty()) return nullptr;
            for (std::size_t i = home(fighter);; i = (i + 1) & (cells_.size() - 1)) {
                if (cells_[i].fighter == fighter) return cells_[i].surfaces;
                if (!cells_[i].fighter) return nullptr;
            }
        }
        void insert(const GameObject* fighter, FighterSurfaces* surfaces);
        void clear() {
            cells_.clear();
            count_ = 0;
        }

    private:
        struct Cell {
            const GameObject* fighter = nullptr;
            FighterSurfaces* surfaces = nullptr;
        };
        std::size_t home(const GameObject* fighter) const {
            return std::size_t((std::uint64_t(reinterpret_cast<std::uintptr_t>(fighter)) * 0x9E3779B97F4A7C15ull) >>
                               shift_);
        }
        std::vector<Cell> cells_;
        std::size_t count_ = 0;
        unsigned shift_ = 64;
    };

    World& world_;
    // Never walked in order, and its entries stay put as it grows: the
    // table of built records points into it.
    std::unordered_map<const GameObject*, FighterSurfaces> fighter_surfaces_;
    BuiltSurfaces built_surfaces_;
    std::map<const GameObject*, CommonForceDef> forces_;
    std::map<const GameObject*, MaterialDef> materials_;
    std::map<const GameObject*, std::vector<GameObject*>> materials_cache_;
    std::map<const GameObject*, GameObject*> property_actors_;
    std::map<std::pair<const GameObject*, const GameObject*>, GameObject*> unique_copies_;
    std::map<const GameObject*, std::uint32_t> last_application_;
    std::map<const GameObject*, World::IncidentRecorder> incidents_;
    // force_bearers() of one list, with what it was worked out from: an
    // affector's children change only with a move in the tree or a
    // destroy (both move the generation) or a new object.
    struct Bearers {
        std::shared_ptr<const std::vector<GameObject*>> list;
        std::uint64_t generation = 0;
        std::size_t objects = 0;
        std::vector<std::size_t> places;
    };
    Bearers bearers_;
    std::vector<GameObject*> children_buffer_;  // the tick's copy of an affector's children, kept
    std::uint32_t point_slot_ = 0;
    std::uint32_t normal_slot_ = 0;
    bool map_printed_ = false;
    bool surfaces_printed_ = false;
    std::uint64_t destroy_serial_seen_ = 0;
};

// The affector's intensity at a world point: its "Intensity" value scaled
// by where the point lies in its sphere or box.
float affector_intensity_at(World& world, GameObject& affector, const Vec3& point);

}  // namespace game
