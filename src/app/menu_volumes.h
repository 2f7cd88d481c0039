#pragma once
// The world's sound port as the menus leave it: the music and effects
// volumes that start-up read from the settings and the options page's
// sliders change, handed on to the mixer and the music player. The front
// end copies the menus' values in once a step.
#include "game/world/ports.h"

namespace app {

class MenuVolumes final : public game::SoundPort {
public:
    float music = 0.6f;
    float sfx = 1.0f;

    float music_volume() const override { return music; }
    float sfx_volume() const override { return sfx; }
};

}  // namespace app
