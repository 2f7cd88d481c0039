/*
 * Checks address parsing first, then messages, delays and disconnects between ENet hosts over
 * loopback. Each test that looks up names or opens sockets comes in two parts: a plain test hands
 * a suite name to testkit::run_in_namespace, and the DISABLED_Run test of that suite holds the
 * body, which an ordinary run leaves out. In the socket tests testkit::service_until drives the
 * hosts it is given, while its lambda polls events, drains received packets and returns true once
 * the awaited state is reached. What the lambdas gather is checked after the wait.
 */
#include "game/net/enet_link.h"

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>

#include "testkit/net_tests.h"

namespace {

using net::Channel;
using net::EnetHost;
using Event = net::EnetHost::Event;

// Copies by length, so a NUL inside the text would be kept and an empty text gives an empty
// message.
net::Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }
std::string text_of(const net::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// ---- without sockets ------------------------------------------------------------

TEST(NetAddress, DefaultsToHostZeroOnTheGamePort) {
    const net::Address a;
    EXPECT_EQ(a.host, 0u);
    EXPECT_EQ(a.port, 2002);
}

TEST(NetAddress, TextIsTheDottedHostAndThePort) {
    net::Address a;
    // The last argument allows numeric hosts only, so this test needs no name look-up.
    ASSERT_TRUE(net::resolve("127.0.0.1", 2002, a, nullptr, true));
    EXPECT_EQ(a.text(), "127.0.0.1:2002");
    const std::uint8_t* octets = reinterpret_cast<const std::uint8_t*>(&a.host);
    EXPECT_EQ(octets[0], 127);  // network order in memory, as ENet keeps it
    EXPECT_EQ(octets[3], 1);
    a.port = 7;
    EXPECT_EQ(a.text(), "127.0.0.1:7");
}

TEST(NetDecimal, ReadsLikeTheSettings) {
    // Leading blanks and tabs are skipped, one sign is taken, and reading stops at the first
    // character that is not a digit. Without digits the value is 0, and a value too large for 32
    // bits stops at the nearest limit. The lowest limit is written as -2147483647 - 1 because
    // 2147483648 does not fit an int literal.
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"", 0},          {"12", 12},       {"  -7x", -7},     {"+3", 3},       {"\t 9", 9},
        {"x9", 0},        {"-", 0},         {"0012", 12},      {"2147483647", 2147483647},
        {"99999999999", 2147483647},        {"-99999999999", -2147483647 - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(net::decimal_value(c.text), c.value);
    }
}

TEST(NetAddress, LocalNetworksAreLoopbackPrivateAndLinkLocal) {
    // The cases sit on both sides of the range edges: 172.16 to 172.31 is local while 172.15 and
    // 172.32 are not, and 192.169 and 169.253 lie just beside local networks.
    const struct {
        const char* dotted;
        bool local;
    } cases[] = {
        {"127.0.0.1", true},    {"127.255.1.2", true},   {"10.1.2.3", true},     {"172.16.0.1", true},
        {"172.31.255.255", true}, {"172.32.0.1", false}, {"172.15.0.1", false},  {"192.168.4.5", true},
        {"192.169.0.1", false}, {"169.254.9.9", true},   {"169.253.0.1", false}, {"8.8.8.8", false},
    };
    for (const auto& c : cases) {
        net::Address a;
        ASSERT_TRUE(net::resolve(c.dotted, 2002, a, nullptr, true)) << c.dotted;
        EXPECT_EQ(net::local_network(a.host), c.local) << c.dotted;
    }
}

