#pragma once
// The GUI scene's particles: the start-up's particle renderer draws, through
// the GUI scene's fixed camera, only what belongs under a GUI-layer root on
// layer 0. The game's own particles, sparks and trailers belong to the game
// view, which has drawn them already.
#include "app/front_end.h"

namespace app {

// Accepts objects whose top ancestor is a GUI-layer root on that layer.
bool on_gui_layer(const game::GameObject* object, int layer);

// One main pass without postponed draws; the renderer is left unfiltered.
void draw_gui_particles(FrontEnd& fe);

}  // namespace app
