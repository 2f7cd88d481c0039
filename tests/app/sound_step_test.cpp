// The run's sound: which runs open the device, which mix off-line, and the
// step that hands the world's sound over.
#include "app/sound_step.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testkit/game_builders.h"
#include "testkit/temp_dir.h"

namespace {

// A platform with a sound device only: it opens or refuses, and keeps the
// fill so the test can play the device's part.
class AudioPlatform final : public app::Platform {
public:
    explicit AudioPlatform(bool device) : device_(device) {}
    const char* name() const override { return "audio"; }
    void open_window(const app::WindowSpec&) override {}
    bool has_window() const override { return true; }
    std::vector<std::pair<int, int>> display_modes() override { return {}; }
    std::pair<int, int> window_size() const override { return {800, 600}; }
    std::pair<int, int> drawable_size() const override { return {800, 600}; }
    bool poll_event(app::PlatformEvent&) override { return false; }
    bool key_held(int) const override { return false; }
    std::string key_name(int) const override { return {}; }
    double now_ms() const override { return 0.0; }
    void sleep_ms(unsigned) override {}
    void swap() override {}
    bool open_audio(int rate, app::AudioFill fill, std::string& error) override {
        ++opens;
        opened_rate = rate;
        if (!device_) {
            error = "no device here";
            return false;
        }
        this->fill = std::move(fill);
        return true;
    }
    void close_audio() override {
        ++closes;
        fill = nullptr;
    }

    int opens = 0;
    int closes = 0;
    int opened_rate = 0;
    app::AudioFill fill;

private:
    bool device_;
};

struct SoundRun {
    testkit::GameFolder folder;
    app::FrontEnd fe;

    SoundRun(app::RunMode mode, bool device = true) {
        fe.options.command.data_folder = folder.path().string();
        if (mode == app::RunMode::kHeadless) fe.options.command.headless = true;
        if (mode == app::RunMode::kScreenshot) fe.options.command.screenshot = "shot.png";
        fe.platform = std::make_unique<AudioPlatform>(device);
        fe.world = std::make_unique<game::World>(folder.path(), testkit::small_world());
    }
    AudioPlatform& platform() { return static_cast<AudioPlatform&>(*fe.platform); }
};

TEST(SoundStep, InteractiveRunsOpenThePlatformsDevice) {
    SoundRun run(app::RunMode::kInteractive);
    app::start_sound(run.fe);
    ASSERT_TRUE(run.fe.mixer);
    EXPECT_TRUE(run.fe.mixer->has_device());
    EXPECT_EQ(run.platform().opened_rate, 44100);
    // The device's thread asks for a buffer: the mixer fills it.
    std::vector<float> buffer(2048, 1.0f);
    run.platform().fill(buffer.data(), 1024);
    EXPECT_EQ(buffer[0], 0.0f);
    run.fe.mixer->close_device();
    EXPECT_EQ(run.platform().closes, 1);
}

TEST(SoundStep, NoDeviceIsSaidAndTheRunGoesOn) {
    SoundRun run(app::RunMode::kInteractive, false);
    testing::internal::CaptureStderr();
    app::start_sound(run.fe);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "no audio device: no device here\n");
    ASSERT_TRUE(run.fe.mixer);
    EXPECT_FALSE(run.fe.mixer->has_device());
    app::sound_step(run.fe);
}

TEST(SoundStep, ScreenshotRunsNeverOpenOne) {
    SoundRun run(app::RunMode::kScreenshot);
    app::start_sound(run.fe);
    EXPECT_EQ(run.platform().opens, 0);
    EXPECT_FALSE(run.fe.mixer->has_device());
    EXPECT_FALSE(run.fe.mixer->offline());
}

TEST(SoundStep, AutomatedRunsMixOffLineOnlyWhenRecording) {
    // Headless and screenshot runs alike: the same sound for the same seed.
    for (const auto mode : {app::RunMode::kHeadless, app::RunMode::kScreenshot}) {
        for (const bool record : {false, true}) {
            SCOPED_TRACE(std::string(mode == app::RunMode::kHeadless ? "headless" : "screenshot") +
                         (record ? ", recorded" : ""));
            const testkit::TempDir dir;
            const std::filesystem::path path = dir.path() / "audio.raw";
            SoundRun run(mode);
            if (record) run.fe.options.record_audio = path.string();
            app::start_sound(run.fe);
            EXPECT_EQ(run.platform().opens, 0);
            EXPECT_EQ(run.fe.mixer->offline(), record);
            // Three steps of 20 ms, then one of 30 ms: 441 frames and a half
            // carried to the next step.
            for (const std::uint32_t ms : {20u, 20u, 20u, 30u, 30u}) {
                run.fe.world->step_ms = ms;
                run.fe.world->sound->request({});
                app::sound_step(run.fe);
                EXPECT_TRUE(run.fe.world->sound->requests.empty());
            }
            run.fe.mixer.reset();  // puts the recording in place
            EXPECT_EQ(std::filesystem::exists(path), record);
            if (record) {
                EXPECT_EQ(std::filesystem::file_size(path), (3 * 882u + 1323u + 1323u) * 8u);
            }
        }
    }
}

}  // namespace
