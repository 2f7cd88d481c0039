/*
 * Puts a counting allocator under the music library and checks the conventions its parts share:
 * heap hooks, reports, arrays, reference counts, random sources and small numeric helpers. The
 * hooks go in before main() and keep their state in the one Heap that heap() returns; its live
 * count reveals leaks and its fail_from makes allocations fail on demand. Checks that need a
 * process in which nothing has been allocated or logged sit in a disabled test, which another test
 * runs in a child process and judges by its error output.
 */
#include "audio/music/common.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "audio/music/segment.h"
#include "music_test_support.h"
#include "testkit/child_test.h"

namespace music_test {
namespace {

// A negative fail_from never refuses. Zero refuses this request and all later ones, because it is
// not changed again; a positive value is counted down. With 2, two requests pass and the third
// gets null. Refused requests are counted in requests as well.
void* counting_alloc(void* context, std::size_t size) {
    auto* h = static_cast<Heap*>(context);
    ++h->requests;
    std::int64_t left = h->fail_from.load();
    while (left >= 0) {
        if (left == 0) return nullptr;
        // A failed exchange loads the current value into left, so the loop tests for zero again.
        // Threads allocating at once therefore cannot push the count below zero, which would
        // switch the failures off.
        if (h->fail_from.compare_exchange_weak(left, left - 1)) break;
    }
    void* p = std::malloc(size);
    if (p) ++h->live;
    return p;
}

void counting_free(void* context, void* pointer) {
    // Freeing null releases nothing, so it must not lower the live count.
    if (!pointer) return;
    --static_cast<Heap*>(context)->live;
    std::free(pointer);
}

// Installed before main(): the hooks can only be set before the library's
// first allocation.
const bool kHooksInstalled = Dm_setHeapAllocator(counting_alloc, counting_free, &heap()) == DmResult_SUCCESS;

}  // namespace

// The object is built on the first call, so it is ready when the hooks are installed during static
// initialisation, whatever order the source files are initialised in.
Heap& heap() {
    static Heap h;
    return h;
}

namespace {

TEST(MusicConventions, TheTestHeapHooksAreInstalled) { EXPECT_TRUE(kHooksInstalled); }

TEST(MusicConventions, ReportsReachTheLoggerUpToItsLevel) {
    Reports reports(DmLogLevel_INFO);
    Dm_report(DmLogLevel_DEBUG, "dropped %d", 50);
    Dm_report(DmLogLevel_INFO, "delivered %d", 40);
    ASSERT_EQ(reports.all.size(), 1u);
    EXPECT_EQ(reports.all[0].level, DmLogLevel_INFO);
    EXPECT_EQ(reports.all[0].text, "delivered 40");

    // The level can change while the logger stays installed; the next report then passes the new
    // limit.
    Dm_setLoggerLevel(DmLogLevel_TRACE);
    Dm_report(DmLogLevel_TRACE, "now delivered");
    EXPECT_EQ(reports.all.size(), 2u);
}

TEST(MusicConventions, LongReportsAreCutTo4094Characters) {
    Reports reports;
    const std::string text(5000, 'x');
    // The format itself is two characters long, so the limit applies to the expanded text.
    Dm_report(DmLogLevel_INFO, "%s", text.c_str());
    ASSERT_EQ(reports.all.size(), 1u);
    EXPECT_EQ(reports.all[0].text, std::string(4094, 'x'));
}

// In a fresh process: no report before a logger is installed, the default
// logger's line, the heap hooks fixed by the first allocation, and the
// default random source.
TEST(MusicConventionsFresh, DISABLED_Run) {
    // The test binary's hooks are in, but nothing was allocated yet.
    ASSERT_EQ(DmInt_allocCount(), 0u);
    // Even the gravest level must leave no trace; the parent test would see it as extra output.
    Dm_report(DmLogLevel_FATAL, "nobody hears this");

    // One hook without the other is refused, since memory from one allocator must not go to
    // another's free. The refusals change nothing: a complete pair is still accepted afterwards.
    EXPECT_EQ(Dm_setHeapAllocator(nullptr, counting_free, nullptr), DmResult_INVALID_ARGUMENT);
    EXPECT_EQ(Dm_setHeapAllocator(counting_alloc, nullptr, nullptr), DmResult_INVALID_ARGUMENT);
    EXPECT_EQ(Dm_setHeapAllocator(counting_alloc, counting_free, &heap()), DmResult_SUCCESS);
    void* p = Dm_alloc(16);
    ASSERT_NE(p, nullptr);
    Dm_free(p);
    // The only block has been freed again, so it is the first allocation that fixes the hooks, not
    // memory still in use. Asking for the defaults with two nulls comes too late as well.
    EXPECT_EQ(Dm_setHeapAllocator(nullptr, nullptr, nullptr), DmResult_INVALID_STATE);
    EXPECT_EQ(Dm_setHeapAllocator(counting_alloc, counting_free, &heap()), DmResult_INVALID_STATE);

    // The runtime generator of the platform the music was made for, seed 1.
    DmRandom runtime;
    for (std::uint32_t expected : {41u, 18467u, 6334u, 26500u, 19169u}) EXPECT_EQ(DmRandom_next(&runtime), expected);
    DmRandom another;
    EXPECT_EQ(DmRandom_next(&another), 41u) << "each source keeps its own state";

    EXPECT_EQ(Dm_setLoggerDefault(DmLogLevel_WARN), DmResult_SUCCESS);
    Dm_report(DmLogLevel_INFO, "too detailed");
    Dm_report(DmLogLevel_WARN, "the %s line", "default");
}

TEST(MusicConventions, AFreshProcessReportsNothingUntilALoggerIsInstalled) {
    const std::string err = testkit::run_child_test("", "MusicConventionsFresh");
    // One line: the time stamp in grey, the name in magenta bold, the label in yellow.
    const std::string head = "\033[90m", stamp = "0000-00-00 00:00:00 ";
    const std::string tail = "\033[0m[\033[35;1mDirectMusic\033[0m] (\033[33mWARN \033[0m) \u203a the default line\n";
    // The exact length proves that the child's other reports left nothing behind. It is asserted
    // first because the loop below indexes err and would run past the end of a shorter text.
    ASSERT_EQ(err.size(), head.size() + stamp.size() + tail.size()) << err;
    EXPECT_EQ(err.substr(0, head.size()), head);
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        const char c = err[head.size() + i];
        // A 0 in the pattern stands for any digit, and other characters must match exactly. The
        // cast is needed because isdigit is undefined for negative char values.
        EXPECT_TRUE(stamp[i] == '0' ? std::isdigit(static_cast<unsigned char>(c)) != 0 : c == stamp[i]) << err;
    }
    EXPECT_EQ(err.substr(head.size() + stamp.size()), tail);
}

TEST(MusicConventions, ArraysGrowByDoublingAndSurviveAFailedGrowth) {
    DmArray<int, DmInt_noRelease<int>> array;
    DmArray_init(&array);
    std::vector<std::uint64_t> capacities;
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(DmArray_add(&array, i), DmResult_SUCCESS);
        // Notes the capacity only when it changes: 10 lasts for ten adds, the eleventh needs 20
        // and the twenty-first 40.
        if (capacities.empty() || capacities.back() != array.capacity) capacities.push_back(array.capacity);
    }
    EXPECT_EQ(capacities, (std::vector<std::uint64_t>{10, 20, 40}));

