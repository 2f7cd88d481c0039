// Repeated matches in one world hold their memory flat: the heap (this
// binary's operator new counts the bytes its allocations hold), the object
// arena, the script memory in use and the brains are the same after the
// sixth duel as after the second, but for the object records made.
// Headless: the sample duel launched, fought, ended and launched again, as
// the menus and the soaks do.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../duels.h"
#include "testkit/counting_alloc.h"

namespace {

struct Use {
    std::int64_t heap = 0;
    std::uint64_t arena = 0;
    std::uint64_t script = 0;
    std::uint32_t script_top = 0;
    std::size_t records = 0;
    std::size_t brains = 0;
};

Use use_of(const game::World& w) {
    return {testkit::bytes_in_use(), std::uint64_t(w.arena.next - w.arena.base), w.memory.in_use(), w.memory.top(),
            w.objects.size(), w.brains.size()};
}

// The process's resident set in KB, from /proc (0 where there is none).
long resident_kb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

std::string text(const Use& u) {
    char line[192];
    std::snprintf(line, sizeof line, "heap %lld, arena %llu, script in use %llu (top %u), %zu records, %zu brains",
                  (long long)u.heap, (unsigned long long)u.arena, (unsigned long long)u.script, u.script_top,
                  u.records, u.brains);
    return line;
}

TEST(MatchMemory, TheSecondMatchAndTheSixthLeaveTheSameMemoryInUse) {
    Duels d;
    std::vector<Use> after;
    for (int match = 1; match <= 6; ++match) {
        d.match();
        after.push_back(use_of(d.world));
        std::printf("after match %d: %s, resident %ld KB\n", match, text(after.back()).c_str(), resident_kb());
    }
    const Use& second = after[1];
    const Use& last = after.back();
    const std::size_t matches = after.size() - 2;
    const std::size_t made = last.records - second.records;
    // Script memory: what is left is the collision testers the combat state
    // keeps for good, and the instance blocks they name (some 2 KB a match).
    EXPECT_LE(last.script, second.script + matches * 3 * 1024) << text(second) << "\n" << text(last);
    // Dead brains leave the world once nothing names them: a match ends with
    // the brains it began with (a match's worth may wait for the next pass).
    EXPECT_LE(last.brains, second.brains + 2) << text(second) << "\n" << text(last);
    // Records stay until the world ends: the arena grows by the records made
    // and by nothing else, the heap by what they hold and by the fighter
    // records of the match (some 180 bytes a record made; 380 while dead
    // brains stayed). More than that is a new leak.
    EXPECT_LE(last.arena - second.arena, made * ((sizeof(game::GameObject) + 63) / 64 * 64))
        << text(second) << "\n" << text(last);
    EXPECT_LE(last.heap - second.heap, std::int64_t(made * 256)) << text(second) << "\n" << text(last);
}

}  // namespace
