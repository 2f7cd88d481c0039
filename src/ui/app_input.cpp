// The application manager's input routing: keys and mouse presses reach the
// world's impulses first; then the notifications, when any are queued, or
// the current page: its widget layer, the page itself, its scene controls.
#include <algorithm>

#include "game/session/session_life.h"
#include "game/world/impulses.h"
#include "game/world/ports.h"
#include "game/world/session_records.h"
#include "game/world/world.h"
#include "ui/app_manager.h"
#include "ui/keys.h"

namespace game::ui {

namespace {

// Hands each input event down a chain that, for keys and clicks, ends at the first receiver to
// take it. Page handling works on a local shared_ptr copy of current, so the page stays alive even
// if a handler replaces it. A click spans two events: the press stores the control under the mouse
// in pressed, and the release selects it only if that same control is under the mouse again. The
// menu impulses and the text-entry opener do not show a page themselves; they pass it to set_next,
// and later update steps make the change.
bool inside(const Control& c, float x, float y) {
    // Left and top edges count as inside, right and bottom do not: with rects 0 to 10 and 10 to 20
    // side by side, x = 10 hits only the second.
    return c.rect[0] <= x && x < c.rect[2] && c.rect[1] <= y && y < c.rect[3];
}

}  // namespace

const std::array<AppManager::Action, 11>& AppManager::actions() {
    static const std::array<Action, 11> table{{
        {"Move Forward", 82},
        {"Move Backward", 81},
        {"Turn Left", 80},
        {"Turn Right", 79},
        {"Left Punch", 4},
        {"Right Punch", 22},
        {"Left Kick", 29},
        {"Right Kick", 27},
        {"Jump", 44},
        {"Evade", 225},
        {"Duck", 6},
    }};
    return table;
}

bool AppManager::captures_keys() const { return current && current->captures_keys; }

void AppManager::key(int key, int scancode) {
    last_scancode = scancode;
    // Without a clock the time is counted as 20 ms a frame, so frame 150 gives 3000.
    world.last_key_ms = world.realtime_clock ? world.realtime_clock() : world.frame * 20;
    if (const int vk = keys::virtual_key(key, scancode)) world.impulses->key(vk, true, shift, ctrl);
    // Flushed before the notifications and current are read, so the routing below sees the state
    // the impulses leave behind.
    world.impulses->flush();
    if (Gui* layer = notification_gui()) {
        layer->key(key);
        return;
    }
    if (!current || !current->active) return;
    const std::shared_ptr<UIManager> page = current;
    if (page->gui && page->gui->key(key)) return;
    if (page->key(*this, key)) return;
    for (Control& c : page->controls) {
        // The first enabled control that lists the key takes it; later ones with the same hotkey
        // get nothing.
        if (!c.enabled || std::find(c.hotkeys.begin(), c.hotkeys.end(), key) == c.hotkeys.end()) continue;
        send(world, c.object, "GUISelect");
        page->click(*this, c);
        return;
    }
}

// Releases go to the impulses alone; notifications and pages see only presses.
void AppManager::key_up(int key, int scancode) {
    if (const int vk = keys::virtual_key(key, scancode)) world.impulses->key(vk, false, shift, ctrl);
    world.impulses->flush();
}

void AppManager::mouse_press(int button) {
    world.impulses->mouse_down(button, shift, ctrl);
    world.impulses->flush();
}

void AppManager::text(const std::string& s) {
    // Text is dropped while a notification is queued, not passed to its layer as keys are.
    if (!notifications.empty() || !current || !current->active) return;
    const std::shared_ptr<UIManager> page = current;
    if (page->gui && page->gui->text(s)) return;
    page->text(*this, s);
}

void AppManager::wheel(int steps) {
    if (!notifications.empty() || !current || !current->active) return;
    const std::shared_ptr<UIManager> page = current;
    if (page->gui && page->gui->wheel(steps)) return;
    page->wheel(*this, steps);
}

void AppManager::mouse_move(float x, float y) {
    // Stored before any early return, because mouse_button gets no position and tests against
    // these.
    mouse_x = x;
    mouse_y = y;
    if (!notifications.empty())
        if (Gui* layer = notification_gui()) layer->mouse_move(x, y);
    if (!current || !current->active) return;
    const std::shared_ptr<UIManager> page = current;
    const bool consumed = page->gui && page->gui->mouse_move(x, y);
    // While something else has the mouse, controls still marked as hovered get their GUILeave now,
    // so none stays highlighted under a dialog or widget.
    if (!notifications.empty() || page->completed || consumed) {
        for (Control& c : page->controls) {
            if (!c.hovered) continue;
            c.hovered = false;
            send(world, c.object, "GUILeave");
        }
        return;
    }
    page->mouse(*this, x, y, 0);
    // Script events may change the page's controls: walk by index.
    for (std::size_t i = 0; i < page->controls.size(); ++i) {
        Control& c = page->controls[i];
        const bool in = inside(c, x, y);
        // Entering needs an enabled control but leaving does not, so one disabled while hovered
        // still gets its GUILeave. The flag is written before the event is sent, since a script
        // may change the list and c must not be touched afterwards.
        if (in && !c.hovered && c.enabled) {
            c.hovered = true;
            send(world, c.object, "GUIEnter");
        } else if (!in && c.hovered) {
            c.hovered = false;
            send(world, c.object, "GUILeave");
        }
    }
}

void AppManager::mouse_button(bool down, int clicks) {
    if (!notifications.empty()) {
        if (Gui* layer = notification_gui()) layer->mouse_button(down, clicks);
        return;
    }
    if (!current || !current->active) return;
    const std::shared_ptr<UIManager> page = current;
    if (page->completed || (page->gui && page->gui->mouse_button(down, clicks))) {
        pressed = nullptr;
        return;
    }
    // The last argument tells the page what happened: 0 is a move, 1 a press, 2 a release, 3 a
    // press with clicks of 2 or more. A page that takes the event also cancels a pending control
    // press.
    if (page->mouse(*this, mouse_x, mouse_y, down ? (clicks >= 2 ? 3 : 1) : 2)) {
        pressed = nullptr;
        return;
    }
    // The loop runs to the end, so where controls overlap the last one in the list wins.
    Control* hit = nullptr;
    for (Control& c : page->controls)
        if (inside(c, mouse_x, mouse_y)) hit = &c;
    if (down) {
        pressed = hit;
        return;
    }
    // Pressing on one control and releasing on another selects nothing. pressed is only compared
    // here, never dereferenced.
    if (hit && hit == pressed && hit->enabled) {
        pressed = nullptr;
        send(world, hit->object, "GUISelect");
        // The control lives in the page's list; the page may clear it while
        // it handles the click.
        page->click(*this, *hit);
        return;
    }
    pressed = nullptr;
}

// Works as a toggle: closes the in-game menu if it is the active page, opens it if no page is
// current or coming and a session exists. Returns whether it did either; another current page
// blocks it.
bool AppManager::in_game_menu_impulse() {
    if (current) {
        if (in_game_menu_ && in_game_menu_ == current && current->active) {
            set_next(nullptr, false);
            return true;
        }
        return false;
    }
    if (next || world.sessions.empty()) return false;
    SessionState* session = master_session(world.sessions.back().get());
    if (!in_game_menu_) {
        in_game_menu_ = factory->page(PageClass::kInGameMenu, "InGameMenu", "InGameMenuSinglePlayer");
        if (!in_game_menu_) return false;
        in_game_menu_->uses_transition = false;
        in_game_menu_->shows_frame = false;
        in_game_menu_->root = true;
    }
    // Chosen again at each opening, as the cached page may serve a different kind of session than
    // last time. A null session falls through to the network role.
    if (session && session->single_player)
        in_game_menu_->ui_object = "InGameMenuSinglePlayer";
    else if (world.replay->net_role() == NetRole::kClient)
        in_game_menu_->ui_object = "InGameMenuClient";
    else
        in_game_menu_->ui_object = "InGameMenuServer";
    stack.clear();
    // With no current page this call matters for clearing first_page: the next call then only
    // records the menu, and update begins it.
    set_next(nullptr, false);
    set_next(in_game_menu_, true);
    return true;
}

void AppManager::client_browser_impulse() {
    if (current) {
        if (client_browser_ && client_browser_ == current && current->active) set_next(nullptr, false);
        return;
    }
    if (next || !world.network->has_host()) return;
    if (!client_browser_) {
        client_browser_ = factory->page(PageClass::kClientBrowser, "Client Browser", "ClientBrowser");
        if (!client_browser_) return;
        client_browser_->uses_transition = false;
        client_browser_->shows_frame = false;
        client_browser_->root = true;
    }
    set_next(client_browser_, true);
}

void AppManager::open_text_entry(GameObject* ui_manager) {
    std::string name;
    for (const auto& s : world.sessions) {
        if (!s) continue;
        // The loop does not stop at a match, so the last session that knows the object names the
        // page; with no match the name stays empty.
        if (const auto it = s->ui_managers.find(ui_manager); it != s->ui_managers.end()) name = it->second.description;
    }
    std::shared_ptr<UIManager> page = factory->page(PageClass::kEditString, name, "Chat");
    if (!page) return;
    // Ties the page to its script object, which is how page_of finds it later.
    page->object = ui_manager;
    page->uses_transition = false;
    page->shows_frame = false;
    page->pauses = false;
    set_next(page, true);
}

}  // namespace game::ui
