// The join page of the main menu: the servers that answer LAN queries and
// the one whose address the player typed, checked against this game before
// the front end's join hook is asked to join one.
#include <algorithm>
#include <string>
#include <vector>

#include "game/net/lan_discovery.h"
#include "game/net/server_info.h"
#include "game/world/world.h"
#include "ui/app_manager.h"
#include "ui/buttons.h"
#include "ui/edit.h"
#include "ui/list.h"
#include "ui/pages/pages.h"

namespace game::ui {

namespace {

// The live query socket.
class LanQueries final : public ServerQueries {
public:
    // Each method passes straight on to the discovery object. The page talks only to the
    // ServerQueries interface, so a QueriesMaker can put another source of answers in its place.
    bool has_socket() const override { return discovery_.has_socket(); }
    void query_broadcast(std::uint16_t port) override { discovery_.query_broadcast(port); }
    void query(const net::Address& server) override { discovery_.query(server); }
    bool receive(net::Discovery::Reply& reply) override { return discovery_.receive(reply); }

private:
    net::Discovery discovery_;
};

// Shortest time between two rounds of queries, in milliseconds.
constexpr std::uint32_t kQueryGapMs = 500;

class SessionBrowser final : public UIManager {
public:
    SessionBrowser(std::string name, std::string ui_object, QueriesMaker make)
        : UIManager(std::move(name), std::move(ui_object)), make_(std::move(make)) {}

    bool begin(AppManager& m) override {
        if (!UIManager::begin(m)) return false;
        servers_.clear();
        // The old query object is destroyed before the new one is made. Assigning directly would
        // create the second while the first still held its socket.
        discovery_.reset();
        discovery_ = make_ ? make_() : std::make_unique<LanQueries>();
        // Lets the first update send a query without waiting for a full gap, provided the clock
        // has passed 500 ms.
        last_query_ = 0;
        return true;
    }

    void setup_controls(AppManager& m) override {
        join_ = button(m, "Join", "NEXT");
        // Nothing is selected yet, so Join starts disabled; the list's on_select enables it.
        set_joinable(false);
        cancel_ = button(m, "Cancel", "BACK");

        Ctl* list_window = gui->place(marker(m, "ListWindow"));
        sunken_panel(*list_window);
        list_ = list_window->add<List>();
        list_->title = "Session Browser";
        list_->columns = {{"Server", 0.45f}, {"Ping", 0.12f}, {"Players", 0.13f}, {"Description", -1}};
        // Rows and servers_ share their order. servers_ only grows while the page runs, so an
        // index keeps meaning the same server when new answers arrive.
        list_->on_select = [this](int row) {
            selected_ = row >= 0 && std::size_t(row) < servers_.size() ? row : -1;
            set_joinable(selected_ != -1);
        };
        // Goes through click, so a row activated in the list meets the same version, data,
        // capacity and password tests as the Join button.
        list_->on_activate = [this, &m](int) {
            if (join_) click(m, *join_);
        };

        Ctl* window = gui->place(marker(m, "Window"));
        sunken_panel(*window);
        Ctl* row = window->add<Ctl>();
        row->anchor = {0.03f, 0.1f, 0.97f, 0.3f};
        row->add<Text>("Address:", gui->vy(16), kWhite, 0)->anchor = {0, 0, 0.25f, 1};
        address_ = row->add<Edit>(m.registry_string("Network\\Last Address"), 64, false);
        address_->Ctl::anchor = {0.25f, 0, 1, 1};
        // Enter takes numbers only; a name is looked up on an explicit Find.
        address_->on_enter = [this, &m] { ask_typed(m, true); };
        Button* find = window->add<Button>("Find", Button::Push);
        find->anchor = {0.6f, 0.4f, 0.97f, 0.6f};
        find->on_click = [this, &m] { ask_typed(m, false); };
        status_ = window->add<Text>("Searching the local network...", gui->vy(14), kWhite, 0);
        status_->anchor = {0.03f, 0.7f, 0.97f, 0.9f};

        // Puts the rows already known into the new list and sets the status text, so it needs both
        // list_ and status_ to exist.
        refresh();
        gui->set_focus(list_);
    }

