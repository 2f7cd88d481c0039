// The sample match headless: one world step with two and with eight
// fighters, the duel crowded with bouncing props and active collision
// testers, the start-up to the first step (world construction with every
// native registered, then the launch), a long match whose last steps must
// cost what its first ones did, and the soak: many matches in a row in one
// world, with the memory each keeps, and one very long match with copies
// made and destroyed every second, printing what must plateau; and the
// 64-robot match played from its start to its KO. Steps report how many
// times faster than real time (20 ms a step) they run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "app/game_view.h"
#include "app/launch.h"
#include "game/session/session_life.h"
#include "game/physics/simple_physics.h"
#include "game/physics/testers.h"
#include "sample_match.h"
#include "ui/app_manager.h"

namespace {

using bench::Match;
using bench::ms_since;
using bench::quietly;
using bench::resident_kb;
using bench::sample_data;

// The last live object of that name, or null.
game::GameObject* live_named(game::World& w, const std::string& name) {
    game::GameObject* found = nullptr;
    for (game::GameObject& o : w.objects)
        if (o.name == name && !o.destroyed) found = &o;
    return found;
}

std::size_t live_objects(game::World& w) {
    std::size_t n = 0;
    for (const game::GameObject& o : w.objects)
        if (!o.destroyed) ++n;
    return n;
}

// The duel with 100 bouncing simple-physics props over the arena floor and
// 20 collision testers, each testing one prop against the props and the
// arena every tick: 3,000 steps, reported in ms per step (budget 2 ms).
void BM_CrowdedMatch(benchmark::State& state) {
    for (auto _ : state) {
        Match m;
        game::World& w = m.world;
        game::GameObject* floor = live_named(w, "Floor");
        game::GameObject* arena = floor ? floor->parent : nullptr;
        if (!arena) {
            state.SkipWithError("the sample has no arena floor");
            return;
        }
        std::vector<game::GameObject*> props;
        for (int i = 0; i < 100; ++i) {
            game::GameObject* s = w.create_child(arena, "Prop", "Actor\\Affector\\Sphere");
            s->shape = 1;  // sphere
            s->set_listed(true);
            s->groups = 4;
            s->encompasser_resolved = true;
            s->sphere = {2.0f, 0.0f};
            s->local.m[9] = float(i % 10) * 30 - 150;
            s->local.m[10] = 20.0f + float(i % 7);
            s->local.m[11] = float(i / 10) * 30 - 150;
            game::SimplePhysics& p = w.simple_physics->state(w.create_child(s, "P", "Physics\\Simple"));
            p.period = 20;
            p.weight = 1;
            p.momentum = {0.05f * float(i % 3), 0, 0.02f};
            p.bounces = true;
            p.push_out = true;
            p.lost_on_bounce = 0.01f;
            p.multiplier_on_bounce = 0.8f;
            p.collision_groups = 1 | 4;
            p.shapes = {s};
            props.push_back(s);
        }
        w.number_affectors(arena);
        w.affectors_changed();
        std::vector<std::uint32_t> testers;
        for (int i = 0; i < 20; ++i) {
            const std::uint32_t id = w.memory.alloc(16, 8);
            game::Tester& t = game::find_or_create_tester(w, id);
            t.group_filter = 1 | 4;
            t.active = true;
            t.sources = {props[std::size_t(i) * 5]};
            testers.push_back(id);
        }
        std::size_t touches = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int step = 0; step < 3000; ++step) {
            w.tick(20);
            for (std::uint32_t id : testers) {
                game::Tester* t = game::find_tester(w, id);
                game::run_tester(w, *t);
                touches += t->collisions.size();
            }
        }
        state.counters["ms_per_step"] = ms_since(start) / 3000.0;
        state.counters["tester_touches"] = double(touches);
    }
}
BENCHMARK(BM_CrowdedMatch)->Unit(benchmark::kSecond)->Iterations(1);

