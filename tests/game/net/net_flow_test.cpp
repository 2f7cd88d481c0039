/*
 * Checks the ladder of statuses a session climbs before play, from 100 through 103 to 1000, and
 * the preload messages sent on the way. The server climbs in its own updates; a client reports the
 * statuses it reaches, and the server takes a report as the peer's status if it is a permitted
 * step, sending preloads at 101 and load authorization at 102. Most tests set statuses or craft
 * messages on a Match, which joins both sessions by a wire, and then run updates. Preloaded
 * instead follows one creature's state from a server world to a client world.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "game/net/net_session.h"
#include "game/net/net_wire.h"
#include "game/record/net_timelines.h"
#include "game/record/record_port.h"
#include "game/record/replay_world.h"
#include "game/record/state_capture.h"
#include "game/session/session_clients.h"
#include "game/world/brain.h"
#include "game/world/session_records.h"
#include "game/world/world.h"
#include "testkit/game_scripts.h"
#include "testkit/record_builders.h"
#include "testkit/session_pair.h"

namespace {

using game::NetRole;
using testkit::Match;
using testkit::message;
using testkit::waiting;

net::Bytes status_report(std::uint32_t status) {
    game::SessionWriter w = game::session_message(game::kStatusReport);
    w.squeezed(status);
    return std::move(w.bytes);
}

// Server frames of `step` ms; how many messages of the kind it sent the
// client. `each` runs before every frame.
template <class Each>
std::size_t server_frames(Match& m, int n, std::uint16_t kind, Each each) {
    std::size_t sent = 0;
    for (int i = 0; i < n; ++i) {
        // Called before the update so that what it puts on the wire is read in this same frame.
        each();
        m.server_world.ms += m.step;
        m.server->update();
        sent += waiting(m.wire.to_b, kind);
        // The client is not run here, so the messages are dropped by hand; otherwise the next
        // frame would count them again.
        m.wire.to_b.clear();
    }
    return sent;
}

// 1 and 2000 are statuses a peer can hold in the tests below, but they have no text of their own.
TEST(Ladder, StatusTexts) {
    const std::pair<int, const char*> texts[] = {
        {1, "Unknown Status"},  {2, "Awaiting Join Granted"},        {100, "Awaiting Client and Slot Update"},
        {101, "Awaiting Pre Load Sequencing"}, {102, "Awaiting Load Authorization"}, {103, "Loading"},
        {1000, "Sequenced"},    {2000, "Unknown Status"},
    };
    for (const auto& [status, text] : texts) EXPECT_STREQ(game::net_status_description(status), text) << status;
}

// The host's own player is dropped because without a slot it would hold the session at 102. Each
// update then climbs one status, and the fifth shows that updates alone do not lead past 103.
TEST(Ladder, AHostedSessionWithoutItsOwnPlayerLoadsInFourFrames) {
    Match m;
    game::drop_client(m.server_world.world, *m.on_server, *m.host);
    std::vector<int> seen;
    for (int i = 0; i < 5; ++i) {
        m.server->update();
        seen.push_back(m.on_server->status);
    }
    EXPECT_EQ(seen, (std::vector<int>{100, 101, 102, 103, 103})) << "1000 is the scripts' to reach";
}

// Four updates bring a session without a player of its own to 103; this one still waits at 102
// after five. Once the slot is given, one update is enough.
TEST(Ladder, TheHostsOwnPlayerMustHaveASlotToLoad) {
    Match m;
    game::drop_client(m.server_world.world, *m.on_server, *m.host);
    game::SessionClient* user = game::add_client_to(m.server_world.world, *m.on_server, true, "Host");
    for (int i = 0; i < 5; ++i) m.server->update();
    EXPECT_EQ(m.on_server->status, 102);
    game::connect_client(m.server_world.world, *m.on_server, *user, *m.on_server->slots[0]);
    m.server->update();
    EXPECT_EQ(m.on_server->status, 103);
}

TEST(Ladder, AClientWalksToSequenced) {
    Match m;
    // The guest gets its slot beforehand, since loading is not authorized without one.
    game::connect_client(m.server_world.world, *m.on_server, *m.guest, *m.on_server->slots[1]);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(m.frames_until([&] { return m.on_client->status == 103; }, 100));
    m.on_client->status = 1000;  // the scripts' LoadingComplete()
    ASSERT_TRUE(m.frames_until([&] { return m.at_server->status == 1000; }, 10));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::vector<std::string> lines{
        "net: status Awaiting Client and Slot Update (100)", "net: Guest reports Awaiting Client and Slot Update (100)",
        "net: status Awaiting Pre Load Sequencing (101)",    "net: Guest reports Awaiting Pre Load Sequencing (101)",
        "net: status Awaiting Load Authorization (102)",     "net: Guest reports Awaiting Load Authorization (102)",
        "net: status Loading (103)",                         "net: Guest reports Loading (103)",
        "net: status Sequenced (1000)",                      "net: Guest reports Sequenced (1000)",
    };
    std::size_t at = 0;
    // Searched from the last hit on, so the client must announce each status before the server
    // logs the report of it.
    for (const std::string& line : lines) {
        const std::size_t found = out.find(line + "\n", at);
        ASSERT_NE(found, std::string::npos) << line << " in order in:\n" << out;
        at = found;
    }
    EXPECT_EQ(m.server->peers().front().clock_object, nullptr) << "the guest's slot owns no creature here";
}

// A peer at 1 or 2 may begin with 100, one on the ladder may move to the next status, and one in
// play may start again at 100. A peer at 2000 is being forced and may answer only with its
// forced_status, here 101. A refused report leaves the status as it was; so does 0xFFFFFFFF, which
// is -1 as a signed number.
TEST(Ladder, ReportsOffTheLadderAreRefused) {
    struct Case {
        const char* what;
        std::int32_t at;
        std::uint32_t report;
        std::int32_t after;
    };
    const Case cases[] = {
        {"admitted, the first report", 2, 100, 100},
        {"reconnected, the first report", 1, 100, 100},
        {"a skipped status", 100, 102, 100},
        {"the next status", 101, 102, 102},
        {"straight to play", 100, 1000, 100},
        {"backwards", 103, 102, 103},
        {"a restart", 1000, 100, 100},
        {"forced, its answer", 2000, 101, 101},
        {"forced, anything else", 2000, 103, 2000},
        {"a number past the statuses", 100, 0xFFFFFFFF, 100},
    };
    for (const Case& c : cases) {
        Match m;
        m.at_server->status = c.at;
        if (c.at == 2000) m.at_server->forced_status = 101;
        m.to_server(status_report(c.report));
        m.server->update();
        EXPECT_EQ(m.at_server->status, c.after) << c.what;
    }
}

// Twenty frames of 100 ms carry twenty repeats, and answering each would give 20 preloads. At one
// a second, two seconds hold two, or three if one falls on either end.
TEST(Ladder, ARepeated101PreloadsAtMostOnceASecond) {
    Match m;
    m.on_server->status = 1000;
    m.at_server->status = 101;
    m.step = 100;
    // Two seconds, a repeat every frame.
    const std::size_t preloads = server_frames(m, 20, game::kPreload, [&] { m.to_server(status_report(101)); });
    EXPECT_GE(preloads, 2u);
    EXPECT_LE(preloads, 3u);
}

TEST(Ladder, TheClientsMessagesTable) {
    struct Case {
        const char* what;
        std::int32_t at;
        net::Bytes sent;
        std::int32_t after;
    };
    // A forced status is a plain four-byte number, unlike the squeezed one in a report, so the
    // three-byte message in the table is cut short and ignored.
    game::SessionWriter forced = game::session_message(game::kForceStatus);
    forced.u32(101);
    // The single 0 ends a preload before its first entry; having nothing to load still counts as
    // done and moves a client at 101 on to 102. An authorization takes a client from 102 to 103
    // but is ignored at 101.
    const Case cases[] = {
        {"an empty preload", 101, message(game::kPreload, {0}), 102},
        {"a preload at 103 reports nothing", 103, message(game::kPreload, {0}), 103},
        {"load authorized at 102", 102, message(game::kLoadAuthorized), 103},
        {"load authorized at 101", 101, message(game::kLoadAuthorized), 101},
        {"a forced status", 1000, forced.bytes, 101},
        {"a forced status of 3 bytes", 1000, message(game::kForceStatus, {101, 0, 0}), 1000},
    };
    for (const Case& c : cases) {
        Match m;
        m.on_client->status = c.at;
        m.to_client(c.sent);
        m.client->update();
        EXPECT_EQ(m.on_client->status, c.after) << c.what;
    }
}

TEST(Ladder, APreloadOfAnUnknownObjectIsReportedAndTheRestApplied) {
    Match m;
    m.on_client->status = 101;
    game::SessionWriter w = game::session_message(game::kPreload);
    // A whole entry: the marker 1, the id 7, a name the client does not have, the time 40, zero
    // authority and significance, and no state bytes.
    w.u8(1);
    w.squeezed(7);
    w.str("Nobody");
    w.squeezed(40);
    w.u8(0);
    w.u32(0);
    w.u8(1);  // cut short: the loop stops here
    w.squeezed(8);
    m.to_client(std::move(w.bytes));
    m.client->update();
    const auto& errors = m.client_world.world.script_errors;
    ASSERT_FALSE(errors.empty());
    // The last error is the first entry's, so the entry cut short after its id adds none behind
    // it. The status still moves on: one unknown name does not hold up loading.
    EXPECT_EQ(errors.back(), "net: pre-load manager not set up: Nobody");
    EXPECT_EQ(m.on_client->status, 102);
}

// Had the server obeyed, its status would be 101; 100 is the step its own first update takes.
TEST(Ladder, AServerIsNeverForced) {
    Match m;
    game::SessionWriter w = game::session_message(game::kForceStatus);
    w.u32(101);
    m.to_server(std::move(w.bytes));
    m.server->update();
    const auto& errors = m.server_world.world.script_errors;
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "Client attempted to force server status");
    EXPECT_EQ(m.on_server->status, 100) << "only its own flow moved it";
}

TEST(Ladder, ForcedLoadingSendsEveryClientBackTo101) {
    Match m;
    game::connect_client(m.server_world.world, *m.on_server, *m.guest, *m.on_server->slots[1]);
    ASSERT_TRUE(m.frames_until([&] { return m.on_client->status == 103; }, 100));
    m.server_world.world.network->force_clients_to_load();
    // 2000 marks the peer until it answers with the forced 101. From there the client climbs
    // again, still holding its slot, and both sides meet at 103.
    EXPECT_EQ(m.at_server->status, 2000);
    ASSERT_TRUE(m.frames_until([&] { return m.at_server->status == 103 && m.on_client->status == 103; }, 100));
}

// A slot script whose player has not finished choosing: it answers the
// server's question with 0.
testkit::WorldFiles undecided_slot() {
    testkit::ObjectsBuilder b;
    testkit::add_registry_interface(b);
    // Main loops without end so that the brain stays alive to take the event. The answer is
    // written into the event itself with SetINT1.
    testkit::add_script_class(b, "class UndecidedClass Actor\nbehavior UndecidedBehavior\nstate Main\n"
                                 "  while (1) { exEndFrame(); }\nend\n"
                                 "function On_event\n  param CGenericEvent e;\n  e.SetINT1(0);\nend\n");
    return {{"Game", b.bytes()}};
}

TEST(Ladder, AClientStillChoosingIsNotAuthorizedToLoad) {
    Match m(2, undecided_slot());
    game::World& w = m.server_world.world;
    m.on_server->status = 1000;
    m.at_server->status = 102;
    m.step = 100;
    game::SessionSlot& slot = *m.on_server->slots[1];
    game::connect_client(w, *m.on_server, *m.guest, slot);
    game::Brain* brain = w.attach_brain(slot.object, w.data.find("Class", "UndecidedClass"), "Main");
    w.start_brain(brain);
    std::uint32_t method = 0;
    // The handler is registered by hand and needs the method's handle. Method names hold more than
    // the bare name, so a part of it is searched for.
    for (const auto& f : brain->cls.methods)
        if (f.name().find(":On_event(") != std::string::npos) method = f.handle;
    ASSERT_NE(method, 0u);
    w.event_handlers[slot.object].emplace_back(brain, method);
    const auto nothing = [] {};
    EXPECT_EQ(server_frames(m, 20, game::kLoadAuthorized, nothing), 0u) << "asked every second, answered no";
    // With the handler gone nobody says no, and having a slot is enough again.
    w.event_handlers.erase(slot.object);
    EXPECT_EQ(server_frames(m, 5, game::kLoadAuthorized, nothing), 1u);
}

// Ten frames without a slot give nothing. In the 1500 ms after the slot is given one authorization
// goes out and another a second later; the client is not run, so the peer stays at 102 and is sent
// it again.
TEST(Ladder, LoadingIsAuthorizedOnlyWithASlotAndAtMostOnceASecond) {
    Match m;
    m.on_server->status = 1000;
    m.at_server->status = 102;
    m.step = 100;
    const auto nothing = [] {};
    const std::size_t before_slot = server_frames(m, 10, game::kLoadAuthorized, nothing);
    game::connect_client(m.server_world.world, *m.on_server, *m.guest, *m.on_server->slots[1]);
    // One and a half seconds.
    const std::size_t with_slot = server_frames(m, 15, game::kLoadAuthorized, nothing);
    EXPECT_EQ(before_slot, 0u);
    EXPECT_EQ(with_slot, 2u);
}

// A server and a client world of the same data, each with its replay
// bookkeeping: "Bot", a creature whose state manager is preloaded, and
// "Late", one whose is not.
struct Preloaded {
    testkit::GameFolder folder;
    std::unique_ptr<game::World> server_world, client_world;
    testkit::Wire wire;
    std::unique_ptr<game::NetSession> server, client;
    game::GameObject* sent = nullptr;
    game::GameObject* received = nullptr;
    game::NetSession::Peer* at_server = nullptr;

    Preloaded() {
        testkit::SampleData d;
        testkit::StateManagerRecord preloaded;
        preloaded.network = testkit::StateManagerNetwork{.authority = 2, .significance = 3, .preload = 1};
        testkit::add_state_manager(d, d.creature("Bot", testkit::creature_with_identity(0x16)), preloaded);
        testkit::add_state_manager(d, d.creature("Late", testkit::creature_with_identity(0x16)));
        folder.add("Game", d);
        // Both worlds are built from one folder, since the client finds its manager by the name
        // the server sends.
        server_world = testkit::make_world(folder);
        client_world = testkit::make_world(folder);
        sent = joined(*server_world, NetRole::kServer, "Bot");
        joined(*server_world, NetRole::kServer, "Late");
        received = joined(*client_world, NetRole::kClient, "Bot");
        server = std::make_unique<game::NetSession>(*server_world, NetRole::kServer, game::NetConfig{});
        client = std::make_unique<game::NetSession>(*client_world, NetRole::kClient, game::NetConfig{});
        // The server's session is given no master here: the test calls preload() directly and does
        // not update the server.
        client->master = game::new_session(*client_world, "Match").get();
        at_server = &server->add_peer(&wire.a, nullptr);
        client->add_peer(&wire.b, nullptr);
    }
    static game::GameObject* joined(game::World& w, NetRole role, const char* name) {
        game::ReplayWorld& rw = game::install_record_port(w);
        rw.role = role;
        game::GameObject* o = w.copy_tree(*w.global_object(w.data.find("Actor\\Creature", name)), false);
        game::join(rw, o);
        // Set before the state is registered, so that the preload entry made from it carries the
        // time 7.
        o->tick_count = 7;
        game::register_state(rw, o, {});
        return o;
    }
};

TEST(Preload, EntriesCarryTheNewestStatesOfPreloadedManagersAndLinkTheClients) {
    Preloaded p;
    p.client->master->status = 101;
    p.server->preload(*p.at_server);
    ASSERT_EQ(p.wire.to_b.size(), 1u);
    const net::Bytes& m = p.wire.to_b.front().bytes;
    game::NetState newest;
    ASSERT_TRUE(game::net_newest_state(*p.server_world, p.sent, newest));
    const std::uint32_t id = game::net_server_id(*p.server_world, p.sent);
    const std::string name = game::net_managers(*p.server_world).front().name;
    // 0, kind 14; 1, the id, the name, the time, authority and significance,
    // the byte count and the bytes; then 0 and nothing after.
    game::SessionReader in(m, 3);
    EXPECT_EQ(in.u8(), 1u);
    EXPECT_EQ(in.squeezed(), id);
    EXPECT_EQ(in.str(), name);
    EXPECT_EQ(in.squeezed(), 7u);
    // Authority takes the low two bits and significance the next two: 2 and 3 would give 2 | 12 =
    // 14.
    EXPECT_EQ(in.u8(), (newest.authority & 3) | (newest.significance & 3) << 2);
    const std::uint32_t n = in.u32();
    EXPECT_EQ(n, newest.bytes.size());
    const std::span<const std::uint8_t> bytes = in.raw(n);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), newest.bytes.begin(), newest.bytes.end()));
    EXPECT_EQ(in.u8(), 0u) << "one entry: Late is not preloaded";
    EXPECT_TRUE(in.ok());
    EXPECT_EQ(in.left(), 0u);
    // For each peer the server remembers the serial of the state it sent, keyed by its own object.
    EXPECT_EQ(p.at_server->preloaded.at(p.sent), newest.serial);

    p.client->update();
    // The id is the server's and the creature the client's own; the name in the entry is what ties
    // them together.
    EXPECT_EQ(game::net_owner(*p.client_world, id), p.received) << "the client's manager of that name has the id";
    EXPECT_EQ(p.client->master->status, 102);
    EXPECT_TRUE(p.client_world->script_errors.empty());
}

}  // namespace
