// The game's generator: its sequence from a seed, one state per world, and
// the scaled draw.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/world/random.h"
#include "game/world/world.h"
#include "testkit/game_builders.h"
#include "testkit/game_scripts.h"

namespace {

TEST(Random, SequenceFromStateOne) {
    game::CrtRandom r;
    // One step multiplies the state by 214013 and adds 2531011, and the draw is bits 16 to 30 of
    // the new state. From state 1 that is 214013 + 2531011 = 2745024, and 2745024 >> 16 = 41.
    EXPECT_EQ(r.next(), 41);
    EXPECT_EQ(r.state, 2745024u);
    r.state = 1;
    const std::vector<int> expected{41, 18467, 6334, 26500, 19169, 15724};
    for (int e : expected) EXPECT_EQ(r.next(), e);
}

TEST(Random, EachWorldDrawsFromItsOwnState) {
    testkit::GameWorld first;
    testkit::GameWorld second;
    game::crt_rand(*first);
    game::crt_rand(*first);
    // Two draws have already moved the first world on, so 41 here shows that the second world
    // shares no state with it.
    EXPECT_EQ(game::crt_rand(*second), 41) << "a new world starts from the initial state";
    EXPECT_EQ(game::crt_rand(*first), 6334) << "the first world goes on where it stopped";
    const std::uint32_t kept = game::crt_rand_state(*first);
    game::crt_srand(*second, 1);
    EXPECT_EQ(game::crt_rand_state(*first), kept) << "seeding one world leaves the other alone";
    EXPECT_EQ(game::crt_rand(*second), 41);
}

TEST(Random, TheSeedOptionIsTheFirstState) {
    testkit::GameFolder folder;
    game::WorldOptions options;
    options.seed = 16;
    game::World world(folder.path(), testkit::small_world(), options);
    EXPECT_EQ(game::crt_rand_state(world), 16u);
}

TEST(Random, Random01StaysBelowOne) {
    testkit::GameWorld world;
    // The state whose next draw is 32767: search from a known seed.
    std::uint32_t top = 0;
    // The step is repeated by hand to find a seed. The multiplier is odd, so over all 32-bit seeds
    // each next state comes up once and the search must end.
    for (std::uint32_t seed = 0;; ++seed) {
        std::uint32_t s = seed * 214013u + 2531011u;
        if (((s >> 16) & 0x7fff) == 0x7fff) {
            top = seed;
            break;
        }
    }
    game::crt_srand(*world, top);
    EXPECT_EQ(game::random01(*world), 32767.0f / 32768.0f);
    game::crt_srand(*world, 1);
    // 3.0517578125e-05 is 1/32768, so both expectations describe the same scaling of a 15-bit
    // draw.
    EXPECT_EQ(game::random01(*world), 41.0f * 3.0517578125e-05f);
}

}  // namespace
