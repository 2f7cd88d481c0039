#pragma once
// The frame of a window run, drawn after each step: the 3D game view, the
// test drivers, the render-to-texture views, the GUI scene (gui_scene.h)
// with the current page and the notifications, a requested snapshot, then
// the screenshot run's images or the buffer swap.
#include <cstdint>
#include <ctime>
#include <filesystem>

#include "app/front_end.h"

namespace app {

// Draws the frame after the step (F = fe.frame, the steps done): the 3D
// view, the test drivers, the render-to-texture views, the GUI scene, a
// requested snapshot. Without the renderers (no GL context) only the test
// drivers run. Whatever a view binds, the frame ends on the framebuffer it
// began on: the window's, or the screenshot run's off-screen one.
void draw_frame(FrontEnd& fe);

// The snapshot's file in folder (created with its parents): the local time's
// "QRVTK Snapshot %Y-%m-%d %H-%M-%S.png", and when that name is taken (two
// snapshots in one second) " (2)", " (3)", ... before ".png". The pixels
// are RGBA, bottom row first, as GL reads them. Answers the path; raises
// std::runtime_error "cannot write PATH: REASON" when it cannot be written
// (nothing is left under the name).
std::filesystem::path write_snapshot(const std::filesystem::path& folder, std::time_t now, int width, int height,
                                     const std::uint8_t* pixels);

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
