#pragma once
// The run's sound: the one mixer, opened as the run's mode says (the device
// through the platform in interactive runs; never a device in screenshot
// and headless runs, which mix off-line when they record), and its part of
// every step.
#include "app/front_end.h"

namespace app {

// Builds the mixer. Interactive runs open the platform's sound device
// ("no audio device: %s" when there is none, and the run goes on).
void start_sound(FrontEnd& fe);

// After the world's step: the world's sound requests and speakers with the
// listener's placement, the music player, and in recorded automated runs
// the off-line mix of the step's time. The world's request list is empty afterwards.
void sound_step(FrontEnd& fe);

// The listener when no fighter is viewed: the GUI scene's eye.
qb::Transform gui_listener();

}  // namespace app
