// Playback of a recording of the sample match: one world step while the
// recorded states drive the fighters, the step that applies a rewind of
// 60 s in a recording of 10 minutes, and the step that seeks to the start,
// each beside the live step of the same match in the same run
// ("vs_live_step": our time over the live step's).
// Targets: a playback step at most 1.5 times the live step; the rewind and
// the seek to the start 10 ms for the duel, 50 ms for the 64-robot match.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "game/record/playback.h"
#include "game/record/record_port.h"
#include "game/record/session_record.h"
#include "game/record/state_capture.h"
#include "game/world/session_records.h"
#include "sample_match.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kMinutes = 10;
constexpr std::uint32_t kRecordedTicks = 200;  // recorded live, then repeated

// The match with a state manager on every fighter, recorded for a few
// seconds; the recording is then stretched to ten minutes by repeating its
// states, and the same session plays it.
struct Played {
    std::unique_ptr<bench::Match> match;
    game::World& w;
    game::ReplayWorld& rw;
    std::shared_ptr<game::SessionRecord> record = std::make_shared<game::SessionRecord>();

    explicit Played(int team_size)
        : match(std::make_unique<bench::Match>(team_size, true)), w(match->world), rw(game::install_record_port(w)) {
        for (game::GameObject* f : w.fighters())
            if (!f->destroyed && f->creature_registered) w.create_child(f, "StateManager", "StateManager");
        record->being_recorded = true;
        rw.record = record;
        rw.session = w.current_session;
        w.current_session->record = record;
        bench::quietly([&] {
            for (std::uint32_t i = 0; i < kRecordedTicks; ++i) {
                w.tick(20);
                if (i % 5 != 0) continue;
                for (game::GameObject* f : w.fighters())
                    if (!f->destroyed && game::manager_of(rw, f)) game::register_state(rw, f, {});
            }
        });
        for (auto& [handle, m] : rw.managers) game::clean_old_states(rw, m, true);
        stretch();
        // The same session goes on as the replayed one.
        record->being_recorded = false;
        rw.managers.clear();
        w.current_session->replaying = true;
        w.scene_clock(w.current_session->root).temporal_master = true;
        bench::quietly([&] { w.tick(20); });
    }

    // Ten minutes of states, the recorded ones over and over.
    void stretch() {
        const std::uint32_t end = kMinutes * 60000;
        for (const auto& line : record->timelines) {
            auto& states = line->states;
            if (states.size() < 2) continue;
            const std::size_t n = states.size();
            const std::uint32_t first = states.front().first, span = states.back().first - first + 5;
            for (std::uint32_t k = 1; states.back().first + span < end / 20; ++k)
                for (std::size_t i = 0; i < n; ++i) states.emplace_back(states[i].first + k * span, states[i].second);
        }
        record->end_time = end;
        record->length = float(end) / 1000.0f;
    }
    std::uint32_t scene_ms() { return w.scene_ms_of(w.current_session->root); }
    void seek(double ms) {
        w.seek_ms = ms;
        w.tick(20);
    }
};

// Our step (after an untimed set-up) and the live step of a second copy of
// the match, in turns.
template <class Setup, class Ours>
void beside_live_step(benchmark::State& state, bench::Match& live, Setup setup, Ours ours) {
    Clock::duration ours_time{}, live_time{};
    bench::quietly([&] {
        for (auto _ : state) {
            setup();
            const auto t0 = Clock::now();
            ours();
            const auto t1 = Clock::now();
            live.world.tick(20);
            const auto t2 = Clock::now();
            ours_time += t1 - t0;
            live_time += t2 - t1;
        }
    });
    const double n = double(state.iterations());
    state.counters["ms_per_step"] = std::chrono::duration<double, std::milli>(ours_time).count() / n;
    state.counters["live_step_ms"] = std::chrono::duration<double, std::milli>(live_time).count() / n;
    state.counters["vs_live_step"] = std::chrono::duration<double>(ours_time).count() /
                                     std::max(1e-12, std::chrono::duration<double>(live_time).count());
}

void BM_PlaybackStep(benchmark::State& state) {
    Played p(int(state.range(0)));
    bench::Match live(int(state.range(0)), true);
    beside_live_step(
        state, live, [] {}, [&] { p.w.tick(20); });
    state.counters["managers"] = double(p.rw.managers.size());
}
BENCHMARK(BM_PlaybackStep)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(100);

// From five minutes in (an untimed seek there), the step that goes 60 s
// back, or back to the start.
void BM_RewindSixtySeconds(benchmark::State& state) {
    Played p(int(state.range(0)));
    bench::Match live(int(state.range(0)), true);
    beside_live_step(
        state, live, [&] { p.seek(300000.0 - p.scene_ms()); }, [&] { p.seek(-60000); });
}
BENCHMARK(BM_RewindSixtySeconds)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SeekToTheStart(benchmark::State& state) {
    Played p(int(state.range(0)));
    bench::Match live(int(state.range(0)), true);
    beside_live_step(
        state, live, [&] { p.seek(300000.0 - p.scene_ms()); }, [&] { p.seek(-double(p.scene_ms())); });
}
BENCHMARK(BM_SeekToTheStart)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
