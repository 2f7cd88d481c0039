/*
 * Exercises a script memory that hands out 32-bit addresses from a bump pointer, reuses released
 * blocks and counts writes that touch method code. Allocation raises a high-water mark, and
 * accesses are tested against that mark, not against which blocks are in use. Asking for a pointer
 * through ptr counts as a write to the bytes named, while read leaves the count alone, so the
 * tests choose between them on purpose. Code ranges are marked with add_code after their block is
 * allocated, and releasing the block removes the mark. Expected addresses are worked out by hand
 * from the first address, 16, so they depend on the order and size of earlier allocations.
 */
#include "vm/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>

#include "testkit/expect.h"

namespace {

using testkit::expect_error;
using vm::Memory;
using vm::MemoryError;

// The start is rounded up, not the length: 16 + 12 gives 28, which rounds up to 32 for the second
// block. That one ends at 36, and 16-byte alignment moves the third to 48.
TEST(Memory, CarvesAlignedBlocksUpwardsFrom16) {
    Memory m(1 << 20);
    EXPECT_EQ(m.top(), 16u);
    EXPECT_EQ(m.committed(), 0u);
    EXPECT_EQ(m.alloc(12, 8), 16u);
    EXPECT_EQ(m.alloc(4, 8), 32u);
    EXPECT_EQ(m.top(), 36u);
    EXPECT_EQ(m.alloc(1, 16), 48u);
}

// An empty block still moves the mark to its aligned start, here from 19 to 24, but reserves
// nothing there. The next block therefore shares its address.
TEST(Memory, ZeroLengthBlockTakesNoBytes) {
    Memory m(1 << 20);
    m.alloc(3, 8);  // top 19
    EXPECT_EQ(m.alloc(0, 8), 24u);
    EXPECT_EQ(m.top(), 24u);
    EXPECT_EQ(m.alloc(4, 8), 24u);
}

// An empty copy gets a readable byte of its own, so its address differs from that of the next
// block. The mark at 17 then rounds up to 24 for the text.
TEST(Memory, CopyOfNothingTakesOneZeroByte) {
    Memory m(1 << 20);
    const std::uint32_t a = m.alloc_copy(nullptr, 0);
    EXPECT_EQ(a, 16u);
    EXPECT_EQ(m.top(), 17u);
    EXPECT_EQ(*m.ptr(a, 1), 0);
    const char text[] = "abc";
    const std::uint32_t b = m.alloc_copy(text, 4);
    EXPECT_EQ(b, 24u);
    EXPECT_STREQ(reinterpret_cast<const char*>(m.ptr(b, 4)), "abc");
}

// Release order is 32, then 48, so 48 comes back first. The request for 17 bytes can't use the
// 16-byte block at 32 and is bumped to 80, the end of the fourth block.
TEST(Memory, ReusesReleasedBlocksOfExactlyTheSameSizeNewestFirst) {
    Memory m(1 << 20);
    m.alloc(16, 8);                         // 16
    const std::uint32_t a = m.alloc(16, 8);  // 32
    m.alloc(16, 8);                         // 48
    const std::uint32_t c = m.alloc(16, 8);  // 64... keep 48 in use
    (void)c;
    // Filled with a non-zero pattern so that the final loop proves the bytes were cleared on the
    // way back out.
    std::memset(m.ptr(a, 16), 0xAB, 16);
    m.release(a, 16);
    m.release(48, 16);
    EXPECT_EQ(m.alloc(16, 8), 48u);
    EXPECT_EQ(m.alloc(17, 8), 80u);  // another size takes a fresh block
    const std::uint32_t again = m.alloc(16, 8);
    EXPECT_EQ(again, a);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m.ptr(again, 16)[i], 0) << "reused blocks are zero-filled";
}

// The mark stands at 32 after two blocks, so the 16-aligned request is bumped there. Skipping the
// free block must not drop it from the free blocks.
TEST(Memory, MisalignedFreeBlockIsLeftForLaterAndABlockIsBumped) {
    Memory m(1 << 20);
    m.alloc(8, 8);                          // 16
    const std::uint32_t a = m.alloc(8, 8);  // 24
    m.release(a, 8);
    EXPECT_EQ(m.alloc(8, 16), 32u);  // 24 is not a multiple of 16
    EXPECT_EQ(m.alloc(8, 8), a);     // still there for an 8-aligned request
}

