/*
 * Compares rendered pictures with stored PNG goldens and keeps a text record of the renderer
 * behind each one. check_golden drives the rest: it reads the golden and its record, lets equality
 * of the records choose between the exact and the tolerant rule of compare, and on failure writes
 * pictures to look at. When the environment asks for an update it writes both files and compares
 * nothing. Pictures are RGBA with the top row first, so GL's rows need from_gl_rows before they
 * are compared.
 */
#include "testkit/screenshot.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "render/png.h"
#include "testkit/command.h"

namespace testkit {

namespace {

// Both limits are in steps of 1/255 and a difference equal to the limit still passes.
constexpr int kChannelTolerance = 16;
constexpr int kBlurTolerance = 24;

std::size_t pixel_count(const Picture& p) { return std::size_t(p.width) * std::size_t(p.height); }

// The largest difference among the four channels, alpha included: (10, 20, 30, 255) against (12,
// 15, 30, 255) gives 5.
int channel_difference(const Picture& a, const Picture& b, std::size_t pixel) {
    int most = 0;
    for (std::size_t c = 0; c < 4; ++c)
        most = std::max(most, std::abs(int(a.rgba[pixel * 4 + c]) - int(b.rgba[pixel * 4 + c])));
    return most;
}

// Sums of the 3x3 neighbourhood of every channel, the edge pixels repeated
// outwards: nine times the box blur, kept whole so the rule is exact.
std::vector<int> box_sums(const Picture& p) {
    std::vector<int> sums(pixel_count(p) * 4);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    // At x = 0 the step dx = -1 clamps back to column 0, so that column counts
                    // twice. Every sum therefore has nine terms, and borders can be held to the
                    // same limit as the middle.
                    const int sx = std::clamp(x + dx, 0, p.width - 1);
                    const int sy = std::clamp(y + dy, 0, p.height - 1);
                    const std::size_t from = (std::size_t(sy) * std::size_t(p.width) + std::size_t(sx)) * 4;
                    const std::size_t to = (std::size_t(y) * std::size_t(p.width) + std::size_t(x)) * 4;
                    for (std::size_t c = 0; c < 4; ++c) sums[to + c] += p.rgba[from + c];
                }
    return sums;
}

std::string describe(const Renderer& r) { return r.renderer + " | " + r.version + " | mesa " + r.mesa; }

std::filesystem::path default_failures() {
    const char* build = std::getenv("TARNEK_TEST_BINARY_DIR");
    return std::filesystem::path(build ? build : std::filesystem::temp_directory_path().string()) /
           "screenshot-failures";
}

}  // namespace

std::optional<Picture> read_png(const std::filesystem::path& path, std::string* error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        if (error) *error = image.message;
        return std::nullopt;
    }
    // The format is set between the two calls: it makes libpng convert the file's pixels to RGBA,
    // and PNG_IMAGE_SIZE below is computed from it.
    image.format = PNG_FORMAT_RGBA;
    Picture picture;
    picture.width = int(image.width);
    picture.height = int(image.height);
    picture.rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, which is how the rest of this code indexes
    // them.
    if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
        if (error) *error = image.message;
        png_image_free(&image);
        return std::nullopt;
    }
    return picture;
}

void write_png(const std::filesystem::path& path, const Picture& picture) {
    glu::write_png(path.string(), picture.width, picture.height, picture.rgba.data(), false);
}

Picture from_gl_rows(int width, int height, const std::vector<std::uint8_t>& bottom_up) {
    Picture picture{width, height, std::vector<std::uint8_t>(bottom_up.size())};
    const std::size_t row = std::size_t(width) * 4;
    // With height 3, row 0 comes from input row 2. The input must hold width x height x 4 bytes
    // without row padding.
    for (int y = 0; y < height; ++y)
        std::copy_n(bottom_up.begin() + std::ptrdiff_t(std::size_t(height - 1 - y) * row), row,
                    picture.rgba.begin() + std::ptrdiff_t(std::size_t(y) * row));
    return picture;
}

std::string mesa_package_version() {
    // No output counts as a failure too. Two records that both say "unknown" compare equal, so the
    // GL strings alone then decide whether the exact rule applies.
    const auto version = capture("dpkg-query -W -f='${Version}' libgl1-mesa-dri 2>/dev/null");
    return version && !version->empty() ? *version : "unknown";
}

std::filesystem::path renderer_file(const std::filesystem::path& golden) {
    std::filesystem::path file = golden;
    return file.replace_extension(".txt");
}

std::optional<Renderer> read_renderer(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    Renderer r;
    std::string line;
    // Lines without '=' and unknown keys are skipped, and a missing key leaves its field empty.
    // Only the first '=' splits, so a value may contain more of them.
    while (std::getline(in, line)) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "GL_RENDERER") r.renderer = value;
        if (key == "GL_VERSION") r.version = value;
        if (key == "mesa") r.mesa = value;
    }
    return r;
}

void write_renderer(const std::filesystem::path& file, const Renderer& renderer) {
    std::ofstream out(file);
    // The keys must stay those that read_renderer looks for, or goldens stop matching their own
    // machine.
    out << "GL_RENDERER=" << renderer.renderer << "\nGL_VERSION=" << renderer.version << "\nmesa=" << renderer.mesa
        << "\n";
}

