#pragma once
// Simple physics: props and creatures that are not fighters move by the
// momentum of their "Physics\Simple" properties, fall by their weight, and
// bounce off and push out of what their shapes touch. The same system keeps
// the momentum monitors and answers how fast a point of an object moves.
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "assets/scene.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/monitors.h"
#include "game/world/game_object.h"

namespace game {

class World;

// The state of one "Physics\Simple" property. Momentum and acceleration are
// per fixed step when `period` is positive (and for a creature's own
// property, stepped once per creature tick), else per ms.
struct SimplePhysics {
    bool loaded = false;
    bool enabled = true;
    std::int32_t period = 0;
    float weight = 0.0f;
    Vec3 momentum{};
    Vec3 acceleration{};
    bool bounces = false;
    float lost_on_bounce = 0.0f;
    float multiplier_on_bounce = 1.0f;
    float variation_on_bounce = 0.0f;
    std::uint32_t collision_groups = 0;
    // The momentum is part of the owning creature's recorded states.
    bool capture_momentum = false;
    bool push_out = false;
    std::vector<GameObject*> shapes;
    HookList bounce_hooks;
    GameObject* force = nullptr;
    std::vector<Contact> contacts;
    std::uint32_t last_ms = 0;
};

// Reads a property's stored fields in order; a fault raises the readers'
// error and leaves those read before it.
void read_simple_physics(const GameObject& property, SimplePhysics& s);

class SimplePhysicsSystem {
public:
    explicit SimplePhysicsSystem(World& world) : world_(world) {}

    // The property's record, read from its data on first use.
    SimplePhysics& state(GameObject* property);
    // The object's physics properties, worked out once. The stored list: it
    // stays while the object does (making other lists leaves it in place).
    const std::vector<GameObject*>& physics_of(GameObject* object);
    // The actor a property moves or measures: the recorded one, else the
    // nearest actor above it.
    GameObject* actor_of(GameObject* property);
    // The property that moves a creature as a whole, or null.
    GameObject* creature_physics(GameObject* creature);

    // Steps every physics property of the scene. Answers the scene's
    // objects as the tick walked them when nothing since could have changed
    // the scene (no new physics lists, no contacts, hence no hooks), else
    // null.
    const std::vector<GameObject*>* tick();
    // Lets go of the records of destroyed properties and actors, and
    // destroys the monitor copies made for a destroyed actor. Cheap when
    // nothing was destroyed since the last call; the tick calls it first.
    void forget_destroyed();
    void creature_tick(GameObject* creature);
    void delta_tick(GameObject* property);
    // variable: dt is elapsed ms and gravity is per ms squared.
    void step(GameObject* property, SimplePhysics& s, GameObject* actor, float dt, bool variable);
    void bounce(GameObject* property, SimplePhysics& s, const std::vector<Contact>& contacts);

    // ---- momentum monitors ----
    MomentumMonitor& monitor(GameObject* property);
    void monitor_tick(GameObject* property);
    // Per-ms momentum of the object at a world point.
    Vec3 momentum_at(GameObject* object, const Vec3& point);
    // Per-ms rotation vector (axis times radians) from the periodic monitors.
    Vec3 rotational_momentum(GameObject* object);

    std::map<const GameObject*, SimplePhysics> states;
    std::map<const GameObject*, MomentumMonitor> monitors;
    std::map<std::pair<const GameObject*, const GameObject*>, GameObject*> monitor_copies;
    std::map<const GameObject*, GameObject*> property_actors;
    std::unordered_map<const GameObject*, std::vector<GameObject*>> physics_lists;
    // The scene of the last tick, kept for the next, and the number of the
    // world's walk it copies (0: none).
    std::vector<GameObject*> scene_buffer_;
    std::uint64_t scene_buffer_walk_ = 0;
    // Whether the scene stands as the tick walked it (see tick()).
    bool walk_stands_ = false;
    std::map<const GameObject*, GameObject*> creature_properties;

    // The vector block Momentum() answers: one per world, reused by every call.
    std::uint32_t momentum_block = 0;
    // Watched by tests of the job schedule: called after each periodic sample.
    std::function<void(GameObject* property)> on_sample;

private:
    void load(GameObject* property, SimplePhysics& s);
    void load(GameObject* property, MomentumMonitor& m);
    // One actor of the tick's walk; false when it is known to have no
    // physics (or can never have, as walked).
    bool tick_actor(GameObject* actor);

    // The actors a walk of the scene passed on to tick_actor that were not
    // known to have no physics, with the walk: the same walk again (and
    // nothing destroyed or copied since, no list made or let go) needs only
    // these. A known list never changes, so a later walk finds at most these.
    struct Movers {
        bool valid = false;
        std::uint64_t serial = 0;
        std::uint64_t lists_made = 0;
        std::size_t lists = 0;
        std::uint64_t walk = 0;  // the number of the world's walk
        std::vector<GameObject*> actors;
    };
    Movers movers_;
    std::uint64_t lists_made_ = 0;  // physics_lists entries ever made

    World& world_;
    std::uint64_t destroy_serial_seen_ = 0;
};

}  // namespace game
