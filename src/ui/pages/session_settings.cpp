// The session settings page: the casts of session modifiers that a master
// requires (and the optional ones), one modifier chosen per cast on a
// panel of picture tiles; a single-player session's AI difficulty and
// starting match; a hosted session's allowed arenas. It remembers every
// choice in the settings, hands the chosen modifiers to the session and
// starts it, without being shown when the command line named the choices.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "data/switches.h"
#include "game/session/session_life.h"
#include "game/world/descriptions.h"
#include "game/world/session_records.h"
#include "game/world/world.h"
#include "ui/app_manager.h"
#include "ui/buttons.h"
#include "ui/containers.h"
#include "ui/list.h"
#include "ui/pages/pages.h"
#include "ui/painter.h"
#include "ui/text_blocks.h"

namespace game::ui {

namespace {

// Turns the offered casts into one modifier choice each and writes the result to the session.
// prepare builds offered_, lists_ and choices_ as parallel arrays, so one index names the same
// cast in all three. While the page is shown, selecting a cast opens a tile panel, and
// click_modifier updates choices_ and the remembered setting together. finish copies the choices
// to the session, stores them under the master's GUID and calls on_start; it runs from Next, or
// from begin when the page needn't be shown. The session isn't owned here, so methods ask alive
// for it each time.
constexpr std::size_t kTiles = 12;
// Id of an arena's unlock record that the player's lock sets.
constexpr std::uint32_t kUserLock = 65535;
// Match n of a master is unlocked by this id plus n.
constexpr std::uint32_t kMatchUnlock = 65635;

const char* const kLastModifiers = "Session Options\\Last Modifiers\\";

// initial stays 0 for an empty list too, so test modifiers for emptiness before using it as an
// index.
struct ModifierList {
    std::vector<qb::ObjectRef> modifiers;
    int initial = 0;
};

// Compares character codes, not lengths: "Zoo" comes before "ant" because capitals have lower
// codes. Length decides only when one name begins the other.
bool shorter_first(const std::string& a, const std::string& b) { return a < b; }

// The modifiers that list the cast (by GUID: a copy of the cast in another
// file counts), by their order; the remembered one preselected, else the
// default, else the first.
ModifierList fill_modifier_list(AppManager& m, const qb::ObjectRef& cast) {
    ModifierList out;
    std::vector<std::pair<qb::ObjectRef, float>> found;
    // Taken once, since each modifier's casts are compared with it.
    const qb::Guid cast_guid = cast.info().guid;
    for (const auto& [key, file] : m.world.data.files)
        for (std::uint32_t i = 0; i < file->objects.size(); ++i) {
            // The class path must match exactly; classes below this one aren't included.
            if (file->objects[i].class_path != "Description\\SessionModifier") continue;
            const qb::ObjectRef ref{file.get(), i};
            const DescriptionRecord d = read_description(m.world.data, ref);
            if (!d.available) continue;
            if (std::any_of(d.casts.begin(), d.casts.end(),
                            [&](const qb::ObjectRef& c) { return c && c.info().guid == cast_guid; }))
                found.emplace_back(ref, d.order);
        }
    // Modifiers with the same order value keep the sequence in which the data files listed them.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& f : found) out.modifiers.push_back(f.first);
    // Each cast has its own setting, named after it. If the stored modifier is no longer offered,
    // the search falls through to the default.
    const std::string remembered = m.registry_string(kLastModifiers + unique_name(cast));
    if (!remembered.empty())
        for (std::size_t i = 0; i < out.modifiers.size(); ++i)
            if (unique_name(out.modifiers[i]) == remembered) {
                out.initial = int(i);
                return out;
            }
    for (std::size_t i = 0; i < out.modifiers.size(); ++i)
        if (read_description(m.world.data, out.modifiers[i]).is_default) {
            out.initial = int(i);
            return out;
        }
    return out;
}

class SessionSettingsPage;

// A grid of up to twelve picture tiles over a description text.
class ModifierPanel final : public Ctl {
public:
    using Ctl::Ctl;

