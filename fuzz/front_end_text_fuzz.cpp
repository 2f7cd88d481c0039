// The front end's text inputs: the settings file, the environment switches
// it reads (TARNEK_SET, MOUSE, HOLD, TARNEK_PLACE, TARNEK_ADDONS, TARNEK_SEED
// and the numeric ones), the test drivers' switches (TARNEK_KO,
// TARNEK_NET_TEST, TARNEK_HELP_CYCLE, SHOTS) and the fixed eye of TARNEK_EYE
// with the camera frame it makes, the command line and the pictures-folder
// file. The input is each of them at once: the whole text for the single
// parsers, one argument per line for the command line and NAME=value lines
// for the environment.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/run_options.h"
#include "app/scripted_input.h"
#include "app/settings.h"
#include "data/platform.h"
#include "data/scene.h"
#include "render/camera.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    app::Settings settings;
    app::read_registry_text(settings, text);
    app::apply_overrides(settings, text);
    (void)app::parse_mouse(text);
    (void)app::parse_hold(text);
    std::vector<std::string> warnings;
    (void)app::parse_place(text, &warnings);
    (void)qb::addon_paths(text);
    (void)qb::pictures_entry(text, "/home/fuzz");
    (void)app::parse_net_test(text);
    const app::KoSwitch ko = app::parse_ko(text);
    (void)app::parse_help_cycle(text.c_str());
    for (const std::int32_t frame : ko.frames) (void)app::shot_listed(text.c_str(), frame);
    (void)app::shot_listed(text.c_str(), ko.wait);
    // The eye, as the game view's camera takes it for a frame.
    render::GameCamera camera;
    render::CameraChoice choice;
    choice.eye_switch = text.c_str();
    std::function<game::Vec3(const game::Vec3&)> screen;
    const render::CameraFrame frame = camera.step(choice, screen);
    (void)screen(game::Vec3{frame.eye[0], frame.eye[1] + 1, frame.eye[2]});

    const std::vector<std::string> lines = lines_of(text);
    std::vector<const char*> argv{"tarnek"};
    std::map<std::string, std::string> env;
    for (const std::string& line : lines) {
        argv.push_back(line.c_str());
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    const std::optional<app::RunConfig> command = app::parse_command_line(int(argv.size()), argv.data());
    if (!command) return 0;
    (void)app::read_run_options(*command, [&](const char* name) -> const char* {
        const auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    });
    return 0;
}
