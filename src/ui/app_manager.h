#pragma once
// The menu system of one world: the page shown now, the page that replaces
// it and the stack of pages to return to, changed through a page-change
// transition that the game's GUI scripts animate; the routing of keys,
// text, mouse and wheel to the notifications, the current page, its widget
// layer and its scene controls; settings, key bindings and the way to the
// renderer's options; notifications; and the commands that make the pages.
//
// The front end builds one right after the world, sets its GUI objects and
// hooks, feeds it input and calls update() once per step before the world
// ticks. It answers the world's UI port while it lives.
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/scene.h"
#include "ui/gui.h"
#include "ui/page.h"
#include "ui/page_factory.h"

namespace game {
class World;
struct GameObject;
struct SessionState;
}  // namespace game

namespace game::ui {

class AppManager : public GuiHost {
public:
    struct Notification {
        std::string title;
        std::string text;
    };

    struct Resolution {
        int width = 0, height = 0;
    };

    struct Action {
        const char* name;
        std::int32_t scancode;  // SDL scancode bound by default
    };

    // The world's requests that the front end serves (its menu hooks).
    struct WorldHooks {
        std::function<void(GameObject* ui_object)> remote_ui;
        std::function<void(GameObject* display)> rules_display;
        std::function<void(GameObject* controls)> vcr_controls;
        // Empty: the page stack is closed here.
        std::function<void()> close_stack;
    };

    explicit AppManager(World& world, std::shared_ptr<PageFactory> factory = nullptr);
    ~AppManager();
    AppManager(const AppManager&) = delete;
    AppManager& operator=(const AppManager&) = delete;

    World& world;
    std::shared_ptr<PageFactory> factory;
    std::string gui_file = "QRVTKGUI";
    GameObject* main_frame = nullptr;  // "V.MainFrame"
    GameObject* transition = nullptr;  // "V.MainDoors"
    GameObject* backdrop = nullptr;    // "V.Backdrop"
    GameObject* overlay = nullptr;     // "V.StandardSceneOverlay"
    std::shared_ptr<UIManager> current;
    std::shared_ptr<UIManager> next;
    std::shared_ptr<UIManager> last;
    std::vector<std::shared_ptr<UIManager>> stack;  // bottom first
    std::int32_t transition_state = 1;  // 0 idle, 1 leaving, 2 entering
    bool starting = true;   // the first switch sends no start event
    std::int32_t countdown = 5;
    bool closing = false;   // the current page leaves with no next page
    bool resume_sections = false;
    bool quit_requested = false;
    std::function<bool()> session_running;
    std::function<bool()> leave_allowed;
    std::function<bool()> game_shown;
    bool snapshot = false;
    std::function<bool(const std::string& path)> replay;
    std::function<bool(const std::string& address, const std::string& password, std::string* error)> join;
    std::vector<Notification> notifications;  // oldest first
    std::function<float(const std::string& text, float size)> text_width;
    std::vector<Resolution> resolutions;
    std::function<SessionState*(const qb::ObjectRef& master, bool single_player)> launch;
    std::vector<std::string> choose_names;
    std::int32_t last_scancode = 0;
    std::function<std::string(int scancode)> key_name;
    // The renderer's options are the front end's; the menus reach them by
    // their keys under "Preferences\Renderer\" ("Lighting Enabled", ...):
    // an option as the renderers draw with it now (unset: 0), and putting
    // the ones the settings hold in force but the screen mode, which stays
    // as the run started.
    std::function<std::int32_t(std::string_view key)> render_option;
    std::function<void()> apply_render;
    float music_volume = 0.6f;
    float sfx_volume = 1.0f;
    Control* pressed = nullptr;
    float mouse_x = -1, mouse_y = -1;
    std::unique_ptr<Gui> notification_layer;
    bool notice_shown = false;
    bool first_page = true;
    qb::ObjectRef chosen_pilot;
    WorldHooks hooks;

    // A fault in menu data that the menus go on without: one "error:" line
    // naming the file, `what` (the object, or the menus' own words naming
    // it) and the reader's message, the first time the same line comes up
    // (layouts are laid out every frame); counted by the data world
    // (qb::World::read_error). Running out of memory goes on to the caller.
    void data_fault(const qb::ObjectsFile& file, std::string_view what, const std::exception& e);

    // ---- pages and transitions ----------------------------------------------

    void set_next(const std::shared_ptr<UIManager>& page, bool push);
    void set_last();
    void close_stack();
    void delete_stack(bool close);
    void drop(const std::shared_ptr<UIManager>& page);
    bool on_stack(const UIManager* page) const;
    UIManager* page_of(const GameObject* object) const;
    bool ui_active(const UIManager* page);
    bool autopaused() const;
    void begin_ui() {}
    void update();
    // A copy of the GUI tree of that name ("KEY\name" takes it from the
    // objects file KEY), or null.
    GameObject* construct(const std::string& name);
    void signal_transition(const char* event);
    bool transition_busy();
    void transition_ui();
    // Makes the page next, or tells the user that this screen is not there.
    void open(const std::shared_ptr<UIManager>& page, const std::string& title, bool push);

    // ---- input --------------------------------------------------------------

    void key(int key, int scancode);
    void key_up(int key, int scancode);
    void text(const std::string& text);
    void mouse_move(float x, float y);
    void mouse_button(bool down, int clicks);
    void mouse_press(int button);
    void wheel(int steps);
    bool in_game_menu_impulse();
    void client_browser_impulse();
    // Whether the current page keeps the world's held-action flags clear.
    bool captures_keys() const;
    static const std::array<Action, 11>& actions();
    // The world's local-page launcher: a text-entry page for a UI manager
    // object of a session's scripts.
    void open_text_entry(GameObject* ui_manager);

    // ---- settings -------------------------------------------------------------

    std::string registry_string(const std::string& key) const;
    void set_registry_string(const std::string& key, const std::string& value);
    std::int32_t binding(std::size_t action) const;
    void set_binding(std::size_t action, std::int32_t scancode);
    // A renderer option as the settings hold it; the one in force where they
    // hold none.
    std::int32_t stored_render_option(std::string_view key) const;
    void apply_settings();

    // ---- notifications ----------------------------------------------------------

    void notify(const std::string& title, const std::string& text);
    // The notification layer while notifications are queued, else null;
    // opens the dialog of the oldest one when none is open.
    Gui* notification_gui();
    void not_ported(const std::string& title);
    void admin_password_entered(bool ok, const std::string& password);

    // ---- menu commands ------------------------------------------------------------

    std::shared_ptr<UIManager> main_menu();
    std::shared_ptr<UIManager> options_menu();
    std::shared_ptr<UIManager> help_menu();
    std::shared_ptr<UIManager> recordings_menu();
    std::shared_ptr<UIManager> vcr_controls();
    std::shared_ptr<UIManager> quit_menu();
    std::shared_ptr<UIManager> rules_display(GameObject* display);
    void menu_select(int code);
    bool satisfy_master_requirements(SessionState& session, std::function<void()> continuation);
    static void set_active(World& world, GameObject* object, bool on);
    void set_active(GameObject* object, bool on) { set_active(world, object, on); }
    static bool is_active(const GameObject* object);
    bool is_locked(const qb::ObjectRef& description) const;

private:
    void switch_pages();

    std::shared_ptr<AppManager*> alive_;

    std::shared_ptr<UIManager> main_menu_, quit_menu_, in_game_menu_, help_menu_, options_menu_, recordings_menu_,
        vcr_controls_, client_browser_;
};

}  // namespace game::ui
