// The shared generator: its sequence from a seed, borrowed state words and
// the scaled draw.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/world/services.h"
#include "testkit/game_scripts.h"

namespace {

TEST(Random, SequenceFromStateOne) {
    game::crt_srand(1);
    const std::vector<int> expected{41, 18467, 6334, 26500, 19169, 15724};
    game::crt_srand(1);
    EXPECT_EQ(game::crt_rand(), 41);
    EXPECT_EQ(game::crt_rand_state(), 2745024u);
    game::crt_srand(1);
    for (int e : expected) EXPECT_EQ(game::crt_rand(), e);
}

TEST(Random, BorrowedStateRepeatsAndTheProcessResumes) {
    game::crt_srand(1);
    game::crt_rand();
    game::crt_rand();
    const std::uint32_t process = game::crt_rand_state();

    std::uint32_t w = 1;
    game::use_rand_state(&w);
    EXPECT_EQ(game::crt_rand(), 41);
    EXPECT_EQ(game::crt_rand(), 18467);
    EXPECT_EQ(w, game::crt_rand_state());
    game::crt_srand(1);
    EXPECT_EQ(w, 1u) << "seeding sets the current word";
    game::use_rand_state(nullptr);

    EXPECT_EQ(game::crt_rand_state(), process);
    EXPECT_EQ(game::crt_rand(), 6334) << "the process sequence goes on where it stopped";
}

TEST(Random, Random01StaysBelowOne) {
    testkit::GameWorld world;
    // The state whose next draw is 32767: search from a known seed.
    std::uint32_t w = 0;
    for (std::uint32_t seed = 0;; ++seed) {
        std::uint32_t s = seed * 214013u + 2531011u;
        if (((s >> 16) & 0x7fff) == 0x7fff) {
            w = seed;
            break;
        }
    }
    game::use_rand_state(&w);
    EXPECT_EQ(game::random01(*world), 32767.0f / 32768.0f);
    w = 1;
    EXPECT_EQ(game::random01(*world), 41.0f * 3.0517578125e-05f);
    game::use_rand_state(nullptr);
}

}  // namespace
