#pragma once
// The world's record of speakers: for every speaker object that anything
// asked about, its current noise, mood, play state and the settings read
// from its data. Scripts steer speakers through the "CSpeaker" natives; the
// music player follows the speaker of the music player actor (the music
// speaker) and the mixer's speaker elements follow every other speaker.
// Main thread only: the audio thread never touches it.
#include <cstdint>
#include <map>

#include "assets/sound.h"
#include "data/contents.h"

namespace game {

class World;
struct GameObject;

class MusicSystem {
public:
    struct Speaker {
        GameObject* active_noise = nullptr;
        bool playing = false;
        std::int32_t mood = 0;  // 1 to 20 choose a jump target
        // Counts every play, stop and jump, so the music player sees each
        // command once.
        std::uint32_t play_count = 0;
        bool queue = false;  // the next segment waits for the end of the current one
        bool initialised = false;
        GameObject* default_noise = nullptr;
        float volume = 1.0f;
        std::uint32_t start_time = 0;  // the speaker's scene clock when it last started
        std::uint32_t duration = 0;    // ms of the playing stream; 0: no end of its own
        bool loop = false;
        bool autoplay = false;
        bool persist = false;
        bool tracked = false;
        std::int32_t mode = 0;  // 1: the speaker's elements are directional
        float frequency = 1.0f;
        GameObject* selected_noise = nullptr;  // the active noise or one of its alternatives
        float pitch = 1.0f;
        bool play_request = false;  // for the speaker element
        bool stop_request = false;
        float progress = 0.0f;  // written by the speaker element
    };

    explicit MusicSystem(World& world) : world_(world) {}

    // Finds or makes the record; the first time with an object it is filled
    // from the speaker's data.
    Speaker& speaker(GameObject* object);
    // The speaker of the music player actor, or null while there is none.
    GameObject* music_speaker();
    // A noise's parameters, read once; the defaults when they cannot be.
    const qb::Sound& noise_info(GameObject* noise);
    // 0 to 32767: the system's own generator when deterministic, else the
    // game's.
    std::uint32_t draw(bool deterministic);
    void set_active_noise(GameObject* speaker, GameObject* noise, bool deterministic);
    // A music noise's container and its jump target for a mood (1 to 20).
    GameObject* container(GameObject* noise);
    GameObject* jump(GameObject* noise, std::int32_t mood);

    // The music speaker's commands and what the music player reports.
    void play(GameObject* speaker);
    float play_progress(GameObject* speaker);
    void play_default();
    void segment_almost_over(GameObject* speaker);
    void segment_ended(GameObject* speaker);

    // The record of an object, when it has one.
    const Speaker* record(const GameObject* object) const {
        const auto found = speakers_.find(object);
        return found == speakers_.end() ? nullptr : &found->second;
    }
    std::uint32_t random_state() const { return random_state_; }
    std::size_t speaker_count() const { return speakers_.size(); }

private:
    // The reference (2, list, entry) of an object's links as a game object.
    GameObject* reference(const GameObject* object, std::size_t list, std::size_t entry);

    World& world_;
    std::vector<GameObject*> speaker_queue_;  // music_speaker's walk
    std::map<const GameObject*, std::uint32_t> stream_durations_;
    std::map<const GameObject*, Speaker> speakers_;
    std::uint32_t random_state_ = 1;
    std::map<const GameObject*, qb::Sound> noise_info_;
};

// Fills the settings of a speaker record from a speaker's contents
// (versions 1 to 6 of its second chunk). A read fault ends the reading:
// what was read before it stays.
void read_speaker_contents(qb::Contents& in, MusicSystem::Speaker& speaker);

// Whether TARNEK_DEBUG_MUSIC is set (read once).
bool music_traced();

}  // namespace game
