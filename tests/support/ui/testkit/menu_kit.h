#pragma once
// Worlds for menu tests: a GUI objects file ("QRVTKGUI") with the menus'
// pages and the fixed GUI objects, casts and session masters, and a probe
// script on every visual that writes the GUI events it hears into the
// world's script lines ("VE.START: enter"). The transition object
// "V.MainDoors" runs the probe too and answers "busy" as often as asked.
//
//   testkit::MenuWorld m({.transition_busy = 2});
//   game::ui::AppManager apps(*m);
//   apps.transition = m.doors();
//   ... apps.update() ...
//   EXPECT_EQ(m.take(), (Lines{"V.MainDoors: start", ...}));
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "authoring/game/fighter_records.h"
#include "authoring/game/menu_records.h"
#include "game/world/world.h"
#include "render/render_options.h"
#include "testkit/game_builders.h"

namespace game::ui {
class AppManager;
}

namespace testkit {

struct MasterSetup {
    std::string name;
    std::vector<std::string> casts{};  // names of the casts it is a member of
    bool locked = false;
    bool shown_when_locked = false;
    std::vector<std::string> required{};  // casts its match requires
    // Descriptions of other classes (MenuSetup::descriptions) also use these.
    std::string class_path = "Description\\SessionMaster";
    bool available = true;
    float order = 0.0f;
    bool is_default = false;
    std::string description{};  // a "Value\String" child "Description" when not empty
    std::string matches{};      // a "Value\String" child "Matches" when not empty
    // A "Description\FighterModelDescription" of the fighter description of
    // this name (listed earlier), referring to an object of its own (of
    // mesh_class) named name + " Mesh" when with_mesh is set.
    std::string model_of{};
    bool with_mesh = false;
    std::string mesh_class = "FighterModel";
    // A session modifier description that refers to a "SessionModifier"
    // object (name + " Modifier") that is a member of these casts, as a
    // session's requirements count them.
    std::vector<std::string> provides{};
    // A "Description\Pilot": the pilot of this name that it refers to.
    std::optional<authoring::PilotRecord> pilot{};
};

struct MenuSetup {
    bool gui_file = true;
    // The sample game's own GUI file (its pages' panels and art, its
    // main-menu buttons' script) in place of the made one.
    bool sample_gui = false;
    // The pages besides the standard ones; "F.Test" has START at (0.1, 0.1,
    // 0.2 wide, 0.1 high) and OTHER over START's right half, and BARE with
    // no display area.
    std::vector<authoring::GuiPage> pages{};
    bool probes = true;  // every visual runs the probe
    // "Value\String" roots of the GUI file: names that redirect to others.
    std::vector<std::string> aliases{};
    // Roots of the GUI file whose child list claims more bytes than it holds.
    std::vector<std::string> unreadable{};
    // A transition object that answers busy this many times (its INT value
    // "Busy", which tests may set again).
    std::optional<int> transition_busy{};
    std::vector<std::string> casts{};  // "Description\Cast" objects
    // Casts that are members of casts above (e.g. of "OptionalSessionModifier").
    std::vector<MasterSetup> member_casts{};
    std::vector<MasterSetup> masters{};
    // Any descriptions, each of its own class path: pilots, fighters,
    // session modifiers (members of the casts above), arenas.
    std::vector<MasterSetup> descriptions{};
    // A "LoadScene" file with the model picker's environment (a pedestal
    // "RobotPedistal" and a camera "EnvironmentCamera") and the
    // "FighterTemplate".
    bool load_scene = false;
};

// The probe's source: it records "enter", "leave", "select", "start",
// "completed" and "busy" for the events it hears.
std::string menu_probe_source();

class MenuWorld {
public:
    explicit MenuWorld(const MenuSetup& setup = {});
    ~MenuWorld();

    game::World& operator*() const { return *world_; }
    game::World* operator->() const { return world_.get(); }
    // A session master or cast by name.
    qb::ObjectRef object(const std::string& name) const;
    // The transition object, copied into the world and entered, as the front
    // end does; null without one.
    game::GameObject* doors();
    // Sets how often the transition object answers busy from now on.
    void set_busy(int times);
    // The script lines written since the last call.
    std::vector<std::string> take();

private:
    GameFolder folder_;
    std::unique_ptr<game::World> world_;
    std::size_t taken_ = 0;
    game::GameObject* doors_ = nullptr;
};

// The menus' way to the renderer's options, as the front end gives it: the
// options in force are `in_force`, started from the world's settings, and
// what the menus apply comes from the settings.
void wire_render_options(game::ui::AppManager& apps, render::RenderOptions& in_force);

}  // namespace testkit
