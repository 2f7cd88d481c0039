/*
 * Checks a hosted game from outside, with a Python client speaking to it over real local ports.
 * Each Lobby test hands the name of a second suite to run_in_namespace, and that suite's
 * DISABLED_Run holds the body, since gtest skips the DISABLED_ prefix in an ordinary run. The body
 * hosts a NetGame on a fixed port, starts the client process and keeps calling update() until the
 * client ends or a deadline passes. Then it compares the client's printed lines exactly and looks
 * for the server's log lines in the captured stdout.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "game/net/net_game.h"
#include "game/net/net_wire.h"
#include "game/session/session_clients.h"
#include "game/world/session_records.h"
#include "game/world/world.h"
#include "testkit/net_tests.h"

namespace {

using game::NetGame;
using namespace std::string_literals;

// Services both games until the process ends (or `ms` pass).
void serve(std::initializer_list<NetGame*> games, testkit::Process& client, int ms) {
    // The deadline keeps a client that hangs from holding the test forever. The games do their
    // network work inside update(), so they must be called in turn while the client waits for
    // answers.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (client.running() && std::chrono::steady_clock::now() < end) {
        for (NetGame* g : games) g->update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(Lobby, AnIndependentClientIsRefusedAdmittedAndDropped) {
    if (!testkit::require_pyenet()) return;
    testkit::run_in_namespace("LobbyServer", 60);
}

TEST(LobbyServer, DISABLED_Run) {
    // The first server gives most of the refusals and the one admission, the second answers Server
    // Unknown. The first session has room for 2 and already holds one client, so Alpha fills it
    // and Beta finds it full.
    testkit::ServedWorld served(true, 2);
    testkit::ServedWorld unknown(false, 2);
    game::NetOptions options;
    options.port = 27010;
    options.server_name = "Arena";
    options.server_password = "pw";
    NetGame game(*served.world);
    NetGame other(*unknown.world);
    // Capturing starts before host() because the hosting line, with the data hash in it, is one of
    // the lines looked for below.
    testing::internal::CaptureStdout();
    std::string error;
    ASSERT_TRUE(game.host(*served.session, options, &error)) << error;
    options.port = 27011;
    ASSERT_TRUE(other.host(*unknown.session, options, &error)) << error;
    const std::string data = game::hash_text(game.data_hash());

    testkit::Process client(std::string(testkit::kSystemPython) + " " TARNEK_NET_CHECKERS "/lobby_client.py 27010 27011 " +
                            testkit::hex(game.data_hash()) + " pw");
    serve({&game, &other}, client, 45000);
    const std::string server = testing::internal::GetCapturedStdout();
    ASSERT_EQ(client.wait(1000), 0) << client.out() << client.err() << server;

    const std::string other_hash = "01020304";
    // The exact comparison also fixes the order: a refusal's reason must reach the client before
    // the disconnect that follows it.
    EXPECT_EQ(client.out(),
              "protocol refused The server did not understand the request.\n"
              "protocol disconnected\n"
              "version refused The server speaks network protocol 1, this game 2.\n"
              "version disconnected\n"
              "engine refused The server runs version 0.0.0, this game 0.0.1.\n"
              "engine disconnected\n"
              "data refused The server's game data differs from yours (" + data + " against " + other_hash + ").\n"
              "data disconnected\n"
              "unknown refused Server Unknown\n"
              "unknown disconnected\n"
              "password refused The password is not correct.\n"
              "password disconnected\n"
              "truncated refused The server did not understand the request.\n"
              "truncated disconnected\n"
              "admitted granted Arena 0 2\n"
              "full refused The server is full.\n"
              "full disconnected\n"
              "silent dropped 10\n");
    // Searched one by one, in no order. The client's port varies, so the pieces stop before it or
    // start after it. The s suffix makes the elements std::string like the concatenated first one,
    // as a braced list in a range for needs a single type.
    for (const std::string& line :
         {"net: hosting on port 27010, data " + data + "\n", "net: refused 127.0.0.1:"s, " (Guest): The server did not understand the request.\n"s,
          " (Guest): The server speaks network protocol 1, this game 2.\n"s, " (Guest): Server Unknown\n"s,
          " (Guest): The password is not correct.\n"s, " (Beta): The server did not understand the request.\n"s,
          "net: Alpha joined from 127.0.0.1:"s, " (Beta): The server is full.\n"s, "net: Alpha left\n"s})
        EXPECT_NE(server.find(line), std::string::npos) << line << " in\n" << server;
    // Admitted clients are the server's remote players.
    EXPECT_EQ(served.session->clients.size(), 1u) << "Alpha left again";
    EXPECT_TRUE(game.clients().empty());
}

TEST(Lobby, AnIndependentClientWalksFromAdmissionToSequenced) {
    if (!testkit::require_pyenet()) return;
    testkit::run_in_namespace("LobbyWalk", 30);
}

TEST(LobbyWalk, DISABLED_Run) {
    testkit::ServedWorld served(true, 4);
    game::World& w = *served.world;
    game::SessionState& s = *served.session;
    // One slot for the client the session already has and one for the walker.
    for (int i = 0; i < 2; ++i) {
        s.slots.push_back(std::make_unique<game::SessionSlot>());
        s.slots.back()->index = i;
        s.slots.back()->object = w.create_child(s.root, "Slot" + std::to_string(i), "StandardSessionSlot");
    }
    game::connect_client(w, s, *s.clients.front(), *s.slots[0]);
    // The server's clock runs as a front end's does (authorization waits a
    // second between asks).
    const auto started = std::chrono::steady_clock::now();
    w.realtime_clock = [started] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        return std::uint32_t(5000 + ms.count());
    };
    game::NetOptions options;
    options.port = 27012;
    NetGame game(w);
    testing::internal::CaptureStdout();
    std::string error;
    ASSERT_TRUE(game.host(s, options, &error)) << error;
    testkit::Process walker(std::string(testkit::kSystemPython) + " " TARNEK_NET_CHECKERS "/lobby_client.py walk 27012 " +
                            testkit::hex(game.data_hash()));
    // The walker takes the second slot once it is admitted.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (walker.running() && std::chrono::steady_clock::now() < end) {
        game.update();
        // Once admitted the walker is the second entry in clients, and the slot test makes the
        // connection happen once. Without a slot it would not be authorized to load and would stay
        // at 102.
        if (s.clients.size() == 2 && !s.clients.back()->slot) game::connect_client(w, s, *s.clients.back(), *s.slots[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Reports the walker sent just before it ended may still be unread; a few more updates let the
    // server log them before the capture closes.
    for (int i = 0; i < 20; ++i) game.update();
    const std::string server = testing::internal::GetCapturedStdout();
    ASSERT_EQ(walker.wait(1000), 0) << walker.out() << walker.err() << server;
    EXPECT_EQ(walker.out(),
              "granted\n"
              "roster 1 User 1 1, 2 Walker 2 0; own 2\n"
              "preload 0\n"
              "authorized\n"
              "preload 0\n"
              "sequenced\n");
    // Each search starts at the previous hit, so the five lines must appear in this order, with
    // other output allowed between them.
    std::size_t at = 0;
    for (const char* line : {"net: Walker reports Awaiting Client and Slot Update (100)\n",
                             "net: Walker reports Awaiting Pre Load Sequencing (101)\n",
                             "net: Walker reports Awaiting Load Authorization (102)\n",
                             "net: Walker reports Loading (103)\n", "net: Walker reports Sequenced (1000)\n"}) {
        const std::size_t found = server.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " in order in\n" << server;
        at = found;
    }
}

}  // namespace
