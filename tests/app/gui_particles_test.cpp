// The GUI scene's particle filter: only what lies under a GUI-layer root of
// the asked layer, so the game's sparks and trailers are never drawn a second
// time through the GUI camera.
#include "app/gui_particles.h"

#include <gtest/gtest.h>

namespace {

TEST(GuiParticles, OnlyObjectsUnderARootOfTheLayer) {
    game::GameObject gui0, gui1, game_root, spark, menu_light;
    gui0.gui = true;
    gui1.gui = true;
    gui1.gui_layer = 1;
    spark.parent = &game_root;
    menu_light.parent = &gui0;
    const struct {
        const char* name;
        const game::GameObject* object;
        int layer;
        bool accepted;
    } cases[] = {
        {"a GUI root of layer 0", &gui0, 0, true},
        {"below a GUI root of layer 0", &menu_light, 0, true},
        {"the picker's layer asked for layer 0", &gui1, 0, false},
        {"the picker's layer", &gui1, 1, true},
        {"a game scene's spark", &spark, 0, false},
        {"no object", nullptr, 0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(app::on_gui_layer(c.object, c.layer), c.accepted) << c.name;
}

}  // namespace
