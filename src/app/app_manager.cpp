#include "app/app_manager.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "app/run_config.h"
#include "game/session/session_life.h"
#include "game/world/impulses.h"

namespace app {

AppManager::AppManager(game::World& world) : world_(world) {
    game::ImpulseRobot& robot = *world_.impulses;
    robot.set_default_hotkey("In Game Menu", 27, false, false, false);
    robot.set_default_hotkey("Client Browser", 9, false, false, false);
    // The in-game menu comes with the menu pages; its impulse is bound
    // already so that scripts find the key taken, and until then it ends a
    // window run (headless runs end after their frames only).
    robot.attach("In Game Menu", [this](bool up) {
        if (!up) quit_requested_ = true;
    });
    robot.attach("Client Browser", [this](bool up) {
        if (!up) client_browser_impulse();
    });
}

std::int32_t AppManager::binding(std::size_t action) const {
    static constexpr std::pair<const char*, std::int32_t> kActions[] = {
        {"Move Forward", 82}, {"Move Backward", 81}, {"Turn Left", 80}, {"Turn Right", 79},
        {"Left Punch", 4},    {"Right Punch", 22},   {"Left Kick", 29}, {"Right Kick", 27},
        {"Jump", 44},         {"Evade", 225},        {"Duck", 6},
    };
    if (action >= std::size(kActions)) return 0;
    const std::string stored = registry_string(std::string("Controls\\") + kActions[action].first);
    return stored.empty() ? kActions[action].second : atoi32(stored.c_str());
}

void AppManager::key(int keycode, int) {
    world_.impulses->key(keycode, true, shift, control);
    world_.impulses->flush();
}

void AppManager::key_up(int keycode, int) {
    world_.impulses->key(keycode, false, shift, control);
    world_.impulses->flush();
}

void AppManager::mouse_press(int button) {
    world_.impulses->mouse_down(button, shift, control);
    world_.impulses->flush();
}

void AppManager::admin_password_entered(bool accepted, const std::string& password) {
    if (accepted) admin_password_ = password;
}

bool AppManager::satisfy_master_requirements(game::SessionState& session, std::function<void()>) {
    if (game::master_requirements_met(world_, session)) return true;
    // The settings page would hold the continuation; there is none to open.
    if (std::find(asked_.begin(), asked_.end(), &session) == asked_.end()) asked_.push_back(&session);
    return false;
}

void AppManager::notify(const std::string& title, const std::string& text) { notifications_.emplace_back(title, text); }

std::string AppManager::registry_string(const std::string& key) const {
    auto it = world_.settings.find(key);
    return it == world_.settings.end() ? std::string() : it->second;
}

}  // namespace app
