#pragma once
// Everything a run takes from its command line and its environment, read
// once at start-up into one value. What the world needs of it goes to the
// world's constructor as a `game::WorldOptions`.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/run_config.h"
#include "app/scripted_input.h"
#include "game/world/world.h"

namespace app {

// Looks a variable up: null when it is unset. Tests hand in their own.
using EnvironmentLookup = std::function<const char*(const char* name)>;
const char* process_environment(const char* name);

enum class RunMode { kInteractive, kScreenshot, kHeadless };

struct RunOptions {
    RunConfig command;
    std::vector<MouseStep> mouse;      // MOUSE
    std::vector<HoldRange> hold;       // HOLD
    std::optional<std::string> overrides;  // TARNEK_SET
    bool join_retry = false;           // TARNEK_JOIN_RETRY
    std::optional<std::string> record_audio;  // TARNEK_RECORD_AUDIO: where the sound is recorded
    bool no_sound = false;             // TARNEK_NO_SOUND
    bool no_music = false;             // TARNEK_NO_MUSIC
    bool debug_sound = false;          // TARNEK_DEBUG_SOUND
    std::int32_t state_every = 0;      // TARNEK_DEBUG_STATE: the state trace's period, 0 off
    game::WorldOptions world;
    // The command line's warnings, then those of switch values that do not
    // mean what they say; the start-up prints each as a "warning: " line.
    std::vector<std::string> warnings;

    RunMode mode() const {
        if (command.headless) return RunMode::kHeadless;
        return command.screenshot.empty() ? RunMode::kInteractive : RunMode::kScreenshot;
    }
};

// Reads the environment for a parsed command line. Interactive runs without
// TARNEK_SEED seed from the calendar time (`now`, in seconds).
RunOptions read_run_options(const RunConfig& command, const EnvironmentLookup& env = process_environment,
                            std::uint32_t now = 0);

}  // namespace app
