/*
 * Builds the particle options from their defaults, with tracing set by the kDebugParticles switch.
 */
#include "game/particles/particle_options.h"

#include "data/switches.h"

namespace game {

ParticleOptions particle_options_from_switches() {
    ParticleOptions options;
    options.trace = qb::switch_on(qb::Switch::kDebugParticles);
    return options;
}

}  // namespace game
