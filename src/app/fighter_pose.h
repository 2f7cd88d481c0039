#pragma once
// What a fighter's renderer draws it with in a frame: its animation, its
// current pose and the animations and placements of its attached parts.
#include <vector>

#include "game/world/world.h"
#include "render/fighter_renderer.h"

namespace app {

// The fighter's animation state for `renderer`; its pose goes into `pose`,
// which must outlive the draw that uses the state. The light owner is the
// caller's.
render::FighterRenderer::AnimState fighter_anim_state(game::World& world, game::GameObject& fighter,
                                                      const render::FighterRenderer& renderer,
                                                      std::vector<qb::Transform>& pose);

}  // namespace app