// Failures that need no look-up: the address is left as it was.
TEST(NetResolve, RefusesBadPortsAndEmptyHostsAndKeepsTheAddress) {
    // Valid ports run from 1 to 65535. The port is judged before the host: ":" lacks both and
    // reports the port, while ":2003" has a good port and reports the empty host. A host error
    // quotes only the trimmed host, a port error the whole text.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "\"\" was not found."},
        {":2003", "\"\" was not found."},
        {"   :2003", "\"\" was not found."},
        {"host:", "\"host:\" has no valid port."},
        {"host:0", "\"host:0\" has no valid port."},
        {"host:65536", "\"host:65536\" has no valid port."},
        {"host:-2", "\"host:-2\" has no valid port."},
        {":", "\":\" has no valid port."},
        {"127.0.0.1:x", "\"127.0.0.1:x\" has no valid port."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Host and port start with values that no case contains, so even a partial write to the
        // address would show. The preset error text likewise shows that the message replaces what
        // was there.
        net::Address a{0x01020304, 99};
        std::string error = "earlier";
        EXPECT_FALSE(net::resolve(c.text, 2002, a, &error));
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(a, (net::Address{0x01020304, 99}));
        EXPECT_FALSE(net::resolve(c.text, 2002, a, nullptr));  // no error text asked for
    }
}

TEST(NetResolve, TakesTheLastColonsPortAndTrimsBlanks) {
    const struct {
        const char* text;
        std::uint16_t port;
    } cases[] = {
        {"127.0.0.1", 2002},    {"127.0.0.1:2003", 2003}, {" 127.0.0.1 ", 2002},
        {"127.0.0.1 : 2004", 2004}, {"127.0.0.1:65535", 65535}, {"127.0.0.1:1", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        net::Address a;
        std::string error;
        ASSERT_TRUE(net::resolve(c.text, 2002, a, &error, true)) << error;
        EXPECT_EQ(a.text(), "127.0.0.1:" + std::to_string(c.port));
    }
    net::Address a;
    std::string error;
    EXPECT_FALSE(net::resolve("localhost", 2002, a, &error, true));  // numeric only: no name is looked up
    EXPECT_EQ(error, "\"localhost\" was not found.");
}

// ---- look-ups, in a namespace without a name server -----------------------------

TEST(NetResolve, LooksNamesUp) { testkit::run_in_namespace("NetResolveNames", 20); }

TEST(NetResolveNames, DISABLED_Run) {
    // "a:b:2003" is split at its last colon, so the host looked up, and quoted in the message, is
    // "a:b". The .invalid domain is reserved and never resolves.
    const struct {
        const char* text;
        const char* result;  // the address text, or the message
    } cases[] = {
        {"localhost:2003", "127.0.0.1:2003"},
        {"localhost", "127.0.0.1:2002"},
        {"  localhost  :2005", "127.0.0.1:2005"},
        {"a:b:2003", "\"a:b\" was not found."},
        {"no-such-host.invalid", "\"no-such-host.invalid\" was not found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        net::Address a;
        std::string error;
        const bool ok = net::resolve(c.text, 2002, a, &error);
        EXPECT_EQ(ok ? a.text() : error, c.result);
    }
    // A NUL inside the text is never looked up as what comes before it.
    net::Address a;
    std::string error;
    // The length is given because a string_view made from the bare literal would end at the NUL: 9
    // characters, the NUL and 5 more make 15. A resolver taking a C string would see just
    // "localhost" and succeed.
    EXPECT_FALSE(net::resolve(std::string_view("localhost\0.evil", 15), 2002, a, &error));
}

// ---- two hosts in one process -----------------------------------------------------

TEST(NetLink, ExchangesMessagesOnTwoChannels) { testkit::run_in_namespace("NetLinkExchange", 20); }

TEST(NetLinkExchange, DISABLED_Run) {
    std::string why;
    // server_side[i] is the server's peer for client i, and client_side[i] is that client's peer
    // for the server. If the set-up fails, the server is empty and the text says why.
    auto c = testkit::connect_hosts(2002, 1, &why);
    ASSERT_TRUE(c.server) << why;
    net::EnetPeer* to_client = c.server_side[0];
    net::EnetPeer* to_server = c.client_side[0];
    EXPECT_EQ(c.server->peers(), std::vector<net::EnetPeer*>{to_client});
    EXPECT_EQ(to_server->address().text(), "127.0.0.1:2002");
    EXPECT_EQ(to_client->address().port, c.clients[0]->port());
    EXPECT_EQ(c.server->port(), 2002);

    // Without a delay a message goes to ENet inside the send call: flushing
    // ENet alone, without servicing our host, sends it.
    to_client->send(Channel::kReliable, bytes_of("first"));
    to_client->send(Channel::kUnsequenced, bytes_of("quick"));
    enet_host_flush(c.server->enet());
    std::vector<net::Packet> got;
    // Only the client is serviced. With the server in the list, its servicing could send messages
    // that the send call had held back, and the check would prove nothing.
    ASSERT_TRUE(testkit::service_until({c.clients[0].get()}, [&] {
        for (net::Packet p; to_server->receive(p);) got.push_back(p);
        return got.size() == 2;
    }, 3000));
    // The two channels have no order between them, so either message may arrive first. Sorting by
    // channel puts the reliable one at index 0.
    std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.channel < b.channel; });
    EXPECT_EQ(got[0].channel, Channel::kReliable);
    EXPECT_EQ(text_of(got[0].bytes), "first");
    EXPECT_EQ(got[1].channel, Channel::kUnsequenced);
    EXPECT_EQ(text_of(got[1].bytes), "quick");

    // And back, an empty message too.
    to_server->send(Channel::kReliable, {});
    to_server->send(Channel::kReliable, bytes_of("second"));
    std::vector<std::string> back;
    // Waiting for two entries, not for some text, makes the empty message count as an arrival of
    // its own.
    ASSERT_TRUE(testkit::service_until({c.clients[0].get(), c.server.get()}, [&] {
        for (net::Packet p; to_client->receive(p);) back.push_back(text_of(p.bytes));
        return back.size() == 2;
    }, 3000));
    EXPECT_EQ(back, (std::vector<std::string>{"", "second"}));
    net::Packet none;
    // Both messages were drained above; receive returns false on an empty queue, which is also
    // what ends the receive loops.
    EXPECT_FALSE(to_client->receive(none));
    EXPECT_FALSE(to_client->interrupted());
    EXPECT_LT(to_client->silent_ms(), 1000u);
}

