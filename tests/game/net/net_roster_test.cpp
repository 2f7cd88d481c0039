/*
 * Checks what a server session and a client session tell each other once connected: who is in the
 * match, their names, pings and votes, and menu pages that the server shows on a client's machine.
 * Both sessions live in one process and exchange packets through queues, to_a being read by the
 * server and to_b by the client. Sending only queues a packet, and the receiver acts on it in its
 * next update(), so the order of the updates decides what each side knows. Several tests put
 * hand-built messages on a queue to reach input that a real peer would not send.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "game/net/net_game.h"
#include "game/net/net_session.h"
#include "game/net/net_wire.h"
#include "game/session/session_clients.h"
#include "game/world/game_object.h"
#include "game/world/session_records.h"
#include "game/world/world.h"
#include "testkit/session_pair.h"

namespace {

using testkit::Match;

// One entry of a hand-built roster. The slot counts from one so that 0 can mean none: {5, "Bo", 2}
// puts Bo in the slot with index 1.
struct Entry {
    std::uint32_t id;
    std::string name;
    std::uint32_t slot;  // index + 1, 0 without one
};

// Writes the fields in the order the client reads them, as nothing in the message names them: the
// count, the entries, then the receiver's own id. With the own id last, and a single byte for
// small ids, dropping the final byte loses that id and nothing else.
net::Bytes roster(const std::vector<Entry>& entries, std::uint32_t own) {
    game::SessionWriter w = game::session_message(game::kRoster);
    w.squeezed(std::uint32_t(entries.size()));
    for (const Entry& e : entries) {
        w.squeezed(e.id);
        w.str(e.name);
        w.squeezed(e.slot);
        w.u8(1);  // read and not used
    }
    w.squeezed(own);
    return std::move(w.bytes);
}

// The session keeps ownership of the client returned, so the pointer is good only while that
// client stays in the list. Gives null when no client has the id.
game::SessionClient* client_with(game::SessionState& s, std::uint32_t id) {
    for (const auto& c : s.clients)
        if (c->network_id == id) return c.get();
    return nullptr;
}

TEST(Roster, TheServerNumbersItsClientsAndTheClientPlacesThem) {
    Match m;
    // The client reports 101 once it has applied a roster, so this wait also guarantees that its
    // client list is filled.
    ASSERT_TRUE(m.frames_until([&] { return m.client->reported_status() == 101; }, 20));
    EXPECT_EQ(m.host->network_id, 1u);
    EXPECT_EQ(m.guest->network_id, 2u);
    // A single roster has been sent although the sessions may have run for several frames: it is
    // sent on a change, not on every frame.
    EXPECT_EQ(m.server->counters.rosters, 1u);
    game::SessionState& c = *m.on_client;
    EXPECT_EQ(m.client->my_client_id, 2u);
    EXPECT_TRUE(m.client_world.world.network->roster_slots());
    ASSERT_EQ(c.clients.size(), 2u);
    game::SessionClient* host = client_with(c, 1);
    game::SessionClient* own = client_with(c, 2);
    ASSERT_TRUE(host && own);
    EXPECT_EQ(host->player_name, "Host");
    EXPECT_FALSE(host->local) << "the server's own user is not played here";
    EXPECT_FALSE(host->user_controlled);
    EXPECT_EQ(host->slot, c.slots[0].get());
    EXPECT_TRUE(own->local && own->user_controlled);
    EXPECT_EQ(own->slot, nullptr) << "the guest has no slot on the server yet";
    EXPECT_FALSE(c.slots[0]->locally_controlled);

    // A new slot for the guest changes the signature: the roster goes again.
    game::connect_client(m.server_world.world, *m.on_server, *m.guest, *m.on_server->slots[1]);
    // The pointer was taken before the second roster arrived, so this also relies on a roster
    // updating a known client in place instead of building a new one.
    ASSERT_TRUE(m.frames_until([&] { return own->slot != nullptr; }, 20));
    EXPECT_EQ(own->slot, c.slots[1].get());
    EXPECT_TRUE(c.slots[1]->locally_controlled);
    EXPECT_EQ(m.server->counters.rosters, 2u);
}

// Each case starts with Ann (4) and Me (9) on the client and applies one roster. In the second
// case Ann stays without a slot, Bo is created in slot index 1, and 9 goes because it is not
// listed. Slot 3 in the third case means index 2, which the session does not have, so Ann gets
// none while Bo still gets his.
TEST(Roster, EntriesAreAppliedAsListed) {
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::uint32_t own;
        std::vector<std::uint32_t> ids;  // the clients after it, in order
        std::vector<int> slots;          // each one's slot index, -1 without
    };
    const Case cases[] = {
        {"one client per id", {{4, "Ann", 1}, {4, "Ann", 1}}, 4, {4}, {0}},
        {"slot 0 leaves a client unconnected", {{4, "Ann", 0}, {5, "Bo", 2}}, 5, {4, 5}, {-1, 1}},
        {"a slot past the session's is ignored", {{4, "Ann", 3}, {5, "Bo", 1}}, 4, {4, 5}, {-1, 0}},
        {"an unlisted client goes, even this machine's own", {{5, "Bo", 2}}, 9, {5}, {1}},
    };
    for (const Case& c : cases) {
        Match m;
        game::World& w = m.client_world.world;
        // Clients from an earlier roster: Ann (4) and this machine's own (9).
        game::add_client_to(w, *m.on_client, false, "Ann")->network_id = 4;
        game::add_client_to(w, *m.on_client, true, "Me")->network_id = 9;
        // Only the client is updated in this test, so the hand-built roster is not followed by one
        // that the server composes itself.
        m.to_client(roster(c.entries, c.own));
        m.client->update();
        std::vector<std::uint32_t> ids;
        std::vector<int> slots;
        for (const auto& client : m.on_client->clients) {
            ids.push_back(client->network_id);
            slots.push_back(client->slot ? client->slot->index : -1);
        }
        EXPECT_EQ(ids, c.ids) << c.what;
        EXPECT_EQ(slots, c.slots) << c.what;
        for (const auto& client : m.on_client->clients)
            EXPECT_EQ(client->local, client->network_id == c.own) << c.what << ": only the own client is local";
        // The roster counts as applied even when the own id it names is not among its entries, as
        // in the last case with id 9.
        EXPECT_EQ(m.client->reported_status(), 101) << c.what;
    }
}

// Both entries of the first message are complete and only the own id is missing, yet no client may
// appear. The client therefore has to read a roster to its end before it changes anything.
TEST(Roster, AnIncompleteRosterChangesNothing) {
    Match m;
    net::Bytes cut = roster({{4, "Ann", 1}, {5, "Bo", 2}}, 5);
    cut.pop_back();  // the own id
    m.to_client(cut);
    m.to_client(roster({{4, "Ann", 1}}, 4));
    // Five bytes leave the two of the kind, the count 1, the id 4 and the name's length 3, but
    // none of the name's letters.
    m.wire.to_b.back().bytes.resize(5);
    m.client->update();
    EXPECT_TRUE(m.on_client->clients.empty());
    EXPECT_EQ(m.client->my_client_id, 0u);
    EXPECT_EQ(m.on_client->status, 100);
}

TEST(ClientData, NamesPingsAndVotesTravelOnceASecond) {
    Match m;
    ASSERT_TRUE(m.frames_until([&] { return m.client->reported_status() == 101; }, 20));
    m.on_client->status = 1000;  // client data flows once the client plays
    m.at_server->status = 1000;
    game::SessionClient* own = client_with(*m.on_client, 2);
    ASSERT_TRUE(own);
    own->player_name = "Guesty";
    // Changed on the client's copy of the host, so the vote has to travel to the server; the
    // administrator flag below is set on the server and travels the other way.
    client_with(*m.on_client, 1)->host_vote = -1;
    m.host->administrator = 1;
    ASSERT_TRUE(m.frames_until([&] { return m.guest->player_name == "Guesty"; }, 60));
    ASSERT_EQ(m.guest->votes.size(), 2u);
    // A vote arrives as a pair of its value and the network id of the client it is about. The
    // second pair carries 0, as the guest cast nothing on its own entry.
    EXPECT_EQ(m.guest->votes[0], std::make_pair(-1, 1u));
    EXPECT_EQ(m.guest->votes[1], std::make_pair(0, 2u));
    ASSERT_TRUE(m.frames_until([&] { return client_with(*m.on_client, 1)->administrator == 1; }, 60));
    // The server counts the votes before it tells: its own player cannot be voted off.
    EXPECT_EQ(client_with(*m.on_client, 1)->kick_votes_needed, 99999);

    // An empty name keeps the old one; no votes clears them.
    game::SessionWriter w = game::session_message(game::kClientData);
    w.str("");
    // After the name come the ping, 12, and the number of votes, 0, so no pairs follow.
    w.squeezed(12);
    w.squeezed(0);
    m.to_server(std::move(w.bytes));
    m.server->update();
    EXPECT_EQ(m.guest->player_name, "Guesty");
    EXPECT_EQ(m.guest->ping, 12);
    EXPECT_TRUE(m.guest->votes.empty());

    // A name is cut as the lobby cuts it, whichever message brings it.
    w = game::session_message(game::kClientData);
    // 300 bytes is longer than the limit, so the stored name has to be the first kPlayerNameBytes
    // of it rather than the old name or the whole text.
    w.str(std::string(300, 'n'));
    w.squeezed(12);
    w.squeezed(0);
    m.to_server(std::move(w.bytes));
    m.server->update();
    EXPECT_EQ(m.guest->player_name, std::string(game::kPlayerNameBytes, 'n'));
}

// A page of the server's master session, offered to the guest.
struct Pages : Match {
    game::GameObject* page = nullptr;
    // The two choices on offer. They differ from each other and from a default Guid, which is what
    // the page holds while nothing has been chosen.
    qb::Guid first{}, second{};

    // Uses EXPECT because the ASSERT macros return from the function, which a constructor does not
    // allow. The roster has to arrive first, so that the client is set up before a page is offered
    // to it.
    Pages() {
        EXPECT_TRUE(frames_until([&] { return client->reported_status() == 101; }, 20));
        game::World& w = server_world.world;
        page = w.create_child(on_server->root, "Choose", "UIManager\\GenericDescriptionSelector");
        first.bytes[0] = 1;
        second.bytes[0] = 2;
        game::SessionState::UiManager& r = on_server->ui_managers[page];
        r.description = "Choose Your Robot";
        r.available = {first, second};
        r.active = true;
        // This link makes the guest the page's client. The server goes by it when an answer or an
        // activation comes in, and tests clear it to make the guest a stranger to the page.
        guest->ui_manager = page;
    }
    game::SessionState::UiManager& on_server_page() { return on_server->ui_managers[page]; }
    // Sends an answer straight to the server without a mirror on the client, so the server's own
    // checks are what decides. A handle of 0 stands for the page's own; the second GUID, the
    // model, is left blank.
    void answer(const qb::Guid& chosen, std::uint32_t handle = 0) {
        game::SessionWriter w = game::session_message(game::kUiComplete);
        w.squeezed(handle ? handle : page->handle);
        w.raw(chosen.bytes);
        w.raw(qb::Guid{}.bytes);
        to_server(std::move(w.bytes));
        server->update();
    }
};

TEST(RemotePages, AServerPageIsMirroredAndAnsweredOnItsClient) {
    Pages p;
    // A page makes a round trip: the launch queues it, the client's update builds a mirror,
    // complete_ui() queues the choice, and the server's update completes the original.
    p.server->launch_remote_ui(*p.guest, p.page);
    p.client->update();
    game::World& w = p.client_world.world;
    game::GameObject* mirror = p.client->remote_page(p.page->handle);
    ASSERT_NE(mirror, nullptr);
    EXPECT_EQ(mirror->name, "RemoteUIManager");
    EXPECT_EQ(mirror->class_path, "UIManager\\GenericDescriptionSelector");
    const game::SessionState::UiManager& r = p.on_client->ui_managers[mirror];
    EXPECT_EQ(r.description, "Choose Your Robot");
    EXPECT_EQ(r.available.size(), 2u);
    EXPECT_TRUE(r.active);
    // Handles belong to one world, so the mirror keeps the server's handle and the answer can name
    // the right page there.
    EXPECT_EQ(r.remote_id, p.page->handle);
    ASSERT_FALSE(w.script_errors.empty()) << "no menus here";
    EXPECT_EQ(w.script_errors.back(), "session: no UI to show the server's \"Choose Your Robot\"");

    // The player's choice completes the server's page, without a model.
    game::complete_ui(w, mirror, p.second, nullptr);
    // The client drops the page as soon as the answer is queued, before the server has read it.
    EXPECT_EQ(p.client->remote_page(p.page->handle), nullptr) << "answered pages are forgotten";
    p.server->update();
    EXPECT_EQ(p.on_server_page().chosen, p.second);
    EXPECT_EQ(p.on_server_page().chosen_model, qb::Guid{});
    EXPECT_TRUE(p.on_server_page().completed);
    EXPECT_FALSE(p.on_server_page().active);

    // A page whose mirror was destroyed is mirrored afresh.
    w.destroy(mirror);
    // The server's page is completed and inactive by now, but launching it again still reaches the
    // client.
    p.server->launch_remote_ui(*p.guest, p.page);
    p.client->update();
    ASSERT_NE(p.client->remote_page(p.page->handle), nullptr);
    EXPECT_NE(p.client->remote_page(p.page->handle), mirror);
}

TEST(RemotePages, AReconnectedClientIsShownItsPageAgain) {
    Pages p;
    testkit::Wire again;
    // The guest's record outlives its first connection and still points to its page. The page is
    // therefore queued on the new wire at once, without an update on either side.
    game::NetSession::Peer& fresh = p.server->reconnect(&again.a, p.guest, {});
    EXPECT_EQ(fresh.status, 1) << "it walks the join again";
    EXPECT_EQ(testkit::waiting(again.to_b, game::kRemoteUi), 1u);
}

TEST(RemotePages, AnAnswerCountsOnlyFromThePagesClientWhilePendingAndOffered) {
    struct Case {
        const char* what;
        bool from_guest;
        bool pending;
        bool offered;
        bool completes;
    };
    for (const Case c : {Case{"the page's client, pending, offered", true, true, true, true},
                         Case{"another client", false, true, true, false},
                         Case{"not pending", true, false, true, false},
                         Case{"a GUID not offered", true, true, false, false}}) {
        // Every case gets a fresh pair of sessions, since a page completed in one case would spoil
        // the next.
        Pages p;
        p.on_server_page().active = c.pending;
        // The guest still sends the answer, but the page is no longer linked to it.
        if (!c.from_guest) p.guest->ui_manager = nullptr;
        qb::Guid stranger{};
        stranger.bytes[0] = 9;
        p.answer(c.offered ? p.first : stranger);
        EXPECT_EQ(p.on_server_page().completed, c.completes) << c.what;
        // A refused answer must leave the choice untouched too, not just the completed flag.
        EXPECT_EQ(p.on_server_page().chosen, c.completes ? p.first : qb::Guid{}) << c.what;
    }
    Pages p;
    p.answer(p.first, p.page->handle + 1000);
    EXPECT_FALSE(p.on_server_page().completed) << "a handle that names no page";
}

TEST(RemotePages, ActivationRunsTheHooksAndIsTraced) {
    Pages p;
    // The trace goes to stderr only while this variable is set. It is removed again after the
    // capture so that later tests in the process run without it.
    setenv("TARNEK_DEBUG_NETSTATES", "1", 1);
    testing::internal::CaptureStderr();
    game::SessionWriter w = game::session_message(game::kRemoteActive);
    w.squeezed(p.page->handle);
    p.to_server(std::move(w.bytes));
    p.server->update();
    p.guest->ui_manager = nullptr;
    // The same message is sent once more after the link is gone. The output must hold exactly one
    // line, so a second activation would fail the comparison.
    game::SessionWriter again = game::session_message(game::kRemoteActive);
    again.squeezed(p.page->handle);
    p.to_server(std::move(again.bytes));
    p.server->update();
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("TARNEK_DEBUG_NETSTATES");
    EXPECT_EQ(err, "net: Guest activated \"Choose Your Robot\"\n") << "only the page's client activates it";
}

TEST(RemotePages, PageUpdatesAnswerTheClientListOrOnePagesChoice) {
    Pages p;
    p.server->launch_remote_ui(*p.guest, p.page);
    p.client->update();
    game::GameObject* mirror = p.client->remote_page(p.page->handle);
    ASSERT_NE(mirror, nullptr);
    // Written directly into the server's record, which sends nothing, so the client can learn of
    // it only by asking.
    p.on_server_page().chosen = p.second;
    p.host->ping = 33;
    p.host->player_name = "Hostess";
    // With false the request names one page and gets its choice; with true it asks for the client
    // list and the handle is not needed. The server's update answers both, and the client's update
    // applies the answers.
    p.client->request_page_update(false, p.page->handle);
    p.client->request_page_update(true, 0);
    p.server->update();
    p.client->update();
    EXPECT_EQ(p.on_client->ui_managers[mirror].chosen, p.second);
    game::SessionClient* host = client_with(*p.on_client, 1);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->player_name, "Hostess");
    EXPECT_EQ(host->ping, 33);
}

TEST(ReselectFighter, AClientAsksItsServer) {
    Pages p;
    p.client_world.world.network->change_fighter();
    // The call only puts a message on the server's queue; the server takes it off in its next
    // update, whether or not it can act on it.
    EXPECT_EQ(testkit::waiting(p.wire.to_a, game::kReselectFighter), 1u);
    // A client without a slot on the server reaches no slot, and no harm done.
    p.server->update();
    EXPECT_EQ(testkit::waiting(p.wire.to_a, game::kReselectFighter), 0u);
}

}  // namespace
