#pragma once
// The replay bookkeeping of one world, which recording, playback and network
// play share: a state manager per object whose class gives it a direct
// "StateManager" child, each with its timeline of states, the per-creature
// replay clocks, the links from a recording's timelines to the objects that
// play them, and the tables that identities are built from.
//
// Time is each object's own: the tick counter of a creature with a tick
// period, the milliseconds of its scene clock for everything else.
//
// Objects are named by handle and looked up again before every use; a
// manager counts only while its handle still names its object. Every handle
// the bookkeeping holds is reported to the world's reclaim, so that no other
// object is given it while a state still names it.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "game/record/state_packer.h"
#include "game/world/ports.h"

namespace game {

class World;
struct Brain;
struct GameObject;
struct SessionRecord;
struct SessionState;
struct StateRecord;

// The flags of a state.
enum StateFlag : std::uint32_t {
    kStateNoInterrupt = 0x02,
    kStateNoReplicate = 0x04,
    kStateTimeCritical = 0x08,
    kStateCorrection = 0x10,
    kStateAdjusted = 0x20,
};

// One state of an object, in its time base. Move-only: states are large.
struct LocalState {
    std::uint32_t time = 0;
    std::vector<std::uint8_t> bytes;
    std::vector<StateLink> links;  // the handles in local-form bytes
    std::uint64_t physics_begin = 0;
    std::uint64_t physics_end = 0;
    std::uint32_t flags = 0;
    std::uint8_t authority = 0;
    std::uint8_t significance = 0;
    bool network_form = false;  // received from a peer
    std::uint64_t serial = 0;

    LocalState() = default;
    LocalState(LocalState&&) = default;
    LocalState& operator=(LocalState&&) = default;
    LocalState(const LocalState&) = delete;
    LocalState& operator=(const LocalState&) = delete;
};

constexpr std::uint32_t kNoTime = 0xFFFFFFFFu;

struct StateManager {
    GameObject* object = nullptr;
    std::string name;  // the identity
    StateRecord* record_timeline = nullptr;  // the attached record's, not owned
    bool replayed = false;
    std::uint32_t last_applied_time = kNoTime;
    bool reapply = false;
    std::uint64_t join_sequence = 0;
    bool hit_state_seen = false;
    std::uint32_t units_per_second = 1000;
    std::uint32_t states_since_trim = 0;
    bool managed = true;
    bool rejoin = false;  // made by a capture outside a join: the next join completes it
    std::deque<LocalState> timeline;  // ascending, one state per time
    std::deque<std::pair<std::uint32_t, std::vector<std::uint8_t>>> applied;
    bool networked = false;
    bool client_sends = false;
    bool server_sends = true;
    bool lag_compensated = false;
    std::uint8_t default_authority = 1;
    std::uint8_t default_significance = 1;
    std::uint32_t send_class = 0;
    bool preload = false;
    bool resend = false;
    std::uint32_t awaited_ack = 0;
    std::int32_t lag = 0;
    std::int32_t window = 0;
    std::int32_t wide_window = 0;
    std::uint32_t last_received_time = kNoTime;
    std::uint32_t last_placed_time = 0;
    std::optional<LocalState> deferred;
    std::uint32_t deferred_at = 0;
    std::uint64_t last_serial = 0;
    std::uint32_t server_id = 0;
    // The network form of the state last sent, by its serial: a state is
    // encoded once however often it is sent.
    std::uint64_t encoded_serial = 0;
    std::vector<std::uint8_t> encoded;
};

// A creature's replay clock (or a delta-ticked object's).
struct Clock {
    enum Mode : std::uint32_t { kFree = 0, kHeld = 2 };
    std::uint32_t base = 0;  // scene ms of tick 0
    std::uint32_t mode = kFree;
    std::uint32_t max_tick = 0;
    std::uint32_t last_restored = 0;
    std::uint32_t last_delta_tick = 0;  // scene ms of a delta-ticked object's last tick
    bool ticked = false;
};

// The network state-traffic counters, in their stored order.
struct NetCounters {
    std::uint64_t received = 0, inserted = 0, rejected = 0, held = 0, forced = 0, matched = 0, same = 0, adjusted = 0,
                  rollbacks = 0, rollback_ticks = 0, corrections = 0, registered = 0;
};

// Bytes that scripts add to an object's identity, kept under its handle with
// the object they were written for: an entry left by an earlier object of
// that handle counts for nothing.
struct IdentityPart {
    const GameObject* object = nullptr;
    std::string bytes;
};

class ReplayWorld {
public:
    explicit ReplayWorld(World& w) : world(w) {}
    ReplayWorld(const ReplayWorld&) = delete;
    ReplayWorld& operator=(const ReplayWorld&) = delete;