TEST(NetLink, HoldsDelayedMessagesAndKeepsReliableOrder) { testkit::run_in_namespace("NetLinkDelay", 20); }

TEST(NetLinkDelay, DISABLED_Run) {
    std::string why;
    auto c = testkit::connect_hosts(2002, 1, &why);
    ASSERT_TRUE(c.server) << why;
    net::EnetPeer* to_client = c.server_side[0];
    net::EnetPeer* to_server = c.client_side[0];

    // A fixed delay: nothing leaves before it is due, whatever is flushed.
    c.server->set_delay(100, 0);
    // Read before the send, so the measured time cannot come out shorter than the real hold.
    const std::uint32_t sent = net::now_ms();
    to_client->send(Channel::kReliable, bytes_of("late"));
    // The message is still held on our side, so flushing ENet here must not get it out early.
    enet_host_flush(c.server->enet());
    std::uint32_t arrived = 0;
    ASSERT_TRUE(testkit::service_until({c.server.get(), c.clients[0].get()}, [&] {
        net::Packet p;
        if (to_server->receive(p)) arrived = net::now_ms();
        return arrived != 0;
    }, 3000));
    EXPECT_GE(arrived - sent, 100u);

    // With a variation, reliable messages of one frame leave in sending
    // order, however their delays were drawn; unsequenced ones all arrive.
    c.server->set_delay(0, 300);
    for (int i = 0; i < 30; ++i) {
        to_client->send(Channel::kReliable, bytes_of("r" + std::to_string(i)));
        to_client->send(Channel::kUnsequenced, bytes_of("u" + std::to_string(i)));
    }
    std::vector<std::string> reliable, unsequenced;
    // The server must be serviced as well now, since the held messages leave only when it is. Both
    // lists have to fill, as the unsequenced messages may finish after the reliable ones.
    ASSERT_TRUE(testkit::service_until({c.server.get(), c.clients[0].get()}, [&] {
        for (net::Packet p; to_server->receive(p);)
            (p.channel == Channel::kReliable ? reliable : unsequenced).push_back(text_of(p.bytes));
        return reliable.size() == 30 && unsequenced.size() == 30;
    }, 5000)) << reliable.size() << " reliable, " << unsequenced.size() << " unsequenced";
    for (int i = 0; i < 30; ++i) EXPECT_EQ(reliable[i], "r" + std::to_string(i));
    std::sort(unsequenced.begin(), unsequenced.end());
    // After sorting, equal texts would be neighbours and std::unique would return an earlier
    // position. Thirty entries without a repeat mean that no message arrived twice in place of
    // another.
    EXPECT_EQ(std::unique(unsequenced.begin(), unsequenced.end()), unsequenced.end());
}

