// An independent session peer (session_client.py, over pyenet) against our
// server: clock samples and their answers, then the States and Acks
// framing with a server whose states go to every peer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "exchange_kit.h"
#include "game/net/net_game.h"
#include "game/world/world.h"
#include "testkit/net_tests.h"

namespace {

// Ends in a space so that each test can append its mode, port and further arguments directly.
const std::string kClient = std::string(testkit::kSystemPython) + " " TARNEK_NET_CHECKERS "/session_client.py ";

// Milliseconds cut to 32 bits, so the value wraps after about 49.7 days; differences taken in
// unsigned arithmetic still come out right across the wrap.
std::uint32_t steady_ms() {
    return std::uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count());
}

// Runs `step` every millisecond or so while the process runs, at most `ms`.
void serve(testkit::Process& client, int ms, const std::function<void()>& step) {
    // The steady clock keeps changes of the system time from stretching or cutting the limit.
    // Running out of time is not reported here; the caller finds out when it waits for the
    // process.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (client.running() && std::chrono::steady_clock::now() < end) {
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(SessionPeer, AnIndependentClientSamplesTheClock) {
    if (!testkit::require_pyenet()) return;
    // Starts the test below inside a network namespace. Its DISABLED_ prefix keeps an ordinary run
    // from executing it outside one.
    testkit::run_in_namespace("SessionClockServer", 40);
}

TEST(SessionClockServer, DISABLED_Run) {
    testkit::ServedWorld served(true, 4);
    served.world->realtime_clock = steady_ms;
    game::NetOptions options;
    options.port = 27020;
    game::NetGame game(*served.world);
    std::string error;
    // What is printed to standard output while hosting and serving is caught here and dropped once
    // the client is done.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(game.host(*served.session, options, &error)) << error;
    testkit::Process client(kClient + "clock 27020 " + testkit::hex(game.data_hash()));
    serve(client, 20000, [&] { game.update(); });
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(client.wait(1000), 0) << client.out() << client.err();
    // A 1-byte sample answers time 0 and serial 0; a flood gets ten answers a second.
    EXPECT_EQ(client.out(), "short 0 0 10 bytes\nfull 123456 77\nflood 10\n") << client.err();
}

TEST(SessionPeer, AnIndependentPeerReadsStatesAndAcknowledgesThem) {
    if (!testkit::require_pyenet()) return;
    testkit::run_in_namespace("SessionStatesServer", 40);
}

TEST(SessionStatesServer, DISABLED_Run) {
    exchange_test::Side side(game::NetRole::kServer, 0);
    side.world->realtime_clock = steady_ms;
    std::string error;
    auto link = net::EnetHost::listen(27021, 4, &error);
    ASSERT_TRUE(link) << error;
    game::StateManager& mine = side.manager("Mine", 3, 4, "Bot");
    std::vector<game::StateManager*> crates;
    // Thirty small states spread over classes 2 to 4 and significances 0 to 3, so the peer
    // receives a mix of them in shared messages.
    for (std::uint32_t i = 0; i < 30; ++i) {
        crates.push_back(&side.manager("Crate" + std::to_string(i), 10 + i, 2 + i % 3));
        side.newest(*crates.back(), 100, 2, i % 4, 0, 60);
    }
    // At 1200 bytes this state cannot fit a shared message of 500 bytes, so it must travel by
    // itself.
    crates.push_back(&side.manager("Big", 300, 4));
    side.newest(*crates.back(), 100, 2, 0, 0, 1200);

    // The last argument is the id of "Mine", the object the peer sends states for.
    testkit::Process client(kClient + "states 27021 3");
    serve(client, 10000, [&] {
        link->service();
        for (net::EnetHost::Event e; link->poll(e);)
            if (e.kind == net::EnetHost::Event::kConnect) side.session->add_peer(e.peer, mine.object);
        side.session->update();
    });
    ASSERT_EQ(client.wait(1000), 0) << client.out() << client.err();
    const std::string out = client.out();
    // Thirty crates, "Big" and "Mine" make 32.
    EXPECT_NE(out.find("announced 32\n"), std::string::npos) << out;
    EXPECT_NE(out.find("unknown ids 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("acked own within 1 s\n"), std::string::npos) << out;
    const auto at = out.find("largest ");
    ASSERT_NE(at, std::string::npos) << out;
    // "largest " has eight characters, so the number starts at at + 8; stoi stops at the first
    // character that is not a digit.
    const int largest = std::stoi(out.substr(at + 8));
    EXPECT_GT(largest, 0) << "several states shared a message";
    EXPECT_LE(largest, 500);
    // Every state reached the peer and was acknowledged.
    ASSERT_EQ(side.session->peers().size(), 1u);
    const auto& records = side.session->peers().front().records;
    for (const game::StateManager* m : crates) {
        const auto it = records.find(m->object);
        ASSERT_NE(it, records.end()) << m->name;
        EXPECT_EQ(it->second.acked, 1) << m->name;
        // 100 is the time each crate's state was given above, so the acknowledgement is for that
        // very state.
        EXPECT_EQ(it->second.acked_time, 100u) << m->name;
    }
    EXPECT_GE(side.rw->counters.received, 1u) << "the peer's own creature";
}

}  // namespace
