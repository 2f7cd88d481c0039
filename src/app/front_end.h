#pragma once
// The program: start-up, the loops and the shutdown.
#include <cstdint>
#include <functional>
#include <string>

namespace app {

// Runs the program on its command line; returns the process exit code.
int run(int argc, const char* const* argv);

// The real-time accounting of the interactive loop: milliseconds build up and
// a step is due from 20 ms on, at most 2000 ms, the fraction carried.
class StepClock {
public:
    // Adds elapsed real time; answers the step to take, 0 for none.
    std::uint32_t advance(double elapsed_ms);
    double carried() const { return accumulator_; }

private:
    double accumulator_ = 0.0;
};

// What a headless run needs to know of the windowing library: tests check
// that a headless run never starts it.
bool windowing_started();

}  // namespace app
