/*
 * Reads renderer options from a map of settings, saves them back, finds them by key and applies a
 * new choice to the options in force. Resolution and bit depth stay as start() read them, while
 * apply() takes over other options and raises a serial number.
 */
#include "render/render_options.h"

#include <gtest/gtest.h>

#include <map>
#include <string>


namespace {

using render::RenderOptions;
using Settings = std::map<std::string, std::string>;

TEST(RenderOptions, ReadFromTheSettingsAndSaved) {
    // Fields that a case does not name keep their defaults, so the other compared options are
    // checked as untouched. Text is read as a leading number after any blanks: 720px gives 720, x
    // gives 0, and 99999999999 stops at 2^31 - 1.
    const struct {
        const char* what;
        Settings settings;
        RenderOptions expected;
    } cases[] = {
        {"defaults", {}, {}},
        {"switches off, shadows on",
         {{"Preferences\\Renderer\\Lighting Enabled", "0"}, {"Preferences\\Renderer\\Shadow Type", "2"}},
         {.lighting = 0, .shadow_type = 2}},
        {"an empty value keeps the default, other text reads as a number",
         {{"Preferences\\Renderer\\Resolution X", ""},
          {"Preferences\\Renderer\\Bit Depth", "x"},
          {"Preferences\\Renderer\\Resolution Y", " 720px"}},
         {.resolution_y = 720, .bit_depth = 0}},
        {"numbers past 32 bits saturate",
         {{"Preferences\\Renderer\\Texture Mip Map", "99999999999"}},
         {.mip_map = 2147483647}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RenderOptions o = RenderOptions::from_settings(c.settings);
        EXPECT_EQ(o.lighting, c.expected.lighting);
        EXPECT_EQ(o.shadow_type, c.expected.shadow_type);
        EXPECT_EQ(o.mip_map, c.expected.mip_map);
        EXPECT_EQ(o.resolution_x, c.expected.resolution_x);
        EXPECT_EQ(o.resolution_y, c.expected.resolution_y);
        EXPECT_EQ(o.bit_depth, c.expected.bit_depth);
        Settings saved;
        o.save(saved);
        // Ten entries are written in each case, even when the options are still at their defaults.
        EXPECT_EQ(saved.size(), 10u);
        EXPECT_EQ(RenderOptions::from_settings(saved).shadow_type, o.shadow_type) << "a round trip";
    }
}

TEST(RenderOptions, EachOptionByItsKey) {
    RenderOptions o;
    o.shadow_type = 3;
    ASSERT_NE(o.option("Shadow Type"), nullptr);
    EXPECT_EQ(*o.option("Shadow Type"), 3);
    // The pointer leads to the field itself, not to a copy; an unknown key gives null.
    EXPECT_EQ(o.option("Resolution Y"), &o.resolution_y);
    EXPECT_EQ(o.option("Full Screen"), nullptr);
    EXPECT_EQ(o.option(""), nullptr);
}

TEST(RenderOptions, ApplyingKeepsTheScreenModeAndCountsEachChange) {
    RenderOptions in_force;
    // Both values differ from the ones chosen below, so a screen mode taken over by apply() would
    // show.
    in_force.start({{"Preferences\\Renderer\\Resolution X", "1024"}, {"Preferences\\Renderer\\Bit Depth", "0"}});
    EXPECT_EQ(in_force.resolution_x, 1024);
    EXPECT_EQ(in_force.bit_depth, 0);
    EXPECT_EQ(in_force.serial, 1u);

    RenderOptions chosen;
    chosen.resolution_x = 1280;
    chosen.bit_depth = 1;
    chosen.lighting = 0;
    chosen.high_quality_geometry = 0;
    chosen.mip_map = 3;
    in_force.apply(chosen);
    EXPECT_EQ(in_force.resolution_x, 1024) << "the screen mode stays as the run started";
    EXPECT_EQ(in_force.bit_depth, 0);
    EXPECT_EQ(in_force.lighting, 0);
    EXPECT_EQ(in_force.mip_map, 3);
    // Starting sets the serial to 1 and each apply() adds 1, so two make 3, even with default
    // options.
    in_force.apply({});
    EXPECT_EQ(in_force.serial, 3u) << "every application counts";
}

}  // namespace
