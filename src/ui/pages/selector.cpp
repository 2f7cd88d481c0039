// The chooser of one description: the list of what survives the
// description and unlock records, sorted by name, the selected entry's
// layout beside it, and Next and Back.
#include <algorithm>
#include <map>
#include <optional>

#include "game/session/description_readers.h"
#include "game/world/control_layouts.h"
#include "game/world/descriptions.h"
#include "game/world/fighter_records.h"
#include "game/world/references.h"
#include "game/world/world.h"
#include "ui/app_manager.h"
#include "ui/buttons.h"
#include "ui/layouts.h"
#include "ui/list.h"
#include "ui/pages/model_picker.h"
#include "ui/pages/pages.h"
#include "ui/text_blocks.h"

namespace game::ui {

namespace {

// The preference rows of a pilot's biography: label and stat id.
constexpr std::pair<const char*, std::uint32_t> kPreferences[] = {
    {"Light Attacks", 1064},     {"Heavy Attacks", 1096},   {"Punches", 1128},        {"Kicks", 1160},
    {"Special Moves", 1192},     {"Melee Attacks", 1256},   {"Preimptive Attacks", 1288},
    {"Back Attacks", 1320},      {"Counter Attacks", 1352}, {"Jumping", 1384},        {"Grappls", 1416},
    {"Carryable Weapons", 1448}, {"Powerups", 1480},        {"Super Moves", 1224},    {"Left Attacks", 1000},
    {"Right Attacks", 1032},     {"Movement Urgency", 1576}, {"Evasion", 1608},       {"Mercy", 1640},
    {"Attack Range", 1512},      {"Attack Variation", 1544}, {"Defend Objective", 1672},
};
// A preference row is shown once its id (this plus the row) is unlocked.
constexpr std::uint32_t kPreferenceUnlock = 100;

const char* level_word(std::uint32_t level) {
    static const char* const kWords[] = {"None", "Abysimal", "Low",  "Below Average", "Average",
                                         "Above Average", "High", "Huge", "Massive"};
    return level < std::size(kWords) ? kWords[level] : "";
}

// The pilot that a pilot description refers to first, read as a pilot.
std::optional<Pilot> pilot_of(World& world, const qb::ObjectRef& description) {
    const std::vector<qb::ObjectRef> refs = passive_references(world.data, description);
    if (refs.empty()) return std::nullopt;
    world.global_object(refs.front());
    return read_pilot(*refs.front().file, refs.front().info(), 0);
}

class ChooserPage final : public DescriptionSelector {
public:
    using DescriptionSelector::DescriptionSelector;

    UIManager* child() const override { return picker_.get(); }

    bool begin(AppManager& m) override {
        UIManager::begin(m);
        if (picker_ && picker_->confirmed && selected >= 0 && std::size_t(selected) < entries.size()) {
            picker_->confirmed = false;
            uses_transition = false;
            choose(m, entries[std::size_t(selected)]);
            return false;
        }
        chosen = {};
        entries.clear();
        for (const qb::ObjectRef& c : candidates) {
            const DescriptionRecord d = read_description(m.world.data, c);
            if (d.available && (d.shown_when_locked || !description_locked(m.world, c, 0))) entries.push_back(c);
        }
        std::stable_sort(entries.begin(), entries.end(),
                         [](const qb::ObjectRef& a, const qb::ObjectRef& b) { return a.info().name < b.info().name; });
        selected = entries.empty() ? -1 : 0;
        if (candidates.size() != 1) return true;
        // One candidate: chosen without asking, and stepped over on the way
        // back.
        choose(m, candidates.front());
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
        next_button_ = next_text.empty() ? nullptr : button(m, next_text, "NEXT");
        if (next_button_) next_button_->hotkeys = {13};
        back_button_ = button(m, "Back", "BACK");
        back_button_->hotkeys = {27};

        Ctl* list_box = gui->place(list_window);
        sunken_panel(*list_box);
        list_ = list_box->add<List>();
        list_->tree = tree;
        std::vector<List::Row> rows;
        std::map<const qb::ObjectsFile*, std::vector<std::uint32_t>> parents;
        for (const qb::ObjectRef& e : entries) {
            List::Row row;
            row.cells = {e.info().name};
            if (description_locked(m.world, e, 0)) row.colour = {0.6f, 0.6f, 0.6f, 1};
            if (tree) {
                auto [it, made] = parents.try_emplace(e.file);
                if (made) it->second = e.file->parents();
                const std::uint32_t up = e.index < it->second.size() ? it->second[e.index] : qb::ObjectsFile::kNoParent;
                for (std::size_t i = 0; i < entries.size(); ++i)
                    if (entries[i].file == e.file && entries[i].index == up) row.parent = int(i);
            }
            rows.push_back(std::move(row));
        }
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
        list_->on_activate = [this, &m](int) {
            if (next_button_) click(m, *next_button_);
        };

        window_box_ = gui->place(window_);
        side_panel_ = window_box_->add<Ctl>();
        side_panel_->offset = {0.02f * gui->width, 0.02f * gui->height, 0.02f * gui->width, 0.02f * gui->height};
        bio_text_ = side_panel_->add<TextDisplay>("", gui->vy(13));
        bio_text_->hidden = true;
        bio_text_->anchor = {0.013f, 0.66f, 0.987f, 1.0f};
        model_cell_ = nullptr;
        model_combo_ = nullptr;
        if (with_models) {
            Ctl* row = side_panel_->add<Ctl>();
            row->anchor = {0, 0.93f, 1, 1};
            Ctl* left = row->add<Ctl>();
            left->anchor = {0, 0, 0.7f, 1};
            model_cell_ = describe(*gui, left, "Model", 0.5f);
            auto* view = row->add<Button>("View", Button::Push);
            view->anchor = {0.73f, 0, 0.97f, 1.0f};
            view->on_click = [this, &m] { open_picker(m); };
        }

        gui->layout();
        gui->set_focus(list_);
        if (selected >= 0) list_->select(selected, false);
        select(m, selected);
    }

