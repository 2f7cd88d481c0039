#pragma once
// A small writer of interactive music: one song made of a segment (tempo,
// a groove command and its style), and a container that holds the style
// (one part, one pattern), the band (one instrument) and the DLS collection
// with that instrument's one looped wave. What the game's music noises and
// their containers carry, for the sample game.
//
//   authoring::Song song;
//   song.notes = {{0, 57, 3000}};
//   song.wave = samples;  // a period-whole loop of a tone
//   noise.contents(authoring::song_segment(song));
//   container.contents(authoring::song_container(song));
#include <cstdint>
#include <string>
#include <vector>

#include "authoring/objects_builder.h"

namespace authoring {

// A note of the song's one part: where it starts (grids of a sixteenth,
// four to a quarter note), its MIDI key and its length in ticks (768 to a
// quarter note).
struct SongNote {
    std::uint32_t grid = 0;
    std::uint8_t key = 60;
    std::uint32_t duration = 768;
    std::uint8_t velocity = 100;
};

struct Song {
    double tempo = 120;             // quarter notes a minute
    std::uint32_t measures = 1;     // of 4/4, one pass of the segment and of the pattern
    std::uint32_t repeats = 0;      // passes after the first
    std::vector<SongNote> notes;
    // The instrument: a mono 16-bit wave whose last loop_length samples,
    // from loop_start, repeat while a note is held; it sounds its own pitch
    // at the unity key.
    std::vector<std::int16_t> wave;
    std::uint32_t wave_rate = 22050;
    std::uint16_t unity_key = 60;
    std::uint32_t loop_start = 0;
    std::uint32_t loop_length = 0;
    // The names under which the container offers its objects.
    std::string style = "Style";
    std::string band = "Band";
    std::string collection = "Collection";
};

// The segment form ("RIFF" "DMSG").
Bytes song_segment(const Song& song);
// The container form ("RIFF" "DMCN") with the style, the band and the DLS
// collection, each named as the song says.
Bytes song_container(const Song& song);

}  // namespace authoring
