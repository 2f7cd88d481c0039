// The network link against ENet used bare, and the data hash against
// coreutils md5sum. Every peer runs in the same run, interleaved with ours.
//
// ServiceSixteenIdlePeers: one call of EnetHost::service on a server with 16
//   connected, idle clients (ms_per_call: at most 0.2), beside the same
//   servicing of a bare ENet server with 16 bare clients (ratio).
// DataHashAgainstMd5sum: game::net_data_hash over 64 MiB of objects files
//   (MB_per_s) against md5sum over the same files (speed_ratio: ours over
//   md5sum's, at least 0.9).
// RoundTrip32Bytes: a 32-byte reliable message sent by a client host and
//   echoed by the server, over 127.0.0.1, against the same exchange between
//   bare ENet hosts (ratio: at most 1.2).
// ServerFrameFifteenIdlePeers: one NetGame::update of a hosting server with
//   15 admitted, idle pyenet clients (ms_per_frame: at most 1), beside the
//   bare ENet server's service loop with 15 bare clients.
// ConnectToGranted: a client NetGame from join to its client session over
//   127.0.0.1 (ms_per_join: at most 50), beside a bare ENet connect.
//
// The run moves itself into a network namespace of its own first (unshare,
// as root) so the hosts' ports open on no interface of the machine.
#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "game/net/enet_link.h"
#include "net_namespace.h"
#include "game/net/net_game.h"
#include "game/session/session_life.h"
#include "game/world/world.h"
#include "game/net/server_info.h"
#include "testkit/command.h"
#include "testkit/memory_world.h"
#include "testkit/net_kit.h"
#include "testkit/objects_builder.h"
#include "testkit/packed_contents.h"
#include "testkit/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

using bench_net::isolated;

// ---- bare ENet --------------------------------------------------------------------

struct BareHost {
    ENetHost* host = nullptr;
    std::vector<ENetPeer*> peers;
    BareHost() = default;
    BareHost(BareHost&& other) noexcept : host(std::exchange(other.host, nullptr)), peers(std::move(other.peers)) {}
    BareHost& operator=(BareHost&&) = delete;
    ~BareHost() {
        if (host) enet_host_destroy(host);
    }
    // One frame's servicing; received packets go to `on_receive`.
    template <class OnReceive>
    void service(OnReceive&& on_receive) {
        ENetEvent e;
        while (enet_host_service(host, &e, 0) > 0) {
            if (e.type == ENET_EVENT_TYPE_CONNECT) peers.push_back(e.peer);
            if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                on_receive(e.peer, e.packet);
                enet_packet_destroy(e.packet);
            }
        }
        enet_host_flush(host);
    }
    void service() {
        service([](ENetPeer*, ENetPacket*) {});
    }
};

ENetAddress bare_loopback(std::uint16_t port) {
    ENetAddress a{0, port};
    enet_address_set_host_ip(&a, "127.0.0.1");
    return a;
}

// A bare server on `port` and `n` bare clients connected to it.
bool bare_connect(BareHost& server, std::vector<BareHost>& clients, std::uint16_t port, std::size_t n) {
    net::network_started();
    const ENetAddress any{ENET_HOST_ANY, port};
    server.host = enet_host_create(&any, 16, 2, 0, 0);
    if (!server.host) return false;
    clients.resize(n);
    const ENetAddress to = bare_loopback(port);
    for (BareHost& c : clients) {
        c.host = enet_host_create(nullptr, 1, 2, 0, 0);
        if (!c.host || !enet_host_connect(c.host, &to, 2, 0)) return false;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        server.service();
        std::size_t connected = 0;
        for (BareHost& c : clients) {
            c.service();
            connected += c.peers.size();
        }
        if (server.peers.size() == n && connected == n) return true;
    }
    return false;
}

// ---- the service loop -------------------------------------------------------------

void ServiceSixteenIdlePeers(benchmark::State& state) {
    if (!isolated(state)) return;
    std::string error;
    // All sixteen come from 127.0.0.1, four times what a host lets in.
    testkit::ConnectedHosts ours =
        testkit::connect_hosts(2002, 16, &error, [](net::EnetHost& h) { h.enet()->duplicatePeers = 16; });
    BareHost bare;
    std::vector<BareHost> bare_clients;
    if (!ours.server || !bare_connect(bare, bare_clients, 2003, 16)) {
        state.SkipWithError(("cannot connect: " + error).c_str());
        return;
    }
    double ours_s = 0, bare_s = 0;
    std::int64_t calls = 0;
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) {
            const auto t0 = Clock::now();
            ours.server->service();
            const auto t1 = Clock::now();
            bare.service();
            const auto t2 = Clock::now();
            ours_s += std::chrono::duration<double>(t1 - t0).count();
            bare_s += std::chrono::duration<double>(t2 - t1).count();
        }
        calls += 64;
        // The clients answer ENet's pings, outside the measure.
        for (auto& c : ours.clients) c->service();
        for (BareHost& c : bare_clients) c.service();
    }
    state.counters["ms_per_call"] = ours_s * 1e3 / double(calls);
    state.counters["bare_ms_per_call"] = bare_s * 1e3 / double(calls);
    state.counters["ratio"] = ours_s / bare_s;
    state.counters["within_budget"] = ours_s * 1e3 / double(calls) <= 0.2;
}
BENCHMARK(ServiceSixteenIdlePeers)->Unit(benchmark::kMillisecond)->Iterations(2000);

