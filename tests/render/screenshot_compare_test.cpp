// The screenshot comparison of the test kit on made-up pictures.
#include <gtest/gtest.h>

#include "testkit/screenshot.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace {

using testkit::Picture;

// A smooth picture: a gradient, as a rendered frame mostly is.
Picture gradient(int width, int height) {
    // Red is x * 2 and green y * 3, each cut to a byte. The largest picture used here, 40 by 30,
    // reaches 78 and 87, so nothing wraps round.
    Picture p{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.rgba.insert(p.rgba.end(), {std::uint8_t(x * 2), std::uint8_t(y * 3), std::uint8_t(100), 255});
    return p;
}

// Changes red only and leaves the other three channels alone. The point must lie inside the
// picture, as the index is not checked.
void set(Picture& p, int x, int y, std::uint8_t r) { p.rgba[(std::size_t(y) * std::size_t(p.width) + std::size_t(x)) * 4] = r; }

TEST(ScreenshotCompare, ExactRuleWantsIdenticalPixels) {
    const Picture golden = gradient(40, 30);
    EXPECT_TRUE(testkit::compare(golden, golden, true).passed);
    Picture one_off = golden;
    set(one_off, 5, 5, std::uint8_t(golden.rgba[(5 * 40 + 5) * 4] + 1));
    // The last argument picks the exact rule, under which one step in one channel is enough to
    // count the pixel as different.
    const auto result = testkit::compare(golden, one_off, true);
    EXPECT_FALSE(result.passed);
    EXPECT_EQ(result.message, "1 pixels differ from the golden");
    // The same change is well within the tolerance.
    EXPECT_TRUE(testkit::compare(golden, one_off, false).passed);
}

// The tolerant rule has two limits, and the cases sit close to both: at most 0.5 % of the pixels
// may be off by more than 16 in a channel, and the blurred difference must stay small. An offset
// of 17 everywhere fails because all 1200 pixels then count.
TEST(ScreenshotCompare, ToleranceCases) {
    const int width = 40, height = 30;  // 1200 pixels: 0.5 % is 6
    const Picture golden = gradient(width, height);
    // The lone pixels stand 5 or 6 columns apart, so no 3x3 window holds two of them and their
    // blurs never add up. Seven of them therefore fail by number alone.
    const struct {
        const char* name;
        // The lambdas capture nothing, which is what lets them convert to a plain function
        // pointer.
        void (*change)(Picture&);
        bool passes;
    } cases[] = {
        {"every pixel off by 16", [](Picture& p) { for (std::size_t i = 0; i < p.rgba.size(); i += 4) p.rgba[i + 2] += 16; }, true},
        {"every pixel off by 17", [](Picture& p) { for (std::size_t i = 0; i < p.rgba.size(); i += 4) p.rgba[i + 2] += 17; }, false},
        // Six isolated pixels far off: a blur spreads each to 200/9 = 22.
        {"six lone pixels", [](Picture& p) { for (int i = 0; i < 6; ++i) set(p, 3 + 6 * i, 10, 200); }, true},
        {"seven lone pixels", [](Picture& p) { for (int i = 0; i < 7; ++i) set(p, 3 + 5 * i, 10, 200); }, false},
        // Two neighbours far off: few pixels, but their blur reaches 44.
        {"a pair of pixels", [](Picture& p) { set(p, 10, 10, 200); set(p, 11, 10, 200); }, false},
        // Off by 20 over a 3x3 block minus its corners: 5 pixels, blur 20.
        {"a small blob just off", [](Picture& p) {
             for (const auto& [x, y] : {std::pair{10, 9}, {9, 10}, {10, 10}, {11, 10}, {10, 11}})
                 p.rgba[(std::size_t(y) * 40 + std::size_t(x)) * 4 + 2] += 20;
         }, true},
        {"alpha counts", [](Picture& p) { for (std::size_t i = 3; i < p.rgba.size(); i += 4) p.rgba[i] = 200; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that changes do not pile up.
        Picture actual = golden;
        c.change(actual);
        const auto result = testkit::compare(golden, actual, false);
        EXPECT_EQ(result.passed, c.passes) << result.message;
        EXPECT_FALSE(result.exact);
    }
}

TEST(ScreenshotCompare, SizesMustMatch) {
    for (const bool exact : {true, false}) {
        // Both rules must give the same message, which names the actual size first.
        const auto result = testkit::compare(gradient(4, 4), gradient(4, 5), exact);
        EXPECT_FALSE(result.passed);
        EXPECT_EQ(result.message, "size 4x5, golden 4x4");
    }
}

TEST(ScreenshotCompare, DifferencePictureMarksTheChanges) {
    // With a single row, pixel x starts at byte 4 * x: rgba[4] is the red of pixel 1, raised from
    // 2 to 5, and rgba[8] that of pixel 2, raised from 4 to 94.
    const Picture golden = gradient(4, 1);
    Picture actual = golden;
    set(actual, 1, 0, std::uint8_t(golden.rgba[4] + 3));
    set(actual, 2, 0, std::uint8_t(golden.rgba[8] + 90));
    const Picture d = testkit::difference(golden, actual);
    const auto pixel = [&](int x) { return std::vector<std::uint8_t>(d.rgba.begin() + x * 4, d.rgba.begin() + x * 4 + 4); };
    // A difference of 3 is within the tolerance and is marked yellow; one of 90 is beyond it and
    // is marked red.
    EXPECT_EQ(pixel(1), (std::vector<std::uint8_t>{255, 255, 0, 255}));
    EXPECT_EQ(pixel(2), (std::vector<std::uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(0)[0], pixel(0)[1]);  // unchanged: grey
}

// Gives each test an empty directory, so no golden exists until make_golden or an update writes
// one. The machine is a fixed record, which keeps the choice of rule independent of the driver the
// tests run on.
class GoldenCheck : public testing::Test {
protected:
    testkit::TempDir dir;
    const testkit::Renderer machine{"llvmpipe (LLVM 15.0.6, 256 bits)", "4.5 (Core Profile) Mesa 22.3.6",
                                    "22.3.6-1+deb12u2"};
    std::filesystem::path golden() const { return dir / "scene.png"; }
    std::filesystem::path failures() const { return dir / "failures"; }
    void make_golden(const Picture& p, const testkit::Renderer& made_with) {
        testkit::write_png(golden(), p);
        testkit::write_renderer(testkit::renderer_file(golden()), made_with);
    }
};

TEST_F(GoldenCheck, TheRendererFilePicksTheRule) {
    const Picture picture = gradient(20, 20);
    Picture slightly_off = picture;
    set(slightly_off, 3, 3, std::uint8_t(picture.rgba[(3 * 20 + 3) * 4] + 2));
    testkit::Renderer other_mesa = machine;
    // One differing field is enough to make it another renderer.
    other_mesa.mesa = "23.2.1-1";
    const struct {
        const char* name;
        bool matching;
        const Picture& actual;
        bool passes;
    } cases[] = {
        {"same machine, same pixels", true, picture, true},
        {"same machine, one pixel off", true, slightly_off, false},
        {"other Mesa, one pixel off", false, slightly_off, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_golden(picture, c.matching ? machine : other_mesa);
        // The notice goes to standard output, so it has to be captured around the call.
        testing::internal::CaptureStdout();
        const auto result = testkit::check_golden(golden(), c.actual, machine, failures());
        const std::string notice = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result.passed, c.passes) << result.message;
        EXPECT_EQ(result.exact, c.matching);
        // The tolerance is never used silently.
        EXPECT_EQ(notice.find("notice: scene.png was made with") != std::string::npos, !c.matching) << notice;
    }
}

TEST_F(GoldenCheck, FailureWritesTheDifferenceAndThePicture) {
    const Picture picture = gradient(10, 10);
    make_golden(picture, machine);
    Picture wrong = picture;
    set(wrong, 4, 4, 0);
    // Red at x = 4 was 8 and is now 0. That is within the tolerance, so the failure depends on the
    // golden having been made on the same machine.
    const auto result = testkit::check_golden(golden(), wrong, machine, failures());
    EXPECT_FALSE(result.passed);
    EXPECT_NE(result.message.find(failures().string()), std::string::npos) << result.message;
    const auto actual = testkit::read_png(failures() / "scene-actual.png");
    const auto diff = testkit::read_png(failures() / "scene-diff.png");
    // Stops the test here if either file is missing, before the pointers are used below.
    ASSERT_TRUE(actual && diff);
    EXPECT_EQ(actual->rgba, wrong.rgba);
    EXPECT_EQ(diff->rgba, testkit::difference(picture, wrong).rgba);
}

TEST_F(GoldenCheck, MissingGoldenFails) {
    const auto result = testkit::check_golden(golden(), gradient(2, 2), machine, failures());
    EXPECT_FALSE(result.passed);
    // Finding the text at position 0 means that the message starts with it.
    EXPECT_EQ(result.message.rfind("cannot read the golden " + golden().string(), 0), 0u) << result.message;
}

TEST_F(GoldenCheck, UpdateWritesTheGoldenAndItsRenderer) {
    // In force only for this test, so the others still compare instead of writing goldens.
    const testkit::ScopedEnv update("TARNEK_UPDATE_GOLDENS", "1");
    const Picture picture = gradient(6, 5);
    // Captured only to keep the output out of the test log.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(testkit::check_golden(golden(), picture, machine, failures()).passed);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testkit::read_png(golden())->rgba, picture.rgba);
    EXPECT_EQ(testkit::read_renderer(testkit::renderer_file(golden())), machine);
}

}  // namespace
