// The replay bookkeeping's hot paths: packing and unpacking the replicated
// variables of a 200-variable instance (a capture's and a restore's share of
// a brain), building an identity, and the join pass of the 64-robot match
// with a state manager on every fighter, as a recording runs it every tick.
// Each reports microseconds per operation beside a memcpy of the same bytes
// measured in the same iterations: "vs_memcpy" is our time over the copy's.
// Targets: pack and unpack 5 us, an identity 2 us, the join pass 50 us.
//
// Then a fighter of the sample duel: a capture (10 us, or 30 us with a
// brain of 200 variables beside its own), a restore with its pulse (20 us)
// and a set_time that re-ticks it 100 times (2 ms), each beside the live
// creature tick of the same fighter in the same run ("vs_live_tick").
//
// Then recording files, each beside a plain write (or read) of the same
// bytes: a minute of one duel fighter's states as they are stored (goal 60
// KB a fighter-minute), the end-of-session write of a 10-minute recording of
// 8 robots (50 ms) and the listing of 20 recordings of 10 MB (100 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "game/record/identities.h"
#include "game/record/net_timelines.h"
#include "game/record/record_port.h"
#include "game/record/recording_file.h"
#include "game/record/recordings.h"
#include "game/record/replay_clocks.h"
#include "game/record/session_record.h"
#include "game/record/state_capture.h"
#include "game/record/state_packer.h"
#include "game/world/brain.h"
#include "game/world/session_records.h"
#include "sample_match.h"
#include "testkit/game_builders.h"
#include "testkit/record_builders.h"
#include "testkit/temp_dir.h"
#include "testkit/vm_assembler.h"
#include "testkit/vmc2_builders.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times `ops` runs of `ours` and of its peer in each iteration; reports
// both (the peer's as peer_name + "_us") and their ratio ("vs_" + peer_name).
template <class Ours, class Peer>
void beside(benchmark::State& state, int ops, const std::string& peer_name, Ours ours, Peer peer) {
    Clock::duration ours_time{}, peer_time{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < ops; ++i) ours();
        const auto t1 = Clock::now();
        for (int i = 0; i < ops; ++i) peer();
        const auto t2 = Clock::now();
        ours_time += t1 - t0;
        peer_time += t2 - t1;
    }
    const double n = double(state.iterations()) * ops;
    state.counters["us_per_op"] = std::chrono::duration<double, std::micro>(ours_time).count() / n;
    state.counters[peer_name + "_us"] = std::chrono::duration<double, std::micro>(peer_time).count() / n;
    state.counters["vs_" + peer_name] = std::chrono::duration<double>(ours_time).count() /
                                        std::max(1e-12, std::chrono::duration<double>(peer_time).count());
}

// Beside a memcpy of `bytes` bytes.
template <class Ours>
void measure(benchmark::State& state, int ops, std::size_t bytes, Ours ours) {
    std::vector<std::uint8_t> from(std::max<std::size_t>(bytes, 1), 0x5A), to(from.size());
    beside(state, ops, "memcpy", ours, [&] {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    });
    state.counters["bytes"] = double(bytes);
}

// ---- a 200-variable instance ----

// 100 four-byte variables, 20 of twelve bytes, 40 vectors, 20 texts and 20
// elements.
vm::VMClass wide_class() {
    testkit::ClassBuilder c;
    c.class_entry("CVector").class_entry("CText");
    testkit::VmAssembler main;
    main.enter(16).op(vm::Op::SleepForever);
    vm::CompiledMethod m = testkit::make_method("WideBehavior:Main()", main.code(), 16, false);
    m.is_state = true;
    c.member_size(1024).method(m);
    vm::VMClass cls = c.build();
    auto& list = cls.behaviors[0].replicated;
    std::uint32_t offset = 0;
    for (int i = 0; i < 100; ++i, offset += 4) list.push_back({0, offset, 4});
    for (int i = 0; i < 20; ++i, offset += 12) list.push_back({0, offset, 12});
    for (int i = 0; i < 40; ++i, offset += 4) list.push_back({2, offset, 0});
    for (int i = 0; i < 20; ++i, offset += 4) list.push_back({2, offset, 1});
    for (std::uint32_t i = 0; i < 20; ++i) list.push_back({3, 0, i});
    return cls;
}

struct Wide {
    testkit::GameFolder folder;
    std::unique_ptr<game::World> world;
    game::ReplayWorld* rw = nullptr;
    game::GameObject* bot = nullptr;
    game::Brain* brain = nullptr;
    std::vector<std::uint8_t> state;

