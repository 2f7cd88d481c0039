#pragma once
// The music player: plays the world's music through the music library. Once
// a frame (main thread) it follows the music speaker's record: a new play
// command loads the active noise's segment and starts it or queues it behind
// the current one; about a second before the current segment ends it asks
// the music system for the next one; when a segment ends with nothing
// queued it reports the end. The audio thread renders the music first in
// every mix and hands over between segments on the exact frame.
//
// Threads: the lock guards the handover state only (current and queued
// segment, lengths, played frames, the pending flags, the switch count, the
// segments' bands). The main thread holds it for short reads and writes and
// never while it holds the mixer's lock; the audio thread holds it for a
// whole buffer. Loading (segments, bands, containers) stays on the main
// thread; the volume crosses threads inside the library as an atomic.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "audio/music/music.h"
#include "audio/music_source.h"
#include "audio/music_world.h"

namespace audio {

class MusicPlayer : public MusicSource {
public:
    MusicPlayer(int rate, MusicWorldLink link = {});
    ~MusicPlayer() override;
    MusicPlayer(const MusicPlayer&) = delete;
    MusicPlayer& operator=(const MusicPlayer&) = delete;

    // Builds players for the mixer; a player that cannot play is dropped.
    static MusicFactory factory(MusicWorldLink link);

    bool can_play() const { return performance_ != nullptr; }
    // Applies a music volume 0 to 1 on the sound level curve.
    void set_volume(float volume);
    float volume() const { return volume_; }

    // The loader's resolver: a named object of the containers seen, by its
    // lower-cased name; a name's extension is cut unless it begins with "@".
    static void* resolve(void* context, const char* name, std::uint64_t* length);
    // The first complete RIFF chunk in contents; empty when there is none.
    static std::vector<std::uint8_t> riff_of(std::span<const std::uint8_t> contents);
    // Registers the named objects of a container (once per container).
    void add_container(MusicWorld& world, MusicWorld::Object container);
    // The segment of a music noise, loaded once; null when it cannot be.
    DmSegment* segment(MusicWorld& world, MusicWorld::Object noise);
    // The length of a segment in output frames (at least 1).
    std::uint64_t frames_of(DmSegment* segment) const;

    void update(game::World& world) override;
    void update(MusicWorld& world);
    void mix(float* buffer, std::size_t frames) override;

    // The handover state, for tests and traces.
    struct State {
        DmSegment* current = nullptr;
        DmSegment* queued = nullptr;
        std::uint64_t played = 0;
        std::uint64_t length = 0;
        bool playing = false;
        bool ended = false;
    };
    State state();
    DmPerformance* performance() const { return performance_; }

private:
    void start_current();  // under the lock
    void apply_band(DmSegment* segment);  // under the lock

    float volume_ = -1.0f;
    int rate_ = 0;
    DmLoader* loader_ = nullptr;
    DmPerformance* performance_ = nullptr;
    MusicWorldLink link_;
    bool debug_ = false;
    // While a segment loads: the world and the noise that the resolver's
    // requests are made for, so that a missing object names them.
    MusicWorld* loading_world_ = nullptr;
    MusicWorld::Object loading_ = nullptr;
    std::map<std::string, std::vector<std::uint8_t>> named_;
    std::map<MusicWorld::Object, DmSegment*> segments_;
    std::map<MusicWorld::Object, bool> containers_;
    std::map<MusicWorld::Object, std::string> container_bands_;
    std::map<std::string, DmBand*> bands_;
    std::uint32_t last_play_count_ = 0;
    bool almost_over_reported_ = false;
    MusicWorld::Object last_speaker_ = nullptr;

    std::mutex lock_;
    std::map<DmSegment*, DmBand*> segment_bands_;  // guarded
    DmBand* current_band_ = nullptr;  // guarded
    DmSegment* current_ = nullptr;  // guarded
    DmSegment* queued_ = nullptr;  // guarded
    bool start_pending_ = false, stop_pending_ = false, ended_ = false, playing_ = false;  // guarded
    std::uint64_t played_ = 0, length_ = 0, queued_length_ = 0;  // guarded
    std::uint64_t switch_count_ = 0;  // guarded
    std::vector<float> scratch_;  // the audio thread's
};

}  // namespace audio
