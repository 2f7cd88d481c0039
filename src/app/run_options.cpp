#include "app/run_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "data/switches.h"
#include "game/world/vm_switches.h"

namespace app {

const char* process_environment(const char* name) { return std::getenv(name); }

namespace {

// The switches whose value is a whole number (a frame or a period). Their
// readers take it with atoi, as they always did; here a value that is no
// number says so once, at start-up.
constexpr qb::Switch kNumberSwitches[] = {
    qb::Switch::kDebugState, qb::Switch::kQuitSession, qb::Switch::kChangeFighter,
    qb::Switch::kTestSnapshot, qb::Switch::kDebugMemory, qb::Switch::kAutoplay,
};

void check_numbers(const EnvironmentLookup& env, std::vector<std::string>& warnings) {
    for (qb::Switch s : kNumberSwitches) {
        const char* name = qb::switch_info(s).variable;
        if (const char* value = env(name)) number_value(name, value, warnings);
    }
    if (const char* place = env(qb::switch_info(qb::Switch::kPlace).variable)) parse_place(place, &warnings);
}

// TARNEK_SEED: strtoul with base 0, whatever follows the number ignored.
std::uint32_t seed_value(const char* text, std::vector<std::string>& warnings) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 0);
    const auto seed = static_cast<std::uint32_t>(value);
    const bool number = end != text && *end == '\0' && errno == 0 && value <= 0xFFFFFFFFul && text[0] != '-';
    if (!number)
        warnings.push_back(std::string("TARNEK_SEED: \"") + text + "\" is not an unsigned number; seed " +
                           std::to_string(seed));
    return seed;
}

}  // namespace

RunOptions read_run_options(const RunConfig& command, const EnvironmentLookup& env, std::uint32_t now) {
    RunOptions o;
    o.command = command;
    o.warnings = command.warnings;
    check_numbers(env, o.warnings);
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
    o.world.vm = game::vm_options(env);
    // The generator keeps its initial state unless a seed is given, except in
    // interactive runs, which differ from run to run.
    if (const char* seed = env("TARNEK_SEED"))
        o.world.seed = seed_value(seed, o.warnings);
    else if (o.mode() == RunMode::kInteractive)
        o.world.seed = now;
    return o;
}

}  // namespace app
