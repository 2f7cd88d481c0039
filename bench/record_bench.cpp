// The replay bookkeeping's hot paths: packing and unpacking the replicated
// variables of a 200-variable instance (a capture's and a restore's share of
// a brain), building an identity, and the join pass of the 64-robot match
// with a state manager on every fighter, as a recording runs it every tick.
// Each reports microseconds per operation beside a memcpy of the same bytes
// measured in the same iterations: "vs_memcpy" is our time over the copy's.
// Targets: pack and unpack 5 us, an identity 2 us, the join pass 50 us.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "game/record/identities.h"
#include "game/record/record_port.h"
#include "game/record/session_record.h"
#include "game/record/state_packer.h"
#include "game/world/brain.h"
#include "game/world/session_records.h"
#include "sample_match.h"
#include "testkit/game_builders.h"
#include "testkit/record_builders.h"
#include "testkit/vm_assembler.h"
#include "testkit/vmc2_builders.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times `ops` runs of `ours` and of a memcpy of `bytes` bytes in each
// iteration; reports both.
template <class Ours>
void measure(benchmark::State& state, int ops, std::size_t bytes, Ours ours) {
    std::vector<std::uint8_t> from(std::max<std::size_t>(bytes, 1), 0x5A), to(from.size());
    Clock::duration ours_time{}, copy_time{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < ops; ++i) ours();
        const auto t1 = Clock::now();
        for (int i = 0; i < ops; ++i) {
            std::memcpy(to.data(), from.data(), bytes);
            benchmark::ClobberMemory();
        }
        const auto t2 = Clock::now();
        ours_time += t1 - t0;
        copy_time += t2 - t1;
    }
    const double n = double(state.iterations()) * ops;
    state.counters["us_per_op"] = std::chrono::duration<double, std::micro>(ours_time).count() / n;
    state.counters["memcpy_us"] = std::chrono::duration<double, std::micro>(copy_time).count() / n;
    state.counters["vs_memcpy"] = std::chrono::duration<double>(ours_time).count() /
                                  std::max(1e-12, std::chrono::duration<double>(copy_time).count());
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

}  // namespace
