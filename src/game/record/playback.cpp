/*
 * Plays a recorded session back into the world, driven by the session's scene time. start_replay
 * attaches the record to a newly started session of the recorded match. Each replay_update then
 * either moves the end of a record still being written, feeds the recorded states to the replayed
 * managers, or shuts the sessions down once the end is passed. replay_after_pass handles jumps
 * back in time and restores the timelines marked for it. The managers and sightings they share
 * live in ReplayWorld and are keyed by object handle, because applying a state can destroy
 * objects.
 */
#include "game/record/playback.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "data/switches.h"
#include "game/record/record_port.h"
#include "game/record/replay_clocks.h"
#include "game/record/replay_world.h"
#include "game/record/session_record.h"
#include "game/record/state_capture.h"
#include "game/session/session_life.h"
#include "game/world/brain.h"
#include "game/world/references.h"
#include "game/world/world.h"

namespace game {

namespace {

// States of an earlier build's session follow each other closely from its
// start; a gap this long ends the run of times that the start is taken from.
constexpr std::uint32_t kStartGapMs = 2000;

bool trace() { return qb::switch_on(qb::Switch::kDebugReplay); }

std::string shown(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '.';
    return out;
}

// The count bounds the climb, so a parent chain that loops still ends.
const GameObject* top_of(const World& w, const GameObject* o) {
    for (std::size_t n = w.objects.size() + 1; o->parent && n > 0; --n) o = o->parent;
    return o;
}

// The scene time of the followed session as the passes read it.
std::uint32_t scene_now(const World& w) { return std::uint32_t(float(w.scene_ms)); }

void trace_record(const SessionRecord& record) {
    std::fprintf(stderr, "[replay] end %u ms, length %.3f s\n", record.end_time, double(record.length));
    for (const auto& line : record.timelines) {
        if (line->states.empty()) continue;
        std::fprintf(stderr, "[replay] %s: %zu states %u..%u\n", shown(line->name).c_str(), line->states.size(),
                     line->states.front().first, line->states.back().first);
    }
}

void trace_fighters(World& w, std::uint32_t now) {
    for (const GameObject* o : w.scene_roots) {
        if (!o->has_fighter_stats) continue;
        const qb::Transform t = o->world();
        std::fprintf(stderr, "[fighter %u ms] %s %.1f %.1f %.1f tick %u\n", now, o->name.c_str(), double(t.m[9]),
                     double(t.m[10]), double(t.m[11]), o->tick_count);
    }
}

// The request fires only on the update whose frame number matches exactly: "120:500" sets seek_ms
// to -500 at frame 120.
void apply_rewind_switch(World& w) {
    const std::optional<RewindRequest> rewind = parse_rewind(qb::switch_value(qb::Switch::kDebugRewind));
    if (rewind && rewind->frame == w.frame) w.seek_ms = -rewind->ms;
}

// Brains of the session's creatures follow the recording, not their own
// decisions; forgetting gives back only the flags cleared here.
void clear_masters(ReplayWorld& rw) {
    for (const auto& b : rw.world.brains) {
        if (!b->object || !b->object->is("Actor\\Creature") || !in_session(rw, b->object)) continue;
        // Only a brain whose flag was still set is noted, so one that never was a master does not
        // become one when the flags are given back. Running this on every update also catches
        // brains that turn master later.
        if (b->instance.master) rw.cleared_masters.insert(b.get());
        b->instance.master = false;
    }
}

void play_states(ReplayWorld& rw) {
    World& w = rw.world;
    // A state's hooks may destroy objects and with them managers.
    std::vector<std::uint32_t> handles;
    for (const auto& [handle, m] : rw.managers)
        if (m.replayed) handles.push_back(handle);
    for (const std::uint32_t handle : handles) {
        const auto it = rw.managers.find(handle);
        // An earlier state in this loop may have removed this manager, so each handle is looked up
        // afresh.
        if (it == rw.managers.end()) continue;
        GameObject* o = w.object(handle);
        if (!o || o != it->second.object) continue;
        update_for_replay(rw, it->second, local_time(w, o));
    }
}

}  // namespace

// Finds hex digits grouped 8-4-4-16 with dashes, 35 characters in all, anywhere in the name; text
// before or after them does not matter.
bool names_guid(std::string_view name) {
    static constexpr int kGroups[] = {8, 4, 4, 16};
    constexpr std::size_t kLength = 8 + 1 + 4 + 1 + 4 + 1 + 16;
    if (name.size() < kLength) return false;
    for (std::size_t at = 0; at + kLength <= name.size(); ++at) {
        std::size_t i = at;
        bool ok = true;
        for (int g = 0; g < 4 && ok; ++g) {
            if (g > 0) ok = name[i++] == '-';
            for (int k = 0; k < kGroups[g] && ok; ++k) ok = std::isxdigit(static_cast<unsigned char>(name[i++])) != 0;
        }
        if (ok) return true;
    }
    return false;
}

// Returns the shared clock time to subtract from the record, or 0 when it needs no shift. The
// start is the last time of the first unbroken run among the GUID-named timelines: for 5000, 5400,
// 6100 and 9000 the gaps of 400 and 700 continue the run, 2900 ends it, and the result is 6100,
// provided the record ends later than that.
std::uint32_t earlier_build_start(const SessionRecord& record) {
    if (record.shared_clock_start != 0) return 0;
    if (std::abs(double(record.length) * 1000.0 - double(record.end_time)) > 1.0) return 0;
    std::vector<std::uint32_t> times;
    for (const auto& line : record.timelines)
        if (names_guid(line->name))
            for (const auto& state : line->states) times.push_back(state.first);
    if (times.empty()) return 0;
    std::sort(times.begin(), times.end());
    std::uint32_t a = times.front();
    if (a == 0) return 0;
    for (std::size_t i = 1; i < times.size() && times[i] - a < kStartGapMs; ++i) a = times[i];
    return a < record.end_time ? a : 0;
}

// Reads "frame:ms". Only a missing text or colon is refused; a part that is not a number counts as
// 0.
std::optional<RewindRequest> parse_rewind(const char* text) {
    if (!text) return std::nullopt;
    const char* colon = std::strchr(text, ':');
    if (!colon) return std::nullopt;
    RewindRequest r;
    r.frame = std::uint32_t(std::strtoul(text, nullptr, 10));
    r.ms = std::strtod(colon + 1, nullptr);
    return r;
}

// The checks come before the bookkeeping is touched, so a refusal there leaves a running replay as
// it was. The reason is written only if why is not null.
bool start_replay(World& world, const std::shared_ptr<SessionRecord>& record, std::string* why) {
    const auto fail = [why](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    if (!record || record->timelines.empty()) return fail("the recording holds no timelines");
    const qb::ObjectRef master = world.data.by_guid(record->master_description);
    if (!master) return fail("the recorded match is not in the game data");
    const std::vector<qb::ObjectRef> sessions = passive_references(world.data, master);
    if (sessions.empty()) return fail("the recorded match has no session");

    ReplayWorld& rw = install_record_port(world);
    forget(rw);
    record->being_recorded = false;
    // The same record may have been played before, which leaves its cursors advanced.
    for (const auto& line : record->timelines) line->play_cursor = 0;
    if (const std::uint32_t start = earlier_build_start(*record)) {
        // A nonzero start makes earlier_build_start return 0 next time, so replaying the same
        // record does not shorten end_time twice.
        record->shared_clock_start = start;
        record->end_time -= start;
        std::printf("an earlier build's recording: its session began at %u ms on the shared clock\n", start);
    }
    if (trace()) trace_record(*record);
    rw.record = record;

    SessionState* s = start_session(world, {sessions.front()});
    if (!s) {
        forget(rw);
        return fail("the recorded session does not start");
    }
    s->master_description = world.global_object(master);
    s->modifier_guids = record->modifiers;
    s->single_player = false;
    s->max_player_clients = 4;
    s->replaying = true;
    s->record = record;
    // start_session gives a plain pointer; the matching entry in the world's list supplies the
    // shared one.
    for (const auto& listed : world.sessions)
        if (listed.get() == s) {
            world.current_session = listed;
            rw.session = listed;
        }
    std::printf("replaying %s (%s)\n", master.info().name.c_str(), record->name.c_str());
    begin_session(world);
    return true;
}

void replay_update(ReplayWorld& rw) {
    World& w = rw.world;
    const SessionState* followed = rw.followed();
    if (!followed || followed->ended) return forget(rw);
    join_pass(rw);
    const std::uint32_t now = scene_now(w);
    if (trace() && w.frame % 30 == 0) trace_fighters(w, now);
    if (rw.playing()) apply_rewind_switch(w);
    SessionRecord& record = *rw.record;
    if (record.being_recorded) {
        record.end_time = now;
        return;
    }
    // The end itself still plays: with an end of 6000, the update at 6000 applies states and the
    // first one after it closes the replay.
    if (record.end_time >= now) {
        clear_masters(rw);
        play_states(rw);
        return;
    }
    std::printf("replay ended\n");
    destroy_all_sessions(w);
    forget(rw);
}

void replay_after_pass(ReplayWorld& rw) {
    World& w = rw.world;
    if (!rw.playing() || !rw.followed()) return;
    const std::uint32_t now = scene_now(w);
    // Time went back, so roots first seen after the new time do not belong yet. Going from 5000 to
    // 3000 removes a root first seen at 4200 and keeps one seen at 3000. Roots without an instance
    // mark and GUI roots stay.
    if (now < rw.last_seen_time) {
        for (GameObject* root : std::vector<GameObject*>(w.scene_roots)) {
            const auto seen = rw.first_sightings.find(root->handle);
            if (seen == rw.first_sightings.end() || seen->second <= now) continue;
            if (!root->instance_mark || top_of(w, root)->gui) continue;
            w.clean_later(root);
        }
    }
    rw.last_seen_time = now;
    // try_emplace keeps the earliest sighting; overwriting it would make old roots look new after
    // a jump back.
    for (const GameObject* root : w.scene_roots) rw.first_sightings.try_emplace(root->handle, now);

    // A restore pulses brains, which may destroy objects and managers.
    std::vector<std::uint32_t> due;
    for (const auto& [handle, m] : rw.managers)
        if (m.reapply) due.push_back(handle);
    for (const std::uint32_t handle : due) {
        const auto it = rw.managers.find(handle);
        if (it == rw.managers.end() || !it->second.reapply) continue;
        StateManager& m = it->second;
        // Cleared before the restore, so a mark set during it survives for the next pass.
        m.reapply = false;
        if (m.applied.empty() || w.object(handle) != m.object) continue;
        const auto newest = m.applied.back();  // the restore may change the list
        restore(rw, m, newest.first, newest.second, false);
    }
}

std::uint32_t replay_end_ms(World& world) {
    const ReplayWorld* rw = replay_world(world);
    return rw && rw->playing() ? rw->record->end_time : 0;
}

}  // namespace game
