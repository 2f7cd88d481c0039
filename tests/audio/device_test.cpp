// The mixer's outputs: the SDL device and its callback thread, the raw
// recording file and the music source's seam. These cases need nothing of
// the world, so the ThreadSanitizer build compiles them with the mixer alone
// (TARNEK_TSAN, tests/audio/CMakeLists.txt).
#include "audio/mixer.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>

#include "testkit/scoped_env.h"
#include "testkit/signal.h"
#include "testkit/temp_dir.h"

namespace {

using namespace std::chrono_literals;

constexpr int kRate = audio::Mixer::kRate;

audio::Mixer::Voice voice_of(const qb::Sound& sound, bool loop = false) {
    audio::Mixer::Voice v;
    v.sound = &sound;
    v.step = audio::step_for(sound.rate, kRate);
    v.loop = loop;
    v.left_gain = v.right_gain = 1.0f;
    return v;
}

// A music source that adds a constant and keeps its own lock, as the music
// player does; it notes what the mixer asked of it.
class FakeMusic : public audio::MusicSource {
public:
    struct Log {
        std::atomic<int> mixes{0};
        std::atomic<int> empty_mixes{0};
        std::atomic<int> updates{0};
        std::filesystem::path recording;   // checked when the source goes
        std::atomic<bool> recording_in_place{false};
    };

    explicit FakeMusic(Log& log) : log_(log) {}
    ~FakeMusic() override { log_.recording_in_place = std::filesystem::exists(log_.recording); }

    void update(game::World&) override {
        const std::lock_guard hold(lock_);
        ++log_.updates;
    }
    void touch() {
        const std::lock_guard hold(lock_);
        ++log_.updates;
    }
    void mix(float* buffer, std::size_t frames) override {
        const std::lock_guard hold(lock_);
        ++log_.mixes;
        if (!buffer) ++log_.empty_mixes;
        for (std::size_t i = 0; buffer && i < frames * 2; ++i) buffer[i] += 0.25f;
    }

private:
    std::mutex lock_;
    Log& log_;
};

audio::MusicFactory fake_music(FakeMusic::Log& log, std::atomic<int>& built, bool can_play = true) {
    return [&log, &built, can_play](int rate) -> std::unique_ptr<audio::MusicSource> {
        built = rate;
        if (!can_play) return nullptr;
        return std::make_unique<FakeMusic>(log);
    };
}

// ---- the device ----------------------------------------------------------------------

// The device as the SDL backend of the front end opens it: the mixer itself
// calls no SDL function.
class SdlDevice : public audio::AudioDevice {
public:
    ~SdlDevice() override { close(); }

    bool open(int rate, Fill fill, std::string& error) override {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            error = SDL_GetError();
            return false;
        }
        started_ = true;
        fill_ = std::move(fill);
        SDL_AudioSpec want{};
        want.freq = rate;
        want.format = AUDIO_F32LSB;
        want.channels = 2;
        want.samples = audio::Mixer::kDeviceFrames;
        want.callback = [](void* self, Uint8* bytes, int length) {
            static_cast<SdlDevice*>(self)->fill_(reinterpret_cast<float*>(bytes), length / 8);
        };
        want.userdata = this;
        SDL_AudioSpec got{};
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &got, 0);
        if (device_ == 0) {
            error = SDL_GetError();
            return false;
        }
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

