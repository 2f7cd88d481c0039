#pragma once
// Screenshot runs of the sample game in a child process, for the tests of
// what the program draws: the pictures of chosen frames with the GL
// renderer that drew them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testkit/app_builders.h"
#include "testkit/command.h"
#include "testkit/sample_builders.h"
#include "testkit/screenshot.h"
#include "testkit/temp_dir.h"

namespace app_test {

struct Shot {
    testkit::Picture picture;
    testkit::Renderer renderer;  // from the program's "GL: RENDERER | VERSION" line
};

// A screenshot run of the sample in `data`: `arguments` after the data folder and
// --screenshot/--frames, `environment` added to the GL one. The pictures
// are those of `frames` (each named by SHOTS in `environment`, or the last
// frame), read with what drew them; the run's standard output goes to
// *out. Fails the test when the run does.
inline std::vector<Shot> screenshots(const testkit::TempDir& data, const std::filesystem::path& folder, int frames,
                                     const std::string& arguments, const std::string& environment,
                                     const std::vector<int>& shots, std::string* out = nullptr) {
    const std::filesystem::path shot = folder / "shot.png";
    const std::string command =
        "env " + testkit::gl_program_environment() + " " + environment + " " + testkit::shell_quote(TARNEK_PROGRAM) +
        " " + testkit::shell_quote(data.path().string()) + " --screenshot " + testkit::shell_quote(shot.string()) +
        " --frames " + std::to_string(frames) + " " + arguments + " >" +
        testkit::shell_quote((folder / "out").string()) + " 2>" + testkit::shell_quote((folder / "err").string());
    const int code = std::system(command.c_str());
    const std::string err = testkit::read_text(folder / "err");
    if (out) *out = testkit::read_text(folder / "out");
    if (code != 0) {
        ADD_FAILURE() << "the screenshot run failed: " << err;
        return {};
    }
    testkit::Renderer renderer;
    const std::size_t at = err.find("\nGL: ");
    const std::size_t bar = err.find(" | ", at);
    if (at == std::string::npos || bar == std::string::npos) {
        ADD_FAILURE() << "no GL line: " << err;
        return {};
    }
    renderer.renderer = err.substr(at + 5, bar - at - 5);
    renderer.version = err.substr(bar + 3, err.find('\n', bar) - bar - 3);
    renderer.mesa = testkit::mesa_package_version();
    std::vector<Shot> pictures;
    for (const int frame : shots) {
        const std::filesystem::path path =
            frame == frames ? shot : std::filesystem::path(shot.string() + "-" + std::to_string(frame) + ".png");
        std::string error;
        std::optional<testkit::Picture> picture = testkit::read_png(path, &error);
        if (!picture) {
            ADD_FAILURE() << error;
            return {};
        }
        pictures.push_back({std::move(*picture), renderer});
    }
    return pictures;
}

// The same on a fresh copy of the sample's data folder.
inline std::vector<Shot> screenshots(const std::filesystem::path& folder, int frames, const std::string& arguments,
                                     const std::string& environment, const std::vector<int>& shots,
                                     std::string* out = nullptr) {
    testkit::TempDir data;
    testkit::write_sample(testkit::sample_sources(), data.path(), {.mutation = {}});
    return screenshots(data, folder, frames, arguments, environment, shots, out);
}

}  // namespace app_test