    std::vector<qb::ObjectRef> modifiers;
    // Index of the preselected modifier; it can lie past the tiles, since modifiers may hold more
    // than the twelve shown.
    int initial = 0;
    std::vector<Canvas*> tiles;
    Ctl* text_box = nullptr;
    TextDisplay* description_text = nullptr;
    // The tile chosen last, or -1 before the first choice.
    int chosen = -1;
    // One flag per shown tile, not per modifier; click_modifier uses its size as the limit for a
    // valid index.
    std::vector<std::uint8_t> sunken;
    // The tile on which the mouse button went down, or -1 when none is held.
    int pressed = -1;
    bool pressed_inside = false;

    // Lays the tiles out six to a row, and the text box below two rows even if fewer are filled.
    // For a width of 619 the cell is floor(600 / 6) = 100; tile 7 is in column 1 and row 1, so it
    // starts 112 right of x0 and 112 below y0 and is 96 wide. The text box starts at y0 + 220.
    void layout_children() override {
        const auto [x0, y0, x1, y1] = rect;
        const float cell = std::floor((x1 - x0 - 19) / 6);
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            const float left = x0 + 10 + float(i % 6) * cell + 2;
            const float top = y0 + 12 + float(i / 6) * cell;
            tiles[i]->place(left, top, left + cell - 4, top + cell - 4);
            tiles[i]->layout_children();
        }
        if (text_box) text_box->layout(x0, y0 + 2 * cell + 20, x1, y1);
    }
};

class SessionSettingsPage final : public SessionSettings {
public:
    using SessionSettings::SessionSettings;

    // The live session, or null once it ended or left the world's list.
    SessionState* alive(AppManager& m) const {
        const std::shared_ptr<SessionState> s = session.lock();
        if (!s || s->ended) return nullptr;
        const auto& all = m.world.sessions;
        // The local shared_ptr is released on return, so the raw pointer is good only because the
        // world's list also holds the session. Use it at once and don't store it.
        return std::find(all.begin(), all.end(), s) != all.end() ? s.get() : nullptr;
    }

    bool begin(AppManager& m) override {
        UIManager::begin(m);
        // A page that has finished won't start its session a second time, and without a live
        // session there is nothing to set.
        if (!alive(m) || finished_) return false;
        if (m.choose_names.empty()) {
            // When resuming, the stored modifiers are loaded first; if they satisfy the master,
            // the session starts without showing the page. If they don't, the page opens as usual.
            if (!resume) return true;
            load_modifiers(m);
            SessionState* s = alive(m);
            if (!s || !master_requirements_met(m.world, *s)) return true;
            finish(m);
            return false;
        }
        // Must come first: it fills the lists that the given names are compared with, and the
        // remembered or default choices that stand when no name matches.
        prepare(m);
        const auto preset = [&](const std::string& name) {
            return std::find(m.choose_names.begin(), m.choose_names.end(), name) != m.choose_names.end();
        };
        for (std::size_t c = 0; c < offered_.size(); ++c) {
            for (const qb::ObjectRef& mod : lists_[c].modifiers) {
                // The loop goes on after a match, so if several given names fit one cast, the last
                // in list order is used.
                if (!preset(mod.info().name)) continue;
                choices_[c] = mod;
                m.set_registry_string(kLastModifiers + unique_name(offered_[c]), unique_name(mod));
            }
            std::printf("Choose Cast: %s: %s\n", offered_[c].info().name.c_str(),
                        choices_[c] ? choices_[c].info().name.c_str() : "-");
        }
        for (std::size_t n = 0; n < matches_.size(); ++n)
            if (!matches_[n].empty() && preset(matches_[n])) starting_match_ = int(n);
        if (available_matches_ > 1)
            std::printf("Choose Cast: Starting Match %d (%s)\n", starting_match_,
                        matches_[std::size_t(starting_match_)].c_str());
        // Pushes the report out at once, before the session starts.
        std::fflush(stdout);
        finish(m);
        return false;
    }

