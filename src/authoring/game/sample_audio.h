#pragma once
// The sample game's sounds, made from code: the fighters' hit and knock-out
// noises, a bell under a sphere in the arena, and the "Music" file whose
// music player actor plays a tiny song on a sine instrument.
#include <cstdint>
#include <vector>

#include "authoring/game/game_data.h"
#include "authoring/objects_builder.h"

namespace authoring {

// The song's one pitch: a sine of 100 samples a period at 22050 Hz.
inline constexpr double kSampleMusicHz = 220.5;

// The clips, as 22050 Hz mono samples: a 0.1 s burst of noise for a hit,
// 0.3 s of a heavier one for a knock-out, 0.2 s of a bell.
std::vector<std::int16_t> hit_clip();
std::vector<std::int16_t> ko_clip();
std::vector<std::int16_t> bell_clip();

// The fighter's noises "HitNoise" and "KONoise", added to a robot's file.
struct FighterSounds {
    ObjectsBuilder::Object hit;
    ObjectsBuilder::Object ko;
};
FighterSounds add_fighter_sounds(ObjectsBuilder& b);

// A sphere around the arena's middle with a speaker that rings the bell
// once when it enters the scene.
void add_arena_speaker(SampleData& data, SampleData::Object arena);

// The objects file keyed "Music": the "MusicPlayer" actor, its speaker,
// the song's segment noise and its container.
Bytes music_file();

}  // namespace authoring
