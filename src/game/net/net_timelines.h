#pragma once
// What network play asks of the state timelines: their network view begins
// with a network session and ends with it, and states are read with the
// lag that the probes measure. One narrow entry per call, so that the
// timelines can take a network role without the session changing.
#include "game/world/ports.h"

namespace game {

class World;
struct GameObject;
struct SessionState;

void net_managers_begin(World& world, NetRole role, SessionState* current);
void net_managers_end(World& world);
// The lag with which states of the clock object's peer (all peers: null)
// arrive.
void net_set_lag(World& world, float lag_ms, GameObject* clock_object);

}  // namespace game
