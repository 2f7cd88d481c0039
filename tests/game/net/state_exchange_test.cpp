// State exchange on synthetic managers and sessions: the scheduler's
// thresholds and keep-alives, the class gates, the States message's size,
// acknowledgements and their deadlines, received states, announcements, id
// and resend requests, corrections and deletions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "exchange_kit.h"
#include "game/session/session_life.h"
#include "game/world/game_object.h"
#include "game/world/session_records.h"
#include "game/world/world.h"

namespace {

using exchange_test::Side;
using exchange_test::take_states;
using game::NetRole;
using game::NetSession;
using Record = NetSession::Peer::Record;

// Marks a record whose state has no valid acknowledgement, as after a resend or correction
// request.
constexpr std::uint64_t kNone = NetSession::Peer::kNotAcked;

// A server with one peer on a wire.
struct Served {
    // Members are initialized in the order they are declared, so side and wire must stay above
    // peer and session, whose initializers use them.
    Side side{NetRole::kServer, 0};
    testkit::Wire wire;
    NetSession::Peer& peer = side.session->add_peer(&wire.a, nullptr);
    NetSession& session = *side.session;

    // Moves the clock before the update, so the session sees the new time; a step of 0 runs
    // another frame at the same time.
    void step(std::uint32_t advance = 0) {
        side.ms += advance;
        session.update();
    }
};

// ---- the scheduler ----

TEST(Scheduler, AStateGoesOutWhenItsUrgencyReachesItsThreshold) {
    // Lag 10, full credit unless said: threshold = 60 × weight[repeats] ×
    // 0.003 / (2q) × significance; urgency = waited × f / keep + (1 − f),
    // × 3 when a resend is due, × 4 before any acknowledgement. Class 4
    // keeps alive every 400 ms.
    struct Case {
        // The defaults describe a state of authority 2 that is repeated once, never acknowledged
        // and sent with full credit. Each case lists its fields up to the last one that matters.
        const char* what;
        std::int32_t repeats = 1;
        std::uint8_t significance = 0;
        std::uint64_t acked_time = 0;
        std::uint8_t acked = 0;
        std::uint32_t waited = 0;
        bool sent = false;
        std::uint8_t authority = 2;
        std::uint32_t flags = 0;
        std::uint8_t correction = 0;
        bool own = false;
        float credit = 1.0f;
        // The flags expected in the message: authority in the low two bits, significance from bit
        // 2 and the correction at 0x40. Authority 2 with significance 1 gives 0x06, with a
        // correction 0x42.
        std::uint8_t wire_flags = 0x02;
    };
    // The cases come mostly in pairs on either side of a threshold. Never acknowledged, 161 ms
    // gives 161 / 400 × 4 = 1.61 and waits, while 163 ms gives 1.63 and goes. A requested
    // correction has both factors, so 34 ms gives 34 / 400 × 3 × 4 = 1.02, past 1, and 33 ms gives
    // 0.99. For the peer's own creature 120 ms gives 1.2, which would pass 1 but not 1.62, and so
    // shows that the usual formula still applies.
    const Case cases[] = {
        {"repeated once, 161 ms: 1.61 < 1.62", 1, 0, 0, 0, 161, false},
        {"repeated once, 163 ms", 1, 0, 0, 0, 163, true},
        {"less significant, 97 ms: 0.97 < 0.972", 1, 1, 0, 0, 97, false},
        {"less significant, 98 ms", 1, 1, 0, 0, 98, true, 2, 0, 0, false, 1.0f, 0x06},
        {"an older state acknowledged, 640 ms", 1, 0, 500, 1, 640, false},
        {"an older state acknowledged, 650 ms", 1, 0, 500, 1, 650, true},
        {"a resend due, 210 ms: 1.575", 1, 0, kNone, 1, 210, false},
        {"a resend due, 220 ms: 1.65", 1, 0, kNone, 1, 220, true},
        {"acknowledged, 399 ms of the 400 ms keep-alive", 1, 0, 900, 1, 399, false},
        {"acknowledged, keep-alive reached", 7, 0, 900, 1, 400, true},
        {"authority 1 is only counted", 0, 0, 0, 0, 5000, false, 1},
        {"authority 0 with the correction flag", 0, 0, 0, 0, 100, true, 0, game::kStateCorrection, 0, false, 1.0f,
         0x40},
        {"a correction asked: threshold 1, 33 ms", 7, 0, kNone, 0, 33, false, 2, 0, 1},
        {"a correction asked: threshold 1, 34 ms", 7, 0, kNone, 0, 34, true, 2, 0, 1, false, 1.0f, 0x42},
        {"the peer's own creature", 0, 0, 0, 0, 5000, false, 2, 0, 0, true},
        {"its own creature, corrected: the formula, not 1", 1, 0, 0, 0, 120, false, 2, 0, 1, true},
        {"its own creature, corrected, 163 ms", 1, 0, 0, 0, 163, true, 2, 0, 1, true, 1.0f, 0x42},
        {"half the credit: q 0.75, 183 ms", 1, 0, 0, 0, 183, false, 2, 0, 0, false, 0.5f},
        {"half the credit: q 0.75, 184 ms", 1, 0, 0, 0, 184, true, 2, 0, 0, false, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Served s;
        game::StateManager& m = s.side.manager("Prop", 7, 4, c.own ? "Bot" : "Prop");
        if (c.own) s.peer.clock_object = m.object;
        const std::uint64_t serial = s.side.newest(m, 900, c.authority, c.significance, c.flags);
        // The first step also sends or counts the state, so its messages are dropped before the
        // step under test.
        s.step();  // the record is made
        s.wire.to_b.clear();
        Record& rec = s.peer.records[m.object];
        // Puts the record into the state the case describes. The serial must be that of the newest
        // state, or the scheduler would take the state for a new one and restart the repeats; the
        // last-sent time is set back by the wait.
        rec = Record{serial, 900, c.repeats, s.side.ms - c.waited, c.acked_time, c.acked, c.correction};
        s.session.send_credit = c.credit;
        // Read after the first step, whose own sending may already have raised the counter.
        const std::uint64_t before = s.session.counters.states_sent;
        s.step();
        const auto sent = take_states(s.wire.to_b);
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            ASSERT_EQ(sent[0].entries.size(), 1u);
            EXPECT_EQ(sent[0].entries[0].id, 7u);
            EXPECT_EQ(sent[0].entries[0].time, 900u);
            EXPECT_EQ(sent[0].entries[0].flags, c.wire_flags);
            EXPECT_EQ(sent[0].channel, net::Channel::kUnsequenced);
            // The count of repeats stops at 7, which the keep-alive case starts from.
            EXPECT_EQ(rec.repeats, std::min(c.repeats + 1, 7));
            EXPECT_EQ(rec.correction, 0);
            EXPECT_EQ(rec.last_sent_ms, s.side.ms);
            EXPECT_EQ(s.session.counters.states_sent, before + 1);
        } else if (c.authority <= 1 && !(c.flags & game::kStateCorrection)) {
            EXPECT_EQ(rec.repeats, c.repeats + 1) << "counted as sent";
            EXPECT_EQ(rec.last_sent_ms, s.side.ms);
        } else {
            EXPECT_EQ(rec.repeats, c.repeats);
        }
    }
}

TEST(Scheduler, ANewSerialRestartsTheRepeatsAndLowAuthorityIsNeverSent) {
    Served s;
    game::StateManager& m = s.side.manager("Prop", 7);
    s.side.newest(m, 100, 1);
    // New serials come at i = 0, 3, 6 and 9. The last has time 209 and is followed by the steps of
    // i = 9, 10 and 11, which gives the three repeats checked below.
    for (int i = 0; i < 12; ++i) {
        if (i % 3 == 0) s.side.newest(m, 200 + i, 1);
        s.step(20);
    }
    EXPECT_TRUE(take_states(s.wire.to_b).empty()) << "authority 1 changes, never travels";
    const Record& rec = s.peer.records[m.object];
    EXPECT_EQ(rec.repeats, 3) << "three frames since the last new serial";
    EXPECT_EQ(rec.newest_time, 209u);
    EXPECT_EQ(s.session.counters.states_sent, 0u);
}

TEST(Scheduler, ClassesAreLookedAtByTheirGatesForEveryPeer) {
    // Authority 0 states are counted when their class is looked at: the
    // record's last-sent time shows which classes were due.
    Served s;
    testkit::Wire second;
    // The second peer guards against gates that are used up by the first: a class that is due must
    // be looked at for both peers in the same frame.
    NetSession::Peer& other = s.session.add_peer(&second.a, nullptr);
    std::vector<game::StateManager*> by_class;
    for (std::uint32_t c = 0; c < 5; ++c) {
        by_class.push_back(&s.side.manager("P" + std::to_string(c), 10 + c, c));
        s.side.newest(*by_class.back(), 100, 0);
    }
    // Lists the classes whose record was stamped in the current frame, in rising order, for
    // example "34" when classes 3 and 4 were due.
    auto looked = [&](NetSession::Peer& p) {
        std::string due;
        for (std::uint32_t c = 0; c < 5; ++c)
            if (p.records[by_class[c]->object].last_sent_ms == s.side.ms) due += char('0' + c);
        return due;
    };
    // The advances add up to 0, 20, 50, 100, 200, 300 and 1000 ms after the start. At 200 ms
    // classes 2 to 4 are due again but class 1 is not; it follows at 300 ms, and class 0 at 1000
    // ms.
    struct Step {
        std::uint32_t advance;
        const char* due;
    };
    // A slower class is looked at only when the next faster one is due.
    const Step steps[] = {{0, "01234"},   {20, "4"},     {30, "34"},     {50, "234"},
                          {100, "234"},   {100, "1234"}, {700, "01234"}};
    for (const Step& st : steps) {
        s.step(st.advance);
        EXPECT_EQ(looked(s.peer), st.due) << "at " << s.side.ms;
        EXPECT_EQ(looked(other), st.due) << "the second peer at " << s.side.ms;
    }
}

TEST(Scheduler, AFirstLargeStateGoesAloneAndTheRestWait) {
    Served s;
    game::StateManager& big = s.side.manager("Big", 1);
    game::StateManager& small = s.side.manager("Small", 2);
    // Far above the limit of 500 bytes for a message. It is let through because it is the first
    // entry; otherwise it could never be sent. The message is then full, so the small state has to
    // wait.
    s.side.newest(big, 100, 2, 0, 0, 2000);
    s.side.newest(small, 100, 2, 0, 0, 10);
    s.step();
    auto sent = take_states(s.wire.to_b);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(exchange_test::ids_of(sent), (std::vector<std::uint32_t>{1}));
    EXPECT_GT(sent[0].size, 2000u);
    s.step(20);
    sent = take_states(s.wire.to_b);
    EXPECT_EQ(exchange_test::ids_of(sent), (std::vector<std::uint32_t>{2})) << "the small one, a frame later";

    // Many small states share messages of at most 500 bytes.
    Served many;
    for (std::uint32_t id = 1; id <= 40; ++id) many.side.newest(many.side.manager("S", id), 100, 2, 0, 0, 40);
    std::vector<std::uint32_t> all;
    // Messages are taken before each step, so the first pass finds the wire empty and those of the
    // sixth step are not read. The counter below closes that gap: 40 states sent and 40 ids read
    // mean the last step sent nothing.
    for (int frame = 0; frame < 6; ++frame) {  // within 120 ms nothing goes twice
        for (const auto& msg : take_states(many.wire.to_b)) {
            EXPECT_LE(msg.size, 500u);
            for (const auto& e : msg.entries) all.push_back(e.id);
        }
        many.step(20);
    }
    EXPECT_EQ(all.size(), 40u);
    EXPECT_EQ(many.session.counters.states_sent, 40u);
}

// The managers are made in the order of ids 1, 2, 3 with classes 0, 4, 2. The ids must come out as
// 2, 3, 1, by falling class and not by order of creation.
TEST(Scheduler, HigherClassesFillTheMessageFirst) {
    Served s;
    s.side.newest(s.side.manager("Slow", 1, 0), 100);
    s.side.newest(s.side.manager("Fast", 2, 4), 100);
    s.side.newest(s.side.manager("Mid", 3, 2), 100);
    s.step();
    EXPECT_EQ(exchange_test::ids_of(take_states(s.wire.to_b)), (std::vector<std::uint32_t>{2, 3, 1}));
}

// Records are keyed by object, so one that outlived its object would leave a stale key behind. The
// next pass of the scheduler must drop it.
TEST(Scheduler, RecordsOfDestroyedObjectsAreErased) {
    Served s;
    game::StateManager& m = s.side.manager("Prop", 7);
    s.side.newest(m, 100);
    s.step();
    ASSERT_EQ(s.peer.records.size(), 1u);
    s.side.world->destroy(m.object);
    s.step(20);
    EXPECT_TRUE(s.peer.records.empty());
}

// ---- acknowledgements ----

TEST(Acks, PendingAcknowledgementsWaitForTheirDeadline) {
    // The age counts from the oldest pending entry. Acknowledgements leave once 1.4 × age passes
    // the deadline, or the age reaches 1000 ms, or the caller forces them.
    struct Case {
        std::uint32_t deadline, age;
        bool force, sent;
    };
    // For a deadline of 1000, 714 × 1.4 = 999.6 still waits and 715 × 1.4 = 1001 goes. With 2000
    // the factor alone would ask for more than 1428 ms, so the limit of one second decides.
    const Case cases[] = {
        {400, 300, false, true},   {400, 285, false, false},  // 400 ≥ 1.4 × 285
        {1000, 300, false, false}, {1000, 714, false, false}, {1000, 715, false, true},
        {2000, 999, false, false}, {2000, 1000, false, true},  // at most a second
        {1000, 10, true, true},
    };
    for (const Case& c : cases) {
        Served s;
        s.peer.pending_acks = {{7, 900}, {300, 70000}};
        s.peer.first_pending_ms = 2000;
        s.peer.ack_deadline_ms = c.deadline;
        s.session.send_acks(s.peer, 2000 + c.age, c.force);
        const auto acks = exchange_test::messages_of(s.wire.to_b, game::kAcks);
        ASSERT_EQ(acks.size(), c.sent ? 1u : 0u) << c.deadline << " " << c.age;
        if (!c.sent) continue;
        // Sending empties the list, so that the same states are not acknowledged again with the
        // next batch.
        EXPECT_TRUE(s.peer.pending_acks.empty());
        // Reading starts at byte 3, where the pairs of id and time begin. An id of 0 closes the
        // list, which is why 0 cannot stand for an object here.
        game::SessionReader r(acks[0]->bytes, 3);
        EXPECT_EQ(r.squeezed(), 7u);
        EXPECT_EQ(r.squeezed(), 900u);
        EXPECT_EQ(r.squeezed(), 300u);
        EXPECT_EQ(r.squeezed(), 70000u);
        EXPECT_EQ(r.squeezed(), 0u);
        EXPECT_TRUE(r.ok() && r.left() == 0);
        EXPECT_EQ(acks[0]->channel, net::Channel::kUnsequenced);
    }
}

// ---- a server and a client ----

struct Match {
    // The constructor's initializers replace the defaults written here. Both sides and the wire
    // must be declared before the two peers, which are made from them: at_server is the server's
    // view of the client, at_client the client's view of the server.
    Side server{NetRole::kServer, 0};
    Side client{NetRole::kClient, 0};
    testkit::Wire wire;  // a: the server's end, b: the client's
    NetSession::Peer& at_server = server.session->add_peer(&wire.a, nullptr);
    NetSession::Peer& at_client = client.session->add_peer(&wire.b, nullptr);

