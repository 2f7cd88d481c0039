/*
 * Lets the player leaf through a chooser's models with a preview robot on a pedestal.
 * setup_controls builds the buttons, the environment and a robot template, then calls
 * update_model, which step calls again after each change of index; deactivated releases the scene
 * objects. The list and the index live in the chooser, so the picked model stays there when the
 * page closes, and confirmed tells whether Next or Back closed it. World objects are kept as
 * handles, with 0 for none, and looked up at each use.
 */
#include "ui/pages/model_picker.h"

#include <algorithm>

#include "game/session/session_life.h"
#include "game/world/references.h"
#include "game/world/world.h"
#include "ui/app_manager.h"
#include "ui/buttons.h"

namespace game::ui {

namespace {

// The first child of that name, else the first descendant of that name
// below each child in turn, depth first.
GameObject* find_below(GameObject* root, const std::string& name) {
    if (!root) return nullptr;
    for (GameObject* c : root->children)
        if (c->name == name) return c;
    for (GameObject* c : root->children)
        if (GameObject* found = descendant_named(c, name)) return found;
    return nullptr;
}

GameObject* live(World& world, std::uint32_t handle) { return handle ? world.object(handle) : nullptr; }

std::uint32_t handle_of(const GameObject* o) { return o ? o->handle : 0; }

}  // namespace

ModelPicker::ModelPicker(DescriptionSelector* selector)
    : UIManager("ChooseFighterModelPicker", "LoadFrame"), selector(selector) {
    discardable = false;
    shows_frame = false;
    shows_backdrop = false;
}

GameObject* ModelPicker::environment(World& world) const { return live(world, environment_); }
GameObject* ModelPicker::pedestal(World& world) const { return live(world, pedestal_); }
GameObject* ModelPicker::camera(World& world) const { return live(world, camera_); }
GameObject* ModelPicker::preview(World& world) const { return live(world, preview_); }

void ModelPicker::setup_controls(AppManager& m) {
    confirmed = false;
    Ctl* frame = gui->place(marker(m, "LoadFrame"));
    const auto add = [&](const std::string& label, std::array<float, 4> anchor) {
        auto* b = frame->add<Button>(label, Button::Push);
        b->anchor = anchor;
        return b;
    };
    // This button has no click action: update_model writes the model's name on it, so it has to
    // exist before that call.
    name_label = add("", {0.05f, 0, 0.95f, 0.3f});
    Button* previous = add("", {0.25f, 0.35f, 0.45f, 0.65f});
    previous->icon = gui->image("VCRFastBackward");
    previous->on_click = [this, &m] { step(m, -1); };
    Button* next_model = add("", {0.55f, 0.35f, 0.75f, 0.65f});
    next_model->icon = gui->image("VCRFastForward");
    next_model->on_click = [this, &m] { step(m, 1); };
    Button* back = add("Back", {0.05f, 0.7f, 0.45f, 1.0f});
    back->hotkeys = {27};
    back->on_click = [this, &m] {
        confirmed = false;
        m.set_last();
    };
    Button* next = add("Next", {0.55f, 0.7f, 0.95f, 1.0f});
    next->hotkeys = {13};
    next->on_click = [this, &m] {
        confirmed = true;
        m.set_last();
    };

    World& world = m.world;
    // Without an environment there is no pedestal, and update_model then changes the name but
    // builds no robot.
    GameObject* env = m.construct("LoadScene\\ChooseFighterModelPickerEnvironment");
    environment_ = handle_of(env);
    pedestal_ = camera_ = 0;
    if (env) {
        // The second GUI layer: the front end ticks it only while the
        // picker is shown.
        env->gui = true;
        env->gui_layer = 1;
        world.enter_scene(env);
        pedestal_ = handle_of(find_below(env, "RobotPedistal"));
        camera_ = handle_of(find_below(env, "EnvironmentCamera"));
    }
    // The template itself is not entered into the scene; each preview is a fresh copy of it.
    fighter_template_ = handle_of(m.construct("LoadScene\\FighterTemplate"));
    // Cleared first, so that update_model does not try to remove a preview from an earlier visit.
    preview_ = 0;
    update_model(m);
    gui->layout();
}

void ModelPicker::deactivated(AppManager& m) {
    World& world = m.world;
    // The preview hangs under the environment and goes with it.
    if (GameObject* env = environment(world)) world.clean_later(env);
    if (GameObject* t = live(world, fighter_template_)) world.clean_later(t);
    environment_ = pedestal_ = camera_ = preview_ = fighter_template_ = 0;
    name_label = nullptr;
}

qb::ObjectRef ModelPicker::model() const {
    if (!selector || selector->models.empty()) return {};
    // The empty list was ruled out above, so last is at least 0 and the clamp has a valid range.
    // With 3 models an index of 7 shows model 2.
    const std::int32_t last = std::int32_t(selector->models.size()) - 1;
    return selector->models[std::size_t(std::clamp(selector->model_index, 0, last))];
}

void ModelPicker::step(AppManager& m, int by) {
    if (!selector || selector->models.empty()) return;
    // With 3 models, index 0 and by -1 give (0 + 3 - 1) % 3 = 2, so stepping wraps round. Adding n
    // is needed because % keeps the sign of a negative index.
    const std::int64_t n = std::int64_t(selector->models.size());
    // Taken modulo n first: an index left out of range by the chooser
    // still lands on a model.
    const std::int64_t i = ((std::int64_t(selector->model_index) % n) + n + by) % n;
    selector->model_index = std::int32_t(i);
    update_model(m);
}

void ModelPicker::update_model(AppManager& m) {
    World& world = m.world;
    fresh = true;
    if (GameObject* old = preview(world)) world.clean_later(old);
    // Reset before the early returns below, so the old robot is not taken for the current preview
    // when no new one is built.
    preview_ = 0;
    const qb::ObjectRef shown = model();
    if (name_label) name_label->label = shown ? shown.info().name : std::string();
    GameObject* base = live(world, fighter_template_);
    GameObject* stand = pedestal(world);
    if (!base || !stand) return;
    GameObject* robot = world.copy_tree(*base, false);
    if (!robot) return;
    if (m.chosen_pilot)
        if (GameObject* pilot = world.global_object(m.chosen_pilot))
            if (GameObject* resource = new_resource(world, pilot, qb::Guid{})) reparent(world, robot, resource);
    // Made even when no model is shown; robot_model passes over it while it has no children.
    GameObject* creature_model = world.create_child(robot, "CreatureModel", "CreatureModel");
    if (shown) {
        // Only the first reference is used, and it is copied so that the shared global object
        // itself stays out of the preview.
        const std::vector<qb::ObjectRef> refs = passive_references(world.data, shown);
        if (!refs.empty())
            if (GameObject* source = world.global_object(refs.front())) {
                GameObject* copy = world.copy_tree(*source, false);
                reparent(world, creature_model, copy);
                world.setup_creature_model(creature_model, robot, {copy});
            }
    }
    reparent(world, stand, robot);
    world.enter_scene(robot);
    preview_ = robot->handle;
}

// Relies on the tree that update_model builds, where the model hangs as first child under the
// CreatureModel node.
GameObject* ModelPicker::robot_model(const GameObject* robot) {
    if (!robot) return nullptr;
    for (GameObject* c : robot->children)
        if (c->class_path == "CreatureModel" && !c->children.empty()) return c->children.front();
    return nullptr;
}

// Gives the first direct child whose pilot field is set, or null when the robot has none.
GameObject* ModelPicker::robot_pilot(const GameObject* robot) {
    if (!robot) return nullptr;
    for (GameObject* c : robot->children)
        if (c->pilot) return c;
    return nullptr;
}

}  // namespace game::ui