    void setup_controls(AppManager& m) override {
        prepare(m);
        SessionState* s = alive(m);
        next_button_ = button(m, "Next", "Next");
        next_button_->hotkeys = {13};
        back_button_ = button(m, "Back", "Back");
        back_button_->hotkeys = {27};

        Ctl* list_window = gui->place(marker(m, "ListWindow"));
        cast_list_ = list_window->add<List>();
        // Maps a row of the sorted list to an index in offered_. The casts themselves aren't
        // sorted, because lists_, choices_ and the summary strip go by their original order.
        row_order_.clear();
        for (std::size_t i = 0; i < offered_.size(); ++i) row_order_.push_back(int(i));
        std::stable_sort(row_order_.begin(), row_order_.end(), [this](int a, int b) {
            return shorter_first(offered_[std::size_t(a)].info().name, offered_[std::size_t(b)].info().name);
        });
        std::vector<List::Row> rows;
        for (int i : row_order_) rows.push_back(List::Row{{offered_[std::size_t(i)].info().name}});
        cast_list_->set_rows(std::move(rows));
        cast_list_->on_select = [this, &m](int r) {
            // A row that doesn't exist becomes -1, for which set_current empties the detail area.
            set_current(m, r >= 0 && std::size_t(r) < row_order_.size() ? row_order_[std::size_t(r)] : -1);
        };

        arenas_.clear();
        arena_checks_.clear();
        // Single-player sessions get the difficulty and match boxes; the others, and a page
        // without a live session, get the arena list.
        if (s && s->single_player) {
            cast_list_->anchor[3] = 0.5f;
            describe_top(*gui, list_window, "AI Difficulty", difficulty(), &m.world.ai_difficulty)->anchor[1] = 0.55f;
            // With only one match available there is nothing to choose. The box is given the
            // address of starting_match_, which finish reads.
            if (available_matches_ > 1)
                describe_top(*gui, list_window, "Starting Match", matches_, &starting_match_)->anchor[1] = 0.75f;
        } else {
            cast_list_->anchor[3] = 0.4f;
            auto* heading = list_window->add<Text>("Available Arenas:", gui->vy(14), theme::kText, 0);
            heading->anchor = {0, 0.4f, 1, 0.45f};
            List* arena_list = list_window->add<List>();
            arena_list->anchor[1] = 0.45f;
            collect_arenas(m);
            // Reserved before binding: the rows point into the vector.
            std::vector<List::Row> arena_rows;
            for (std::size_t i = 0; i < arenas_.size(); ++i) {
                // A locked arena gets no tick box and is indented instead, so the player can see
                // it but not change it.
                List::Row row{{arenas_[i].info().name}};
                if (description_locked(m.world, arenas_[i], 0)) row.indent = gui->vx(23);
                else row.check = &arena_checks_[i];
                arena_rows.push_back(std::move(row));
            }
            // Sorting moves the rows, not the ticks. Each row carries the address of its own tick,
            // so arenas_ and arena_checks_ can stay in their original order.
            std::stable_sort(arena_rows.begin(), arena_rows.end(), [](const List::Row& a, const List::Row& b) {
                return shorter_first(a.cells.front(), b.cells.front());
            });
            arena_list->set_rows(std::move(arena_rows));
        }
        // Starting point for sync_arenas: only ticks that differ from this copy are written back.
        arena_checks_synced_ = arena_checks_;

        Ctl* w = gui->place(marker(m, "Window"));
        Ctl* top = w->add<Ctl>();
        top->anchor[3] = 0;
        top->offset = {4, 4, 4, -1};
        top->height = gui->vy(80);
        top->framed = true;
        top->sunken = true;
        top->bevel_x = gui->vx(2);
        top->bevel_y = gui->vy(2);
        // Used both as the title's height and as the strip's top offset, so that the strip starts
        // right below the title.
        const float bar = gui->vy(16) + 4 + gui->vy(4);
        Ctl* title = top->add<Ctl>();
        title->anchor[3] = 0;
        title->height = bar;
        title->framed = true;
        title->bevel_x = title->bevel_y = 3;
        title->has_edge = true;
        title->edge = {0.5f, 0.5f, 0.5f, 0.5f};
        title->add<Text>("Current Settings", gui->vy(16), theme::kText, Ctl::kCentreX | Ctl::kCentreY);
        Canvas* strip = top->add<Canvas>();
        strip->offset[1] = bar;
        strip->on_paint = [this, strip](Painter& p) { paint_strip(p, *strip); };
        // Counts only if the button is released over the strip.
        strip->on_mouse_up = [this, strip, &m](float x, float y, bool inside) {
            if (inside) strip_click(m, *strip, x, y);
        };
        detail_ = w->add<Ctl>();
        // Starts below the summary: its height plus 4 of margin above it and 4 of gap beneath it.
        detail_->offset = {4, gui->vy(80) + 8, 4, 0};

        // The new detail area is empty. If an index from an earlier showing were kept, set_current
        // would take selecting that cast for no change and leave the area empty.
        current_ = -1;
        gui->layout();
        gui->set_focus(cast_list_);
    }

