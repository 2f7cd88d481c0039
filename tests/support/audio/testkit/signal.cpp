/*
 * Makes 16-bit test tones and measures float recordings. A raw recording is read whole, split into
 * two channels, and each channel can then be measured for level, peak or pitch. The functions keep
 * no state between calls. The pitch measurement cuts its input to a power of two, because the
 * transform it runs on works for no other length.
 */
#include "testkit/signal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <fstream>
#include <numbers>
#include <stdexcept>

namespace testkit {

// The amplitude must stay within 1, or the product leaves the 16-bit range; at 0.5 the crest is
// 16384.
std::vector<std::int16_t> tone(double hz, std::uint32_t rate, std::size_t frames, double amplitude, double phase) {
    std::vector<std::int16_t> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = std::int16_t(
            std::lround(amplitude * 32767.0 * std::sin(2.0 * std::numbers::pi * hz * double(i) / double(rate) + phase)));
    return out;
}

// Needs at least one channel. The first sets the frame count: a longer one is cut, and a shorter
// one must not be passed.
std::vector<std::int16_t> interleave(const std::vector<std::vector<std::int16_t>>& channels) {
    std::vector<std::int16_t> out;
    for (std::size_t i = 0; i < channels.front().size(); ++i)
        for (const auto& channel : channels) out.push_back(channel[i]);
    return out;
}

double rms(const std::vector<std::int16_t>& samples) {
    double sum = 0.0;
    for (const std::int16_t s : samples) sum += double(s) * double(s);
    return samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size())) / 32768.0;
}

double rms(const std::vector<float>& channel, std::size_t first, std::size_t count) {
    // The count is limited before the addition, so that the default SIZE_MAX cannot wrap around:
    // with 100 samples and first 10 the sum is 110, and the end becomes 100. A first past the end
    // leaves an empty range and gives 0.
    const std::size_t end = std::min(channel.size(), first + std::min(count, channel.size()));
    double sum = 0.0;
    for (std::size_t i = first; i < end; ++i) sum += double(channel[i]) * double(channel[i]);
    return end > first ? std::sqrt(sum / double(end - first)) : 0.0;
}

qb::Sound tone_sound(double hz, std::uint32_t rate, std::size_t frames, double amplitude) {
    qb::Sound sound;
    sound.rate = rate;
    sound.samples = tone(hz, rate, frames, amplitude);
    // A 44-byte WAVE header and two bytes for each mono frame.
    sound.byte_length = std::uint32_t(44 + 2 * frames);
    // Multiplied before the division to keep the milliseconds, and rounded down: 100 frames at
    // 44100 give 2. The rate must not be zero.
    sound.duration_ms = std::uint32_t(frames * 1000 / rate);
    return sound;
}

Stereo split(const std::vector<float>& interleaved) {
    Stereo out;
    // Stops before an unpaired last sample, so both sides have the same length.
    for (std::size_t i = 0; i + 1 < interleaved.size(); i += 2) {
        out.left.push_back(interleaved[i]);
        out.right.push_back(interleaved[i + 1]);
    }
    return out;
}

std::vector<float> read_floats(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("testkit: cannot read " + path.string());
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The division drops the bytes of an incomplete last float: 10 bytes give 2 floats.
    std::vector<float> out(bytes.size() / sizeof(float));
    std::copy_n(bytes.data(), out.size() * sizeof(float), reinterpret_cast<char*>(out.data()));
    return out;
}

Stereo read_stereo(const std::filesystem::path& path) { return split(read_floats(path)); }

float peak(const std::vector<float>& channel) {
    float most = 0.0f;
    for (const float v : channel) most = std::max(most, std::fabs(v));
    return most;
}

double peak_db(const std::vector<float>& channel) {
    const float most = peak(channel);
    return most > 0.0f ? 20.0 * std::log10(double(most)) : -999.0;
}

namespace {

// An in-place radix-2 transform, with no scaling of the result. The length must be a power of two.
void fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    // Puts the input in bit-reversed order. j counts up with its carry running from the top bit
    // down, so for n = 8 the swaps are 1 with 4 and 3 with 6; i < j keeps a pair from being
    // swapped back.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Each pass joins neighbouring transforms of len / 2 into one of len, which needs the shorter
    // ones finished first.
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * std::numbers::pi / double(len);
        const std::complex<double> unit(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= unit;
            }
        }
    }
}

}  // namespace

double dominant_hz(const std::vector<float>& channel, double rate, std::size_t first) {
    if (first >= channel.size()) return 0.0;
    // The largest power of two that fits: 48000 samples leave 32768, with bins about 1.46 Hz apart
    // at a rate of 48000.
    const std::size_t n = std::bit_floor(channel.size() - first);
    if (n < 64) return 0.0;
    // Without its mean: a constant's window would hide a low tone.
    double mean = 0.0;
    for (std::size_t i = 0; i < n; ++i) mean += channel[first + i];
    mean /= double(n);
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Fades both ends to zero, so that a tone without a whole number of periods in the window
        // spreads less into far bins.
        const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(n - 1));
        a[i] = (double(channel[first + i]) - mean) * hann;
    }
    fft(a);
    // Starting at 1 and ending below n / 2 means that both neighbours of the best bin exist for
    // the parabola.
    std::size_t best = 1;
    for (std::size_t k = 1; k < n / 2; ++k)
        if (std::abs(a[k]) > std::abs(a[best])) best = k;
    // A Hann window's main lobe is close to a Gaussian: a parabola through
    // the log magnitudes of the three bins finds its top.
    const double l = std::log(std::abs(a[best - 1]) + 1e-30);
    const double c = std::log(std::abs(a[best]) + 1e-30);
    const double r = std::log(std::abs(a[best + 1]) + 1e-30);
    // The offset of the top in bins: logs of 0, 2 and 1 give 0.5 * -1 / -3, about 0.17 towards the
    // stronger right neighbour.
    const double shift = 0.5 * (l - r) / (l - 2.0 * c + r);
    return (double(best) + shift) * rate / double(n);
}

}  // namespace testkit
