#pragma once
// The per-creature clocks that recording, playback and network play drive:
// a creature's ticks are replaced by recorded states where a state exists
// for the tick, re-ticked when the scene time runs ahead of the creature,
// and held (no physics, no brain, no guiding) when the scene time went back
// behind it, until its tick counter catches up again. Objects without a
// tick period (delta-ticked ones) count scene milliseconds instead.
#include <cstdint>
#include <optional>
#include <vector>

namespace game {

class ReplayWorld;
struct GameObject;
struct StateManager;

// A state found for restoring: local-form bytes come from this world's own
// captures, the others from a recording or a peer.
struct FoundState {
    std::uint32_t time = 0;
    std::vector<std::uint8_t> bytes;
    bool local_form = false;
};

// Moves the manager's play cursor to time t and queues the recorded state
// it lands on for the after-pass, unless that state was applied already.
void update_for_replay(ReplayWorld& rw, StateManager& manager, std::uint32_t t);
// The newest state with from <= time <= to: from the applied list of a
// replayed manager, else from its timeline.
std::optional<FoundState> newest_state(ReplayWorld& rw, StateManager& manager, std::uint32_t from, std::uint32_t to);

// The world's creature-tick hooks. True from creature_state_tick: the tick
// is driven (no physics step, no brain pulse).
bool creature_state_tick(ReplayWorld& rw, GameObject* creature);
void creature_state_tick_end(ReplayWorld& rw, GameObject* creature);
bool replay_held(ReplayWorld& rw, const GameObject* creature);
// The state hooks of a delta-ticked object, once per scene time step.
void creature_delta_tick(ReplayWorld& rw, GameObject* object);

// Brings the object to scene time `ms`: re-ticks a creature that is behind
// (at most 100 ticks), holds one that is ahead.
void set_time(ReplayWorld& rw, GameObject* object, std::uint32_t ms);
// set_time as a restore asks for it: a restore made by the re-ticks of a
// set_time leaves the catching up to that set_time.
void restored_set_time(ReplayWorld& rw, GameObject* object, std::uint32_t ms);
// A scene clock was reset under the creature.
void replay_set_time(ReplayWorld& rw, GameObject* creature, std::uint32_t ms);
// Before a running scene clock steps: the objects whose restored states
// wait for their scene time are brought to it.
void replay_temporal_update(ReplayWorld& rw, GameObject* scene);
// Whether a recording drives the object now (its own manager's, or its
// component owner's or parent's).
bool replay_driven(ReplayWorld& rw, const GameObject* object);

}  // namespace game
