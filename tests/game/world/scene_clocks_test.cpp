/*
 * Checks how a world keeps separate time for separate scenes, each clock keyed by a scene or
 * session object and the game scene's by null. Making a clock current puts its time into the
 * world's scene_ms; stepping it then turns elapsed milliseconds into scene milliseconds through
 * pause, hold, speed and rate. An ordinary forward step only returns its result, while running
 * backwards or skipping ahead in a replay changes scene_ms directly. The later tests cover which
 * clock an object lives on, swapping and forgetting clocks, starting them, and reading time
 * between steps.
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
using Clock = game::World::SceneClock;

class SceneClocks : public ::testing::Test {
protected:
    SceneClocks() : world_(testkit::make_world(folder_)), w(*world_) {}

    // Steps a clock made current, as a scene pass does.
    std::vector<int> steps(GameObject* key, int count, std::uint32_t ms = 20) {
        // Backward and skipping steps write the world's scene_ms, so the key's clock must be
        // current before it is stepped.
        w.use_clock(key);
        std::vector<int> out;
        double scaled = 0;
        for (int i = 0; i < count; ++i) out.push_back(w.scene_step(w.scene_clock(key), ms, scaled));
        return out;
    }

    // The session's root object doubles as its clock key. The flag marks a replay, whose long
    // steps are cut short.
    GameObject* session(bool replayed = false) {
        GameObject* o = w.create_child(nullptr, "Session", "Session");
        auto s = std::make_shared<game::SessionState>();
        s->root = o;
        s->replaying = replayed;
        w.sessions.push_back(s);
        return o;
    }

    // Declaration order matters: the world is built from the folder and w binds to the world, so
    // neither can move above what it uses.
    testkit::GameFolder folder_;
    std::unique_ptr<game::World> world_;
    game::World& w;
};

TEST_F(SceneClocks, RatesScaleTheStepAndKeepTheFraction) {
    struct Case {
        double rate;
        std::vector<int> expected;
    };
    // At 0.33 a 20 ms step is worth 6.6 ms. The whole part is returned and the rest carried: 6.6
    // gives 6, 0.6 + 6.6 = 7.2 gives 7, then 6.8 gives 6, 7.4 gives 7 and 7.0 gives 7, together
    // the exact 33 ms.
    const Case cases[] = {
        {1.0, {20, 20, 20}},
        {0.5, {10, 10, 10}},
        {0.3, {6, 6, 6, 6, 6}},
        {0.33, {6, 7, 6, 7, 7}},
        {2.0, {40, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        GameObject* key = w.create_child(nullptr, "K", "Scene");
        w.scene_clock(key).rate = c.rate;
        EXPECT_EQ(steps(key, int(c.expected.size())), c.expected);
        // Only a part of a millisecond may stay behind; a whole one left here would be time the
        // scene lost.
        EXPECT_LT(w.scene_clock(key).fraction, 1.0f);
    }
}

TEST_F(SceneClocks, PausingStopsOnlyPausableClocks) {
    GameObject* key = w.create_child(nullptr, "Pausable", "Scene");
    GameObject* exempt = w.create_child(nullptr, "Exempt", "Scene");
    w.scene_clock(key).pausable = true;
    w.scene_clock(exempt).pausable = true;
    // An exempt clock runs on through the pause although it is pausable; the game scene's clock
    // runs on because it was never marked pausable.
    w.scene_clock(exempt).pause_exempt = true;
    w.paused = true;
    EXPECT_EQ(steps(key, 1), std::vector<int>{0});
    EXPECT_EQ(steps(exempt, 1), std::vector<int>{20});
    EXPECT_EQ(steps(nullptr, 1), std::vector<int>{20});
}

TEST_F(SceneClocks, ATemporalMasterHoldsGlidesAndPasses) {
    GameObject* key = w.create_child(nullptr, "Master", "Scene");
    Clock& c = w.scene_clock(key);
    c.temporal_master = true;
    c.running = true;
    c.hold_ms = 50;
    // The hold uses up 50 of the 60 ms: two full steps, then half of the third, whose other 10 ms
    // get through.
    EXPECT_EQ(steps(key, 3), (std::vector<int>{0, 0, 10}));

    // A negative hold has no end by itself; only time handed over in pass_ms gets through, and it
    // is used up by the step that takes it.
    c.hold_ms = -1;
    EXPECT_EQ(steps(key, 2), (std::vector<int>{0, 0}));
    c.pass_ms = 30;
    EXPECT_EQ(steps(key, 2), (std::vector<int>{30, 0}));
    c.hold_ms = 0;

    // Speed glides towards its target by speed_change per step millisecond.
    c.target_speed = 0.5;
    // Each 20 ms step moves the speed by 0.2, from 1.0 to 0.8 to 0.6. The next change would reach
    // 0.4, but the glide stops at the target, so the last two steps give 0.5 * 20 = 10.
    c.speed_change = 0.01;
    EXPECT_EQ(steps(key, 1), std::vector<int>{16});  // speed 0.8
    EXPECT_EQ(steps(key, 1), std::vector<int>{12});  // 0.6 (with the carry)
    EXPECT_EQ(steps(key, 2), (std::vector<int>{10, 10}));

    // A master that is not running moves only by passed time.
    c.running = false;
    c.pass_ms = 5;
    EXPECT_EQ(steps(key, 2), (std::vector<int>{5, 0}));
}

TEST_F(SceneClocks, ANegativeRateRunsTimeBackNeverBelowZero) {
    GameObject* key = w.create_child(nullptr, "Back", "Scene");
    w.use_clock(key);
    w.scene_ms = 50;
    const std::size_t set = w.temporal_set(16, 0, key);
    // A due time far ahead would leave the set idle after time runs back. The step pulls it in to
    // 32, the first multiple of its 16 ms period past the new time of 30.
    w.temporal_sets[set].due = 400;
    GameObject* creature = w.create_child(nullptr, "C", "Actor\\Creature");
    creature->ai_stamps = {45, 10, 60};
    w.scene_clocks[nullptr];  // the game scene's clock exists too
    w.scene_clock(key).rate = -1.0;
    double scaled = 0;
    EXPECT_EQ(w.scene_step(w.scene_clock(key), 20, scaled), 0);
    EXPECT_EQ(w.scene_ms, 30u);
    EXPECT_EQ(w.temporal_sets[set].due, 32u);
    // 30 - 40 would be negative, and scene_ms is unsigned, so the time has to stop at 0 instead of
    // wrapping.
    EXPECT_EQ(w.scene_step(w.scene_clock(key), 40, scaled), 0);
    EXPECT_EQ(w.scene_ms, 0u);
    // The creature lives on the game scene's clock: its stamps stay.
    EXPECT_EQ(creature->ai_stamps[0], 45u);
}

TEST_F(SceneClocks, AReplayThatJumpsSkipsTheExcess) {
    GameObject* key = session(true);
    w.use_clock(key);
    double scaled = 0;
    // Of the 5000 ms only 2000 are returned to be played; the other 3000 go straight onto
    // scene_ms. A live session gets the whole step.
    EXPECT_EQ(w.scene_step(w.scene_clock(key), 5000, scaled), 2000);
    EXPECT_EQ(w.scene_ms, 3000u);
    GameObject* live = session(false);
    w.use_clock(live);
    EXPECT_EQ(w.scene_step(w.scene_clock(live), 5000, scaled), 5000);
}

TEST_F(SceneClocks, ClockKeysFollowSessionsAndTheirScenes) {
    GameObject* s = session();
    GameObject* in_session = w.create_child(w.create_child(s, "Mid", "Folder"), "Deep", "Actor");
    GameObject* scene_root = w.create_child(nullptr, "Arena", "Actor");
    GameObject* in_scene = w.create_child(scene_root, "Prop", "Actor");
    GameObject* game_object = w.create_child(nullptr, "Loose", "Actor");
    // The arena is not below the session's root, so this entry is what ties it and its children to
    // the session's clock.
    w.scene_sessions[scene_root] = s;
    EXPECT_EQ(w.clock_key(in_session), s);
    EXPECT_EQ(w.clock_key(in_scene), s);
    EXPECT_EQ(w.clock_key(game_object), nullptr);
    EXPECT_EQ(w.clock_key(nullptr), nullptr);
    EXPECT_EQ(w.scene_session_of(in_scene), s);
    EXPECT_EQ(w.scene_session_of(in_session), nullptr);  // no fall-back to the sessions
}

TEST_F(SceneClocks, SwitchingClocksKeepsEachClocksTime) {
    GameObject* key = w.create_child(nullptr, "K", "Scene");
    w.scene_ms = 100;
    w.use_clock(key);
    EXPECT_EQ(w.scene_ms, 0u);
    // Switching away stored the 100 ms in the game scene's clock. For the clock in use, clock_ms
    // reads the world's live scene_ms instead, as the 7 below shows.
    EXPECT_EQ(w.clock_ms(nullptr), 100u);
    w.scene_ms = 7;
    EXPECT_EQ(w.clock_ms(key), 7u);
    w.use_clock(nullptr);
    EXPECT_EQ(w.scene_ms, 100u);
    EXPECT_EQ(w.clock_ms(key), 7u);
    EXPECT_TRUE(w.scene_clock(nullptr).started);
    EXPECT_FALSE(w.scene_clock(key).started);

    GameObject* unknown = w.create_child(nullptr, "U", "Scene");
    // Asking for the time of an unknown key must not create a clock for it.
    EXPECT_EQ(w.clock_ms(unknown), 0u);
    EXPECT_EQ(w.scene_clocks.count(unknown), 0u);

    w.use_clock(key);
    w.temporal_set(20, 0, key);
    // Forgetting the current clock first falls back to the game scene's, bringing its 100 ms back,
    // and drops the temporal sets that belonged to the key. The game scene's own clock cannot be
    // forgotten.
    w.forget_clock(key);
    EXPECT_EQ(w.clock_in_use, nullptr);
    EXPECT_EQ(w.scene_ms, 100u);
    EXPECT_EQ(w.scene_clocks.count(key), 0u);
    EXPECT_TRUE(w.temporal_sets.empty());
    w.forget_clock(nullptr);
    EXPECT_EQ(w.scene_clocks.count(nullptr), 1u);
}

TEST_F(SceneClocks, GenesisStartsAClockOnceAtItsInitialTime) {
    GameObject* key = w.create_child(nullptr, "K", "Scene");
    Clock& c = w.scene_clock(key);
    c.initial_ms = 500;
    c.temporal_master = true;
    w.frame = 3;
    w.scene_genesis(key);
    EXPECT_TRUE(c.started);
    EXPECT_TRUE(c.running);
    // Without a real-time clock a frame counts 20 ms, so frame 3 is 60.
    EXPECT_EQ(c.last_real_ms, 60u);
    EXPECT_EQ(w.clock_in_use, nullptr);
    EXPECT_EQ(w.clock_ms(key), 500u);
    // A second genesis must not throw a running scene back to its initial 500 ms.
    w.scene_clock(key).ms = 900;
    w.scene_genesis(key);
    EXPECT_EQ(w.clock_ms(key), 900u);

    // On a started clock the new time applies at once; one not yet started still reads 0.
    w.set_initial_scene_time(key, 40);
    EXPECT_EQ(w.clock_ms(key), 40u);
    GameObject* unstarted = w.create_child(nullptr, "N", "Scene");
    w.set_initial_scene_time(unstarted, 40);
    EXPECT_EQ(w.clock_ms(unstarted), 0u);
}

TEST_F(SceneClocks, TheGameClockCountsFramesWithoutARealTimeClock) {
    w.frame = 10;
    EXPECT_EQ(w.now(), 200u);
    w.in_gui_tick = true;
    // The GUI tick reads one frame ahead and the render tick one frame behind. A real-time clock
    // overrides both, even with the render flag still set.
    EXPECT_EQ(w.now(), 220u);
    w.in_gui_tick = false;
    w.in_render_tick = true;
    EXPECT_EQ(w.now(), 180u);
    w.realtime_clock = [] { return 12345u; };
    EXPECT_EQ(w.now(), 12345u);
}

TEST_F(SceneClocks, PreciseTimeAddsWhatRealTimeCovered) {
    std::uint32_t real = 1000;
    w.realtime_clock = [&] { return real; };
    GameObject* key = session();
    GameObject* inside = w.create_child(key, "In", "Actor");
    Clock& c = w.scene_clock(key);
    c.ms = 300;
    c.last_real_ms = 990;
    c.rate = 2.0;
    // 10 real ms have passed since last_real_ms, and rate 2 makes them 20: 300 + 20.
    EXPECT_EQ(w.precise_ms_of(inside), 320u);

    GameObject* gui_root = w.create_child(nullptr, "G", "Folder");
    gui_root->gui = true;
    gui_root->gui_layer = 1;
    w.gui_ms = {100, 200};
    w.gui_real_ms = {995, 998};
    // GUI time is kept per layer and has no rate: layer 1 gives 200 + (1000 - 998), layer 0 gives
    // 100 + (1000 - 995).
    EXPECT_EQ(w.precise_ms_of(w.create_child(gui_root, "X", "Actor")), 202u);
    EXPECT_EQ(w.precise_ms_of(nullptr, 0), 105u);
    EXPECT_EQ(w.scene_ms_of(gui_root), 200u);

    // Variable speed: whole carried milliseconds move into pass_ms each call.
    c.temporal_master = true;
    c.carry = 2.5;
    // Of the 2.5 carried, 2 move to pass_ms and count at rate 2, giving 304. The 0.5 left plus 1.0
    // frees one more, so pass_ms is 3 and the time 306.
    EXPECT_EQ(w.precise_ms_of(inside), 304u);
    EXPECT_EQ(c.pass_ms, 2.0);
    c.carry += 1.0;
    EXPECT_EQ(w.precise_ms_of(inside), 306u);
    EXPECT_EQ(c.pass_ms, 3.0);

    w.use_clock(key);
    // An overridden time is taken from scene_ms as it stands, with nothing added.
    w.time_overridden = true;
    w.scene_ms = 77;
    EXPECT_EQ(w.precise_ms_of(inside), 77u);
}

}  // namespace
