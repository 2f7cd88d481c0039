#pragma once
// What a run shows of itself besides its window: the texts that scripts put
// on screen, the world's log lines and the natives that scripts called
// without their being registered. Headless runs print them; screenshot runs
// print the log and the missing natives at their end; the window shows the
// screen texts once the overlay draws.
#include <cstdint>
#include <memory>
#include <string>

#include "app/run_options.h"
#include "game/world/world.h"

namespace app {

class RunObserver {
public:
    virtual ~RunObserver() = default;
    // A script's screen text became this non-empty text at frame.
    virtual void screen_text(std::int32_t frame, const std::string& text) = 0;
    // The run is over (in window runs after the window is gone).
    virtual void run_ended(const game::World& world) = 0;
};

std::unique_ptr<RunObserver> make_run_observer(RunMode mode);

}  // namespace app
