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
    // Binds Escape to "In Game Menu" and Tab to "Client Browser".
    explicit AppManager(game::World& world);

    // Input routing: key presses and releases (Windows virtual-key codes) and
    // mouse presses reach the world's impulses at once, with the current
    // shift and control states.
    void key(int keycode, int scancode);
    void key_up(int keycode, int scancode);
    void text(const std::string&) {}
    void mouse_press(int button);
    // Pointer input for the menus' pages; nothing without pages.
    void mouse_move(float, float) {}
    void mouse_button(bool, int) {}
    void wheel(int) {}
    // The start of the first step, before any page has run.
    void begin_ui() {}
    // Whether the current page takes the keyboard (a text entry): then no
    // action flag is set from keys or HOLD.
    bool captures_keys() const { return false; }
    // The scancode bound to the action (game::Input's order): the settings'
    // "Controls\\NAME", else the default (arrows, A S Z X, space, left
    // shift, C).
    std::int32_t binding(std::size_t action) const;
    // Whether the user asked to leave the program. Until the in-game menu
    // exists its key (Escape) asks this.
    bool quit_requested() const { return quit_requested_; }
    bool shift = false;
    bool control = false;
    // The snapshot request: set by the replay transport page, cleared by the
    // frame that writes the picture.
    bool snapshot = false;

    // The Tab impulse: shows or hides the in-game client browser.
    void client_browser_impulse() { client_browser_shown_ = !client_browser_shown_; }
    bool client_browser_shown() const { return client_browser_shown_; }
    // A new remote administration password from the password page.
    void admin_password_entered(bool accepted, const std::string& password);
    const std::string& admin_password() const { return admin_password_; }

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
    bool client_browser_shown_ = false;
    bool quit_requested_ = false;
    std::string admin_password_;
};

// The menus' side of the world's UI port, as far as a run without menus
// has one: notifications.
class AppUi final : public game::UiPort {
public:
    explicit AppUi(AppManager& apps) : apps_(apps) {}
    void notify(const std::string& title, const std::string& text) override { apps_.notify(title, text); }

private:
    AppManager& apps_;
};

}  // namespace app
