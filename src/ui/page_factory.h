#pragma once
// The pages the application manager makes, behind an interface: the menu
// framework makes its pages through a factory, and the menu pages' library,
// which sits above it, installs the one that makes the real pages. The
// default factory makes plain pages with the right names and flags, which
// is what the framework's own tests drive.
//
// Two page classes carry data that the framework itself fills and reads:
// the description chooser and the session settings page. Their data lives
// here; their behaviour is the pages library's.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/scene.h"
#include "ui/page.h"

namespace game {
struct SessionState;
}

namespace game::ui {

// The chooser of one description among candidates: session masters, help
// entries, and the choices that sessions ask for.
class DescriptionSelector : public UIManager {
public:
    using Choice = std::function<void(AppManager&, DescriptionSelector&)>;

    DescriptionSelector(std::string name, std::string ui_object) : UIManager(std::move(name), std::move(ui_object)) {}

    std::string title = "Choose";
    std::string heading;
    std::string next_text = "Next";  // empty: no Next button
    bool tree = false;               // entries shown as a tree by their parents
    std::vector<qb::ObjectRef> candidates;
    qb::ObjectRef chosen;
    bool with_models = false;
    qb::ObjectRef chosen_model;
    Choice on_choose;
    std::vector<qb::ObjectRef> entries;  // the candidates that survive filtering, sorted
    std::int32_t selected = -1;

    // Records a choice and runs on_choose.
    virtual void choose(AppManager& manager, const qb::ObjectRef& entry);
    // Selects entry n as the player would; its name, or empty past the end.
    virtual std::string show_entry(AppManager&, std::size_t) { return {}; }
};

// The page that collects what a session master requires before its match
// starts.
class SessionSettings : public UIManager {
public:
    SessionSettings(std::string name, std::string ui_object) : UIManager(std::move(name), std::move(ui_object)) {}

    SessionState* session = nullptr;
    std::vector<qb::ObjectRef> required;
    std::vector<qb::ObjectRef> optional;
    std::function<void()> on_start;
    std::int32_t selection = -1;

    // Reads the modifiers remembered for the session's casts.
    virtual void load_modifiers(AppManager&) {}
};

enum class PageClass {
    kMainMenu,
    kOptionsMenu,
    kQuitMenu,
    kInGameMenu,
    kClientBrowser,
    kEditString,
    kVcrControls,
    kSessionBrowser,
};

class PageFactory {
public:
    virtual ~PageFactory() = default;

    // Null: this factory has no such page (the user is told the screen is
    // not there).
    virtual std::shared_ptr<UIManager> page(PageClass kind, std::string name, std::string ui_object);
    virtual std::shared_ptr<DescriptionSelector> selector(std::string name, std::string ui_object);
    virtual std::shared_ptr<UIManager> rules_display(std::string name, std::string ui_object, GameObject* display);
    virtual std::shared_ptr<UIManager> recording_list(std::string name, std::string ui_object,
                                                      std::function<std::string(const qb::Guid&)> namer);
    virtual std::shared_ptr<SessionSettings> session_settings(std::string name, std::string ui_object);
};

}  // namespace game::ui
