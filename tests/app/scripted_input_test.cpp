/*
 * Feeds short switch texts to the scripted-input parsers and compares the results with literal
 * values, bad entries included, so a change of grammar shows up here. Mouse and hold texts go one
 * step further: the parsed list is handed to headless_keys or apply_hold together with a frame.
 * StepClock is driven by a table with a fresh clock for each case, because what it carries over
 * depends on the earlier calls.
 */
#include <gtest/gtest.h>

#include "app/front_end.h"
#include "app/scripted_input.h"

namespace {

using app::MouseStep;

TEST(ScriptedInput, MouseGrammar) {
    // Three pieces leave no step: the unknown word, the empty piece and "0.5@2", a position with
    // one coordinate. The typed character and the wheel amount sit where a move keeps its first
    // coordinate.
    const std::vector<MouseStep> steps =
        app::parse_mouse("0.5,0.25@0;down@3;up@4;key@5;esc@6;char x@10;wheel -2@11;bogus@1;;0.5@2");
    const std::vector<MouseStep> expected = {
        {0, MouseStep::kMove, 0.5f, 0.25f}, {3, MouseStep::kDown, 0, 0},  {4, MouseStep::kUp, 0, 0},
        {5, MouseStep::kEnter, 0, 0},       {6, MouseStep::kEscape, 0, 0}, {10, MouseStep::kChar, 'x', 0},
        {11, MouseStep::kWheel, -2, 0},
    };
    EXPECT_EQ(steps, expected);
}

TEST(ScriptedInput, HeadlessTakesOnlyKeys) {
    const auto steps = app::parse_mouse("0.5,0.25@0;down@0;up@0;char x@10;key@10;wheel 1@10");
    EXPECT_TRUE(app::headless_keys(steps, 0).empty());
    const auto keys = app::headless_keys(steps, 10);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].code, 'x');
    EXPECT_EQ(keys[0].text, "x");
    EXPECT_EQ(keys[1].code, 13);
    EXPECT_EQ(keys[1].text, "");
}

TEST(ScriptedInput, HoldGrammar) {
    // Names match by case, so "Jump" is dropped like "fly", and "duck@3" fails for want of an end
    // frame. Both ends of a range are held: 5-5 is one frame, 0-10 is eleven.
    const auto ranges = app::parse_hold("jump@5-5,Jump@1-2,fly@1-2,left_punch@0-10,duck@3");
    ASSERT_EQ(ranges.size(), 2u);
    for (int f = 0; f < 12; ++f) {
        game::Input in;
        app::apply_hold(ranges, f, in);
        EXPECT_EQ(in[game::Input::kJump], f == 5) << f;
        EXPECT_EQ(in[game::Input::kLeftPunch], f <= 10) << f;
        EXPECT_FALSE(in[game::Input::kDuck]);
    }
}

TEST(ScriptedInput, PlaceGrammar) {
    std::vector<std::string> warnings;
    // RobotD has no "@frame" and is dropped silently, like "bogus".
    const auto places = app::parse_place("RobotA:1,2.5,-3@10;bogus;RobotB:nan,0,0@1;RobotC:0,inf,0@2;RobotD:0,0,0", &warnings);
    ASSERT_EQ(places.size(), 1u);
    EXPECT_EQ(places[0].name, "RobotA");
    EXPECT_EQ(places[0].x, 1.0f);
    EXPECT_EQ(places[0].y, 2.5f);
    EXPECT_EQ(places[0].z, -3.0f);
    EXPECT_EQ(places[0].frame, 10);
    EXPECT_EQ(warnings.size(), 2u) << "one for each entry that is not finite, none for one that does not read";
    EXPECT_TRUE(app::parse_place("").empty());
}

struct ClockCase {
    const char* what;
    std::vector<double> elapsed;
    std::vector<std::uint32_t> steps;
    double carried;
};

// The test drivers' switches, as each driver reads them.
TEST(ScriptedInput, TestDriverGrammars) {
    using app::NetTestStep;
    EXPECT_EQ(app::parse_net_test("tab@3;vote@120:RobotB:kick;no frame;admin:pw@9;@5;tab@x"),
              (std::vector<NetTestStep>{{"tab", 3, ""},
                                        {"vote", 120, "RobotB:kick"},
                                        {"admin:pw", 9, "pw@9"},  // the first ":" starts the argument
                                        {"", 5, ""},
                                        {"tab", 0, ""}}));
    EXPECT_TRUE(app::parse_net_test("").empty());

    EXPECT_EQ(app::parse_ko("auto"), (app::KoSwitch{true, 150, {}}));
    EXPECT_EQ(app::parse_ko("auto:25"), (app::KoSwitch{true, 25, {}}));
    EXPECT_EQ(app::parse_ko("autox"), (app::KoSwitch{true, 150, {}}));
    // The list ends at the first piece that is not a number, so 90 is lost behind the x.
    EXPECT_EQ(app::parse_ko("12,40,x,90"), (app::KoSwitch{false, 150, {12, 40}}));
    EXPECT_EQ(app::parse_ko("-5,7"), (app::KoSwitch{}));

    EXPECT_EQ(app::parse_help_cycle("100,250"), (std::pair{100, 250}));
    EXPECT_EQ(app::parse_help_cycle("100"), std::nullopt);
    EXPECT_EQ(app::parse_help_cycle(nullptr), std::nullopt);

    EXPECT_TRUE(app::shot_listed("1,60", 60));
    EXPECT_TRUE(app::shot_listed("5", 5));
    EXPECT_FALSE(app::shot_listed("15,600", 60));
    EXPECT_FALSE(app::shot_listed(nullptr, 0));
}

TEST(StepClock, Table) {
    // The stall returns 2000 and drops the other 3000 ms, or the next 10 ms would not return 0. In
    // the last case 0.5 is carried, 0.5 + 19.6 = 20.1 gives another 20, and 0.1 stays.
    const std::vector<ClockCase> cases = {
        {"19 ms only sleeps", {19.0}, {0}, 19.0},
        {"20.7 ms steps 20 and carries 0.7", {20.7}, {20}, 0.7},
        {"a 5 s stall steps 2000 once", {5000.0, 10.0}, {2000, 0}, 10.0},
        {"carried fractions add up", {20.5, 19.6}, {20, 20}, 0.1},
    };
    for (const ClockCase& k : cases) {
        SCOPED_TRACE(k.what);
        app::StepClock clock;
        std::vector<std::uint32_t> got;
        for (double e : k.elapsed) got.push_back(clock.advance(e));
        EXPECT_EQ(got, k.steps);
        EXPECT_NEAR(clock.carried(), k.carried, 1e-9);
    }
}

}  // namespace
