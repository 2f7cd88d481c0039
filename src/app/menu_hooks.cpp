/*
 * Answers the world's requests for menu pages and turns pages into paintable items. install()
 * connects the application manager's hooks to a MenuHooks object; each hook then finds or builds a
 * page and queues it with the manager, except that a chooser may be answered on the spot from the
 * given names. For drawing, page_items collects the current page's items and the notifications,
 * and menu_items converts them for the overlay. Pages of rules displays are cached in rules_pages
 * until close_stack discards them.
 */
#include "app/menu_hooks.h"

#include <cstdio>

#include "data/switches.h"
#include "game/session/session_clients.h"
#include "game/world/references.h"
#include "game/world/session_records.h"
#include "game/world/world.h"

namespace app {

namespace {

const char* name_or_dash(const std::shared_ptr<game::ui::UIManager>& page) { return page ? page->name.c_str() : "-"; }

// The record of a UI object: the current session's, made there when none
// has it; else the last session's that has one.
game::SessionState::UiManager* ui_record(game::World& world, game::GameObject* ui_object) {
    if (world.current_session) return &world.current_session->ui_managers[ui_object];
    game::SessionState::UiManager* found = nullptr;
    for (const auto& s : world.sessions)
        if (s)
            if (const auto it = s->ui_managers.find(ui_object); it != s->ui_managers.end()) found = &it->second;
    return found;
}

}  // namespace

MenuHooks::MenuHooks(game::World& world, game::ui::AppManager& apps, std::vector<std::string> choose)
    : world_(world), apps_(apps), choose_(std::move(choose)) {}

void MenuHooks::install() {
    apps_.choose_names = choose_;
    // The hooks capture this, so the object must outlive their use; the class can't be copied,
    // which keeps that pointer unambiguous.
    apps_.hooks.remote_ui = [this](game::GameObject* o) { remote_ui(o); };
    apps_.hooks.rules_display = [this](game::GameObject* o) { rules_display(o); };
    apps_.hooks.vcr_controls = [this](game::GameObject* o) { next_ui(o); };
    apps_.hooks.close_stack = [this] { close_stack(); };
}

void MenuHooks::remote_ui(game::GameObject* ui_object) {
    game::SessionState::UiManager* record = ui_record(world_, ui_object);
    // With no current session, and no other session that knows the object, there is nothing to
    // ask.
    if (!record) return;
    std::shared_ptr<game::ui::DescriptionSelector> chooser =
        apps_.factory->selector(record->description, "ChooserListNextBack");
    if (!chooser) return apps_.not_ported(record->description);
    chooser->title = record->description;
    chooser->heading = record->autoselect;
    chooser->object = ui_object;
    chooser->with_models = record->choose_fighter;
    // Guids that don't resolve in the loaded data are left out of the choice.
    for (const qb::Guid& g : record->available)
        if (const qb::ObjectRef r = world_.data.by_guid(g)) chooser->candidates.push_back(r);
    // This runs later, when the player chooses. It captures the UI object alone and takes the
    // world from the manager it is given, so it doesn't depend on the record still being there.
    chooser->on_choose = [ui_object](game::ui::AppManager& m, game::ui::DescriptionSelector& page) {
        if (!page.chosen) return;
        if (page.chosen_model) {
            // The model is sent as the guid of its first passive reference. With no reference, the
            // choice is completed below without a model.
            const std::vector<qb::ObjectRef> refs = game::passive_references(m.world.data, page.chosen_model);
            if (!refs.empty()) {
                const qb::Guid model = refs.front().info().guid;
                return game::complete_ui(m.world, ui_object, page.chosen.info().guid, &model);
            }
        }
        game::complete_ui(m.world, ui_object, page.chosen.info().guid, nullptr);
    };
    const std::string name = record->description;
    std::printf("UI \"%s\": %zu descriptions\n", name.c_str(), chooser->candidates.size());
    // Entry order wins over the order of the names given.
    for (const qb::ObjectRef& entry : chooser->candidates) {
        // With entries A, B and the names B, A, entry A is chosen. The first match completes the
        // request and returns, so the chooser page is never queued.
        for (const std::string& wanted : choose_) {
            if (entry.info().name != wanted) continue;
            std::printf("UI \"%s\": chose %s\n", name.c_str(), wanted.c_str());
            if (entry.info().class_path == "Description\\Pilot") apps_.chosen_pilot = entry;
            game::complete_ui(world_, ui_object, entry.info().guid, nullptr);
            return;
        }
    }
    apps_.set_next(chooser, true);
}

void MenuHooks::rules_display(game::GameObject* display) {
    // A reference into the map, so the assignment below fills the slot. A new display starts with
    // a null page, and a null result leaves the slot to be tried again next time.
    std::shared_ptr<game::ui::UIManager>& page = rules_pages[display];
    if (!page || page->discarded) page = apps_.rules_display(display);
    if (qb::switch_on(qb::Switch::kDebugUi))
        std::fprintf(stderr, "[ui %u] rules display %x shown\n", world_.frame, display ? display->handle : 0u);
    if (page) apps_.set_next(page, true);
}

void MenuHooks::next_ui(game::GameObject*) { apps_.open(apps_.vcr_controls(), "VCRControls", true); }

void MenuHooks::close_stack() {
    if (qb::switch_on(qb::Switch::kDebugUi))
        std::fprintf(stderr, "[ui %u] close stack (current %s, next %s, state %d)\n", world_.frame,
                     name_or_dash(apps_.current), name_or_dash(apps_.next), apps_.transition_state);
    // The manager closes its stack first, so that current and next are already up to date when the
    // loop spares those two pages.
    apps_.close_stack();
    for (auto& [display, page] : rules_pages) {
        if (!page || page == apps_.current || page == apps_.next) continue;
        world_.rules_displays[display].shown = false;
        // A closed page is not shown again: the next display gets a new one.
        page->discarded = true;
    }
}

std::vector<render::MenuItem> menu_items(const std::vector<game::ui::DrawItem>& items) {
    std::vector<render::MenuItem> out;
    out.reserve(items.size());
    for (const game::ui::DrawItem& d : items) {
        render::MenuItem m;
        m.kind = d.kind;
        m.rect = d.rect;
        m.colour = {d.colour.r, d.colour.g, d.colour.b, d.colour.a};
        // The texts belong to the source items, so keep that vector alive and unchanged until the
        // result has been painted.
        m.text = d.text;
        m.size = d.size;
        m.centred = d.centred;
        m.cell = d.cell;
        m.image = d.image;
        m.texture = d.texture;
        m.points = d.points;
        for (std::size_t i = 0; i < 4; ++i) {
            const game::ui::Rgba& c = d.colours[i];
            // The four colours are laid end to end as r, g, b, a: colour 2 fills elements 8 to 11.
            m.colours[4 * i] = c.r;
            m.colours[4 * i + 1] = c.g;
            m.colours[4 * i + 2] = c.b;
            m.colours[4 * i + 3] = c.a;
        }
        m.clip = d.clip;
        out.push_back(m);
    }
    return out;
}

bool leaving_for_game(const game::ui::AppManager& apps) {
    // game_shown may be unset, so it is tested before it is called.
    return apps.closing && apps.game_shown && apps.game_shown();
}

void page_items(game::ui::AppManager& apps, std::vector<game::ui::DrawItem>& page,
                std::vector<game::ui::DrawItem>& notifications) {
    page.clear();
    notifications.clear();
    // The shared pointer is copied, which keeps the page alive through its own draw even if the
    // manager's current page changes.
    if (const std::shared_ptr<game::ui::UIManager> p = apps.current; p && p->active && !leaving_for_game(apps)) {
        // List order is paint order: the widgets lie under the page's own items, and the popups
        // over both.
        if (p->gui) p->gui->paint(page);
        p->draw(apps, page);
        if (p->gui) p->gui->paint_over(page);
        for (const game::ui::Control& c : p->controls) {
            const auto& r = c.rect;
            if (!c.name.empty()) {
                game::ui::DrawItem label;
                label.kind = game::ui::DrawItem::kText;
                // An anchor point of zero size, the middle of the two corners: a control at {0.2,
                // 0.4, 0.6, 0.5} gets its label at 0.4, 0.45.
                label.rect = {(r[0] + r[2]) / 2, (r[1] + r[3]) / 2, 0, 0};
                label.size = 16.0f / 600;
                label.centred = true;
                label.colour = game::ui::kWhite;
                label.text = c.name;
                page.push_back(std::move(label));
            }
            if (c.selected) {
                // Added after the label, so the half-transparent black darkens the text too.
                game::ui::DrawItem shade;
                shade.rect = r;
                shade.colour = {0, 0, 0, 0.5f};
                page.push_back(std::move(shade));
            }
        }
    }
    // Notifications don't depend on the page: they are collected even when none is active or the
    // page is leaving.
    if (game::ui::Gui* layer = apps.notification_gui()) {
        layer->paint(notifications);
        layer->paint_over(notifications);
    }
}

}  // namespace app