    // Each call sends queries if the gap has passed, then takes in the answers that have arrived.
    // Without a socket it does nothing, and the page stays open with the list it has.
    void update(AppManager& m) override {
        if (!discovery_ || !discovery_->has_socket()) return;
        const std::uint32_t now = net::now_ms();
        // Unsigned subtraction stays right when the millisecond counter wraps: from 4294967200 to
        // 304 it gives 400, which is still below the gap of 500.
        if (now - last_query_ >= kQueryGapMs) {
            last_query_ = now;
            discovery_->query_broadcast(port(m));
            // The typed server is asked directly in each round, because a broadcast reaches only
            // the local network.
            if (has_typed_) discovery_->query(typed_);
        }
        bool changed = false;
        // Empties the queue before refreshing once. The |= matters: it calls take for every reply,
        // where || would stop filing them after the first change.
        for (net::Discovery::Reply reply; discovery_->receive(reply);) changed |= take(reply);
        if (changed) refresh();
    }

    void click(AppManager& m, Control& control) override {
        if (&control == cancel_) {
            went_back = true;
            m.set_last();
            return;
        }
        if (&control != join_ || !join_->enabled || selected_ < 0 || std::size_t(selected_) >= servers_.size()) return;
        // A copy, so that the tests and the join below work with one consistent answer.
        const Row row = servers_[std::size_t(selected_)];
        const NetServerInfo& info = row.info;
        // Versions are compared before anything else, which also spares the data hash when the
        // server couldn't be joined anyway.
        if (info.protocol_version != kNetProtocolVersion || info.engine_version != net_engine_version())
            return m.notify("Unable To Join", "The server runs version " + info.engine_version + "; this game is " +
                                                  net_engine_version() + ".");
        // The hash covers the loaded data, so it is computed at the first attempt that needs it
        // and then kept for the life of the page.
        if (!has_hash_) {
            hash_ = net_data_hash(m.world.data);
            has_hash_ = true;
        }
        if (info.data_hash != hash_) return m.notify("Unable To Join", "The server's game data differs from yours.");
        // A max_clients of 0 means no limit for this test. With 8 of 8 places taken the server
        // counts as full; with 7 of 8 it doesn't.
        if (info.max_clients != 0 && info.clients >= info.max_clients)
            return m.notify("Unable To Join", "The server is full.");
        if (!info.password_required) return join(m, row.address, "");
        // The address is captured by value, because the answer comes later and servers_ may have
        // been reallocated by then. Cancelling and entering nothing both end in the notice.
        gui->get_string("Enter Password", "", [this, &m, address = row.address](bool ok, const std::string& text) {
            if (ok && !text.empty()) return join(m, address, text);
            m.notify("Password Required", "This server requires a password to join.");
        });
    }

private:
    struct Row {
        net::Address address;
        // The last answer filed for this server, as decoded.
        NetServerInfo info;
        std::uint32_t ping = 0;
    };
    // A page never lists more: answers cost a sender nothing.
    static constexpr std::size_t kRowLimit = 256;

    static std::uint16_t port(AppManager& m) { return net_options(m.world.settings).port; }

    // selected is kept as the opposite of enabled. The null test allows a call before the button
    // exists.
    void set_joinable(bool on) {
        if (!join_) return;
        join_->enabled = on;
        join_->selected = !on;
    }

