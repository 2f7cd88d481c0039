/*
 * Tests the session layer from the bottom up: how numbers and strings are packed, which messages
 * each role accepts, how much may be sent, how round trips are measured, and how a world finds its
 * session. Most tests join a server and a client by a pair of queues and put packets on them by
 * hand. Time comes from counters that the tests advance themselves, one per world, so expected
 * credits and round trips are exact figures and do not depend on the machine's speed. Each side
 * acts on queued packets only in its update(), which makes the order of clock steps and updates
 * part of each test.
 */
#include <gtest/gtest.h>

#include <memory>

#include "game/net/net_session.h"
#include "game/net/net_wire.h"
#include "game/session/session_clients.h"
#include "game/session/session_life.h"
#include "game/world/session_records.h"
#include "game/world/world.h"
#include "testkit/session_pair.h"

namespace {

using game::NetRole;
using game::NetSession;

using testkit::Pair;
using testkit::TimedWorld;
using testkit::message;

// The cases sit on both sides of each limit. Up to 253 the value is its own byte; 254 is taken as
// a prefix, so the value 254 already needs three bytes. 65535 needs five although it would fit in
// sixteen bits.
TEST(SessionWire, SqueezedIntegersTakeOneThreeOrFiveBytes) {
    struct Case {
        std::uint32_t value;
        std::size_t bytes;
    };
    for (const Case c : {Case{0, 1}, Case{253, 1}, Case{254, 3}, Case{65534, 3}, Case{65535, 5}, Case{0xFFFFFFFF, 5}}) {
        game::SessionWriter w;
        w.squeezed(c.value);
        EXPECT_EQ(w.bytes.size(), c.bytes) << c.value;
        game::SessionReader r(w.bytes);
        EXPECT_EQ(r.squeezed(), c.value);
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.left(), 0u);
    }
    // A 254 prefix with one byte after it is short: 0, and the flag stays clear.
    const net::Bytes cut{254, 7};
    game::SessionReader r(cut);
    EXPECT_EQ(r.squeezed(), 0u);
    EXPECT_FALSE(r.ok());
    // After a failed read the reader gives 0 and not the 7 in the buffer, so a handler can read
    // all its fields and check ok() once.
    EXPECT_EQ(r.u8(), 0u);
}

TEST(SessionWire, StringsCarryASqueezedLength) {
    game::SessionWriter w;
    w.str("Guest");
    w.str(std::string(300, 'x'));
    // "Guest" has a one-byte length, while 300 is past 253 and takes three bytes for its length.
    EXPECT_EQ(w.bytes.size(), 1 + 5 + 3 + 300u);
    game::SessionReader r(w.bytes);
    EXPECT_EQ(r.str(), "Guest");
    EXPECT_EQ(r.str(), std::string(300, 'x'));
    EXPECT_TRUE(r.ok());
    // A length past the end reads as empty and clears the flag.
    const net::Bytes cut{9, 'a', 'b'};
    game::SessionReader s(cut);
    EXPECT_EQ(s.str(), "");
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.position(), 1u) << "a raw read that does not fit leaves the position";
}

TEST(SessionWire, RemoteTextsCannotForgeALine) {
    EXPECT_EQ(game::escaped("Guest"), "Guest");
    // A control byte becomes a backslash, x and two capital hex digits, and 0x7F counts as one, so
    // a text from a peer cannot start a new line in the log.
    EXPECT_EQ(game::escaped("a\nnet: b\x7f"), "a\\x0Anet: b\\x7F");
}

