/*
 * Tests two menu pages, the browser of network sessions and the browser of connected clients, by
 * driving them through PageDriver. JoinPage gives its page a FakeQueries whose requests and
 * replies live in a shared Lan: a test queues encoded replies, calls update, and reads the rows,
 * status line, join calls and notices. ClientPage fills a SessionState with clients and moves a
 * fake clock so the page refreshes. Settings and measuring functions have to be in place before a
 * page is shown.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "authoring/assets/bitmap_font.h"
#include "game/net/lan_discovery.h"
#include "game/net/server_info.h"
#include "game/world/session_records.h"
#include "game/world/world.h"
#include "page_driver.h"
#include "testkit/fake_ports.h"
#include "ui/app_manager.h"
#include "ui/containers.h"
#include "ui/edit.h"
#include "ui/keys.h"
#include "ui/list.h"
#include "ui/pages/pages.h"

namespace {

using Lines = std::vector<std::string>;
namespace keys = game::ui::keys;

// Joins the cells of a row with bars so that a whole list compares as plain lines. An empty last
// cell leaves a bar at the end, as in "Newcomer|0|", but an empty first cell leaves no trace: ""
// and "5" give "5".
Lines cells(const game::ui::List& list) {
    Lines out;
    for (const auto& row : list.rows) {
        std::string line;
        for (const std::string& cell : row.cells) line += (line.empty() ? "" : "|") + cell;
        out.push_back(line);
    }
    return out;
}

// Texts measured as the sample's font draws them: every byte the same
// advance, a fixed part of the text's height.
void measure_as_the_sample(game::ui::AppManager& apps) {
    // The lambda reads the window size at each call and keeps a reference to apps, so it must not
    // outlive it. Height over width turns a size relative to the window's height into an offset
    // relative to its width.
    apps.char_offsets = [&apps](const std::string& text, float size) {
        const float per_byte = authoring::kBitmapAdvance * size * float(apps.window_height) / float(apps.window_width);
        // One entry more than there are bytes: entry i is where byte i starts and the last is the
        // width of the text. An empty text gives a single 0.
        std::vector<float> offsets(text.size() + 1);
        for (std::size_t i = 0; i < offsets.size(); ++i) offsets[i] = per_byte * float(i);
        return offsets;
    };
}

// Every column title and cell of the list, drawn where the list draws it,
// ends inside its column.
void expect_cells_fit(game::ui::List& list) {
    game::ui::Gui& g = list.gui;
    // Rectangles are those of the last layout, so a layout has to come before they are read.
    g.layout();
    const float left = list.content->rect[0], width = list.content->rect[2] - left;
    float column_left = left;
    for (std::size_t j = 0; j < list.columns.size(); ++j) {
        const float w = list.columns[j].width;
        // A negative width takes the rest of the list, otherwise the width is a fraction of the
        // content's width.
        const float right = w < 0 ? left + width : column_left + w * width;
        Lines texts{list.columns[j].title};
        // at() throws if a row has fewer cells than the list has columns, so rows given to this
        // check must be complete.
        for (const auto& row : list.rows) texts.push_back(row.cells.at(j));
        for (const std::string& t : texts)
            EXPECT_LE(column_left + g.vx(3) + g.text_width(t, list.text_size), right) << list.title << ": " << t;
        // The next column starts where this one ends, so the columns must be walked from left to
        // right.
        column_left = right;
    }
}

// ---- the session browser ---------------------------------------------------------------

// What the page asked and what answers wait for it, shared with the test.
struct Lan {
    // What has_socket reports to the page. Set it before the page is shown.
    bool socket = true;
    std::vector<std::string> asked;  // "broadcast PORT" or an address text
    // Replies are handed out in the order they were queued.
    std::deque<net::Discovery::Reply> answers;
};

// Records requests and replays queued replies instead of using the network. The page owns the
// object while the test holds the same Lan through a shared pointer, so the records last longer
// than the page, and several pages made in one test share them.
class FakeQueries final : public game::ui::ServerQueries {
public:
    explicit FakeQueries(std::shared_ptr<Lan> lan) : lan_(std::move(lan)) {}
    bool has_socket() const override { return lan_->socket; }
    void query_broadcast(std::uint16_t port) override { lan_->asked.push_back("broadcast " + std::to_string(port)); }
    void query(const net::Address& server) override { lan_->asked.push_back(server.text()); }
    // Hands over one reply per call and returns false once the queue is empty, so a caller that
    // loops until false takes in everything queued.
    bool receive(net::Discovery::Reply& reply) override {
        if (lan_->answers.empty()) return false;
        reply = std::move(lan_->answers.front());
        lan_->answers.pop_front();
        return true;
    }

private:
    std::shared_ptr<Lan> lan_;
};

net::Address at(std::uint8_t last, std::uint16_t port) {
    net::Address a;
    // The cast widens last before the shift. A std::uint8_t would be promoted to a signed int,
    // where a value of 128 or more shifted by 24 does not fit.
    a.host = 0x0000007Fu | std::uint32_t(last) << 24;  // 127.0.0.last, network order
    a.port = port;
    return a;
}

class JoinPage : public pages_test::PageDriver, public ::testing::Test {
protected:
    std::shared_ptr<Lan> lan = std::make_shared<Lan>();
    // Must stay below lan, because the lambda copies that pointer while page is being initialised.
    // The page calls the factory when it wants its queries.
    std::shared_ptr<game::ui::UIManager> page = game::ui::make_session_browser(
        "Join Game", "MatchBrowser", [lan = lan] { return std::make_unique<FakeQueries>(lan); });
    std::vector<std::string> joins;  // "address password"
    // What the fake join returns, together with the error text below. Set both before pressing
    // Join.
    bool join_answer = true;
    std::string join_error;

    JoinPage() {
        // Records the request instead of joining. The error text is handed over whether or not the
        // join succeeds.
        apps.join = [this](const std::string& address, const std::string& password, std::string* error) {
            joins.push_back(address + " " + password);
            *error = join_error;
            return join_answer;
        };
    }

    // Describes a server that passes the page's checks before a join: same protocol, engine
    // version and data, room for more clients and no password. Tests then spoil one field at a
    // time.
    game::NetServerInfo server(const std::string& name, std::uint32_t session_id, int clients = 1) {
        game::NetServerInfo info;
        info.protocol_version = 1;
        info.engine_version = game::net_engine_version();
        info.server_name = name;
        info.match = "Sample Duel";
        // Hashes the data the test world has loaded, so the server matches without a fixed hash in
        // the test.
        info.data_hash = game::net_data_hash(m->data);
        info.clients = clients;
        info.max_clients = 16;
        info.session_begun = true;
        info.session_id = session_id;
        return info;
    }
    void answer(const net::Address& from, const game::NetServerInfo& info, std::uint32_t ping = 5) {
        // Encodes the description as a server would send it, so the page's own decoding is tested
        // too.
        lan->answers.push_back({from, ping, game::encode_server_info(info)});
    }
    // The first list on the page. A page must be shown before this is called, since front() needs
    // at least one.
    game::ui::List& list() const { return *all<game::ui::List>().front(); }
    std::string status() const {
        for (auto* t : all<game::ui::Text>())
            if (t->anchor[1] == 0.7f) return t->text;
        return "<none>";
    }
    void pick(int row) {
        // Passing true sends the notice a click on the row would send.
        list().select(row, true);
        click("Join");
    }
};

TEST_F(JoinPage, AnswersAreMergedIntoRowsBySessionAndAddress) {
    show(page);
    EXPECT_EQ(status(), "Searching the local network...");
    EXPECT_EQ(lan->asked, Lines{"broadcast 2002"}) << "a pass at once";
    // The steps build on one another: rows and status are what the page shows after this reply and
    // those before it.
    struct Step {
        const char* what;
        net::Address from;
        game::NetServerInfo info;
        std::uint32_t ping;
        Lines rows;
        const char* status;
    };
    // With no name the row shows the host and port instead. The port is the 2010 the server
    // reports, not the 40000 the reply came from.
    game::NetServerInfo unnamed = server("", 0);
    unnamed.password_required = true;
    unnamed.session_begun = false;
    unnamed.port = 2010;
    // Same address and same session with another match name. On its own that does not redraw the
    // row, which keeps "Sample Duel".
    game::NetServerInfo renamed = server("Arena", 7);
    renamed.match = "Other";
    const std::vector<Step> steps = {
        {"a first server", at(1, 2002), server("Arena", 7), 5, {"Arena|5|1/16|Sample Duel"}, "1 session found."},
        {"the same session from another address", at(9, 2002), server("Arena", 7), 5, {"Arena|5|1/16|Sample Duel"},
         "1 session found."},
        {"another port of the host", at(1, 2003), server("Second", 8), 9,
         {"Arena|5|1/16|Sample Duel", "Second|9|1/16|Sample Duel"}, "2 sessions found."},
        {"a changed match alone", at(1, 2002), renamed, 5, {"Arena|5|1/16|Sample Duel", "Second|9|1/16|Sample Duel"},
         "2 sessions found."},
        {"a changed client count", at(1, 2002), server("Arena", 7, 2), 5,
         {"Arena|5|2/16|Sample Duel", "Second|9|1/16|Sample Duel"}, "2 sessions found."},
        {"an unnamed server, its own port, a password, not begun", at(3, 40000), unnamed, 1,
         {"Arena|5|2/16|Sample Duel", "Second|9|1/16|Sample Duel",
          "127.0.0.3:2010|1|1/16|Sample Duel (password) - setting up"},
         "3 sessions found."},
    };
    for (const Step& s : steps) {
        answer(s.from, s.info, s.ping);
        // One update is enough for a queued reply to show up in the list.
        update(1);
        EXPECT_EQ(cells(list()), s.rows) << s.what;
        EXPECT_EQ(status(), s.status) << s.what;
    }
    // A foreign answer is passed over.
    lan->answers.push_back({at(4, 2002), 1, {1, 2, 3}});
    // Three bytes are no server description, so the reply is dropped and the three rows stay.
    update(1);
    EXPECT_EQ(list().rows.size(), 3u);
}

TEST_F(JoinPage, EveryCellFitsItsColumnInTheSampleFont) {
    measure_as_the_sample(apps);
    show(page);
    game::NetServerInfo widest = server("Sample Host", 7, 16);
    widest.match = "Sample Duel";
    // A ping of 999 with 16 of 16 clients gives the widest numbers this test tries.
    answer(at(1, 2002), widest, 999);
    update(1);
    // Checks the texts first, since the fit check would pass without testing a cell if the list
    // were empty.
    ASSERT_EQ(cells(list()), Lines{"Sample Host|999|16/16|Sample Duel"});
    expect_cells_fit(list());
}

TEST_F(JoinPage, NoSocketNoRows) {
    lan->socket = false;
    show(page);
    // Queued although there is no socket: the reply must stay out of the list, and the page must
    // not ask either.
    answer(at(1, 2002), server("Arena", 7));
    update(3);
    EXPECT_TRUE(list().rows.empty());
    EXPECT_TRUE(lan->asked.empty());
    EXPECT_EQ(status(), "Searching the local network...");
}

TEST_F(JoinPage, AtMostTwoHundredFiftySixRows) {
    show(page);
    // Both the port and the session number differ in each reply, so none are merged: 300 servers
    // arrive and the last 44 find no room.
    for (int i = 0; i < 300; ++i) answer(at(1, std::uint16_t(3000 + i)), server("S", std::uint32_t(i + 1)));
    update(1);
    EXPECT_EQ(list().rows.size(), 256u);
}

TEST_F(JoinPage, ATypedAddressIsAskedAndRemembered) {
    // Set before the page is shown, because it reads them then. The port 2100 serves the broadcast
    // and also a typed address that names no port.
    m->settings["Network\\Winsock\\Listener Port"] = "2100";
    m->settings["Network\\Last Address"] = "127.0.0.1";
    show(page);
    auto* field = all<game::ui::Edit>().front();
    EXPECT_EQ(field->text, "127.0.0.1");
    field->text = "127.0.0.5";
    // Find stores the typed address at once, without waiting for a server to answer.
    button("Find")->click();
    EXPECT_EQ(status(), "Asking 127.0.0.5:2100...");
    EXPECT_EQ(setting("Network\\Last Address"), "127.0.0.5");
    EXPECT_EQ(lan->asked, (Lines{"broadcast 2100", "127.0.0.5:2100"}));

    // Enter resolves numbers only; a failure keeps the last address.
    field->text = "no.such.host.invalid";
    field->on_enter();
    // Searching backwards from position 0 finds "Asking" only at the very start. The status must
    // have moved on and must not be empty, but its wording is left open.
    EXPECT_NE(status().rfind("Asking", 0), 0u) << status();
    EXPECT_FALSE(status().empty());
    EXPECT_EQ(setting("Network\\Last Address"), "127.0.0.5");
}

TEST_F(JoinPage, AChosenServerIsCheckedThenJoined) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(game::NetServerInfo&);
        const char* password;  // typed at the prompt; null: no prompt
        Lines joins;
        Lines notices;  // "title: text"
        bool completed;
    };
    // The server's version comes first, then the game's own. A protocol mismatch gives the same
    // notice, even when both versions read 0.0.0.
    const std::string version = "Unable To Join: The server runs version 9.9.9; this game is 0.0.0.";
    const std::vector<Case> cases = {
        {"a matching server", [](game::NetServerInfo&) {}, nullptr, {"127.0.0.1:2002 "}, {}, true},
        {"another engine", [](game::NetServerInfo& i) { i.engine_version = "9.9.9"; }, nullptr, {}, {version}, false},
        {"another protocol", [](game::NetServerInfo& i) { i.protocol_version = 2; }, nullptr, {},
         {"Unable To Join: The server runs version 0.0.0; this game is 0.0.0."}, false},
        {"other data", [](game::NetServerInfo& i) { i.data_hash[0] ^= 1; }, nullptr, {},
         {"Unable To Join: The server's game data differs from yours."}, false},
        {"full", [](game::NetServerInfo& i) { i.clients = 16; }, nullptr, {}, {"Unable To Join: The server is full."},
         false},
        {"no room limit", [](game::NetServerInfo& i) { i.clients = 40, i.max_clients = 0; }, nullptr,
         {"127.0.0.1:2002 "}, {}, true},
        {"a password", [](game::NetServerInfo& i) { i.password_required = true; }, "pw", {"127.0.0.1:2002 pw"}, {},
         true},
        {"an empty password", [](game::NetServerInfo& i) { i.password_required = true; }, "", {},
         {"Password Required: This server requires a password to join."}, false},
    };
    for (const Case& c : cases) {
        // The records belong to the fixture and not to the page, so they are emptied for each
        // case.
        joins.clear();
        apps.notifications.clear();
        // A new page for each case, since a successful join leaves the last one completed.
        page = game::ui::make_session_browser("Join Game", "MatchBrowser",
                                              [lan = lan] { return std::make_unique<FakeQueries>(lan); });
        show(page);
        game::NetServerInfo info = server("Arena", 7);
        // Changes an otherwise acceptable server. With 16 of 16 clients it is full, while 40
        // clients and a maximum of 0 still join, because 0 means no limit.
        c.change(info);
        answer(at(1, 2002), info);
        update(1);
        pick(0);
        if (c.password) {
            // The password prompt is open now and gets these keys. End puts the cursor behind
            // whatever the field holds, and Return confirms, with an empty text too.
            page->gui->key(keys::kEnd);
            page->gui->text(c.password);
            page->gui->key(keys::kReturn);
        }
        Lines notices;
        for (const auto& n : apps.notifications) notices.push_back(n.title + ": " + n.text);
        EXPECT_EQ(joins, c.joins) << c.what;
        EXPECT_EQ(notices, c.notices) << c.what;
        // A page is completed only by a join that went through, so a refused player stays in the
        // browser.
        EXPECT_EQ(page->completed, c.completed) << c.what;
        dismiss();
        // Clears the next page and runs a few updates so that this case's page is gone before
        // another is shown.
        apps.set_next(nullptr, false);
        update(5);
    }
}

TEST_F(JoinPage, ARefusedJoinSaysWhy) {
    // Naming std::string as the loop's type turns the literals into strings, which the empty()
    // test below needs. An empty error stands for a join that gave no reason.
    for (const std::string error : {"The server did not answer.", ""}) {
        join_answer = false;
        join_error = error;
        apps.notifications.clear();
        // The same page is shown again in the second round, which works because a refused join
        // does not complete it.
        show(page);
        answer(at(1, 2002), server("Arena", 7));
        update(1);
        pick(0);
        // Stops the test here if there is no notice, because the next line reads the first one.
        ASSERT_EQ(apps.notifications.size(), 1u);
        EXPECT_EQ(apps.notifications[0].text, error.empty() ? "The game could not join." : error);
        EXPECT_FALSE(page->completed);
        dismiss();
        apps.set_next(nullptr, false);
        update(5);
    }
}

TEST_F(JoinPage, JoinWaitsForARowAndCancelGoesBack) {
    show(page);
    // A listed server alone is not enough: nothing is selected until the player picks a row.
    answer(at(1, 2002), server("Arena", 7));
    update(1);
    click("Join");
    EXPECT_TRUE(joins.empty()) << "no row chosen";
    click("Cancel");
    EXPECT_TRUE(page->went_back);
}

// ---- the client browser ----------------------------------------------------------------

class ClientPage : public pages_test::PageDriver, public ::testing::Test {
protected:
    // Owned here, while the world's record below gets a plain pointer to it, so the session has to
    // live as long as the world uses it.
    std::shared_ptr<game::SessionState> session = std::make_shared<game::SessionState>();
    // The time in milliseconds that the world's clock returns. It stands still until later() moves
    // it, so refreshes happen when a test asks for them.
    std::uint32_t ms = 1000;

    ClientPage() {
        m->realtime_clock = [this] { return ms; };
        // Makes the world look like a host with a running session. Tests of the client side change
        // the role before they open the page.
        testkit::ReplayRecord& r = testkit::replay_record(*m);
        r.session_running = true;
        r.host = true;
        r.served = session.get();
        r.role = std::uint8_t(game::NetRole::kServer);
    }
    game::SessionClient& add(const std::string& name, bool local, std::int32_t ping, std::int32_t needed = 2) {
        // The list holds pointers, so the returned reference stays valid while more clients are
        // added, until that client is removed.
        auto& c = *session->clients.emplace_back(std::make_unique<game::SessionClient>());
        c.player_name = name;
        c.local = c.user_controlled = local;
        // A ping of -1 shows as an empty cell.
        c.ping = ping;
        c.kick_votes_needed = needed;
        return c;
    }
    void open() {
        apps.client_browser_impulse();
        // The impulse just asks for the page, which becomes active some updates later. Twenty
        // tries keep a page that never opens from hanging the test.
        for (int i = 0; i < 20 && !(apps.current && apps.current->active); ++i) apps.update();
        // A failed ASSERT leaves this helper and not the test that called it.
        ASSERT_TRUE(apps.current && apps.current->is_client_browser());
    }
    game::ui::List& list() const { return *all<game::ui::List>().front(); }
    void later() {
        // A whole second passes, enough for the page's next refresh, which the single update then
        // carries out.
        ms += 1000;
        update(1);
    }
};

TEST_F(ClientPage, ListsTheClientsWithScoresAndPings) {
    add("Host", true, 0);
    add("Guest", false, 35);
    add("Newcomer", false, -1);
    open();
    EXPECT_EQ(cells(list()), (Lines{"Host|0|0", "Guest|0|35", "Newcomer|0|"}));
    EXPECT_NE(text("Session"), nullptr) << "no session root: the panel names it Session";
    ASSERT_NE(button("Admin"), nullptr);
    EXPECT_FALSE(button("Admin")->disabled);

    // A ping change shows within a second.
    session->clients[2]->ping = 50;
    later();
    EXPECT_EQ(cells(list())[2], "Newcomer|0|50");
}

TEST_F(ClientPage, ARemoteClientCanBeVotedOnALocalOneCannot) {
    struct Case {
        std::int32_t needed;
        const char* shown;
    };
    // Zero or less means the kick is under way, 1 to 999 shows the count, and from 1000 on an
    // administrator is needed. The table has both sides of each limit.
    const std::vector<Case> cases = {{0, "(Being Kicked)"}, {-3, "(Being Kicked)"}, {1, "(1 Needed)"},
                                     {999, "(999 Needed)"}, {1000, "(Admin Req.)"}, {99999, "(Admin Req.)"}};
    add("Host", true, 0);
    game::SessionClient& guest = add("Guest", false, 35);
    open();
    list().select(0, true);
    EXPECT_NE(text("Host"), nullptr);
    EXPECT_EQ(text("Vote to Kick:"), nullptr) << "no vote on a local client";
    for (const Case& c : cases) {
        // Changes the client behind the page's back, so the new text shows after the refresh that
        // follows.
        guest.kick_votes_needed = c.needed;
        later();
        list().select(1, true);
        EXPECT_NE(text("Vote to Kick:"), nullptr) << c.needed;
        EXPECT_NE(text(c.shown), nullptr) << c.needed;
    }
}

// In the sample's font the client's columns, and its vote row with the
// widest count, stay inside the list and the panel, the toggles' labels
// clear of the next control.
TEST_F(ClientPage, TheListAndTheVoteRowFitInTheSampleFont) {
    measure_as_the_sample(apps);
    add("Host", true, 0);
    // A ping of 999 is the widest used here, and 0 votes needed gives the longest text, "(Being
    // Kicked)".
    add("Guest", false, 999, 0);
    open();
    expect_cells_fit(list());
    list().select(1, true);
    game::ui::Gui& g = *apps.current->gui;
    g.layout();
    game::ui::Text* vote = text("Vote to Kick:");
    game::ui::Text* count = text("(Being Kicked)");
    game::ui::Button* yes = button("Yes");
    game::ui::Button* no = button("No");
    // Everything found by its text is checked together, since the lines below use the pointers.
    ASSERT_TRUE(vote && count && yes && no);
    // The row, then the information panel, then the window the player sees.
    const float panel_right = vote->parent->parent->parent->rect[2];
    for (const game::ui::Text* t : {vote, count})
        EXPECT_LE(t->rect[0] + t->pixel_len(), panel_right) << t->text;
    // A toggle's label starts after its box, at the caption's own size.
    const auto label_right = [&g](const game::ui::Button& b) {
        // The label is no taller than its button. These sums repeat how a toggle places its label,
        // so they must change along with its drawing.
        const float size = std::min(b.rect[3] - b.rect[1], b.text_size);
        return b.rect[0] + 2 + g.vx(4) + g.vx(18) + g.text_width(b.label, size);
    };
    // The box of No starts 2 pixels inside its rectangle, so the label of Yes has to end before
    // that point.
    EXPECT_LT(label_right(*yes), no->rect[0] + 2) << "Yes runs into No's box";
    EXPECT_LE(label_right(*no), count->rect[0]) << "No runs into the count";
}

TEST_F(ClientPage, YesAndNoSetTheVoteAndASecondPressTakesItBack) {
    add("Host", true, 0);
    game::SessionClient& guest = add("Guest", false, 35);
    open();
    list().select(1, true);
    struct Press {
        const char* button;
        std::int32_t vote;
        bool yes, no;
    };
    // The presses follow one another on the same client: Yes is -1, No is 1 and 0 is no vote.
    // Pressing the other button switches over directly, pressing the same one again withdraws the
    // vote.
    for (const Press& p : std::vector<Press>{{"Yes", -1, true, false},
                                             {"Yes", 0, false, false},
                                             {"No", 1, false, true},
                                             {"Yes", -1, true, false},
                                             {"No", 1, false, true},
                                             {"No", 0, false, false}}) {
        button(p.button)->click();
        EXPECT_EQ(guest.host_vote, p.vote) << p.button;
        EXPECT_EQ(button("Yes")->on, p.yes) << p.button;
        EXPECT_EQ(button("No")->on, p.no) << p.button;
    }
    // A refresh with nothing changed leaves the toggles alone.
    button("Yes")->click();
    later();
    // A refresh that rebuilt the panel for no reason could lose the pressed state.
    EXPECT_TRUE(button("Yes")->on);
}

TEST_F(ClientPage, ALeaverClearsTheSelection) {
    add("Host", true, 0);
    add("Guest", false, 35);
    open();
    list().select(1, true);
    ASSERT_NE(text("Vote to Kick:"), nullptr);
    // Destroys the selected client, so the page must drop the selection instead of moving it to
    // the host's row or keeping an index past the end.
    session->clients.pop_back();
    later();
    EXPECT_EQ(cells(list()), Lines{"Host|0|0"});
    EXPECT_EQ(list().selected, -1);
    EXPECT_EQ(text("Vote to Kick:"), nullptr);
    EXPECT_NE(button("Admin"), nullptr) << "the session panel again";
}

TEST_F(ClientPage, OnAClientAdministratorsAreMarkedAndTabCloses) {
    // Set before the page opens, as the fixture starts out as a server.
    testkit::replay_record(*m).role = std::uint8_t(game::NetRole::kClient);
    add("Me", true, 0);
    game::SessionClient& server = add("Server", false, 10);
    server.administrator = 1;
    open();
    // The remote server is the administrator here, not the local client, so logging in is still
    // possible.
    EXPECT_FALSE(button("Admin")->disabled);
    list().select(1, true);
    EXPECT_NE(text("Administrator"), nullptr);

    // Tab closes the page.
    apps.client_browser_impulse();
    update(5);
    EXPECT_FALSE(apps.current && apps.current->is_client_browser());
}

TEST_F(ClientPage, AnAdministratorClientHasNoLoginLeft) {
    testkit::replay_record(*m).role = std::uint8_t(game::NetRole::kClient);
    // The flag is on the local client this time, so there is nothing left to log in for and the
    // button is disabled.
    add("Me", true, 0).administrator = 1;
    open();
    EXPECT_TRUE(button("Admin")->disabled);
}

// The fixture's role is server, so the typed password is stored as the setting and confirmed with
// a notice, rather than used to log in.
TEST_F(ClientPage, TheAdminButtonAsksForThePassword) {
    add("Host", true, 0);
    open();
    button("Admin")->click();
    // Goes to the prompt the button opened, and Return confirms it.
    apps.current->gui->text("secret");
    apps.current->gui->key(keys::kReturn);
    EXPECT_EQ(setting("Network\\Remote Admin Password"), "secret");
    EXPECT_EQ(titles(), Lines{"Password Changed"});
}

}  // namespace