    void click(AppManager& m, Control& control) override {
        // A tick may have changed since the last update, so it is written before the page is left.
        sync_arenas(m);
        if (&control == next_button_) return finish(m);
        if (&control != back_button_) return;
        // Going back withdraws the pending request but leaves the session's modifiers as they are.
        if (SessionState* s = alive(m)) s->requirements_pending = false;
        went_back = true;
        m.set_last();
    }

    void update(AppManager& m) override { sync_arenas(m); }

    void load_modifiers(AppManager& m) override {
        SessionState* s = alive(m);
        const GameObject* master = s ? s->master_description : nullptr;
        if (!master || !master->file) return;
        // The key contains the master's GUID, so each master has its own stored set. finish writes
        // the same key.
        const std::string stored =
            m.registry_string("Session\\Modifiers\\" + guid_string(qb::ObjectRef{master->file, master->index}.info().guid));
        // With nothing stored, the session keeps the modifiers it already has.
        if (stored.empty()) return;
        s->modifier_guids.clear();
        // Keeps the first of any repeated GUID and the stored order.
        for (const qb::Guid& g : read_guid_pool_value(stored))
            if (std::find(s->modifier_guids.begin(), s->modifier_guids.end(), g) == s->modifier_guids.end())
                s->modifier_guids.push_back(g);
        if (!qb::switch_on(qb::Switch::kDebugSession)) return;
        for (const qb::Guid& g : s->modifier_guids) {
            const qb::ObjectRef named = m.world.data.by_guid(g);
            std::fprintf(stderr, "[session] Choose Cast loads %s (%s)\n", guid_string(g).c_str(),
                         named ? named.info().name.c_str() : "?");
        }
    }

    // What a test reads of the page.
    const std::vector<qb::ObjectRef>& choices() const { return choices_; }

private:
    // The position in this list is the value kept in ai_difficulty, so the order must not change.
    static const std::vector<std::string>& difficulty() {
        static const std::vector<std::string> names{"Rookie",   "Amateur",        "Veteran",
                                                    "Champion", "World Champion", "Master"};
        return names;
    }

