// The in-game overlay of a network match that Tab opens and closes: the
// match's clients with their scores and pings, and beside them the session
// (with administrator login) or the chosen client (with the local player's
// vote to kick it).
#include <cstring>
#include <string>
#include <vector>

#include "game/world/game_object.h"
#include "game/world/session_records.h"
#include "game/world/world.h"
#include "ui/app_manager.h"
#include "ui/buttons.h"
#include "ui/list.h"
#include "ui/pages/pages.h"
#include "vm/memory.h"

namespace game::ui {

namespace {

// Votes needed above this mean only an administrator can remove the client.
constexpr std::int32_t kAdminRequired = 999;

// What the slot's scripts answer when asked for the player's score; 0 for
// a client without a slot, or when the answer lies outside script memory.
std::int32_t score_of(World& world, const SessionClient& c) {
    if (!c.slot || !c.slot->object) return 0;
    try {
        const std::uint32_t event = new_event(world, "SlotQuerryPlayerScore");
        world.send_event(c.slot->object, event);
        std::int32_t score = 0;
        // The answer is read back out of the event record itself, four bytes in, so the read has
        // to follow send_event.
        std::memcpy(&score, world.memory.read(event + 4, 4), 4);
        return score;
    } catch (const vm::MemoryError&) {
        return 0;
    }
}

std::string votes_text(std::int32_t needed) {
    // Both ends of the range have their own wording: 0 or less gives "(Being Kicked)", 2 gives "(2
    // Needed)", 999 still gives "(999 Needed)" and 1000 gives "(Admin Req.)".
    if (needed <= 0) return "(Being Kicked)";
    if (needed > kAdminRequired) return "(Admin Req.)";
    return "(" + std::to_string(needed) + " Needed)";
}

// After setup_controls has built the list and the info window, update polls, refresh rebuilds the
// rows when something changed, and show_info redraws the side panel for the selection. Clients are
// held as plain pointers that the session owns, so one kept across a refresh or a click is first
// checked against the session's clients.
class ClientBrowser final : public UIManager {
public:
    using UIManager::UIManager;

    bool is_client_browser() const override { return true; }

    void setup_controls(AppManager& m) override {
        Ctl* list_window = gui->place(marker(m, "ListWindow"));
        sunken_panel(*list_window);
        list_ = list_window->add<List>();
        list_->title = "Client Browser";
        list_->row_height = gui->vy(20);
        list_->columns = {{"Name", 0.7f}, {"Score", 0.15f}, {"Ping", 0.15f}};
        list_->on_select = [this, &m](int row) {
            // Rows map to clients through clients_, which has the same order. A row out of range,
            // or a client that left since the last refresh, gives a null selection, which shows
            // the session.
            selected_ = row >= 0 && std::size_t(row) < clients_.size() ? live(m, clients_[std::size_t(row)]) : nullptr;
            show_info(m);
        };
        window_ = gui->place(marker(m, "Window"));
        sunken_panel(*window_);
        // State from an earlier setup is dropped before the first draw, because show_info would
        // otherwise destroy a panel that belonged to the previous controls.
        info_panel_ = nullptr;
        selected_ = nullptr;
        clients_.clear();
        signature_.clear();
        last_refresh_ = 0;
        refresh(m, true);
        show_info(m);
    }

    void update(AppManager& m) override {
        // Changes are found by polling: a difference of 999 on the world's clock is still too
        // early, 1000 refreshes.
        if (m.world.now() - last_refresh_ > 999) refresh(m, false);
    }

private:
    SessionState* served(AppManager& m) const { return m.world.network->served(); }
    // The client while it is still one of the match's; null once it left.
    SessionClient* live(AppManager& m, SessionClient* c) const {
        // Only the address is compared and c is not followed, so a pointer to a client that has
        // already gone can be passed in.
        if (SessionState* s = served(m); s && c)
            for (const auto& each : s->clients)
                if (each.get() == c) return c;
        return nullptr;
    }

