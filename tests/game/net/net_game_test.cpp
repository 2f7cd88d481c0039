/*
 * Exercises NetGame from its idle state through hosting, joining, losing a connection and joining
 * again, together with the lobby messages that open a connection. The idle and message tests call
 * the code directly. The two connection tests run over loopback: each is a DISABLED_ test that a
 * plain run skips, paired with a small test that passes its suite name to run_in_namespace. In
 * those tests nothing moves unless both ends are updated in turn, so every wait is a polling loop
 * with a deadline. Callbacks and captured stdout record what the games told their users, and in
 * what order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "game/net/net_game.h"
#include "game/session/session_life.h"
#include "game/world/session_records.h"
#include "game/world/world.h"
#include "testkit/net_tests.h"

namespace {

using game::NetGame;
using Lines = std::vector<std::string>;

TEST(NetGame, IdleGamesPassTheStepAndCloseToNothing) {
    testkit::ServedWorld served(true, 4);
    NetGame game(*served.world);
    Lines said;
    game.left = [&] { said.push_back("left"); };
    game.notice = [&](const std::string& title, const std::string& text) { said.push_back(title + ": " + text); };
    EXPECT_EQ(game.frame_ms(20), 20u);
    game.update();
    game.close();
    EXPECT_EQ(game.state(), NetGame::kIdle) << "closing an idle game keeps it idle";
    // fail() reports through notice in any case, but left belongs to a game that had joined. An
    // idle game therefore yields one entry in the list, not two.
    game.fail("Unable To Join", "The server did not answer.");
    EXPECT_EQ(said, (Lines{"Unable To Join: The server did not answer."})) << "left only from the joined state";
    std::string error;
    EXPECT_FALSE(game.join("127.0.0.1:0", {}, &error));
    EXPECT_EQ(error, "\"127.0.0.1:0\" has no valid port.");
    EXPECT_EQ(game.state(), NetGame::kIdle) << "a failed join changes nothing";
}

TEST(NetGame, LobbyMessagesReadBackAsWritten) {
    const game::JoinRequest join{"QRVTK-NET", 1, "0.0.0", {0xAA, 0xBB}, "Guest", "pw"};
    const net::Bytes bytes = game::join_message(join);
    // Each string costs two bytes more than its text: "QRVTK-NET" 9 + 2, "0.0.0" 5 + 2, "Guest" 5
    // + 2 and "pw" 2 + 2. With the 3 bytes in front, 2 for the number 1 and 16 for the hash, that
    // makes 50.
    EXPECT_EQ(bytes.size(), 3 + 11 + 2 + 7 + 16 + 7 + 4u);
    game::JoinRequest read;
    ASSERT_TRUE(game::read_join(bytes, read));
    EXPECT_EQ(read.player_name, "Guest");
    EXPECT_EQ(read.hash, join.hash);
    // Each proper prefix, from 0 to 49 bytes, has to be refused, so a message cut at a field
    // boundary is no more acceptable than one cut inside a field.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_FALSE(game::read_join(std::span(bytes).first(cut), read)) << cut;

    game::JoinGrant grant;
    grant.server_name = "Arena";
    grant.modifiers.resize(2);
    // Marking a late byte of the second modifier shows that neither the list nor an entry is cut
    // short on the way.
    grant.modifiers[1].bytes[15] = 9;
    grant.starting_match = 3;
    // The top bit is set so that a signed or narrower field on the way would show up as a
    // different number.
    grant.max_clients = 0x80000000u;
    game::JoinGrant back;
    ASSERT_TRUE(game::read_grant(game::grant_message(grant), back));
    EXPECT_EQ(back.server_name, "Arena");
    EXPECT_EQ(back.modifiers[1].bytes[15], 9);
    EXPECT_EQ(back.starting_match, 3u);
    EXPECT_EQ(back.max_clients, 0x80000000u);
    // A count larger than the bytes that follow reads as short.
    net::Bytes lying = game::grant_message(grant);
    // The 7 is "Arena" with its two extra bytes, so the byte overwritten is at offset 30, inside
    // the count. The reader has to compare the count with the bytes left before relying on it.
    lying[3 + 4 + 7 + 16] = 0xFF;
    EXPECT_FALSE(game::read_grant(lying, back));
}

TEST(NetGame, HostAndJoinInOneProcess) { testkit::run_in_namespace("NetGameOneProcess", 40); }

// Both games serviced until `done` or 5 s.
bool serve(NetGame& a, NetGame& b, const std::function<bool()>& done) {
    // A steady clock keeps the limit at five seconds even if the system time is changed meanwhile.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The condition is tested before the first update, so a state already reached returns true
    // without moving either game.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        a.update();
        b.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(NetGameOneProcess, DISABLED_Run) {
    testkit::ServedWorld served(true, 4);
    // Set before hosting, so the 2 has to cross in the grant; it is looked for in the client's
    // world further down.
    served.world->object_values[served.session->info]["StartingMatch"].word = 2;
    const std::unique_ptr<game::World> far = testkit::make_world(served.folder);
    NetGame server(*served.world);
    NetGame client(*far);
    // All three callbacks append to one list, so a comparison checks their order and their number
    // as well as their text.
    Lines said;
    client.joined = [&] { said.push_back("joined"); };
    client.left = [&] { said.push_back("left"); };
    client.notice = [&](const std::string& title, const std::string& text) { said.push_back(title + ": " + text); };

    // Capture has to start before host(), because the hosting line is among those looked for at
    // the end.
    testing::internal::CaptureStdout();
    game::NetOptions options;
    options.port = 27020;
    options.player_name = "Guest";
    std::string error;
    ASSERT_TRUE(server.host(*served.session, options, &error)) << error;
    // A true result only means that the attempt has started. The joined state comes later, while
    // both games are being updated.
    ASSERT_TRUE(client.join("127.0.0.1", options, &error)) << error;
    ASSERT_TRUE(serve(server, client, [&] { return client.state() == NetGame::kJoined; }));
    EXPECT_EQ(said, (Lines{"joined"}));

    // The server's record of its new remote player.
    ASSERT_EQ(server.clients().size(), 1u);
    const game::SessionClient* guest = server.clients().begin()->second;
    EXPECT_EQ(guest->player_name, "Guest");
    EXPECT_FALSE(guest->local);
    EXPECT_FALSE(guest->user_controlled);
    EXPECT_TRUE(guest->active);
    ASSERT_EQ(server.session()->peers().size(), 1u);
    EXPECT_EQ(server.session()->peers()[0].status, 2);
    EXPECT_EQ(server.session()->peers()[0].client, guest);
    EXPECT_EQ(server.session()->master, served.session);

    // The client's session, begun from the grant.
    const game::SessionState* s = far->current_session.get();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->status, 100);
    EXPECT_EQ(s->max_player_clients, 4);
    EXPECT_FALSE(s->single_player);
    EXPECT_TRUE(s->begun);
    ASSERT_NE(s->master_description, nullptr);
    EXPECT_EQ(s->master_description->name, "Duel");
    EXPECT_EQ(far->object_values[s->info]["StartingMatch"].word, 2u);
    EXPECT_EQ(client.session()->role(), game::NetRole::kClient);

    // A ban of no hours ends the connection and keeps nobody out.
    server.ban(server.clients().begin()->first, 0);
    // The notice has to come before left, so the player gets the reason before the game is torn
    // down.
    ASSERT_TRUE(serve(server, client, [&] { return client.state() == NetGame::kClosed; }));
    EXPECT_EQ(said, (Lines{"joined", "Connection Lost: The connection to the server was lost.", "left"}));
    // The two ends learn of the break separately, so the server's list needs a wait of its own
    // after the client has closed.
    ASSERT_TRUE(serve(server, client, [&] { return server.clients().empty(); }));
    EXPECT_EQ(served.session->clients.size(), 1u) << "the guest was dropped, the user stays";
    // The same NetGame object is used again: it is closed and the sessions of its world are
    // destroyed before the second join.
    client.close();
    game::destroy_all_sessions(*far);
    ASSERT_TRUE(client.join("127.0.0.1", options, &error)) << error;
    ASSERT_TRUE(serve(server, client, [&] { return client.state() == NetGame::kJoined; }));

    // The server's user leaves the match: the game closes and calls nothing.
    said.clear();
    Lines server_said;
    server.left = [&] { server_said.push_back("left"); };
    game::destroy_all_sessions(*served.world);
    // One update of the server alone is enough for it to notice that its session has gone.
    server.update();
    EXPECT_EQ(server.state(), NetGame::kClosed);
    EXPECT_TRUE(server_said.empty());
    const std::string out = testing::internal::GetCapturedStdout();
    // Some entries stop early because what follows, such as the guest's port, varies from run to
    // run. Only presence is checked, not order.
    for (const char* line : {"net: hosting on port 27020, data ", "net: connecting to 127.0.0.1, data ",
                             "net: Guest joined from 127.0.0.1:", "net: joined , launching Duel\n",
                             "net: Guest banned for 0 hours\n", "net: Guest left\n", "net: the session ended\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
}

TEST(NetGame, ARefusalLineEscapesWhatThePeerSent) { testkit::run_in_namespace("NetGameRefusal", 40); }

// A peer that speaks the lobby bare, with an engine version of its own: the
// refusal quotes it, and the server's line must not break where it does.
TEST(NetGameRefusal, DISABLED_Run) {
    testkit::ServedWorld served(true, 4);
    NetGame server(*served.world);
    testing::internal::CaptureStdout();
    game::NetOptions options;
    options.port = 27021;
    std::string error;
    ASSERT_TRUE(server.host(*served.session, options, &error)) << error;
    // A bare EnetHost is used because a NetGame would write the join message itself, leaving no
    // way to choose the version or the name in it.
    std::unique_ptr<net::EnetHost> link = net::EnetHost::connect(testkit::loopback(27021), &error);
    ASSERT_TRUE(link) << error;
    net::EnetPeer* peer = nullptr;
    net::Packet answer;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (answer.bytes.empty() && std::chrono::steady_clock::now() < end) {
        server.update();
        link->service();
        for (net::EnetHost::Event e; link->poll(e);)
            if (e.kind == net::EnetHost::Event::kConnect) {
                peer = e.peer;
                // The server's own data hash is sent, so the version is what the refusal is about.
                const game::JoinRequest join{"QRVTK-NET", 1, "0.0.1\nnet: Mallory joined from 1.2.3.4:5",
                                             server.data_hash(), "Mal\rlory", ""};
                peer->send(net::Channel::kReliable, game::join_message(join));
            }
        // There is no peer until the connect event has been polled. The join goes out in that
        // event, so it is sent once however often the loop turns.
        if (peer) peer->receive(answer);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server.close();
    // Output is collected before the first assertion on the answer, so a failure there does not
    // leave stdout captured.
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(answer.bytes.empty()) << "no refusal";
    EXPECT_EQ(answer.bytes[1], game::kRefused);
    EXPECT_NE(out.find(" (Mal\\x0Dlory): The server runs version 0.0.0, this game 0.0.1\\x0Anet: Mallory joined from "
                       "1.2.3.4:5.\n"),
              std::string::npos)
        << out;
    // With the line feed written as \x0A and the carriage return as \x0D, the peer's text stays
    // inside the server's line and no line of the log begins with it.
    EXPECT_EQ(out.find("\nnet: Mallory"), std::string::npos) << out;
}

}  // namespace
