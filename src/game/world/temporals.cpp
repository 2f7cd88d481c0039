// Periodic jobs: creature ticks, brain pulses, collision testers, input
// history and momentum monitors, grouped in sets that share a period, a
// layer and a scene clock. A set runs once per period of its clock, its jobs
// from the newest to the oldest.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "game/world/brain.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/session_records.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "data/switches.h"

namespace game {

namespace {

const char* const kKindNames[] = {"creature", "executor", "tester", "input", "monitor"};

bool trace_temporals() {
    static const bool on = qb::switch_on(qb::Switch::kDebugTemporals);
    return on;
}

const GameObject* top_of(const GameObject* o, std::size_t limit) {
    for (std::size_t n = 0; o->parent && n <= limit; ++n) o = o->parent;
    return o;
}

// The layer of an object's jobs: its root's GUI layer, else the scene layer.
int layer_of(const GameObject* o, std::size_t limit) {
    if (!o) return 0;
    const GameObject* root = top_of(o, limit);
    if (!root->gui) return 0;
    return root->gui_layer <= 0 ? 1 : 2;
}

}  // namespace

std::size_t World::temporal_set(std::uint32_t period, int layer, GameObject* clock) {
    if (layer != 0) clock = nullptr;
    for (std::size_t i = 0; i < temporal_sets.size(); ++i) {
        const TemporalSet& s = temporal_sets[i];
        if (s.period == period && s.layer == layer && s.clock == clock) return i;
    }
    const std::uint32_t t = layer == 1 ? gui_ms[0] : layer == 2 ? gui_ms[1] : clock_ms(clock);
    TemporalSet set;
    set.period = period;
    set.due = period * (t / period + 1);
    set.layer = layer;
    set.clock = clock;
    temporal_sets.push_back(std::move(set));
    return temporal_sets.size() - 1;
}

int World::temporal_scene(const Temporal& job) const {
    const GameObject* o = nullptr;
    if (job.kind == Temporal::kCreature) o = object(job.handle);
    if (job.kind == Temporal::kBrain && job.brain) o = job.brain->object;
    return layer_of(o, objects.size());
}

GameObject* World::temporal_clock(const Temporal& job) const {
    const GameObject* o = nullptr;
    if (job.kind == Temporal::kBrain)
        o = job.brain ? job.brain->object : nullptr;
    else if (job.handle)
        o = object(job.handle);
    return o ? clock_key(o) : clock_in_use;
}

void World::add_temporal(std::uint32_t period, const Temporal& job, GameObject* clock) {
    if (period == 0) return;
    const int layer = temporal_scene(job);
    const std::size_t index = temporal_set(period, layer, clock);
    TemporalSet& set = temporal_sets[index];
    for (const Temporal& j : set.jobs)
        if (j == job) return;
    if (trace_temporals()) {
        const GameObject* o = job.kind == Temporal::kBrain ? (job.brain ? job.brain->object : nullptr)
                                                           : (job.handle ? object(job.handle) : nullptr);
        const char* kind = job.kind >= 0 && job.kind < 5 ? kKindNames[job.kind] : "?";
        const std::string where = layer != 0 ? "the GUI" : set.clock ? set.clock->name : "no session";
        std::fprintf(stderr, "[temporal %u] %s %s every %u ms in %s\n", scene_ms, kind, o ? o->name.c_str() : "-",
                     period, where.c_str());
    }
    set.jobs.push_back(job);
}

void World::add_temporal(std::uint32_t period, const Temporal& job) { add_temporal(period, job, temporal_clock(job)); }

std::uint32_t World::creature_rate(GameObject* o) {
    std::size_t n = 0;
    while (o && !o->is("Actor\\Creature") && n++ <= objects.size()) o = o->parent;
    if (!o || !o->is("Actor\\Creature")) return 0;
    if (o->rate_cache >= 0) return std::uint32_t(o->rate_cache);
    o->rate_cache = 0;
    if (!o->file || o->index >= o->file->objects.size()) return 0;
    try {
        qb::Contents in{o->file->object_data(o->file->objects[o->index]).contents, 0};
        in.seek(qb::begin_chunk(in).end);
        const qb::ChunkHead second = qb::begin_chunk(in);
        if (second.id >= 2 && second.id <= 4) o->rate_cache = std::int32_t(in.u32());
    } catch (const std::exception&) {
        o->rate_cache = 0;
    }
    // A rate beyond the signed range is no rate the cache can hold.
    if (o->rate_cache < 0) o->rate_cache = 0;
    return std::uint32_t(o->rate_cache);
}

void World::register_creature(GameObject* o) {
    if (!o || o->creature_registered) return;
    o->creature_registered = true;
    if (o->is("CreatureController\\JoystickInputManager")) {
        add_temporal(16, {Temporal::kInput, o->handle, nullptr}, clock_key(o));
        return;
    }
    if (!o->is("Actor\\Creature")) return;
    const std::uint32_t r = creature_rate(o);
    if (r == 0) {
        if (replay->delta_ticked(o)) delta_creatures.push_back(o->handle);
        return;
    }
    add_temporal(r, {Temporal::kCreature, o->handle, nullptr}, clock_key(o));
    const std::uint32_t t = clock_ms(clock_key(o));
    if (o->creation_time == 0 && replay->net_format()) {
        o->tick_base = t - t % r;
        if (o->tick_base == 0) o->tick_base = 1;
    }
    if (o->tick_base != 0 && o->tick_base < t) o->tick_count = (t - o->tick_base) / r;
    network->align_creature_time(o);
    if (!o->has_fighter_stats || o->fighter_linked) return;
    o->fighter_linked = true;
    for (const GameObject* child : o->children) {
        if (child->is("Actor\\Creature\\Pilot") && child->faction != 0) {
            o->team = faction_team(child->faction);
            break;
        }
    }
    o->fighter_ready = true;
    // Each linked fighter alive in the scene and o link with each other:
    // the log keeps the few passed over, and every list takes its links
    // from the log when it is read.
    FighterLink link;
    link.fighter = o;
    link.handle = o->handle;
    link.listed = std::uint32_t(fighters_.size());
    for (std::size_t slot = 0; slot < fighters_.size(); ++slot) {
        const GameObject* other = fighters_[slot];
        if (other == o || !other->fighter_linked) continue;
        if (other->destroyed || !in_scene(other)) link.passed.push_back(std::uint32_t(slot));
    }
    fighter_links_.push_back(std::move(link));
    o->linked_since = std::uint32_t(fighter_links_.size());
}

const std::vector<std::uint32_t>& World::opponents(GameObject& o) {
    for (; o.opponents_seen < fighter_links_.size(); ++o.opponents_seen) {
        const std::uint32_t at = o.opponents_seen;
        const FighterLink& link = fighter_links_[at];
        const auto passed = [&](std::uint32_t slot) {
            return std::binary_search(link.passed.begin(), link.passed.end(), slot);
        };
        if (link.fighter == &o) {
            // o's own link: every fighter linked then, in store order.
            for (std::uint32_t slot = 0; slot < link.listed; ++slot) {
                const GameObject* other = fighters_[slot];
                if (other != &o && other->linked_since <= at && !passed(slot)) o.opponents.push_back(other->handle);
            }
        } else if (o.fighter_slot < link.listed && o.linked_since <= at && !passed(o.fighter_slot)) {
            o.opponents.push_back(link.handle);
        }
    }
    return o.opponents;
}

void World::register_monitors(GameObject* o) {
    if (!o || o->monitors_registered) return;
    o->monitors_registered = true;
    if (!o->is_actor || !o->file) return;
    bool listed = false;
    for (const qb::ObjectRef& p : actor_properties({o->file, o->index}))
        if (p && p.info().class_path == "Physics\\MomentumMonitor") listed = true;
    if (!listed) return;
    for (const MonitorRate& m : momentum_monitors(*this, o)) {
        if (trace_temporals())
            std::fprintf(stderr, "[monitor] %s: enabled %d rate %d\n", o->name.c_str(), int(m.enabled), int(m.rate));
        if (m.enabled && m.rate > 0)
            add_temporal(std::uint32_t(m.rate), {Temporal::kMonitor, m.property->handle, nullptr}, clock_key(o));
    }
}

void World::register_branch(GameObject* o, std::vector<Brain*>* brains_out) {
    if (!o) return;
    // Depth first, children from the last to the first, without recursion.
    std::vector<GameObject*> stack{o};
    for (std::size_t n = 0; !stack.empty() && n <= objects.size(); ++n) {
        GameObject* node = stack.back();
        stack.pop_back();
        register_creature(node);
        for (Brain* b : brains_on(node)) {
            if (!b->started || b->registered) continue;
            b->registered = true;
            add_temporal(b->rate, {Temporal::kBrain, 0, b}, clock_key(node));
            if (brains_out) brains_out->push_back(b);
        }
        for (GameObject* child : node->children)
            if (level_visible(*child)) stack.push_back(child);
    }
}

void World::register_temporals() {
    if (!input_job_added) {
        input_job_added = true;
        add_temporal(16, {Temporal::kInput, 0, nullptr}, clock_in_use);
    }
    // This runs before every job set a step runs, and the roots were
    // nearly always registered by an earlier call, and stand as they stood.
    if (registered_roots_serial_ != serial || registered_roots_ != scene_roots) {
        // What was looked at, as it was before: registering may make,
        // destroy or add roots, which the next call then looks at again.
        registered_roots_ = scene_roots;
        registered_roots_serial_ = serial;
        for (std::size_t i = 0; i < scene_roots.size(); ++i) {
            if (scene_roots[i] && !scene_roots[i]->creature_registered) register_creature(scene_roots[i]);
            if (scene_roots[i] && !scene_roots[i]->monitors_registered) register_monitors(scene_roots[i]);
        }
    }
    // Only brains not yet registered are looked at: those made since the
    // last call, and those that were not started then.
    for (; brains_seen_ < brains.size(); ++brains_seen_) unregistered_.push_back(brains[brains_seen_].get());
    // Those still not started keep their places, in the list itself: most
    // calls register none, and this runs several times a step.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < unregistered_.size(); ++i) {
        Brain* b = unregistered_[i];
        if (b->registered) continue;
        if (!b->started) {
            unregistered_[kept++] = b;
            continue;
        }
        b->registered = true;
        add_temporal(b->rate, {Temporal::kBrain, 0, b}, b->object ? clock_key(b->object) : clock_in_use);
    }
    unregistered_.resize(kept);
}