// ---- the data hash ----------------------------------------------------------------

struct HashInput {
    testkit::TempDir dir;
    testkit::WorldFiles files;
    std::string command;
    std::size_t bytes = 0;

    HashInput() {
        // Four files of 256 objects of 64 KiB: scripts and descriptions,
        // nothing the hash leaves out.
        command = "md5sum";
        for (int f = 0; f < 4; ++f) {
            testkit::ObjectsBuilder b(0x10000u * std::uint32_t(f + 1));
            for (int i = 0; i < 256; ++i)
                b.add("Object " + std::to_string(i), i % 2 ? "Behavior" : "Description\\Rules")
                    .contents(testkit::mixed_sample(64 << 10, std::uint32_t(f * 256 + i + 1)));
            const std::string stem = "Data" + std::to_string(f);
            files.emplace_back(stem, b.bytes());
            bytes += files.back().second.size();
            command += " " + testkit::shell_quote(dir.write(stem + ".QBObjects", files.back().second).string());
        }
        command += " > /dev/null";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "md5sum failed\n");  // warms the cache
    }
};

void DataHashAgainstMd5sum(benchmark::State& state) {
    static const HashInput in;
    const testkit::MemoryWorld world(in.files);
    double ours = 0, tool = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(game::net_data_hash(*world));
        ours += seconds_since(t0);
        t0 = Clock::now();
        if (std::system(in.command.c_str()) != 0) state.SkipWithError("md5sum failed");
        tool += seconds_since(t0);
    }
    const double n = double(state.iterations());
    state.counters["MB_per_s"] = double(in.bytes) * n / ours / 1e6;
    state.counters["md5sum_MB_per_s"] = double(in.bytes) * n / tool / 1e6;
    state.counters["speed_ratio"] = tool / ours;
    state.counters["within_budget"] = tool / ours >= 0.9;
}
BENCHMARK(DataHashAgainstMd5sum)->Unit(benchmark::kMillisecond)->Iterations(10);

// ---- a round trip ----------------------------------------------------------------

// One 32-byte message there and back, each side servicing its host once per
// frame, reading and answering in between, and servicing once more.
double our_round_trip(testkit::ConnectedHosts& c, const net::Bytes& message) {
    net::EnetHost& server = *c.server;
    net::EnetHost& client = *c.clients[0];
    net::EnetPeer* to_server = c.client_side[0];
    net::EnetPeer* to_client = c.server_side[0];
    const auto t0 = Clock::now();
    to_server->send(net::Channel::kReliable, message);
    client.service();
    for (int spins = 0; spins < 10000000; ++spins) {
        server.service();
        for (net::Packet p; to_client->receive(p);) to_client->send(net::Channel::kReliable, std::move(p.bytes));
        server.service();
        client.service();
        net::Packet back;
        if (to_server->receive(back)) return seconds_since(t0);
    }
    return seconds_since(t0);
}

double bare_round_trip(BareHost& server, BareHost& client, const net::Bytes& message) {
    const auto t0 = Clock::now();
    enet_peer_send(client.peers[0], 0, enet_packet_create(message.data(), message.size(), ENET_PACKET_FLAG_RELIABLE));
    client.service();
    bool back = false;
    for (int spins = 0; spins < 10000000 && !back; ++spins) {
        server.service([](ENetPeer* peer, ENetPacket* p) {
            enet_peer_send(peer, 0, enet_packet_create(p->data, p->dataLength, ENET_PACKET_FLAG_RELIABLE));
        });
        server.service();
        client.service([&](ENetPeer*, ENetPacket*) { back = true; });
    }
    return seconds_since(t0);
}