    World& world;
    std::map<std::uint32_t, StateManager> managers;
    std::shared_ptr<SessionRecord> record;
    // The replayed or networked session; looked up in the world's list
    // before each use (followed()).
    std::weak_ptr<SessionState> session;
    std::uint64_t join_counter = 0;
    std::uint32_t last_seen_time = 0;
    std::map<std::uint32_t, std::uint32_t> first_sightings;
    // The brains whose master flag a playback cleared (and gives back).
    std::unordered_set<const Brain*> cleared_masters;
    std::map<const StateRecord*, std::vector<std::uint32_t>> record_links;
    std::map<std::uint32_t, Clock> clocks;
    std::vector<std::uint32_t> pending_time_updates;
    std::uint32_t setting_time = 0;  // set_time calls running (nested in re-ticks)
    std::map<std::uint32_t, IdentityPart> instance_suffixes;
    std::map<std::uint32_t, IdentityPart> appended_ids;
    bool alternate_identity = false;
    NetRole role = NetRole::kNone;
    std::uint32_t server_id_counter = 0;
    std::uint64_t state_serial = 0;
    NetCounters counters;
    std::uint64_t net_encodes = 0;  // local states encoded for sending
    std::map<const GameObject*, bool> locally_controlled;
    std::map<std::uint32_t, std::string> pending_links;
    // The arrays that restores made for script objects, by object: the next
    // restore of the same object retires the previous one.
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> restored_arrays;
    // The value kind of each type name of a compiled class, worked out once
    // (the class is held, so that no class made later takes its address).
    struct ClassKinds {
        std::shared_ptr<const vm::VMClass> compiled;
        std::vector<ValueKind> kinds;
    };
    std::unordered_map<const vm::VMClass*, ClassKinds> value_kinds;
    // The world's interned copy of each text a restore wrote (the world
    // never lets one go), found by the text's bytes as they lie in the state.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> interned;

    // The followed session while the world still lists it, else null.
    SessionState* followed() const;
    bool recording() const;  // a record is attached and being recorded
    bool playing() const;  // a record is attached and played
    // Appends every handle the bookkeeping holds (the world's reclaim asks).
    void held_handles(std::vector<std::uint32_t>& out) const;
};

// ---- managers ----

// How many of a timeline's oldest entries a trim drops (all of them with
// `all`): it keeps the entries newer than one second (in the manager's
// units) before the newest, at most `kept` of them, and only the newest
// when the second newest is not newer than that.
template <class Line, class TimeOf>
std::size_t states_to_trim(const Line& line, std::uint32_t second, bool all, std::size_t kept, TimeOf time_of) {
    if (all) return line.size();
    if (line.empty()) return 0;
    const std::uint32_t newest = time_of(line.back());
    if (newest <= second || line.size() == 1) return 0;
    const std::uint32_t since = newest - second;
    if (time_of(line[line.size() - 2]) <= since) return line.size() - 1;
    std::size_t recent = 0;
    for (auto it = line.rbegin(); it != line.rend() && time_of(*it) > since; ++it) ++recent;
    return line.size() - (recent < kept ? recent : kept);
}
// A timeline keeps about one second of states, at most this many of them
// after a trim.
constexpr std::size_t kKeptStates = 22;

// The manager under the object's handle when it is this object's.
StateManager* manager_of(ReplayWorld& rw, const GameObject* object);
// Makes or completes the object's manager: identity, join sequence, network
// settings and the recording's timeline. An object joins once.
StateManager* join(ReplayWorld& rw, GameObject* object);
// Takes the manager's object out of the links of its recording timeline.
void unjoin(ReplayWorld& rw, StateManager& manager);
// Drops states beyond about one second (all of them with `all`); while
// recording, the dropped ones go to the recording in network form.
void clean_old_states(ReplayWorld& rw, StateManager& manager, bool all);
// Back to the state of a world that records and plays nothing; identities,
// the network part and the local-control table stay.
void forget(ReplayWorld& rw);
// Before the object and its subtree are destroyed.
void replay_destroying(ReplayWorld& rw, GameObject* object);
// Whether the passes join the object: not itself a "StateManager", not
// under a menu-layer root, with a direct "StateManager" child, in session.
bool joinable(ReplayWorld& rw, GameObject* object);
// Drops the managers whose handle names another object now, then joins the
// scene roots, the brains' objects and the followed session's tree.
void join_pass(ReplayWorld& rw);
// Joins the joinable objects of a subtree, depth first.
void join_tree(ReplayWorld& rw, GameObject* root);

// ---- objects ----

std::vector<Brain*> brains_of(World& world, const GameObject* object);
std::uint32_t local_time(World& world, GameObject* object);
// Whether the object belongs to the bookkeeping's session.
bool in_session(ReplayWorld& rw, const GameObject* object);
// The creature's clock, made when missing from the scene time s (or, for
// s < 0, the current scene time rounded down to the tick period).
Clock& clock_of(ReplayWorld& rw, GameObject* creature, std::uint32_t period, std::int64_t s);
// One creature tick at a given scene time, counted as a rollback tick on a
// networked world.
void retick(ReplayWorld& rw, GameObject* creature, std::uint32_t scene_ms);

// ---- answers ----

void set_locally_controlled(ReplayWorld& rw, const GameObject* object, bool local);
bool locally_controlled(ReplayWorld& rw, const GameObject* object);
bool replaying(const ReplayWorld& rw);
SessionState* replay_session(ReplayWorld& rw);
bool replay_net_format(const ReplayWorld& rw);

}  // namespace game