    // Full: the next add must grow, and that allocation fails.
    const int* before = array.data;
    {
        FailingAllocations fail(0);
        EXPECT_EQ(DmArray_add(&array, 40), DmResult_MEMORY_EXHAUSTED);
    }
    EXPECT_EQ(array.length, 40u);
    EXPECT_EQ(array.capacity, 40u);
    EXPECT_EQ(array.data, before);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(*DmArray_get(&array, i), i);
    // Allocations work again once the block above has ended, and the add that failed now succeeds.
    EXPECT_EQ(DmArray_add(&array, 40), DmResult_SUCCESS);
    EXPECT_EQ(array.capacity, 80u);
    // Null gives the compiler nothing to deduce the template arguments from, so they are spelled
    // out; the extra parentheses keep their comma from splitting the macro's arguments.
    EXPECT_EQ((DmArray_add<int, DmInt_noRelease<int>>(nullptr, 1)), DmResult_INVALID_ARGUMENT);
    DmArray_free(&array);
    EXPECT_EQ(array.data, nullptr);
    EXPECT_EQ(array.length, 0u);
}

TEST(MusicConventions, TheLastReleaseFreesAndNullIsHarmless) {
    // Other objects may be alive in the process, so the count is compared with its value at the
    // start and not with zero.
    const std::int64_t before = heap().live;
    DmSegment* segment = nullptr;
    ASSERT_EQ(DmSegment_create(&segment), DmResult_SUCCESS);
    EXPECT_GT(heap().live, before);
    EXPECT_EQ(DmSegment_retain(segment), segment);
    DmSegment_release(segment);
    EXPECT_GT(heap().live, before);
    // One creation, one retain, and the second release frees. A third
    // release would use freed memory, which is the caller's fault.
    DmSegment_release(segment);
    EXPECT_EQ(heap().live, before);

    EXPECT_EQ(DmSegment_retain(nullptr), nullptr);
    Reports reports;
    DmSegment_release(nullptr);
    EXPECT_EQ(reports.count(DmLogLevel_WARN, "DmSegment: NULL passed to `DmSegment_release`"), 1u);
}

