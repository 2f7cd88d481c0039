/*
 * Checks the handle table at its edges, with handle 0, null objects and repeated erases, then in a
 * long random run against a std::map that serves as the model answer. Objects are made-up
 * addresses that are compared and never dereferenced.
 */
#include "game/world/handle_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace {

using game::GameObject;
using game::HandleIndex;

// Multiplying by 16 keeps the address non-null for n of 1 and up, and the small numbers used here
// give distinct pointers.
GameObject* fake(std::uintptr_t n) { return reinterpret_cast<GameObject*>(n * 16); }

TEST(HandleIndex, HandleZeroAndNullNameNothing) {
    HandleIndex index;
    EXPECT_EQ(index.get(0), nullptr);
    EXPECT_EQ(index.get(8), nullptr);
    index.erase(8);
    index.set(0, fake(1));
    index.set(16, nullptr);
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(index.get(0), nullptr);
    EXPECT_FALSE(index.contains(16));
}

TEST(HandleIndex, SetReplacesAndEraseForgets) {
    HandleIndex index;
    index.set(256, fake(1));
    index.set(256, fake(2));
    EXPECT_EQ(index.size(), 1u);
    EXPECT_EQ(index.get(256), fake(2));
    index.erase(256);
    index.erase(256);
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(index.get(256), nullptr);
}

// Block addresses as the world hands them out, set and erased at random
// against a plain map: every answer agrees through growth and through the
// runs that erasing closes up.
TEST(HandleIndex, AgreesWithAMapThroughGrowthAndErasure) {
    HandleIndex index;
    std::map<std::uint32_t, GameObject*> expected;
    std::mt19937 random(7);
    for (int step = 0; step < 20000; ++step) {
        // Handles run from 16 to 24008 in steps of 8, few enough that 20000 steps come back to the
        // same ones and mix replacement with insertion.
        const std::uint32_t handle = 16 + 8 * std::uint32_t(random() % 3000);
        if (random() % 3 == 0) {
            index.erase(handle);
            expected.erase(handle);
        } else {
            index.set(handle, fake(std::uintptr_t(step) + 1));
            expected[handle] = fake(std::uintptr_t(step) + 1);
        }
        // The probe is drawn apart from the handle just changed, so damage to another entry shows
        // up too.
        const std::uint32_t probe = 16 + 8 * std::uint32_t(random() % 3000);
        const auto it = expected.find(probe);
        ASSERT_EQ(index.get(probe), it == expected.end() ? nullptr : it->second) << step;
    }
    EXPECT_EQ(index.size(), expected.size());
    for (const auto& [handle, object] : expected) EXPECT_EQ(index.get(handle), object);
}

}  // namespace