    // Files one answer under its row; whether anything shown changed.
    bool take(const net::Discovery::Reply& reply) {
        NetServerInfo info;
        // An answer that can't be decoded is dropped and counts as no change.
        if (!decode_server_info(reply.information, info)) return false;
        net::Address address = reply.from;
        // The answer may come from a different port than the one the game listens on, so a port
        // stated in the answer replaces the sender's. 0 means none was stated.
        if (info.port != 0) address.port = info.port;
        const auto match = std::find_if(servers_.begin(), servers_.end(), [&](const Row& r) {
            // A server counts as known if the address or a nonzero session id matches, so one that
            // answers from two addresses gets one row, under the address seen first. An id of 0
            // identifies nothing and is not compared.
            return (r.address.host == address.host && r.address.port == address.port) ||
                   (info.session_id != 0 && r.info.session_id == info.session_id);
        });
        if (match == servers_.end()) {
            // The limit applies only to new servers; those already listed still get their updates.
            // The 257th distinct server is ignored.
            if (servers_.size() >= kRowLimit) return false;
            servers_.push_back({address, info, reply.round_trip});
            return true;
        }
        if (match->ping == reply.round_trip && match->info.clients == info.clients) return false;
        match->info = info;
        match->ping = reply.round_trip;
        return true;
    }

    void refresh() {
        if (!list_) return;
        std::vector<List::Row> rows;
        for (const Row& s : servers_) {
            // The description column is the match name with notes added: a protected server still
            // being prepared reads "name (password) - setting up".
            std::string match = s.info.match;
            if (s.info.password_required) match += " (password)";
            if (!s.info.session_begun) match += " - setting up";
            // A server without a name is listed by its address, so the row can still be
            // recognised.
            rows.push_back(List::Row{{s.info.server_name.empty() ? s.address.text() : s.info.server_name,
                                      std::to_string(s.ping),
                                      std::to_string(s.info.clients) + "/" + std::to_string(s.info.max_clients),
                                      match}});
        }
        // Counted before the move, since rows can't be relied on afterwards.
        const std::size_t n = rows.size();
        list_->set_rows(std::move(rows));
        // The rows have been replaced, so the remembered selection is set again, provided it still
        // lies within the list.
        if (selected_ >= 0 && std::size_t(selected_) < n) list_->select(selected_, false);
        status_->text = n == 0   ? "Searching the local network..."
                        : n == 1 ? "1 session found."
                                 : std::to_string(n) + " sessions found.";
    }

    // If the address can't be resolved, the error is shown and the previously typed server stays
    // in use. The port from the settings is handed to the resolver along with the text.
    void ask_typed(AppManager& m, bool numeric_only) {
        net::Address address;
        std::string error;
        if (!net::resolve(address_->text, port(m), address, &error, numeric_only)) {
            status_->text = error;
            return;
        }
        typed_ = address;
        has_typed_ = true;
        // Saved only after it resolved; setup_controls puts it back into the field the next time.
        m.set_registry_string("Network\\Last Address", address_->text);
        status_->text = "Asking " + address.text() + "...";
        // Asks at once; update then repeats the question in each round, as has_typed_ is now set.
        if (discovery_) discovery_->query(typed_);
    }

    // The hook does the joining. The page completes only if it reports success; otherwise the
    // player stays here and sees the hook's error, or a general message when it gave none.
    void join(AppManager& m, const net::Address& address, const std::string& password) {
        if (!m.join) return m.notify("Unable To Join", "The game could not join.");
        std::string error;
        if (m.join(address.text(), password, &error)) return complete(m);
        m.notify("Unable To Join", error.empty() ? "The game could not join." : error);
    }

    QueriesMaker make_;
    std::unique_ptr<ServerQueries> discovery_;
    // Meaningful only while has_typed_ is true.
    net::Address typed_;
    bool has_typed_ = false;
    qb::Md5Digest hash_{};
    bool has_hash_ = false;
    std::vector<Row> servers_;
    std::uint32_t last_query_ = 0;
    // Index into servers_, or -1 when no row is selected.
    int selected_ = -1;
    Control* join_ = nullptr;
    Control* cancel_ = nullptr;
    List* list_ = nullptr;
    Edit* address_ = nullptr;
    Text* status_ = nullptr;
};

}  // namespace

std::shared_ptr<UIManager> make_session_browser(std::string name, std::string ui_object, QueriesMaker queries) {
    return std::make_shared<SessionBrowser>(std::move(name), std::move(ui_object), std::move(queries));
}

}  // namespace game::ui