// Arg: robots per side (1: the duel, 4: eight fighters).
void BM_SampleMatchStep(benchmark::State& state) {
    Match m(static_cast<int>(state.range(0)));
    for (auto _ : state) m.world.tick(20);
    state.counters["fighters"] = static_cast<double>(2 * state.range(0));
    // Printed in seconds with an SI prefix ("8.4us").
    state.counters["time_per_step"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_real_time"] =
        benchmark::Counter(20e-3 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SampleMatchStep)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

// The fight itself: both sides keep their health (it is put back before
// every step), so every step measured is a fighting step, after 100 steps
// that bring the robots together. Arg: robots per side (1: the duel, 4:
// eight fighters, 32: the 64-robot match in its larger arena). x_real_time is how many times faster than real time a
// step runs; steps_per_iteration runs in fighting_steps, whose ticks
// (fighting_tick, the game's own work without the health put back)
// scripts/step_instructions counts under callgrind for instructions per
// step.
struct FightingMatch : Match {
    explicit FightingMatch(int team_size) : Match(team_size) {
        for (int i = 0; i < 100; ++i) {
            restore_health();
            world.tick(20);
        }
    }
    void restore_health() {
        for (auto& [object, values] : world.object_values)
            if (auto it = values.find("Health"); it != values.end()) it->second.word = 100;
    }
};

[[gnu::noinline]] void fighting_tick(game::World& world) { world.tick(20); }

[[gnu::noinline]] void fighting_steps(FightingMatch& m, int steps) {
    for (int i = 0; i < steps; ++i) {
        m.restore_health();
        fighting_tick(m.world);
    }
}

void BM_FightingStep(benchmark::State& state) {
    constexpr int kSteps = 100;
    FightingMatch m(static_cast<int>(state.range(0)));
    for (auto _ : state) fighting_steps(m, kSteps);
    const double steps = double(state.iterations()) * kSteps;
    state.counters["fighters"] = static_cast<double>(2 * state.range(0));
    state.counters["steps_per_iteration"] = kSteps;
    state.counters["us_per_step"] = benchmark::Counter(steps * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_real_time"] = benchmark::Counter(20e-3 * steps, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FightingStep)->Arg(1)->Arg(4)->Arg(32)->Unit(benchmark::kMillisecond);

// The 64-robot match with every slot the computer's, as its golden run
// plays it: its first 1255 steps (that run's KO comes at frame 1255),
// start-up left out. x_real_time is the whole match's speed over real time,
// the approach and the crowded fight together.
void BM_SixtyFourRobotMatch(benchmark::State& state) {
    constexpr int kSteps = 1255;
    for (auto _ : state) {
        state.PauseTiming();
        auto m = std::make_unique<Match>(32, true);
        state.ResumeTiming();
        for (int i = 0; i < kSteps; ++i) m->world.tick(20);
        state.PauseTiming();
        m.reset();
        state.ResumeTiming();
    }
    const double steps = double(state.iterations()) * kSteps;
    state.counters["us_per_step"] = benchmark::Counter(steps * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_real_time"] = benchmark::Counter(20e-3 * steps, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SixtyFourRobotMatch)->Unit(benchmark::kSecond)->Iterations(3);

void BM_StartUpToFirstStep(benchmark::State& state) {
    sample_data(1);
    for (auto _ : state) {
        Match m;
        m.world.tick(20);
        benchmark::DoNotOptimize(m.world.frame);
    }
}
BENCHMARK(BM_StartUpToFirstStep)->Unit(benchmark::kMillisecond);

// A 100,000-step match: the time of its first and its last 1,000 steps, and
// their ratio (1 when a step costs the same at the end).
void BM_LongMatchFirstVsLast(benchmark::State& state) {
    constexpr int kSteps = 100000, kWindow = 1000;
    for (auto _ : state) {
        Match m(static_cast<int>(state.range(0)));
        double first = 0, last = 0;
        for (int i = 0; i < kSteps; ++i) {
            const auto t = std::chrono::steady_clock::now();
            m.world.tick(20);
            if (i < kWindow) first += ms_since(t);
            if (i >= kSteps - kWindow) last += ms_since(t);
        }
        state.counters["first_1000_ms"] = first;
        state.counters["last_1000_ms"] = last;
        state.counters["last_over_first"] = last / first;
    }
}
BENCHMARK(BM_LongMatchFirstVsLast)->Arg(1)->Arg(4)->Unit(benchmark::kSecond)->Iterations(1);

// Soak, part one: 50 matches of 600 steps in a row in one world, as a
// player who goes back to the menu and launches again plays them: each
// match's sessions are destroyed and the next launched. A destroyed object
// keeps its record until the world ends, so a long-lived world keeps some
// memory per match; printed per match between the 10th and the 50th, for
// resident memory, the object records and the arena that holds them.
void BM_SoakFiftyMatches(benchmark::State& state) {
    constexpr int kMatches = 50, kFirst = 10;
    for (auto _ : state) {
        Match m;
        game::World& w = m.world;
        const qb::ObjectRef master = *app::find_master(w.data, "Sample Duel");
        std::size_t rss_first = 0, records_first = 0, arena_first = 0;
        std::size_t errors = 0;
        for (int run = 1; run <= kMatches; ++run) {
            if (run > 1)
                quietly([&] {
                    game::destroy_all_sessions(w);
                    w.tick(20);
                    m.launcher.launch(master, true);
                });
            for (int i = 0; i < 600; ++i) w.tick(20);
            if (run == kFirst) {
                rss_first = resident_kb();
                records_first = w.objects.size();
                arena_first = std::size_t(w.arena.next - w.arena.base);
            }
        }
        errors = w.script_errors.size();
        const double matches = kMatches - kFirst;
        state.counters["rss_kb_after_10"] = double(rss_first);
        state.counters["rss_kb_after_50"] = double(resident_kb());
        state.counters["rss_kb_per_match"] = (double(resident_kb()) - double(rss_first)) / matches;
        state.counters["records_per_match"] = (double(w.objects.size()) - double(records_first)) / matches;
        state.counters["arena_kb_per_match"] =
            (double(std::size_t(w.arena.next - w.arena.base)) - double(arena_first)) / 1024.0 / matches;
        state.counters["log_lines"] = double(errors);  // one result line per match
    }
}
BENCHMARK(BM_SoakFiftyMatches)->Unit(benchmark::kSecond)->Iterations(1);

// Soak, part two: one 100,000-step match in which a copy of an arena wall
// is made and entered every second (50 steps) and the previous copy
// destroyed. Script memory top, live objects, the log and resident memory
// are printed every 20,000 steps; none of them may keep growing.
void BM_SoakLongMatchWithCopies(benchmark::State& state) {
    for (auto _ : state) {
        Match m;
        game::World& w = m.world;
        game::GameObject* wall = live_named(w, "North Wall");
        game::GameObject* copy = nullptr;
        std::fprintf(stderr, "%8s %12s %8s %6s %10s\n", "step", "script_top", "live", "log", "rss_kb");
        for (int i = 1; i <= 100000; ++i) {
            if (wall && i % 50 == 0) {
                if (copy) w.destroy(copy);
                copy = w.copy_tree(*wall, false);
                if (copy) w.enter_scene(copy);
            }
            w.tick(20);
            if (i % 20000 == 0)
                std::fprintf(stderr, "%8d %12u %8zu %6zu %10zu\n", i, w.memory.top(), live_objects(w),
                             w.script_errors.size(), resident_kb());
        }
        state.counters["script_top"] = static_cast<double>(w.memory.top());
        state.counters["live_objects"] = static_cast<double>(live_objects(w));
        state.counters["log_lines"] = static_cast<double>(w.script_errors.size());
        state.counters["rss_kb"] = static_cast<double>(resident_kb());
    }
}
BENCHMARK(BM_SoakLongMatchWithCopies)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
