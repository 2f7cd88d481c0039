// Scene clocks: every scene runs on a clock of its own (the game scene on the
// null key, a session's scene on its session object) that turns world steps
// into scene milliseconds. Exactly one clock is current; its time lives in
// `scene_ms`.
#include <algorithm>
#include <cmath>

#include "data/float_int.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/session_records.h"
#include "game/world/systems.h"
#include "game/world/world.h"

namespace game {

namespace {

// Follows parent links to the top of the tree. The count stops the walk after limit + 1 steps, so
// a ring of parents cannot hang it; callers pass objects.size(). The object itself must not be
// null.
const GameObject* top_of(const GameObject* o, std::size_t limit) {
    for (std::size_t n = 0; o->parent && n <= limit; ++n) o = o->parent;
    return o;
}

bool running_session_object(const World& w, const GameObject* o) {
    for (const auto& s : w.sessions)
        if (s && !s->ended && s->root == o) return true;
    return false;
}

bool replayed_session_object(const World& w, const GameObject* key) {
    for (const auto& s : w.sessions)
        if (s && !s->ended && s->root == key && s->replaying) return true;
    return false;
}

std::size_t gui_entry(const GameObject* root) { return root->gui_layer >= 1 ? 1 : 0; }

}  // namespace

// World time in milliseconds, 20 per frame. The interface tick counts one frame ahead and the
// render tick one behind: at frame 100 they read 2020 and 1980, and any other code 2000. A
// real-time clock, when set, replaces all of this.
std::uint32_t World::now() const {
    if (realtime_clock) return realtime_clock();
    const std::uint32_t frames = frame + (in_gui_tick ? 1u : 0u) - (in_render_tick ? 1u : 0u);
    return 20u * frames;
}

GameObject* World::clock_key(const GameObject* o) const {
    if (!o) return nullptr;
    const GameObject* root = top_of(o, objects.size());
    // An entry may hold null: enter_scene records that for a branch entered outside a session, and
    // it means the game clock. Only a root without an entry is tested for being a running
    // session's own object, which is its own key.
    if (auto it = scene_sessions.find(root); it != scene_sessions.end()) return it->second;
    if (running_session_object(*this, root)) return const_cast<GameObject*>(root);
    return nullptr;
}

GameObject* World::scene_session_of(const GameObject* o) const {
    if (!o) return nullptr;
    const auto it = scene_sessions.find(top_of(o, objects.size()));
    return it == scene_sessions.end() ? nullptr : it->second;
}

World::SceneClock& World::scene_clock(GameObject* key) {
    auto [it, made] = scene_clocks.try_emplace(key);
    // The game scene counts as started from its creation, so scene_genesis leaves it alone. A
    // session's clock waits for that call.
    if (made && !key) it->second.started = true;
    return it->second;
}

std::uint32_t World::clock_ms(const GameObject* key) const {
    // The stored time of the current clock is stale until use_clock writes it back, so scene_ms
    // answers for it.
    if (key == clock_in_use) return scene_ms;
    const auto it = scene_clocks.find(key);
    return it == scene_clocks.end() ? 0 : it->second.ms;
}

void World::use_clock(GameObject* key) {
    if (key == clock_in_use) return;
    // The outgoing time must be saved before scene_ms is overwritten, or the old clock would lose
    // what it advanced while current.
    scene_clock(clock_in_use).ms = scene_ms;
    clock_in_use = key;
    scene_ms = scene_clock(key).ms;
}

void World::forget_clock(GameObject* key) {
    if (!key) return;
    // Switching away first matters: a later use_clock would otherwise write the old time back and
    // so recreate the erased entry.
    if (clock_in_use == key) use_clock(nullptr);
    scene_clocks.erase(key);
    std::erase_if(temporal_sets, [key](const TemporalSet& s) { return s.layer == 0 && s.clock == key; });
}

std::uint32_t World::scene_ms_of(const GameObject* o) const {
    if (!o) return scene_ms;
    const GameObject* root = top_of(o, objects.size());
    if (root->gui) return gui_ms[gui_entry(root)];
    return clock_ms(clock_key(o));
}

std::uint32_t World::precise_ms_of(const GameObject* o, int layer) {
    if (layer < 0 && o) {
        const GameObject* root = top_of(o, objects.size());
        if (root->gui) layer = int(gui_entry(root));
    }
    if (layer >= 0) {
        const std::size_t l = layer >= 1 ? 1 : 0;
        return gui_ms[l] + (now() - gui_real_ms[l]);
    }
    GameObject* key = o ? clock_key(o) : clock_in_use;
    if (key == clock_in_use && time_overridden) return scene_ms;
    SceneClock& c = scene_clock(key);
    double elapsed;
    if (c.temporal_master) {
        // Whole milliseconds move from carry to pass_ms, which scene_step adds back, so time shown
        // early is not lost or counted twice. With carry 3.75 and pass_ms 0 this leaves 0.75 and
        // 3, and the answer lies 3 ms, times the rate, past the clock.
        const double whole = std::trunc(c.carry);
        c.pass_ms += whole;
        c.carry -= whole;
        elapsed = std::trunc(c.pass_ms);
    } else {
        elapsed = double(now() - c.last_real_ms);
    }
    return clock_ms(key) + std::uint32_t(qb::truncate_to_int64(elapsed * c.rate));
}

void World::scene_genesis(GameObject* key) {
    SceneClock& c = scene_clock(key);
    if (c.started) return;
    c.started = true;
    c.running = c.temporal_master;
    c.last_real_ms = now();
    GameObject* previous = clock_in_use;
    use_clock(key);
    scene_ms = c.initial_ms;
    reset_clock();
    use_clock(previous);
}

void World::set_initial_scene_time(GameObject* key, std::uint32_t ms) {
    if (!scene_clock(key).started) return;
    GameObject* previous = clock_in_use;
    use_clock(key);
    scene_ms = ms;
    reset_clock();
    use_clock(previous);
}

void World::reset_clock() {
    std::vector<std::uint32_t> creatures;
    for (TemporalSet& s : temporal_sets) {
        if (s.layer != 0 || s.clock != clock_in_use || s.period == 0) continue;
        // The next multiple of the period strictly after scene_ms: with period 100, 250 gives 300
        // and 300 gives 400.
        s.due = s.period * (scene_ms / s.period + 1);
        for (auto it = s.jobs.rbegin(); it != s.jobs.rend(); ++it)
            if (it->kind == Temporal::kCreature) creatures.push_back(it->handle);
    }
    for (std::uint32_t handle : creatures) {
        // Creatures are looked up again by handle, so one that has gone or left the scene is
        // skipped.
        GameObject* creature = object(handle);
        if (creature && in_scene(creature)) replay->set_time(creature, scene_ms);
    }
}

// Returns the milliseconds the scene has to run and leaves them for the caller to add; only a
// backward step or a capped replay jump changes scene_ms here.
int World::scene_step(SceneClock& c, std::uint32_t ms, double& scaled) {
    scaled = ms;
    if (c.temporal_master) {
        double base = c.running ? double(ms) : 0.0;
        if (c.target_speed != c.speed) {
            // Speed moves in proportion to the step and stops at its target: from 1 towards 0 at
            // 0.001 per ms, a 20 ms step gives 0.98.
            const double change = c.speed_change * base;
            c.speed = c.target_speed > c.speed ? std::min(c.speed + change, c.target_speed)
                                               : std::max(c.speed - change, c.target_speed);
        }
        // A hold of -1 stops time without running down. Any other hold swallows scaled time first:
        // with 50 left, steps of 20 leave 30, then 10, and the third lets 10 through.
        if (c.hold_ms == -1) {
            base = 0;
        } else {
            base *= c.speed;
            if (c.hold_ms != 0) {
                if (base >= c.hold_ms) {
                    base -= c.hold_ms;
                    c.hold_ms = 0;
                } else {
                    c.hold_ms -= base;
                    base = 0;
                }
            }
        }
        base += c.carry;
        const double whole = std::trunc(base);
        c.carry = base - whole;
        scaled = whole + c.pass_ms;
        c.pass_ms = 0;
    }
    if (paused && c.pausable && !c.pause_exempt) scaled = 0;

    const float v = float(c.rate) * float(scaled) + c.fraction;
    const std::int32_t r = qb::truncate_to_int32(v);
    // The part lost to truncation waits for the next step: 6.6 runs 6 ms and keeps 0.6, so another
    // 6.6 runs 7.
    c.fraction = v - float(r);

    if (r < 0) {
        // Time runs back: nothing may stay stamped in the future.
        const std::uint32_t back = std::uint32_t(-std::int64_t(r));
        scene_ms = back >= scene_ms ? 0 : scene_ms - back;
        reset_clock();
        for (GameObject& o : objects) {
            if (top_of(&o, objects.size())->gui || clock_key(&o) != clock_in_use) continue;
            for (std::uint32_t& stamp : o.ai_stamps) stamp = std::min(stamp, scene_ms);
        }
        return 0;
    }
    if (r > 2000 && clock_in_use && replayed_session_object(*this, clock_in_use)) {
        // A replay that jumps forward skips the excess rather than running it
        // through the periodic jobs.
        scene_ms += std::uint32_t(r - 2000);
        reset_clock();
        return 2000;
    }
    return r;
}

}  // namespace game