void RoundTrip32Bytes(benchmark::State& state) {
    if (!isolated(state)) return;
    std::string error;
    testkit::ConnectedHosts ours = testkit::connect_hosts(2004, 1, &error);
    BareHost bare;
    std::vector<BareHost> bare_clients;
    if (!ours.server || !bare_connect(bare, bare_clients, 2005, 1)) {
        state.SkipWithError(("cannot connect: " + error).c_str());
        return;
    }
    const net::Bytes message(32, 0x5A);
    double ours_s = 0, bare_s = 0;
    for (auto _ : state) {
        ours_s += our_round_trip(ours, message);
        bare_s += bare_round_trip(bare, bare_clients[0], message);
    }
    const double n = double(state.iterations());
    state.counters["us_per_round_trip"] = ours_s * 1e6 / n;
    state.counters["bare_us_per_round_trip"] = bare_s * 1e6 / n;
    state.counters["ratio"] = ours_s / bare_s;
    state.counters["within_budget"] = ours_s / bare_s <= 1.2;
}
BENCHMARK(RoundTrip32Bytes)->Unit(benchmark::kMillisecond)->Iterations(2000);

// ---- the network game -----------------------------------------------------------

void ServerFrameFifteenIdlePeers(benchmark::State& state) {
    if (!isolated(state)) return;
    testkit::ServedWorld served(true, 16);
    game::NetGame game(*served.world);
    game::NetOptions options;
    options.port = 2006;
    std::string error;
    if (!game.host(*served.session, options, &error)) return state.SkipWithError(error.c_str());
    game.link()->enet()->duplicatePeers = 16;  // every peer comes from 127.0.0.1
    testkit::Process peers(std::string(testkit::kSystemPython) + " " TARNEK_NET_CHECKERS "/lobby_client.py idle 2006 " +
                           testkit::hex(game.data_hash()) + " 15 60");
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (game.clients().size() < 15 && peers.running() && Clock::now() < deadline) game.update();
    BareHost bare;
    std::vector<BareHost> bare_clients;
    if (game.clients().size() < 15 || !bare_connect(bare, bare_clients, 2007, 15))
        return state.SkipWithError(("the peers did not join: " + peers.out() + peers.err()).c_str());
    double ours_s = 0, bare_s = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        game.update();
        const auto t1 = Clock::now();
        bare.service();
        const auto t2 = Clock::now();
        ours_s += std::chrono::duration<double>(t1 - t0).count();
        bare_s += std::chrono::duration<double>(t2 - t1).count();
        for (BareHost& c : bare_clients) c.service();
    }
    const double n = double(state.iterations());
    state.counters["ms_per_frame"] = ours_s * 1e3 / n;
    state.counters["bare_ms_per_call"] = bare_s * 1e3 / n;
    state.counters["ratio"] = ours_s / bare_s;
    state.counters["within_budget"] = ours_s * 1e3 / n <= 1.0;
}
BENCHMARK(ServerFrameFifteenIdlePeers)->Unit(benchmark::kMillisecond)->Iterations(3000);

void ConnectToGranted(benchmark::State& state) {
    if (!isolated(state)) return;
    testkit::ServedWorld served(true, 100000);
    const std::unique_ptr<game::World> client_world = testkit::make_world(served.folder);
    game::NetGame server(*served.world);
    game::NetGame client(*client_world);
    game::NetOptions options;
    options.port = 2008;
    std::string error;
    if (!server.host(*served.session, options, &error)) return state.SkipWithError(error.c_str());
    server.link()->enet()->duplicatePeers = 16;
    BareHost bare;
    std::vector<BareHost> unused;
    if (!bare_connect(bare, unused, 2009, 0)) return state.SkipWithError("no bare server");
    const ENetAddress to = bare_loopback(2009);
    double ours_s = 0, bare_s = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        client.close();
        if (!client.join("127.0.0.1:2008", options, &error)) return state.SkipWithError(error.c_str());
        while (client.state() == game::NetGame::kJoining && seconds_since(t0) < 5) {
            client.update();
            server.update();
        }
        ours_s += seconds_since(t0);
        if (client.state() != game::NetGame::kJoined) return state.SkipWithError("the join was not granted");
        client.close();
        game::destroy_all_sessions(*client_world);
        for (int i = 0; i < 20; ++i) server.update();

        BareHost one;
        one.host = enet_host_create(nullptr, 1, 2, 0, 0);
        t0 = Clock::now();
        if (!one.host || !enet_host_connect(one.host, &to, 2, 0)) return state.SkipWithError("no bare client");
        while (one.peers.empty() && seconds_since(t0) < 5) {
            one.service();
            bare.service();
        }
        bare_s += seconds_since(t0);
        enet_peer_disconnect_now(one.peers.front(), 0);
        bare.service();
    }
    const double n = double(state.iterations());
    state.counters["ms_per_join"] = ours_s * 1e3 / n;
    state.counters["bare_ms_per_connect"] = bare_s * 1e3 / n;
    state.counters["ratio"] = ours_s / bare_s;
    state.counters["within_budget"] = ours_s * 1e3 / n <= 50.0;
}
BENCHMARK(ConnectToGranted)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