    void click(AppManager& m, Control& c) override {
        if (&c == back_button_) {
            went_back = true;
            m.set_last();
            return;
        }
        if (&c != next_button_ || selected < 0 || std::size_t(selected) >= entries.size()) return;
        const qb::ObjectRef entry = entries[std::size_t(selected)];
        if (description_locked(m.world, entry, 0))
            return m.notify("Selection Locked", entry.info().name + " is currently locked and cannot be selected.");
        choose(m, entry);
    }

    void choose(AppManager& m, const qb::ObjectRef& entry) override {
        chosen = entry;
        if (entry && entry.info().class_path == "Description\\Pilot") m.chosen_pilot = entry;
        const bool model = with_models && model_index >= 0 && std::size_t(model_index) < models.size();
        chosen_model = model ? models[std::size_t(model_index)] : qb::ObjectRef{};
        complete(m);
        if (on_choose) on_choose(m, *this);
    }

    void draw(AppManager& m, std::vector<DrawItem>& items) override {
        if (selected < 0 || std::size_t(selected) >= entries.size()) return;
        const qb::ObjectRef entry = entries[std::size_t(selected)];
        if (entry.info().class_path == "Description\\Pilot") pilot_card(m, entry, items);
    }

    std::string pilot_text(AppManager& m, const qb::ObjectRef& entry) const {
        std::string text;
        if (GameObject* o = m.world.global_object(entry))
            if (const World::ObjectValue* v = m.world.object_value(o, "PilotDescription")) text = v->text;
        if (text.empty()) text = "BIO UNNAVAILABLE";
        const std::optional<Pilot> pilot = pilot_of(m.world, entry);
        if (!pilot) return text;
        bool header = false;
        for (std::size_t i = 0; i < std::size(kPreferences); ++i) {
            if (description_locked(m.world, entry, kPreferenceUnlock + std::uint32_t(i))) continue;
            if (!header) text += "\n\nRECON DATA\n\nObserved Preferences:\n\n";
            header = true;
            const auto stat = pilot->stats.find(kPreferences[i].second);
            text += kPreferences[i].first;
            text += ": ";
            text += stat == pilot->stats.end() ? "Average" : level_word(stat->second.level);
            text += "\n";
        }
        return text;
    }

    std::string show_entry(AppManager& m, std::size_t n) override {
        if (n >= entries.size()) return {};
        if (list_) list_->select(int(n), false);
        select(m, int(n));
        return entries[n].info().name;
    }

private:
    void select(AppManager& m, int index) {
        if (index < 0 || std::size_t(index) >= entries.size()) return;
        selected = index;
        const qb::ObjectRef entry = entries[std::size_t(index)];
        if (next_button_) next_button_->name = description_locked(m.world, entry, 0) ? "Locked" : next_text;
        const bool pilot = entry.info().class_path == "Description\\Pilot";
        if (bio_text_) {
            bio_text_->hidden = !pilot;
            if (pilot) bio_text_->set_text(pilot_text(m, entry));
        }
        if (with_models) show_models(m, entry);
        if (detail_panel_) detail_panel_->destroy();
        detail_panel_ = nullptr;
        if (!window_box_ || entry.info().class_path == "Description\\Pilot") return;
        const qb::ObjectRef panel = read_description(m.world.data, entry).panel;
        if (panel && panel.info().class_path == "ControlCreator")
            detail_panel_ = control_creator(*gui, window_box_, read_control_creator(m.world.data, panel), true);
    }

    void show_models(AppManager& m, const qb::ObjectRef& entry) {
        models = fighter_models(m.world.data, entry);
        model_index = 0;
        for (std::size_t i = 0; i < models.size(); ++i)
            if (read_description(m.world.data, models[i]).is_default) model_index = std::int32_t(i);
        if (model_combo_) model_combo_->destroy();
        model_combo_ = nullptr;
        if (models.empty() || !model_cell_) return;
        std::vector<std::string> names;
        for (const qb::ObjectRef& model : models)
            if (std::find(names.begin(), names.end(), model.info().name) == names.end())
                names.push_back(model.info().name);
        model_combo_ = model_cell_->add<Combo>(std::move(names), &model_index);
        model_combo_->current = model_index;
    }