    void close() override {
        if (device_ != 0) SDL_CloseAudioDevice(device_);
        device_ = 0;
        if (started_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        started_ = false;
    }

private:
    Fill fill_;
    SDL_AudioDeviceID device_ = 0;
    bool started_ = false;
};

// Opens the mixer on SDL's device; the error when it cannot.
std::string open_sdl(audio::Mixer& mixer) {
    std::string error;
    if (!mixer.open(std::make_unique<SdlDevice>(), error)) return error.empty() ? "(no reason)" : error;
    return {};
}

// The real callback thread through SDL's disk driver, which writes what the
// callback gives it to a file, a buffer every millisecond here, while the
// main thread hands over voices and gains and asks for the census as a frame
// would: under ThreadSanitizer a lock left out shows.
TEST(Device, DiskDriverWritesTheCallbacksSound) {
    const testkit::TempDir dir;
    const testkit::ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    const testkit::ScopedEnv file("SDL_DISKAUDIOFILE", (dir / "disk.raw").string());
    const testkit::ScopedEnv pace("SDL_DISKAUDIODELAY", "1");
    FakeMusic::Log log;
    std::atomic<int> built{0};
    audio::Mixer::Options options;
    options.record_path = (dir / "recording.raw").string();
    options.make_music = fake_music(log, built);
    log.recording = options.record_path;
    const qb::Sound sound = testkit::tone_sound(441, 22050, 22050);
    // A sound at the listener is 8.01 dB down. The loop starts at that gain:
    // the callback may mix it before the first gain update comes.
    const float at_listener = std::pow(10.0f, -801.0f / 2000.0f);
    {
        audio::Mixer mixer(options);
        ASSERT_EQ(open_sdl(mixer), "");
        EXPECT_TRUE(mixer.has_device());
        EXPECT_EQ(mixer.rate(), kRate);
        EXPECT_EQ(built, kRate);
        ASSERT_NE(mixer.music(), nullptr);
        audio::Mixer::Voice loop = voice_of(sound, true);
        loop.left_gain = loop.right_gain = at_listener;
        mixer.add_voices({loop});
        audio::Mixer::Voice once = voice_of(sound);
        once.step = audio::kMaxStep;  // gone after a frame
        const auto until = std::chrono::steady_clock::now() + 300ms;
        while (std::chrono::steady_clock::now() < until || log.mixes < 64) {
            mixer.update_voices({}, 20.0f);
            mixer.add_voices({once});
            static_cast<FakeMusic*>(mixer.music())->touch();
            EXPECT_EQ(mixer.debug_counts().substr(0, 6), "voices");
            std::this_thread::yield();
        }
    }
    EXPECT_TRUE(log.recording_in_place) << "the music source went before the recording was closed";
    EXPECT_GT(log.mixes, 0);
    const testkit::Stereo disk = testkit::read_stereo(dir / "disk.raw");
    const testkit::Stereo recorded = testkit::read_stereo(options.record_path);
    ASSERT_GE(disk.frames(), 32768u);
    // The loop over the music's constant.
    EXPECT_NEAR(testkit::dominant_hz(disk.left, kRate, 1024), 441.0, 0.5);
    EXPECT_NEAR(testkit::peak(disk.right), 0.25f + 0.5f * at_listener, 0.001f);
    // The recording is what the callback gave the device, buffer by buffer,
    // after the silence the device may play while it is still paused.
    std::size_t start = 0;
    while (start < disk.frames() && disk.left[start] == 0.0f && disk.right[start] == 0.0f) ++start;
    EXPECT_EQ(start % audio::Mixer::kDeviceFrames, 0u);
    const std::size_t common = std::min(disk.frames() - start, recorded.frames());
    EXPECT_GE(common + 2 * audio::Mixer::kDeviceFrames, disk.frames() - start);
    for (std::size_t i = 0; i < common; ++i) {
        ASSERT_EQ(disk.left[start + i], recorded.left[i]) << i;
        ASSERT_EQ(disk.right[start + i], recorded.right[i]) << i;
    }
}

TEST(Device, NoDeviceLeavesTheMixerSilent) {
    const testkit::TempDir dir;
    const testkit::ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
    FakeMusic::Log log;
    std::atomic<int> built{0};
    audio::Mixer::Options options;
    options.record_path = (dir / "recording.raw").string();
    options.make_music = fake_music(log, built);
    {
        audio::Mixer mixer(options);
        EXPECT_NE(open_sdl(mixer), "");
        EXPECT_FALSE(mixer.has_device());
        EXPECT_FALSE(mixer.offline());
        EXPECT_EQ(mixer.music(), nullptr);
    }
    EXPECT_EQ(built, 0);
    EXPECT_FALSE(std::filesystem::exists(options.record_path));
}

TEST(Device, MusicSourceAsBuilt) {
    const testkit::ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    const struct {
        const char* name;
        bool no_music;
        bool can_play;
        bool has_music;
        int built;
    } cases[] = {
        {"music", false, true, true, kRate},
        {"TARNEK_NO_MUSIC", true, true, false, 0},
        {"no performance", false, false, false, kRate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMusic::Log log;
        std::atomic<int> built{0};
        audio::Mixer::Options options;
        options.no_music = c.no_music;
        options.make_music = fake_music(log, built, c.can_play);
        audio::Mixer mixer(options);
        ASSERT_EQ(open_sdl(mixer), "");
        EXPECT_EQ(mixer.music() != nullptr, c.has_music);
        EXPECT_EQ(built, c.built);
    }
}

// ---- off-line output and the recording --------------------------------------------------

TEST(Offline, MusicComesFirstAndIsRecorded) {
    const testkit::TempDir dir;
    FakeMusic::Log log;
    std::atomic<int> built{0};
    audio::Mixer::Options options;
    options.record_path = (dir / "recording.raw").string();
    options.make_music = fake_music(log, built);
    log.recording = options.record_path;
    const qb::Sound sound = testkit::tone_sound(441, 22050, 22050, 0.9);
    {
        audio::Mixer mixer(options);
        mixer.open_offline(22050);
        EXPECT_TRUE(mixer.offline());
        EXPECT_EQ(built, 22050);
        audio::Mixer::Voice v = voice_of(sound);
        v.step = audio::step_for(sound.rate, 22050);
        mixer.add_voices({v});
        mixer.pump(0);
        EXPECT_EQ(log.empty_mixes, 1);
        mixer.pump(22050);
        EXPECT_EQ(log.mixes, 2);
        // The recording appears only when the mixer closes it.
        EXPECT_FALSE(std::filesystem::exists(options.record_path));
    }
    EXPECT_TRUE(log.recording_in_place);
    const testkit::Stereo out = testkit::read_stereo(options.record_path);
    ASSERT_EQ(out.frames(), 22050u);
    for (std::size_t i = 0; i < out.frames(); ++i) {
        const float expected = std::min(0.25f + float(sound.samples[i]) / 32768.0f, 1.0f);
        ASSERT_EQ(out.left[i], expected) << i;
    }
}

// A recording that cannot be written says so once, and leaves no file that
// could pass for this run's: neither the part written nor an older one.
TEST(Offline, RecordingThatCannotBeWritten) {
    const qb::Sound sound = testkit::tone_sound(441, 22050, 22050);
    const struct {
        const char* name;
        std::size_t frames;   // pumped, 1024 at a time
        bool to_full_disk;    // else into a missing folder
        const char* error;
    } cases[] = {
        {"missing folder", 4096, false, "No such file or directory"},
        {"disk full while mixing", 65536, true, "No space left on device"},
        {"disk full when closing", 1024, true, "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testkit::TempDir dir;
        const std::filesystem::path path = c.to_full_disk ? dir / "recording.raw" : dir / "missing" / "recording.raw";
        if (c.to_full_disk) {
            // The recording goes to path + ".tmp" first: make that the full disk.
            std::filesystem::create_symlink("/dev/full", dir / "recording.raw.tmp");
            dir.write("recording.raw", "an older recording");
        }
        audio::Mixer::Options options;
        options.record_path = path.string();
        testing::internal::CaptureStderr();
        {
            audio::Mixer mixer(options);
            mixer.open_offline(kRate);
            mixer.add_voices({voice_of(sound, true)});
            for (std::size_t done = 0; done < c.frames; done += 1024) mixer.pump(1024);
        }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, "cannot record audio to " + path.string() + ": " + c.error + "\n");
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path.string() + ".tmp")));
    }
}

}  // namespace
