#pragma once
// sox as an outside judge of raw recordings (interleaved stereo 32-bit
// floats): `sox ... remix <channel> stat`.
#include <filesystem>
#include <optional>

namespace testkit {

struct SoxStat {
    double maximum = 0.0;  // "Maximum amplitude"
    double rms = 0.0;      // "RMS     amplitude"
    double rough_hz = 0.0;  // "Rough   frequency"
};

// One channel (1 left, 2 right) of a raw recording at `rate`; nothing when
// sox could not read it.
std::optional<SoxStat> sox_stat(const std::filesystem::path& raw, int channel, int rate = 44100);

}  // namespace testkit
