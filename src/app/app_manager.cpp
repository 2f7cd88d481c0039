#include "app/app_manager.h"

#include <algorithm>

#include "game/session/session_life.h"

namespace app {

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
