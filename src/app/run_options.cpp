#include "app/run_options.h"

#include <algorithm>
#include <cstdlib>

namespace app {

const char* process_environment(const char* name) { return std::getenv(name); }

RunOptions read_run_options(const RunConfig& command, const EnvironmentLookup& env, std::uint32_t now) {
    RunOptions o;
    o.command = command;
    if (const char* m = env("MOUSE")) o.mouse = parse_mouse(m);
    if (const char* h = env("HOLD")) o.hold = parse_hold(h);
    if (const char* set = env("TARNEK_SET"); set && *set) o.overrides = set;
    o.join_retry = env("TARNEK_JOIN_RETRY") != nullptr;
    if (const char* path = env("TARNEK_RECORD_AUDIO")) o.record_audio = path;
    o.no_sound = env("TARNEK_NO_SOUND") != nullptr;
    o.no_music = env("TARNEK_NO_MUSIC") != nullptr;
    o.debug_sound = env("TARNEK_DEBUG_SOUND") != nullptr;
    // Values of 0 or below count as 1; unset switches the trace off.
    if (const char* every = env("TARNEK_DEBUG_STATE")) o.state_every = std::max(1, atoi32(every));

    // --addon extends TARNEK_ADDONS: the variable's files first.
    if (const char* addons = env("TARNEK_ADDONS")) o.world.addons = qb::addon_paths(addons);
    for (const std::string& file : command.addons) o.world.addons.emplace_back(file);
    o.world.all_ai = env("TARNEK_ALL_AI") != nullptr;
    // The generator keeps its initial state unless a seed is given, except in
    // interactive runs, which differ from run to run.
    if (const char* seed = env("TARNEK_SEED"))
        o.world.seed = static_cast<std::uint32_t>(std::strtoul(seed, nullptr, 0));
    else if (o.mode() == RunMode::kInteractive)
        o.world.seed = now;
    return o;
}

}  // namespace app