    Wide() {
        testkit::SampleData d;
        const auto bot_row = d.creature("Bot", testkit::creature_with_identity(0x16));
        testkit::add_state_manager(d, bot_row);
        const auto behavior = d.builder().add("WideBehavior", "Behavior");
        testkit::add_class_object(d.builder(), "Wide", wide_class(), {behavior});
        folder.add("Game", d);
        world = testkit::make_world(folder);
        game::World& w = *world;
        rw = &game::install_record_port(w);
        bot = w.copy_tree(*w.global_object(w.data.find("Actor\\Creature", "Bot")), false);
        game::join(*rw, bot);
        brain = w.attach_brain(bot, w.data.find("Behavior", "Wide"), "Main");
        const auto& list = brain->cls.compiled->behaviors[0].replicated;
        for (const game::Replicated& r : list) {
            if (r.kind != 2) continue;
            const std::uint32_t object = w.memory.alloc(64, 8);
            if (r.value == 1) {
                const std::uint32_t text = w.string("text " + std::to_string(r.offset));
                std::memcpy(w.memory.ptr(object, 4), &text, 4);
            }
            std::memcpy(w.memory.ptr(brain->instance.members + r.offset, 4), &object, 4);
        }
        brain->instance.slots.assign(20, bot->handle);
        state = pack();
    }

    std::vector<std::uint8_t> pack() {
        game::Packer p;
        p.local_form = true;
        game::add_variables(*rw, p, brain->cls, brain->cls.compiled->behaviors[0].replicated, brain->instance.members,
                            brain->instance.slots);
        return std::move(p.bytes);
    }
    void unpack() {
        game::Packer p(state);
        p.local_form = true;
        game::extract_variables(*rw, p, brain->cls, brain->cls.compiled->behaviors[0].replicated,
                                brain->instance.members, brain->instance.slots);
    }
};

Wide& wide() {
    static Wide w;
    return w;
}

void BM_PackInstance(benchmark::State& state) {
    Wide& w = wide();
    measure(state, 100, w.state.size(), [&] { benchmark::DoNotOptimize(w.pack()); });
    state.counters["variables"] = double(w.brain->cls.compiled->behaviors[0].replicated.size());
}
BENCHMARK(BM_PackInstance);

void BM_UnpackInstance(benchmark::State& state) {
    Wide& w = wide();
    // The state is read into a copy first, as a restore reads one.
    measure(state, 100, w.state.size(), [&] { w.unpack(); });
}
BENCHMARK(BM_UnpackInstance);

void BM_Identity(benchmark::State& state) {
    Wide& w = wide();
    game::set_instance_number(*w.rw, w.bot, 12);
    const std::size_t bytes = game::build_id(*w.rw, w.bot).size();
    measure(state, 1000, bytes, [&] { benchmark::DoNotOptimize(game::build_id(*w.rw, w.bot)); });
}
BENCHMARK(BM_Identity);

// ---- the join pass of the 64-robot match ----

void BM_JoinPassSixtyFourRobots(benchmark::State& state) {
    bench::Match m(32, true);
    game::World& w = m.world;
    bench::quietly([&] {
        for (int i = 0; i < 100; ++i) w.tick(20);
    });
    game::ReplayWorld& rw = game::install_record_port(w);
    std::size_t fighters = 0;
    for (game::GameObject* f : w.fighters()) {
        if (f->destroyed || !f->creature_registered) continue;
        w.create_child(f, "StateManager", "StateManager");
        ++fighters;
    }
    // A recording of the current session: every fighter joins once, then
    // each pass finds it joined.
    rw.record = std::make_shared<game::SessionRecord>();
    rw.record->being_recorded = true;
    rw.session = w.current_session;
    game::join_pass(rw);
    std::size_t identity_bytes = 0;
    for (const auto& [handle, manager] : rw.managers) identity_bytes += manager.name.size();
    measure(state, 10, identity_bytes, [&] { game::join_pass(rw); });
    state.counters["fighters"] = double(fighters);
    state.counters["managers"] = double(rw.managers.size());
    state.counters["brains"] = double(w.brains.size());
}
BENCHMARK(BM_JoinPassSixtyFourRobots)->Unit(benchmark::kMillisecond)->Iterations(20);

// ---- a fighter of the sample duel ----

// Beside one live creature tick of the fighter.
template <class Ours>
void beside_live_tick(benchmark::State& state, game::World& w, game::GameObject* f, int ops, Ours ours) {
    beside(state, ops, "live_tick", ours, [&] { w.creature_tick(f); });
}

// The duel 100 ticks in, its first fighter with a state manager.
struct Duel {
    std::unique_ptr<bench::Match> match = std::make_unique<bench::Match>(1, true);
    game::World& w = match->world;
    game::ReplayWorld* rw = nullptr;
    game::GameObject* fighter = nullptr;