TEST(SessionReceive, ShortPacketsAndTheirKinds) {
    // Run with the flow off and on, because short packets must be handled alike in both.
    for (const std::uint8_t flow : {0, 1}) {
        Pair p(flow);
        p.to_client({0});                     // half a kind: nothing
        p.to_client({0, game::kAnnounce});    // bodiless kinds are read as empty
        p.to_server({0, game::kIdRequest});
        p.to_client({0, game::kUserMessage});
        p.to_server({0, game::kAdminLogin});
        p.to_client({});  // only refreshes the time heard
        // The clock moves after the packets were queued, so the time heard is the client's clock
        // at the moment it reads them, not when they were sent.
        p.client_world.ms = 5100;
        p.client->update();
        p.server->update();
        EXPECT_TRUE(p.client->unhandled().empty()) << int(flow);
        EXPECT_TRUE(p.server->unhandled().empty());
        EXPECT_EQ(p.at_client->last_heard_ms, 5100u);
    }
}

TEST(SessionReceive, UnknownKindsAndWrongRolesAreIgnored) {
    Pair p(1);
    // These are the numbers that neither role's list in EveryKindIsReadByItsHandler contains: the
    // gaps up to 24, then 30, just past the last kind, and 300, which does not fit in one byte.
    for (const std::uint16_t kind : {0, 2, 5, 7, 10, 24, 30, 300}) {
        p.to_client(message(kind, {1, 2, 3}));
        p.to_server(message(kind, {1, 2, 3}));
    }
    p.to_client(message(game::kStatusReport, {100}));  // client to server only
    p.to_server(message(game::kRoster, {0, 0}));       // server to client only
    p.to_server(message(game::kForceStatus, {0, 0, 0, 0}));
    p.to_client({7, 1, 2});  // no such packet
    p.client->update();
    p.server->update();
    // A message dropped for its kind or direction must not be counted as accepted but unread, so
    // the lists stay empty.
    EXPECT_TRUE(p.client->unhandled().empty());
    EXPECT_TRUE(p.server->unhandled().empty());
}

// Every message kind of each role is read by a handler of its own: none is
// left in the count of accepted messages that nothing read.
TEST(SessionReceive, EveryKindIsReadByItsHandler) {
    Pair p(0);
    // Kinds 17 and 18 stand in both lists, as either side may send them. All messages go out
    // without a body, so each handler also has to cope with missing fields.
    const std::vector<std::uint16_t> to_client{1, 3, 8, 12, 13, 14, 15, 16, 17, 18, 20, 22, 26, 28};
    const std::vector<std::uint16_t> to_server{4, 6, 9, 11, 17, 18, 19, 21, 23, 25, 27, 29};
    for (const std::uint16_t k : to_client) p.to_client(message(k));
    for (const std::uint16_t k : to_server) p.to_server(message(k));
    // A clock sample is recognised by its first byte, where the messages above have a 0 followed
    // by their kind.
    p.to_server({game::kClockSample, 0, 0, 0, 0, 1, 100});
    p.client->update();
    p.server->update();
    EXPECT_TRUE(p.client->unhandled().empty());
    EXPECT_TRUE(p.server->unhandled().empty());
    EXPECT_EQ(p.heard(*p.server, 0x100 + game::kClockSample), 0u) << "answered";
}

// The server answers a ResendRequest for an id it does not have with
// ObjectDeleted: what an unsequenced peer asks goes unanswered.
TEST(SessionReceive, AnUnsequencedPeerSendsNoStateTraffic) {
    // Counts the ObjectDeleted answers waiting for the client. The size test comes first because
    // the two index reads need it, and it also demands a body.
    auto deleted = [](const Pair& p) {
        std::size_t n = 0;
        for (const net::Packet& packet : p.wire.to_b)
            n += packet.bytes.size() > 2 && packet.bytes[0] == 0 && packet.bytes[1] == game::kObjectDeleted;
        return n;
    };
    Pair p(1);
    p.at_server->status = 2000;  // forced to load, not reported since
    for (const std::uint16_t k : {game::kStates, game::kAcks, game::kResendRequest, game::kCorrectionRequest})
        p.to_server(message(k, {5}));
    // Queued behind the four requests and read in the same update, so those are judged while the
    // peer is still at 2000 and only then does the report bring it to 100.
    p.to_server(message(game::kStatusReport, {100}));
    p.server->update();
    EXPECT_EQ(p.at_server->status, 100) << "a status report is accepted";
    EXPECT_EQ(deleted(p), 0u);
    EXPECT_TRUE(p.server->unhandled().empty());
    // The same request as before is answered now, which shows that the peer's state made the
    // difference and not the message.
    p.at_server->status = 1000;
    p.to_server(message(game::kResendRequest, {5}));
    p.server->update();
    EXPECT_EQ(deleted(p), 1u);

    Pair without_flow(0);
    without_flow.at_server->status = 2;
    without_flow.to_server(message(game::kResendRequest, {5}));
    without_flow.server->update();
    EXPECT_EQ(deleted(without_flow), 1u) << "without the flow every peer may";
}

