/*
 * Checks an arena that reserves one address range and hands it out from the front. A take is
 * rounded up to 64 bytes and moves next, and memory is committed when next would pass
 * committed_end. A take that does not fit throws and must leave both pointers as they were, which
 * Snapshot compares.
 */
#include "game/world/arena.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint64_t MiB = 1ull << 20;

struct Snapshot {
    std::uint8_t* next;
    std::uint8_t* committed_end;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const game::ObjectArena& a) { return {a.next, a.committed_end}; }

TEST(ObjectArena, TakesRoundUpToSixtyFourBytesAndCommitInSixtyFourMebibyteSteps) {
    game::ObjectArena arena;
    EXPECT_EQ(arena.reserve_end - arena.base, std::ptrdiff_t(game::ObjectArena::kWorldSize));
    EXPECT_EQ(arena.committed_end, arena.base);

    void* first = arena.take(1);
    EXPECT_EQ(first, arena.base);
    EXPECT_EQ(arena.next - arena.base, 64);
    EXPECT_EQ(arena.committed_end - arena.base, std::ptrdiff_t(64 * MiB));

    static_cast<std::uint8_t*>(first)[63] = 1;  // committed: writable
    EXPECT_EQ(static_cast<std::uint8_t*>(arena.take(64)), arena.base + 64);
    EXPECT_EQ(arena.next - arena.base, 128);

    // A take that crosses the committed end commits the shortfall in whole steps.
    arena.take(100 * MiB);
    // The take ends at 100 MiB + 128 bytes, 36 MiB + 128 past the committed end, so one more 64
    // MiB step covers it.
    EXPECT_EQ(arena.committed_end - arena.base, std::ptrdiff_t(128 * MiB));
}

TEST(ObjectArena, TakesBeyondTheReservationThrowAndChangeNothing) {
    struct Case {
        const char* name;
        std::uint64_t size;
    };
    const std::uint64_t left = game::ObjectArena::kWorldSize - 64;
    // The last size plus 63 wraps round to 52, which rounds down to 0 and would seem to fit if the
    // wrap went unnoticed.
    for (const Case& c : {Case{"one past the end", left + 1}, Case{"the whole reservation", left + 64},
                          Case{"rounding would wrap", ~std::uint64_t(0) - 10}}) {
        SCOPED_TRACE(c.name);
        game::ObjectArena arena;
        arena.take(1);
        const Snapshot before = snapshot(arena);
        EXPECT_THROW(arena.take(c.size), std::bad_alloc);
        EXPECT_EQ(snapshot(arena), before);
    }
}

TEST(ObjectArena, TheLastBytesOfASmallReservationCanBeTaken) {
    game::ObjectArena arena(64 * MiB + 4096);
    arena.take(64 * MiB);
    EXPECT_EQ(arena.committed_end - arena.base, std::ptrdiff_t(64 * MiB));
    // The final step commits only what is left of the reservation.
    arena.take(4096);
    EXPECT_EQ(arena.committed_end, arena.reserve_end);
    EXPECT_THROW(arena.take(1), std::bad_alloc);
}

}  // namespace
