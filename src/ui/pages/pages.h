#pragma once
// The menu pages, made through the factory that the application manager
// asks for them. Pages this library does not have yet come back empty: the
// manager then tells the user that the screen is not there.
//
//   game::ui::AppManager apps(world, game::ui::make_page_factory());
#include <functional>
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
std::shared_ptr<UIManager> make_options_menu(std::string name, std::string ui_object);
std::shared_ptr<SessionSettings> make_session_settings(std::string name, std::string ui_object);
std::shared_ptr<UIManager> make_recording_list(std::string name, std::string ui_object,
                                               std::function<std::string(const qb::Guid&)> namer);

// A recording's length as the recording list shows it: "0:59", "1:5",
// "1:2:5" (seconds, truncated; no zero filling).
std::string recording_length_text(float seconds);

// The sunken panel that list and entry panels sit in.
void sunken_panel(Ctl& panel);

}  // namespace game::ui
