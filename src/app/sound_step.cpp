/*
 * Builds the mixer from the run's options and feeds it at each step. PlatformDevice passes the
 * mixer's open and close calls on to the platform. sound_step plays the world's requests, updates
 * the music, then mixes the step's time off-line when an automated run records; the requests are
 * cleared last, once play_requests has had them.
 */
#include "app/sound_step.h"

#include <cmath>
#include <cstdio>

#include "audio/music_player.h"
#include "audio/world_music.h"
#include "game/world/ports.h"

namespace app {

namespace {

// The platform's device as the mixer takes it.
class PlatformDevice : public audio::AudioDevice {
public:
    explicit PlatformDevice(Platform& platform) : platform_(platform) {}
    bool open(int rate, Fill fill, std::string& error) override {
        return platform_.open_audio(rate, std::move(fill), error);
    }
    void close() override { platform_.close_audio(); }

private:
    // Held by reference, so the platform has to outlive the device given to the mixer.
    Platform& platform_;
};

bool recording(const FrontEnd& fe) { return fe.options.record_audio.has_value(); }

}  // namespace

// Only the position, m[9] to m[11], is set; the rest stays as Transform's default.
qb::Transform gui_listener() {
    qb::Transform t;
    t.m[9] = 0.5f;
    t.m[10] = 0.375f;
    t.m[11] = 0.8660254f;
    return t;
}

void start_sound(FrontEnd& fe) {
    const RunOptions& o = fe.options;
    audio::Mixer::Options options;
    options.record_path = o.record_audio.value_or("");
    options.no_sound = o.no_sound;
    options.no_music = o.no_music;
    options.debug_sound = o.debug_sound;
    options.make_music = audio::MusicPlayer::factory(audio::world_music_link());
    fe.mixer = std::make_unique<audio::Mixer>(std::move(options));
    switch (o.mode()) {
    case RunMode::kInteractive: {
        std::string error;
        if (!fe.mixer->open(std::make_unique<PlatformDevice>(*fe.platform), error))
            std::fprintf(stderr, "no audio device: %s\n", error.c_str());
        break;
    }
    case RunMode::kScreenshot:
    case RunMode::kHeadless:
        // Automated runs never open a device; recorded, both mix off-line
        // step by step and so record the same sound for the same seed.
        if (recording(fe)) fe.mixer->open_offline(audio::Mixer::kRate);
        break;
    }
}

void sound_step(FrontEnd& fe) {
    game::World& w = *fe.world;
    if (!fe.mixer) {
        // Without a mixer nothing takes the requests, so they are dropped here rather than piling
        // up from step to step.
        w.sound->requests.clear();
        return;
    }
    const bool headless = fe.options.mode() == RunMode::kHeadless;
    const bool offline = fe.options.mode() != RunMode::kInteractive && recording(fe);
    const qb::Transform listener = fe.view && fe.view->default_viewed ? fe.view->ear() : gui_listener();
    fe.mixer->play_requests(w, listener);
    // Headless runs make music only when it is recorded.
    if (audio::MusicSource* music = fe.mixer->music(); music && (!headless || recording(fe))) music->update(w);
    if (offline) {
        // The mixer is pumped in whole frames, so the fraction is carried over: 16 ms at a rate of
        // 44100 is 705.6 frames, which pumps 705 and carries 0.6; the next step reaches 706.2 and
        // pumps 706.
        const double frames = double(w.step_ms) * audio::Mixer::kRate / 1000.0 + fe.audio_carry;
        const double whole = std::floor(frames);
        fe.audio_carry = frames - whole;
        fe.mixer->pump(std::size_t(whole));
    }
    w.sound->requests.clear();
}

}  // namespace app
