/*
 * Forwards the world's replay calls to free functions that work on one shared ReplayWorld. Session
 * events go in by way of the world instead, and find the bookkeeping again through replay_world.
 * Each tick runs in two halves, update before the scene pass and after_pass behind it, and both
 * choose by the same test: a record in hand takes the recording or playback pass, otherwise a
 * network role takes the network pass, otherwise nothing runs. The functions at the end install
 * the port, look it up and clear what it follows.
 */
#include "game/record/record_port.h"

#include "game/record/identities.h"
#include "game/record/recordings.h"
#include "game/record/net_timelines.h"
#include "game/record/playback.h"
#include "game/record/replay_clocks.h"
#include "game/record/state_capture.h"
#include "game/record/state_settings.h"
#include "game/world/world.h"

namespace game {

RecordPort::RecordPort(World& world) : rw_(std::make_shared<ReplayWorld>(world)) {
    // The world keeps this hook for its own lifetime. Once the port and its bookkeeping are gone,
    // the lock yields null and the hook adds no handles.
    world.address_holders.push_back([held = std::weak_ptr<ReplayWorld>(rw_)](std::vector<std::uint32_t>& out) {
        if (const std::shared_ptr<ReplayWorld> rw = held.lock()) rw->held_handles(out);
    });
}

// The game:: prefix is needed where a member shares the function's name: without it the lookup
// stops at the member.
bool RecordPort::locally_controlled(const GameObject* object) { return game::locally_controlled(*rw_, object); }

void RecordPort::set_locally_controlled(GameObject* object, bool local) {
    game::set_locally_controlled(*rw_, object, local);
}

void RecordPort::set_instance_number(GameObject* object, std::int32_t number) {
    game::set_instance_number(*rw_, object, number);
}

void RecordPort::append_creature_id(GameObject* creature, GameObject* other) {
    game::append_creature_id(*rw_, creature, other);
}

void RecordPort::register_state(GameObject* object, const StateCapture& capture) {
    game::register_state(*rw_, object, capture);
}

void RecordPort::register_last_state(GameObject* object, LastState mark) {
    game::register_last_state(*rw_, object, mark);
}

void RecordPort::request_correction(GameObject* object) {
    // Only marks the manager for resending; nothing is sent here. An object without a manager, or
    // with one that is not networked, is passed over.
    if (StateManager* m = manager_of(*rw_, object); m && m->networked) m->resend = true;
}

std::vector<NetManager> RecordPort::net_managers() { return game::net_managers(*rw_); }

void RecordPort::destroying(GameObject* object) { replay_destroying(*rw_, object); }

void RecordPort::temporal_update(GameObject* scene) { replay_temporal_update(*rw_, scene); }

bool RecordPort::creature_state_tick(GameObject* creature) { return game::creature_state_tick(*rw_, creature); }

void RecordPort::creature_state_tick_end(GameObject* creature) { game::creature_state_tick_end(*rw_, creature); }

bool RecordPort::held(GameObject* fighter) { return replay_held(*rw_, fighter); }

bool RecordPort::driven(const GameObject* object) { return replay_driven(*rw_, object); }

void RecordPort::set_time(GameObject* creature, std::uint32_t ms) { replay_set_time(*rw_, creature, ms); }

bool RecordPort::delta_ticked(const GameObject* creature) { return creature_flags(creature).delta_ticked != 0; }

void RecordPort::delta_tick(GameObject* creature) { creature_delta_tick(*rw_, creature); }

void RecordPort::session_begun(SessionState& session) { replay_session_begun(rw_->world, session); }

void RecordPort::session_ended(SessionState& session) { replay_session_ended(rw_->world, session); }

void RecordPort::update() {
    // Objects join while something records, plays or exchanges their states.
    // A server that records runs the recording's pass only: held states,
    // pending links and master flags then stay as they are.
    if (rw_->record) return replay_update(*rw_);
    // Reached only without a record, so a server that records never runs the network pass in the
    // same tick.
    if (rw_->role != NetRole::kNone) net_pass(*rw_);
}

void RecordPort::after_pass() {
    // Must test in the same order as update, so that the pass that prepared the tick also finishes
    // it.
    if (rw_->record) return replay_after_pass(*rw_);
    if (rw_->role != NetRole::kNone) net_after_pass(*rw_);
}

ReplayWorld& install_record_port(World& world) {
    // Safe to repeat: a RecordPort already in place keeps its bookkeeping, and no second reclaim
    // hook is added.
    if (ReplayWorld* rw = replay_world(world)) return *rw;
    auto port = std::make_shared<RecordPort>(world);
    world.replay = port;
    return port->bookkeeping();
}

ReplayWorld* replay_world(World& world) {
    // The cast gives null both for a world without a port and for a port of another type, so
    // callers test one result.
    auto* port = dynamic_cast<RecordPort*>(world.replay.get());
    return port ? &port->bookkeeping() : nullptr;
}

void forget_replay_objects(World& world) {
    if (ReplayWorld* rw = replay_world(world)) forget(*rw);
}

}  // namespace game
