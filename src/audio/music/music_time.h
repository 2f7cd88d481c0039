#pragma once
// Music time: ticks, 768 to a quarter note, and their conversion to beats,
// measures, seconds and output samples for a time signature and a tempo in
// beats per minute.
#include <cstdint>

#include "audio/music/riff.h"

inline constexpr std::uint32_t Dm_TICKS_PER_QUARTER = 768;

// 3072 / beat ticks; 12 when the beat is 0 (a 256th note).
std::uint32_t Dm_getBeatLength(DmTimeSignature signature);
// Beat length × beats per measure; 1 when that is 0.
std::uint32_t Dm_getMeasureLength(DmTimeSignature signature);
double Dm_getTicksPerSecond(DmTimeSignature signature, double tempo);
double Dm_getTicksPerSample(DmTimeSignature signature, double tempo, std::uint32_t rate);
// The tick of a grid position, plus a signed offset, in wrapping 32-bit
// arithmetic. With 0 grids per beat the grid has no length: only the offset
// counts (callers skip what they would place on such a grid).
std::uint32_t Dm_getTimeOffset(std::uint32_t grid, std::int32_t offset, DmTimeSignature signature);
// The output samples (all channels counted) that span `ticks`, truncated;
// the largest count when the tempo gives no ticks at all.
std::uint32_t Dm_getSampleCountForDuration(std::uint32_t ticks, DmTimeSignature signature, double tempo,
                                           std::uint32_t rate, std::uint32_t channels);
// The ticks that `samples` output samples span, rounded to the nearest.
std::uint32_t Dm_getDurationForSampleCount(std::uint32_t samples, DmTimeSignature signature, double tempo,
                                           std::uint32_t rate, std::uint32_t channels);