TEST(NetLink, DisconnectsLaterAfterTheHeldMessages) { testkit::run_in_namespace("NetLinkDisconnect", 20); }

TEST(NetLinkDisconnect, DISABLED_Run) {
    std::string why;
    auto c = testkit::connect_hosts(2002, 2, &why);
    ASSERT_TRUE(c.server) << why;
    EnetHost& server = *c.server;
    net::EnetPeer* first = c.server_side[0];
    net::EnetPeer* second = c.server_side[1];

    // Later: held messages go first, the peer stays listed until ENet
    // reports the disconnect.
    server.set_delay(200, 0);
    // At 200 ms of delay, all three messages are still held when the disconnect below is asked
    // for.
    for (const char* m : {"a", "b", "c"}) first->send(Channel::kReliable, bytes_of(m));
    server.disconnect(first, false);
    EXPECT_EQ(server.peers().size(), 2u);
    std::vector<std::string> got;
    bool client_disconnected = false, server_disconnected = false;
    ASSERT_TRUE(testkit::service_until({&server, c.clients[0].get()}, [&] {
        for (net::Packet p; c.client_side[0]->receive(p);) got.push_back(text_of(p.bytes));
        // The flags are joined with |= so that a disconnect seen in one pass is still known in
        // later ones; the two sides need not report it in the same pass.
        for (Event e; c.clients[0]->poll(e);) client_disconnected |= e.kind == Event::kDisconnect;
        for (Event e; server.poll(e);) {
            server_disconnected |= e.kind == Event::kDisconnect && e.peer == first;
            // For a server event that comes before the disconnect of the first peer, the list must
            // still hold both peers.
            if (!server_disconnected) {
                EXPECT_EQ(server.peers().size(), 2u);
            }
        }
        return client_disconnected && server_disconnected;
    }, 5000));
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(server.peers(), std::vector<net::EnetPeer*>{second});
    // The peer object outlives its place in peers(): the pointer may still be used, but the peer
    // is no longer live, its address is back to the default and its round trip reads 0.
    EXPECT_FALSE(first->live());
    EXPECT_EQ(first->address(), net::Address{});
    EXPECT_EQ(first->round_trip(), 0u);
    first->send(Channel::kReliable, bytes_of("lost"));  // dropped, silently

    // Now: gone at once, and no disconnect event follows on this side.
    server.set_delay(0, 0);
    server.disconnect(second, true);
    // Checked before any servicing, so the peer must leave the list inside the disconnect call
    // itself.
    EXPECT_TRUE(server.peers().empty());
    bool other_side = false, event_here = false;
    // The wait ends when the client learns of the disconnect. The server is polled all along, so
    // an event on its side up to then would be caught.
    ASSERT_TRUE(testkit::service_until({&server, c.clients[1].get()}, [&] {
        for (Event e; c.clients[1]->poll(e);) other_side |= e.kind == Event::kDisconnect;
        for (Event e; server.poll(e);) event_here = true;
        return other_side;
    }, 5000));
    EXPECT_FALSE(event_here);
}

