// State exchange and clock synchronisation over real links, paced by real
// time at 50 steps a second, in a network namespace of the run's own.
//
// UploadPerClient/N: a server whose two fighters change state every step
//   and whose 30 props change less often sends to N pyenet fillers (which
//   acknowledge every state) with a budget of 16000 B/s. Measured over 3 s
//   after a second's start: the upload per client and in all, counted by
//   the session (bytes + 20 a packet, as the budget counts them) and, in
//   the N = 15 case, by tshark on the namespace's loopback (UDP payload of
//   the server's port). Budget: the total within 1.25 × 16000 B/s.
// ClockConvergence/D: a client whose match clock starts 5 s behind the
//   server's, both links delaying every packet D ms (D = 250 with ± 50 ms
//   variation). Measured for 10 s: the clock error at the end (at most
//   20 ms), the time until the error stays within 20 ms (at most 2 s) and
//   the clock jumps (at most one).
#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "game/net/enet_link.h"
#include "net_namespace.h"
#include "game/net/net_session.h"
#include "game/record/record_port.h"
#include "game/record/replay_world.h"
#include "game/session/session_life.h"
#include "game/world/session_records.h"
#include "game/world/world.h"
#include "testkit/command.h"
#include "testkit/game_builders.h"
#include "testkit/net_kit.h"
#include "testkit/record_builders.h"
#include "testkit/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench_net::isolated;

