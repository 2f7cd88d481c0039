#pragma once
// The part of the menu system that a run without menus needs: the settings
// it writes, the notifications it shows and the master requirements it
// checks. The menu pages replace it.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "game/world/world.h"

namespace app {

class AppManager {
public:
    explicit AppManager(game::World& world) : world_(world) {}

    // True when the session's master asks for nothing; a master that needs a
    // settings page waits for it, and without menus nothing opens one.
    bool satisfy_master_requirements(game::SessionState& session, std::function<void()> continuation);
    void notify(const std::string& title, const std::string& text);
    void set_registry_string(const std::string& key, const std::string& value) { world_.settings[key] = value; }
    std::string registry_string(const std::string& key) const;

    // Menu work per step; nothing without menus.
    void update() {}
    bool autopaused() const { return false; }

    const std::vector<std::pair<std::string, std::string>>& notifications() const { return notifications_; }

private:
    game::World& world_;
    std::vector<std::pair<std::string, std::string>> notifications_;
    std::vector<const game::SessionState*> asked_;
};

}  // namespace app