TEST(SessionBudget, HalfTheBudgetSpentComesBackInASecond) {
    Pair p(1);
    p.server->update();
    EXPECT_FLOAT_EQ(p.server->send_credit, 1.0f);
    for (int i = 0; i < 8; ++i) p.server->send(*p.at_server, net::Channel::kReliable, net::Bytes(980));
    // 8 × (980 + 20) of 16000.
    EXPECT_NEAR(p.server->send_credit, 0.5f, 1e-5);
    // The count takes the 980 bytes handed in, without the 20 that each packet costs in credit.
    EXPECT_EQ(p.server->bytes_sent(), 8u * 980);
    EXPECT_EQ(p.server->counters.packets, 8u);
    EXPECT_NEAR(p.server->quality(), 0.75f, 1e-5);
    // Half a second brings back the missing half, and credit never rises above 1.
    p.server_world.ms += 500;
    p.server->update();
    EXPECT_NEAR(p.server->send_credit, 1.0f, 1e-5);
    // 40 × 1000 is two and a half budgets. The excess is forgotten: a debt of 1.5 would still
    // leave the credit below zero after the second that follows.
    for (int i = 0; i < 40; ++i) p.server->send(*p.at_server, net::Channel::kReliable, net::Bytes(980));
    EXPECT_EQ(p.server->send_credit, 0.0f) << "the credit stops at nothing";
    EXPECT_FLOAT_EQ(p.server->quality(), 0.01f);
    p.server_world.ms += 1000;
    p.server->update();
    EXPECT_FLOAT_EQ(p.server->send_credit, 1.0f);
}

TEST(SessionBudget, BytesSentToAPeerThatLeftStayCounted) {
    Pair p(1);
    testkit::Wire other;
    NetSession::Peer& second = p.server->add_peer(&other.a, nullptr);
    p.server->send(*p.at_server, net::Channel::kReliable, net::Bytes(100));
    p.server->send(second, net::Channel::kReliable, net::Bytes(30));
    p.server->remove_peer(&other.a);
    // Removing a wire that is already gone has to do nothing. The other peer stays, and the total
    // remains 100 + 30.
    p.server->remove_peer(&other.a);
    EXPECT_EQ(p.server->peers().size(), 1u);
    EXPECT_EQ(p.server->bytes_sent(), 130u) << "a peer that leaves takes none of the run's upload with it";
}

