// The screenshot runs' PNG writer, read back with libpng.
#include <gtest/gtest.h>
#include <png.h>

#include <vector>

#include "app/png_file.h"
#include "testkit/temp_dir.h"

namespace {

TEST(PngFile, RoundTripsThroughLibpng) {
    testkit::TempDir dir;
    const int width = 3, height = 2;
    std::vector<std::uint8_t> rgba;
    // The 24 bytes run from 0 to 253 in steps of 11 without wrapping, so no two are equal and a
    // swapped row, pixel or channel shows in the comparison.
    for (int i = 0; i < width * height * 4; ++i) rgba.push_back(std::uint8_t(i * 11));
    const auto path = dir.path() / "out.png";
    ASSERT_TRUE(app::write_png_file(path, width, height, rgba));
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    // Set after the header is read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it: 3 x 2 pixels of 4 bytes give 24.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> back(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, back.data(), 0, nullptr));
    EXPECT_EQ(back, rgba) << "rows top first, unchanged";
}

TEST(PngFile, FailuresAreReported) {
    testkit::TempDir dir;
    const std::vector<std::uint8_t> pixel(4, 0);
    EXPECT_FALSE(app::write_png_file(dir.path() / "missing" / "out.png", 1, 1, pixel)) << "no such folder";
    // Two pixels need 8 bytes and the buffer holds 4.
    EXPECT_FALSE(app::write_png_file(dir.path() / "out.png", 2, 1, pixel)) << "too few pixels";
    EXPECT_FALSE(app::write_png_file(dir.path() / "out.png", 0, 0, {})) << "no pixels at all";
}

}  // namespace
