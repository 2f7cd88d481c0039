/*
 * Checks LAN discovery at three levels: the query and answer datagrams as plain bytes, a Discovery
 * talking to ENet hosts and raw sockets on loopback, and a query broadcast between two network
 * namespaces. Bodies that open sockets are called DISABLED_Run, so GoogleTest skips them by
 * default; a test in the LanDiscovery suite launches each one by its suite name, in a namespace or
 * as a child process. A server answers only while its host is serviced, so the socket tests
 * alternate between sending queries and servicing hosts while draining replies.
 */
#include "game/net/lan_discovery.h"

#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "game/net/server_info.h"
#include "testkit/command.h"
#include "testkit/net_tests.h"
#include "testkit/require_tool.h"

namespace {

using net::Discovery;

// Takes the characters only, without a terminating zero, so the sizes of expected datagrams count
// just the text.
net::Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Lays out an answer by hand, so read_answer is tested against bytes that answer_datagram did not
// make: the magic, the sequence low byte first, then the block. answer(5, "x") is T N K R 5 0 0 0
// x, nine bytes.
net::Bytes answer(std::uint32_t sequence, std::string_view information) {
    net::Bytes a = bytes_of("TNKR");
    for (int shift = 0; shift < 32; shift += 8) a.push_back(std::uint8_t(sequence >> shift));
    a.insert(a.end(), information.begin(), information.end());
    return a;
}

// ---- the datagrams --------------------------------------------------------------

TEST(LanQuery, IsNineBytesWithTheSequenceLittleEndian) {
    // Four different sequence bytes make a wrong byte order show; the 1 before them is the
    // version.
    const net::Bytes expected = {'T', 'N', 'K', 'Q', 1, 0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(net::query_datagram(0x04030201), expected);
}

TEST(LanQuery, IsRecognisedByItsMagicAndLengthOnly) {
    // Nine bytes is a minimum, and the version byte is not looked at. The answer here is also nine
    // bytes long, so only its magic can rule it out.
    const struct {
        const char* name;
        net::Bytes datagram;
        bool query;
    } cases[] = {
        {"version 1", net::query_datagram(5), true},
        {"version 2", {'T', 'N', 'K', 'Q', 2, 5, 0, 0, 0}, true},
        {"trailing bytes", {'T', 'N', 'K', 'Q', 1, 5, 0, 0, 0, 'x', 'y'}, true},
        {"eight bytes", {'T', 'N', 'K', 'Q', 1, 5, 0, 0}, false},
        {"an answer", answer(5, "x"), false},
        {"lower case", {'t', 'n', 'k', 'q', 1, 5, 0, 0, 0}, false},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(net::is_query(c.datagram), c.query);
    }
}

TEST(LanAnswer, CopiesTheQuerysSequenceBytesAndAppendsTheBlock) {
    // Neither the version 2 nor the trailing 'z' may reach the answer. The sequence moves from
    // offset 5 to offset 4, because an answer has no version byte.
    const net::Bytes query = {'T', 'N', 'K', 'Q', 2, 0xAA, 0xBB, 0xCC, 0xDD, 'z'};
    const net::Bytes block = bytes_of("info");
    const net::Bytes expected = {'T', 'N', 'K', 'R', 0xAA, 0xBB, 0xCC, 0xDD, 'i', 'n', 'f', 'o'};
    EXPECT_EQ(net::answer_datagram(query, block), expected);
}

TEST(LanAnswer, MatchesAPendingQueryAndMeasuresTheRoundTrip) {
    // Each entry is a sequence and its send time, read below with the clock at 400. Sequence 5 is
    // pending twice and the first entry wins: 400 - 100 = 300, not 200. Sequence 6 gives 400 - 150
    // = 250.
    const std::vector<Discovery::Pending> pending = {{5, 100}, {6, 150}, {5, 200}};
    const struct {
        const char* name;
        net::Bytes datagram;
        bool match;
        std::uint32_t round_trip;
        std::string information;
    } cases[] = {
        {"the oldest query of its sequence", answer(5, "block"), true, 300, "block"},
        {"another", answer(6, ""), true, 250, ""},
        {"exactly eight bytes", answer(6, ""), true, 250, ""},
        {"no such query", answer(7, "block"), false, 0, ""},
        {"seven bytes", {'T', 'N', 'K', 'R', 5, 0, 0}, false, 0, ""},
        {"a query", net::query_datagram(5), false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t round_trip = 0;
        // Starts with old content, so an answer with an empty block has to replace it, not leave
        // it or append to it.
        net::Bytes information = bytes_of("old");
        EXPECT_EQ(net::read_answer(c.datagram, pending, 400, round_trip, information), c.match);
        if (!c.match) continue;
        EXPECT_EQ(round_trip, c.round_trip);
        EXPECT_EQ(information, bytes_of(c.information));
    }
    // The network clock wraps: the round trip is a 32-bit difference.
    std::uint32_t round_trip = 0;
    net::Bytes information;
    // Sent 16 before the wrap and read 16 after it: 0x10 - 0xFFFFFFF0 is 0x20 in 32 bits.
    EXPECT_TRUE(net::read_answer(answer(9, ""), {{9, 0xFFFFFFF0u}}, 0x10, round_trip, information));
    EXPECT_EQ(round_trip, 0x20u);
}

// The hook on a host that is not in the table: queries are swallowed and
// nothing is sent; anything else goes on to ENet.
TEST(LanAnswer, TheHookSwallowsQueriesOnlyAndLeavesTheRestToEnet) {
    // The result follows ENet's intercept convention: 1 means the datagram is consumed, 0 lets
    // ENet parse it as its own protocol.
    const struct {
        const char* name;
        net::Bytes datagram;
        int result;
    } cases[] = {
        {"a query", net::query_datagram(1), 1},
        {"a query with more", {'T', 'N', 'K', 'Q', 2, 1, 0, 0, 0, 9, 9}, 1},
        {"eight bytes of TNKQ", {'T', 'N', 'K', 'Q', 1, 1, 0, 0}, 0},
        {"protocol traffic", {0x80, 0x00, 0x12, 0x34, 0, 0, 0, 0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the fields set here are filled in; the socket of -1 means there is nothing real to
        // send on. ENet's receivedData is not const, hence the cast on the table's bytes.
        ENetHost host{};
        host.socket = -1;
        host.receivedData = const_cast<std::uint8_t*>(c.datagram.data());
        host.receivedDataLength = c.datagram.size();
        EXPECT_EQ(net::answer_query(&host, nullptr), c.result);
    }
}

// ---- with sockets, in a namespace of its own --------------------------------------

// A UDP socket of the test's own on 127.0.0.1 (no ENet), closed with it.
class RawSocket {
public:
    // Binds to port 0, so the kernel picks a free port, and getsockname then reads back which one.
    // Several of these sockets can therefore live side by side.
    RawSocket() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t n = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
    }
    ~RawSocket() { close(fd_); }
    std::uint16_t port() const { return port_; }
    void send_to(std::uint16_t port, const net::Bytes& bytes) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        // UDP sends a datagram whole or fails, so any other count is an error.
        EXPECT_EQ(sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  ssize_t(bytes.size()));
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Every reply that comes within `ms` while the hosts are serviced.
std::vector<Discovery::Reply> replies(Discovery& d, const std::vector<net::EnetHost*>& hosts, int ms) {
    // The condition never holds, so the wait runs its full length and late or repeated replies are
    // collected too. An empty result thus means silence for all of `ms`. With no hosts given, only
    // the Discovery's own socket is read.
    std::vector<Discovery::Reply> got;
    testkit::service_until(hosts, [] { return false; }, ms, [&] {
        for (Discovery::Reply r; d.receive(r);) got.push_back(r);
    });
    return got;
}

// The string must match the suite name of the DISABLED_Run test below. That test uses fixed ports,
// which a namespace of its own keeps apart from other programs.
TEST(LanDiscovery, FindsItsOwnServerAndOnlyServersThatAnswer) {
    testkit::run_in_namespace("LanDiscoveryOwnServer", 20);
}

TEST(LanDiscoveryOwnServer, DISABLED_Run) {
    std::string error;
    auto server = net::EnetHost::listen(2002, 16, &error);
    ASSERT_TRUE(server) << error;
    // The answer provider gets a pointer to this session, so keep it alive while the server is
    // being serviced.
    const testkit::HostedSession hosted("Duel", 2, 4);
    game::NetOptions options;
    options.server_name = "Den";
    // The 0xAB (first byte of the data hash) and the 77 (session id) are markers that are read
    // back from the decoded reply below.
    server->set_lan_answer(testkit::lan_answer(options, {0xAB}, &hosted.session, *server, 77));
    Discovery d;
    ASSERT_TRUE(d.has_socket());
    EXPECT_NE(d.port(), 0);

    // One query to the broadcast address, one to this machine; only the
    // latter comes back here.
    d.query_broadcast(2002);
    ASSERT_EQ(d.pending().size(), 2u);
    // Sequences start at 1 and rise with each datagram sent, not with each call; the window test
    // below counts on this too.
    EXPECT_EQ(d.pending()[0].sequence, 1u);
    EXPECT_EQ(d.pending()[1].sequence, 2u);
    const auto got = replies(d, {server.get()}, 500);
    ASSERT_FALSE(got.empty());
    for (const auto& reply : got) {
        EXPECT_EQ(reply.from, testkit::loopback(2002));
        // The wait is 500, so a real round trip stays under 1000, while a subtraction the wrong
        // way round would wrap to a huge unsigned value.
        EXPECT_LT(reply.round_trip, 1000u);
        game::NetServerInfo info;
        ASSERT_TRUE(game::decode_server_info(reply.information, info));
        EXPECT_EQ(info.server_name, "Den");
        EXPECT_EQ(info.match, "Duel");
        EXPECT_EQ(info.clients, 2);
        EXPECT_EQ(info.max_clients, 4);
        EXPECT_EQ(info.port, 2002);
        EXPECT_EQ(info.session_id, 77u);
        EXPECT_EQ(info.data_hash[0], 0xAB);
    }

    // A server without a provider swallows the query and stays a working
    // host: a client still connects.
    auto quiet = net::EnetHost::listen(2003, 16, &error);
    ASSERT_TRUE(quiet) << error;
    d.query(testkit::loopback(2003));
    EXPECT_TRUE(replies(d, {quiet.get()}, 300).empty());
    auto client = net::EnetHost::connect(testkit::loopback(2003), &error);
    ASSERT_TRUE(client) << error;
    bool connected = false;
    // The handshake needs both ends serviced, so the client is in the list although only the
    // server's events are polled.
    EXPECT_TRUE(testkit::service_until({quiet.get(), client.get()}, [&] {
        for (net::EnetHost::Event e; quiet->poll(e);) connected |= e.kind == net::EnetHost::Event::kConnect;
        return connected;
    }, 3000));

    // A destroyed server answers no more.
    server.reset();
    d.query(testkit::loopback(2002));
    EXPECT_TRUE(replies(d, {}, 300).empty());
}

TEST(LanDiscovery, MatchesAnswersToItsLast64Queries) { testkit::run_in_namespace("LanDiscoveryWindow", 20); }

TEST(LanDiscoveryWindow, DISABLED_Run) {
    Discovery d;
    ASSERT_TRUE(d.has_socket());
    const RawSocket nobody;  // where the queries go: nothing answers there
    // One query more than the window holds: sequence 1 drops out, leaving 2 to 65.
    for (int i = 0; i < 65; ++i) d.send_to(testkit::loopback(0).host, nobody.port());
    ASSERT_EQ(d.pending().size(), Discovery::kPendingLimit);
    EXPECT_EQ(d.pending().front().sequence, 2u);
    EXPECT_EQ(d.pending().back().sequence, 65u);

    // Three servers answer one query, one of them twice; the answer to the
    // query that left the window, a foreign datagram and a short one are
    // skipped.
    const RawSocket a, b, c;
    // Seven datagrams go out and four count: sequence 1 is no longer pending, the garbage has the
    // wrong magic, and the third skipped one has the right magic but only seven bytes.
    a.send_to(d.port(), answer(1, "too late"));
    a.send_to(d.port(), bytes_of("GARBAGE DATAGRAM"));
    b.send_to(d.port(), answer(2, "b"));
    a.send_to(d.port(), {'T', 'N', 'K', 'R', 2, 0, 0});
    // An empty block still makes a valid reply, since eight bytes are enough.
    c.send_to(d.port(), answer(2, ""));
    a.send_to(d.port(), answer(2, "a"));
    a.send_to(d.port(), answer(2, "a"));
    std::vector<Discovery::Reply> got = replies(d, {}, 300);
    ASSERT_EQ(got.size(), 4u);
    // Replies come in the order sent. An answer does not use up its pending query, so sequence 2
    // matches four times, and the repeat from `a` is reported again, not merged.
    const std::uint16_t from[] = {b.port(), c.port(), a.port(), a.port()};
    const char* information[] = {"b", "", "a", "a"};
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].from, testkit::loopback(from[i]));
        EXPECT_EQ(got[i].information, bytes_of(information[i]));
        EXPECT_LT(got[i].round_trip, 1000u);
    }
}

// ---- an independent client ----------------------------------------------------------

TEST(LanDiscovery, AnswersAnIndependentClientFromTheGamePort) {
    if (!testkit::require_tool("python3")) return;
    testkit::run_in_namespace("LanDiscoveryPython", 30);
}

TEST(LanDiscoveryPython, DISABLED_Run) {
    std::string error;
    auto server = net::EnetHost::listen(2002, 16, &error);
    ASSERT_TRUE(server) << error;
    const testkit::HostedSession hosted("Duel", 2, 4, true);
    // All sixteen bytes differ, so a shifted or reordered hash would not match the hex text given
    // to the client.
    const qb::Md5Digest hash = {0x0A, 0x1B, 0x2C, 0x3D, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    game::NetOptions options;  // no server name: the default is announced
    options.server_password = "secret";
    server->set_lan_answer(testkit::lan_answer(options, hash, &hosted.session, *server, 0xC0FFEE));
    // The arguments repeat what the server should announce, with the session id in decimal
    // (0xC0FFEE is 12648430).
    testkit::Process client("python3 " + testkit::shell_quote(TARNEK_NET_CHECKERS "/lan_client.py") +
                            " 2002 'Zorvalindrest Server' Duel 2 4 1 1 " + std::to_string(0xC0FFEE) +
                            " 0a1b2c3d0405060708090a0b0c0d0e0f");
    // The client is a separate process that needs answers while it runs, so the server is serviced
    // until it exits; a blocking wait here would leave its queries unanswered.
    ASSERT_TRUE(testkit::service_until({server.get()}, [&] { return !client.running(); }, 20000));
    EXPECT_EQ(client.wait(0), 0) << client.out() << client.err();
    EXPECT_EQ(client.out(), "ok version 1\nok version 2\nok trailing bytes\nok 8 bytes\nok burst\n");
    // Nothing reached ENet as a connection.
    net::EnetHost::Event e;
    // Any event left on the host would mean a query had got past the hook into ENet's protocol.
    EXPECT_FALSE(server->poll(e));
}

// ---- across two namespaces ------------------------------------------------------------

TEST(LanDiscovery, FindsAServerInAnotherNamespaceByBroadcast) {
    if (!testkit::require_network_namespaces() || !testkit::require_tool("tshark")) return;
    const testkit::VethPair pair;
    ASSERT_TRUE(pair.ok()) << pair.error();
    const testkit::TempDir dir;
    // The server child runs until this file exists; its path is handed over in TARNEK_NET_STOP.
    const auto stop = dir / "stop";

    // What reaches the server's side on the game port, dissected apart.
    testkit::Process capture(pair.exec(0) + " tshark -l -n -i " + pair.device(0) +
                             " -f 'udp dst port 2002' -c 1 -a duration:20 -T fields -e ip.dst -e udp.dstport"
                             " -e udp.length -e data.data");
    // Waits up to 10 s (200 times 50 ms) for tshark to report that it is listening. The capture
    // ends after one packet, so starting the client sooner could lose the first query.
    for (int i = 0; i < 200 && capture.err().find("Capturing on") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(capture.err().find("Capturing on"), std::string::npos) << capture.err();

    auto server = testkit::start_child(pair, 0, "LanBroadcastServer", "TARNEK_NET_STOP=" + stop.string());
    auto client = testkit::start_child(pair, 1, "LanBroadcastClient");
    EXPECT_EQ(client->wait(20000), 0) << client->out() << client->err();
    // Written only once the client is done, because the server has to keep answering until then.
    dir.write("stop", std::string_view("1"));
    EXPECT_EQ(server->wait(10000), 0) << server->out() << server->err();
    // GoogleTest also exits with 0 when a filter matches no test, so the exit codes alone do not
    // prove that the children ran anything.
    EXPECT_TRUE(testkit::ran_one_test(client->out())) << client->out();
    EXPECT_TRUE(testkit::ran_one_test(server->out())) << server->out();
    EXPECT_EQ(capture.wait(10000), 0) << capture.err();
    // The first query that crossed: to the broadcast address, 9 bytes, version 1.
    const std::string line = capture.out();
    // The nested finds reach the third tab, which keeps the first three fields. The UDP length is
    // 17: 8 bytes of header and 9 of query.
    EXPECT_EQ(line.substr(0, line.find('\t', line.find('\t', line.find('\t') + 1) + 1)), "255.255.255.255\t2002\t17")
        << line;
    // The leading tab ties the match to the start of the payload field: T N K Q in hex, then
    // version 1.
    EXPECT_NE(line.find("\t544e4b5101"), std::string::npos) << line;
}

TEST(LanBroadcastServer, DISABLED_Run) {
    const char* stop = std::getenv("TARNEK_NET_STOP");
    ASSERT_TRUE(stop);
    std::string error;
    auto server = net::EnetHost::listen(2002, 16, &error);
    ASSERT_TRUE(server) << error;
    const testkit::HostedSession hosted("Duel", 1, 2);
    game::NetOptions options;
    options.server_name = "Across";
    server->set_lan_answer(testkit::lan_answer(options, {}, &hosted.session, *server, 5));
    // Reaching the 25 s limit fails the test. It is longer than the 20 s the parent gives the
    // client, so the server does not give up first.
    EXPECT_TRUE(testkit::service_until({server.get()}, [&] { return std::filesystem::exists(stop); }, 25000));
}

TEST(LanBroadcastClient, DISABLED_Run) {
    Discovery d;
    ASSERT_TRUE(d.has_socket());
    net::Address server;
    ASSERT_TRUE(net::resolve("127.0.1.1", 2002, server, nullptr, true));
    // At most 30 rounds of 500 ms, 15 s in all, which fits in the parent's 20 s. Repeating matters
    // because the server child may not be listening yet when the first queries go out.
    std::vector<Discovery::Reply> got;
    // A query every half second until the other side answers.
    for (int round = 0; round < 30 && got.empty(); ++round) {
        d.query_broadcast(2002);
        for (Discovery::Reply r : replies(d, {}, 500))
            if (r.from == server) got.push_back(r);
    }
    ASSERT_FALSE(got.empty());
    game::NetServerInfo info;
    ASSERT_TRUE(game::decode_server_info(got[0].information, info));
    EXPECT_EQ(info.server_name, "Across");
    EXPECT_EQ(info.match, "Duel");
    EXPECT_EQ(info.clients, 1);
    EXPECT_EQ(info.port, 2002);
}

}  // namespace
