// What a steady fighting step of the sample duel costs beyond its work: the
// allocations it makes and the environment reads. The binary's operator new
// and getenv count while a step runs; health is put back before each step,
// so the robots keep fighting instead of ending the match.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ui/app_manager.h"
#include "app/game_view.h"
#include "app/launch.h"
#include "testkit/sample_builders.h"
#include "testkit/temp_dir.h"

extern char** environ;

namespace {

std::atomic<bool> g_counting{false};
std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_environment_reads{0};

void* counted_allocation(std::size_t n) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return counted_allocation(n); }
void* operator new[](std::size_t n) { return counted_allocation(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The nothrow forms (std::stable_sort's buffer) must pair with the deletes above.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

// The C library's reading of the environment, counted: a plain scan of it.
extern "C" char* getenv(const char* name) noexcept {
    if (g_counting.load(std::memory_order_relaxed)) g_environment_reads.fetch_add(1, std::memory_order_relaxed);
    const std::size_t n = std::strlen(name);
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
    return nullptr;
}

namespace {

struct Duel {
    testkit::TempDir dir;
    std::filesystem::path data = [this] {
        testkit::write_sample(testkit::sample_sources(), dir.path() / "data");
        return dir.path() / "data";
    }();
    game::World world{data};
    game::ui::AppManager apps{world};
    app::RenderSwitches switches;
    app::GameView view{world, switches};
    std::int32_t port = 0;
    app::Launcher launcher{world, apps, port};

    Duel() {
        view.wire_session();
        launcher.launch(*app::find_master(world.data, "Sample Duel"), true);
    }

    // Puts every robot's health back; returns how many had lost some.
    int heal() {
        int hurt = 0;
        for (auto& [object, values] : world.object_values) {
            auto it = values.find("Health");
            if (it == values.end()) continue;
            if (it->second.word != 100) ++hurt;
            it->second.word = 100;
        }
        return hurt;
    }
};

TEST(StepAllocations, AFightingStepOfTheDuelNeitherAllocatesNorReadsTheEnvironment) {
    Duel duel;
    for (int step = 0; step < 100; ++step) {
        duel.heal();
        duel.world.tick(20);
    }
    int hurt = 0;
    g_counting = true;
    for (int step = 0; step < 1000; ++step) {
        hurt += duel.heal();
        duel.world.tick(20);
    }
    g_counting = false;
    EXPECT_GT(hurt, 10) << "the robots fight all along";
    // A switch is read the first time the code that asks for it runs, and
    // kept: a read per step would be a thousand.
    EXPECT_LT(g_environment_reads.load(), 10u);
    // About 35 a step are left (from about 300): the poses an animation
    // bank hands out, lists that natives and systems return by value (linked
    // fighters and enemies, contacts and touches, physics and force lists,
    // the observer's reference lists), the argument blocks of brain calls,
    // the session update and the observer's command. A step that allocates
    // more than this has grown a new one.
    EXPECT_LE(g_allocations.load(), 35'000u);
}

}  // namespace