    void open_picker(AppManager& m) {
        if (models.empty()) return;
        if (!picker_) picker_ = std::make_shared<ModelPicker>(this);
        // Begun again on the way back: begin reads the picker's answer.
        entering = false;
        ready = false;
        m.set_next(picker_, true);
    }

    // The photo, the four ratings with their icons and the three paint
    // colours of the selected pilot, in window fractions.
    void pilot_card(AppManager& m, const qb::ObjectRef& entry, std::vector<DrawItem>& items) const {
        const float x0 = window_.rect[0] + 0.02f, x1 = window_.rect[2] - 0.02f;
        const float y0 = window_.rect[1] + 0.02f, y1 = window_.rect[3] - 0.02f;
        const float w = x1 - x0, h = y1 - y0;
        const auto rect = [&](float l, float t, float r, float b, Rgba c) {
            DrawItem d;
            d.kind = DrawItem::kRect;
            d.rect = {l, t, r, b};
            d.colour = c;
            items.push_back(std::move(d));
        };
        const auto text = [&](const std::string& s, float x, float y, float size, bool centred) {
            DrawItem d;
            d.kind = DrawItem::kText;
            d.rect = {x, y, 0, 0};
            d.colour = kWhite;
            d.text = s;
            d.size = size;
            d.centred = centred;
            items.push_back(std::move(d));
        };
        const auto image = [&](const qb::ObjectRef& picture, float l, float t, float r, float b, Rgba tint) {
            DrawItem d;
            d.kind = DrawItem::kImage;
            d.rect = {l, t, r, b};
            d.colour = tint;
            d.image = picture;
            items.push_back(std::move(d));
        };
        text(entry.info().name, (x0 + x1) / 2, y0 + 0.04f * h, 1.0f / 30, true);
        if (const qb::ObjectRef photo = pilot_photo(m.world.data, entry)) {
            const float l = x0, t = y0 + 0.1f * h, r = x0 + 0.58f * w, b = y0 + 0.65f * h;
            rect(l - 0.003f, t - 0.004f, r + 0.003f, b + 0.004f, {0.55f, 0.75f, 0.9f, 0.8f});
            image(photo, l, t, r, b, kWhite);
        }
        const std::optional<Pilot> pilot = pilot_of(m.world, entry);
        if (!pilot) return;
        const float v = x0 + 0.6f * w, a = v + 0.25f * (x1 - v);
        const float u = 0.55f * 0.73f * 0.25f * h, top = y0 + 0.1f * h;
        const char* const kRows[][2] = {{"Power", "Strength"}, {"Agility", "Agility"}, {"Endurance", "Endurance"},
                                        {"Focus", "Focus"}};
        const qb::ObjectsFile* help = m.world.data.file("QRVHelp");
        for (std::size_t i = 0; i < 4; ++i) {
            const float r = top + float(i) * u;
            if (help)
                for (std::uint32_t k = 0; k < help->objects.size(); ++k) {
                    const qb::ObjectInfo& info = help->objects[k];
                    if (info.name != kRows[i][1] || info.class_path != "Image\\Standard") continue;
                    const float side = 0.9f * std::min(u, a - v);
                    const float cx = (v + a) / 2, cy = r + u / 2;
                    image({help, k}, cx - side / 2, cy - side / 2, cx + side / 2, cy + side / 2, {0.5f, 1, 1, 1});
                    break;
                }
            text(kRows[i][0], a + 0.01f * (x1 - a), r + 0.25f * u, 1.0f / 60, false);
            rect(a, r + 0.5f * u, x1, r + 0.95f * u, {0.2f, 0.3f, 0.3f, 1});
            const float il = a + 0.003f, it = r + 0.5f * u + 0.004f, ir = x1 - 0.003f, ib = r + 0.95f * u - 0.004f;
            rect(il, it, ir, ib, {0.2f, 0.5f, 0.5f, 0.5f});
            const float filled = std::clamp(pilot->ratings[i] / 100.0f, 0.0f, 1.0f);
            rect(il, it, il + (ir - il) * filled, ib, {0.5f, 1, 1, 1});
        }
        const float c = top + 4 * u, ch = 0.55f * 0.27f * h;
        text("Colors", (v + x1) / 2, c + 0.16f * ch, 1.0f / 60, true);
        const float s = ((x1 - v) - 0.01f) / 3;
        for (std::size_t j = 0; j < 3; ++j) {
            const float l = v + float(j) * (s + 0.005f);
            rect(l, c + 0.32f * ch, l + s, c + ch, {0.8f, 0.8f, 0.85f, 1});
            const auto& col = pilot->colors[j];
            rect(l + 0.002f, c + 0.32f * ch + 0.003f, l + s - 0.002f, c + ch - 0.003f, {col[0], col[1], col[2], 1});
        }
    }

    std::shared_ptr<ModelPicker> picker_;
    Ctl* model_cell_ = nullptr;
    Combo* model_combo_ = nullptr;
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