void World::advance(std::size_t index) {
    // The jobs as they stand now, in a buffer kept from call to call (a
    // nested call starts its own).
    std::vector<Temporal> jobs = std::move(advance_buffer_);
    jobs.assign(temporal_sets[index].jobs.begin(), temporal_sets[index].jobs.end());
    for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
        const Temporal& job = *it;
        switch (job.kind) {
        case Temporal::kCreature:
            if (GameObject* o = object(job.handle); o && in_scene(o)) creature_tick(o);
            break;
        case Temporal::kBrain:
            pulse(*this, job.brain);
            break;
        case Temporal::kTester:
            tick_collision_tester(*this, job.handle);
            break;
        case Temporal::kInput:
            input_tick(job.handle);
            break;
        case Temporal::kMonitor:
            if (GameObject* o = object(job.handle)) monitor_tick(*this, o);
            break;
        default:
            break;
        }
    }
    advance_buffer_ = std::move(jobs);
}

void World::at_scene_ms(std::uint32_t ms, const std::function<void()>& fn) {
    const std::uint32_t saved_ms = scene_ms;
    const bool saved_override = time_overridden;
    scene_ms = ms;
    time_overridden = true;
    try {
        fn();
    } catch (...) {
        scene_ms = saved_ms;
        time_overridden = saved_override;
        throw;
    }
    scene_ms = saved_ms;
    time_overridden = saved_override;
}

void World::retick(GameObject* o, std::uint32_t ms) {
    at_scene_ms(ms, [&] { creature_tick(o); });
}

}  // namespace game
