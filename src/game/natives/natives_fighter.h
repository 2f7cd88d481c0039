#pragma once
// The fighters' movement, animation, input and state natives of the core
// group, and the operations under them.
#include <cstdint>

#include "game/world/game_object.h"

namespace game {

class World;

// Movement actions, as the fighter scripts name them.
enum MoveAction : std::uint8_t {
    maStanding = 0,
    maWalkingForward,
    maWalkingForwardTurningLeft,
    maWalkingForwardTurningRight,
    maTurningRight,
    maTurningLeft,
    maTurningRightFast,
    maTurningLeftFast,
    maWalkingBackward,
    maWalkingBackwardTurningLeft,
    maWalkingBackwardTurningRight,
    maRunning,
    maRunningTurningLeft,
    maRunningTurningRight,
    maJumpingTurningLeft,
    maJumpingTurningRight,
    maJumping,
    maJumpingAirForward,
    maJumpingAirBackward,
    maJumpingForward,
    maJumpingBackward,
};

// The momentum in the fighter's own axes, and back.
Vec3 momentum_local(const GameObject& fighter);
void set_momentum_local(GameObject& fighter, const Vec3& local);

// Turns the fighter about its own up axis by rate degrees (times its turn
// speed multiplier).
void turn_fighter(GameObject& fighter, float rate);
// Pushes the momentum towards forward and sideways target speeds.
void propel(World& world, GameObject& fighter, float forward, float sideways);

void run_standard(World& world, GameObject& fighter, std::uint8_t action, float scale);
void walk_standard(World& world, GameObject& fighter, std::uint8_t action);
void jump_take_off(World& world, GameObject& fighter, std::uint8_t action, bool super);
void in_air_step(GameObject& fighter, std::uint8_t action);

// x wrapped into [0, 1].
float unit_rollover(float x);

// Steps 8 and 10 of the core group.
void register_fighter_movement_natives(World& world);
void register_fighter_state_natives(World& world);

}  // namespace game
