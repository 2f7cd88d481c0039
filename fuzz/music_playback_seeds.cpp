#include "authoring/game/game_data.h"
#include "authoring/game/sample_audio.h"
#include "seeds.h"

TARNEK_FUZZ_SEEDS(music_playback_fuzz) {
    // The sample game's music file: the music player actor and its speaker,
    // the song's segment noise, its container with a style, a band and the
    // sine instrument; and a bell under a sphere with its speaker.
    authoring::SampleData bell(0x60000);
    authoring::add_arena_speaker(bell, bell.actor("Arena"));
    return {authoring::music_file(), bell.bytes()};
}
