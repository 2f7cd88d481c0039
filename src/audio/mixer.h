#pragma once
// The program's one sound output: the audio device (or an off-line output
// that only records), the playing sound-effect voices, the speaker elements,
// the cache of decoded sounds, the raw recording file and the music source.
//
// Threads: the device's thread calls `callback`; everything else runs on the
// main thread. The mixer's lock guards the voices, the elements with their
// voices and the watched and looping sets. The device thread lets the music
// source mix before it takes the mixer's lock and the main thread never calls
// the music source while it holds that lock, so the two locks never cross.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "assets/scene.h"
#include "assets/sound.h"
#include "audio/music_source.h"
#include "audio/sound_request.h"

namespace game {
struct GameObject;
class World;
}  // namespace game

namespace audio {

// The sound device as the platform offers it. The mixer never calls the
// windowing library itself: the front end hands it the platform's device.
class AudioDevice {
public:
    // Fills `frames` interleaved stereo floats; called on the device's thread.
    using Fill = std::function<void(float* samples, int frames)>;

    virtual ~AudioDevice() = default;
    // Opens the default playback device at `rate` frames a second (float
    // stereo, 1024-frame buffers) and starts calling `fill`. False, with the
    // reason in `error`, when there is none.
    virtual bool open(int rate, Fill fill, std::string& error) = 0;
    // Stops the calls; none runs once it returns.
    virtual void close() = 0;
};

class Mixer {
public:
    static constexpr int kRate = 44100;         // the output rate asked of the device
    static constexpr int kDeviceFrames = 1024;  // frames per device buffer

    // The run's switches, read once by the front end.
    struct Options {
        std::string record_path;  // TARNEK_RECORD_AUDIO: where the raw recording goes; empty: none
        bool no_sound = false;    // TARNEK_NO_SOUND: requests draw as always and make no voices
        bool no_music = false;    // TARNEK_NO_MUSIC
        bool debug_sound = false;  // TARNEK_DEBUG_SOUND: the speaker elements' trace
        MusicFactory make_music;   // none: no music
    };

    // One playing sample.
    struct Voice {
        const qb::Sound* sound = nullptr;  // owned by the sound cache; null is silent
        std::uint64_t position = 0;        // 32.32 sound frames
        std::uint64_t step = 0;            // 32.32 sound frames per output frame
        std::uint32_t playback_rate = 0;   // sound frames a second times pitch (speaker elements)
        bool active = true;
        bool loop = false;
        bool silent = false;  // advances, adds nothing
        float left_gain = 0.0f;
        float right_gain = 0.0f;
        std::array<float, 3> world_position{};
        bool follows_listener = false;  // sits 10000 units ahead of the listener
        float min_distance = 0.0f;
        float max_distance = 0.0f;
        float volume = 1.0f;
        float update_rate = 1.0f;            // 0.1 to 1: how often the gains are recomputed
        float update_accumulator = 99999.0f;  // so that a new voice's gains are computed at once
    };

    // A speaker sounding inside an affector's shape: one per (affector,
    // speaker) pair, with its own voice.
    struct Element {
        game::GameObject* speaker = nullptr;
        game::GameObject* affector = nullptr;  // null once the pair has left the scene
        std::string name;                      // the affector's, for the trace
        game::GameObject* noise = nullptr;
        const qb::Sound* sound = nullptr;
        float min_distance = 0.0f;
        float max_distance = 0.0f;
        float volume = -1.0f;
        float update_rate = 1.0f;
        float update_accumulator = 99999.0f;
        bool loop_request = false;
        bool persist = false;
        bool finished = false;
        bool directional = false;
        float level = 0.0f;
        bool gated = false;
        bool audible = false;
        bool stopping = false;
        std::int32_t fade = 0;  // milliseconds of fade-out left
        bool playing = false;   // the voice is mixed while set
        Voice voice;
        std::array<float, 3> position{};
        bool was_playing = false;
    };

    Mixer();
    explicit Mixer(Options options);
    // Closes the device first, so the callback has stopped before anything it
    // reads goes away.
    ~Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    // Opens the device at 44100 Hz and plays through it. False, without
    // device, when it has none: `error` then says why.
    bool open(std::unique_ptr<AudioDevice> device, std::string& error);
    // Stops the device's calls and lets it go (also done on destruction).
    void close_device();
    // For runs without a device: voices play and are mixed only by pump.
    void open_offline(int rate);

    static void callback(void* user, std::uint8_t* stream, int length);
    // Mixes frames into a scratch buffer that is dropped: the voices, the
    // music and the recording move on. pump(0) mixes and records nothing.
    void pump(std::size_t frames);
    // Fills `frames` stereo frames of interleaved floats.
    void mix(float* buffer, std::size_t frames);
    // Moves the voices on by output frames without producing sound.
    void advance(std::uint64_t frames);
    std::string debug_counts() const;

