#pragma once
// The environment switches of the particle system, read in this one place
// when the system is made (once per world), so that they can move into the
// world's options with the rest.
namespace game {

struct ParticleOptions {
    bool trace = false;  // TARNEK_DEBUG_PARTICLES: particle, spark, trail and trailer lines
};

ParticleOptions particle_options_from_environment();

}  // namespace game
