/*
 * Scales ticks to seconds and output samples and back, with the beat length of the time signature
 * as the common factor. The functions keep no state. Sample counts include every channel, so the
 * rate is taken per channel and the result divided among them.
 */
#include "audio/music/music_time.h"

#include <cmath>

namespace {

// A non-negative double as a tick or sample count: NaN gives 0 and values
// beyond the 32-bit range the largest count, never an undefined conversion.
std::uint32_t DmInt_toCount(double value) {
    // Written as a negation because every comparison with NaN is false: a plain test for value <=
    // 0 would let NaN through to the cast.
    if (!(value > 0)) return 0;
    if (value >= 4294967295.0) return 0xFFFFFFFFu;
    return std::uint32_t(value);
}

}  // namespace

std::uint32_t Dm_getBeatLength(DmTimeSignature signature) {
    if (signature.beat == 0) return 12;
    return 3072 / signature.beat;
}

std::uint32_t Dm_getMeasureLength(DmTimeSignature signature) {
    const std::uint32_t length = Dm_getBeatLength(signature) * signature.beats_per_measure;
    // At least 1, so a caller can divide by it.
    return length == 0 ? 1 : length;
}

double Dm_getTicksPerSecond(DmTimeSignature signature, double tempo) {
    return Dm_getBeatLength(signature) * tempo / 60;
}

double Dm_getTicksPerSample(DmTimeSignature signature, double tempo, std::uint32_t rate) {
    return tempo / 60 * Dm_getBeatLength(signature) / rate;
}

std::uint32_t Dm_getTimeOffset(std::uint32_t grid, std::int32_t offset, DmTimeSignature signature) {
    const std::uint32_t grids = signature.grids_per_beat;
    const auto base = std::uint32_t(offset);
    if (grids == 0) return base;
    const std::uint32_t beat = Dm_getBeatLength(signature);
    // Whole beats are counted apart because beat / grids truncates: with 768 ticks and 5 grids a
    // grid is 153 ticks, yet grid 5 lands on 768, not 765.
    return base + beat * (grid / grids) + (grid % grids) * (beat / grids);
}

std::uint32_t Dm_getSampleCountForDuration(std::uint32_t ticks, DmTimeSignature signature, double tempo,
                                           std::uint32_t rate, std::uint32_t channels) {
    if (channels == 0) channels = 1;
    const double ticks_per_sample = tempo / 60 * Dm_getBeatLength(signature) / rate / channels;
    if (!(ticks_per_sample > 0)) return ticks == 0 ? 0 : 0xFFFFFFFFu;  // time stands still
    return DmInt_toCount(ticks / ticks_per_sample);
}

std::uint32_t Dm_getDurationForSampleCount(std::uint32_t samples, DmTimeSignature signature, double tempo,
                                           std::uint32_t rate, std::uint32_t channels) {
    if (channels == 0) channels = 1;
    const double ticks = Dm_getBeatLength(signature) * (tempo / 60) / rate / channels * samples;
    return DmInt_toCount(std::round(ticks));
}
