#pragma once
// The mixer's seam for music: the music player renders into the mixer's
// output through this interface, so the mixer builds and mixes without the
// music library.
#include <cstddef>
#include <functional>
#include <memory>

namespace game {
class World;
}

namespace audio {

class MusicSource {
public:
    virtual ~MusicSource() = default;

    // Main thread, once per frame after the sound requests: follows the
    // world's music speaker. Never called while the mixer holds its lock.
    virtual void update(game::World& world) = 0;

    // The device thread (or the main thread through Mixer::pump), before the
    // mixer takes its own lock: adds this buffer's music to `frames` stereo
    // frames of interleaved floats. Takes only the source's own lock. Called
    // with no buffer and 0 frames by pump(0).
    virtual void mix(float* buffer, std::size_t frames) = 0;
};

// Builds the music source for an output rate; null when it cannot play (no
// performance), and the mixer then plays no music.
using MusicFactory = std::function<std::unique_ptr<MusicSource>(int rate)>;

}  // namespace audio
