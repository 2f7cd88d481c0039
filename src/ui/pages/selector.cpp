// The chooser of one description: the list of what survives the
// description and unlock records, sorted by name, the selected entry's
// layout beside it, and Next and Back.
#include <algorithm>
#include <map>

#include "game/world/control_layouts.h"
#include "game/world/descriptions.h"
#include "game/world/world.h"
#include "ui/app_manager.h"
#include "ui/layouts.h"
#include "ui/list.h"
#include "ui/pages/pages.h"
#include "ui/text_blocks.h"

namespace game::ui {

namespace {

// Narrows the candidates to the entries that may be listed and lets the player pick one, passing
// it to choose. begin filters and sorts, setup_controls turns the entries into rows, and select
// keeps the Next caption and the layout panel in step with the selected row. The rows are in the
// same order as entries, so selected indexes both. With exactly one candidate the page makes the
// choice in begin and isn't shown. show_entry drives the same selection from outside.
class ChooserPage final : public DescriptionSelector {
public:
    using DescriptionSelector::DescriptionSelector;

    bool begin(AppManager& m) override {
        UIManager::begin(m);
        chosen = {};
        entries.clear();
        for (const qb::ObjectRef& c : candidates) {
            // An entry must be available and, if locked, must also ask to be shown while locked.
            // Such entries can be looked at, but click refuses them.
            const DescriptionRecord d = read_description(m.world.data, c);
            if (d.available && (d.shown_when_locked || !description_locked(m.world, c, 0))) entries.push_back(c);
        }
        std::stable_sort(entries.begin(), entries.end(),
                         [](const qb::ObjectRef& a, const qb::ObjectRef& b) { return a.info().name < b.info().name; });
        selected = entries.empty() ? -1 : 0;
        // Tests candidates, not entries, so a list that the filter narrowed to a single row is
        // still shown.
        if (candidates.size() != 1) return true;
        // One candidate: chosen without asking, and stepped over on the way
        // back.
        choose(m, candidates.front());
        // If the player arrived here by going back, stopping would lead straight into the same
        // automatic choice again. The page therefore marks itself as gone back, leaves the stack
        // and moves on to the page before.
        if (m.last && m.last->went_back) {
            went_back = true;
            if (active) deactivate(m);
            std::erase_if(m.stack, [this](const auto& p) { return p.get() == this; });
            m.set_last();
        }
        return false;
    }

    void setup_controls(AppManager& m) override {
        const Control list_window = marker(m, "ListWindow");
        window_ = marker(m, "Window");
        // An empty next_text means a page without a Next button. Activating a row then does
        // nothing, and select has no caption to change.
        next_button_ = next_text.empty() ? nullptr : button(m, next_text, "NEXT");
        if (next_button_) next_button_->hotkeys = {13};
        back_button_ = button(m, "Back", "BACK");
        back_button_->hotkeys = {27};

        Ctl* list_box = gui->place(list_window);
        sunken_panel(*list_box);
        list_ = list_box->add<List>();
        list_->tree = tree;
        std::vector<List::Row> rows;
        // Parent tables are fetched once per file and kept for this pass, since many entries can
        // come from the same file.
        std::map<const qb::ObjectsFile*, std::vector<std::uint32_t>> parents;
        for (const qb::ObjectRef& e : entries) {
            List::Row row;
            row.cells = {e.info().name};
            if (description_locked(m.world, e, 0)) row.colour = {0.6f, 0.6f, 0.6f, 1};
            if (tree) {
                auto [it, made] = parents.try_emplace(e.file);
                if (made) it->second = e.file->parents();
                const std::uint32_t up = e.index < it->second.size() ? it->second[e.index] : qb::ObjectsFile::kNoParent;
                // Looks for the parent among the listed entries, in the same file. A parent that
                // was filtered out isn't found, so its child becomes a top-level row.
                for (std::size_t i = 0; i < entries.size(); ++i)
                    if (entries[i].file == e.file && entries[i].index == up) row.parent = int(i);
            }
            rows.push_back(std::move(row));
        }
        // In a tree the first selection should be a top-level row. From the selected row on, the
        // first row without a parent is taken: with parents {2, -1, -1} and selected 0, that is
        // row 1. If none follows, row 0 is used.
        if (tree && selected >= 0) {
            if (std::size_t(selected) >= rows.size()) {
                selected = 0;
            } else if (rows[std::size_t(selected)].parent >= 0) {
                int root = 0;
                for (std::size_t i = std::size_t(selected); i < rows.size(); ++i)
                    if (rows[i].parent < 0) {
                        root = int(i);
                        break;
                    }
                selected = root;
            }
        }
        list_->set_rows(std::move(rows));
        list_->on_select = [this, &m](int row) { select(m, row); };
        // Activating a row takes the same route as pressing Next, so the lock test in click
        // applies to both.
        list_->on_activate = [this, &m](int) {
            if (next_button_) click(m, *next_button_);
        };

        window_box_ = gui->place(window_);
        side_panel_ = window_box_->add<Ctl>();
        side_panel_->offset = {0.02f * gui->width, 0.02f * gui->height, 0.02f * gui->width, 0.02f * gui->height};
        bio_text_ = side_panel_->add<TextDisplay>("", gui->vy(13));
        bio_text_->hidden = true;
        bio_text_->anchor = {0.013f, 0.66f, 0.987f, 1.0f};

        gui->layout();
        gui->set_focus(list_);
        // The list is given its row first, then select fills the caption and the panel. For an
        // empty list selected is -1 and select returns at once.
        if (selected >= 0) list_->select(selected, false);
        select(m, selected);
    }

