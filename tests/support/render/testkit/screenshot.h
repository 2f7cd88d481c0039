#pragma once
// Screenshot goldens. A golden is a PNG written by the program's own writer
// and reviewed by eye; beside it a small text file names the GL renderer,
// GL version and Mesa package version it was made with. On a machine that
// matches all three the pixels must be identical (llvmpipe gives the same
// bytes across runs, thread counts, GLX and EGL). Elsewhere a picture passes
// when at most 0.5 % of its pixels differ by more than 16/255 in any channel
// and, after a 3x3 box blur of both pictures, no channel differs by more
// than 24/255; a notice says the tolerance was used. A failure writes a
// difference picture and the picture that failed.
//
//   const auto result = testkit::check_golden(golden_dir / "arena.png", picture, testkit::this_machine());
//   EXPECT_TRUE(result.passed) << result.message;
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

// RGBA, 8 bits a channel, top row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Reads a PNG with libpng's simplified API, converted to RGBA; nothing when
// it cannot (the reason goes to *error when given).
std::optional<Picture> read_png(const std::filesystem::path& path, std::string* error = nullptr);
// Through the program's writer (glu::write_png).
void write_png(const std::filesystem::path& path, const Picture& picture);
// GL's bottom-up rows as a top-down picture.
Picture from_gl_rows(int width, int height, const std::vector<std::uint8_t>& bottom_up);

// What a golden was made with, or what this machine draws with.
struct Renderer {
    std::string renderer;  // GL_RENDERER
    std::string version;   // GL_VERSION
    std::string mesa;      // the Mesa package version

    friend bool operator==(const Renderer&, const Renderer&) = default;
};

// This machine's: the test binary's GL context (testkit::gl()) and dpkg.
// Defined with the GL harness: a test that draws through the program in a
// child process takes the program's "GL: " line and mesa_package_version()
// instead, and needs no windowing library of its own.
Renderer this_machine();

// The version of Debian's Mesa driver package ("unknown" without dpkg):
// GL_VERSION names Mesa's release, not the package's patches.
std::string mesa_package_version();
// The golden's text file: "arena.png" keeps it in "arena.txt".
std::filesystem::path renderer_file(const std::filesystem::path& golden);
std::optional<Renderer> read_renderer(const std::filesystem::path& file);
void write_renderer(const std::filesystem::path& file, const Renderer& renderer);

struct Comparison {
    bool passed = false;
    bool exact = false;      // the identical-pixels rule applied
    int beyond = 0;          // pixels that differ by more than 16 in a channel
    float blurred_most = 0;  // the largest channel difference after the blur, in 1/255
    std::string message;     // why it failed, or the tolerance notice
};

// The rule alone: identical pixels when exact, otherwise the tolerance.
Comparison compare(const Picture& golden, const Picture& actual, bool exact);

// The difference picture: the golden dimmed to grey, pixels that differ at
// all in yellow and those beyond 16/255 in red. Sizes must match.
Picture difference(const Picture& golden, const Picture& actual);

// Compares actual with the golden under the rule its renderer file picks,
// prints the notice when the tolerance applies, and on failure writes
// "<stem>-diff.png" and "<stem>-actual.png" into failures (by default the
// folder "screenshot-failures" of the build tree, TARNEK_TEST_BINARY_DIR).
// With TARNEK_UPDATE_GOLDENS=1 it writes the golden and its renderer file
// instead and passes: review the new picture by eye before committing it.
Comparison check_golden(const std::filesystem::path& golden, const Picture& actual, const Renderer& machine,
                        std::optional<std::filesystem::path> failures = std::nullopt);

}  // namespace testkit