TEST(NetLink, KeepsWhatADisconnectedPeerSent) { testkit::run_in_namespace("NetLinkLeftMessages", 20); }

TEST(NetLinkLeftMessages, DISABLED_Run) {
    std::string why;
    auto c = testkit::connect_hosts(2002, 1, &why);
    ASSERT_TRUE(c.server) << why;
    net::EnetPeer* kept = c.server_side[0];
    c.client_side[0]->send(Channel::kReliable, bytes_of("one"));
    c.client_side[0]->send(Channel::kUnsequenced, bytes_of("two"));
    // Not immediate, so the two messages sent just before still go out ahead of the disconnect.
    c.clients[0]->disconnect(c.client_side[0], false);
    bool gone = false;
    // Read only once the disconnect event came.
    ASSERT_TRUE(testkit::service_until({c.server.get(), c.clients[0].get()}, [&] {
        for (Event e; c.server->poll(e);) gone |= e.kind == Event::kDisconnect && e.peer == kept;
        return gone;
    }, 5000));
    EXPECT_TRUE(c.server->peers().empty());
    std::vector<std::string> got;
    // The peer has already left peers(), yet its receive queue must still hand out what arrived
    // before the disconnect.
    for (net::Packet p; kept->receive(p);) got.push_back(text_of(p.bytes));
    // One message is reliable and the other unsequenced, so their order of arrival is not fixed.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two"}));
}

TEST(NetLink, RefusesAPortInUseAndBoundsWhatPeersMayDo) { testkit::run_in_namespace("NetLinkLimits", 30); }

TEST(NetLinkLimits, DISABLED_Run) {
    std::string error;
    auto c = testkit::connect_hosts(2002, 4, &error);
    ASSERT_TRUE(c.server) << error;
    // The first server still holds the port, so a second listen returns null and fills in the
    // message.
    EXPECT_EQ(EnetHost::listen(2002, 4, &error), nullptr);
    EXPECT_EQ(error, "Port 2002 could not be opened; another program may be using it.");

    // A message over 1 MB is dropped; what follows still arrives.
    net::EnetPeer* to_client = c.server_side[0];
    // The message is 1048577 bytes, one byte over 2^20.
    to_client->send(Channel::kReliable, net::Bytes((std::size_t(1) << 20) + 1, 7));
    to_client->send(Channel::kReliable, bytes_of("after"));
    std::vector<std::size_t> sizes;
    ASSERT_TRUE(testkit::service_until({c.server.get(), c.clients[0].get()}, [&] {
        for (net::Packet p; c.client_side[0]->receive(p);) sizes.push_back(p.bytes.size());
        return !sizes.empty();
    }, 3000));
    // 5 is the length of "after". Both messages use the reliable channel, so the big one would
    // have come first had it been sent.
    EXPECT_EQ(sizes, std::vector<std::size_t>{5});

    // Four peers from one IPv4 host are the most: a fifth is not let in.
    auto fifth = EnetHost::connect(testkit::loopback(2002), &error);
    // connect returns a host before the link is up; whether the server lets it in shows only in
    // the events below.
    ASSERT_TRUE(fifth);
    bool connected = false, refused = false;
    // The result is not checked, because running out of time without any event is also a way of
    // not being let in.
    testkit::service_until({c.server.get(), fifth.get()}, [&] {
        for (Event e; fifth->poll(e);) (e.kind == Event::kConnect ? connected : refused) = true;
        // Any connect event on the server counts, so none may be left over from the four clients
        // that connect_hosts joined.
        for (Event e; c.server->poll(e);) connected |= e.kind == Event::kConnect;
        return connected || refused;
    }, 3000);
    EXPECT_FALSE(connected);
    EXPECT_EQ(c.server->peers().size(), 4u);
}

// ---- a peer of ENet's own Python binding ------------------------------------------

