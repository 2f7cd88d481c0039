/*
 * Moves a world forward with tick, pass_scene and tick_gui and checks which clocks advance, which
 * temporals run and what is cleared on the way. The WorldTick fixture builds a world from an empty
 * folder, and its session helper adds sessions with roots of their own. The game scene, the
 * sessions' scenes and the two GUI layers keep separate time, so a test often compares several
 * clocks after one call. A session's scene has to go through scene_genesis before a tick moves it.
 */
#include <gtest/gtest.h>

#include "game/ai/navigation.h"
#include "game/physics/combat.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/session/session_clients.h"
#include "game/session/session_life.h"
#include "game/world/session_records.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "game/world/world.h"
#include "testkit/game_builders.h"

namespace {

using game::GameObject;
using Temporal = game::World::Temporal;

class WorldTick : public ::testing::Test {
protected:
    WorldTick() : world_(testkit::make_world(folder_)), w(*world_) {}

    // The session is shared between the caller and w.sessions and is not started yet; the tests
    // call scene_genesis on its root when they want it to run.
    std::shared_ptr<game::SessionState> session(const char* name) {
        auto s = std::make_shared<game::SessionState>();
        s->root = w.create_child(nullptr, name, "Session");
        w.sessions.push_back(s);
        return s;
    }

    // Members are initialized in this order: the folder must exist before make_world reads it, and
    // w can be bound only once world_ holds the world. Destruction runs backwards, so the folder
    // outlives the world.
    testkit::GameFolder folder_;
    std::unique_ptr<game::World> world_;
    game::World& w;
};

TEST_F(WorldTick, ATickAdvancesTheFrameAndTheGameScene) {
    w.instances[1234] = "CObject::CVector";
    // The id 99 has no entry in instances; the tick must empty both containers all the same.
    w.closed_instances = {1234, 99};
    w.tick(20);
    EXPECT_EQ(w.frame, 1u);
    EXPECT_EQ(w.step_ms, 20u);
    EXPECT_EQ(w.scene_ms, 20u);
    EXPECT_TRUE(w.instances.empty());
    EXPECT_TRUE(w.closed_instances.empty());
    w.tick(35);
    EXPECT_EQ(w.frame, 2u);
    EXPECT_EQ(w.step_ms, 35u);
    EXPECT_EQ(w.scene_ms, 55u);
    // The world's own input history job samples every 16 ms.
    EXPECT_EQ(w.input_ticks, 3u);
}

TEST_F(WorldTick, TrackedObjectsRememberWhereTheyWere) {
    GameObject* moving = w.create_child(nullptr, "Moving", "Actor");
    GameObject* hidden = w.create_child(nullptr, "Hidden", "Actor");
    GameObject* gone = w.create_child(nullptr, "Gone", "Actor");
    // Elements 9 to 11 of a transform are its translation, so this places the object at x = 4.
    moving->local.m[9] = 4.0f;
    hidden->set_inactive(true);
    w.tracked_objects = {moving, hidden, gone};
    w.clean_later(gone);
    w.tick(20);
    EXPECT_EQ(moving->last_position, (game::Vec3{4.0f, 0.0f, 0.0f}));
    // The inactive object and the one queued by clean_later both drop out of the set during the
    // tick.
    EXPECT_EQ(w.tracked_objects, (std::set<GameObject*>{moving}));
}

TEST_F(WorldTick, SessionsRunTheirOwnScenesAndStayCurrent) {
    auto running = session("Running");
    auto unstarted = session("Unstarted");
    auto ended = session("Ended");
    ended->ended = true;
    w.scene_genesis(running->root);
    w.scene_genesis(ended->root);
    w.current_session = running;
    GameObject* monitor = w.create_child(nullptr, "M", "Physics\\MomentumMonitor");
    int samples = 0;
    w.simple_physics->on_sample = [&](GameObject*) { ++samples; };
    // The same monitor is hung into all three scenes with a 20 ms period, so the sample count
    // tells how many scenes ran: only the started session that has not ended adds one.
    for (const auto& s : {running, unstarted, ended})
        w.add_temporal(20, {Temporal::kMonitor, monitor->handle, nullptr}, s->root);
    w.tick(20);
    EXPECT_EQ(samples, 1);
    // The current session's clock is still the one in use when tick returns. The session that
    // never had its scene_genesis stays at 0.
    EXPECT_EQ(w.clock_in_use, running->root);
    EXPECT_EQ(w.scene_ms, 20u);
    EXPECT_EQ(w.clock_ms(nullptr), 20u);
    EXPECT_EQ(w.clock_ms(unstarted->root), 0u);
}

TEST_F(WorldTick, AReplayedSessionsPassConsumesTheSeek) {
    auto replay = session("Replay");
    replay->replaying = true;
    w.scene_genesis(replay->root);
    w.seek_ms = 500;
    w.time_scale = 2.0f;
    w.pass_scene(replay->root, 20);
    EXPECT_EQ(w.seek_ms, 0.0);
    EXPECT_EQ(w.scene_clock(replay->root).carry, 0.0);  // not a temporal master

    game::World::SceneClock& c = w.scene_clock(replay->root);
    c.temporal_master = true;
    // The first pass has used up the seek, so it is set again. As a temporal master the clock now
    // takes time_scale 2.0 as its target speed, even in a pass of 0 ms.
    w.seek_ms = 500;
    w.pass_scene(replay->root, 0);
    EXPECT_EQ(c.target_speed, 2.0);
    EXPECT_EQ(c.speed_change, 9999.0);
    EXPECT_EQ(w.seek_ms, 0.0);
}

TEST_F(WorldTick, GuiLayersTickOnTheirOwnTime) {
    GameObject* menu = w.create_child(nullptr, "Menu", "UIManager");
    menu->gui = true;
    GameObject* creature = w.create_child(menu, "Preview", "Actor\\Creature");
    w.add_temporal(16, {Temporal::kCreature, creature->handle, nullptr});
    // Layer 1 goes with GUI index 0: tick_gui(0, 40) below runs this set, and tick_gui(1, 40)
    // leaves it alone.
    ASSERT_EQ(w.temporal_sets.back().layer, 1);
    w.tick_gui(0, 40);
    // A 16 ms period fits twice into 40 ms, at 16 and at 32.
    EXPECT_EQ(creature->tick_count, 2u);
    EXPECT_EQ(w.gui_ms[0], 40u);
    EXPECT_EQ(w.gui_ms[1], 0u);
    EXPECT_EQ(w.gui_real_ms[0], 20u);  // the frame count during the GUI tick
    EXPECT_FALSE(w.in_gui_tick);
    w.tick_gui(1, 40);
    EXPECT_EQ(creature->tick_count, 2u);
    EXPECT_EQ(w.scene_ms, 0u);
}

TEST_F(WorldTick, GuiSceneViewsAreTheTwoRunTimeScenes) {
    EXPECT_EQ(w.gui_scene_view(w.create("GUIScene", "Scene")), 0);
    EXPECT_EQ(w.gui_scene_view(w.create("GUIViewerScene", "Scene")), 1);
    EXPECT_EQ(w.gui_scene_view(w.create("Scene", "Scene")), -1);
    EXPECT_EQ(w.gui_scene_view(nullptr), -1);
    testkit::SampleData d;
    d.object("GUIScene", "Scene");
    testkit::GameFolder folder;
    folder.add("G", d);
    auto world = testkit::make_world(folder);
    // The name and class are those of the first case, but this object was read from a file, so
    // name and class alone do not make a GUI scene.
    EXPECT_EQ(world->gui_scene_view(world->instantiate_file("G")), -1);
}

}  // namespace
