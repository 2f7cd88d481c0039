#pragma once
// What the music player reads of the world and tells it back: the world's
// music system (the music speaker's record, the music volume, the frame
// number) and the data objects that hold music (their names, class paths,
// contents and containers). The world's side implements it over its music
// system; the player never touches the world any other way, so it builds
// and is tested without a world.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace game {
class World;
}

namespace audio {

class MusicWorld {
public:
    // A data object (a noise, a container or a speaker): the player keeps it
    // only as a key and hands it back.
    using Object = const void*;

    // The music speaker's record as the music system keeps it.
    struct Speaker {
        Object object = nullptr;  // the music speaker; null when there is none
        std::uint32_t play_count = 0;  // counts every play, stop or jump command
        bool playing = false;
        bool queue = false;  // the next segment waits for the end of the current one
        Object active_noise = nullptr;
    };

    virtual ~MusicWorld() = default;

    virtual bool has_music_system() const = 0;
    // The music volume, 0 to 1.
    virtual float music_volume() const = 0;
    virtual Speaker music_speaker() = 0;
    virtual std::uint32_t frame() const = 0;  // for traces

    virtual std::string_view name(Object object) const = 0;
    virtual std::string_view class_path(Object object) const = 0;
    // The object's contents; empty when it has no data source or they
    // cannot be read (which the world's side reports as fault does).
    virtual std::vector<std::uint8_t> contents(Object object) const = 0;
    // The container object of a music noise (its reference (2, 0, 0)), or null.
    virtual Object container(Object noise) const = 0;

    // About one second before the current segment ends: the music system may
    // queue the next segment of the mood (a new play count).
    virtual void segment_almost_over(Object speaker) = 0;
    // The last segment ended and nothing followed.
    virtual void segment_ended(Object speaker) = 0;

    // Music data that the player goes on without, in the player's own words
    // (which name what was asked for): `fault` a music object that failed
    // to load, `warn` something it asked for that is not there. The world's
    // side names the object's data file first and says each text once, the
    // fault as a data error that fails an automated run.
    virtual void fault(Object object, const std::string& message) {
        (void)object;
        std::fprintf(stderr, "error: %s\n", message.c_str());
    }
    virtual void warn(Object object, const std::string& message) {
        (void)object;
        std::fprintf(stderr, "warning: %s\n", message.c_str());
    }
};

// How the music player reaches the world's side from the world it is updated
// with; null: the world has no music.
using MusicWorldLink = std::function<MusicWorld*(game::World&)>;

}  // namespace audio
