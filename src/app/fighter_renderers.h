#pragma once
// The game view's fighter renderers: one per fighter record, made on first
// use, each fighter's model loaded once and then drawn posed and painted.
// A record's renderer goes when its fighter leaves the view's list (records
// themselves live as long as the world).
#include <map>
#include <memory>
#include <vector>

#include "app/fighter.h"
#include "app/fighter_paint.h"
#include "app/scene_items.h"
#include "game/world/world.h"
#include "render/camera.h"
#include "render/context.h"
#include "render/fighter_renderer.h"
#include "render/scene_lights.h"
#include "render/shadows.h"

namespace app {

class FighterRenderers {
public:
    // The renderers load into `cx`, which outlives them.
    FighterRenderers(game::World& world, render::Context& cx) : world_(world), cx_(cx) {}

    render::FighterRenderer& of(const Fighter* fighter);
    // Deletes the renderer's GL objects and forgets it; the context must be
    // current.
    void release(const Fighter* fighter);
    void release_all();
    // The renderers of fighters no longer in the list go; the others load.
    void keep(const std::vector<Fighter*>& fighters);
    // Loads the model of each fighter that has a model file, once.
    void load(const std::vector<Fighter*>& fighters);

    // Whether the view draws the fighter's creature this frame.
    bool drawn(const Fighter* fighter) const;
    void draw(const std::vector<Fighter*>& fighters, const render::CameraFrame& cam, SceneItems& items,
              FighterPaint& paint);
    // The fighters' shadow casters: each drawn fighter's first sphere
    // affector among the frame's render affectors.
    std::vector<render::ShadowRenderer::Caster> casters(const std::vector<Fighter*>& fighters,
                                                        const render::FrameLights& lights, SceneItems& items) const;
    void draw_glow(const std::vector<Fighter*>& fighters, const float* vp, const float* eye) const;

    std::map<const Fighter*, std::unique_ptr<render::FighterRenderer>> all;

private:
    // The fighter's renderer once its model is loaded, else null.
    render::FighterRenderer* loaded(const Fighter* fighter) const;

    game::World& world_;
    render::Context& cx_;
    // Per fighter, the pose handed to its renderer this frame.
    std::map<const Fighter*, std::vector<qb::Transform>> poses_;
};

}  // namespace app
