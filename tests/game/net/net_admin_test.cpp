/*
 * Checks how players are voted off, banned and made administrators. Tables cover the duration text
 * and the votes needed; Hosted builds a server session with hand-made clients and tallies their
 * votes, while Match and Login join a server and a client session by an in-memory wire, where a
 * message takes effect when the receiving side's update() runs. Bans and drops are observed
 * through hooks the tests install. The last test repeats voting, banning and logging in over real
 * ports, with an outside process playing the clients.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "game/net/net_admin.h"
#include "game/net/net_game.h"
#include "game/net/net_session.h"
#include "game/net/net_wire.h"
#include "game/session/session_clients.h"
#include "game/world/session_records.h"
#include "game/world/world.h"
#include "testkit/net_tests.h"
#include "testkit/session_pair.h"

namespace {

using game::kUnremovable;

// Below 24 the text is plain hours, with the plural even for 1. From 24 on the hours are split by
// 24 and a rest of 0 is left out: 50 is 2 * 24 + 2, so 2 Days, 2 Hours. The largest value,
// 4294967295, is 178956970 * 24 + 15.
TEST(BanDuration, HoursUpToADayThenDaysAndTheRest) {
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {0, "0 Hours"},        {1, "1 Hours"},         {23, "23 Hours"},         {24, "1 Day"},
        {30, "1 Day, 6 Hours"}, {47, "1 Day, 23 Hours"}, {48, "2 Days"},           {50, "2 Days, 2 Hours"},
        {240, "10 Days"},      {0xFFFFFFFF, "178956970 Days, 15 Hours"}};
    for (const auto& [hours, text] : cases) EXPECT_EQ(game::ban_duration_text(hours), text) << hours;
}

// Up to two voters nobody can be voted off. From three on it takes half of the voters, rounded up:
// 5 voters need 3, 16 need 8.
TEST(Votes, NeededVotesByVoters) {
    const std::vector<std::pair<std::size_t, std::int32_t>> cases = {
        {0, kUnremovable}, {1, kUnremovable}, {2, kUnremovable}, {3, 2}, {4, 2}, {5, 3}, {6, 3}, {7, 4}, {16, 8}};
    for (const auto& [voters, needed] : cases) EXPECT_EQ(game::votes_needed(voters), needed) << voters;
}

// A hosted match with the server's own player (optional), computer players
// and remote clients numbered 2, 3, ... each with a peer of its own.
struct Hosted {
    testkit::TimedWorld server_world;
    game::World& w = server_world.world;
    // A deque, since the peers are handed addresses inside the wires and emplace_back on a deque
    // leaves existing elements where they are; a vector could move them.
    std::deque<testkit::Wire> wires;
    std::shared_ptr<game::SessionState> s = testkit::Match::made(w, 0);
    std::unique_ptr<game::NetSession> server;
    game::SessionClient* host = nullptr;
    std::vector<game::SessionClient*> remote;
    std::vector<std::pair<net::Endpoint*, std::uint32_t>> bans;

    Hosted(bool host_player, int computers, int remotes) {
        server = std::make_unique<game::NetSession>(w, game::NetRole::kServer, game::NetConfig{16000, 1.0f, 0});
        server->master = s.get();
        // The hook captures this, so a Hosted must stay where it was constructed.
        server->ban_hook = [this](net::Endpoint* e, std::uint32_t hours) { bans.emplace_back(e, hours); };
        if (host_player) host = game::add_client_to(w, *s, true, "Host");
        for (int i = 0; i < computers; ++i) {
            game::SessionClient* c = game::add_client_to(w, *s, false, "Bot" + std::to_string(i));
            c->local = true;
            c->user_controlled = false;
        }
        for (int i = 0; i < remotes; ++i) {
            game::SessionClient* c = game::add_client_to(w, *s, false, "Remote" + std::to_string(i));
            c->local = false;
            c->user_controlled = false;
            // Votes name their target by this number, so a vote on remote 0 is a vote on 2.
            c->network_id = std::uint32_t(i + 2);
            remote.push_back(c);
            // The server holds the wire's a end, and what it sends queues up in to_b, where
            // bans_told looks for it.
            server->add_peer(&wires.emplace_back().a, nullptr).client = c;
        }
    }
    std::size_t bans_told(int i) { return testkit::waiting(wires[std::size_t(i)].to_b, game::kBan); }
};

TEST(Votes, CountedOnEveryClient) {
    struct Vote {
        int voter;  // index of a remote client
        std::int32_t vote;
    };
    struct Case {
        const char* what;
        bool host_player;
        int computers, remotes;
        std::int32_t host_vote;  // the server's own player's vote on remote 0
        std::vector<int> administrators;
        std::vector<Vote> votes;  // on remote 0
        std::int32_t needed;      // remote 0's votes needed when kept
        const char* reason;       // when remote 0 is banned
    };
    const char* const voted_off = "The other players have voted you off the server.";
    const char* const by_admin = "You have been banned by a server administrator.";
    // The expected count is what votes_needed gives, less the remove votes and plus the keep
    // votes. The host and two remotes are 3 voters who need 2, so one remove vote leaves 1. With
    // two voters the start is kUnremovable, and one remove vote leaves kUnremovable - 1; three
    // computers beside them change nothing, where 5 voters would have needed 3. A vote by the host
    // or an administrator overrides the count: removing bans at once, keeping gives kUnremovable.
    const std::vector<Case> cases = {
        {"two voters cannot vote anyone off", false, 0, 2, 0, {}, {{1, -1}}, kUnremovable - 1, nullptr},
        {"computers do not vote", false, 3, 2, 0, {}, {{1, -1}}, kUnremovable - 1, nullptr},
        {"an administrator bans among two voters", false, 0, 2, 0, {1}, {{1, -1}}, 0, by_admin},
        {"the host bans among two voters", true, 0, 1, -1, {}, {}, 0, by_admin},
        {"three voters and no votes", true, 0, 2, 0, {}, {}, 2, nullptr},
        {"one remove vote of two needed", true, 0, 2, 0, {}, {{1, -1}}, 1, nullptr},
        {"two remove votes", false, 0, 3, 0, {}, {{1, -1}, {2, -1}}, 0, voted_off},
        {"a remove and a keep vote", false, 0, 3, 0, {}, {{1, -1}, {2, 1}}, 2, nullptr},
        {"the host keeps against every vote", true, 0, 3, 1, {}, {{1, -1}, {2, -1}}, kUnremovable, nullptr},
        {"an administrator's remove vote wins", false, 0, 3, 0, {2}, {{1, 1}, {2, -1}}, 0, by_admin},
        {"an administrator's keep vote wins", false, 0, 3, 0, {2}, {{1, -1}, {2, 1}}, kUnremovable, nullptr},
        {"a vote on oneself is not counted", false, 0, 3, 0, {}, {{0, -1}}, 2, nullptr},
    };
    for (const Case& c : cases) {
        Hosted h(c.host_player, c.computers, c.remotes);
        for (const int a : c.administrators) h.remote[std::size_t(a)]->administrator = 1;
        // The host's vote is kept on the client it is about, whereas a remote's votes are a list
        // on the voter, in pairs of vote and target id.
        h.remote[0]->host_vote = c.host_vote;
        for (const Vote& v : c.votes) h.remote[std::size_t(v.voter)]->votes = {{v.vote, h.remote[0]->network_id}};
        h.server->update_vote_results();
        if (h.host) {
            EXPECT_EQ(h.host->kick_votes_needed, kUnremovable) << c.what << ": a local client stays";
        }
        if (!c.reason) {
            EXPECT_EQ(h.remote[0]->kick_votes_needed, c.needed) << c.what;
            EXPECT_TRUE(h.bans.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(h.bans.size(), 1u) << c.what;
        EXPECT_EQ(h.bans[0], std::make_pair<net::Endpoint*>(&h.wires[0].a, game::kBanHours)) << c.what;
        ASSERT_EQ(h.bans_told(0), 1u) << c.what;
        // The body starts at byte 3, behind the header: the reason as a string, the hours as four
        // bytes, then nothing.
        game::SessionReader in(h.wires[0].to_b.back().bytes, 3);
        EXPECT_EQ(in.str(), c.reason) << c.what;
        EXPECT_EQ(in.u32(), 24u) << c.what;
        EXPECT_EQ(in.left(), 0u) << c.what;
    }
}

// The client is still in the session at each of the three tallies and the host's remove vote still
// stands, so a repeated ban would show as a second hook call and a second message.
TEST(Votes, ABannedClientIsBannedOnceWhileItsConnectionEnds) {
    Hosted h(true, 0, 1);
    h.remote[0]->host_vote = -1;
    for (int i = 0; i < 3; ++i) h.server->update_vote_results();
    EXPECT_EQ(h.bans.size(), 1u);
    EXPECT_EQ(h.bans_told(0), 1u);
}

// The host's player has no peer here, so there is no endpoint for the hook. The remote's wire is
// checked to make sure the message did not go there instead.
TEST(Votes, ABanWithoutAPeerTellsNobody) {
    Hosted h(true, 0, 1);
    h.server->ban(*h.host, "Gone", 1);
    EXPECT_TRUE(h.bans.empty());
    EXPECT_EQ(h.bans_told(0), 0u);
}

// The wire carries the vote plus one, and the server keeps the sign of what is left: 3 becomes 2
// and counts as 1. The sixth value is 0x80000001; less one it is the smallest int32, which counts
// as -1. 0xFFFFFFFF is -1, less one -2, and counts as -1 too.
TEST(Votes, AnyRemoveVoteOnTheWireCountsAsOne) {
    struct Case {
        std::uint32_t sent;  // vote + 1 as the wire holds it
        std::int32_t counted;
    };
    const std::vector<Case> cases = {{0, -1}, {1, 0}, {2, 1}, {3, 1}, {0x7FFFFFFF, 1},
                                     {std::uint32_t(std::numeric_limits<std::int32_t>::min() + 1), -1},
                                     {0xFFFFFFFF, -1}};
    for (const Case& c : cases) {
        testkit::Match m;
        game::SessionWriter w = game::session_message(game::kClientData);
        w.str("Guest");
        w.squeezed(5);
        w.squeezed(1);
        w.squeezed(c.sent);
        w.squeezed(1);
        m.to_server(std::move(w.bytes));
        m.server->update();
        ASSERT_EQ(m.guest->votes.size(), 1u) << c.sent;
        EXPECT_EQ(m.guest->votes[0].first, c.counted) << c.sent;
    }
}

TEST(Bans, AClientIsToldWhyAndForHowLong) {
    testkit::Match m;
    std::vector<std::uint32_t> hours;
    m.server->ban_hook = [&](net::Endpoint* e, std::uint32_t h) {
        EXPECT_EQ(e, &m.wire.a);
        hours.push_back(h);
    };
    // The hook gets the raw 30 hours, while the client learns of the ban from the message in its
    // next update and shows the number as text, 30 being 24 + 6.
    m.server->ban(*m.guest, "Cheating", 30);
    EXPECT_EQ(hours, std::vector<std::uint32_t>{30});
    m.client->update();
    EXPECT_TRUE(m.client->notice_pending);
    EXPECT_EQ(m.client->notice_title, "Banned From Server");
    EXPECT_EQ(m.client->notice_text, "Cheating\nDurration: 1 Day, 6 Hours");

    // A ban cut short says nothing.
    testkit::Match cut;
    game::SessionWriter w = game::session_message(game::kBan);
    w.str("Cheating");
    // Two bytes stand where the four of the hours belong, so the read runs out and the notice must
    // not appear half filled.
    w.u16(1);
    cut.to_client(std::move(w.bytes));
    cut.client->update();
    EXPECT_FALSE(cut.client->notice_pending);
}

TEST(UserMessages, ReachTheMessageHook) {
    testkit::Match m;
    std::vector<std::string> shown;
    m.client->message_hook = [&](const std::string& title, const std::string& text) { shown.push_back(title + "|" + text); };
    m.server->send_user_message(*m.at_server, "Hello", "World");
    m.client->update();
    EXPECT_EQ(shown, std::vector<std::string>{"Hello|World"});
}

// A client that logs in to its server, the answers it is shown, and
// whether the server dropped it.
struct Login : testkit::Match {
    std::vector<std::string> shown;
    int dropped = 0;
    Login() {
        server->admin_password = "secret";
        server->drop_hook = [this](net::Endpoint* e) {
            EXPECT_EQ(e, &wire.a);
            ++dropped;
        };
        client->message_hook = [this](const std::string& title, const std::string&) { shown.push_back(title); };
    }
    // One full exchange: the request goes out, the server's update reads it and the client's
    // update shows the answer. The server's clock is moved first, by default by the full second
    // that must lie between two tries.
    void login(const std::string& password, std::uint32_t after_ms = 1000) {
        server_world.ms += after_ms;
        game::net_admin_login(client_world.world, password);
        server->update();
        client->update();
    }
};

TEST(AdminLogin, TheRightPasswordGrantsTheWrongOneIsRefused) {
    Login l;
    // Case and a trailing space both count, so neither near miss is accepted.
    l.login("Secret");
    l.login("secret ");
    EXPECT_EQ(l.guest->administrator, 0u);
    l.login("secret");
    EXPECT_EQ(l.guest->administrator, 1u);
    EXPECT_EQ(l.shown, (std::vector<std::string>{"Invalid Password", "Invalid Password", "Admin Granted"}));
    // Rights are not taken back by a wrong login.
    l.login("nope");
    EXPECT_EQ(l.guest->administrator, 1u);

    Login empty;
    // With an empty server password nobody can log in; an empty attempt does not match it.
    empty.server->admin_password.clear();
    empty.login("");
    EXPECT_EQ(empty.guest->administrator, 0u);
    EXPECT_EQ(empty.shown, std::vector<std::string>{"Invalid Password"});
}

// The try after 500 ms is neither answered nor counted. The wrong ones are a, four times c and
// then d: the first five are answered with Invalid Password, the sixth with the drop.
TEST(AdminLogin, OneASecondAndTheSixthWrongOneInARowDisconnects) {
    Login l;
    l.login("a");
    l.login("b", 500);  // too soon: not read
    EXPECT_EQ(l.shown.size(), 1u);
    for (int i = 0; i < 4; ++i) l.login("c");
    EXPECT_EQ(l.shown.size(), 5u);
    EXPECT_EQ(l.dropped, 0);
    l.login("d");
    EXPECT_EQ(l.dropped, 1);
    EXPECT_EQ(l.shown.size(), 5u) << "no answer to the one that disconnects";

    // A right one in between starts the count again.
    Login again;
    // Ten wrong tries in all, but no more than five in a row, so the limit is not reached.
    for (int i = 0; i < 5; ++i) again.login("x");
    again.login("secret");
    for (int i = 0; i < 5; ++i) again.login("x");
    EXPECT_EQ(again.dropped, 0);
}

TEST(AdminLogin, IgnoredFromAPeerWithoutAClientAndSentOnlyByAClient) {
    Login l;
    // Without a client there is nobody to grant rights to. The request still leaves the wire, as
    // the count below shows, but gets no answer.
    l.at_server->client = nullptr;
    l.login("secret");
    EXPECT_TRUE(l.shown.empty());
    EXPECT_EQ(testkit::waiting(l.wire.to_a, game::kAdminLogin), 0u);

    // A server sends none.
    game::net_admin_login(l.server_world.world, "secret");
    EXPECT_EQ(testkit::waiting(l.wire.to_b, game::kAdminLogin), 0u);
}

TEST(AdminPassword, TheServersPasswordReachesTheSessionAndRevokesLogins) {
    Login l;
    l.host->administrator = 1;
    l.guest->administrator = 1;
    // Changing the password and ending logins are separate: kKept leaves logged in administrators
    // alone, kRevoked also clears the rights of the remote client.
    l.server_world.world.network->admin_password("other", game::NetPort::Rights::kKept);
    EXPECT_EQ(l.server->admin_password, "other");
    EXPECT_EQ(l.guest->administrator, 1u);
    l.server_world.world.network->admin_password("", game::NetPort::Rights::kRevoked);
    EXPECT_EQ(l.server->admin_password, "");
    EXPECT_EQ(l.guest->administrator, 0u);
    EXPECT_EQ(l.host->administrator, 1u) << "the server's own player is not a login";
    // A client's port asks its server instead.
    l.client_world.world.network->admin_login("secret");
    EXPECT_EQ(testkit::waiting(l.wire.to_a, game::kAdminLogin), 1u);
}


TEST(Administration, ThreeClientsVoteOneOffAndLogIn) {
    if (!testkit::require_pyenet()) return;
    testkit::run_in_namespace("AdminServer", 60);
}

TEST(AdminServer, DISABLED_Run) {
    testkit::ServedWorld served(true, 6);
    game::World& w = *served.world;
    const auto started = std::chrono::steady_clock::now();
    // Logins less than a second apart are not read, so the world's clock has to follow real time
    // for the clients' later tries to count.
    w.realtime_clock = [started] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        return std::uint32_t(5000 + ms.count());
    };
    game::NetOptions options;
    options.port = 27014;
    options.admin_password = "secret";
    game::NetGame game(w);
    testing::internal::CaptureStdout();
    std::string error;
    ASSERT_TRUE(game.host(*served.session, options, &error)) << error;
    testkit::Process clients(std::string(testkit::kSystemPython) + " " TARNEK_NET_CHECKERS "/admin_clients.py 27014 " +
                             testkit::hex(game.data_hash()) + " secret");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (clients.running() && std::chrono::steady_clock::now() < end) {
        game.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < 20; ++i) game.update();
    const std::string server = testing::internal::GetCapturedStdout();
    ASSERT_EQ(clients.wait(1000), 0) << clients.out() << clients.err() << server;
    // Gamma is voted off and cannot come back from its address, while another address is still let
    // in. Beta shows that a wrong password does not spoil a right one after it. Alpha gets five
    // answers and no sixth, as the sixth wrong try ends in the disconnect.
    EXPECT_EQ(clients.out(),
              "granted 3\n"
              "numbered\n"
              "ban The other players have voted you off the server. 24\n"
              "gamma disconnected\n"
              "rejoin refused Banned From Server\n"
              "other granted\n"
              "beta Invalid Password\n"
              "beta Admin Granted\n"
              "alpha Invalid Password\n"
              "alpha Invalid Password\n"
              "alpha Invalid Password\n"
              "alpha Invalid Password\n"
              "alpha Invalid Password\n"
              "alpha disconnected\n");
    for (const char* line : {"net: Gamma banned for 24 hours\n", "net: refused 127.0.0.4:", "(Gamma): Banned From Server\n",
                             "net: Delta joined from 127.0.0.2:", "net: Alpha left\n"})
        EXPECT_NE(server.find(line), std::string::npos) << line << " in\n" << server;
    EXPECT_EQ(game.bans().size(), 1u);
    // 127.0.0.4 as the link keeps it (network order).
    EXPECT_EQ(game.bans().count(0x0400007Fu), 1u) << "Gamma's address only";
}

}  // namespace