const std::string kPeer = TARNEK_NET_CHECKERS "/enet_peer.py";

TEST(NetLinkPyenet, ReportsSilenceOnceAndTheNextMessageRestores) {
    if (!testkit::require_pyenet()) return;
    testkit::run_in_namespace("NetLinkSilence", 40);
}

TEST(NetLinkSilence, DISABLED_Run) {
    std::string error;
    auto server = EnetHost::listen(2002, 16, &error);
    ASSERT_TRUE(server) << error;
    const testkit::TempDir dir;
    const auto marker = dir / "interrupted";
    // The peer is a separate process. It is given the port and the path of the marker file, which
    // does not exist yet.
    testkit::Process peer(std::string(testkit::kSystemPython) + " " + kPeer + " exchange 2002 " + marker.string());

    std::vector<std::uint32_t> kinds;
    std::vector<net::Packet> got;
    net::EnetPeer* client = nullptr;
    bool answered = false, said_bye = false;
    const bool ended = testkit::service_until({server.get()}, [&] {
        for (Event e; server->poll(e);) {
            kinds.push_back(e.kind);
            client = e.peer;
            // Writing the marker tells the peer process, which knows its path, that its silence
            // has been noticed.
            if (e.kind == Event::kInterrupted) dir.write("interrupted", std::string_view("1"));
        }
        if (client) {
            for (net::Packet p; client->receive(p);) got.push_back(p);
        }
        // The answers wait for all twenty opening messages, and the flag keeps them from being
        // sent again in later passes while the count stays at 20.
        if (client && !answered && got.size() == 20) {
            for (int i = 0; i < 10; ++i) client->send(Channel::kReliable, bytes_of("R" + std::to_string(i)));
            for (int i = 0; i < 10; ++i) client->send(Channel::kUnsequenced, bytes_of("U" + std::to_string(i)));
            answered = true;
        }
        // "back" is the message that follows the silence. The reply goes out once, though "back"
        // stays the last entry in later passes.
        if (client && !said_bye && !got.empty() && text_of(got.back().bytes) == "back") {
            client->send(Channel::kReliable, bytes_of("bye"));
            said_bye = true;
        }
        return !peer.running();
    }, 35000);
    ASSERT_TRUE(ended) << "the peer did not end";
    // The peer process may exit before the server has handled its disconnect, so one more round of
    // servicing and polling collects the remaining events.
    server->service();
    for (Event e; server->poll(e);) kinds.push_back(e.kind);
    EXPECT_EQ(peer.wait(0), 0) << peer.out() << peer.err();

    // The whole list is compared, so a second report of the same silence or a missing restore
    // fails too.
    EXPECT_EQ(kinds, (std::vector<std::uint32_t>{Event::kConnect, Event::kInterrupted, Event::kRestored,
                                                  Event::kDisconnect}))
        << peer.out();
    ASSERT_EQ(got.size(), 21u);
    std::vector<std::string> reliable, unsequenced;
    // The first twenty messages may mix the two channels. The reliable ones are compared as they
    // arrived, to check their order, while the unsequenced ones are sorted first.
    for (std::size_t i = 0; i < 20; ++i)
        (got[i].channel == Channel::kReliable ? reliable : unsequenced).push_back(text_of(got[i].bytes));
    EXPECT_EQ(reliable, (std::vector<std::string>{"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9"}));
    std::sort(unsequenced.begin(), unsequenced.end());
    EXPECT_EQ(unsequenced, (std::vector<std::string>{"u0", "u1", "u2", "u3", "u4", "u5", "u6", "u7", "u8", "u9"}));
    EXPECT_EQ(text_of(got[20].bytes), "back");
    EXPECT_EQ(got[20].channel, Channel::kReliable);
    // What the peer read: the reliable ones in order on channel 0, every
    // unsequenced one on channel 1.
    EXPECT_NE(peer.out().find("reliable 0 R0 R1 R2 R3 R4 R5 R6 R7 R8 R9\n"), std::string::npos) << peer.out();
    EXPECT_NE(peer.out().find("unsequenced 1 U0 U1 U2 U3 U4 U5 U6 U7 U8 U9\n"), std::string::npos) << peer.out();
}