    // ---- sound requests, voice levels and 3D gains ----------------------------------------

    // The cached sound of a noise; null (and one "error:" line through the
    // data world, qb::World::read_error, the first time) when it cannot be
    // read or cannot be played.
    const qb::Sound* sound(const qb::World& data, const qb::ObjectRef& noise);
    // The per-frame step: moves the voices on by game time when nothing
    // mixes, recomputes the playing voices' gains and turns the frame's
    // requests into voices. Draws from the game's generator in the same order
    // whether or not sound plays.
    void play_requests(game::World& world, const qb::Transform& listener, SoundFrame frame);
    // The same with the frame the world hands over: its requests (taken,
    // leaving its list empty), its last step, the effects volume of its sound
    // port and the 3D setting.
    void play_requests(game::World& world, const qb::Transform& listener);
    // Under the lock: `update` for every voice.
    void update_voices(const qb::Transform& listener, float elapsed_ms);
    // Under the lock: appends voices in order.
    void add_voices(std::vector<Voice> voices);
    // Recomputes a voice's gains, at most as often as its update rate allows.
    void update(Voice& voice, const qb::Transform& listener, float elapsed_ms) const;
    // Sets the two gains from a level in millibels and the sound's position
    // relative to the listener, or from a direction relative to the listener.
    void set_gains(Voice& voice, float level, const std::array<float, 3>& position, const qb::Transform& listener,
                   const std::array<float, 3>* direction = nullptr) const;

    int rate() const { return rate_; }
    bool has_device() const { return device_ != nullptr; }
    bool offline() const { return offline_; }
    // The music source, when one was built and can play.
    MusicSource* music() const { return music_.get(); }

    // ---- speaker elements ---------------------------------------------------------------------

    // The first part of the per-frame step: the elements follow the speakers
    // under affectors in the scene and their records in the music system.
    void update_speakers(game::World& world, const qb::Transform& listener, std::uint32_t elapsed_ms);
    // The rest are parts of that step, under the lock.
    void process(game::World& world, Element& element, const qb::Transform& listener);
    void element_play(game::World& world, Element& element, const qb::Transform& listener);
    void element_update(Element& element, const qb::Transform& listener, float elapsed_ms);
    static void begin_stop(Element& element);
    bool element_playing(const Element& element) const;
    // The fraction of the sound file played, as far as it can be told.
    static float element_progress(const Element& element);
    // For tests and benchmarks: the elements as they stand, under the lock.
    std::vector<Element> elements() const;

private:
    using SoundKey = std::pair<const qb::ObjectsFile*, std::uint32_t>;
    using Pair = std::pair<const game::GameObject*, const game::GameObject*>;

    void start_outputs();
    void open_recording();
    void write_recording(const float* samples, std::size_t count);
    void close_recording();
    void advance_locked(std::uint64_t frames);
    void advance_by_game_time(std::uint32_t elapsed_ms);
    void trace_elements(const game::World& world);

    Options options_;
    std::unique_ptr<AudioDevice> device_;
    // Set once the outputs exist: until then the device's calls play silence.
    std::atomic<bool> device_ready_{false};
    bool offline_ = false;
    int rate_ = kRate;
    mutable std::mutex lock_;
    std::vector<Voice> voices_;
    std::vector<Element> elements_;
    std::set<Pair> watched_;
    // The scene's speakers in the order of the world's walk numbered
    // speakers_walk_ (what the walk holds of that class never changes),
    // and update_speakers' lists, kept from step to step.
    std::uint64_t speakers_walk_ = 0;
    std::vector<game::GameObject*> speakers_;
    std::vector<Pair> candidates_, present_;
    std::set<const qb::Sound*> looping_sounds_;
    double frame_carry_ = 0.0;
    std::map<SoundKey, std::unique_ptr<qb::Sound>> sounds_;
    std::unique_ptr<MusicSource> music_;
    float effects_volume_ = 1.0f;
    bool positional_ = true;
    std::FILE* recording_ = nullptr;
    std::string recording_temp_;
    std::vector<char> recording_buffer_;  // the file's own buffer, so writing allocates nothing
    bool recording_failed_ = false;
    std::vector<float> scratch_;  // pump's buffer
};

// The 32.32 step that plays `playback_rate` sound frames a second at
// `output_rate` frames a second, in 64 bits. 0 when the voice would never
// move (no rate), at most kMaxStep so a position never overflows.
inline constexpr std::uint64_t kMaxStep = std::uint64_t(1) << 48;
std::uint64_t step_for(std::uint32_t playback_rate, int output_rate);
// max(sound rate × pitch, 0) truncated, saturating at the largest 32-bit
// value; 0 for NaN.
std::uint32_t playback_rate(std::uint32_t sound_rate, float pitch);
// Whole frames of a sound: samples divided by the channel count.
std::uint64_t frames_of(const qb::Sound& sound);

}  // namespace audio
