#include "game/particles/particle_options.h"

#include <cstdlib>

namespace game {

ParticleOptions particle_options_from_environment() {
    ParticleOptions options;
    options.trace = std::getenv("TARNEK_DEBUG_PARTICLES") != nullptr;
    return options;
}

}  // namespace game
