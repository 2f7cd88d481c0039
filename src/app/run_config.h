#pragma once
// What the command line asks of a run.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app {

struct RunConfig {
    std::string data_folder;
    std::string screenshot;
    std::int32_t frames = 60;
    std::string match;  // --launch and --host
    bool hosting = false;
    std::string replay;
    std::string join;
    std::int32_t port = 0;
    std::vector<std::string> choose;
    std::vector<std::string> addons;  // --addon files, in order
    bool headless = false;
    // What the command line holds that means nothing or not what it says:
    // unknown options, values that are no number, options without their
    // value. Each is one "warning: " line of the start-up; the run goes on
    // as the options were read.
    std::vector<std::string> warnings;

    bool interactive() const { return !headless && screenshot.empty(); }
    // The port, when it is one a socket can use.
    bool port_given() const { return port >= 1 && port <= 65535; }
};

// Reads argv; nothing when there is no data folder (the caller prints the
// usage line). No side effects: the add-on files reach the world through its
// options (run_options.h).
std::optional<RunConfig> parse_command_line(int argc, const char* const* argv);

// The standard atoi conversion, without its undefined overflow.
std::int32_t atoi32(const char* text);

// atoi32 for a value that should be a whole decimal number: when it is not
// (no digits, something after them, out of range), a warning naming `what`
// is appended to warnings; the value is atoi32's all the same.
std::int32_t number_value(const std::string& what, const char* text, std::vector<std::string>& warnings);

}  // namespace app
