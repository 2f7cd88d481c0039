#pragma once
// The frame of a window run, drawn after each step: the 3D game view, the
// test drivers, the GUI scene's clear and the world's primitives when no
// arena is shown, the current page and the notifications, then the
// screenshot run's images or the buffer swap.
#include "app/front_end.h"

namespace app {

// Draws the frame of step F (fe.frame). Without the renderers (no GL
// context) only the test drivers run.
void draw_frame(FrontEnd& fe);

// The screenshot run's images of this frame: the last frame at the
// --screenshot path, and each frame SHOTS lists (read anew every frame) at
// that path, "-", the frame and ".png"; "wrote PATH" for each. True when
// the run has drawn its last frame. An image that cannot be written raises
// "cannot write PATH: REASON".
bool write_screenshots(FrontEnd& fe);

// The projection and view of the GUI scene's fixed camera: a 60 degree
// field across a 4:3 view of the unit space x 0 to 1, y 0 to 0.75 at z 0.
std::array<float, 16> gui_view_projection();

}  // namespace app
