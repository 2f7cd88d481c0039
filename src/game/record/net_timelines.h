#pragma once
// The network view of the state managers: which managers take part in
// network play and how peers name them, the newest state of an object to
// send, and the placement of a state received from a peer into the
// object's timeline.
//
// A received state is stamped with the sender's time; it lands in our
// timeline shifted by the measured lag ("lagged"), is checked against
// local states of higher authority, merges with an equal local state, is
// absorbed by a matching one, is held back for a later pass, or is
// refused. A state placed in the past drops the local states after it; the
// after-pass restores the newest state so the object goes on from there.
//
// Network play carries the bytes without reading them: they are in network
// form throughout.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "game/record/replay_world.h"
#include "game/world/ports.h"

namespace game {

class World;
struct GameObject;
struct SessionState;

// One state as peers exchange it.
struct NetState {
    std::uint32_t time = 0;  // the sender's time base
    std::uint8_t authority = 4;  // 4 or more: the receiving manager's default
    std::uint8_t significance = 4;
    std::uint32_t flags = 0;  // StateFlag
    std::uint64_t serial = 0;  // the sender's
    std::vector<std::uint8_t> bytes;  // network form
};

// What net_receive_state did with a state.
enum NetPlacement : int {
    kNetPlaced = 0,
    kNetAbsorbed = 1,
    kNetDeferred = 2,
    kNetRejected = 3,
    kNetRefused = 4,  // a newer local state that may not be interrupted holds the object
};

// The world becomes networked in a role, following the session, until the
// end; the end forgets the replay bookkeeping.
void net_managers_begin(World& world, NetRole role, SessionState* current);
void net_managers_end(World& world);

NetRole net_role(World& world);
NetCounters net_counters(World& world);
std::vector<NetManager> net_managers(World& world);
std::uint32_t net_server_id(World& world, const GameObject* object);
// Gives the server's id to the manager of that name that joined last; a
// name without a manager yet is remembered until one joins (false).
bool net_link(World& world, std::uint32_t id, const std::string& name);
GameObject* net_owner(World& world, std::uint32_t id);

// The newest state of the object that peers may be sent.
bool net_newest_state(World& world, const GameObject* object, NetState& out);
// Places a state received `lag_ms` after it was taken (NetPlacement).
int net_receive_state(World& world, const GameObject* object, const NetState& state, float lag_ms);
// The lag with which states of the object's peer arrive, for the managers
// of the object and the objects below it (of all managers when null).
void net_set_lag(World& world, float lag_ms, const GameObject* object);

bool net_take_resend(World& world, const GameObject* object);
void net_request_correction(World& world, const GameObject* object);
void net_acked(World& world, const GameObject* object, std::uint32_t time);
void net_sent(World& world, const GameObject* object, std::uint32_t time);
void register_last_state(World& world, const GameObject* object, LastState mark);

// The same on the bookkeeping itself.
void register_last_state(ReplayWorld& rw, const GameObject* object, LastState mark);
std::vector<NetManager> net_managers(ReplayWorld& rw);
int receive_state(ReplayWorld& rw, StateManager& manager, const NetState& state, float lag_ms);
void set_lag(ReplayWorld& rw, StateManager& manager, float lag_ms);
// Where a state of time t and authority a may go in the timeline; −1 when
// it may not. `no_interrupt`, `correction`: the state's flags;
// `interruptible`: whether it may interrupt what the object does now.
int dest_index(ReplayWorld& rw, const StateManager& manager, std::uint32_t t, std::uint8_t a, bool no_interrupt,
               bool correction, bool interruptible);

// The network pass, once per session update before the scene pass, and the
// after-pass that restores the newest state of each timeline a placement
// changed.
void net_pass(ReplayWorld& rw);
void net_after_pass(ReplayWorld& rw);

}  // namespace game
