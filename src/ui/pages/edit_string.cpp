// The text entry a session's scripts ask for: one field with Ok and Cancel;
// the text goes back into the sessions' records of the UI manager, once.
#include "game/world/session_records.h"
#include "game/world/world.h"
#include "ui/app_manager.h"
#include "ui/buttons.h"
#include "ui/edit.h"
#include "ui/pages/pages.h"

namespace game::ui {

// Changes only the panel's own look, so it can be used on whatever gui->place returns; the client
// browser dresses its windows with it too.
void sunken_panel(Ctl& panel) {
    panel.framed = true;
    panel.sunken = true;
    panel.bevel_x = panel.gui.vx(2);
    panel.bevel_y = panel.gui.vy(2);
    panel.has_face = true;
    panel.face = {0, 0, 0.1f, 0.7f};
}

namespace {

// Ok, Cancel and Enter in the field all run through answer, which stores the text and closes the
// page. answered_ is not set back, so one page object serves one question.
class EditStringPage final : public UIManager {
public:
    using UIManager::UIManager;

    void setup_controls(AppManager& m) override {
        Ctl* box = gui->place(marker(m, "InputField"));
        sunken_panel(*box);
        field_ = box->add<Edit>(std::string(), 70, false);
        field_->Ctl::anchor = {0, 0, 1, 0};  // Edit has an anchor of its own: the selection's
        field_->offset[1] = gui->vy(2);
        field_->height = gui->vy(25);
        field_->on_enter = [this, &m] { answer(m, true); };
        Ctl* row = box->add<Ctl>();
        row->width = gui->vx(200);
        row->height = gui->vy(25);
        row->offset[2] = gui->vx(10);
        row->offset[3] = 0;
        Button* ok = row->add<Button>("Ok", Button::Push);
        ok->anchor = {0, 0, 0.45f, 1};
        // Enter has two routes, this hotkey and the field's on_enter, and answer lets just the
        // first call through.
        ok->hotkeys = {13};
        ok->on_click = [this, &m] { answer(m, true); };
        Button* cancel = row->add<Button>("Cancel", Button::Push);
        cancel->anchor = {0.55f, 0, 1, 1};
        cancel->hotkeys = {27};
        cancel->on_click = [this, &m] { answer(m, false); };
        gui->set_focus(field_);
    }

private:
    void answer(AppManager& m, bool ok) {
        if (answered_) return;
        answered_ = true;
        // Cancel stores an empty text, just as Ok on an empty field does.
        const std::string text = ok && field_ ? field_->text : std::string();
        for (const auto& s : m.world.sessions) {
            if (!s) continue;
            // The page does not know which session asked, so each one is searched for a record
            // under this page's object, and those without one are left unchanged.
            const auto it = s->ui_managers.find(object);
            if (it == s->ui_managers.end()) continue;
            it->second.user_input = text;
            it->second.active = false;
        }
        // Another page may have become active meanwhile, and this answer must not close it.
        if (m.ui_active(this)) m.set_next(nullptr, false);
    }

    Edit* field_ = nullptr;
    bool answered_ = false;
};

}  // namespace

std::shared_ptr<UIManager> make_edit_string(std::string name, std::string ui_object) {
    return std::make_shared<EditStringPage>(std::move(name), std::move(ui_object));
}

}  // namespace game::ui
