/*
 * Builds plain pages that keep only the name and ui_object they are given, and carries out the
 * choice made on a description chooser. The page kind, the display object and the namer are
 * accepted but not used here, so a page that needs them has to come from an overriding factory.
 */
#include "ui/page_factory.h"

#include "ui/app_manager.h"

namespace game::ui {

std::shared_ptr<UIManager> PageFactory::page(PageClass, std::string name, std::string ui_object) {
    return std::make_shared<UIManager>(std::move(name), std::move(ui_object));
}

std::shared_ptr<DescriptionSelector> PageFactory::selector(std::string name, std::string ui_object) {
    return std::make_shared<DescriptionSelector>(std::move(name), std::move(ui_object));
}

std::shared_ptr<UIManager> PageFactory::rules_display(std::string name, std::string ui_object, GameObject*) {
    return std::make_shared<UIManager>(std::move(name), std::move(ui_object));
}

std::shared_ptr<UIManager> PageFactory::recording_list(std::string name, std::string ui_object,
                                                       std::function<std::string(const qb::Guid&)>) {
    return std::make_shared<UIManager>(std::move(name), std::move(ui_object));
}

std::shared_ptr<SessionSettings> PageFactory::session_settings(std::string name, std::string ui_object) {
    return std::make_shared<SessionSettings>(std::move(name), std::move(ui_object));
}

void DescriptionSelector::choose(AppManager& manager, const qb::ObjectRef& entry) {
    chosen = entry;
    if (entry && entry.info().class_path == "Description\\Pilot") manager.chosen_pilot = entry;
    // The model went with the entry chosen before, so it is dropped before complete and on_choose
    // run; both start from the new entry alone.
    chosen_model = {};
    complete(manager);
    if (on_choose) on_choose(manager, *this);
}

}  // namespace game::ui
