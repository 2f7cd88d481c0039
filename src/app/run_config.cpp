/*
 * Turns argv into a RunConfig in one left-to-right pass, collecting warnings instead of stopping
 * at a mistake. parse_command_line handles the flags itself and gives the options in kValued to
 * take_value, which reads numbers through number_value. A repeated single-valued option overwrites
 * the earlier one, while --choose and --addon add to their lists.
 */
#include "app/run_config.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace app {

std::int32_t atoi32(const char* text) {
    // strtol saturates where atoi is undefined; a frame count or a port that
    // large means nothing anyway.
    long value = std::strtol(text, nullptr, 10);
    // Where long has 64 bits, 3000000000 arrives here unchanged and becomes 2147483647; where it
    // has 32, strtol has already clamped it.
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

std::int32_t number_value(const std::string& what, const char* text, std::vector<std::string>& warnings) {
    const std::int32_t value = atoi32(text);
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old ERANGE would make a good
    // number look bad.
    errno = 0;
    const long whole = std::strtol(text, &end, 10);
    // An empty text leaves end at text, and "12x" leaves it on the x: the first is taken as 0, the
    // second as 12, each with a warning.
    const bool number = end != text && *end == '\0' && errno == 0 && whole >= INT32_MIN && whole <= INT32_MAX;
    if (!number)
        warnings.push_back(what + ": \"" + text + "\" is not a whole number; taken as " + std::to_string(value));
    return value;
}

namespace {

// The options that take the next argument as their value.
constexpr const char* kValued[] = {"--screenshot", "--frames", "--launch", "--host", "--replay",
                                   "--join",       "--port",   "--choose", "--addon"};

// The match is exact, and each name in kValued needs a branch in take_value, or its value is
// consumed without effect.
bool takes_value(const std::string& arg) {
    for (const char* option : kValued)
        if (arg == option) return true;
    return false;
}

std::vector<std::string> split_choose(const std::string& list) {
    std::vector<std::string> names;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = list.find(',', start);
        // With no comma left the length is a huge count, which substr cuts to the rest; "a,,b"
        // gives a, an empty name and b.
        names.push_back(list.substr(start, comma - start));
        if (comma == std::string::npos) return names;
        start = comma + 1;
    }
}

void take_value(RunConfig& c, const std::string& arg, const char* value) {
    if (arg == "--screenshot") {
        c.screenshot = value;
    } else if (arg == "--frames") {
        c.frames = number_value(arg, value, c.warnings);
    } else if (arg == "--launch") {
        c.match = value;
    } else if (arg == "--host") {
        c.match = value;
        c.hosting = true;
    } else if (arg == "--replay") {
        c.replay = value;
    } else if (arg == "--join") {
        c.join = value;
    } else if (arg == "--port") {
        c.port = number_value(arg, value, c.warnings);
    } else if (arg == "--choose") {
        for (std::string& name : split_choose(value)) c.choose.push_back(std::move(name));
    } else if (arg == "--addon") {
        c.addons.push_back(value);
    }
}

}  // namespace

std::optional<RunConfig> parse_command_line(int argc, const char* const* argv) {
    if (argc < 2) return std::nullopt;
    RunConfig c;
    c.data_folder = argv[1];
    // An unknown option's value would read as one more unknown argument: the
    // word right after an unknown option goes without a warning of its own.
    bool after_unknown = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        // The flag covers one word only: in "--foo 3 bar" the 3 passes silently and bar gets its
        // warning.
        const bool follows_unknown = after_unknown;
        after_unknown = false;
        if (arg == "--headless") {
            c.headless = true;
            // The frame count is optional here, so a next word that starts with a dash is left to
            // be read as an option.
            if (has_value && argv[i + 1][0] != '-') c.frames = number_value(arg, argv[++i], c.warnings);
            continue;
        }
        if (arg == "simulatefullscreen" || arg == "-simulatefullscreen") continue;
        if (takes_value(arg)) {
            if (!has_value) {
                c.warnings.push_back("option " + arg + " without its value (skipped)");
                continue;
            }
            take_value(c, arg, argv[++i]);
            continue;
        }
        // Anything else is skipped.
        if (!arg.empty() && arg[0] == '-') {
            c.warnings.push_back("unknown option " + arg + " (skipped)");
            after_unknown = true;
        } else if (!follows_unknown) {
            c.warnings.push_back("unknown argument " + arg + " (skipped)");
        }
    }
    return c;
}

}  // namespace app
