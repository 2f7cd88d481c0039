#pragma once
// Test signals and what a listener measures of them: levels in decibels and
// the pitch of a tone. Needs nothing but the standard library and the sound
// record, so the ThreadSanitizer build of the mixer's cases compiles it alone.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "assets/sound.h"

namespace testkit {

// A sine of `hz` at `rate` samples a second, `frames` frames long, its peak at
// `amplitude` of full scale, starting at `phase` radians.
std::vector<std::int16_t> tone(double hz, std::uint32_t rate, std::size_t frames, double amplitude = 0.5,
                               double phase = 0.0);
// Channels side by side, frame by frame (each as long as the first).
std::vector<std::int16_t> interleave(const std::vector<std::vector<std::int16_t>>& channels);
// Root mean square of 16-bit samples, as a fraction of full scale.
double rms(const std::vector<std::int16_t>& samples);
// Of floats, over [first, first + count).
double rms(const std::vector<float>& channel, std::size_t first = 0, std::size_t count = SIZE_MAX);

// A decoded sound as the WAVE reader would give it, made in memory: for the
// cases that build without the data readers.
qb::Sound tone_sound(double hz, std::uint32_t rate, std::size_t frames, double amplitude = 0.5);

// Two channels of a stereo recording.
struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
    std::size_t frames() const { return left.size(); }
};

Stereo split(const std::vector<float>& interleaved);
// A raw recording: interleaved stereo 32-bit little-endian floats.
std::vector<float> read_floats(const std::filesystem::path& path);
Stereo read_stereo(const std::filesystem::path& path);

// 20 log10 of the largest magnitude; -999 for silence.
double peak_db(const std::vector<float>& channel);
// The largest magnitude.
float peak(const std::vector<float>& channel);
// The frequency of the strongest partial (the mean left out) in [first, first + 2^k) of a
// channel, interpolated between FFT bins (a tenth of a hertz for a clean
// tone of a second).
double dominant_hz(const std::vector<float>& channel, double rate, std::size_t first = 0);

}  // namespace testkit
