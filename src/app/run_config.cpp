#include "app/run_config.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace app {

std::int32_t atoi32(const char* text) {
    // strtol saturates where atoi is undefined; a frame count or a port that
    // large means nothing anyway.
    long value = std::strtol(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

std::optional<RunConfig> parse_command_line(int argc, const char* const* argv) {
    if (argc < 2) return std::nullopt;
    RunConfig c;
    c.data_folder = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--headless") {
            c.headless = true;
            if (has_value && argv[i + 1][0] != '-') c.frames = atoi32(argv[++i]);
            continue;
        }
        if (!has_value) continue;  // an option without its value, or anything unknown
        const char* value = argv[i + 1];
        if (arg == "--screenshot") {
            c.screenshot = value;
        } else if (arg == "--frames") {
            c.frames = atoi32(value);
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
            c.port = atoi32(value);
        } else if (arg == "--choose") {
            std::string list = value;
            std::size_t start = 0;
            for (;;) {
                std::size_t comma = list.find(',', start);
                c.choose.push_back(list.substr(start, comma - start));
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        } else if (arg == "--addon") {
            c.addons.push_back(value);
        } else {
            continue;
        }
        ++i;
    }
    return c;
}

}  // namespace app