    // Rebuilds the page's choices from scratch, discarding what was there. Required casts come
    // first, then the optional ones.
    void prepare(AppManager& m) {
        manager_ = &m;
        offered_ = required;
        offered_.insert(offered_.end(), optional.begin(), optional.end());
        lists_.clear();
        choices_.clear();
        for (const qb::ObjectRef& cast : offered_) {
            lists_.push_back(fill_modifier_list(m, cast));
            const ModifierList& l = lists_.back();
            // A cast without modifiers gets an empty reference instead of being left out, so that
            // the three arrays stay parallel. The strip paints such a cast red, and finish skips
            // it.
            choices_.push_back(l.modifiers.empty() ? qb::ObjectRef{} : l.modifiers[std::size_t(l.initial)]);
        }
        starting_match_ = 0;
        matches_.clear();
        available_matches_ = 0;
        SessionState* s = alive(m);
        GameObject* master = s ? s->master_description : nullptr;
        const World::ObjectValue* value = master ? m.world.object_value(master, "Matches") : nullptr;
        // Without a list of matches, available_matches_ stays 0 and the match box isn't offered.
        if (!value || !master->file) return;
        std::size_t from = 0;
        for (;;) {
            // Splits the text at line feeds and drops a carriage return before each: "A\r\nB"
            // gives "A" and "B". Even an empty text yields one piece, so matches_ has at least one
            // entry after the loop.
            const std::size_t end = value->text.find('\n', from);
            std::string piece = value->text.substr(from, end == std::string::npos ? std::string::npos : end - from);
            if (!piece.empty() && piece.back() == '\r') piece.pop_back();
            matches_.push_back(std::move(piece));
            if (end == std::string::npos) break;
            from = end + 1;
        }
        // Match 0 counts as available without a test; the loop below checks the others.
        available_matches_ = 1;
        const qb::ObjectRef description{master->file, master->index};
        for (std::size_t n = matches_.size() - 1; n >= 1; --n) {
            // Match 3 is looked up under 65635 + 3 = 65638. A locked match has its name cleared
            // but keeps its place, so an index in matches_ is still the match's number.
            if (description_locked(m.world, description, kMatchUnlock + std::uint32_t(n))) matches_[n].clear();
            else ++available_matches_;
        }
    }

    void finish(AppManager& m) {
        SessionState* s = alive(m);
        if (!s || finished_) return;
        // Set before complete and on_start, so that a call arriving through either of them can't
        // run this a second time.
        finished_ = true;
        if (choices_.empty() && offered_.empty()) prepare(m);
        s->modifier_guids.clear();
        for (const qb::ObjectRef& c : choices_) {
            if (!c) continue;
            const qb::Guid g = c.info().guid;
            // One modifier can belong to several casts and be chosen in each, but the session
            // lists it once.
            if (std::find(s->modifier_guids.begin(), s->modifier_guids.end(), g) == s->modifier_guids.end())
                s->modifier_guids.push_back(g);
        }
        if (const GameObject* master = s->master_description; master && master->file)
            m.set_registry_string("Session\\Modifiers\\" +
                                      guid_string(qb::ObjectRef{master->file, master->index}.info().guid),
                                  guid_pool_value(s->modifier_guids));
        // Passes the match number on through the session's info object; a session without one gets
        // no starting match.
        if (s->info) m.world.object_values[s->info]["StartingMatch"].word = std::uint32_t(starting_match_);
        s->requirements_pending = false;
        complete(m);
        // Comes last, when the session's data are written and the page has completed.
        if (on_start) on_start();
    }

    void set_current(AppManager& m, int index) {
        // Selecting the open cast again must not rebuild its panel.
        if (index == current_) return;
        // Set before the area is emptied, so the strip highlights the new cast. The loop below
        // ends only because destroy takes the child out of its parent's children.
        current_ = index;
        while (!detail_->children.empty()) detail_->children.back()->destroy();
        if (index < 0 || std::size_t(index) >= offered_.size()) return;
        open_panel(m, index);
        gui->layout();
    }

