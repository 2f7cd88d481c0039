// One world step: housekeeping, the scene pass of the game scene, the
// sessions, simple physics, particles and brain start-up, in a fixed order;
// and the scene pass that runs a clock's periodic-job sets in due order.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/world/brain.h"
#include "game/world/impulses.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/session_records.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "data/switches.h"

namespace game {

namespace {

// TARNEK_CALLS: "name@first-last", read once.
struct CallTrace {
    bool on = false;
    char name[64] = {};
    unsigned first = 0, last = 0;
};

const CallTrace& call_trace() {
    static const CallTrace trace = [] {
        CallTrace t;
        const char* v = qb::switch_value(qb::Switch::kCalls);
        if (!v) return t;
        t.on = true;
        std::sscanf(v, "%63[^@]@%u-%u", t.name, &t.first, &t.last);
        return t;
    }();
    return trace;
}

void trace_calls(World& w) {
    const CallTrace& t = call_trace();
    if (!t.on) return;
    const bool in_range = w.frame >= t.first && w.frame <= t.last;
    for (const auto& b : w.brains) {
        bool traced = false;
        if (in_range && b->object) {
            const GameObject* o = b->object;
            traced = std::strcmp(t.name, "*") == 0 || o->name == t.name || (o->parent && o->parent->name == t.name);
        }
        b->instance.trace_calls = traced;
    }
    if (in_range) std::fprintf(stderr, "[call] --- frame %u\n", w.frame);
}

// The periodic-job loop of a clock, a scene's or a GUI layer's: among the
// sets that `runs_here` picks, the one due first (the earliest in the list
// on a tie) runs while it falls within `budget` ms, the clock set to the
// start of its period and then to its due time. `run` runs it and says
// whether the loop may go on; false ends the pass.
template <class RunsHere, class Run>
bool run_due_sets(World& w, std::uint32_t& clock_ms, std::int64_t& budget, RunsHere runs_here, Run run) {
    for (;;) {
        w.register_temporals();
        std::size_t best = w.temporal_sets.size();
        std::uint32_t best_wait = 0;
        for (std::size_t i = 0; i < w.temporal_sets.size(); ++i) {
            const World::TemporalSet& s = w.temporal_sets[i];
            if (!runs_here(s)) continue;
            const std::uint32_t wait = s.due - clock_ms;
            if (best == w.temporal_sets.size() || wait < best_wait) {
                best = i;
                best_wait = wait;
            }
        }
        if (best == w.temporal_sets.size() || std::int64_t(best_wait) > budget) return true;
        World::TemporalSet& set = w.temporal_sets[best];
        const std::uint32_t due = set.due;
        budget = budget + std::int64_t(clock_ms) - std::int64_t(due);
        clock_ms = due - set.period;
        set.due += set.period;
        if (!run(best, due)) return false;
    }
}

void call_with_float(World& w, const BrainHandler& h, float dt) {
    std::vector<unsigned char> bytes(4);
    std::memcpy(bytes.data(), &dt, 4);
    const std::size_t before = w.script_errors.size();
    h.first->call_handle(w, h.second, bytes);
    // A hook stays registered when it fails, so one that fails every frame
    // would add a line per frame: its first line stays, repeats are counted.
    if (w.script_errors.size() != before + 1) return;
    const auto [it, first] = w.hook_error_repeats.try_emplace(w.script_errors.back(), 0);
    if (first) return;
    ++it->second;
    w.script_errors.pop_back();
}

}  // namespace

void World::tick(std::uint32_t ms) {
    ++frame;
    step_ms = ms;
    for (std::uint32_t handle : closed_instances) instances.erase(handle);
    closed_instances.clear();
    housekeeping();
    // A stack released already (a finished script's) is as good as released now.
    std::erase_if(dead_brains, [this](Brain* b) {
        const bool gone = !b->executor || b->executor->stack_size == 0 || b->executor->release_stack();
        if (gone) release_brain_blocks(*b);
        return gone;
    });
    reclaim_if_due();
    for (auto it = tracked_objects.begin(); it != tracked_objects.end();) {
        GameObject* o = *it;
        if (object(o->handle) == o && in_scene(o)) {
            const qb::Transform placed = o->world();
            o->last_position = {placed.m[9], placed.m[10], placed.m[11]};
            ++it;
        } else {
            it = tracked_objects.erase(it);
        }
    }
    impulses->flush();
    trace_calls(*this);
    pass_scene(nullptr, ms);
    update_session(*this);
    GameObject* session_clock = current_session ? current_session->root : nullptr;
    use_clock(session_clock);
    // The particle step walks the same scene, unless the physics changed it.
    step_particles(*this, simple_physics_tick(*this));
    start_pending_brains();
    housekeeping();
    use_clock(current_session ? current_session->root : nullptr);
}

void World::pass_scene(GameObject* scene, std::uint32_t ms) {
    use_clock(scene);
    const SessionState* replayed = nullptr;
    for (const auto& s : sessions)
        if (s && !s->ended && s->root == scene) replayed = s->replaying ? s.get() : nullptr;
    if (scene && replayed) {
        SceneClock& c = scene_clock(scene);
        if (c.temporal_master) {
            c.target_speed = time_scale;
            c.speed_change = 9999;
            c.carry += seek_ms;
        }
        seek_ms = 0;
    }
    if (!scene_clock(scene).started) return;
    replay->temporal_update(scene);

    double scaled = 0;
    std::int64_t step = scene_step(scene_clock(scene), ms, scaled);
    const std::uint32_t start = now();
    const auto in_scene_clock = [scene](const TemporalSet& s) { return s.layer == 0 && s.clock == scene; };
    const bool clock_kept = run_due_sets(*this, scene_ms, step, in_scene_clock, [&](std::size_t set, std::uint32_t due) {
        advance(set);
        scene_ms = due;
        force_tick(*this);
        start_pending_brains();
        // A job may have ended the session and with it this clock.
        return !scene || scene_clocks.count(scene) != 0;
    });
    if (!clock_kept) return;
    scene_ms += std::uint32_t(step);
    SceneClock& c = scene_clock(scene);
    c.last_real_ms = start;
    scene_delta_tick(*this, scene, float(c.rate * scaled));
}

void World::tick_gui(int layer, std::uint32_t ms) {
    const std::size_t l = layer >= 1 ? 1 : 0;
    const int set_layer = int(l) + 1;
    in_gui_tick = true;
    std::int64_t left = ms;
    const auto in_layer = [set_layer](const TemporalSet& s) { return s.layer == set_layer; };
    run_due_sets(*this, gui_ms[l], left, in_layer, [&](std::size_t set, std::uint32_t due) {
        const std::vector<GameObject*> roots_before = scene_roots;
        advance(set);
        gui_ms[l] = due;
        start_pending_brains();
        // What GUI jobs put into the scene belongs to this GUI layer.
        for (GameObject* root : scene_roots) {
            if (root->gui || std::find(roots_before.begin(), roots_before.end(), root) != roots_before.end()) continue;
            root->gui = true;
            root->gui_layer = layer;
        }
        return true;
    });
    gui_ms[l] += std::uint32_t(left);
    gui_real_ms[l] = now();
    in_gui_tick = false;
}

int World::gui_scene_view(const GameObject* o) const {
    if (!o || o->file) return -1;
    if (o->name == "GUIScene") return 0;
    if (o->name == "GUIViewerScene") return 1;
    return -1;
}

void render_tick(World& world, float dt) {
    const std::vector<BrainHandler> handlers = world.render_handlers;
    for (const BrainHandler& h : handlers)
        if (h.first) call_with_float(world, h, dt);
}

void scene_delta_tick(World& world, GameObject* scene, float dt) {
    const std::vector<BrainHandler> handlers = world.delta_handlers;
    for (const BrainHandler& h : handlers) {
        if (!h.first || h.first->instance.stop) continue;
        const GameObject* o = h.first->object;
        if ((o ? world.clock_key(o) : nullptr) == scene) call_with_float(world, h, dt);
    }
    std::erase_if(world.delta_creatures, [&](std::uint32_t handle) { return !world.object(handle); });
    const std::vector<std::uint32_t> creatures = world.delta_creatures;
    for (std::uint32_t handle : creatures) {
        GameObject* o = world.object(handle);
        if (o && in_scene(o) && world.clock_key(o) == scene) world.replay->delta_tick(o);
    }
}

}  // namespace game