// If the second or third release were taken, the same address would come back twice and two owners
// would share the bytes. Only the first 32-byte request may get it.
TEST(Memory, ReleasingTwiceNeverHandsABlockOutTwice) {
    Memory m(1 << 20);
    const std::uint32_t a = m.alloc(32, 8);
    m.release(a, 32);
    m.release(a, 32);
    m.release(a, 16);  // the same block under another length
    EXPECT_EQ(m.alloc(32, 8), a);
    EXPECT_NE(m.alloc(32, 8), a);
    EXPECT_NE(m.alloc(16, 8), a);
}

// None of these releases may enter a free list. The later requests use the lengths 16, 4 and 8
// that were passed to the bad releases, so an accepted one would show up as a wrong address
// instead of 80, 96 or 104.
TEST(Memory, ReleaseIgnoresNothingAndBlocksNeverHandedOut) {
    Memory m(1 << 20);
    m.alloc(64, 8);  // top 80
    m.release(0, 16);
    m.release(64, 0);
    m.release(8, 4);     // below the first address
    m.release(76, 8);    // runs past the high-water mark
    m.release(4096, 8);  // beyond it altogether
    EXPECT_EQ(m.alloc(16, 8), 80u);
    EXPECT_EQ(m.alloc(4, 8), 96u);
    EXPECT_EQ(m.alloc(8, 8), 104u);
}

TEST(Memory, CommitsInOneMebibyteSteps) {
    Memory m(0x400000);
    m.alloc(8, 8);
    EXPECT_EQ(m.committed(), 0x100000u);
    // The first block ends at 24, so this length puts the end one byte past the first mebibyte and
    // forces a second step.
    m.alloc(0x100001 - 24, 8);  // ends at 0x100001
    EXPECT_EQ(m.top(), 0x100001u);
    EXPECT_EQ(m.committed(), 0x200000u);
    // A memory smaller than one step commits no more than its own size.
    Memory small(0x1000);
    small.alloc(8, 8);
    EXPECT_EQ(small.committed(), 0x1000u);
}

TEST(Memory, ExhaustionLeavesEverythingAsItWas) {
    Memory m(0x1000);
    // Leaves the mark at 4088, with exactly 8 bytes free below 4096.
    m.alloc(0x1000 - 16 - 8, 8);
    const std::uint32_t top = m.top();
    expect_error<MemoryError>([&] { m.alloc(9, 8); }, "vm: script address space exhausted");
    EXPECT_EQ(m.top(), top);
    EXPECT_EQ(m.alloc(8, 8), top);  // ends exactly at the size
    EXPECT_EQ(m.top(), 0x1000u);
    // In 32 bits 4096 + 0xFFFFFFFF wraps to 4095, which would look as if it fitted. The size test
    // has to hold for such lengths too.
    expect_error<MemoryError>([&] { m.alloc(0xFFFFFFFF, 8); }, "vm: script address space exhausted");
    expect_error<MemoryError>([&] { m.alloc_copy("x", 1); }, "vm: script address space exhausted");
}

// Both ways in must apply the same bounds. With the mark at 1000, 996 + 4 just fits, 997 + 4 ends
// at 1001 and fails, and an empty access at the mark itself is allowed.
TEST(Memory, ReadAndWriteTestAgainstTheHighWaterMark) {
    using Access = std::function<const std::uint8_t*(Memory&, std::uint32_t, std::uint32_t)>;
    const std::pair<const char*, Access> accesses[] = {
        {"read", [](Memory& m, std::uint32_t a, std::uint32_t n) { return m.read(a, n); }},
        {"ptr", [](Memory& m, std::uint32_t a, std::uint32_t n) { return m.ptr(a, n); }},
    };
    for (const auto& [name, access] : accesses) {
        SCOPED_TRACE(name);
        Memory m(1 << 20);
        m.alloc(1000 - 16, 8);
        ASSERT_EQ(m.top(), 1000u);
        EXPECT_EQ(access(m, 996, 4), m.base() + 996);
        EXPECT_NO_THROW(access(m, 1000, 0));
        expect_error<MemoryError>([&] { access(m, 997, 4); }, "vm: bad address 997");
        expect_error<MemoryError>([&] { access(m, 0, 4); }, "vm: bad address 0");
        // The end wraps to 1 in 32-bit arithmetic, so a test of the wrapped end alone would let
        // this through.
        expect_error<MemoryError>([&] { access(m, 0xFFFFFFFF, 2); }, "vm: bad address 4294967295");
        m.release(16, 1000 - 16);
        EXPECT_NO_THROW(access(m, 100, 4)) << "a released block is still below the mark";
    }
}