    Stack* describe_top(Gui& g, Ctl* parent, const std::string& label, const std::vector<std::string>& items,
                        int* value) {
        auto* stack = parent->add<Stack>();
        stack->spacing = 4;
        std::string text = label;
        // Adds a colon unless the label already ends in one: "AI Difficulty" becomes "AI
        // Difficulty:". The test for empty comes first because back on an empty string is
        // undefined.
        if (text.empty() || text.back() != ':') text += ':';
        auto* name = stack->add<Text>(text, g.vy(16), theme::kText, Ctl::kCentreY);
        name->height = 20;
        auto* combo = stack->add<Combo>(items, value);
        combo->height = g.vy(25);
        return stack;
    }

    // c is an index into offered_, not a list row. The modifiers are looked up again, so the
    // preselection follows the setting saved by the latest click.
    void open_panel(AppManager& m, int c) {
        auto* panel = detail_->add<ModifierPanel>();
        ModifierList list = fill_modifier_list(m, offered_[std::size_t(c)]);
        panel->modifiers = std::move(list.modifiers);
        panel->initial = list.initial;
        panel->text_box = panel->add<Ctl>();
        panel->text_box->framed = true;
        panel->text_box->sunken = true;
        panel->text_box->bevel_x = gui->vx(2);
        panel->text_box->bevel_y = gui->vy(2);
        panel->description_text = panel->text_box->add<TextDisplay>("", gui->vy(13));
        panel->description_text->align = 6;
        // At most twelve tiles are made; modifiers beyond that have none. A cast without modifiers
        // keeps just the empty text box.
        const std::size_t shown = std::min(panel->modifiers.size(), kTiles);
        if (shown == 0) return;
        panel->sunken.assign(shown, 0);
        for (std::size_t i = 0; i < shown; ++i) {
            Canvas* tile = panel->add<Canvas>();
            panel->tiles.push_back(tile);
            const int index = int(i);
            // The callbacks hold plain pointers to the panel and the tile. The tiles are the
            // panel's children, so they have to go when the panel does.
            tile->on_paint = [panel, tile, index, &m](Painter& p) { paint_tile(m, p, *panel, *tile, index); };
            tile->on_mouse_down = [panel, index](float, float, int) {
                // The chosen tile ignores presses, so a click can't switch it off and leave the
                // cast without a choice.
                if (index == panel->chosen) return;
                panel->pressed = index;
                panel->pressed_inside = true;
            };
            // Makes the tile rise while the pointer is dragged off it and sink when it returns.
            tile->on_mouse_drag = [panel, tile](float x, float y) { panel->pressed_inside = tile->contains(x, y); };
            tile->on_mouse_up = [this, panel, index, c, &m](float, float, bool inside) {
                // Picks the tile only if the button went down and came up on it. pressed is read
                // before the next line resets it.
                const bool picked = inside && panel->pressed == index;
                panel->pressed = -1;
                if (picked) click_modifier(m, *panel, c, index);
            };
        }
        // click_modifier toggles the mark, and two calls follow. If tile 2 is both remembered and
        // initial, its mark goes from 1 to 0 and back to 1, so it ends up sunken and chosen.
        if (std::size_t(panel->initial) < shown) panel->sunken[std::size_t(panel->initial)] = 1;
        int p = 0;
        const std::string remembered = m.registry_string(kLastModifiers + unique_name(offered_[std::size_t(c)]));
        if (!remembered.empty())
            for (std::size_t i = 0; i < shown; ++i)
                if (unique_name(panel->modifiers[i]) == remembered) p = int(i);
        click_modifier(m, *panel, c, p);
        click_modifier(m, *panel, c, panel->initial);
    }

