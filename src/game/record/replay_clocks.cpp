/*
 * Keeps an object's tick counter in line with scene time and decides when a recorded state takes
 * the place of a tick. creature_state_tick and creature_state_tick_end stand around a creature's
 * tick: the first looks for a state of exactly that tick, the second moves max_tick on and ends a
 * hold. Jumps in scene time go through set_time instead, which re-ticks or holds. Both ways share
 * the Clock kept per handle in the ReplayWorld. Recorded states reach an object through the
 * manager's applied list, so update_for_replay has to run before newest_state can find them.
 * Clocks are looked up again after re-ticks, as these may destroy the object.
 */
#include "game/record/replay_clocks.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "data/switches.h"
#include "game/record/replay_world.h"
#include "game/record/session_record.h"
#include "game/record/state_capture.h"
#include "game/world/world.h"

namespace game {

namespace {

// A creature that fell further behind than this is advanced by this many
// re-ticks only, from as many ticks before its target: a seek costs at most
// this much.
constexpr std::uint32_t kMostReticks = 100;

bool is_creature(const GameObject* o) { return o->is("Actor\\Creature"); }

// The object's clock while it lives; re-ticks may destroy it, and its clock
// with it.
Clock* clock_at(ReplayWorld& rw, const GameObject* o) {
    // The handle must still lead to this very object, so a clock stored under a handle that now
    // names another one is not returned.
    if (rw.world.object(o->handle) != o) return nullptr;
    const auto it = rw.clocks.find(o->handle);
    return it == rw.clocks.end() ? nullptr : &it->second;
}

void restore_found(ReplayWorld& rw, StateManager& m, const std::optional<FoundState>& s) {
    if (s) restore(rw, m, s->time, s->bytes, s->local_form);
}

bool trace() { return qb::switch_on(qb::Switch::kDebugReplay); }

// The re-ticks of the set_time running now, if any: a restore made by one
// of them does not start a set_time of its own.
struct SettingTime {
    // A count rather than a flag: when a nested set_time ends, the outer one is still marked as
    // running.
    explicit SettingTime(ReplayWorld& rw) : rw_(rw) { ++rw_.setting_time; }
    ~SettingTime() { --rw_.setting_time; }
    SettingTime(const SettingTime&) = delete;
    SettingTime& operator=(const SettingTime&) = delete;

private:
    ReplayWorld& rw_;
};

void set_creature_time(ReplayWorld& rw, GameObject* o, std::uint32_t period, std::uint32_t a) {
    World& w = rw.world;
    // The -1 matters only if the clock is made here: its base is then worked out from the scene
    // time rounded down to a whole period.
    const std::uint32_t base = clock_of(rw, o, period, -1).base;
    // Before the creature's tick 0 there is nothing to re-tick or restore, and the unsigned
    // subtraction below would wrap, so only the counter is reset.
    if (a < base) {
        o->tick_count = 0;
        return;
    }
    // Whole periods only: with base 100, period 20 and a = 475 the target is tick 18, whose scene
    // time is 460 ms.
    const std::uint32_t target = (a - base) / period;
    if (!clock_at(rw, o)->ticked) {
        if (trace())
            std::fprintf(stderr, "[replay %u] %s has never ticked: one tick at %u ms\n", w.frame, o->name.c_str(),
                         w.scene_ms);
        retick(rw, o, w.scene_ms);
        if (!clock_at(rw, o)) return;
        // Searching from tick 0 accepts a state of any age up to the target, because the single
        // tick just run does not bring the creature to where it should be by now.
        if (StateManager* m = manager_of(rw, o)) restore_found(rw, *m, newest_state(rw, *m, 0, target));
        if (!clock_at(rw, o)) return;
    }
    // Worked out in 64 bits, since the period times the counter can exceed the 32-bit range.
    const std::uint64_t at = std::uint64_t(base) + std::uint64_t(period) * o->tick_count;
    if (at < a) {
        std::uint64_t n = (a - at) / period;
        // With base 0, period 20, counter 0 and a = 5000 the target is 250. The counter jumps to
        // 150 and 100 re-ticks follow, the first at 3000 ms; ticks 0 to 149 are skipped.
        if (n > kMostReticks) {
            o->tick_count = target - kMostReticks;
            n = kMostReticks;
        }
        if (a - at >= period) {
            for (std::uint64_t i = 0; i < n; ++i) {
                retick(rw, o, std::uint32_t(base + std::uint64_t(period) * o->tick_count));
                if (!clock_at(rw, o)) return;
            }
        }
        // Written outright, so the counter lands on the target whatever the re-ticks left in it.
        o->tick_count = target;
        clock_at(rw, o)->max_tick = target;
        return;
    }
    // Past the branch above, this holds only when a falls exactly on the current tick, which needs
    // no change.
    if (target >= o->tick_count) return;
    // Ahead of the scene: driven ticks count it back up to where it was.
    Clock& c = *clock_at(rw, o);
    // With base 0, period 20, counter 50 and a = 900 the target is 45: the counter drops to 45 and
    // the hold lasts until it is back at 50. max_tick must be taken before the counter is
    // overwritten.
    c.mode = Clock::kHeld;
    c.max_tick = o->tick_count;
    o->tick_count = target;
}

void set_delta_time(ReplayWorld& rw, GameObject* o, std::uint32_t a) {
    World& w = rw.world;
    if (!rw.clocks[o->handle].ticked) {
        if (trace())
            std::fprintf(stderr, "[replay %u] %s has never ticked: one delta tick at %u ms\n", w.frame, o->name.c_str(),
                         a);
        creature_delta_tick(rw, o);
        Clock* c = clock_at(rw, o);
        if (!c) return;
        // creature_delta_tick can return early without marking the clock. Unless it is marked
        // here, each later call would take the first-tick path again.
        c->ticked = true;
        if (StateManager* m = manager_of(rw, o)) restore_found(rw, *m, newest_state(rw, *m, 0, a));
        if (w.object(o->handle) != o) return;
    }
    o->tick_count = a;
}

// Held and behind its held maximum: the counter goes back to the maximum
// and the creature is re-ticked (driven) up to where it had got.
void assure_sequenced(ReplayWorld& rw, GameObject* o) {
    // Acts only when the counter has passed max_tick. With max_tick 50 and counter 53, the counter
    // goes back to 50, max_tick becomes 53 and up to three re-ticks follow. The clock stays held
    // through the swap, which is what makes those ticks driven.
    Clock* c = clock_at(rw, o);
    if (!c || c->mode != Clock::kHeld || c->max_tick >= o->tick_count) return;
    const std::uint32_t reached = o->tick_count;
    o->tick_count = c->max_tick;
    c->max_tick = reached;
    const std::uint32_t n = reached - o->tick_count;
    // Bounded both by the number of ticks and by the counter, so the loop ends even if a re-tick
    // moves the counter by more or less than one.
    for (std::uint32_t i = 0; i < n && o->tick_count < reached; ++i) {
        retick(rw, o, rw.world.scene_ms);
        if (!clock_at(rw, o)) return;
    }
}

}  // namespace

// ---- recorded states ----

void update_for_replay(ReplayWorld& rw, StateManager& m, std::uint32_t t) {
    (void)rw;
    StateRecord* timeline = m.record_timeline;
    if (!timeline || timeline->states.empty()) return;
    const auto& states = timeline->states;
    // The cursor resumes from the last call, so steady playback moves it by few entries. With
    // states at 0, 40 and 80 and t = 60, a cursor left at 80 steps back to 40; the second loop
    // then stays there because 80 is still ahead.
    std::uint64_t cursor = std::min<std::uint64_t>(timeline->play_cursor, states.size() - 1);
    while (cursor > 0 && states[cursor].first > t) --cursor;
    while (cursor + 1 < states.size() && states[cursor + 1].first <= t) ++cursor;
    timeline->play_cursor = cursor;
    // These refer to the recording's own list, so erasing from the applied list below leaves them
    // valid.
    const auto& [time, bytes] = states[cursor];
    // The first test is true only when even the oldest recorded state lies after t, so nothing is
    // shown yet. The second keeps a state from being queued again on each tick until the next one
    // is due.
    if (time > t || time == m.last_applied_time) return;
    m.last_applied_time = time;

    auto& applied = m.applied;
    auto newest = applied.end();
    // Finds the last applied state at or before the new one. Whatever follows it belongs to a
    // later time that the clock has left, and each branch below removes it, which keeps the list
    // in ascending order.
    for (auto it = applied.end(); it != applied.begin();) {
        --it;
        if (it->first <= time) {
            newest = it;
            break;
        }
    }
    if (newest == applied.end()) {
        applied.clear();
    } else if (newest->first == time) {
        if (newest->second == bytes) {
            if (std::next(newest) == applied.end()) return;
            // Back at a state applied before (the clock went back): what
            // was applied after it no longer happened, and it is shown again.
            applied.erase(std::next(newest), applied.end());
            m.reapply = true;
            return;
        }
        // The same time with other bytes: the old entry goes too, so that a time is never listed
        // twice.
        applied.erase(newest, applied.end());
    } else {
        applied.erase(std::next(newest), applied.end());
    }
    applied.emplace_back(time, bytes);
    // Trimming waits for the 41st append since the last trim, so the front of the list is not
    // erased on each new state.
    if (++m.states_since_trim > 40) {
        const std::size_t drop = states_to_trim(applied, m.units_per_second, false, kKeptStates,
                                                [](const auto& entry) { return entry.first; });
        applied.erase(applied.begin(), applied.begin() + std::ptrdiff_t(drop));
        m.states_since_trim = 0;
    }
    m.reapply = true;
}

std::optional<FoundState> newest_state(ReplayWorld& rw, StateManager& m, std::uint32_t from, std::uint32_t to) {
    (void)rw;
    // Both lists are searched from the newest end and must ascend in time: the first entry not
    // after `to` is the only candidate, and if it lies before `from`, so does the rest. The bytes
    // are copied, so the result outlives later changes to the list.
    if (m.replayed) {
        for (auto it = m.applied.rbegin(); it != m.applied.rend(); ++it) {
            if (it->first > to) continue;
            if (it->first < from) return std::nullopt;
            return FoundState{it->first, it->second, false};
        }
        return std::nullopt;
    }
    for (auto it = m.timeline.rbegin(); it != m.timeline.rend(); ++it) {
        if (it->time > to) continue;
        if (it->time < from) return std::nullopt;
        return FoundState{it->time, it->bytes, !it->network_form};
    }
    return std::nullopt;
}

// ---- creature ticks ----

bool creature_state_tick(ReplayWorld& rw, GameObject* o) {
    World& w = rw.world;
    const std::uint32_t period = w.creature_rate(o);
    if (period == 0) return false;
    Clock& c = clock_of(rw, o, period, w.scene_ms);
    // A base set on the creature itself overrides the one worked out from scene time, and does so
    // again on each tick.
    if (o->tick_base != 0) c.base = o->tick_base;
    if (c.mode == Clock::kHeld) return true;
    // A creature runs one real tick before states may replace its ticks. A counter equal to
    // last_restored also gets a normal tick instead of another restore.
    if (c.mode != Clock::kFree || !c.ticked || c.last_restored == o->tick_count) return false;
    StateManager* m = manager_of(rw, o);
    if (!m) return false;
    const std::uint32_t tick = o->tick_count;
    // This has to come before the search, since it is what puts the recorded state into the
    // applied list that newest_state reads.
    if (m->replayed) update_for_replay(rw, *m, tick);
    std::optional<FoundState> s = newest_state(rw, *m, tick, tick);
    if (!s) return false;
    // In a replay this tick shows the state and runs past it: shown again
    // after the scene pass, it would put the tick counter back by one tick
    // and the creature would trail its recording from then on. A networked
    // match keeps its after-pass, which rolls back to states received late.
    if (rw.playing()) m->reapply = false;
    restore(rw, *m, s->time, s->bytes, s->local_form);
    return true;
}

void creature_state_tick_end(ReplayWorld& rw, GameObject* o) {
    Clock* c = clock_at(rw, o);
    if (!c) return;
    // While free, max_tick simply follows the counter. A held clock keeps its own until the
    // counter reaches it; an overshoot is then replayed in order before the clock is freed.
    if (c->mode == Clock::kFree) {
        c->max_tick = o->tick_count;
    } else if (o->tick_count >= c->max_tick) {
        assure_sequenced(rw, o);
        c = clock_at(rw, o);
        if (!c) return;
        c->mode = Clock::kFree;
        c->max_tick = o->tick_count;
    }
    c->ticked = true;
}

bool replay_held(ReplayWorld& rw, const GameObject* o) {
    const Clock* c = o ? clock_at(rw, o) : nullptr;
    return c && c->mode == Clock::kHeld;
}

void creature_delta_tick(ReplayWorld& rw, GameObject* o) {
    World& w = rw.world;
    // The trip through float rounds times above 16777216 ms to what a float can hold: 16777217
    // becomes 16777216.
    const std::uint32_t now = std::uint32_t(float(w.scene_ms));
    Clock& c = rw.clocks[o->handle];
    if (!c.ticked && now == c.last_delta_tick) return;
    if (c.ticked) {
        if (StateManager* m = manager_of(rw, o)) {
            if (m->replayed) update_for_replay(rw, *m, now);
            // The window starts just after the last delta tick: from 1000 to 1020 it covers 1001
            // to 1020. Only the newest state in it is restored, the ones between are passed over.
            restore_found(rw, *m, newest_state(rw, *m, c.last_delta_tick + 1, now));
        }
    }
    if (w.object(o->handle) != o) return;
    w.run_state_hooks(o);
    Clock* after = clock_at(rw, o);
    if (!after) return;
    after->last_delta_tick = now;
    after->ticked = true;
    o->tick_count = now;
}

// ---- scene times ----

void set_time(ReplayWorld& rw, GameObject* o, std::uint32_t ms) {
    if (!o) return;
    const SettingTime setting(rw);
    const std::uint32_t period = is_creature(o) ? rw.world.creature_rate(o) : 0;
    if (period != 0)
        set_creature_time(rw, o, period, ms);
    else
        set_delta_time(rw, o, ms);
}

void restored_set_time(ReplayWorld& rw, GameObject* o, std::uint32_t ms) {
    // A restore made inside a running set_time would otherwise start another catch-up from within
    // the first one's re-ticks.
    if (rw.setting_time == 0) set_time(rw, o, ms);
}

void replay_set_time(ReplayWorld& rw, GameObject* o, std::uint32_t ms) {
    if (!o) return;
    if (rw.playing()) return set_time(rw, o, ms);
    if (rw.role == NetRole::kNone || !is_creature(o)) return;
    const std::uint32_t period = rw.world.creature_rate(o);
    if (period == 0) return;
    Clock& c = clock_of(rw, o, period, -1);
    // Marked as ticked so that set_time goes straight to re-ticking or holding, without the
    // first-tick step. The base is replaced before the call, because the target tick is counted
    // from it; with base 1, ms = 0 resets the counter to 0.
    c.ticked = true;
    c.base = o->tick_base != 0 ? o->tick_base : 1;
    set_time(rw, o, ms);
}

void replay_temporal_update(ReplayWorld& rw, GameObject* scene) {
    World& w = rw.world;
    if (rw.pending_time_updates.empty()) return;
    std::vector<std::uint32_t> taken;
    // Handles are moved out of the pending list before any catch-up runs, so a catch-up may add to
    // that list. Handles of dead objects are taken as well and drop out at the second lookup
    // below.
    std::erase_if(rw.pending_time_updates, [&](std::uint32_t handle) {
        const GameObject* o = w.object(handle);
        if (o && w.clock_key(o) != scene) return false;
        taken.push_back(handle);
        return true;
    });
    // Creature ticks of these catch-ups skip their commands.
    struct Switch {
        World& w;
        explicit Switch(World& world) : w(world) { w.restoring_states = true; }
        ~Switch() { w.restoring_states = false; }
        Switch(const Switch&) = delete;
        Switch& operator=(const Switch&) = delete;
    } running(w);
    for (const std::uint32_t handle : taken)
        if (GameObject* o = w.object(handle)) set_time(rw, o, w.scene_ms);
}

bool replay_driven(ReplayWorld& rw, const GameObject* object) {
    if (!rw.playing() || !object) return false;
    World& w = rw.world;
    std::unordered_set<const GameObject*> seen;
    // The nearest object with a manager decides, even if it is not replayed; one that could have a
    // manager but has none yet is joined on the spot, so this query can create managers. A
    // component asks its owner before its parent, and `seen` ends the walk on a cycle.
    for (GameObject* o = const_cast<GameObject*>(object); o && seen.insert(o).second;) {
        if (StateManager* m = manager_of(rw, o)) return m->replayed;
        if (joinable(rw, o))
            if (StateManager* m = join(rw, o)) return m->replayed;
        o = o->component_of && o->component_of != o ? o->component_of : o->parent;
        if (o && w.object(o->handle) != o) return false;
    }
    return false;
}

}  // namespace game
