/*
 * Places states received from other peers into each networked object's timeline of states.
 * receive_state picks the time a state lands at, matches it with what this peer already predicted,
 * and otherwise inserts it, holds it for later or turns it away. An insertion drops the later
 * states and sets reapply, upon which net_after_pass restores the timeline's newest state. Held
 * states move on in net_pass, which also joins objects and links names to server ids. The
 * functions that take a World look up the replay world first and answer an empty result or do
 * nothing without one.
 */
#include "game/record/net_timelines.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "data/switches.h"
#include "game/record/record_port.h"
#include "game/record/state_capture.h"
#include "game/record/state_packer.h"
#include "game/record/state_settings.h"
#include "game/world/brain.h"
#include "game/world/session_records.h"
#include "game/world/world.h"

namespace game {

namespace {

bool is_creature(const GameObject* o) { return o->is("Actor\\Creature"); }

bool alive(const ReplayWorld& rw, const StateManager& m) {
    return m.object && rw.world.object(m.object->handle) == m.object;
}

StateManager* networked(ReplayWorld& rw, const GameObject* object) {
    StateManager* m = manager_of(rw, object);
    return m && m->networked ? m : nullptr;
}

StateManager* networked(World& world, const GameObject* object) {
    ReplayWorld* rw = replay_world(world);
    return rw ? networked(*rw, object) : nullptr;
}

// The tick period of a creature's timeline: its times count ticks of this
// many milliseconds (1 for objects that count milliseconds).
float period_of(ReplayWorld& rw, GameObject* o) {
    if (!is_creature(o)) return 1.0f;
    const std::uint32_t p = rw.world.creature_rate(o);
    // A rate of 0 becomes 1, as callers divide by this.
    return p ? float(p) : 1.0f;
}

bool server(const ReplayWorld& rw) { return rw.role == NetRole::kServer; }

// The state in network form, as peers and comparisons see it.
std::vector<std::uint8_t> network_bytes(ReplayWorld& rw, const StateManager& m, const LocalState& s) {
    // States received from a peer are in network form already; a local one is repacked on every
    // call, which is why net_newest_state keeps the result.
    if (s.network_form) return s.bytes;
    return repack_state(rw, s, m.object->has_fighter_stats && m.hit_state_seen);
}

void raise_newest(StateManager& m) {
    if (m.timeline.empty()) return;
    LocalState& newest = m.timeline.back();
    newest.authority = std::max<std::uint8_t>(newest.authority, 2);
    newest.significance = std::max<std::uint8_t>(newest.significance, 2);
}

// ---- comparing states ----

// How alike two states of a creature are: each brain's innermost frame must
// run the same method (else 0); each brain section with other bytes halves
// it; states that may both be interrupted count as less alike again.
float similarity(ReplayWorld& rw, StateManager& m, const LocalState& placed, std::uint32_t received_flags,
                 const LocalState& e) {
    const SplitState mine = split_state(rw, m.object, network_bytes(rw, m, e));
    const SplitState theirs = split_state(rw, m.object, placed.bytes);
    float s = 1.0f;
    const std::size_t n = std::min(mine.sections.size(), theirs.sections.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (theirs.sections[i].method != mine.sections[i].method) {
            s = 0.0f;
            break;
        }
        if (theirs.sections[i].bytes != mine.sections[i].bytes) s *= 0.5f;
    }
    // Since match asks for 0.5, equal states that may both be interrupted just pass at 1 * 0.5.
    // With one differing section they fall to 0.25 and fail, unless either is marked no-interrupt,
    // which leaves 0.5.
    if (!((received_flags | e.flags) & kStateNoInterrupt)) s *= 0.5f;
    return s;
}

// The position a creature state records: the fighter's physics position
// when it has a physics part, else its placement when its flags record one.
std::optional<Vec3> state_position(ReplayWorld& rw, GameObject* o, const std::vector<std::uint8_t>& bytes) {
    const CreatureFlags flags = creature_flags(o);
    const SplitState split = split_state(rw, o, bytes);
    Packer p(bytes);
    // After the brain sections come the position if captured, 12 bytes of orientation if captured,
    // then physics. The position is read even where physics decides, because the cursor has to
    // pass it.
    p.pos = split.end;
    Vec3 placement{};
    if (flags.capture_position)
        for (float& v : placement) v = p.rf32();
    if (flags.capture_orientation) p.pos += 12;
    if (o->has_fighter_stats && !p.at_end()) return decode_physics(rw, p).position;
    if (flags.capture_position) return placement;
    return std::nullopt;
}

// Moves the creature's present position by how far the received state
// puts it from where our matching state had it. For a fighter both
// positions come from the physics parts, which is where a fighter's
// placement is restored from; other creatures use their recorded
// placement. A difference that is not finite moves nothing.
bool shift_position(ReplayWorld& rw, GameObject* o, const LocalState& e, const LocalState& placed) {
    if (!is_creature(o)) return false;
    const std::optional<Vec3> from = state_position(rw, o, network_bytes(rw, *manager_of(rw, o), e));
    const std::optional<Vec3> to = state_position(rw, o, placed.bytes);
    if (!from || !to) return false;
    Vec3 d{};
    for (int i = 0; i < 3; ++i) d[i] = (*to)[i] - (*from)[i];
    if (!std::isfinite(d[0]) || !std::isfinite(d[1]) || !std::isfinite(d[2])) return false;
    // Local movement since the match is kept: matched at x = 10, received at 12 and now at 15, the
    // creature goes to 17.
    for (int i = 0; i < 3; ++i) o->local.m[9 + i] += d[i];
    o->moved = true;
    return true;
}

// ---- placement ----

void insert_lagged(ReplayWorld& rw, StateManager& m, LocalState state, int index, bool forced) {
    m.resend = false;
    auto& line = m.timeline;
    const std::size_t at = std::size_t(index);
    // The same bytes at the same time only raise the ranks. Nothing is erased and reapply stays as
    // it was, so an agreeing state causes no rollback. A forced state skips this test and is
    // placed anyway.
    if (at < line.size() && !forced && line[at].time == state.time) {
        LocalState& same = line[at];
        if (network_bytes(rw, m, same) == state.bytes) {
            same.authority = std::max(same.authority, state.authority);
            same.significance = std::max(same.significance, state.significance);
            ++rw.counters.same;
            return;
        }
    }
    // The later local states were predicted from an older past.
    line.erase(line.begin() + std::ptrdiff_t(std::min(at, line.size())), line.end());
    state.serial = ++rw.state_serial;
    m.reapply = true;
    line.push_back(std::move(state));
    ++rw.counters.inserted;
    if (forced) ++rw.counters.corrections;
    if (++m.states_since_trim > 40) {
        clean_old_states(rw, m, false);
        m.states_since_trim = 0;
    }
}

// The point of the timeline from which a match marks states adjusted, and
// whether the present position moves with it. None: nothing is marked.
struct AdjustPoint {
    std::optional<std::size_t> index;
    bool move = false;
};

AdjustPoint adjust_point(const ReplayWorld& rw, const StateManager& m, std::size_t e, std::uint8_t significance,
                         std::uint32_t t) {
    if (server(rw) || significance <= 1) return {e, false};
    if (e == 0) return {e, true};
    // Steps back from the match to the first state that is not later than t, or that is earlier
    // than the one before it. With times 10, 20, 30 and the match at 30, t = 30 gives index 2 and
    // a move, t = 20 gives index 1 without one, and t = 5 gives none.
    for (std::size_t j = e;; --j) {
        const std::uint32_t time = m.timeline[j].time;
        const bool stops = time <= t || (j > 0 && time < m.timeline[j - 1].time);
        if (stops) return {j, j == e};
        if (j == 0) return {};
    }
}

// Matches a received state against the recent local states, newest first.
// A match answers absorbed (or rejected); none: place it plainly.
std::optional<int> match(ReplayWorld& rw, StateManager& m, const NetState& received, const LocalState& placed,
                         std::uint32_t t) {
    GameObject* o = m.object;
    const bool time_critical = received.flags & kStateTimeCritical;
    const bool correction = received.flags & kStateCorrection;
    const std::int64_t half = m.window / 2;
    // The scan reaches back w ticks and takes later states whatever their distance. With window
    // 100 and t = 200, w is 50: time 151 is compared, 150 is passed over and 149 ends the scan. A
    // time-critical state doubles w to 100.
    const std::int64_t w = time_critical ? 2 * half : half;
    std::uint8_t newer_significance = 0;
    bool newer_outranks = false;  // a newer scanned state has at least the received authority
    bool scanned_no_interrupt = false;
    auto& line = m.timeline;
    for (std::size_t i = line.size(); i-- > 0;) {
        LocalState& e = line[i];
        if (std::int64_t(e.time) + w < std::int64_t(t)) break;
        if (e.flags & kStateNoInterrupt) scanned_no_interrupt = true;
        const bool compared = std::int64_t(t) < std::int64_t(e.time) + w && is_creature(o);
        if (!compared || similarity(rw, m, placed, received.flags, e) < 0.5f) {
            newer_significance = std::max(newer_significance, e.significance);
            if (e.authority >= placed.authority) newer_outranks = true;
            continue;
        }
        if (correction && placed.significance < newer_significance && !newer_outranks) return std::nullopt;
        // The match isn't the newest state, so this peer has since gone another way. If the match
        // lies no later than t and no state involved forbids interruption, plain placement has to
        // replace what followed.
        if (i + 1 != line.size() && !(received.flags & kStateNoInterrupt) && !scanned_no_interrupt && e.time <= t)
            return std::nullopt;
        if (placed.authority > e.authority) {
            // An adjusted state has been dealt with before, so a second, higher ranked copy only
            // raises the authority; otherwise the same difference could be added to the position
            // twice.
            if ((e.flags & kStateAdjusted) || !in_scene(o)) {
                e.authority = placed.authority;
            } else {
                const AdjustPoint point = adjust_point(rw, m, i, placed.significance, t);
                if (point.move && shift_position(rw, o, e, placed)) ++rw.counters.adjusted;
                if (point.index)
                    for (std::size_t j = *point.index; j < line.size(); ++j) line[j].flags |= kStateAdjusted;
                e.authority = placed.authority;
            }
        }
        if (server(rw)) raise_newest(m);
        ++rw.counters.matched;
        // Both times are kept so that a resent copy of this state lands at the same t even if the
        // lag has changed since.
        m.last_received_time = received.time;
        m.last_placed_time = t;
        return kNetAbsorbed;
    }
    // On the server a plain state gives way to a no-interrupt state the scan came across: the
    // received one is dropped and the newest state's ranks rise to at least 2.
    if (server(rw) && scanned_no_interrupt && !(received.flags & (kStateNoInterrupt | kStateCorrection))) {
        raise_newest(m);
        ++rw.counters.matched;
        return kNetRejected;
    }
    return std::nullopt;
}

// The name of the behavior state a frame list is in: the innermost frame
// whose method is a state, else the innermost frame's.
const vm::ScriptMethod* state_method(const std::vector<const vm::ScriptMethod*>& frames) {
    for (auto it = frames.rbegin(); it != frames.rend(); ++it)
        if (*it && (*it)->compiled && (*it)->compiled->is_state) return *it;
    // No frame is a state. interruptible then falls back on the executor's method for the running
    // side, while the received side gets an empty name.
    return nullptr;
}

std::string method_name(const vm::ScriptMethod* m) { return m && m->compiled ? m->compiled->name : std::string(); }

// Whether the received state may interrupt what the fighter's brain is
// doing now (an evasion out of a fall, a counter out of a block).
bool interruptible(ReplayWorld& rw, StateManager& m, const std::vector<std::uint8_t>& bytes) {
    GameObject* o = m.object;
    if (!o->has_fighter_stats) return false;
    const std::vector<Brain*> brains = brains_of(rw.world, o);
    // The running method is read from the fighter's own brain, which must be first in the list and
    // have an executor. Otherwise the answer is no, and no-interrupt states keep blocking in
    // dest_index.
    if (brains.empty() || brains.front() != o->brain || !o->brain->executor) return false;
    const vm::Executor& ex = *o->brain->executor;
    std::vector<const vm::ScriptMethod*> running;
    for (const vm::Executor::FrameStatus& f : ex.status()) running.push_back(f.method);
    const vm::ScriptMethod* now = state_method(running);
    if (!now) now = ex.method;
    const std::vector<const vm::ScriptMethod*> saved = split_frames(rw, o, bytes);
    return can_state_interrupt(o, method_name(now), method_name(state_method(saved)));
}

void trace(ReplayWorld& rw, const StateManager& m, const NetState& s, std::uint32_t t, std::uint32_t now,
           std::uint8_t authority, int index) {
    if (!qb::switch_on(qb::Switch::kDebugNetStates)) return;
    std::fprintf(stderr, "[net %s %u] %s state %u->%u (now %u) authority %u flags %x: index %d of %zu\n",
                 server(rw) ? "server" : "client", rw.world.frame, m.object->name.c_str(), s.time, t, now,
                 unsigned(authority), s.flags, index, m.timeline.size());
}

// The newest state this peer captured itself.
const LocalState* newest_local(const StateManager& m) {
    for (auto it = m.timeline.rbegin(); it != m.timeline.rend(); ++it)
        if (!it->network_form) return &*it;
    return nullptr;
}

bool on_current_clock(ReplayWorld& rw, const StateManager& m) {
    // Without a current session that has a root, no object counts as on the clock, so net_pass and
    // net_after_pass leave held states and rollbacks waiting.
    const SessionState* s = rw.world.current_session.get();
    return s && s->root && rw.world.clock_key(m.object) == s->root;
}

void retry_deferred(ReplayWorld& rw, StateManager& m) {
    const std::uint32_t now = local_time(rw.world, m.object);
    LocalState& d = *m.deferred;
    if (std::int64_t(m.deferred_at) + 2 * std::int64_t(m.window) < std::int64_t(now)) {
        // Waited too long: a client takes it as the server's word, the
        // server asks its sender again.
        if (server(rw)) {
            m.resend = true;
        } else if (const int index = dest_index(rw, m, d.time, 3, true, true, true); index >= 0) {
            // Authority 3 with all three switches on: only a later correction of that authority
            // can still stand in the way.
            LocalState forced = std::move(d);
            forced.flags |= kStateNoInterrupt | kStateCorrection;
            forced.authority = 3;
            ++rw.counters.forced;
            m.deferred.reset();
            return insert_lagged(rw, m, std::move(forced), index, true);
        }
        m.deferred.reset();
        return;
    }
    // Tried at the present time, with no-interrupt states no longer in the way. A refusal keeps
    // the state held for the next net_pass.
    const int index = dest_index(rw, m, now, d.authority, false, d.flags & kStateCorrection, true);
    if (index < 0) return;
    LocalState placed = std::move(d);
    placed.time = now;
    m.deferred.reset();
    insert_lagged(rw, m, std::move(placed), index, false);
}

}  // namespace

// ---- the bookkeeping's side ----

int dest_index(ReplayWorld& rw, const StateManager& m, std::uint32_t t, std::uint8_t a, bool c, bool d, bool e) {
    // Finds where a state for time t belongs: the states from the answered index on give way to
    // it, and -1 refuses it. a is its authority, c says that it is no-interrupt, d that it is a
    // correction, and e that it may interrupt what runs now.
    const auto& line = m.timeline;
    std::size_t i = line.size();
    if (m.replayed) {
        while (i > 0 && line[i - 1].time > t) --i;
        return int(i > 0 && line[i - 1].time == t ? i - 1 : i);
    }
    const bool on_server = server(rw);
    // h says whether no-interrupt states can refuse the newcomer. A client lets them unless c is
    // set; the server lets them while t is within wide_window of its newest state.
    bool h = !c;
    if (on_server) h = line.empty() || std::abs(std::int64_t(t) - std::int64_t(line.back().time)) <= m.wide_window;
    bool blocking = false;
    for (; i > 0 && line[i - 1].time > t; --i) {
        const LocalState& s = line[i - 1];
        if ((s.flags & kStateNoInterrupt) && !e) blocking = true;
        // Later states of equal or higher authority refuse the newcomer, but a correction yields
        // only to another correction.
        const bool outranks = s.authority >= a && (!d || (s.flags & kStateCorrection));
        if (outranks || (h && blocking && !c)) return -1;
    }
    std::size_t index = 0;
    if (i > 0) {
        const LocalState& before = line[i - 1];
        if ((before.flags & kStateNoInterrupt) && !e) blocking = true;
        // Among times 10, 20, 30, t = 20 answers 1 and replaces that state, while t = 25 answers 2
        // and keeps it.
        index = before.time == t ? i - 1 : i;
        // A no-interrupt state at or before t also holds its ground, unless the newcomer is
        // no-interrupt too and has at least its authority.
        if (blocking && h && !(c && a >= before.authority)) return -1;
    } else if (!(on_server && h && !e)) {
        return 0;
    }
    // The server's last check: here even a no-interrupt newcomer is refused if a later state is
    // no-interrupt, a case the first loop lets through.
    if (on_server && h && !e)
        for (std::size_t j = index; j < line.size(); ++j)
            if (line[j].time > t && (line[j].flags & kStateNoInterrupt)) return -1;
    return int(index);
}

// Order matters here: the landing time comes first, then each side's own refusals, then the ranks,
// because match and dest_index judge by time and rank. match runs before dest_index so that a
// state this peer predicted rightly costs no rollback.
int receive_state(ReplayWorld& rw, StateManager& m, const NetState& state, float lag_ms) {
    GameObject* o = m.object;
    World& w = rw.world;
    const bool on_server = server(rw);
    std::uint32_t t = state.time;
    if (m.lag_compensated && !(state.flags & kStateTimeCritical)) {
        if (state.time == m.last_received_time) {
            t = m.last_placed_time;  // a resent copy lands where its first did
        } else {
            const float shift = std::max(0.0f, lag_ms) / period_of(rw, o);
            // A lag of 64 ms at a 16 ms period moves time 100 to 104. The sum is a double, as a
            // float would lose single ticks at large times, and it is capped so that it can't
            // reach kNoTime.
            t = std::uint32_t(std::min<double>(double(state.time) + double(shift), double(kNoTime - 1)));
        }
    }
    std::uint32_t now = 0;
    if (on_server) {
        ++rw.counters.received;
        // While a required correction awaits its acknowledgement, arriving states are rejected,
        // since they may rest on a past the correction has replaced.
        if (m.awaited_ack != 0 && !m.replayed) {
            ++rw.counters.rejected;
            return kNetRejected;
        }
        now = local_time(w, o);
        m.deferred.reset();
        if (t > now) t = now;
    } else {
        // On a client, an object controlled elsewhere keeps its own fresh no-interrupt state for
        // two lags: with that state at 100 and a lag of 10, plain states before 120 are refused,
        // and they aren't counted as received.
        if (!locally_controlled(rw, o) && !(state.flags & (kStateNoInterrupt | kStateCorrection)))
            if (const LocalState* mine = newest_local(m);
                mine && (mine->flags & kStateNoInterrupt) && std::int64_t(t) < std::int64_t(mine->time) + 2 * m.lag)
                return kNetRefused;
        ++rw.counters.received;
        now = local_time(w, o);
        // An arrival that gets this far replaces a held state, whether or not it is placed itself.
        m.deferred.reset();
    }

    LocalState placed;
    placed.time = t;
    placed.bytes = state.bytes;
    placed.network_form = true;
    // Received states are never sent on by a client.
    placed.flags =
        (state.flags & (kStateCorrection | kStateTimeCritical)) | (on_server ? 0u : std::uint32_t(kStateNoReplicate));
    placed.significance = state.significance >= 4 ? m.default_significance : state.significance;
    std::uint8_t authority = state.authority >= 4 ? m.default_authority : state.authority;
    if (on_server) {
        // A client never claims the server's own highest authority: what it
        // sends counts at most 2 before the server's raise.
        authority = std::min<std::uint8_t>(authority, 2);
        // From a client 0 counts as 1, 1 as 2 and 2 as 3, so its state outranks a server state of
        // the authority it was sent with. A correction counts as 3 at once.
        authority = (state.flags & kStateCorrection) ? 3 : std::uint8_t(std::min(authority + 1, 3));
    }
    placed.authority = authority;

    if (m.lag_compensated)
        if (const std::optional<int> matched = match(rw, m, state, placed, t)) return *matched;

    const bool may_interrupt = interruptible(rw, m, state.bytes);
    const int index =
        dest_index(rw, m, t, authority, state.flags & kStateNoInterrupt, state.flags & kStateCorrection, may_interrupt);
    trace(rw, m, state, t, now, authority, index);
    if (index >= 0) {
        m.last_received_time = state.time;
        m.last_placed_time = t;
        insert_lagged(rw, m, std::move(placed), index, state.flags & kStateCorrection);
        return kNetPlaced;
    }
    ++rw.counters.rejected;
    if (!m.lag_compensated) return kNetRejected;
    // The server doesn't hold a time-critical state, since a retry would move it to the present;
    // it asks the sender again.
    if (on_server && (state.flags & kStateTimeCritical)) {
        m.resend = true;
        return kNetRejected;
    }
    // A client holds what didn't fit; the server does so only when the state is later than its
    // newest one. net_pass tries it again.
    if (!on_server || (!m.timeline.empty() && m.timeline.back().time < t)) {
        m.deferred = std::move(placed);
        m.deferred_at = now;
        ++rw.counters.held;
        return kNetDeferred;
    }
    return kNetRejected;
}

void set_lag(ReplayWorld& rw, StateManager& m, float lag_ms) {
    const float p = period_of(rw, m.object);
    // A lag below none is a measuring fault: it would place states ahead
    // of their sender.
    const float lag = std::max(0.0f, lag_ms) / p;
    const float old = float(m.lag);
    std::int32_t next = 0;
    // From an old lag of 100, a measured 120 is taken as it is, while 300 gives 100 + 20.5, cut to
    // 120. The 50 counts the object's ticks, not milliseconds.
    if (lag < old + 50.0f)
        next = std::int32_t(lag);  // drops, and small rises, take effect at once
    else
        next = m.lag + std::int32_t((lag - old) * 0.1f + 0.5f);
    m.lag = next;
    // Both windows are in ticks: at a 16 ms period and a lag of 10, window is 13 + 4.06, cut to
    // 17, and wide_window is 50 + 125 = 175.
    m.window = std::int32_t(float(next) * 1.3f + 65.0f / p);
    m.wide_window = std::int32_t(float(next) * 5.0f + 2000.0f / p);
}

std::vector<NetManager> net_managers(ReplayWorld& rw) {
    std::vector<NetManager> out;
    for (const auto& [handle, m] : rw.managers)
        if (m.networked && m.managed && alive(rw, m))
            out.push_back({m.object, m.name, m.server_id, m.client_sends, m.server_sends, m.send_class, m.preload});
    return out;
}

void register_last_state(ReplayWorld& rw, const GameObject* object, LastState mark) {
    StateManager* m = networked(rw, object);
    if (!m || m->last_serial == 0) return;
    LocalState* s = nullptr;
    for (LocalState& candidate : m->timeline)
        if (candidate.serial == m->last_serial) s = &candidate;
    if (!s) return;
    const bool on_server = server(rw);
    switch (mark) {
    case LastState::kNoInterrupt: s->flags |= kStateNoInterrupt; break;
    case LastState::kNoReplicate: s->flags |= kStateNoReplicate; break;
    case LastState::kTimeCritical: s->flags |= kStateTimeCritical; break;
    case LastState::kCorrection:
        s->flags |= kStateCorrection;
        if (on_server) {
            s->authority = 3;
            s->significance = 2;
        }
        break;
    case LastState::kRequiredCorrection:
        // Has no effect on a client or for an object controlled here, as there is no other peer to
        // wait for.
        if (!on_server || locally_controlled(rw, object)) break;
        s->authority = 3;
        s->significance = 3;
        s->flags |= kStateCorrection;
        // From here on receive_state rejects states for this object until net_acked names the
        // awaited time.
        m->awaited_ack = s->time;
        break;
    }
}

void net_pass(ReplayWorld& rw) {
    World& w = rw.world;
    if (w.sessions.empty()) return;
    join_pass(rw);
    for (const auto& s : std::vector(w.sessions))
        if (s && s->root && w.object(s->root->handle) == s->root) join_tree(rw, s->root);

    for (auto it = rw.pending_links.begin(); it != rw.pending_links.end();) {
        bool linked = false;
        for (auto& [handle, m] : rw.managers)
            if (m.networked && m.name == it->second) {
                m.server_id = it->first;
                linked = true;
            }
        it = linked ? rw.pending_links.erase(it) : std::next(it);
    }

    for (const auto& b : w.brains)
        if (b->object && is_creature(b->object)) b->instance.master = locally_controlled(rw, b->object);

    for (auto& [handle, m] : rw.managers)
        if (m.networked && m.deferred && alive(rw, m) && on_current_clock(rw, m)) retry_deferred(rw, m);
}

void net_after_pass(ReplayWorld& rw) {
    // A restore pulses brains, which may destroy objects and with them
    // managers: each is looked up again by its handle.
    std::vector<std::uint32_t> due;
    for (const auto& [handle, m] : rw.managers)
        if (m.networked && m.reapply && m.object && on_current_clock(rw, m)) due.push_back(handle);
    for (const std::uint32_t handle : due) {
        const auto it = rw.managers.find(handle);
        // An earlier restore in this loop may have removed the manager or dealt with its request.
        if (it == rw.managers.end() || !it->second.reapply) continue;
        StateManager& m = it->second;
        // Cleared before the restore, so a request made during it survives to the next pass.
        m.reapply = false;
        if (m.timeline.empty() || !alive(rw, m)) continue;
        ++rw.counters.rollbacks;
        const LocalState& newest = m.timeline.back();
        const std::vector<std::uint8_t> bytes = newest.bytes;  // the restore may change the timeline
        restore(rw, m, newest.time, bytes, !newest.network_form);
    }
}

// ---- the world's side ----

void net_managers_begin(World& world, NetRole role, SessionState* current) {
    ReplayWorld* rw = replay_world(world);
    if (!rw) return;
    rw->role = role;
    rw->session.reset();
    for (const auto& s : world.sessions)
        if (s.get() == current) rw->session = s;
}

void net_managers_end(World& world) {
    ReplayWorld* rw = replay_world(world);
    if (!rw) return;
    rw->role = NetRole::kNone;
    rw->locally_controlled.clear();
    rw->pending_links.clear();
    forget(*rw);
}

NetRole net_role(World& world) {
    const ReplayWorld* rw = replay_world(world);
    return rw ? rw->role : NetRole::kNone;
}

NetCounters net_counters(World& world) {
    const ReplayWorld* rw = replay_world(world);
    return rw ? rw->counters : NetCounters{};
}

std::vector<NetManager> net_managers(World& world) {
    ReplayWorld* rw = replay_world(world);
    return rw ? net_managers(*rw) : std::vector<NetManager>{};
}

std::uint32_t net_server_id(World& world, const GameObject* object) {
    const StateManager* m = networked(world, object);
    return m ? m->server_id : 0;
}

bool net_link(World& world, std::uint32_t id, const std::string& name) {
    ReplayWorld* rw = replay_world(world);
    if (!rw) return false;
    StateManager* last = nullptr;
    // Where several living objects share the name, the one that joined last gets the id.
    for (auto& [handle, m] : rw->managers)
        if (m.networked && m.name == name && alive(*rw, m) && (!last || m.join_sequence > last->join_sequence))
            last = &m;
    if (!last) {
        rw->pending_links[id] = name;
        return false;
    }
    last->server_id = id;
    return true;
}

GameObject* net_owner(World& world, std::uint32_t id) {
    ReplayWorld* rw = replay_world(world);
    if (!rw) return nullptr;
    for (const auto& [handle, m] : rw->managers)
        if (m.networked && m.server_id == id && alive(*rw, m)) return m.object;
    return nullptr;
}

bool net_newest_state(World& world, const GameObject* object, NetState& out) {
    ReplayWorld* rw = replay_world(world);
    StateManager* m = rw ? networked(*rw, object) : nullptr;
    if (!m) return false;
    for (auto it = m->timeline.rbegin(); it != m->timeline.rend(); ++it) {
        const LocalState& s = *it;
        // On a client this skips received states, which receive_state marks this way, so its own
        // captures are what goes out.
        if (s.flags & kStateNoReplicate) continue;
        out.time = s.time;
        out.authority = s.authority;
        out.significance = s.significance;
        out.flags = s.flags;
        out.serial = s.serial;
        if (s.network_form) {
            out.bytes = s.bytes;
            return true;
        }
        // The serial tells whether the kept encoding still belongs to this state, so asking on
        // behalf of several peers packs it once. A state with serial 0 is packed each time.
        if (m->encoded_serial != s.serial || s.serial == 0) {
            m->encoded = network_bytes(*rw, *m, s);
            m->encoded_serial = s.serial;
            ++rw->net_encodes;
        }
        out.bytes = m->encoded;
        return true;
    }
    return false;
}

int net_receive_state(World& world, const GameObject* object, const NetState& state, float lag_ms) {
    ReplayWorld* rw = replay_world(world);
    StateManager* m = rw ? networked(*rw, object) : nullptr;
    return m ? receive_state(*rw, *m, state, lag_ms) : kNetRejected;
}

// One lag per peer: on the server the states of each client's objects are
// placed with that client's own lag, never with the last one probed.
void net_set_lag(World& world, float lag_ms, const GameObject* object) {
    ReplayWorld* rw = replay_world(world);
    if (!rw) return;
    for (auto& [handle, m] : rw->managers) {
        if (!m.networked || !m.lag_compensated || !alive(*rw, m)) continue;
        // With an object given, only managers at or below it are set; the step count ends the
        // climb in a tree that holds a cycle.
        if (object) {
            bool below = false;
            std::size_t n = world.objects.size() + 1;
            for (const GameObject* o = m.object; o && n > 0 && !below; o = o->parent, --n) below = o == object;
            if (!below) continue;
        }
        set_lag(*rw, m, lag_ms);
    }
}

bool net_take_resend(World& world, const GameObject* object) {
    StateManager* m = networked(world, object);
    if (!m) return false;
    return std::exchange(m->resend, false);
}

void net_request_correction(World& world, const GameObject* object) {
    if (StateManager* m = networked(world, object)) m->resend = true;
}

// A required correction is awaited from the client that controls the
// object: the session passes on only that client's acknowledgements.
void net_acked(World& world, const GameObject* object, std::uint32_t time) {
    // Only the exact time counts. If a correction first awaited at 500 is sent again at 520, an
    // acknowledgement of 500 changes nothing and one of 520 ends the wait.
    if (StateManager* m = networked(world, object); m && m->awaited_ack == time) m->awaited_ack = 0;
}

void net_sent(World& world, const GameObject* object, std::uint32_t time) {
    // Moves the awaited time on with each send while a wait is open; it doesn't start one.
    if (StateManager* m = networked(world, object); m && m->awaited_ack != 0) m->awaited_ack = time;
}

void register_last_state(World& world, const GameObject* object, LastState mark) {
    if (ReplayWorld* rw = replay_world(world)) register_last_state(*rw, object, mark);
}

}  // namespace game
