#pragma once
// The world's combat state is one record shared by the collision testers,
// single collisions, the danger delay timers and the attack code; it lives
// with the attack records.
#include "game/physics/combat_state.h"
#include "game/physics/testers.h"