    Duel() {
        bench::quietly([&] {
            for (int i = 0; i < 100; ++i) w.tick(20);
        });
        rw = &game::install_record_port(w);
        for (game::GameObject* f : w.fighters())
            if (!fighter && !f->destroyed && f->creature_registered) fighter = f;
        w.create_child(fighter, "StateManager", "StateManager");
        w.creature_tick(fighter);
    }
    std::size_t capture() {
        game::register_state(*rw, fighter, {});
        const game::StateManager* m = game::manager_of(*rw, fighter);
        return m && !m->timeline.empty() ? m->timeline.back().bytes.size() : 0;
    }
};

void BM_CaptureFighter(benchmark::State& state) {
    Duel d;
    std::size_t bytes = 0;
    bench::quietly([&] {
        bytes = d.capture();
        beside_live_tick(state, d.w, d.fighter, 100, [&] { game::register_state(*d.rw, d.fighter, {}); });
    });
    state.counters["bytes"] = double(bytes);
    state.counters["brains"] = double(game::brains_of(d.w, d.fighter).size());
}
BENCHMARK(BM_CaptureFighter);

// The sample's classes carry no replicated variables: the 200-variable
// brain lives in the Wide world, on a creature taken as a fighter (its
// physics part is written too); the peer is the duel fighter's live tick.
void BM_CaptureFighterWithTwoHundredVariables(benchmark::State& state) {
    Duel d;
    Wide& wide_world = wide();
    game::World& w = *wide_world.world;
    wide_world.bot->has_fighter_stats = true;
    std::size_t bytes = 0;
    bench::quietly([&] {
        game::register_state(*wide_world.rw, wide_world.bot, {});
        bytes = game::manager_of(*wide_world.rw, wide_world.bot)->timeline.back().bytes.size();
        beside_live_tick(state, d.w, d.fighter, 100, [&] { game::register_state(*wide_world.rw, wide_world.bot, {}); });
    });
    wide_world.bot->has_fighter_stats = false;
    state.counters["bytes"] = double(bytes);
    state.counters["brains"] = double(game::brains_of(w, wide_world.bot).size());
}
BENCHMARK(BM_CaptureFighterWithTwoHundredVariables);

void BM_RestoreAndPulseFighter(benchmark::State& state) {
    Duel d;
    bench::quietly([&] {
        d.capture();
        game::StateManager& m = *game::manager_of(*d.rw, d.fighter);
        const std::optional<game::FoundState> s = game::newest_state(*d.rw, m, 0, d.fighter->tick_count);
        beside_live_tick(state, d.w, d.fighter, 100, [&] { game::restore(*d.rw, m, s->time, s->bytes, true); });
    });
}
BENCHMARK(BM_RestoreAndPulseFighter);

void BM_SetTimeHundredReticks(benchmark::State& state) {
    Duel d;
    bench::quietly([&] {
        const std::uint32_t period = d.w.creature_rate(d.fighter);
        const game::Clock& c = game::clock_of(*d.rw, d.fighter, period, -1);
        beside_live_tick(state, d.w, d.fighter, 1, [&] {
            const std::uint32_t target = d.fighter->tick_count + 100;
            game::set_time(*d.rw, d.fighter, c.base + period * target);
        });
    });
}
BENCHMARK(BM_SetTimeHundredReticks)->Unit(benchmark::kMillisecond);

// ---- network timelines ----

// A networked duel: the fighter's manager joins in the role and follows the
// lag. The peer is the capture of the same fighter's state in another duel
// (a capture here would change the newest state).
struct NetDuel : Duel {
    explicit NetDuel(game::NetRole role) {
        rw->role = role;
        rw->managers.clear();
        capture();
        game::StateManager& m = *game::manager_of(*rw, fighter);
        m.lag_compensated = true;
        game::set_lag(*rw, m, 40);
    }
};

void BM_NetReceiveState(benchmark::State& state) {
    NetDuel d(game::NetRole::kClient);
    Duel reference;
    bench::quietly([&] {
        game::NetState s;
        game::net_newest_state(d.w, d.fighter, s);
        std::uint32_t time = s.time;
        int placed = 0, n = 0;
        beside(
            state, 100, "capture",
            [&] {
                s.time = ++time;  // each a later state of the server's: placed, older ones trimmed
                placed += game::net_receive_state(d.w, d.fighter, s, 40) == game::kNetPlaced;
                ++n;
            },
            [&] { game::register_state(*reference.rw, reference.fighter, {}); });
        state.counters["placed_share"] = n ? double(placed) / n : 0;
        state.counters["bytes"] = double(s.bytes.size());
    });
}
BENCHMARK(BM_NetReceiveState);

