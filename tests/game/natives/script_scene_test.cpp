// A headless scene of a few hundred scripted actors runs 3000 ticks with no
// native missing and no script error; the world's census stays flat.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "game/session/session_life.h"
#include "game/world/brain.h"
#include "game/world/world.h"
#include "testkit/command.h"
#include "testkit/game_builders.h"
#include "testkit/game_scripts.h"
#include "testkit/script_native_builders.h"
#include "testkit/session_builders.h"

namespace {

using game::GameObject;

constexpr int kTicks = 3000;

GameObject* named_child(GameObject* root, const std::string& name) {
    for (GameObject* c : root->children)
        if (c->name == name) return c;
    return nullptr;
}

struct ScriptScene : testing::Test {
    ScriptScene() {
        folder.add("Scene", testkit::script_scene({.workers = 200}));
        world = testkit::make_world(folder, game::WorldLimits{});
    }

    // Entered as world_probe enters a file: the root copied and made a
    // scene root, its executors started. The runner is made first from its
    // description by the fighter factory and enters with the scene.
    GameObject* enter(GameObject** runner) {
        game::World& w = *world;
        GameObject* root = w.copy_tree(*w.instantiate_file("Scene"), true);
        GameObject* description = w.global_object(w.data.find("Description\\Creature\\Fighter", "Runner Description"));
        *runner = game::new_resource(w, description, qb::Guid{});
        if (*runner) game::reparent(w, root, *runner);
        w.enter_scene(root);
        return root;
    }

    testkit::GameFolder folder;
    std::unique_ptr<game::World> world;
};

TEST_F(ScriptScene, RunsThreeThousandTicksClean) {
    game::World& w = *world;
    w.floor = [](float, float, float) { return 0.0f; };
    testkit::TestFighterFactory factory(w, true);
    GameObject* runner = nullptr;
    GameObject* root = enter(&runner);
    ASSERT_TRUE(runner);
    EXPECT_EQ(factory.made, std::vector<std::string>{"Runner"});
    ASSERT_TRUE(runner->brain);
    w.set_user_controlled(runner, 0);

    std::string counts_mid;
    float x_at_release = 0, z_at_release = 0;
    for (int t = 0; t < kTicks; ++t) {
        w.input[game::Input::kUp] = t < kTicks / 2;
        w.tick(20);
        if (t == kTicks / 2 - 1) {
            x_at_release = runner->local.m[9];
            z_at_release = runner->local.m[11];
        }
        if (t == kTicks / 3) counts_mid = w.debug_counts();
    }
    ASSERT_TRUE(w.script_errors.empty()) << w.script_errors.front();
    EXPECT_TRUE(w.missing_natives.empty()) << w.missing_natives.begin()->first;
    EXPECT_EQ(w.debug_counts(), counts_mid);

    // The ticker's counter: its first start pulse only enters the state.
    const auto* pulses = w.object_value(root, "Pulses");
    ASSERT_TRUE(pulses);
    EXPECT_EQ(pulses->word, 1u + kTicks);
    const auto* deltas = w.object_value(root, "Deltas");
    const auto* scene_time = w.object_value(root, "SceneTime");
    ASSERT_TRUE(deltas && scene_time);
    EXPECT_EQ(deltas->word, std::uint32_t(kTicks));  // one delta hook call per scene pass
    EXPECT_EQ(scene_time->word, 20u * (kTicks - 1));  // as the last pulse saw it
    for (const char* name : {"Worker0", "Worker199"}) {
        const auto* n = w.object_value(named_child(root, name), "N");
        ASSERT_TRUE(n) << name;
        EXPECT_EQ(n->word, 1u + kTicks) << name;
    }
    const auto* arena = w.object_value(named_child(root, "Arena"), "ArenaPulses");
    ASSERT_TRUE(arena);
    EXPECT_EQ(arena->word, 1u + kTicks);
    // The runner advanced while up was held, on the floor, and stood after.
    EXPECT_GT(z_at_release, 1000.0f);
    EXPECT_LT(runner->local.m[11] - z_at_release, 0.05f * z_at_release);
    EXPECT_EQ(runner->local.m[9], x_at_release);
    EXPECT_EQ(runner->local.m[10], 0.0f);
}

// The same scene, smaller, run by world_probe as a shell would run it.
TEST(ScriptSceneProbe, RunsCleanFromTheShell) {
    const char* dir = std::getenv("TARNEK_TEST_BINARY_DIR");
    if (!dir) GTEST_SKIP() << "run under ctest";
    testkit::GameFolder folder;
    folder.add("Scene", testkit::script_scene({.workers = 20}));
    const std::string tool = std::string(dir) + "/tools/world_probe";
    const auto out = testkit::capture("TARNEK_ADDONS= " + testkit::shell_quote(tool) + " " +
                                      testkit::shell_quote(folder.path().string()) +
                                      " --enter Scene --ticks 3000 --dump");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->find("log: "), std::string::npos) << *out;
    EXPECT_EQ(out->find("missing "), std::string::npos) << *out;
    EXPECT_NE(out->find("objects"), std::string::npos) << *out;
}

}  // namespace
