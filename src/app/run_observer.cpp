/*
 * Prints a run's script texts, script errors and unregistered natives to standard output, as far
 * as the run mode calls for it. make_run_observer picks one of three observers, and the caller
 * sees only the RunObserver interface. The headless one prints screen texts as they come and a
 * sorted report at the end, the screenshot one only an end report, and the window one nothing.
 */
#include "app/run_observer.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace app {

namespace {

void print_log(const game::World& world) {
    for (const std::string& line : world.script_errors) std::printf("log: %s\n", line.c_str());
}

class HeadlessPrinter final : public RunObserver {
public:
    void screen_text(std::int32_t frame, const std::string& text) override {
        std::printf("frame %5d  [screen] %s\n", frame, text.c_str());
    }
    // By calls, highest first; ties by name in descending byte order.
    void run_ended(const game::World& world) override {
        print_log(world);
        // The world is const, so its entries are copied into a vector that can be sorted.
        std::vector<std::pair<std::string, std::uint64_t>> missing(world.missing_natives.begin(),
                                                                   world.missing_natives.end());
        // Counts of c 5, a 2 and b 2 print as c, b, a.
        std::sort(missing.begin(), missing.end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second > b.second : a.first > b.first;
        });
        std::printf("%zu natives still missing (by calls):\n", missing.size());
        for (const auto& [name, calls] : missing)
            std::printf("  %6llu  %s\n", static_cast<unsigned long long>(calls), name.c_str());
    }
};

class ScreenshotPrinter final : public RunObserver {
public:
    void screen_text(std::int32_t, const std::string&) override {}
    void run_ended(const game::World& world) override {
        print_log(world);
        // Printed in the container's own order, without the headless report's sort.
        for (const auto& [name, calls] : world.missing_natives)
            std::printf("missing native: %s (%llu calls)\n", name.c_str(), static_cast<unsigned long long>(calls));
    }
};

class WindowObserver final : public RunObserver {
public:
    void screen_text(std::int32_t, const std::string&) override {}
    void run_ended(const game::World&) override {}
};

}  // namespace

std::unique_ptr<RunObserver> make_run_observer(RunMode mode) {
    switch (mode) {
    case RunMode::kHeadless: return std::make_unique<HeadlessPrinter>();
    case RunMode::kScreenshot: return std::make_unique<ScreenshotPrinter>();
    case RunMode::kInteractive: return std::make_unique<WindowObserver>();
    }
    // Reached only by a value outside the enumerators, so the caller never gets null.
    return std::make_unique<WindowObserver>();
}

}  // namespace app
