#include "audio/mixer.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

namespace audio {

static_assert(std::endian::native == std::endian::little, "the recording is written as raw little-endian floats");

namespace {

constexpr float kSampleScale = 1.0f / 32768.0f;
constexpr float kFractionScale = 1.0f / 4294967296.0f;

// The four-point Catmull-Rom cubic through s0 and s1 at fraction t.
inline float catmull_rom(float sm1, float s0, float s1, float s2, float t) {
    return s0 + t * (0.5f * (s1 - sm1) +
                     t * ((sm1 - 2.5f * s0 + 2.0f * s1 - 0.5f * s2) + t * (0.5f * (s2 - sm1) + 1.5f * (s0 - s1))));
}

// A float beyond -1 ... 1 wraps where a later stage truncates it to 16 bits;
// NaN (a gain from a NaN placement) would poison every stage after this one.
inline float saturate(float v) {
    if (v > 1.0f) return 1.0f;
    if (v < -1.0f) return -1.0f;
    return v == v ? v : 0.0f;
}

// Moves a voice on by `frames` output frames at once. In 128 bits: a long
// game-time step times a large step passes 64 bits.
void skip(Mixer::Voice& voice, std::uint64_t frames, std::uint64_t length) {
    const unsigned __int128 moved = static_cast<unsigned __int128>(voice.position) +
                                    static_cast<unsigned __int128>(frames) * voice.step;
    if (voice.loop) {
        voice.position = std::uint64_t(moved % length);
        return;
    }
    if (moved >= length) {
        voice.position = length;
        voice.active = false;
        return;
    }
    voice.position = std::uint64_t(moved);
}

// Sample k of channel c at the edges of the sound: before the first frame
// silence, past the last silence or, looping, the start again.
inline float edge_sample(const qb::Sound& sound, std::uint64_t frames, bool loop, std::int64_t k, std::size_t c) {
    if (k < 0) return 0.0f;
    std::uint64_t frame = std::uint64_t(k);
    if (frame >= frames) {
        if (!loop) return 0.0f;
        frame %= frames;
    }
    return float(sound.samples[frame * std::max<std::uint32_t>(sound.channels, 1) + c]);
}

void mix_voice(Mixer::Voice& voice, float* buffer, std::size_t frames) {
    if (!voice.active || !voice.sound) return;
    const qb::Sound& sound = *voice.sound;
    const std::uint64_t sound_frames = frames_of(sound);
    // The cache refuses such sounds; a voice made by hand still must not
    // take a position modulo 0.
    if (sound_frames == 0) {
        voice.active = false;
        return;
    }
    const std::uint64_t length = sound_frames << 32;
    if (!buffer || voice.silent) {
        skip(voice, frames, length);
        return;
    }
    const std::size_t channels = std::max<std::uint32_t>(sound.channels, 1);
    const bool stereo = sound.channels >= 2;  // further channels are not heard
    const std::int16_t* samples = sound.samples.data();
    std::uint64_t position = voice.position;
    const float left_gain = voice.left_gain * kSampleScale;
    const float right_gain = voice.right_gain * kSampleScale;
    for (std::size_t n = 0; n < frames; ++n) {
        if (!voice.loop && position >= length) break;
        const std::uint64_t i = position >> 32;
        const float t = float(std::uint32_t(position)) * kFractionScale;
        float left;
        float right;
        if (i >= 1 && i + 2 < sound_frames) {
            const std::int16_t* p = samples + (i - 1) * channels;
            left = catmull_rom(p[0], p[channels], p[2 * channels], p[3 * channels], t);
            right = stereo ? catmull_rom(p[1], p[channels + 1], p[2 * channels + 1], p[3 * channels + 1], t) : left;
        } else {
            const auto tap = [&](std::int64_t k, std::size_t c) {
                return edge_sample(sound, sound_frames, voice.loop, k, c);
            };
            const std::int64_t k = std::int64_t(i);
            left = catmull_rom(tap(k - 1, 0), tap(k, 0), tap(k + 1, 0), tap(k + 2, 0), t);
            right = stereo ? catmull_rom(tap(k - 1, 1), tap(k, 1), tap(k + 1, 1), tap(k + 2, 1), t) : left;
        }
        buffer[2 * n] += left * left_gain;
        buffer[2 * n + 1] += right * right_gain;
        position += voice.step;
        // Modulo rather than one subtraction: a step longer than a very
        // short sound would otherwise climb without bound.
        if (voice.loop && position >= length) position %= length;
    }
    voice.position = position;
    if (!voice.loop && position >= length) voice.active = false;
}

}  // namespace

std::uint64_t frames_of(const qb::Sound& sound) {
    return sound.samples.size() / std::max<std::uint32_t>(sound.channels, 1);
}

std::uint32_t playback_rate(std::uint32_t sound_rate, float pitch) {
    const float frequency = float(sound_rate) * pitch;
    if (!(frequency > 0.0f)) return 0;  // also NaN
    if (frequency >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return std::uint32_t(frequency);
}

std::uint64_t step_for(std::uint32_t playback_rate, int output_rate) {
    if (output_rate <= 0) return 0;
    // A 32-bit rate shifted by 32 still fits in 64 bits.
    const std::uint64_t step = (std::uint64_t(playback_rate) << 32) / std::uint64_t(output_rate);
    return std::min(step, kMaxStep);
}

Mixer::Mixer() : Mixer(Options{}) {}

Mixer::Mixer(Options options) : options_(std::move(options)) {}

Mixer::~Mixer() {
    close_device();
    close_recording();
    music_.reset();
    // The members go in reverse order: the sound cache, the looping and
    // watched sets, the elements, the voices, the lock.
}

bool Mixer::open(std::unique_ptr<AudioDevice> device, std::string& error) {
    if (device_) return true;
    if (!device) {
        error = "no sound device";
        return false;
    }
    // The device may call before the outputs exist: it gets silence until
    // they do.
    const bool opened = device->open(kRate, [this](float* samples, int frames) {
        if (!device_ready_.load(std::memory_order_acquire)) {
            std::fill_n(samples, 2 * std::size_t(std::max(frames, 0)), 0.0f);
            return;
        }
        mix(samples, std::size_t(std::max(frames, 0)));
    }, error);
    if (!opened) return false;
    device_ = std::move(device);
    rate_ = kRate;
    start_outputs();
    device_ready_.store(true, std::memory_order_release);
    return true;
}

void Mixer::close_device() {
    if (!device_) return;
    device_->close();
    device_.reset();
}

void Mixer::open_offline(int rate) {
    rate_ = rate;
    offline_ = true;
    start_outputs();
}

void Mixer::start_outputs() {
    open_recording();
    if (options_.no_music || !options_.make_music || music_) return;
    music_ = options_.make_music(rate_);
}

void Mixer::callback(void* user, std::uint8_t* stream, int length) {
    static_cast<Mixer*>(user)->mix(reinterpret_cast<float*>(stream), std::size_t(std::max(length, 0)) / 8);
}

void Mixer::pump(std::size_t frames) {
    if (frames == 0) {
        mix(nullptr, 0);
        return;
    }
    // mix clears what it fills; the buffer only grows.
    if (scratch_.size() < frames * 2) scratch_.resize(frames * 2);
    mix(scratch_.data(), frames);
}

void Mixer::mix(float* buffer, std::size_t frames) {
    if (buffer) std::fill_n(buffer, frames * 2, 0.0f);
    // The music's own lock only; it is released before ours is taken.
    if (music_) music_->mix(buffer, frames);
    const std::lock_guard hold(lock_);
    for (Voice& voice : voices_) mix_voice(voice, buffer, frames);
    for (Element& element : elements_)
        if (element.playing) mix_voice(element.voice, buffer, frames);
    // Compacted in place: the device thread allocates nothing.
    std::erase_if(voices_, [](const Voice& voice) { return !voice.active; });
    if (!buffer) return;
    for (std::size_t i = 0; i < frames * 2; ++i) buffer[i] = saturate(buffer[i]);
    write_recording(buffer, frames * 2);
}

void Mixer::advance(std::uint64_t frames) {
    const std::lock_guard hold(lock_);
    advance_locked(frames);
}

void Mixer::advance_locked(std::uint64_t frames) {
    const auto move = [frames](Voice& voice) {
        if (!voice.active || !voice.sound) return;
        const std::uint64_t sound_frames = frames_of(*voice.sound);
        if (sound_frames == 0) {
            voice.active = false;
            return;
        }
        skip(voice, frames, sound_frames << 32);
    };
    for (Voice& voice : voices_) move(voice);
    for (Element& element : elements_)
        if (element.playing && element.voice.active) move(element.voice);
    std::erase_if(voices_, [](const Voice& voice) { return !voice.active; });
}

// The lock is held. Without output the voices still end at the right game
// time: whole frames advance, the fraction waits for the next frame.
void Mixer::advance_by_game_time(std::uint32_t elapsed_ms) {
    if (device_ || offline_) return;
    const double frames = double(rate_) * double(elapsed_ms) / 1000.0 + frame_carry_;
    const double whole = std::floor(frames);
    frame_carry_ = frames - whole;
    if (whole >= 1.0) advance_locked(std::uint64_t(whole));
}

void Mixer::add_voices(std::vector<Voice> voices) {
    const std::lock_guard hold(lock_);
    voices_.insert(voices_.end(), voices.begin(), voices.end());
}

bool Mixer::element_playing(const Element& element) const {
    if (!element.sound) return false;
    if (looping_sounds_.contains(element.sound)) return element.affector != nullptr;
    return element.playing && element.voice.active;
}

std::string Mixer::debug_counts() const {
    const std::lock_guard hold(lock_);
    std::size_t playing = 0;
    std::size_t orphans = 0;
    for (const Element& element : elements_) {
        if (element_playing(element)) ++playing;
        if (!element.affector) ++orphans;
    }
    char text[160];
    std::snprintf(text, sizeof text, "voices %zu, speaker elements %zu (playing %zu, without affector %zu), watched %zu",
                  voices_.size(), elements_.size(), playing, orphans, watched_.size());
    return text;
}

// ---- the recording ---------------------------------------------------------------------------

namespace {

void report_recording_failure(const std::string& path, int error) {
    std::fprintf(stderr, "cannot record audio to %s: %s\n", path.c_str(), std::strerror(error));
}

// A recording that failed must not leave a file that passes for this run's:
// neither the partial one nor an older one at the same path.
void remove_recording(const std::string& temp, const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    std::filesystem::remove(path, ignored);
}

}  // namespace

// Written to a temporary file that is renamed into place when the mixer
// closes, so the path holds a whole recording or none.
void Mixer::open_recording() {
    if (options_.record_path.empty() || recording_ || recording_failed_) return;
    recording_temp_ = options_.record_path + ".tmp";
    recording_ = std::fopen(recording_temp_.c_str(), "wb");
    if (!recording_) {
        recording_failed_ = true;
        report_recording_failure(options_.record_path, errno);
        remove_recording(recording_temp_, options_.record_path);
        return;
    }
    recording_buffer_.resize(std::size_t(1) << 16);
    std::setvbuf(recording_, recording_buffer_.data(), _IOFBF, recording_buffer_.size());
}

// Under the lock (device thread or pump).
void Mixer::write_recording(const float* samples, std::size_t count) {
    if (!recording_ || count == 0) return;
    if (std::fwrite(samples, sizeof(float), count, recording_) == count) return;
    const int error = errno;
    std::fclose(recording_);
    recording_ = nullptr;
    recording_failed_ = true;
    report_recording_failure(options_.record_path, error);
    remove_recording(recording_temp_, options_.record_path);
}

void Mixer::close_recording() {
    if (!recording_) return;
    std::FILE* file = recording_;
    recording_ = nullptr;
    if (std::fclose(file) != 0) {
        recording_failed_ = true;
        report_recording_failure(options_.record_path, errno);
        remove_recording(recording_temp_, options_.record_path);
        return;
    }
    std::error_code error;
    std::filesystem::rename(recording_temp_, options_.record_path, error);
    if (!error) return;
    recording_failed_ = true;
    report_recording_failure(options_.record_path, error.value());
    remove_recording(recording_temp_, options_.record_path);
}

}  // namespace audio
