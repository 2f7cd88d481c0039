/*
 * Lets simulation code reach network play and replay through free functions instead of touching
 * the world's ports. Each function takes the world, picks its network or replay object and hands
 * the call on, returning that object's answer unchanged. Nothing is stored, checked or converted
 * here, so ordering and valid arguments are up to the caller. Both members are dereferenced
 * without a null test and must be set before the first call.
 */
#include "game/world/ports.h"

#include "game/world/world.h"

namespace game {

std::uint8_t net_role(World& world) { return world.network->role(world); }
bool locally_controlled(World& world, const GameObject* object) {
    return world.network->locally_controlled(world, object);
}
void set_locally_controlled(World& world, GameObject* object, bool on) {
    world.network->set_locally_controlled(world, object, on);
}
void set_instance_number(World& world, GameObject* object, std::uint32_t n) {
    world.network->set_instance_number(world, object, n);
}
void append_creature_id(World& world, GameObject* creature, GameObject* other) {
    world.network->append_creature_id(world, creature, other);
}
void net_request_correction(World& world, GameObject* object) { world.network->request_correction(world, object); }
void net_align_creature_time(World& world, GameObject* creature) { world.network->align_creature_time(world, creature); }
// The list comes back by value, so a caller may reorder or trim it freely, but each entry's object
// pointer still refers to the shared game object.
std::vector<NetManager> net_managers(World& world) { return world.network->managers(world); }
void net_change_fighter(World& world) { world.network->change_fighter(world); }

// Kind and significance are neighbouring plain ints, so swapping them still compiles: (true, 2, 1)
// passes kind 2 and significance 1, with no range check.
void register_state(World& world, GameObject* object, bool flag, int kind, int significance) {
    world.replay->register_state(world, object, flag, kind, significance);
}
void register_last_state(World& world, GameObject* object, int last_state) {
    world.replay->register_last_state(world, object, last_state);
}
// Has to run while the object and its subtree still exist, since the port receives the live
// pointer.
void replay_destroying(World& world, GameObject* object) { world.replay->destroying(world, object); }
void replay_temporal_update(World& world, GameObject* scene) { world.replay->temporal_update(world, scene); }
bool creature_state_tick(World& world, GameObject* creature) { return world.replay->creature_state_tick(world, creature); }
void creature_state_tick_end(World& world, GameObject* creature) { world.replay->creature_state_tick_end(world, creature); }
bool replay_held(World& world, GameObject* fighter) { return world.replay->held(world, fighter); }
bool replay_driven(World& world, const GameObject* object) { return world.replay->driven(world, object); }
void replay_set_time(World& world, GameObject* creature, std::uint32_t ms) {
    world.replay->set_time(world, creature, ms);
}
// Here the world only serves to find the port; it is not passed on.
bool creature_delta_ticked(World& world, const GameObject* creature) { return world.replay->delta_ticked(creature); }
void creature_delta_tick(World& world, GameObject* creature) { world.replay->delta_tick(world, creature); }
bool replay_net_format(World& world) { return world.replay->net_format(world); }
void replay_session_begun(World& world, SessionState& session) { world.replay->session_begun(world, session); }
void replay_session_ended(World& world, SessionState& session) { world.replay->session_ended(world, session); }
void replay_update(World& world) { world.replay->update(world); }
void replay_after_pass(World& world) { world.replay->after_pass(world); }
// May be null when no session is being recorded, replayed or networked, so test the result before
// use.
SessionState* replay_session(World& world) { return world.replay->session(world); }
bool replaying(World& world) { return world.replay->replaying(world); }

}  // namespace game
