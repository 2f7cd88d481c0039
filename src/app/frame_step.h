#pragma once
// One step of the whole system, the same for every run mode, and the two
// loops that drive it: the frame loop of window runs (interactive and
// screenshot) and the headless loop.
#include <cstdint>

#include "app/front_end.h"

namespace app {

// One step of step_ms: the scripted input of this frame, the input flags,
// the application manager, the GUI jobs, the world tick, the test drivers
// and the traces, the sound hand-over, render time and the screen texts.
void step_frame(FrontEnd& fe, std::uint32_t step_ms);

// The test drivers, then the network trace, with the number of the step
// taken last (fe.step): after the world's tick in headless runs, after the 3D
// view in window runs, so that a frame-keyed switch acts on the same step
// and the traces agree in every mode.
void test_drivers(FrontEnd& fe);

// Steps the frame count in fixed 20 ms steps, then reports.
void headless_loop(FrontEnd& fe);

// Window runs until closed, Escape, or a screenshot run's last frame.
void frame_loop(FrontEnd& fe);

// One window event routed to the application manager and the world.
void route_event(FrontEnd& fe, const PlatformEvent& event, bool& running);

}  // namespace app
