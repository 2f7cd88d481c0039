// The speaker natives: scripts set a speaker's noise, volume and mood and
// play or stop it. The music speaker answers through the music system
// itself; every other speaker only raises requests that its speaker
// elements in the mixer act on.
#include <cstdio>
#include <iterator>

#include "game/world/music_system.h"
#include "game/world/native_call.h"
#include "game/world/systems.h"
#include "game/world/world.h"

namespace game {

namespace {

MusicSystem& music(const NativeContext& c) { return *c.world.music; }

bool is_music_speaker(const NativeContext& c, GameObject* speaker) {
    return speaker && speaker == music(c).music_speaker();
}

void music_player_speaker(const NativeContext& c) {
    GameObject* speaker = music(c).music_speaker();
    c.ret_u32(speaker ? speaker->handle : 0);
}

void active_noise(const NativeContext& c) {
    GameObject* speaker = c.self();
    GameObject* noise = speaker ? music(c).speaker(speaker).active_noise : nullptr;
    c.ret_u32(noise ? noise->handle : 0);
}

// A missing noise clears the speaker's noise: that is how a script silences it.
void set_active_noise(const NativeContext& c) {
    if (GameObject* speaker = c.self()) music(c).set_active_noise(speaker, c.arg_object(0), false);
}

void is_playing(const NativeContext& c) {
    GameObject* speaker = c.self();
    if (!speaker) return c.ret_u32(0);
    // A stream ends by itself once its duration has passed on the scene clock.
    if (is_music_speaker(c, speaker)) music(c).play_progress(speaker);
    c.ret_u32(music(c).speaker(speaker).playing ? 1 : 0);
}

void play_progress(const NativeContext& c) {
    GameObject* speaker = c.self();
    if (!speaker) return c.ret_f32(0.0f);
    if (is_music_speaker(c, speaker)) return c.ret_f32(music(c).play_progress(speaker));
    c.ret_f32(music(c).speaker(speaker).progress);
}

void set_volume(const NativeContext& c) {
    if (GameObject* speaker = c.self()) music(c).speaker(speaker).volume = c.arg<float>(0);
}

void play(const NativeContext& c) {
    GameObject* speaker = c.self();
    if (!speaker) return;
    MusicSystem::Speaker& s = music(c).speaker(speaker);
    if (!is_music_speaker(c, speaker)) {
        s.play_request = true;
        return;
    }
    music(c).play(speaker);
    if (!music_traced()) return;
    const GameObject* noise = s.active_noise;
    const char* file = noise && noise->file ? noise->file->agent.name.c_str() : "-";
    std::fprintf(stderr, "[music %u] play %s/%s (mood %d)\n", c.world.frame, file, noise ? noise->name.c_str() : "-",
                 s.mood);
}

void stop(const NativeContext& c) {
    GameObject* speaker = c.self();
    if (!speaker) return;
    MusicSystem::Speaker& s = music(c).speaker(speaker);
    if (!is_music_speaker(c, speaker)) {
        s.stop_request = true;
        return;
    }
    if (music_traced() && s.playing) std::fprintf(stderr, "[music %u] stop\n", c.world.frame);
    ++s.play_count;
    s.playing = false;
}

void set_mood(const NativeContext& c) {
    GameObject* speaker = c.self();
    if (!speaker) return;
    MusicSystem::Speaker& s = music(c).speaker(speaker);
    const std::int32_t mood = c.arg<int>(0);
    if (music_traced() && mood != s.mood) std::fprintf(stderr, "[music %u] mood %d\n", c.world.frame, mood);
    s.mood = mood;
}

struct MusicNative {
    const char* signature;
    void (*function)(const NativeContext&);
};

// In the order they are registered.
constexpr MusicNative kMusicNatives[] = {
    {"CObject::class CSpeaker MusicPlayerSpeaker()", music_player_speaker},
    {"CSpeaker::class CNoise ActiveNoise()", active_noise},
    {"CSpeaker::SetActiveNoise(class CNoise)", set_active_noise},
    {"CSpeaker::bool IsPlaying()", is_playing},
    {"CSpeaker::float PlayProgress()", play_progress},
    {"CSpeaker::SetVolume(float)", set_volume},
    {"CSpeaker::Play()", play},
    {"CSpeaker::Stop()", stop},
    {"CSpeaker::SetMood(int)", set_mood},
};
static_assert(std::size(kMusicNatives) == 9);

}  // namespace

void register_music_natives(World& world) {
    for (const MusicNative& n : kMusicNatives) insert_native(world, n.signature, n.function);
}

}  // namespace game
