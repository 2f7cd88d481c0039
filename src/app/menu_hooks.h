#pragma once
// The front end's side of the menus: what it does when the world asks for a
// page (a session's chooser, a rules display, the replay transport, closing
// the page stack), the automation of --choose that answers choosers without
// showing them, and the menus' draw items as the overlay paints them.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "render/menu_items.h"
#include "ui/app_manager.h"

namespace game {
class World;
struct GameObject;
}  // namespace game

namespace app {

class MenuHooks {
public:
    MenuHooks(game::World& world, game::ui::AppManager& apps, std::vector<std::string> choose);
    MenuHooks(const MenuHooks&) = delete;
    MenuHooks& operator=(const MenuHooks&) = delete;

    // Fills the application manager's world hooks with the members below.
    void install();

    // A session's UI manager asks the player to choose a description: a
    // chooser of its record's descriptions, answered at once when an entry
    // has a name that --choose gave.
    void remote_ui(game::GameObject* ui_object);
    // A script began a rules display: its page, made once and reused until
    // the page stack closed it.
    void rules_display(game::GameObject* display);
    // The replay transport's controls.
    void next_ui(game::GameObject* controls);
    void close_stack();

    // Pages of rules displays, for the run.
    std::map<const game::GameObject*, std::shared_ptr<game::ui::UIManager>> rules_pages;

private:
    game::World& world_;
    game::ui::AppManager& apps_;
    std::vector<std::string> choose_;
};

// The menus' draw items as the overlay takes them; the texts stay owned by
// the draw items.
std::vector<render::MenuItem> menu_items(const std::vector<game::ui::DrawItem>& items);

// The current page leaves with no page after it, for a match that is shown
// already: from that frame on the match has the screen, not the page.
bool leaving_for_game(const game::ui::AppManager& apps);

// The page's own draw: its widget layer, its draw items and the layer's
// popups, then each control's label centred on its rectangle and a shade
// over a selected control; the notification layer in a list of its own.
void page_items(game::ui::AppManager& apps, std::vector<game::ui::DrawItem>& page,
                std::vector<game::ui::DrawItem>& notifications);

}  // namespace app
