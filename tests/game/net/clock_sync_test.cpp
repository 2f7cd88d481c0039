// Clock synchronisation on synthetic sessions: the server's answers and
// their limit, the client's round-trip filter, the corrections and jumps,
// the frame step with its carry, when samples go out, and creature tick
// alignment.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "exchange_kit.h"
#include "game/net/net_session.h"
#include "game/net/net_wire.h"
#include "game/session/session_life.h"
#include "game/world/game_object.h"
#include "game/world/session_records.h"
#include "game/world/world.h"

namespace {

using exchange_test::Side;
using game::NetRole;
using game::NetSession;

// A server and a client joined by a wire, each serving a match whose scene
// clock runs (the clock object of a peer without a creature is the match's
// root).
struct Clocks {
    Side server, client;
    testkit::Wire wire;  // a: the server's end, b: the client's
    NetSession::Peer& at_server = server.session->add_peer(&wire.a, nullptr);
    NetSession::Peer& at_client = client.session->add_peer(&wire.b, nullptr);
    std::shared_ptr<game::SessionState> server_match, client_match;

    explicit Clocks(std::uint8_t flow = 1) : server(NetRole::kServer, flow), client(NetRole::kClient, flow) {
        server_match = match(server, 40000);
        client_match = match(client, 30000);
    }
    static std::shared_ptr<game::SessionState> match(Side& side, std::uint32_t ms) {
        auto s = game::new_session(*side.world, "Match");
        side.world->current_session = s;
        side.world->use_clock(nullptr);
        game::World::SceneClock& c = side.world->scene_clock(s->root);
        c.started = true;
        c.ms = ms;
        side.session->master = s.get();
        return s;
    }
    game::World& cw() { return *client.world; }
    std::uint32_t client_scene() { return cw().scene_ms_of(client_match->root); }
    // A clock answer as the server writes it.
    static net::Packet answer(std::uint32_t echoed, std::uint32_t scene, std::uint8_t serial) {
        game::SessionWriter w;
        w.u8(game::kClockSample);
        w.u32(echoed);
        w.u32(scene);
        w.u8(serial);
        return {net::Channel::kUnsequenced, std::move(w.bytes)};
    }
    // The client samples now and gets the answer r ms later.
    void sample(std::uint32_t r, std::uint32_t scene) {
        client.session->send_clock(client.ms);
        const std::uint32_t sent = client.ms;
        client.ms += r;
        const auto serial = std::uint8_t(wire.to_a.back().bytes[5]);
        client.session->receive(at_client, answer(sent, scene, serial));
    }
    std::vector<net::Packet> samples_to_server() {
        std::vector<net::Packet> out;
        for (net::Packet& p : wire.to_a)
            if (!p.bytes.empty() && p.bytes[0] == game::kClockSample) out.push_back(std::move(p));
        wire.to_a.clear();
        return out;
    }
};

TEST(ClockAnswers, TheServerEchoesTheSampleWithItsSceneTime) {
    Clocks c;
    struct Case {
        net::Bytes sample;
        std::uint32_t echoed;
        std::uint8_t serial;
    };
    const Case cases[] = {
        {{2, 0x10, 0x27, 0, 0, 9, 0xE8, 3}, 10000, 9},  // time 10000, serial 9, status 1000
        {{2}, 0, 0},                                   // one byte: time 0, serial 0
        {{2, 1, 2}, 0, 0},                             // a cut time reads as 0
        {{2, 1, 0, 0, 0}, 1, 0},                       // no serial
    };
    for (const Case& k : cases) {
        c.wire.to_b.clear();
        c.server.ms += 1000;  // a new second: under the answer limit
        c.server.session->receive(c.at_server, {net::Channel::kUnsequenced, k.sample});
        ASSERT_EQ(c.wire.to_b.size(), 1u);
        const net::Packet& a = c.wire.to_b.front();
        EXPECT_EQ(a.channel, net::Channel::kUnsequenced);
        game::WireCursor r(a.bytes);
        EXPECT_EQ(r.u8(), game::kClockSample);
        EXPECT_EQ(r.u32(), k.echoed);
        EXPECT_EQ(r.u32(), c.server.world->precise_ms_of(c.server_match->root));
        EXPECT_EQ(r.u8(), k.serial);
        EXPECT_EQ(r.left(), 0u);
    }
}

TEST(ClockAnswers, AFloodGetsTenAnswersASecond) {
    Clocks c;
    auto flood = [&](int n) {
        c.wire.to_b.clear();
        for (int i = 0; i < n; ++i)
            c.server.session->receive(c.at_server, {net::Channel::kUnsequenced, {2, 0, 0, 0, 0, std::uint8_t(i)}});
        return c.wire.to_b.size();
    };
    EXPECT_EQ(flood(30), 10u);
    c.server.ms += 999;
    EXPECT_EQ(flood(5), 0u);
    c.server.ms += 1;
    EXPECT_EQ(flood(30), 10u);
}

TEST(ClockFilter, SlowSamplesAreLateAndRaiseTheEstimate) {
    Clocks c;
    EXPECT_EQ(c.client.session->clock_rtt_ms(), 1000);
    c.sample(80, 30000);
    EXPECT_EQ(c.client.session->clock_rtt_ms(), 170) << "1.5 × 80 + 50";
    EXPECT_TRUE(c.client.session->clock_synced());
    const std::int32_t adjust = c.client.session->clock_adjust_ms;
    c.sample(200, 90000);
    EXPECT_EQ(c.client.session->clock_rtt_ms(), 195);
    EXPECT_EQ(c.client.session->counters.late_samples, 1u);
    EXPECT_EQ(c.client.session->clock_adjust_ms, adjust) << "a late sample is dropped";
    c.sample(140, 30000);
    EXPECT_EQ(c.client.session->clock_rtt_ms(), 195) << "195 is within 1.5 × 140: kept";
    c.sample(100, 30000);
    EXPECT_EQ(c.client.session->clock_rtt_ms(), 200) << "1.5 × 100 + 50";
}

TEST(ClockFilter, StaleShortAndFutureAnswersAreIgnored) {
    Clocks c;
    c.client.session->send_clock(c.client.ms);  // serial 1
    const std::vector<net::Packet> ignored = {
        Clocks::answer(c.client.ms, 31000, 200),     // a serial not among the last eight sent
        Clocks::answer(c.client.ms + 5, 31000, 1),   // from the future
        {net::Channel::kUnsequenced, {2, 0, 0, 0, 0, 0, 0, 0, 0}},  // 9 bytes
    };
    for (const net::Packet& p : ignored) c.client.session->receive(c.at_client, p);
    EXPECT_FALSE(c.client.session->clock_synced());
    EXPECT_EQ(c.client.session->clock_rtt_ms(), 1000);
    EXPECT_EQ(c.client.session->clock_adjust_ms, 0);
}

// Samples go out every 200 ms until the first answer: over a round trip
// longer than that, the answer to the newest sample comes after the next
// one left. Answers to the last eight samples count, each newer than the
// last one taken.
TEST(ClockFilter, AnswersToEarlierSamplesInFlightAreTaken) {
    Clocks c;
    for (int i = 0; i < 3; ++i) {
        c.client.session->send_clock(c.client.ms);  // serials 1, 2, 3 at 5000, 5200, 5400
        c.client.ms += 200;
    }
    c.client.ms = 5650;
    c.client.session->receive(c.at_client, Clocks::answer(5200, 30000, 2));
    EXPECT_TRUE(c.client.session->clock_synced());
    EXPECT_EQ(c.client.session->clock_rtt_ms(), 1.5 * 450 + 50);
    c.client.session->receive(c.at_client, Clocks::answer(5000, 30000, 1));
    EXPECT_EQ(c.client.session->counters.late_samples, 0u) << "older than the one taken: ignored";
    c.client.session->receive(c.at_client, Clocks::answer(5200, 30000, 2));
    EXPECT_EQ(c.client.session->counters.late_samples, 0u) << "taken once";
    c.client.ms = 5850;
    c.client.session->receive(c.at_client, Clocks::answer(5400, 30000, 3));
    EXPECT_EQ(c.client.session->clock_rtt_ms(), 725) << "450: not 1.5 times faster";
    for (int i = 0; i < 8; ++i) c.client.session->send_clock(c.client.ms);  // serials 4 to 11
    c.client.session->receive(c.at_client, Clocks::answer(5400, 30000, 3));
    EXPECT_EQ(c.client.session->clock_rtt_ms(), 725) << "eight samples ago";
}

TEST(ClockCorrection, ErrorsAreTakenInPartOrJumped) {
    struct Case {
        std::uint8_t flow;
        std::int64_t d;
        std::int32_t before, after;
        bool jumped;
        std::uint32_t client_ms = 30000;
    };
    const Case cases[] = {
        {1, 100, 0, 50, false},   {1, 50, 0, 12, false},     {1, 30, 0, 3, false},  // 30 → 15 → 7.5 → 3.75
        {1, -30, 0, -3, false},   {1, 119, 0, 59, false},    {1, 120, 0, 120, false},
        {1, 1000, 0, 1000, false}, {1, 9, -20, -19, false},  // 9 → 4.5 → 2.25 → 1.125
        {1, 800, 1500, 2000, false},  // the pending correction stays within 2 s
        {1, -1001, 0, 0, true},   {0, 1500, 0, 1500, true},  // without the flow: spread, not set
        {1, -1500, 0, -1500, true, 1500},  // the server's time would be 0: spread
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "d " << k.d << " flow " << int(k.flow));
        Clocks c(k.flow);
        c.cw().scene_clock(c.client_match->root).ms = k.client_ms;
        c.client.session->clock_adjust_ms = k.before;
        const std::int64_t est = std::int64_t(k.client_ms) + k.before + k.d;
        testing::internal::CaptureStdout();
        c.sample(0, std::uint32_t(est));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.client.session->clock_adjust_ms, k.after);
        EXPECT_EQ(c.client.session->counters.clock_jumps, k.jumped ? 1u : 0u);
        const bool set = k.jumped && k.flow && est > 0;
        EXPECT_EQ(c.client_scene(), set ? std::uint32_t(est) : k.client_ms);
        const std::string line = "net: scene clock set from " + std::to_string(k.client_ms + k.before) + " to " +
                                 std::to_string(est) + " ms\n";
        EXPECT_EQ(out, k.jumped && k.flow ? line : "");
    }
}

