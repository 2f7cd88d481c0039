#pragma once
// The observer camera: a camera creature films the fight by itself. Scripts
// give it an observe order and tick it each frame; the system keeps, per
// creature, a manager with the creature's commands and controllers, and
// turns the observe command's move and look orders into what the
// controllers do (joystick propulsion, mouse-axis aiming, teleports).
// Beside it: the camera actor of a creature, a controller's 8-way
// direction, and the switch of the renderer's camera.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "game/world/game_object.h"

namespace game {

class World;

// An order in a camera creature's command list.
struct Command {
    enum Kind : std::uint32_t { kMove = 2, kLook = 4, kObserve = 8 };

    Command(std::uint32_t kind, bool primitive) : kind(kind), primitive(primitive) {}
    virtual ~Command() = default;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    std::uint32_t kind;
    bool primitive;  // carried out by executors; the observe command is updated instead
    Vec3 target{};
    float radius = 0.0f;  // arrival radius of a move command
};

class ObserverSystem {
public:
    // What a controller's executors can run.
    enum ExecutorKind : std::int32_t { kNone = 0, kPropulsion = 1, kMouseAxis = 2, kTeleport = 3 };

    struct Controller {
        GameObject* object = nullptr;
        std::vector<std::int32_t> kinds;
        std::int32_t assigned_kind = kNone;
        Command* assigned = nullptr;  // not owned
    };

    struct Manager {
        GameObject* creature = nullptr;
        std::vector<Controller> controllers;
        std::vector<std::unique_ptr<Command>> commands;
        bool commands_changed = true;
        bool reassign = false;
        std::uint32_t last_tick = 0xFFFFFFFFu;
        // Commands an order replaced while a tick was running: scripts that
        // answer the observe command's events may give a new order, and the
        // command still on the stack must outlive it.
        std::vector<std::unique_ptr<Command>> retired;
        // The words of the creature's run-time values that the propulsion
        // writes each tick, as found at the world's serial of then.
        struct Propel {
            std::uint32_t* x = nullptr;
            std::uint32_t* y = nullptr;
            std::uint32_t* z = nullptr;
            std::uint64_t serial = 0;
        } propel;

        bool holds(const Command* command) const;
        Command* add(std::unique_ptr<Command> command);
    };

    explicit ObserverSystem(World& world);
    ~ObserverSystem();
    ObserverSystem(const ObserverSystem&) = delete;
    ObserverSystem& operator=(const ObserverSystem&) = delete;

    World& world() { return world_; }

    // Finds or makes the creature's manager.
    Manager& manager(GameObject& creature);
    // The creature's manager; null before its first order.
    Manager* find(const GameObject& creature);
    void observe_interesting(GameObject& creature, float threshold);
    // Nothing when the list is empty or begins with none.
    void observe(GameObject& creature, const std::vector<GameObject*>& list);
    // The creature of the last order while it is alive and in the scene.
    GameObject* current();
    // At most once per scene time for each creature; dt in ms.
    void delta_tick(GameObject& creature, float dt);

    // Every draw of the game's generator the observer makes goes through
    // here (crt_rand of the world by default): their number and order are
    // behaviour, and tests count them.
    std::function<int()> random;

private:
    void replace_commands(Manager& m);
    void assign(Manager& m, Controller& k);
    void execute(Manager& m);

    World& world_;
    std::map<const GameObject*, std::unique_ptr<Manager>> managers_;
    GameObject* observed_ = nullptr;
    int ticking_ = 0;  // delta_tick calls under way (scripts may nest them)
};

// The actor that carries a creature's camera lens number `index`, or null.
GameObject* creature_camera(World& world, GameObject* creature, int index);
// A controller's direction code: 0 forward, 2 left, 4 back, 6 right, odd
// codes between, 8 none.
int controller_orientation(World& world, const GameObject* controller);
// Turns the object's third axis towards the world point, keeping its position.
void point_z_at(GameObject& object, const Vec3& target);
// Sets the object's named run-time value to the float.
void set_float(World& world, GameObject& object, const char* name, float value);

}  // namespace game
