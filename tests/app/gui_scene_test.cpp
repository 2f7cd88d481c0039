// The GUI scene: its filter of GUI layers, and in screenshot runs of the
// sample's main menu the listing of its objects (TARNEK_LIST_GUI, one
// frame) and what TARNEK_SKIP_ACTOR leaves out of it and of the picture.
#include "app/gui_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "game/world/game_object.h"
#include "testkit/temp_dir.h"

#include "screenshot_runs.h"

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

// The "[gui]" lines of a run's standard error.
std::vector<std::string> listing(const std::filesystem::path& folder) {
    std::vector<std::string> lines;
    std::istringstream err(testkit::read_text(folder / "err"));
    for (std::string line; std::getline(err, line);)
        if (line.rfind("[gui] ", 0) == 0) lines.push_back(line);
    return lines;
}

bool listed(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& line : lines)
        if (line.rfind(start, 0) == 0) return true;
    return false;
}

// The main menu at frame 12, listed at frame 10 only: the fixed GUI objects,
// the meshes of the backdrop and the page's panel, each with its parent
// and where it stands on the screen (fractions, y down). Skipping the
// backdrop takes it and its subtree off the list and out of the picture,
// where the black of the empty GUI scene shows instead.
TEST(GuiScene, TheListingNamesEachObjectOnceAndTheSkipLeavesOutASubtree) {
    testkit::TempDir plain_dir, skip_dir;
    const auto plain = app_test::screenshots(plain_dir.path(), 12, "", "TARNEK_LIST_GUI=10", {12});
    const auto skipped =
        app_test::screenshots(skip_dir.path(), 12, "", "TARNEK_LIST_GUI=10 TARNEK_SKIP_ACTOR=V.Backdrop", {12});
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(skipped.size(), 1u);

    const std::vector<std::string> lines = listing(plain_dir.path());
    for (const char* start :
         {"[gui] V.Environment under - at ", "[gui] V.Backdrop under - at ",
          "[gui] Backdrop Model under V.Backdrop at 0.00 1.00", "[gui] Panel Model under VE.Panel at "})
        EXPECT_TRUE(listed(lines, start)) << start;
    // One frame's listing: no object twice.
    std::vector<std::string> sorted = lines;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());

    const std::vector<std::string> without = listing(skip_dir.path());
    EXPECT_FALSE(listed(without, "[gui] V.Backdrop "));
    EXPECT_FALSE(listed(without, "[gui] Backdrop Model "));
    EXPECT_EQ(without.size(), lines.size() - 3) << "the backdrop, its light area and its model";
    EXPECT_TRUE(listed(without, "[gui] Panel Model under VE.Panel at "));

    // The top left corner shows the backdrop's blue, or black without it.
    const std::uint8_t* corner = plain[0].picture.rgba.data();
    EXPECT_GT(corner[2], corner[0] + 20);
    const std::uint8_t* bare = skipped[0].picture.rgba.data();
    EXPECT_EQ(int(bare[0]) + bare[1] + bare[2], 0);
}

}  // namespace