    void click_modifier(AppManager& m, ModifierPanel& panel, int c, int i) {
        if (i < 0 || std::size_t(i) >= panel.sunken.size()) return;
        std::uint8_t& s = panel.sunken[std::size_t(i)];
        // Toggles this tile's mark and clears the one chosen before, if that is another tile.
        s = s ? 0 : 1;
        if (panel.chosen >= 0 && panel.chosen != i) panel.sunken[std::size_t(panel.chosen)] = 0;
        panel.chosen = i;
        const qb::ObjectRef mod = panel.modifiers[std::size_t(i)];
        // Choice and remembered setting change with each click, so the setting persists even if
        // the player then goes back.
        choices_[std::size_t(c)] = mod;
        const World::ObjectValue* text = nullptr;
        if (GameObject* o = m.world.global_object(mod)) text = m.world.object_value(o, "Description");
        // The text comes from the modifier's object in the world; if that object, its value or its
        // text is missing, a fixed sentence is shown.
        panel.description_text->set_text(text && !text->text.empty() ? text->text : "Description Unavailable");
        m.set_registry_string(kLastModifiers + unique_name(offered_[std::size_t(c)]), unique_name(mod));
    }

    static void paint_tile(AppManager& m, Painter& p, const ModifierPanel& panel, const Canvas& tile, int i) {
        const auto [x0, y0, x1, y1] = tile.rect;
        // The inner area moves half a unit right and down when pressed, which makes the picture
        // follow the bevel.
        const std::array<float, 4> in_pressed{x0 + 1.5f, y0 + 1.5f, x1 - 1, y1 - 1};
        const std::array<float, 4> in_raised{x0 + 1, y0 + 1, x1 - 1.5f, y1 - 1.5f};
        bool down = panel.sunken[std::size_t(i)] != 0;
        // A tile held down looks pressed only while the pointer is over it; a sunken one looks
        // pressed regardless.
        if (!down && panel.pressed == i) down = panel.pressed_inside;
        p.bevel(x0, y0, x1, y1, 1, 1, down, nullptr, nullptr);
        const auto& inner = down ? in_pressed : in_raised;
        // Painted before the picture, so the highlight shows only where the picture leaves it
        // uncovered.
        if (panel.chosen == i) p.rect(inner[0], inner[1], inner[2], inner[3], {0, 1, 1, 1});
        const qb::ObjectRef image = read_description(m.world.data, panel.modifiers[std::size_t(i)]).image;
        p.image(image, inner[0], inner[1], inner[2], inner[3], kWhite);
    }

    // Tile geometry of the summary strip: the left edge of tile 0, the top,
    // the step, the tile's width and height.
    std::array<float, 5> strip_tiles(const Canvas& strip) const {
        const float step = gui->vx(40), margin = gui->vx(10);
        const auto [l, t, r, b] = strip.rect;
        const float n = float(offered_.size());
        // Centres the tiles and never starts left of the margin. With a step of 40, a margin of
        // 10, a width of 400 and three tiles, the spare room is 400 - 130 = 270, so tile 0 starts
        // at 10 + 135 = 145. When the tiles don't fit, the spare room counts as 0 and they run
        // over on the right.
        const float left = l + margin + std::max(0.0f, ((r - l) - (n * step + margin)) / 2);
        return {left, (t + b) / 2 - gui->vy(32) / 2, step, gui->vx(32), gui->vy(32)};
    }

    void paint_strip(Painter& p, const Canvas& strip) {
        // manager_ is set by prepare; without it there is no data to read pictures from.
        if (offered_.empty() || !manager_) return;
        const auto [left, top, step, w, h] = strip_tiles(strip);
        const float inset = gui->vy(2);
        for (std::size_t i = 0; i < offered_.size(); ++i) {
            const float x = left + step * float(i);
            // Fills the whole tile white; the picture is then drawn inset, so the white remains as
            // a frame around the current cast.
            if (int(i) == current_) p.rect(x, top, x + w, top + h, kWhite);
            if (i < choices_.size() && choices_[i]) {
                const qb::ObjectRef image = read_description(manager_->world.data, choices_[i]).image;
                p.image(image, x + inset, top + inset, x + w - inset, top + h - inset, kWhite);
            } else {
                p.rect(x + inset, top + inset, x + w - inset, top + h - inset, {1, 0, 0, 1});
            }
        }
    }