TEST(ClockCorrection, AClockNotStartedTakesTheServersTime) {
    Clocks c;
    game::World::SceneClock& clock = c.cw().scene_clock(c.client_match->root);
    clock.started = false;
    testing::internal::CaptureStdout();
    c.sample(40, 52000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(clock.initial_ms, 52020u) << "the server's time and half the round trip";
    EXPECT_EQ(c.client.session->clock_adjust_ms, 0);
    EXPECT_EQ(c.client.session->counters.clock_jumps, 0u);
}

TEST(ClockCorrection, TheFrameStepSpreadsThePendingCorrection) {
    Clocks c;
    NetSession& s = *c.client.session;
    struct Step {
        std::int32_t pending;  // before the step, when set
        std::uint32_t step, result;
        std::int32_t left;
    };
    const Step steps[] = {
        {-30, 20, 0, -10}, {1, 20, 10, 0},  // 1: carried on, not set
        {50, 20, 70, 0},   {5000, 20, 2000, 3020},  // at most 2 s a step
        {1, 0, 2000, 1020}, {1, 20, 1040, 0},
    };
    for (const Step& st : steps) {
        if (st.pending != 1) s.clock_adjust_ms = st.pending;
        EXPECT_EQ(s.frame_ms(st.step), st.result) << st.pending;
        EXPECT_EQ(s.clock_adjust_ms, st.left) << st.pending;
    }
}

TEST(ClockSamples, FiveASecondUntilAnsweredThenOnceASecond) {
    Clocks c;
    auto step = [&](std::uint32_t to) {
        c.client.ms = to;
        c.client.session->update();
        return c.samples_to_server().size();
    };
    EXPECT_EQ(step(5000), 1u) << "with the probes";
    EXPECT_EQ(step(5100), 0u);
    EXPECT_EQ(step(5200), 1u);
    EXPECT_EQ(step(5300), 0u);
    EXPECT_EQ(step(5400), 1u);
    // An answer is accepted: then only with the probes.
    c.client.session->receive(c.at_client, Clocks::answer(5400, 30000, 3));
    ASSERT_TRUE(c.client.session->clock_synced());
    EXPECT_EQ(step(5600), 0u);
    EXPECT_EQ(step(5800), 0u);
    EXPECT_EQ(step(6000), 1u);

    // Without the flow a client samples only once its peer has a clock object.
    Clocks plain(0);
    plain.client.ms = 5000;
    plain.client.session->update();
    EXPECT_TRUE(plain.samples_to_server().empty());
    plain.at_client.clock_object = plain.client_match->root;
    plain.client.ms = 6000;
    plain.client.session->update();
    EXPECT_EQ(plain.samples_to_server().size(), 1u);
}

TEST(ClockSamples, ASampleCarriesTimeSerialAndStatus) {
    Clocks c;
    c.client_match->status = 103;
    c.client.session->send_clock(1234);
    c.client.session->send_clock(1240);
    const auto sent = c.samples_to_server();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].bytes, (net::Bytes{2, 0xD8, 0x04, 0, 0, 2, 103}));
    EXPECT_EQ(sent[1].channel, net::Channel::kUnsequenced);
}

TEST(CreatureTime, TicksCountFromTheOriginOnNetworkedWorlds) {
    struct Case {
        std::uint32_t scene, origin, ticks;
    };
    const Case cases[] = {{1000, 100, 45}, {100, 100, 0}, {99, 100, 7}, {1019, 0, 50}};
    for (const Case& k : cases) {
        Side side(NetRole::kClient, 1);
        game::GameObject* bot = side.make("Bot", "Actor\\Creature");
        ASSERT_EQ(side.world->creature_rate(bot), 20u);
        side.world->scene_ms = k.scene;
        bot->tick_base = k.origin;
        bot->tick_count = 7;
        side.world->network->align_creature_time(bot);
        EXPECT_EQ(bot->tick_count, k.ticks) << k.scene << " from " << k.origin;
    }
    // Without a network role nothing changes.
    Side side(NetRole::kClient, 1);
    game::GameObject* bot = side.make("Bot", "Actor\\Creature");
    side.session.reset();
    side.world->scene_ms = 1000;
    bot->tick_count = 7;
    game::net_align_creature_time(*side.world, bot);
    EXPECT_EQ(bot->tick_count, 7u);
}

}  // namespace
