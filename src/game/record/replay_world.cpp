/*
 * Keeps the state managers, clocks and recording links of the world's objects, stored by handle,
 * from the moment an object joins until it is destroyed or everything is forgotten. join_pass and
 * join_tree offer objects to joinable and join, which names a manager and ties it to the
 * recording's timeline of that name. While recording, captured states stay in the manager's own
 * timeline and reach the recording only when clean_old_states trims them, so a last trim must come
 * before a manager is dropped. In playback the link works the other way: the manager is marked as
 * replayed and takes its states from the recording.
 */
#include "game/record/replay_world.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "data/switches.h"
#include "game/record/identities.h"
#include "game/record/session_record.h"
#include "game/record/state_settings.h"
#include "game/world/brain.h"
#include "game/world/session_records.h"
#include "game/world/world.h"

namespace game {

namespace {

// Walks up the tree stop after this many steps: a damaged tree may hold a
// cycle, and no chain of parents is longer than the store.
std::size_t walk_bound(const World& w) { return w.objects.size() + 1; }

// On a cycle the walk stops at some member of it once the bound is used up, so the result is then
// not a true root.
const GameObject* top_of(const World& w, const GameObject* o) {
    for (std::size_t n = walk_bound(w); o->parent && n > 0; --n) o = o->parent;
    return o;
}

bool is_scene_root(const World& w, const GameObject* o) {
    return std::find(w.scene_roots.begin(), w.scene_roots.end(), o) != w.scene_roots.end();
}

// The session whose root this object is, or null.
const SessionState* session_rooted_at(const World& w, const GameObject* o) {
    if (!o->session_root) return nullptr;
    for (const auto& s : w.sessions)
        if (s && s->root == o) return s.get();
    return nullptr;
}

bool has_appended_id(const ReplayWorld& rw, const GameObject* o) {
    // The stored object is compared too, because an entry under this handle may belong to another
    // object.
    const auto it = rw.appended_ids.find(o->handle);
    return it != rw.appended_ids.end() && it->second.object == o;
}

// Links a joining manager to the recording's timeline of its identity.
void link_timeline(ReplayWorld& rw, StateManager& m, GameObject* o) {
    SessionRecord& r = *rw.record;
    StateRecord* timeline = r.find(m.name);
    // Only a running recording gains new timelines. In playback an object without a match stays
    // unlinked and is not marked as replayed.
    if (!timeline && r.being_recorded) timeline = &r.add_timeline(m.name);
    if (!timeline && !r.being_recorded && !r.network_format && has_appended_id(rw, o)) {
        // A recording made in network play names its creatures with the
        // identities that scripts appended.
        rw.alternate_identity = true;
        std::string alternate = build_id(rw, o);
        rw.alternate_identity = false;
        if (StateRecord* t = r.find(alternate)) {
            timeline = t;
            m.name = std::move(alternate);
            // Marks the whole recording, not only this manager: replay_net_format answers true
            // from here on, and later joins no longer try the alternate identity.
            r.network_format = true;
        }
    }
    if (!timeline) return;
    m.record_timeline = timeline;
    m.replayed = !r.being_recorded;
    // Several objects may share one timeline. The order of joining counts, as writer_of takes the
    // first handle.
    rw.record_links[timeline].push_back(o->handle);
    // Non-creature states of an earlier build's recording were stamped on a
    // shared clock: shifted once to the session clock, however often their
    // objects join. Creature states count ticks and never move.
    if (m.replayed && r.shared_clock_start != 0 && !timeline->rebased && !o->is("Actor\\Creature")) {
        // With a shared start of 5000, a state at 5200 moves to 200, and one at 4900 becomes 0
        // instead of wrapping around.
        for (auto& [time, bytes] : timeline->states)
            time = time > r.shared_clock_start ? time - r.shared_clock_start : 0;
        timeline->rebased = true;
    }
}

void trace_join(ReplayWorld& rw, const StateManager& m, const GameObject* o) {
    if (!qb::switch_on(qb::Switch::kDebugReplay)) return;
    const char* linked = !m.record_timeline ? "-" : m.replayed ? "replayed" : "recorded";
    std::fprintf(stderr, "[replay %u] join %s (%s): %s, window %u, defer %u\n", rw.world.frame, o->name.c_str(),
                 printable(m.name).c_str(), linked, m.units_per_second, creature_flags(o).delta_ticked);
}

// How many of the oldest states a trim drops.
std::size_t states_to_drop(const StateManager& m, bool all) {
    return states_to_trim(m.timeline, m.units_per_second, all, kKeptStates,
                          [](const LocalState& s) { return s.time; });
}

// The manager that writes the recording timeline's states: the one under
// its first linked handle, while that handle still names its object.
StateManager* writer_of(ReplayWorld& rw, const StateRecord* timeline) {
    const auto links = rw.record_links.find(timeline);
    if (links == rw.record_links.end() || links->second.empty()) return nullptr;
    const std::uint32_t handle = links->second.front();
    const auto it = rw.managers.find(handle);
    if (it == rw.managers.end() || !it->second.object || rw.world.object(handle) != it->second.object) return nullptr;
    return &it->second;
}

// Appends the n oldest live states to the recording. It reads them in place, so it must run before
// the caller erases them.
void record_dropped(ReplayWorld& rw, StateManager& m, std::size_t n) {
    StateRecord& timeline = *m.record_timeline;
    for (std::size_t i = 0; i < n; ++i) {
        const LocalState& s = m.timeline[i];
        // A state of the same time replaces the one recorded last, so two neighbouring entries
        // never carry the same time.
        if (!timeline.states.empty() && timeline.states.back().first == s.time) timeline.states.pop_back();
        StateManager* writer = writer_of(rw, &timeline);
        if (!writer) {
            rw.world.script_errors.push_back("Object is dead while a state is still being recorded.");
            continue;
        }
        // The flag comes from the timeline's writer, which need not be the manager being trimmed
        // when several objects share the timeline.
        const bool hit_seen = writer->object->has_fighter_stats && writer->hit_state_seen;
        timeline.states.emplace_back(s.time, repack_state(rw, s, hit_seen));
    }
}

}  // namespace

// ---- the bookkeeping ----

SessionState* ReplayWorld::followed() const {
    // A session that still exists but is no longer in the world's list counts as gone. The raw
    // pointer stays valid after the local shared pointer is released because the world's list
    // holds the session too.
    const std::shared_ptr<SessionState> s = session.lock();
    if (!s) return nullptr;
    for (const auto& listed : world.sessions)
        if (listed == s) return s.get();
    return nullptr;
}

// Without a record both this and playing() are false, so neither is the opposite of the other.
bool ReplayWorld::recording() const { return record && record->being_recorded; }

bool ReplayWorld::playing() const { return record && !record->being_recorded; }

// Appends to `out` without clearing it, and a handle can appear more than once, for example for an
// object that has both a manager and a clock.
void ReplayWorld::held_handles(std::vector<std::uint32_t>& out) const {
    for (const auto& [handle, m] : managers) {
        out.push_back(handle);
        for (const LocalState& s : m.timeline) state_handles(s, out);
        if (m.deferred) state_handles(*m.deferred, out);
    }
    for (const auto& [timeline, handles] : record_links) out.insert(out.end(), handles.begin(), handles.end());
    for (const auto& [handle, clock] : clocks) out.push_back(handle);
    out.insert(out.end(), pending_time_updates.begin(), pending_time_updates.end());
    for (const auto& [handle, time] : first_sightings) out.push_back(handle);
}

// ---- managers ----

StateManager* manager_of(ReplayWorld& rw, const GameObject* object) {
    if (!object) return nullptr;
    const auto it = rw.managers.find(object->handle);
    // A manager left under this handle by another object does not count as this object's.
    return it != rw.managers.end() && it->second.object == object ? &it->second : nullptr;
}

StateManager* join(ReplayWorld& rw, GameObject* o) {
    if (!o) return nullptr;
    StateManager& m = rw.managers[o->handle];
    // Joining twice is harmless: a complete manager is returned as it is. If the handle's entry
    // belongs to another object, everything below starts afresh and the old timeline is dropped.
    if (m.object == o && !m.rejoin) return &m;
    // A re-join completes a manager that a capture made: its states stay.
    std::deque<LocalState> timeline;
    std::uint32_t since_trim = 0;
    if (m.object == o) {
        timeline = std::move(m.timeline);
        since_trim = m.states_since_trim;
    }
    m = StateManager{};
    m.object = o;
    m.timeline = std::move(timeline);
    m.states_since_trim = since_trim;

    const ManagerSettings settings = manager_flags(o);
    m.managed = settings.managed;
    // A period of 20 ms gives 50 units per second, and one of 30 ms gives 33, the fraction being
    // cut off. A creature without a period keeps the default, as do other objects.
    if (o->is("Actor\\Creature"))
        if (const std::uint32_t period = rw.world.creature_rate(o))
            m.units_per_second = std::uint32_t(1000.0f / period);
    // The unmanaged entry stays in the map on purpose: the next join finds it at once and does not
    // read the settings again.
    if (!m.managed) return &m;

    // The name has to be built before link_timeline, which looks the timeline up by it.
    m.name = build_id(rw, o);
    m.join_sequence = ++rw.join_counter;
    if (rw.role != NetRole::kNone) {
        m.networked = true;
        m.client_sends = settings.client_sends;
        m.server_sends = settings.server_sends;
        m.lag_compensated = settings.lag_compensated;
        m.default_authority = settings.authority;
        m.default_significance = settings.significance;
        m.send_class = settings.send_class;
        m.preload = settings.preload;
        if (rw.role == NetRole::kServer) m.server_id = ++rw.server_id_counter;
    }
    if (rw.record && settings.recorded) link_timeline(rw, m, o);
    trace_join(rw, m, o);
    return &m;
}

// Taking the handle out of the links lets the next linked object become the writer of a shared
// timeline.
void unjoin(ReplayWorld& rw, StateManager& m) {
    if (!m.record_timeline) return;
    std::vector<std::uint32_t>& handles = rw.record_links[m.record_timeline];
    if (m.object) std::erase(handles, m.object->handle);
    m.record_timeline = nullptr;
}

void clean_old_states(ReplayWorld& rw, StateManager& m, bool all) {
    if (m.timeline.empty()) return;
    const std::size_t drop = states_to_drop(m, all);
    if (drop == 0) return;
    // States are handed to the recording before they are erased. A replayed manager is left out,
    // since its timeline is the source and must not be written back to.
    if (m.record_timeline && !m.replayed) record_dropped(rw, m, drop);
    m.timeline.erase(m.timeline.begin(), m.timeline.begin() + std::ptrdiff_t(drop));
}

void forget(ReplayWorld& rw) {
    // This must come before the record is reset, as playing() reads it. Live states that no trim
    // has written yet are discarded here, so a recording that is to keep them has to be trimmed
    // with `all` first.
    if (rw.playing()) {
        rw.world.time_scale = 1.0f;
        rw.world.seek_ms = 0.0;
        // The world's brains are walked rather than the saved set, so a saved pointer is only
        // compared and a brain that has since gone is never touched.
        for (const auto& b : rw.world.brains)
            if (rw.cleared_masters.count(b.get())) b->instance.master = true;
    }
    rw.cleared_masters.clear();
    rw.first_sightings.clear();
    rw.record_links.clear();
    rw.clocks.clear();
    rw.pending_time_updates.clear();
    rw.last_seen_time = 0;
    rw.managers.clear();
    rw.record.reset();
    rw.session.reset();
}

void replay_destroying(ReplayWorld& rw, GameObject* object) {
    if (!object || (rw.managers.empty() && rw.clocks.empty())) return;
    std::vector<GameObject*> list{object};
    std::unordered_set<const GameObject*> listed{object};
    // The list grows while it is walked, hence the index. It ends up holding the object and its
    // whole subtree, each object once even if the tree has a cycle.
    for (std::size_t i = 0; i < list.size(); ++i)
        for (GameObject* child : list[i]->children)
            if (child && listed.insert(child).second) list.push_back(child);
    for (GameObject* o : list) {
        rw.clocks.erase(o->handle);
        std::erase(rw.pending_time_updates, o->handle);
        StateManager* m = manager_of(rw, o);
        if (!m) continue;
        // The order matters: the last states are written while the manager is still linked and its
        // handle still names the object, which writer_of checks. Only then is the link removed and
        // the manager erased.
        if (rw.recording()) clean_old_states(rw, *m, true);
        if (m->record_timeline) unjoin(rw, *m);
        rw.managers.erase(o->handle);
    }
}

bool joinable(ReplayWorld& rw, GameObject* o) {
    if (!o || rw.world.object(o->handle) != o || o->is("StateManager")) return false;
    // Objects under a gui root never join, and neither do those without a state manager child.
    if (top_of(rw.world, o)->gui || !state_manager_child(o)) return false;
    return in_session(rw, o);
}

void join_pass(ReplayWorld& rw) {
    World& w = rw.world;
    // Managers of dead objects go first, so a handle in use again does not meet an old entry.
    std::erase_if(rw.managers, [&](const auto& entry) {
        return !entry.second.object || w.object(entry.first) != entry.second.object;
    });
    // A copy of the roots is walked, and the brains below by index with the size read each time,
    // so either list may change during a join.
    for (GameObject* root : std::vector<GameObject*>(w.scene_roots))
        if (joinable(rw, root)) join(rw, root);
    for (std::size_t i = 0; i < w.brains.size(); ++i)
        if (GameObject* o = w.brains[i]->object; joinable(rw, o)) join(rw, o);
    // Reaches the objects of the followed session that are neither scene roots nor have a brain.
    if (const SessionState* s = rw.followed()) join_tree(rw, s->root);
}

void join_tree(ReplayWorld& rw, GameObject* root) {
    if (!root) return;
    std::vector<GameObject*> stack{root};
    std::unordered_set<const GameObject*> seen{root};
    while (!stack.empty()) {
        GameObject* o = stack.back();
        stack.pop_back();
        if (joinable(rw, o)) join(rw, o);
        // Depth first, children in their order.
        for (auto it = o->children.rbegin(); it != o->children.rend(); ++it)
            if (*it && seen.insert(*it).second) stack.push_back(*it);
    }
}

// ---- objects ----

std::vector<Brain*> brains_of(World& world, const GameObject* object) {
    std::vector<Brain*> out;
    if (!object) return out;
    for (const auto& b : world.brains)
        if (b->object == object) out.push_back(b.get());
    return out;
}

std::uint32_t local_time(World& world, GameObject* o) {
    // The unit depends on the object: after 5000 ms at a 20 ms period a creature may answer 250
    // where another object answers 5000, so times of different objects cannot be compared
    // directly.
    if (o->is("Actor\\Creature") && world.creature_rate(o) != 0) return o->tick_count;
    return world.scene_ms_of(o);
}

bool in_session(ReplayWorld& rw, const GameObject* object) {
    // In network play everything belongs to the session, even a null object.
    if (rw.role != NetRole::kNone) return true;
    if (!object) return false;
    const SessionState* followed = rw.followed();
    const GameObject* top = object;
    std::size_t n = walk_bound(rw.world);
    for (const GameObject* o = object; o && n > 0; o = o->parent, --n) {
        // The nearest session root above the object settles it, so an object in a session nested
        // inside the followed one is not part of the latter.
        if (const SessionState* s = session_rooted_at(rw.world, o)) return followed && s == followed;
        top = o;
    }
    // A tree that does not hang from a scene root belongs to no scene and is let in. Otherwise the
    // scene's session must be the followed one.
    if (!is_scene_root(rw.world, top)) return true;
    return followed && rw.world.scene_session_of(top) == followed->root;
}

Clock& clock_of(ReplayWorld& rw, GameObject* creature, std::uint32_t period, std::int64_t s) {
    const auto [it, made] = rw.clocks.try_emplace(creature->handle);
    // An existing clock is returned untouched: the period and `s` count only when it is made.
    if (!made) return it->second;
    std::int64_t scene = s;
    if (scene < 0) {
        scene = rw.world.scene_ms;
        // At scene time 1234 with period 20 this gives 1220. A creature at tick 10 then gets base
        // 1220 - 200 = 1020.
        if (period) scene -= scene % period;
    }
    // Signed, because a counter that is high for the scene time makes the base negative; it then
    // becomes 1.
    const std::int64_t base = scene - std::int64_t(period) * creature->tick_count;
    // A played-back creature whose tick 0 ran at scene time 0 keeps that
    // base: based at 1 ms instead, each of its ticks would fall 1 ms after
    // the scene time it ran at, and every recorded state restored on its own
    // tick would hold the creature for a frame, a tick behind its recording.
    it->second.base = base > 0 || (base == 0 && rw.playing()) ? std::uint32_t(base) : 1;
    return it->second;
}

void retick(ReplayWorld& rw, GameObject* creature, std::uint32_t scene_ms) {
    if (rw.role != NetRole::kNone) ++rw.counters.rollback_ticks;
    rw.world.retick(creature, scene_ms);
}

// ---- answers ----

void set_locally_controlled(ReplayWorld& rw, const GameObject* object, bool local) {
    if (object) rw.locally_controlled[object] = local;
}

bool locally_controlled(ReplayWorld& rw, const GameObject* object) {
    // Outside network play the answer is the same for all objects: yes, unless a recording is
    // playing.
    if (rw.role == NetRole::kNone) return !rw.playing();
    std::size_t n = walk_bound(rw.world);
    // The nearest entry on the way up wins, so a setting on a parent covers its children until one
    // has its own. Without an entry a client answers no and a server yes.
    for (const GameObject* o = object; o && n > 0; o = o->parent, --n)
        if (const auto it = rw.locally_controlled.find(o); it != rw.locally_controlled.end()) return it->second;
    return rw.role != NetRole::kClient;
}

bool replaying(const ReplayWorld& rw) { return rw.playing(); }

SessionState* replay_session(ReplayWorld& rw) {
    // A session that is followed without a record or network play is not reported.
    return rw.record || rw.role != NetRole::kNone ? rw.followed() : nullptr;
}

bool replay_net_format(const ReplayWorld& rw) {
    if (rw.role != NetRole::kNone) return true;
    return rw.record && rw.record->network_format;
}

}  // namespace game