    void strip_click(AppManager&, const Canvas& strip, float x, float y) {
        const auto [left, top, step, w, h] = strip_tiles(strip);
        for (std::size_t i = 0; i < offered_.size(); ++i) {
            const float l = left + step * float(i);
            // Uses the geometry that paint_strip uses, so what is drawn is what can be clicked.
            // Left and top edges belong to the tile, right and bottom don't, and the gaps between
            // tiles hit nothing.
            if (!(l <= x && x < l + w && top <= y && y < top + h) || int(i) == current_) continue;
            // The strip follows the order of offered_ and the list is sorted by name, so the index
            // has to be turned back into a row.
            const auto row = std::find(row_order_.begin(), row_order_.end(), int(i));
            if (row != row_order_.end()) cast_list_->select(int(row - row_order_.begin()), true);
            return;
        }
    }

    // Adds to arenas_ and arena_checks_ without clearing them; setup_controls does that first. The
    // two grow together, so an index means the same arena in both.
    void collect_arenas(AppManager& m) {
        const qb::ObjectRef cast = m.world.data.find("Description\\Cast", "EnvironmentMultiplayer");
        // If the loaded data have no such cast, the arena list stays empty.
        if (!cast) return;
        for (const auto& [key, file] : m.world.data.files)
            for (std::uint32_t i = 0; i < file->objects.size(); ++i) {
                const std::string& cls = file->objects[i].class_path;
                if (cls.size() <= 10 || !cls.starts_with("Description")) continue;
                const qb::ObjectRef ref{file.get(), i};
                const DescriptionRecord d = read_description(m.world.data, ref);
                if (std::find(d.casts.begin(), d.casts.end(), cast) == d.casts.end()) continue;
                // Locked arenas are left out unless their description asks to be shown while
                // locked.
                if (!d.shown_when_locked && description_locked(m.world, ref, 0)) continue;
                arenas_.push_back(ref);
                arena_checks_.push_back(description_locked(m.world, ref, kUserLock) ? 1 : 0);
            }
    }

    // The player's ticks become unlock-record entries when they change.
    void sync_arenas(AppManager& m) {
        // Also stops at the size of the synced copy. In single-player sessions the arrays are
        // empty, so the loop does nothing.
        for (std::size_t i = 0; i < arenas_.size() && i < arena_checks_synced_.size(); ++i) {
            if (arena_checks_[i] == arena_checks_synced_[i]) continue;
            lock_description(m.world, arenas_[i], kUserLock, arena_checks_[i] == 0);
            // Recorded after writing, so the same change isn't written again at the next update.
            arena_checks_synced_[i] = arena_checks_[i];
        }
    }

    AppManager* manager_ = nullptr;
    std::vector<qb::ObjectRef> offered_;
    std::vector<ModifierList> lists_;
    std::vector<qb::ObjectRef> choices_;
    std::vector<std::string> matches_;
    // Number of matches the player may start with; matches_ can be longer, as it keeps cleared
    // places for locked ones.
    int available_matches_ = 0;
    int starting_match_ = 0;
    std::vector<int> row_order_;
    // Index into offered_ of the cast whose panel is open, or -1.
    int current_ = -1;
    // Never reset, so a page object starts its session at most once.
    bool finished_ = false;
    Control* next_button_ = nullptr;
    Control* back_button_ = nullptr;
    List* cast_list_ = nullptr;
    Ctl* detail_ = nullptr;
    std::vector<qb::ObjectRef> arenas_;
    // The ticks' storage. The arena rows hold pointers into it, so it must not be resized while
    // they are shown.
    std::vector<int> arena_checks_;
    std::vector<int> arena_checks_synced_;
};

}  // namespace

std::shared_ptr<SessionSettings> make_session_settings(std::string name, std::string ui_object) {
    return std::make_shared<SessionSettingsPage>(std::move(name), std::move(ui_object));
}

}  // namespace game::ui