    explicit Match(std::uint8_t flow = 0) : server(NetRole::kServer, flow), client(NetRole::kClient, flow) {}
    // Both clocks move together and the server updates first. What it sends can reach the client
    // within the same frame, while the client's answer is read by the server a frame later; the
    // frame counts in the tests rest on this order.
    void frames(int n, std::uint32_t ms = 20) {
        for (int i = 0; i < n; ++i) {
            server.ms += ms;
            client.ms += ms;
            server.session->update();
            client.session->update();
        }
    }
};

TEST(Exchange, StatesFlowLinkedByNameAndAreAcknowledged) {
    Match m;
    game::StateManager& there = m.server.manager("Crate", 9);
    // Made with id 0, so the client's copy has no server id until the announcement links it by its
    // name.
    game::StateManager& here = m.client.manager("Crate", 0);
    m.server.newest(there, 5000);
    m.frames(1);
    EXPECT_EQ(here.server_id, 9u) << "announced eagerly without the flow, before the state";
    EXPECT_TRUE(m.at_server.told[9]);
    EXPECT_GE(m.client.rw->counters.received, 1u) << "the state reached the client's timeline";
    ASSERT_FALSE(m.at_client.pending_acks.empty());
    EXPECT_EQ(m.at_client.ack_deadline_ms, 400u) << "class 4 keeps alive every 400 ms";
    // The acknowledgement goes out once the oldest entry is past 400 / 1.4 ms.
    m.frames(14);
    EXPECT_FALSE(m.at_client.pending_acks.empty()) << "280 ms old";
    m.frames(2);
    EXPECT_TRUE(m.at_client.pending_acks.empty());
    const Record& rec = m.at_server.records[there.object];
    EXPECT_EQ(rec.acked, 1);
    EXPECT_EQ(rec.acked_time, 5000u);
    // Acknowledged, the state goes again only after its keep-alive.
    const std::uint64_t sent = m.server.session->counters.states_sent;
    // Copied because rec is a reference into the record and its last_sent_ms changes with the next
    // sending.
    const std::uint32_t last = rec.last_sent_ms;
    // Runs frames as long as the next one stays below 400 ms since the last sending, so the single
    // frame after the loop is the one that reaches the keep-alive. The bound of 25 ends the loop
    // in any case.
    for (int i = 0; i < 25 && m.server.ms + 20 - last < 400; ++i) m.frames(1);
    EXPECT_EQ(m.server.session->counters.states_sent, sent);
    m.frames(1);
    EXPECT_EQ(m.server.session->counters.states_sent, sent + 1);
}

TEST(Exchange, ReceivedStatesAreCheckedBeforeTheyArePlaced) {
    Match m;
    game::StateManager& mine = m.server.manager("Mine", 3, 4, "Bot");
    game::StateManager& theirs = m.server.manager("Theirs", 4, 4, "Bot");
    m.at_server.clock_object = mine.object;
    // Builds a States message with one entry per id: id, time, flags, length and four bytes. It
    // ends either with the closing 0 or with an entry that promises 40 bytes and holds one.
    auto states = [](std::initializer_list<std::uint32_t> ids, bool cut) {
        return exchange_test::message(game::kStates, [&](game::SessionWriter& w) {
            for (const std::uint32_t id : ids) {
                w.squeezed(id);
                w.squeezed(250);
                w.u8(0x02);
                w.u32(4);
                w.raw(std::vector<std::uint8_t>{1, 2, 3, 4});
            }
            if (cut) {
                w.squeezed(3);
                w.squeezed(251);
                w.u8(0x02);
                w.u32(40);  // more bytes than follow
                w.u8(1);
            } else {
                w.squeezed(0);
            }
        });
    };
    // The peer's own creature is taken; another object, an unknown id and a
    // cut entry are not.
    m.wire.to_a.push_back({net::Channel::kUnsequenced, states({3, 4, 99}, true)});
    m.server.session->update();
    // One of the four entries passes. The cut entry names the peer's own object too, yet it is
    // refused for its length, and it does not undo the entry with time 250 that was read before
    // it.
    ASSERT_EQ(m.at_server.pending_acks.size(), 1u);
    EXPECT_EQ(m.at_server.pending_acks[0], (std::pair<std::uint32_t, std::uint32_t>{3, 250}));
    EXPECT_EQ(m.at_server.first_pending_ms, m.server.ms);
    EXPECT_EQ(m.at_server.ack_deadline_ms, 400u);
    EXPECT_EQ(m.server.rw->counters.received, 1u) << "only the own creature's state";
    // A modifier of the peer's slot is the peer's too.
    auto slot = std::make_unique<game::SessionSlot>();
    game::SessionClient client;
    // The same object 4 that was refused above is accepted once it is listed among the slot's
    // modifiers, without becoming the peer's clock object.
    slot->modifiers.push_back(theirs.object);
    client.slot = slot.get();
    m.at_server.client = &client;
    m.wire.to_a.push_back({net::Channel::kUnsequenced, states({4}, false)});
    m.server.session->update();
    EXPECT_EQ(m.at_server.pending_acks.size(), 2u);
    // The client and its slot are destroyed before m, which was declared first, so the peer must
    // not be left pointing at them.
    m.at_server.client = nullptr;
}

// The same acknowledgement is delivered twice, and only who controls the object changes in
// between. If any peer could end the wait, a bystander that received the correction would clear it
// before the controlling peer had.
TEST(Exchange, AcknowledgementsOfOthersDoNotEndACorrectionWait) {
    Match m;
    game::StateManager& bot = m.server.manager("Bot", 3, 4, "Bot");
    bot.awaited_ack = 700;
    auto ack = [](std::uint32_t id, std::uint32_t time) {
        return exchange_test::message(game::kAcks, [&](game::SessionWriter& w) {
            w.squeezed(id);
            w.squeezed(time);
            w.squeezed(0);
        });
    };
    m.wire.to_a.push_back({net::Channel::kUnsequenced, ack(3, 700)});
    m.server.session->update();
    EXPECT_EQ(bot.awaited_ack, 700u) << "this peer does not control the object";
    m.at_server.clock_object = bot.object;
    m.wire.to_a.push_back({net::Channel::kUnsequenced, ack(3, 700)});
    m.server.session->update();
    EXPECT_EQ(bot.awaited_ack, 0u);
}

// ---- announcements and requests ----

// The client's master session, sequenced.
std::shared_ptr<game::SessionState> sequenced(Side& client) {
    // The session keeps a plain pointer to its master, so the caller must hold the returned shared
    // pointer for as long as the client is updated.
    auto session = game::new_session(*client.world, "Match");
    client.session->master = session.get();
    session->status = 1000;
    return session;
}

TEST(Exchange, IdsAreAskedForAnnouncedAndUnknownNamesDeleted) {
    Match m(1);
    m.server.manager("Door", 5);
    m.server.manager("Door", 0);
    // Three doors share a name on the server, with ids 5, 0 and 6. The one without an id cannot
    // answer, and of the other two the later wins.
    m.server.manager("Door", 6);  // the last with an id answers
    game::StateManager& door = m.client.manager("Door", 0);
    game::StateManager& ghost = m.client.manager("Ghost", 0);
    game::StateManager& kept = m.client.manager("Mine", 0);
    m.client.world->replay->set_locally_controlled(kept.object, true);
    const auto match = sequenced(m.client);

    // In the first frame the server has already updated when the client asks for its three
    // unlinked names. In the second it reads the requests and answers, and the client handles the
    // answers in the same frame.
    m.frames(1);
    EXPECT_EQ(m.client.session->counters.id_requests, 3u);
    m.frames(1);
    EXPECT_TRUE(m.at_server.id_queue.empty()) << "announced in the frame it was asked";
    EXPECT_TRUE(m.at_server.told[6]);
    EXPECT_EQ(door.server_id, 6u);
    EXPECT_TRUE(m.client.session->awaited_ids().contains(6));
    // The unknown name is deleted, the one controlled here kept.
    game::GameObject* gone = ghost.object;
    m.client.world->housekeeping();
    EXPECT_NE(gone->destroyed, 0u);
    EXPECT_EQ(kept.object->destroyed, 0u);
    const auto& errors = m.client.world->script_errors;
    EXPECT_EQ(errors, (std::vector<std::string>{"net: the server knows no Ghost; deleted",
                                                "net: the server knows no Mine; kept, controlled here"}));
    // "Ghost" alone counts as deleted: "Mine" is just as unknown to the server, but it is
    // controlled locally and so is kept.
    EXPECT_EQ(m.client.session->counters.deletes, 1u);
    // Asked at most once a second per name.
    m.frames(20);
    EXPECT_EQ(m.client.session->counters.id_requests, 3u);
    m.frames(40);
    EXPECT_EQ(m.client.session->counters.id_requests, 4u) << "Mine again, a second later";
}

TEST(Exchange, AwaitedStatesAreAskedAgainAndGoneIdsDeleted) {
    Match m(1);
    const auto match = sequenced(m.client);
    game::StateManager& door = m.client.manager("Door", 0);
    // The announcement is put on the wire by hand, as one entry with id 44 and the name, because
    // the server has no such object. That produces an id the client awaits and the server cannot
    // serve.
    m.wire.to_b.push_back({net::Channel::kReliable, exchange_test::message(game::kAnnounce, [](auto& w) {
                               w.squeezed(1);
                               w.squeezed(44);
                               w.str("Door");
                           })});
    m.frames(1);
    ASSERT_EQ(door.server_id, 44u);
    ASSERT_TRUE(m.client.session->awaited_ids().contains(44));
    // The server no longer has 44: after five seconds the client asks, is
    // told it is gone and deletes its copy.
    m.frames(240);
    EXPECT_TRUE(m.client.session->awaited_ids().contains(44));
    m.frames(60);
    EXPECT_FALSE(m.client.session->awaited_ids().contains(44));
    EXPECT_EQ(m.client.session->counters.deletes, 1u);
    game::GameObject* copy = door.object;
    m.client.world->housekeeping();
    EXPECT_NE(copy->destroyed, 0u);
}

TEST(Exchange, ResendAndCorrectionRequestsMarkTheRecord) {
    Match m;
    game::StateManager& crate = m.server.manager("Crate", 9);
    Record& rec = m.at_server.records[crate.object];
    // Starts out as an acknowledged record with three repeats, so that each of the changes a
    // request makes can be told from the initial values.
    rec = Record{1, 100, 3, 0, 100, 1, 0};
    auto request = [&](std::uint16_t kind) {
        m.wire.to_a.push_back({net::Channel::kUnsequenced, exchange_test::message(kind, [](auto& w) { w.squeezed(9); })});
        m.server.session->update();
    };
    request(game::kCorrectionRequest);
    EXPECT_EQ(rec.correction, 1);
    EXPECT_EQ(rec.acked_time, kNone);
    // A correction takes the repeats from 3 to 2, whereas a plain resend request sets them back to
    // 0. Both withdraw the acknowledgement, which makes a resend due.
    EXPECT_EQ(rec.repeats, 2);
    // Raised again so that the 0 below can only come from the second request.
    rec.repeats = 5;
    request(game::kResendRequest);
    EXPECT_EQ(rec.repeats, 0);
    EXPECT_EQ(rec.acked_time, kNone);

    // A client's own object with a resend pending asks the server for a correction.
    game::StateManager& own = m.client.manager("Own", 12);
    own.client_sends = true;
    m.client.world->replay->set_locally_controlled(own.object, true);
    // The call leaves the request pending; the message goes out with the session's next update,
    // where the counter and the wire are checked.
    game::net_request_correction(*m.client.world, own.object);
    m.client.session->update();
    EXPECT_EQ(m.client.session->counters.correction_requests, 1u);
    EXPECT_EQ(exchange_test::messages_of(m.wire.to_a, game::kCorrectionRequest).size(), 1u);
}

TEST(Exchange, WithTheFlowAnnouncementsGoOutAsQueuedAndPreloadsWithoutIt) {
    Side server(NetRole::kServer, 0);
    testkit::Wire wire;
    NetSession::Peer& peer = server.session->add_peer(&wire.a, nullptr);
    game::StateManager& pre = server.manager("Arena", 2);
    pre.preload = true;
    server.newest(pre, 10, 3, 1);
    // This manager has no id yet, so it must be missing from the announcement, whose count below
    // is 1.
    server.manager("Later", 0);
    server.session->announce(peer);
    const auto announce = exchange_test::messages_of(wire.to_b, game::kAnnounce);
    const auto preload = exchange_test::messages_of(wire.to_b, game::kPreload);
    ASSERT_EQ(announce.size(), 1u);
    ASSERT_EQ(preload.size(), 1u);
    game::SessionReader a(announce[0]->bytes, 3);
    // An announcement holds the number of entries and then an id and a name for each, here id 2
    // and "Arena".
    EXPECT_EQ(a.squeezed(), 1u);
    EXPECT_EQ(a.squeezed(), 2u);
    EXPECT_EQ(a.str(), "Arena");
    game::SessionReader p(preload[0]->bytes, 3);
    EXPECT_EQ(p.u8(), 1);
    EXPECT_EQ(p.squeezed(), 2u);
    EXPECT_EQ(p.str(), "Arena");
    EXPECT_EQ(p.squeezed(), 10u);
    EXPECT_EQ(p.u8(), 0x07) << "authority 3, significance 1";
    // The length of the state's data, 8 bytes here, comes before the data itself; after it a
    // single 0 byte must end the message.
    EXPECT_EQ(p.u32(), 8u);
    p.raw(8);
    EXPECT_EQ(p.u8(), 0);
    EXPECT_TRUE(p.ok() && p.left() == 0);
    // Nothing new: nothing sent.
    wire.to_b.clear();
    // The peer has been told about "Arena" by now, and the session remembers it, so a repeated
    // call must not put anything on the wire.
    server.session->announce(peer);
    EXPECT_TRUE(wire.to_b.empty());
}

}  // namespace