TEST(MusicConventions, CreateReportsAFailedAllocation) {
    // Starts as a non-null value, so the null found below must have been written by the failed
    // call.
    DmSegment* segment = reinterpret_cast<DmSegment*>(1);
    FailingAllocations fail(0);
    EXPECT_EQ(DmSegment_create(&segment), DmResult_MEMORY_EXHAUSTED);
    EXPECT_EQ(segment, nullptr);
    // Allocations are still failing here, so this result also shows that the argument is checked
    // before any memory is requested.
    EXPECT_EQ(DmSegment_create(nullptr), DmResult_INVALID_ARGUMENT);
}

TEST(MusicConventions, TestsInstallTheirOwnRandomSource) {
    // The source hands out 7, 8 and 9 in turn, so the draw from a range of 10 sees 9: half of 9 is
    // 4 in whole numbers, and 10 - 4 gives 6.
    std::uint32_t next = 7;
    const auto source = [](void* context) { return (*static_cast<std::uint32_t*>(context))++; };
    DmRandom random;
    EXPECT_EQ(DmRandom_install(&random, source, &next), &next);
    EXPECT_EQ(DmRandom_next(&random), 7u);
    EXPECT_EQ(DmRandom_next(&random), 8u);
    // range − (value mod range) / 2
    EXPECT_EQ(DmRandom_range(&random, 10), 10 - 9 / 2);
    // A range of zero needs its own answer, as taking a value modulo zero is undefined.
    EXPECT_EQ(DmRandom_range(&random, 0), 0);
    EXPECT_EQ(DmRandom_install(&random, nullptr, &next), nullptr);
    EXPECT_EQ(DmRandom_next(&random), 41u) << "the runtime generator again, where it stood";
}

TEST(MusicConventions, NumericHelpers) {
    EXPECT_EQ(max_usize(3, 9), 9u);
    EXPECT_EQ(max_s32(-3, -9), -3);
    EXPECT_EQ(min_u8(0x1FF, 0x10), 0x10);  // compared by their low 8 bits
    // Compared in full, 0x105 would be the larger number; cut to eight bits it is 5 and wins.
    EXPECT_EQ(min_u8(0x105, 0x10), 0x05);
    EXPECT_EQ(clamp_s32(200, 0, 127), 127);
    EXPECT_EQ(clamp_s32(-1, 0, 127), 0);
    EXPECT_FLOAT_EQ(lerp(0.25f, 0, 8), 2);
}

}  // namespace
}  // namespace music_test