// Two methods' code with a data block between them and one after:
// code [16, 32), data [32, 48), code [48, 64), data [64, 80).
struct CodeLayout {
    // Members are initialised in the order they are declared, and the addresses follow from that
    // order. Moving one changes the layout the cases below rely on.
    Memory m{1 << 20};
    const std::uint32_t first = m.alloc_copy("0123456789abcdef", 16);
    const std::uint32_t between = m.alloc(16, 8);
    const std::uint32_t second = m.alloc_copy("fedcba9876543210", 16);
    const std::uint32_t after = m.alloc(16, 8);
    CodeLayout() {
        m.add_code(first, 16);
        m.add_code(second, 16);
    }
};

// Each case gets a fresh layout, so its count is either 0 or 1. The edge cases check half-open
// ranges: a write of 2 at 31 covers the last code byte and counts, one of 4 at 32 doesn't.
TEST(Memory, CountsWritesThatTouchMethodCode) {
    enum Base { kFirst, kBetween, kSecond, kAfter };
    struct Case {
        const char* name;
        Base base;
        std::int32_t offset;
        std::uint32_t len;
        bool write;
        std::uint64_t counted;
    };
    const Case cases[] = {
        {"write inside a code range", kFirst, 4, 4, true, 1},
        {"read of code", kFirst, 4, 4, false, 0},
        {"read of all the code and what lies between", kFirst, 0, 48, false, 0},
        {"write to the data between two code ranges", kBetween, 0, 16, true, 0},
        {"write over a range's last byte", kFirst, 15, 2, true, 1},
        {"write over a range's first byte", kSecond, -1, 2, true, 1},
        {"write ending just before a range", kSecond, -4, 4, true, 0},
        {"write starting just after a range", kFirst, 16, 4, true, 0},
        {"write past the last range", kAfter, 0, 16, true, 0},
        {"one write over both ranges counts once", kFirst, 0, 48, true, 1},
        {"zero-length write inside code", kFirst, 4, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodeLayout l;
        // In the order of the enum Base, whose values index this array.
        const std::uint32_t bases[] = {l.first, l.between, l.second, l.after};
        // A negative offset becomes a large unsigned value and the sum wraps back: 48 plus -1
        // gives 47.
        const std::uint32_t addr = bases[c.base] + std::uint32_t(c.offset);
        if (c.write)
            l.m.ptr(addr, c.len);
        else
            l.m.read(addr, c.len);
        EXPECT_EQ(l.m.code_writes(), c.counted);
    }
}

// One layout is used throughout, so the expected counts add up from step to step.
TEST(Memory, CodeRangesComeAndGo) {
    CodeLayout l;
    l.m.add_code(l.after, 0);
    l.m.ptr(l.after, 4);
    EXPECT_EQ(l.m.code_writes(), 0u) << "a zero-length range marks nothing";

    l.m.release(l.second, 16);
    l.m.ptr(l.second, 16);
    EXPECT_EQ(l.m.code_writes(), 0u) << "released code is data";
    l.m.ptr(l.first, 1);
    EXPECT_EQ(l.m.code_writes(), 1u) << "the other range stays";

    // The exact-size reuse returns the released block, which starts out as plain data until it is
    // marked again.
    EXPECT_EQ(l.m.alloc(16, 8), l.second);
    l.m.add_code(l.second, 16);
    l.m.ptr(l.second + 15, 1);
    EXPECT_EQ(l.m.code_writes(), 2u) << "a reused block may become code again";

    // Marking overlapping code keeps every byte of both marks.
    l.m.add_code(l.first + 8, 16);
    // The new mark covers 24 to 40, so together with the first the code runs from 16 to 40. This
    // write at 36 falls in the added part, while the one at 40 below lies just past it.
    l.m.ptr(l.between + 4, 4);
    EXPECT_EQ(l.m.code_writes(), 3u);
    l.m.ptr(l.first, 4);
    EXPECT_EQ(l.m.code_writes(), 4u);
    l.m.ptr(l.between + 8, 8);
    EXPECT_EQ(l.m.code_writes(), 4u);

    // The range would end at 88, past the mark at 80. Code marks obey the same bounds as accesses.
    expect_error<MemoryError>([&] { l.m.add_code(l.after + 8, 16); }, "vm: bad address 72");
    expect_error<MemoryError>([&] { l.m.add_code(0, 4); }, "vm: bad address 0");
}

TEST(Memory, DataBetweenCodeBecomesCodeAfterItWasWritten) {
    CodeLayout l;
    // Repeated writes let this stretch be remembered as free of code. The mark added next lies
    // inside it, so what was remembered must not outlive add_code.
    for (int i = 0; i < 3; ++i) l.m.ptr(l.between + 4, 4);
    EXPECT_EQ(l.m.code_writes(), 0u);
    l.m.add_code(l.between + 8, 4);
    l.m.ptr(l.between + 4, 4);
    EXPECT_EQ(l.m.code_writes(), 0u) << "still before the new range";
    l.m.ptr(l.between + 8, 1);
    EXPECT_EQ(l.m.code_writes(), 1u) << "a write to the data that is code now";
    l.m.ptr(l.between + 4, 8);
    EXPECT_EQ(l.m.code_writes(), 2u) << "a write that reaches it from before";
    l.m.ptr(l.between + 12, 4);
    EXPECT_EQ(l.m.code_writes(), 2u) << "after it";
}

TEST(Memory, ManyStretchesOfDataBetweenCode) {
    // Code and data blocks in turn: writes go round more stretches of data
    // than are remembered, and every one that touches code counts.
    Memory m{1 << 20};
    std::vector<std::uint32_t> code, data;
    for (int i = 0; i < 9; ++i) {
        code.push_back(m.alloc(16, 8));
        data.push_back(m.alloc(16, 8));
    }
    for (std::uint32_t c : code) m.add_code(c, 16);
    std::uint64_t want = 0;
    for (int round = 0; round < 3; ++round) {
        // The last data block is left out because no code follows it for the second write to run
        // into.
        for (std::size_t i = 0; i + 1 < data.size(); ++i) {
            m.ptr(data[i] + 4, 8);
            EXPECT_EQ(m.code_writes(), want);
            m.ptr(data[i] + 12, 8);  // into the next code
            EXPECT_EQ(m.code_writes(), ++want);
            m.ptr(data[i] - 1, 2);  // from the code before
            EXPECT_EQ(m.code_writes(), ++want);
        }
    }
    m.release(code[4], 16);
    m.ptr(code[4], 16);
    EXPECT_EQ(m.code_writes(), want) << "released code is data";
    // Starts at 128 and ends at 168, across the released block at 144 and into the data after it.
    // The two data stretches must have merged for this to count nothing.
    m.ptr(data[3], 40);
    EXPECT_EQ(m.code_writes(), want) << "one stretch now";
    m.ptr(data[4] + 12, 8);
    EXPECT_EQ(m.code_writes(), ++want);
}

// The first argument is an earlier value of code_writes, and the question is whether a later write
// touched the given range. Write 1 touches the first block and write 2 the second.
TEST(Memory, TellsWhichCodeTheLatestWritesTouched) {
    CodeLayout l;
    l.m.ptr(l.first + 4, 4);
    EXPECT_TRUE(l.m.code_written_since(0, l.first, 16));
    EXPECT_FALSE(l.m.code_written_since(0, l.second, 16)) << "the write missed this code";
    EXPECT_FALSE(l.m.code_written_since(1, l.first, 16)) << "nothing since";
    l.m.ptr(l.second + 15, 4);
    EXPECT_TRUE(l.m.code_written_since(1, l.second, 16));
    EXPECT_FALSE(l.m.code_written_since(1, l.first, 16));
    // Beyond the writes it keeps, any code may have been written.
    for (int i = 0; i < 64; ++i) l.m.ptr(l.first, 1);
    EXPECT_FALSE(l.m.code_written_since(2, l.second, 16)) << "the last 64 writes are kept";
    l.m.ptr(l.first, 1);
    EXPECT_TRUE(l.m.code_written_since(2, l.second, 16));
    EXPECT_TRUE(l.m.code_written_since(l.m.code_writes() + 1, l.second, 16)) << "a count from elsewhere";
}

// The failure comes from the constructor, so the object is built inside the lambda.
TEST(Memory, RefusedReservation) {
    // The platform refuses an empty reservation.
    expect_error<MemoryError>([] { Memory m(0); }, "vm: cannot reserve script address space");
}

}  // namespace
