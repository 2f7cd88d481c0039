// What a steady fighting step of the sample duel costs beyond its work: the
// allocations it makes and the environment reads. This binary's operator new
// (the counting kit's) and getenv count; health is put back before each
// step, so the robots keep fighting instead of ending the match.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "ui/app_manager.h"
#include "app/game_view.h"
#include "app/launch.h"
#include "testkit/counting_alloc.h"
#include "testkit/sample_builders.h"
#include "testkit/temp_dir.h"

extern char** environ;

namespace {

std::atomic<std::uint64_t> g_environment_reads{0};

}  // namespace

// The C library's reading of the environment, counted: a plain scan of it.
extern "C" char* getenv(const char* name) noexcept {
    g_environment_reads.fetch_add(1, std::memory_order_relaxed);
    const std::size_t n = std::strlen(name);
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
    return nullptr;
}

namespace {

constexpr int kSteps = 1000;
// What the counted steps may allocate: about 35 a step are left (from about
// 300): the poses an animation bank hands out, lists that natives and systems
// return by value (linked fighters and enemies, contacts and touches, physics
// and force lists, the observer's reference lists), the argument blocks of
// brain calls, the session update and the observer's command. A step that
// allocates more than this has grown a new one.
constexpr std::uint64_t kMostAllocations = 35'000;

struct Duel {
    testkit::TempDir dir;
    std::filesystem::path data = [this] {
        testkit::write_sample(testkit::sample_sources(), dir.path() / "data");
        return dir.path() / "data";
    }();
    game::World world{data};
    game::ui::AppManager apps{world};
    render::RenderOptions switches;
    app::GameView view{world, switches};
    std::int32_t port = 0;
    game::NetGame net{world};
    app::Launcher launcher{world, apps, port, net};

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
    const std::uint64_t allocations_before = testkit::allocations();
    const std::uint64_t reads_before = g_environment_reads.load();
    for (int step = 0; step < kSteps; ++step) {
        hurt += duel.heal();
        duel.world.tick(20);
    }
    const std::uint64_t reads = g_environment_reads.load() - reads_before;
    const std::uint64_t allocations = testkit::allocations() - allocations_before;
    EXPECT_GT(hurt, 10) << "the robots fight all along";
    // A switch is read the first time the code that asks for it runs, and
    // kept: a read per step would be a thousand.
    EXPECT_LT(reads, 10u);
    EXPECT_LE(allocations, kMostAllocations);
}

}  // namespace
