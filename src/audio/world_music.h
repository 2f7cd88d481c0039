#pragma once
// The music player's view of a game world: its music system, the music
// volume of its sound port and the data objects that hold music.
#include "audio/music_world.h"

namespace game {
class World;
}

namespace audio {

class WorldMusic : public MusicWorld {
public:
    explicit WorldMusic(game::World& world) : world_(world) {}

    bool has_music_system() const override;
    float music_volume() const override;
    Speaker music_speaker() override;
    std::uint32_t frame() const override;
    std::string_view name(Object object) const override;
    std::string_view class_path(Object object) const override;
    std::vector<std::uint8_t> contents(Object object) const override;
    Object container(Object noise) const override;
    void segment_almost_over(Object speaker) override;
    void segment_ended(Object speaker) override;
    void fault(Object object, const std::string& message) override;
    void warn(Object object, const std::string& message) override;

    game::World& world() const { return world_; }

private:
    game::World& world_;
};

// The link that the front end gives the music player: the view of the world
// it is updated with, made once per world.
MusicWorldLink world_music_link();

}  // namespace audio
