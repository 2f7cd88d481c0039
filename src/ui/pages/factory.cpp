/*
 * Makes the real menu pages by passing each request on to the make function of the page concerned.
 * Pages overrides all of the default factory's page-making methods and holds no state, so one
 * object can serve any number of requests. The caller gets it from make_page_factory as a
 * PageFactory and need not know the concrete page classes.
 */
#include "ui/pages/pages.h"
#include "ui/pages/vcr_controls.h"

namespace game::ui {

namespace {

class Pages final : public PageFactory {
public:
    std::shared_ptr<UIManager> page(PageClass kind, std::string name, std::string ui_object) override {
        // There is no default label, so compilers that check enum switches can point out a kind
        // added without a page.
        switch (kind) {
        case PageClass::kMainMenu: return make_main_menu(std::move(name), std::move(ui_object));
        case PageClass::kInGameMenu: return make_in_game_menu(std::move(name), std::move(ui_object));
        case PageClass::kQuitMenu: return make_quit_menu(std::move(name), std::move(ui_object));
        case PageClass::kEditString: return make_edit_string(std::move(name), std::move(ui_object));
        case PageClass::kOptionsMenu: return make_options_menu(std::move(name), std::move(ui_object));
        case PageClass::kClientBrowser: return make_client_browser(std::move(name), std::move(ui_object));
        case PageClass::kSessionBrowser: return make_session_browser(std::move(name), std::move(ui_object));
        case PageClass::kVcrControls: return make_vcr_controls(std::move(name), std::move(ui_object));
        }
        // Reached only when kind holds a value outside the enumerators; null then tells the caller
        // that there is no such page.
        return nullptr;
    }
    std::shared_ptr<DescriptionSelector> selector(std::string name, std::string ui_object) override {
        return make_description_selector(std::move(name), std::move(ui_object));
    }
    std::shared_ptr<UIManager> rules_display(std::string name, std::string ui_object, GameObject* display) override {
        return make_rules_display(std::move(name), std::move(ui_object), display);
    }
    std::shared_ptr<UIManager> recording_list(std::string name, std::string ui_object,
                                              std::function<std::string(const qb::Guid&)> namer) override {
        return make_recording_list(std::move(name), std::move(ui_object), std::move(namer));
    }
    std::shared_ptr<SessionSettings> session_settings(std::string name, std::string ui_object) override {
        return make_session_settings(std::move(name), std::move(ui_object));
    }
};

}  // namespace

std::shared_ptr<PageFactory> make_page_factory() { return std::make_shared<Pages>(); }

}  // namespace game::ui