    void click(AppManager& m, Control& c) override {
        if (&c == back_button_) {
            went_back = true;
            m.set_last();
            return;
        }
        // Covers other controls, an empty list and an index left outside the entries.
        if (&c != next_button_ || selected < 0 || std::size_t(selected) >= entries.size()) return;
        const qb::ObjectRef entry = entries[std::size_t(selected)];
        // A locked entry only changes the button's caption to "Locked" and doesn't disable it, so
        // the lock has to be tested here as well.
        if (description_locked(m.world, entry, 0))
            return m.notify("Selection Locked", entry.info().name + " is currently locked and cannot be selected.");
        choose(m, entry);
    }

    // Returns the entry's name, or an empty string when n is past the end. The list may not exist
    // yet, in which case only the page's own state changes.
    std::string show_entry(AppManager& m, std::size_t n) override {
        if (n >= entries.size()) return {};
        if (list_) list_->select(int(n), false);
        select(m, int(n));
        return entries[n].info().name;
    }

private:
    // An index out of range leaves the current selection and panel untouched; it doesn't clear
    // them.
    void select(AppManager& m, int index) {
        if (index < 0 || std::size_t(index) >= entries.size()) return;
        selected = index;
        const qb::ObjectRef entry = entries[std::size_t(index)];
        if (next_button_) next_button_->name = description_locked(m.world, entry, 0) ? "Locked" : next_text;
        if (bio_text_) bio_text_->hidden = entry.info().class_path != "Description\\Pilot";
        if (detail_panel_) detail_panel_->destroy();
        // Cleared before the return below, so that an entry without a layout doesn't leave a
        // pointer to the destroyed panel.
        detail_panel_ = nullptr;
        if (!window_box_ || entry.info().class_path == "Description\\Pilot") return;
        const qb::ObjectRef panel = read_description(m.world.data, entry).panel;
        // Only a panel object of this class can be built into controls; for any other, or none,
        // the window shows no layout.
        if (panel && panel.info().class_path == "ControlCreator")
            detail_panel_ = control_creator(*gui, window_box_, read_control_creator(m.world.data, panel), true);
    }

    Control window_;
    Control* next_button_ = nullptr;
    Control* back_button_ = nullptr;
    List* list_ = nullptr;
    Ctl* window_box_ = nullptr;
    Ctl* side_panel_ = nullptr;
    Ctl* detail_panel_ = nullptr;
    TextDisplay* bio_text_ = nullptr;
};

}  // namespace

std::shared_ptr<DescriptionSelector> make_description_selector(std::string name, std::string ui_object) {
    return std::make_shared<ChooserPage>(std::move(name), std::move(ui_object));
}

}  // namespace game::ui
