// A fighter run by its own compiled behavior through world ticks: the
// creature tick moves it and pulses its brain, which calls the movement
// natives.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "game/world/brain.h"
#include "game/world/world.h"
#include "testkit/fighter_builders.h"
#include "testkit/game_builders.h"
#include "testkit/game_scripts.h"

namespace {

std::string runner(const std::string& call) {
    return "class Runner QRV2Fighter\nbehavior Run\nstate Main\n  while (1) {\n    " + call +
           ";\n    exEndFrame();\n  }\nend\n";
}

// Default stats, creature rate 20, the brain attached as fighter set-up
// does (rate 0: only the creature tick pulses it), a flat floor at y = 0.
// Each call from rest adds a tenth of the target speed until it holds
// there; the two start pulses call too.
void expect_build_up(const std::string& call, float target) {
    testkit::SampleData d;
    testkit::add_registry_interface(d.builder());
    testkit::add_script_class(d.builder(), runner(call));
    testkit::FighterRecord record;
    record.creature.rate = 20;
    record.stats = testkit::default_stats_record();
    d.fighter("Bot", record);
    testkit::GameWorld world({{"Game", d.bytes()}});
    game::World& w = *world;
    testkit::flat_floor(w);

    w.instantiate_file("Game");
    const std::vector<game::GameObject*> fighters = w.fighters();
    ASSERT_EQ(fighters.size(), 1u);
    game::GameObject* bot = w.copy_tree(*fighters[0], true);
    w.scene_roots.push_back(bot);
    game::Brain* brain = w.attach_brain(bot, w.data.find("Class", "Runner"), "Main");
    ASSERT_TRUE(brain);
    brain->rate = 0;
    w.start_brain(brain);
    ASSERT_TRUE(w.script_errors.empty()) << w.script_errors.front();
    EXPECT_TRUE(w.missing_natives.empty());
    const float step = target * 0.1f;
    // The start pulses reach the call once (the first pulse enters the
    // state, the second runs to the end of the frame).
    EXPECT_NEAR(bot->momentum[2], step, 1e-6f);
    w.register_temporals();
    ASSERT_TRUE(bot->fighter_ready);

    float last = bot->momentum[2];
    const int ticks = 20;
    for (int t = 0; t < ticks; ++t) {
        w.tick(20);
        ASSERT_TRUE(w.script_errors.empty()) << w.script_errors.front();
        EXPECT_EQ(bot->local.m[10], 0.0f);
        const float speed = bot->momentum[2];
        if (last < target - 1e-5f)
            EXPECT_NEAR(speed - last, step, 1e-5f) << t;
        else
            EXPECT_EQ(speed, target) << t;
        last = speed;
    }
    EXPECT_EQ(bot->tick_count, std::uint32_t(ticks));
    EXPECT_EQ(bot->momentum[2], target);
    EXPECT_GT(bot->local.m[11], target * 10);
}

TEST(FighterScript, WalkingBuildsUpToTheWalkSpeed) { expect_build_up("WalkStandard(maWalkingForward)", 1.45f); }

// The byte argument comes packed, so the speed scale arrives at offset 5.
TEST(FighterScript, RunningBuildsUpToTheRunSpeed) { expect_build_up("RunStandard(maRunning, 1.0)", 2.6f); }

}  // namespace
