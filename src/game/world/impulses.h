#pragma once
// Named input impulses: key presses and mouse clicks turned into pulses that
// scripts and the menus subscribe to. The menus report every key and mouse
// press and flush at once; the world flushes once per tick as well.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "game/world/game_object.h"

namespace game {

class World;

class ImpulseRobot {
public:
    struct Impulse {
        std::string name;  // unique without regard to case
        std::string description;
        std::uint8_t key = 0;  // the default hotkey's character; 0 = none
        std::int32_t mouse_button = -1;  // 0 left, 1 right, 2 middle; -1 = none
        bool keyboard_off = false;  // keys never trigger it; mouse presses still do
        bool shift = false;
        bool control = false;
        std::vector<GameObject*> targets;  // each at most once
        std::vector<std::function<void(bool up)>> callbacks;
        GameObject* focus = nullptr;  // while set the impulse is never pulsed
    };

    explicit ImpulseRobot(World& world) : world_(world) {}

    // The impulse of that name in any case, made when there is none.
    Impulse& find(const std::string& name);
    // Makes the impulse with its description when there is none; an
    // existing one stays as it is.
    void assure(const std::string& name, const std::string& description);
    // The first default given wins: a set key or button is never replaced.
    void set_default_hotkey(const std::string& name, std::uint8_t key, bool keyboard_off, bool control, bool shift);
    void set_default_mousekey(const std::string& name, std::int32_t button, bool keyboard_off, bool control,
                              bool shift);
    void attach(const std::string& name, GameObject* object);
    void attach(const std::string& name, std::function<void(bool up)> callback);
    void set_focus(const std::string& name, GameObject* object);

    // Queue what a Windows virtual key or a mouse press triggers; releases of
    // mouse buttons trigger nothing.
    void key(int virtual_key, bool down, bool shift, bool control);
    void mouse_down(int button, bool shift, bool control);
    // Pulses and empties the queue.
    void flush();
    void pulse(Impulse& impulse, bool up);

    // The robot's own world object, made again when the last one is gone.
    GameObject* object();

    const std::vector<Impulse>& impulses() const { return impulses_; }
    // The handle the robot finds its object by (0 before the first).
    std::uint32_t object_handle() const { return object_handle_; }
    // Impulse indices, not references: a pulse may add impulses.
    const std::vector<std::pair<std::uint64_t, bool>>& pending() const { return pending_; }

private:
    World& world_;
    std::vector<Impulse> impulses_;
    std::vector<std::pair<std::uint64_t, bool>> pending_;
    std::uint32_t object_handle_ = 0;
};

// The character a Windows virtual key types, 0 for none.
std::uint8_t impulse_character(int virtual_key, bool shift);

}  // namespace game
