#pragma once
// The switches of the particle system, read through the switch table when
// the system is made (once per world).
namespace game {

struct ParticleOptions {
    bool trace = false;  // TARNEK_DEBUG_PARTICLES: particle, spark, trail and trailer lines
};

ParticleOptions particle_options_from_switches();

}  // namespace game
