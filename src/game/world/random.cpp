/*
 * Seeds, reads and draws from the generator state each world holds; the largest draw, 32767,
 * scales to 32767/32768.
 */
#include "game/world/random.h"

#include "game/world/world.h"

namespace game {

int crt_rand(World& world) { return world.random.next(); }
void crt_srand(World& world, std::uint32_t seed) { world.random.state = seed; }
std::uint32_t crt_rand_state(const World& world) { return world.random.state; }
float random01(World& world) { return float(crt_rand(world)) * 3.0517578125e-05f; }

}  // namespace game