void BM_NetNewestState(benchmark::State& state) {
    NetDuel d(game::NetRole::kServer);
    Duel reference;
    bench::quietly([&] {
        game::NetState s;
        game::net_newest_state(d.w, d.fighter, s);  // the one encoding of this serial
        const std::uint64_t before = d.rw->net_encodes;
        beside(
            state, 100, "capture", [&] { benchmark::DoNotOptimize(game::net_newest_state(d.w, d.fighter, s)); },
            [&] { game::register_state(*reference.rw, reference.fighter, {}); });
        state.counters["re_encodes"] = double(d.rw->net_encodes - before);
        state.counters["bytes"] = double(s.bytes.size());
    });
}
BENCHMARK(BM_NetNewestState);

// ---- recording files ----

// Writes the bytes to the path with stdio, as a plain program would.
void plain_write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A minute of the duel (3000 frames) with the first fighter's state taken
// every fifth tick, as the sample's scripts ask for it, stored as a
// recording's timeline.
void BM_RecordingBytesPerFighterMinute(benchmark::State& state) {
    Duel d;
    game::SessionRecord record;
    game::StateRecord& line = record.add_timeline("Fighter");
    bench::quietly([&] {
        for (std::uint32_t tick = 0; tick < 3000; ++tick) {
            d.w.tick(20);
            if (tick % 5 != 0) continue;
            d.capture();
            const game::StateManager* m = game::manager_of(*d.rw, d.fighter);
            if (m && !m->timeline.empty()) line.states.emplace_back(tick * 20, m->timeline.back().bytes);
        }
    });
    const qb::Bytes contents = game::record_contents(record);
    const testkit::TempDir dir;
    record.path = (dir / "minute.QBObjects").string();
    const qb::Bytes file = game::recording_file_bytes(record);
    beside(
        state, 1, "plain_write", [&] { game::write_record(record); },
        [&] { plain_write((dir / "plain").string(), file); });
    state.counters["bytes_per_fighter_minute"] = double(contents.size());
    state.counters["states"] = double(line.states.size());
}
BENCHMARK(BM_RecordingBytesPerFighterMinute)->Unit(benchmark::kMillisecond)->Iterations(5);

// 8 robots for 10 minutes, a state every fifth tick of 32 bytes (a duel
// fighter's), and the session's own timeline.
game::SessionRecord long_record(std::size_t state_bytes, std::size_t states_per_robot) {
    game::SessionRecord r;
    r.name = "Server";
    r.file_name = "Session Recording";
    for (int robot = 0; robot < 8; ++robot) {
        game::StateRecord& line = r.add_timeline("Robot" + std::to_string(robot));
        for (std::size_t i = 0; i < states_per_robot; ++i)
            line.states.emplace_back(std::uint32_t(i * 5), std::vector<std::uint8_t>(state_bytes, std::uint8_t(i)));
    }
    r.add_timeline("Session").states.emplace_back(0, std::vector<std::uint8_t>(16, 1));
    return r;
}

void BM_WriteTenMinutesOfEightRobots(benchmark::State& state) {
    const testkit::TempDir dir;
    game::SessionRecord r = long_record(32, 10 * 60 * 50 / 5);
    r.path = (dir / "long.QBObjects").string();
    const qb::Bytes file = game::recording_file_bytes(r);
    beside(
        state, 1, "plain_write", [&] { game::write_record(r); }, [&] { plain_write((dir / "plain").string(), file); });
    state.counters["file_bytes"] = double(file.size());
}
BENCHMARK(BM_WriteTenMinutesOfEightRobots)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ListTwentyRecordingsOfTenMegabytes(benchmark::State& state) {
    const testkit::TempDir home;
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    std::filesystem::create_directories(game::recordings_dir());
    std::vector<std::string> paths;
    for (int i = 0; i < 20; ++i) {
        game::SessionRecord r = long_record(1000, 1300);
        r.date = 1074902400 + i;
        r.path = (game::recordings_dir() / ("R" + std::to_string(i) + ".QBObjects")).string();
        game::write_record(r);
        paths.push_back(r.path);
    }
    // The peer reads the first 4 KB of every file: what a header takes.
    std::vector<char> head(4096);
    std::size_t listed = 0;
    beside(
        state, 1, "read_heads", [&] { listed = game::list_recordings(nullptr).size(); },
        [&] {
            for (const std::string& p : paths) {
                std::FILE* f = std::fopen(p.c_str(), "rb");
                if (!f) continue;
                benchmark::DoNotOptimize(std::fread(head.data(), 1, head.size(), f));
                std::fclose(f);
            }
        });
    state.counters["listed"] = double(listed);
    state.counters["file_bytes"] = double(std::filesystem::file_size(paths.front()));
    ::unsetenv("XDG_DATA_HOME");
}
BENCHMARK(BM_ListTwentyRecordingsOfTenMegabytes)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
