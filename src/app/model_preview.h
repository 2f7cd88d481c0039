#pragma once
// The model picker's 3D view: the meshes (with their live values and the
// lights' splashes), lights and particles of the picker's GUI layer and the
// robot on its pedestal in its rest pose, painted in its pilot's colours,
// seen through the picker's camera. Drawn once a frame over the menus'
// picture while the picker is the current page; the renderers' lighting
// state is put back afterwards.
//
// A model that cannot be loaded is reported once ("preview %s: %s") and
// not tried again, on this robot or a later one: the preview then draws no
// robot.
#include <cstdint>
#include <memory>
#include <set>
#include <utility>

#include "render/actor_meshes.h"
#include "render/fighter_renderer.h"
#include "render/particles/particle_renderer.h"

namespace game {
class World;
struct GameObject;
namespace ui {
class AppManager;
class ModelPicker;
}  // namespace ui
}  // namespace game

namespace app {

// The picker when it is the current page and active; else null.
game::ui::ModelPicker* current_picker(game::ui::AppManager& apps);

class ModelPreview {
public:
    // Draws in the render context given; the particles are drawn with the
    // front end's GUI particle renderer when one is given.
    ModelPreview(game::ui::AppManager& apps, game::World& world, render::Context& context,
                 render::ParticleRenderer* particles = nullptr);
    ModelPreview(const ModelPreview&) = delete;
    ModelPreview& operator=(const ModelPreview&) = delete;

    // With the context current. True when a view was drawn.
    bool draw(int frame);
    // A GL reset point: the renderers' objects go, the models are read again.
    void release();

    // The robot whose model the fighter renderer holds; 0 for none.
    std::uint32_t previewed() const { return previewed_; }

private:
    // The fighter renderer for the robot, loaded when the robot changed;
    // null when its model failed.
    render::FighterRenderer* robot_renderer(game::GameObject* robot, game::GameObject* model);

    game::ui::AppManager& apps_;
    game::World& world_;
    render::Context& cx_;
    render::ParticleRenderer* particles_ = nullptr;
    render::ActorMeshRenderer meshes_;
    std::unique_ptr<render::FighterRenderer> fighter_;
    std::uint32_t previewed_ = 0;
    // Models (objects file and entry) that could not be loaded.
    std::set<std::pair<const qb::ObjectsFile*, std::uint32_t>> failed_;
};

}  // namespace app