Comparison compare(const Picture& golden, const Picture& actual, bool exact) {
    Comparison result;
    result.exact = exact;
    // Sizes come first because everything below indexes both pictures by the golden's pixel count;
    // passed keeps its default of false.
    if (golden.width != actual.width || golden.height != actual.height) {
        result.message = "size " + std::to_string(actual.width) + "x" + std::to_string(actual.height) +
                         ", golden " + std::to_string(golden.width) + "x" + std::to_string(golden.height);
        return result;
    }
    const std::size_t pixels = pixel_count(golden);
    int differing = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        const int d = channel_difference(golden, actual, i);
        differing += d > 0;
        result.beyond += d > kChannelTolerance;
    }
    if (exact) {
        // A single step in one channel of one pixel is enough to fail here.
        result.passed = differing == 0;
        if (!result.passed) result.message = std::to_string(differing) + " pixels differ from the golden";
        return result;
    }
    const std::vector<int> a = box_sums(golden), b = box_sums(actual);
    int most = 0;
    for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
    result.blurred_most = float(most) / 9.0f;
    // Multiplied out to stay in whole numbers: of 10,000 pixels, 50 beyond the limit pass (50 x
    // 200 = 10,000) and 51 fail.
    const bool few = std::size_t(result.beyond) * 200 <= pixels;  // at most 0.5 %
    // The sums are nine times the blur, so the limit is 24 x 9 = 216. A lone pixel off by 200 away
    // from the border moves a sum by 200 and passes; a 3x3 patch off by 25 reaches 225 and fails.
    const bool close = most <= kBlurTolerance * 9;
    result.passed = few && close;
    char text[200];
    std::snprintf(text, sizeof text, "%d of %zu pixels beyond %d/255, largest blurred difference %.1f/255",
                  result.beyond, pixels, kChannelTolerance, double(result.blurred_most));
    result.message = text;
    return result;
}

Picture difference(const Picture& golden, const Picture& actual) {
    Picture out{golden.width, golden.height, std::vector<std::uint8_t>(golden.rgba.size())};
    for (std::size_t i = 0; i < pixel_count(golden); ++i) {
        const int d = channel_difference(golden, actual, i);
        const std::uint8_t* g = &golden.rgba[i * 4];
        // The weights 3, 6 and 1 add up to 10, so dividing by 40 leaves a quarter: white becomes
        // 2550 / 40 = 63, dark enough for the red and yellow marks to stand out.
        const auto grey = std::uint8_t((g[0] * 3 + g[1] * 6 + g[2]) / 40);  // a quarter of the luma
        std::uint8_t* o = &out.rgba[i * 4];
        if (d > kChannelTolerance) {
            o[0] = 255, o[1] = 0, o[2] = 0;
        } else if (d > 0) {
            o[0] = 255, o[1] = 255, o[2] = 0;
        } else {
            o[0] = o[1] = o[2] = grey;
        }
        // Opaque even where the golden is transparent, so that marks for alpha differences can be
        // seen.
        o[3] = 255;
    }
    return out;
}

Comparison check_golden(const std::filesystem::path& golden, const Picture& actual, const Renderer& machine,
                        std::optional<std::filesystem::path> failures) {
    const char* update = std::getenv("TARNEK_UPDATE_GOLDENS");
    // Only the value "1" updates. This runs before the golden is read, so a golden that doesn't
    // exist yet can be created.
    if (update && std::string(update) == "1") {
        write_png(golden, actual);
        write_renderer(renderer_file(golden), machine);
        std::printf("golden written: %s (review it by eye before committing it)\n", golden.c_str());
        return {.passed = true, .exact = true, .message = "golden written"};
    }
    std::string error;
    const std::optional<Picture> expected = read_png(golden, &error);
    if (!expected) return {.message = "cannot read the golden " + golden.string() + ": " + error};
    const std::optional<Renderer> made_with = read_renderer(renderer_file(golden));
    // A golden without a readable renderer file gets the tolerant rule, since nothing shows that
    // it was made on a matching machine.
    const bool exact = made_with && *made_with == machine;
    Comparison result = compare(*expected, actual, exact);
    const std::string name = golden.filename().string();
    // Printed for passes as well, so a tolerant match never goes unnoticed.
    if (!exact) {
        std::printf("notice: %s was made with %s; this machine draws with %s: compared within tolerance (%s)\n",
                    name.c_str(), made_with ? describe(*made_with).c_str() : "an unknown renderer",
                    describe(machine).c_str(), result.message.c_str());
    }
    if (result.passed) return result;
    const std::filesystem::path folder = failures ? *failures : default_failures();
    std::filesystem::create_directories(folder);
    const std::string stem = golden.stem().string();
    write_png(folder / (stem + "-actual.png"), actual);
    // difference needs equal sizes; after a size mismatch only the actual picture is written.
    if (expected->width == actual.width && expected->height == actual.height)
        write_png(folder / (stem + "-diff.png"), difference(*expected, actual));
    result.message = name + ": " + result.message + " (pictures in " + folder.string() + ")";
    return result;
}

}  // namespace testkit