std::uint32_t steady_ms() {
    return std::uint32_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

// A world with networked managers, its session in a role and a match whose
// scene clock has started at `scene_ms`.
struct NetWorld {
    testkit::GameFolder folder;
    std::unique_ptr<game::World> world;
    game::ReplayWorld* rw = nullptr;
    std::unique_ptr<game::NetSession> session;
    std::shared_ptr<game::SessionState> match;
    std::uint64_t serial = 0;

    NetWorld(game::NetRole role, std::uint32_t scene_ms) {
        testkit::SampleData d;
        testkit::add_state_manager(d, d.creature("Bot", testkit::creature_with_identity(0x16)));
        testkit::add_state_manager(d, d.actor("Prop"));
        folder.add("Game", d);
        world = testkit::make_world(folder);
        rw = &game::install_record_port(*world);
        game::install_net_port(*world);
        world->realtime_clock = steady_ms;
        match = game::new_session(*world, "Match");
        world->current_session = match;
        game::World::SceneClock& c = world->scene_clock(match->root);
        c.started = true;
        c.ms = scene_ms;
        c.last_real_ms = world->now();
        session = std::make_unique<game::NetSession>(*world, role, game::NetConfig{16000, 1.0f, 1});
    }
    game::StateManager& manager(const char* row, std::uint32_t id, std::uint32_t send_class) {
        const bool creature = std::string(row) == "Bot";
        const qb::ObjectRef ref = world->data.find(creature ? "Actor\\Creature" : "Actor", row);
        game::StateManager* m = game::join(*rw, world->copy_tree(*world->global_object(ref), false));
        m->name = std::string(row) + std::to_string(id);
        m->server_id = id;
        m->send_class = send_class;
        m->server_sends = true;
        return *m;
    }
    void newest(game::StateManager& m, std::uint32_t time, std::size_t bytes) {
        game::LocalState s;
        s.time = time;
        s.authority = 2;
        s.bytes.assign(bytes, 0x33);
        s.network_form = true;
        s.serial = ++serial;
        m.timeline.push_back(std::move(s));
        if (m.timeline.size() > 8) m.timeline.pop_front();
    }
    // One step of the match's clock, as a scene pass makes it.
    void step_clock(std::uint32_t ms) {
        game::World::SceneClock& c = world->scene_clock(match->root);
        c.ms += ms;
        c.last_real_ms = world->now();
    }
    std::uint32_t precise() { return world->precise_ms_of(match->root); }
};

// Steps at 50 a second for `seconds`, `each(step)` once per step.
void paced(double seconds, const std::function<void(int)>& each, const std::function<void()>& between) {
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    auto next = start;
    int step = 0;
    while (Clock::now() < end) {
        if (Clock::now() >= next) {
            each(step++);
            next += std::chrono::milliseconds(20);
        }
        between();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

void UploadPerClient(benchmark::State& state) {
    if (!isolated(state)) return;
    const auto clients = std::size_t(state.range(0));
    const std::uint16_t port = std::uint16_t(27040 + clients);
    for (auto _ : state) {
        NetWorld server(game::NetRole::kServer, 40000);
        std::string error;
        auto link = net::EnetHost::listen(port, 16, &error);
        if (!link) {
            state.SkipWithError(error.c_str());
            return;
        }
        link->enet()->duplicatePeers = 16;  // every filler comes from 127.0.0.1
        std::vector<game::StateManager*> fighters, props;
        for (std::uint32_t i = 0; i < 2; ++i) fighters.push_back(&server.manager("Bot", 1 + i, 4));
        for (std::uint32_t i = 0; i < 30; ++i) props.push_back(&server.manager("Prop", 10 + i, i % 3 + 1));

        testkit::Process fillers(std::string(testkit::kSystemPython) + " " TARNEK_NET_CHECKERS
                                 "/session_client.py fill " + std::to_string(port) + " " + std::to_string(clients) +
                                 " 6");
        const testkit::TempDir dir;
        std::unique_ptr<testkit::Process> tshark;
        const bool counted_by_tshark = clients == 15 && std::system("command -v tshark >/dev/null") == 0;
        std::uint64_t bytes_at_start = 0, packets_at_start = 0;
        auto serve = [&] {
            link->service();
            for (net::EnetHost::Event e; link->poll(e);)
                if (e.kind == net::EnetHost::Event::kConnect) server.session->add_peer(e.peer, nullptr);
        };
        auto frame = [&](int step) {
            const std::uint32_t t = server.world->now();
            for (game::StateManager* f : fighters) server.newest(*f, t, 250);
            if (step % 25 == 0)
                for (game::StateManager* p : props) server.newest(*p, t, 60);
            server.step_clock(20);
            server.session->update();
            serve();
            if (step == 50) {
                bytes_at_start = server.session->bytes_sent();
                packets_at_start = server.session->counters.packets;
                if (counted_by_tshark)
                    tshark = std::make_unique<testkit::Process>(
                        "tshark -i lo -q -a duration:3 -f 'udp src port " + std::to_string(port) +
                        "' -z io,stat,0 2>/dev/null");
            }
        };
        // Until every filler is connected, then a second to start and three measured.
        for (int i = 0; i < 5000 && server.session->peers().size() < clients; ++i) {
            serve();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (server.session->peers().size() < clients) {
            state.SkipWithError("the fillers did not connect");
            return;
        }
        paced(4.0, frame, serve);
        const double bytes = double(server.session->bytes_sent() - bytes_at_start) +
                             20.0 * double(server.session->counters.packets - packets_at_start);
        const double total = bytes / 3.0;
        state.counters["clients"] = double(clients);
        state.counters["B_per_s_per_client"] = total / double(clients);
        state.counters["B_per_s_total"] = total;
        state.counters["budget_B_per_s"] = 16000;
        state.counters["ratio_to_budget"] = total / 16000.0;
        state.counters["within_budget"] = total <= 1.25 * 16000.0;
        if (tshark) {
            tshark->wait(5000);
            // "|  0.0 <> 3.0 | FRAMES | BYTES |": frame bytes of the server's port.
            const std::string out = tshark->out();
            const auto row = out.find("<>");
            double wire = 0;
            if (row != std::string::npos) {
                const auto bar1 = out.find('|', row);
                const auto bar2 = out.find('|', bar1 + 1);
                wire = std::atof(out.c_str() + bar2 + 1);
            }
            // Loopback frames carry 14 + 20 + 8 bytes of headers around each UDP payload.
            state.counters["tshark_B_per_s"] = wire / 3.0;
        }
        fillers.end();
    }
}
BENCHMARK(UploadPerClient)->Arg(1)->Arg(4)->Arg(8)->Arg(15)->Unit(benchmark::kSecond)->Iterations(1);

void ClockConvergence(benchmark::State& state) {
    if (!isolated(state)) return;
    const float delay = float(state.range(0));
    const float variation = delay >= 250 ? 50.0f : 0.0f;
    const std::uint16_t port = std::uint16_t(27060 + state.range(0) / 50);
    for (auto _ : state) {
        NetWorld server(game::NetRole::kServer, 40000);
        NetWorld client(game::NetRole::kClient, 35000);
        std::string error;
        auto server_link = net::EnetHost::listen(port, 4, &error);
        auto client_link = server_link ? net::EnetHost::connect(testkit::loopback(port), &error) : nullptr;
        if (!client_link) {
            state.SkipWithError(error.c_str());
            return;
        }
        server_link->set_delay(delay, variation);
        client_link->set_delay(delay, variation);
        auto serve = [&] {
            for (auto* host : {server_link.get(), client_link.get()}) {
                host->service();
                for (net::EnetHost::Event e; host->poll(e);) {
                    if (e.kind != net::EnetHost::Event::kConnect) continue;
                    (host == server_link.get() ? server : client).session->add_peer(e.peer, nullptr);
                }
            }
        };
        for (int i = 0; i < 5000 && (server.session->peers().empty() || client.session->peers().empty()); ++i) {
            serve();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (client.session->peers().empty()) {
            state.SkipWithError("no connection");
            return;
        }
        double last_bad_s = 0, error_ms = 0;
        const auto start = Clock::now();
        paced(
            10.0,
            [&](int) {
                server.step_clock(20);
                client.step_clock(client.session->frame_ms(20));
                server.session->update();
                client.session->update();
                error_ms = std::fabs(double(client.precise()) - double(server.precise()));
                if (error_ms > 20) last_bad_s = std::chrono::duration<double>(Clock::now() - start).count();
            },
            serve);
        state.counters["delay_ms"] = delay;
        state.counters["variation_ms"] = variation;
        state.counters["error_ms_after_10s"] = error_ms;
        state.counters["converged_after_s"] = last_bad_s;
        state.counters["clock_jumps"] = double(client.session->counters.clock_jumps);
        state.counters["within_budget"] =
            error_ms <= 20 && last_bad_s <= 2.0 && client.session->counters.clock_jumps <= 1;
    }
}
BENCHMARK(ClockConvergence)->Arg(0)->Arg(100)->Arg(250)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
