#pragma once
// The base of every menu page: its name and the name of its GUI tree ("F."
// and the UI object name), its life-cycle flags, the clickable scene
// controls bound to the tree's "VE." visuals, its widget layer, and the
// virtual operations through which the application manager drives it.
//
// A visit: begin (ready, while the page waits as next) -> activate (current:
// visuals, controls and widget layer exist only now) -> update and input
// every step -> complete, or replacement -> deactivate (visuals, controls
// and layer gone) -> the next begin drops the objects of the last visit.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/control.h"
#include "ui/draw_item.h"
#include "ui/gui.h"

namespace game {
class World;
struct GameObject;
}  // namespace game

namespace game::ui {

class AppManager;

class UIManager {
public:
    UIManager(std::string name, std::string ui_object);
    virtual ~UIManager();
    UIManager(const UIManager&) = delete;
    UIManager& operator=(const UIManager&) = delete;

    std::string name;       // traces and the custom actor's name
    std::string ui_object;  // the GUI tree is "F." + ui_object
    bool ready = false;     // begin ran: the page may become current
    bool active = false;    // current and activated
    bool discardable = true;     // close_stack may abandon it while it waits as next
    bool uses_transition = true;  // changes to and from it play the transition object
    bool shows_frame = true;
    bool shows_backdrop = true;
    bool pauses = true;  // the game pauses while it is current or stacked
    bool captures_keys = true;  // the front end leaves the held-action flags alone
    bool shows_overlay = true;
    bool resume = false;  // made next while the manager's resume_sections was set
    bool owns_made = false;  // deactivate also destroys `made`
    bool completed = false;  // complete ran while active: no more input to its controls
    bool root = false;       // close_stack never abandons it
    bool discarded = false;  // abandoned by close_stack
    bool entering = false;   // begun and not yet completed
    bool went_back = false;  // left with Back or Cancel
    GameObject* object = nullptr;  // the script object the page serves
    std::vector<std::uint32_t> made;  // handles of objects made for the last visit
    ControlList controls;
    std::unique_ptr<Gui> gui;
    std::uint32_t update_interval = 3000;  // ms between remote refreshes
    bool update_sent = false;
    std::uint32_t last_update = 0;
    GameObject* custom_actor = nullptr;  // parent of the visuals
    std::vector<GameObject*> visuals;    // the tree's "VE." objects

    // Drops the objects of the last visit and makes the page ready; false:
    // the page is not to be shown.
    virtual bool begin(AppManager& manager);
    // On every activation, after the widget layer exists.
    virtual void setup_controls(AppManager&) {}
    // After "GUISelect" went to the control's object.
    virtual void click(AppManager&, Control&) {}
    // Every frame, between the layer's paint and paint_over.
    virtual void draw(AppManager&, std::vector<DrawItem>&) {}
    // code: 0 move, 1 press, 3 a press that completes a double click, 2
    // release. True: consumed.
    virtual bool mouse(AppManager&, float /*x*/, float /*y*/, int /*code*/) { return false; }
    virtual bool key(AppManager&, int /*key*/) { return false; }
    virtual void wheel(AppManager&, int /*steps*/) {}
    virtual void text(AppManager&, const std::string&) {}
    // On every exit, before the visuals and widgets go.
    virtual void deactivated(AppManager&) {}
    // A subordinate page this one shows, asked by ui_active.
    virtual UIManager* child() const { return nullptr; }
    // Once per step while current and active.
    virtual void update(AppManager&) {}
    virtual bool is_client_browser() const { return false; }

    void activate(AppManager& manager);
    void deactivate(AppManager& manager);
    void complete(AppManager& manager);
    // True at the first call, then once update_interval ms have passed
    // (32-bit wrap-around).
    bool update_required(std::uint32_t now);
    // Appends an enabled control bound to the visual "VE." + object (upper
    // case), placed over its display area. The pointer stays valid until the
    // control list is cleared.
    Control* button(AppManager& manager, const std::string& name, const std::string& object);
    // The placement of a visual, without keeping a control.
    Control marker(AppManager& manager, const std::string& object);
};

// Sends a new script event of that name to the object; nothing for null.
void send(World& world, GameObject* object, const char* event);
// The first descendant of that exact name, depth first, each child before
// its own subtree; the object itself is not tested.
GameObject* descendant_named(GameObject* object, const std::string& name);
// Marks a root object as one of the GUI scene's (the menus' own layer).
void mark_gui(GameObject* root);

}  // namespace game::ui
