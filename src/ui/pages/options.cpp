// The options page: five section buttons and Back over the page's visuals,
// one panel open at a time over the WINDOW marker; and three of its panels
// (controls, video, audio). The gameplay and network panels are in
// options_game.cpp.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "data/float_int.h"
#include "game/world/world.h"
#include "ui/app_manager.h"
#include "ui/buttons.h"
#include "ui/containers.h"
#include "ui/dialogs.h"
#include "ui/edit.h"
#include "ui/layouts.h"
#include "ui/list.h"
#include "ui/pages/options_menu.h"
#include "ui/pages/pages.h"
#include "ui/painter.h"
#include "ui/slider.h"
#include "ui/text_blocks.h"

namespace game::ui {

namespace options {

namespace {

// Shows one '*' per character; the text itself is what is stored.
class MaskedEdit final : public Edit {
public:
    using Edit::Edit;

    // The guard must be a named local: an unnamed temporary would end with its own statement, and
    // the base would then paint the real characters.
    void paint_self(Painter& painter) override {
        const Masked masked(*this);
        Edit::paint_self(painter);
    }
    // The base turns x into a caret position by measuring the text, so it has to measure the stars
    // on screen. Measured on the real letters, a click would land beside the star it was aimed at.
    void mouse_down(float x, float y, int clicks) override {
        const Masked masked(*this);
        Edit::mouse_down(x, y, clicks);
    }
    void mouse_drag(float x, float y) override {
        const Masked masked(*this);
        Edit::mouse_drag(x, y);
    }

private:
    // The text is swapped for its mask while the base measures or paints:
    // caret positions are byte positions, which the mask keeps.
    struct Masked {
        // Copies the text before overwriting it, one star per byte: "abc" is kept and "***" is
        // shown. The equal length keeps a caret at byte 2 valid in both strings.
        explicit Masked(MaskedEdit& e) : edit(e), kept(e.text) { edit.text.assign(kept.size(), '*'); }
        // Puts the real text back on every way out of the scope, an exception included, so that
        // code reading text between events finds what was typed.
        ~Masked() { edit.text = std::move(kept); }
        // A copy would restore the text a second time on its own destruction, so copying is ruled
        // out.
        Masked(const Masked&) = delete;
        Masked& operator=(const Masked&) = delete;
        MaskedEdit& edit;
        std::string kept;
    };
};

}  // namespace

// strtol itself saturates to the range of long; the two checks narrow that to 32 bits where long
// is wider. "3000000000" gives 2147483647, "12abc" gives 12 and an empty string gives 0, so a
// missing setting reads as 0.
std::int32_t read_int(const std::string& text) {
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return std::int32_t(v);
}

// The button keeps the pointer, so the int must live as long as the button does; the builders pass
// fields of a state block that their callbacks share. The shown state is set here from the int,
// where any nonzero value counts as on.
Button* check(Gui& gui, Ctl* parent, const std::string& label, int* bound) {
    auto* b = parent->add<Button>(label, Button::Check);
    b->toggle = true;
    b->bound = bound;
    b->on = *bound != 0;
    b->height = gui.vy(30);
    return b;
}

// As with check(), the int must outlive the widget, and the entry shown at first is copied from it
// by hand. The int holds a position in items, so the order of the items is part of what gets
// stored.
Combo* choice(Ctl* cell, std::vector<std::string> items, int* bound) {
    auto* c = cell->add<Combo>(std::move(items), bound);
    c->current = *bound;
    return c;
}

Edit* field(Gui& gui, Ctl* cell, const std::string& text, int max_len, bool digits, bool masked) {
    Edit* e = masked ? cell->add<MaskedEdit>(text, max_len, digits) : cell->add<Edit>(text, max_len, digits);
    e->height = gui.vy(25);
    e->flags = Ctl::kCentreY;
    return e;
}

Stack* stack(Ctl* panel) { return panel->add<Stack>(); }

}  // namespace options

namespace {

Text* label(Gui& gui, Ctl* parent, const std::string& text, Rgba colour, int align) {
    return parent->add<Text>(text, gui.vy(16), colour, align);
}

// Adding 0.5 before the truncation rounds to the nearest whole percent: 0.126 becomes 12.6, then
// 13.1, and shows as 13.
std::string percent(float value) { return std::to_string(qb::truncate_to_int32(value * 100 + 0.5f)); }

// "%f": six decimals, with the "C" numeric locale the program keeps.
std::string six_decimals(float value) {
    // The longest float needs 39 digits, a sign, the point and six decimals, 47 characters in all,
    // so 64 bytes hold any value with its terminator.
    char text[64];
    std::snprintf(text, sizeof text, "%f", double(value));
    return text;
}

}  // namespace

// ---- the page ---------------------------------------------------------------------------

void OptionsMenu::setup_controls(AppManager& m) {
    controls_button = button(m, "Control", "Controls");
    video_button = button(m, "Video", "Video");
    audio_button = button(m, "Audio", "Audio");
    gameplay_button = button(m, "Gameplay", "Game");
    network_button = button(m, "Network", "Network");
    back_button = button(m, "Back", "Back");
    back_button->hotkeys = {27};
    // panel() places each section's frame over this marker.
    window = marker(m, "WINDOW");
    // Dropped unrun: a panel of the last visit commits nothing now.
    commit_panel = nullptr;
    tick_panel = nullptr;
    current = nullptr;
    panel_root = nullptr;
}

// Switches sections in a fixed order: commit the open panel, destroy its widgets, drop its hooks,
// then build the new one. The commit comes first because it reads edit fields that go away with
// the panel.
void OptionsMenu::click(AppManager& m, Control& control) {
    if (commit_panel) commit_panel();
    if (&control == back_button) return m.set_last();
    // A second click on the open section has committed its values above and leaves the panel
    // standing, hooks included.
    if (&control == current) return;
    if (panel_root) panel_root->destroy();
    // The hooks hold plain pointers to the widgets just destroyed, so they must be gone before
    // another frame or click. A builder installs only the hooks it needs, and an old one left here
    // would go on running under the new panel.
    commit_panel = nullptr;
    tick_panel = nullptr;
    panel_root = nullptr;
    current = &control;
    if (!gui) return;
    if (&control == audio_button) audio(m, *gui);
    else if (&control == video_button) video(m, *gui);
    else if (&control == gameplay_button) gameplay(m, *gui);
    else if (&control == network_button) network(m, *gui);
    else if (&control == controls_button) controls(m, *gui);
    // The builders only set anchors, offsets and heights; this pass turns them into positions for
    // the widgets just added.
    gui->layout();
}

// Empty for panels without per-frame work, such as controls and audio.
void OptionsMenu::update(AppManager&) {
    if (tick_panel) tick_panel();
}

// Forgets the panel without committing it: commits happen in click(), before the page is left
// through Back. The hooks and panel_root point into the layer, so they are cleared here rather
// than kept for the next visit.
void OptionsMenu::deactivated(AppManager&) {
    commit_panel = nullptr;
    tick_panel = nullptr;
    current = nullptr;
    panel_root = nullptr;
}

// Stacks two areas inside the marker: a heading strip 28 units high, and below it the container,
// pushed down by the same 28 units. Changing one of these numbers without the other makes them
// overlap or leaves a gap. Sets panel_root, which click() destroys on the next switch.
Ctl* OptionsMenu::panel(Gui& g, const std::string& title) {
    panel_root = g.place(window);
    panel_root->offset[1] = g.vy(16);
    Text* heading = label(g, panel_root, title, theme::kText, Ctl::kCentreX);
    heading->size = g.vy(18);
    // Anchors are fractions of the parent in the order left, top, right, bottom. With the bottom
    // at 0 the heading does not stretch over the panel, and its height alone sizes it.
    heading->anchor[3] = 0;
    heading->height = g.vy(28);
    Ctl* content = panel_root->add<Ctl>();
    content->offset[1] = g.vy(28);
    return content;
}

// ---- controls ---------------------------------------------------------------------------

void OptionsMenu::controls(AppManager& m, Gui& g) {
    // Selecting an action drives this panel: it records the row, enables Assign and refills the
    // key list. Changes to bindings go straight to the manager and are followed by refresh(), so
    // the panel needs neither a commit nor a tick hook.
    Ctl* content = panel(g, "Control Settings");
    struct State {
        // Row of the selected action, which is also its index for binding() and set_binding(); -1
        // while none is selected.
        std::int32_t action = -1;
        List* actions = nullptr;
        List* keys = nullptr;
        Button* assign = nullptr;
        Button* remove = nullptr;
    };
    auto state = std::make_shared<State>();
    auto* manager = &m;

    state->actions = content->add<List>();
    state->actions->anchor = {0, 0, 0.5f, 0.85f};
    state->actions->title = "Actions";
    std::vector<List::Row> rows;
    // One row per action in table order, because on_select passes the row number on as the action
    // index. Sorting or filtering the rows would bind keys to the wrong actions.
    for (const AppManager::Action& a : AppManager::actions()) rows.push_back(List::Row{{a.name}});
    state->actions->set_rows(std::move(rows));
    state->keys = content->add<List>();
    state->keys->anchor = {0.55f, 0, 1, 0.4f};
    state->keys->title = "Controls";
    state->assign = content->add<Button>("Assign", Button::Push);
    state->assign->anchor = {0.55f, 0.45f, 0.77f, 0.55f};
    state->assign->disabled = true;
    state->remove = content->add<Button>("Remove", Button::Push);
    state->remove->anchor = {0.78f, 0.45f, 1, 0.55f};
    state->remove->disabled = true;
    auto* defaults = content->add<Button>("Set Defaults", Button::Push);
    defaults->anchor = {0, 0.9f, 0.5f, 1};
    auto* notes = content->add<TextDisplay>("", g.vy(13));
    notes->anchor = {0.55f, 0.6f, 1, 1};

    // Every callback holds a share of the state; the state only points at
    // the widgets, which the layer owns.
    auto refresh = [state, manager] {
        // Shows at most one key. A binding below 1 means that the action has none and leaves the
        // list empty; without a key_name hook the bare number is shown.
        std::vector<List::Row> shown;
        if (state->action >= 0) {
            const std::int32_t b = manager->binding(std::size_t(state->action));
            if (b >= 1) shown.push_back(List::Row{{manager->key_name ? manager->key_name(b) : std::to_string(b)}});
        }
        state->keys->set_rows(std::move(shown));
        // The refilled list has no chosen key yet, so Remove waits for a new selection.
        state->remove->disabled = true;
    };
    state->actions->on_select = [state, refresh](int row) {
        state->action = row;
        state->assign->disabled = false;
        refresh();
    };
    state->keys->on_select = [state](int) { state->remove->disabled = false; };
    state->remove->on_click = [state, manager, refresh] {
        if (state->action < 0) return;
        // 0 is the unbound value, which refresh() then shows as an empty list.
        manager->set_binding(std::size_t(state->action), 0);
        refresh();
    };
    defaults->on_click = [manager, refresh] {
        // Resets the whole table, not just the selected action; that is why it works with no
        // selection.
        for (std::size_t i = 0; i < AppManager::actions().size(); ++i)
            manager->set_binding(i, AppManager::actions()[i].scancode);
        refresh();
    };
    state->assign->on_click = [state, manager, refresh, &g] {
        if (state->action < 0) return;
        Dialog* dialog = g.open_dialog("", g.vx(450), g.vy(150));
        dialog->has_edge = true;
        dialog->edge = {0.2f, 0.2f, 0.2f, 0.9f};
        dialog->body->add<TextDisplay>("Press key to assign it to this action", g.vy(16), theme::kText);
        // The key code passed in is ignored, since bindings are kept as scancodes and the manager
        // holds the last one.
        dialog->on_key = [state, manager, refresh, dialog](int) {
            // Every key ends the capture, Escape too; a key without a
            // scancode binds nothing.
            const std::int32_t scancode = manager->last_scancode;
            if (scancode != 0 && state->action >= 0) manager->set_binding(std::size_t(state->action), scancode);
            dialog->close();
            refresh();
            return true;
        };
    };
    refresh();
}

// ---- video ------------------------------------------------------------------------------

void OptionsMenu::video(AppManager& m, Gui& g) {
    // The widgets edit a private copy of the options, and the tick hook carries it to the settings
    // every frame. There is no commit hook, as nothing is left to write when the panel closes.
    Ctl* content = panel(g, "Video Options");
    // The options as edited, by key; each starts as the settings hold it.
    struct State {
        std::map<std::string, std::int32_t, std::less<>> options;
        // Index into modes, not a stored value; the tick hook turns it back into a width and a
        // height.
        std::int32_t resolution = 0;
        std::vector<std::pair<std::int32_t, std::int32_t>> modes;
        bool apply_requested = false;
        Button* apply = nullptr;
    };
    auto state = std::make_shared<State>();
    // Loads an option into the map and returns the address of its value for a widget to bind to. A
    // std::map never moves its nodes, so these addresses survive later insertions; a vector or a
    // hash map with inline storage would break them.
    const auto option = [&m, state](const char* key) { return &(state->options[key] = m.stored_render_option(key)); };
    for (const AppManager::Resolution& r : m.resolutions) state->modes.emplace_back(r.width, r.height);
    const std::pair<std::int32_t, std::int32_t> stored{*option("Resolution X"), *option("Resolution Y")};
    // The stored mode joins the list even when the manager does not offer it, so the search below
    // always finds it. With 1024 x 768 and 800 x 600 offered and 1280 x 720 stored, the sorted
    // list has three entries and the index is 2.
    if (std::find(state->modes.begin(), state->modes.end(), stored) == state->modes.end())
        state->modes.push_back(stored);
    // Pairs sort by width, then height. The index has to be taken after this, since sorting moves
    // the entries.
    std::sort(state->modes.begin(), state->modes.end());
    state->resolution =
        std::int32_t(std::find(state->modes.begin(), state->modes.end(), stored) - state->modes.begin());
    std::vector<std::string> names;
    for (const auto& [w, h] : state->modes) names.push_back(std::to_string(w) + " x " + std::to_string(h));

    Stack* rows = options::stack(content);
    options::check(g, rows, "Lights", option("Lighting Enabled"));
    options::check(g, rows, "Reflections", option("Reflections Enabled"));
    options::check(g, rows, "Glow", option("Glow Enabled"));
    options::check(g, rows, "Bump Mapping", option("Bump Mapping Enabled"));
    options::check(g, rows, "High Detail Geometry", option("High Quality Geometry Enabled"));
    options::choice(describe(g, rows, "Shadows", 0.35f), {"None", "Low Quality", "Medium Quality", "High Quality"},
                    option("Shadow Type"));
    options::choice(describe(g, rows, "BitsPerPixel", 0.5f), {"16 BPP", "32 BPP"}, option("Bit Depth"));
    options::choice(describe(g, rows, "Resolutions", 0.5f), std::move(names), &state->resolution);
    // Index 0 is the highest quality here, the reverse of the shadow choice, where 0 is none.
    options::choice(describe(g, rows, "Texture Detail", 0.5f), {"High Quality", "Medium Quality", "Low Quality"},
                    option("Texture Mip Map"));
    Ctl* apply_row = rows->add<Ctl>();
    apply_row->height = g.vy(30);
    state->apply = apply_row->add<Button>("Apply", Button::Push);
    state->apply->anchor = {0.3f, 0, 0.7f, 1};
    state->apply->disabled = true;
    // Only leaves a request; the tick hook acts on it after it has written the options.
    state->apply->on_click = [state] { state->apply_requested = true; };

    tick_panel = [state, this, &m] {
        auto& o = state->options;
        // Writes the chosen mode into the same map as the other options, so that the comparison
        // and the storing below cover it too. An index outside the list leaves the last size in
        // place.
        if (state->resolution >= 0 && std::size_t(state->resolution) < state->modes.size())
            std::tie(o["Resolution X"], o["Resolution Y"]) = state->modes[std::size_t(state->resolution)];
        // Without a render_option hook each option counts as 0 in force.
        const auto in_force = [&m](std::string_view key) { return m.render_option ? m.render_option(key) : 0; };
        const auto differs = [&](std::initializer_list<const char*> keys) {
            return std::any_of(keys.begin(), keys.end(), [&](const char* key) { return o[key] != in_force(key); });
        };
        // The screen mode in force is the one the run started with.
        if (!told && differs({"Resolution X", "Resolution Y", "Bit Depth"})) {
            told = true;
            m.notify("Video Options", "Resolution and bit depth changes will take effect next time you start the game.");
        }
        for (const auto& [key, value] : o)
            m.set_registry_string("Preferences\\Renderer\\" + key, std::to_string(value));
        // Resolution and bit depth are left out, as they wait for the next start: changing only
        // those keeps Apply grey.
        const bool same = !differs({"Lighting Enabled", "Reflections Enabled", "Bump Mapping Enabled", "Glow Enabled",
                                    "High Quality Geometry Enabled", "Shadow Type", "Texture Mip Map"});
        state->apply->disabled = same;
        if (same || !state->apply_requested) return;
        state->apply_requested = false;
        if (m.apply_render) m.apply_render();
    };
}

// ---- audio ------------------------------------------------------------------------------

void OptionsMenu::audio(AppManager& m, Gui& g) {
    Ctl* content = panel(g, "Audio Settings");
    struct State {
        float music = 0.6f;
        float sfx = 1.0f;
    };
    auto state = std::make_shared<State>();
    // The fallback is for a missing or empty entry only. A stored "0" is a real volume of 0, and
    // text without a number also reads as 0.
    const auto stored = [&m](const char* key, float fallback) {
        const std::string text = m.registry_string(key);
        return text.empty() ? fallback : float(std::atof(text.c_str()));
    };
    state->music = stored("Audio\\Music Volume", 0.6f);
    state->sfx = stored("Audio\\SFX Volume", 1.0f);

    // Ties each slider to its state field, its settings key and the manager's live volume through
    // member pointers, so one loop builds both rows.
    const struct {
        const char* label;
        float top;
        float State::*field;
        const char* key;
        float AppManager::*volume;
    } rows[] = {
        {"Music Volume", 0.0f, &State::music, "Audio\\Music Volume", &AppManager::music_volume},
        {"Sound Volume", 0.2f, &State::sfx, "Audio\\SFX Volume", &AppManager::sfx_volume},
    };
    for (const auto& r : rows) {
        Ctl* row = content->add<Ctl>();
        row->anchor = {0, r.top, 1, r.top + 0.2f};
        label(g, row, r.label, theme::kText, 0)->anchor = {0, 0, 0.45f, 0.5f};
        float* value = &(state.get()->*r.field);
        auto* slider = row->add<Slider>(value);
        slider->anchor = {0.16f, 0.5f, 0.84f, 0.9f};
        slider->value = *value;
        Text* shown = label(g, row, percent(*value), {1, 1, 0, 1}, 0);
        shown->anchor = {0.85f, 0.5f, 1, 1};
        // Applies and stores the volume while the slider moves. The row table ends with this
        // function, so key and volume are copied instead of capturing r; the share of state keeps
        // the float behind value alive.
        slider->on_change = [state, value, shown, &m, key = std::string(r.key), volume = r.volume](float) {
            shown->text = percent(*value);
            m.*volume = *value;
            m.set_registry_string(key, six_decimals(*value));
        };
    }
    // Writes both volumes even if no slider moved, so a key that was missing now holds its
    // default, such as "0.600000".
    commit_panel = [state, &m] {
        m.music_volume = state->music;
        m.sfx_volume = state->sfx;
        m.set_registry_string("Audio\\Music Volume", six_decimals(state->music));
        m.set_registry_string("Audio\\SFX Volume", six_decimals(state->sfx));
    };
}

std::shared_ptr<UIManager> make_options_menu(std::string name, std::string ui_object) {
    return std::make_shared<OptionsMenu>(std::move(name), std::move(ui_object));
}

}  // namespace game::ui
