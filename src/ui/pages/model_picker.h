#pragma once
// The fighter model picker: a small GUI scene on the second GUI layer (an
// environment with a pedestal and a camera) with a copy of the fighter
// template on the pedestal wearing the chooser's current model, two arrows
// that step through the chooser's models, Next and Back. The front end
// draws the 3D view from the picker's camera while it is current.
#include <cstdint>

#include "data/scene.h"
#include "ui/page_factory.h"

namespace game::ui {

class Button;

class ModelPicker final : public UIManager {
public:
    explicit ModelPicker(DescriptionSelector* selector);

    bool confirmed = false;  // Next was pressed; the chooser reads and clears it
    bool fresh = false;      // the preview was rebuilt; the front end reads and clears it
    DescriptionSelector* selector = nullptr;  // not owned: the chooser owns the picker
    Button* name_label = nullptr;

    void setup_controls(AppManager& manager) override;
    void deactivated(AppManager& manager) override;

    // The scene objects, while they live (looked up by handle: scripts may
    // destroy them).
    GameObject* environment(World& world) const;
    GameObject* pedestal(World& world) const;
    GameObject* camera(World& world) const;
    GameObject* preview(World& world) const;

    // The chooser's model at its index clamped to the models; none without.
    qb::ObjectRef model() const;
    void update_model(AppManager& manager);
    // The preview's creature model: the first child of its first
    // "CreatureModel" child that has children.
    static GameObject* robot_model(const GameObject* robot);
    // The preview's first child with pilot data.
    static GameObject* robot_pilot(const GameObject* robot);

private:
    void step(AppManager& manager, int by);

    std::uint32_t environment_ = 0, pedestal_ = 0, camera_ = 0, preview_ = 0, fighter_template_ = 0;
};

}  // namespace game::ui
