#pragma once
// The game's one random generator: the C runtime's linear congruential one.
// Each world owns its state, so that two worlds in one process draw apart;
// the order of draws is behaviour (replays and traces depend on it).
#include <cstdint>

namespace game {

class World;

struct CrtRandom {
    std::uint32_t state = 1;  // the runtime's initial state

    int next() {
        state = state * 214013u + 2531011u;
        return int((state >> 16) & 0x7fff);
    }
};

int crt_rand(World& world);
void crt_srand(World& world, std::uint32_t seed);
std::uint32_t crt_rand_state(const World& world);
// One draw scaled to [0, 1).
float random01(World& world);

}  // namespace game
