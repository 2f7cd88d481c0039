#pragma once
// The menu pages, made through the factory that the application manager
// asks for them. Pages this library does not have yet come back empty: the
// manager then tells the user that the screen is not there.
//
//   game::ui::AppManager apps(world, game::ui::make_page_factory());
#include <memory>
#include <string>

#include "ui/page_factory.h"

namespace game::ui {

std::shared_ptr<PageFactory> make_page_factory();

// The pages, one maker each (the classes live in their units).
std::shared_ptr<UIManager> make_main_menu(std::string name, std::string ui_object);
std::shared_ptr<UIManager> make_in_game_menu(std::string name, std::string ui_object);
std::shared_ptr<UIManager> make_quit_menu(std::string name, std::string ui_object);
std::shared_ptr<UIManager> make_rules_display(std::string name, std::string ui_object, GameObject* display);
std::shared_ptr<UIManager> make_edit_string(std::string name, std::string ui_object);
std::shared_ptr<DescriptionSelector> make_description_selector(std::string name, std::string ui_object);

// The sunken panel that list and entry panels sit in.
void sunken_panel(Ctl& panel);

}  // namespace game::ui