    void refresh(AppManager& m, bool first) {
        World& world = m.world;
        last_refresh_ = world.now();
        std::vector<SessionClient*> clients;
        std::vector<List::Row> rows;
        std::string signature;
        if (SessionState* s = served(m)) {
            for (const auto& c : s->clients) {
                if (!c) continue;
                List::Row row;
                row.cells = {c->player_name, std::to_string(score_of(world, *c)),
                             c->ping < 0 ? std::string() : std::to_string(c->ping)};
                // The separators keep neighbouring cells apart: score 1 with ping 23 and score 12
                // with ping 3 would otherwise give the same text. The administrator flag and the
                // votes needed have no column but are added too, because the info panel shows
                // them.
                for (const std::string& cell : row.cells) signature += cell + '\x1f';
                signature += std::to_string(c->administrator) + '\x1f' + std::to_string(c->kick_votes_needed) + '\x1e';
                clients.push_back(c.get());
                rows.push_back(std::move(row));
            }
        }
        // An unchanged match leaves the list and the info panel alone, so their controls are not
        // rebuilt at every poll. The pointers are compared as well, since one client could be
        // replaced by another with the same texts.
        if (!first && signature == signature_ && clients == clients_) return;
        signature_ = std::move(signature);
        clients_ = std::move(clients);
        list_->set_rows(std::move(rows));
        int row = -1;
        // Rows may have moved, so the selection is found again by client and not by row number. If
        // the client has left, the selection falls back to the session.
        for (std::size_t i = 0; i < clients_.size(); ++i)
            if (clients_[i] == selected_) row = int(i);
        if (row < 0)
            selected_ = nullptr;
        else
            list_->select(row, false);
        if (!first) show_info(m);
    }

    void show_info(AppManager& m) {
        if (info_panel_) info_panel_->destroy();
        info_panel_ = window_->add<Ctl>();
        info_panel_->anchor = {0.02f, 0.02f, 0.98f, 0.98f};
        SessionState* s = served(m);
        if (!s) return;
        const bool on_client = m.world.replay->net_role() == NetRole::kClient;
        Gui& g = *gui;
        if (!selected_) {
            Text* name = info_panel_->add<Text>(s->root ? s->root->name : "Session", g.vy(18), kWhite, 0);
            name->anchor = {0, 0, 0.6f, 0.2f};
            Button* admin = info_panel_->add<Button>("Admin", Button::Push);
            admin->anchor = {0.6f, 0.8f, 1, 1};
            for (const auto& c : s->clients)
                if (on_client && c && c->local && c->user_controlled && c->administrator) admin->disabled = true;
            admin->on_click = [&m, &g] {
                g.get_string("Enter Password", "",
                             [&m](bool ok, const std::string& text) { m.admin_password_entered(ok, text); });
            };
            return;
        }
        // The vote callback captures this copy, not selected_, which may name another client or
        // none by the time a button is pressed.
        SessionClient* const chosen = selected_;
        SessionClient& c = *chosen;
        Text* name = info_panel_->add<Text>(c.player_name, g.vy(20), kWhite, 0);
        name->anchor = {0, 0, 0.35f, 0.15f};
        if (!c.local) {
            Ctl* row = info_panel_->add<Ctl>();
            row->anchor = {0.6f, 0, 1, 0.3f};
            row->add<Text>("Vote to Kick:", g.vy(18), kWhite, 0)->anchor = {0, 0, 1, 0.5f};
            Button* yes = row->add<Button>("Yes", Button::Check);
            yes->anchor = {0, 0.5f, 0.2f, 1};
            Button* no = row->add<Button>("No", Button::Check);
            no->anchor = {0.22f, 0.5f, 0.4f, 1};
            yes->toggle = no->toggle = true;
            const auto show = [yes, no](std::int32_t vote) {
                // -1 is a vote to kick, 1 a vote against, and 0 lights neither button.
                yes->on = vote == -1;
                no->on = vote == 1;
            };
            show(c.host_vote);
            // A second press on the same choice takes the vote back.
            const auto vote = [this, &m, chosen, show](std::int32_t choice) {
                SessionClient* target = live(m, chosen);
                if (!target) return;
                // From 0, Yes gives -1, No then gives 1, and No again gives 0. Both buttons are
                // then set from the stored vote.
                target->host_vote = target->host_vote == choice ? 0 : choice;
                show(target->host_vote);
            };
            yes->on_click = [vote] { vote(-1); };
            no->on_click = [vote] { vote(1); };
            row->add<Text>(votes_text(c.kick_votes_needed), g.vy(16), kWhite, 0)->anchor = {0.45f, 0.5f, 1, 1};
        }
        if (on_client && c.administrator) info_panel_->add<Text>("Administrator", g.vy(16), kWhite, 0);
    }

    List* list_ = nullptr;
    Ctl* window_ = nullptr;
    Ctl* info_panel_ = nullptr;
    // Runs parallel to the list's rows; the session owns the clients.
    std::vector<SessionClient*> clients_;
    // Null means the session itself is shown.
    SessionClient* selected_ = nullptr;
    std::string signature_;
    std::uint32_t last_refresh_ = 0;
};

}  // namespace

std::shared_ptr<UIManager> make_client_browser(std::string name, std::string ui_object) {
    return std::make_shared<ClientBrowser>(std::move(name), std::move(ui_object));
}

}  // namespace game::ui