TEST(SessionProbes, RoundTripsAreMeasuredAndSmoothed) {
    Pair p(0);
    p.server->update();  // a probe at 5000
    ASSERT_EQ(p.wire.to_b.size(), 1u);
    // The probe carries its send time with the low byte first: 0x1388 is 5000. The answer lets the
    // sender work out the trip on its own clock.
    EXPECT_EQ(p.wire.to_b.front().bytes, (net::Bytes{game::kProbe, 0x88, 0x13, 0, 0}));
    EXPECT_EQ(p.wire.to_b.front().channel, net::Channel::kUnsequenced);
    p.client->update();  // answers, and probes
    p.server_world.ms += 100;
    p.server->update();
    // The first measurement is taken whole, as there is no earlier one to smooth it with.
    EXPECT_FLOAT_EQ(p.at_server->rtt_ms, 100.0f);
    EXPECT_EQ(p.server->bytes_sent(), 0u) << "probes cost no credit";
    // The next answer, 60 ms after its probe, moves a quarter of the way.
    p.server_world.ms += 1000;
    p.server->update();
    // The client has to run between the two server updates, or there would be no answer to
    // measure. The result is 100 + (60 - 100) / 4 = 90.
    p.client->update();
    p.server_world.ms += 60;
    p.server->update();
    EXPECT_FLOAT_EQ(p.at_server->rtt_ms, 90.0f);
    // A client's lag follows its server's round trip.
    p.client_world.ms += 1000;
    p.client->update();
    p.server->update();
    // Moving only the client's clock between its probe and its reading of the answer makes the
    // trip 40 ms for the client. The lag follows more slowly and stands at 30 when the round trip
    // is already 40.
    p.client_world.ms += 40;
    p.client->update();
    p.client_world.ms += 1000;
    p.client->update();
    EXPECT_FLOAT_EQ(p.client->lag_ms, 30.0f);
    EXPECT_EQ(p.client_world.world.network->server_round_trip(), 40.0f);
}

TEST(SessionPort, TheWorldAsksItsOwnSession) {
    TimedWorld a, b;
    EXPECT_FALSE(a.world.network->session_running());
    // Constructing a session registers it with its world, and two worlds in one process keep
    // theirs apart.
    auto first = std::make_unique<NetSession>(a.world, NetRole::kServer, game::NetConfig{});
    auto other = std::make_unique<NetSession>(b.world, NetRole::kClient, game::NetConfig{});
    EXPECT_EQ(game::net_session(a.world), first.get());
    EXPECT_EQ(game::net_session(b.world), other.get());
    EXPECT_TRUE(a.world.restore_param_instances());
    EXPECT_EQ(a.world.network->server_round_trip(), std::nullopt) << "a server has no server";
    EXPECT_EQ(b.world.network->server_round_trip(), std::nullopt) << "no peer yet";
    other->my_client_id = 3;
    EXPECT_EQ(b.world.network->own_client_id(), 3u);
    EXPECT_FALSE(b.world.network->roster_slots());
    // A replaced session going leaves the newer one registered.
    auto second = std::make_unique<NetSession>(a.world, NetRole::kServer, game::NetConfig{});
    // The older session goes while the newer is registered, so its destructor may clear the entry
    // only if the entry is still its own.
    first.reset();
    EXPECT_EQ(game::net_session(a.world), second.get());
    EXPECT_TRUE(a.world.restore_param_instances());
    second.reset();
    EXPECT_EQ(game::net_session(a.world), nullptr);
    EXPECT_FALSE(a.world.network->session_running());
    EXPECT_FALSE(a.world.restore_param_instances());
}

TEST(SessionPort, TheMasterIsTheCurrentSessionsMaster) {
    TimedWorld t;
    game::World& w = t.world;
    const auto top = game::new_session(w, "Top");
    const auto sub = game::new_session(w, "Sub");
    sub->master = top.get();
    // Has to be set before the session is constructed, because the master is already expected
    // right after the constructor.
    w.current_session = sub;
    NetSession s(w, NetRole::kServer, game::NetConfig{});
    EXPECT_EQ(s.master, top.get());
    // What the server serves is the top session, although the world's current one is the session
    // below it.
    EXPECT_EQ(w.network->served(), top.get());
    EXPECT_TRUE(game::session_joinable(w, sub.get()));
    // A remote client keeps the match's clocks running while this machine pauses.
    game::add_client_to(w, *top, false, "Far")->local = false;
    s.update();
    EXPECT_TRUE(w.scene_clock(top->root).pause_exempt);
    // The remote client was added to the top session only, yet the clock of the session below is
    // exempt from the pause as well.
    EXPECT_TRUE(w.scene_clock(sub->root).pause_exempt);
}

}  // namespace