TEST(NetLinkPyenet, HoldsEveryMessageForTheDelayAndKeepsReliableOrder) {
    if (!testkit::require_pyenet()) return;
    testkit::run_in_namespace("NetLinkPyenetDelay", 30);
}

TEST(NetLinkPyenetDelay, DISABLED_Run) {
    std::string error;
    auto server = EnetHost::listen(2002, 16, &error);
    ASSERT_TRUE(server) << error;
    server->set_delay(100, 30);
    testkit::Process peer(std::string(testkit::kSystemPython) + " " + kPeer + " echo 2002");

    net::EnetPeer* client = nullptr;
    // Both maps are keyed by the message text, so each echo can be paired with the time its
    // message was sent.
    std::map<std::string, std::uint32_t> sent_at, echoed_at;
    std::vector<std::string> reliable_echoes;
    int frames = 0;
    std::uint32_t last_frame = 0;
    const bool ended = testkit::service_until({server.get()}, [&] {
        const std::uint32_t now = net::now_ms();
        for (Event e; server->poll(e);)
            if (e.kind == Event::kConnect) client = e.peer;
        // Nothing can be sent before the peer has connected; if its process has already ended, the
        // wait stops here.
        if (!client) return !peer.running();
        // Five frames 20 ms apart, four reliable and two unsequenced
        // messages in each, then the end.
        if (frames < 6 && now - last_frame >= 20) {
            last_frame = now;
            // Frames 0 to 4 send six messages each. Frame 5 sends none of them, only the closing
            // "end".
            for (int i = 0; i < (frames < 5 ? 6 : 0); ++i) {
                const int n = frames * 6 + i;
                // Starting at 100 keeps the numbers three digits long, from R100 to U129, so that
                // text order equals sending order. Plain numbers would put "R12" before "R2" and
                // upset the sorted check below.
                const std::string m = (i < 4 ? "R" : "U") + std::to_string(100 + n);
                sent_at[m] = now;
                client->send(i < 4 ? Channel::kReliable : Channel::kUnsequenced, bytes_of(m));
            }
            if (frames == 5) client->send(Channel::kReliable, bytes_of("end"));
            ++frames;
        }
        for (net::Packet p; client->receive(p);) {
            // The echo has one character in front of the original text, which is cut off here. An
            // empty message would make substr throw.
            const std::string echo = text_of(p.bytes).substr(1);
            echoed_at[echo] = now;
            // Only echoes of the R messages enter the ordered list, so an echo of "end" or of an
            // unsequenced message does not disturb it.
            if (echo[0] == 'R') reliable_echoes.push_back(echo);
        }
        return !peer.running();
    }, 25000);
    ASSERT_TRUE(ended) << "the peer did not end";
    EXPECT_EQ(peer.wait(0), 0) << peer.out() << peer.err();
    // Five frames of six messages give 30 different texts; a text used twice would leave fewer
    // entries.
    ASSERT_EQ(sent_at.size(), 30u);
    for (const auto& [m, t] : sent_at) {
        SCOPED_TRACE(m);
        ASSERT_TRUE(echoed_at.count(m));
        // The variation must not bring a hold below the fixed 100 ms. The time measured also
        // includes the way there and back, so it can only be longer.
        EXPECT_GE(echoed_at[m] - t, 100u);  // held at least the delay
        EXPECT_LT(echoed_at[m] - t, 3000u);
    }
    EXPECT_TRUE(std::is_sorted(reliable_echoes.begin(), reliable_echoes.end()));
    // Five frames with four reliable messages each. The count matters because a shortened list
    // could still be sorted.
    EXPECT_EQ(reliable_echoes.size(), 20u);
}

}  // namespace
