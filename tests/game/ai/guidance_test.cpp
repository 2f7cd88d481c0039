// Fighter guidance: counting frames down, turning within the step, moving
// only where the mode says, and the best melee target.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "game/world/world.h"
#include "testkit/game_scripts.h"

namespace {

using game::GameObject;

// Fixture for the guidance tests. start() arms a mode through its script native and w.guide() then
// performs one step, so every test sets up the target first and counts the steps itself.
struct Guidance : testing::Test {
    testkit::GameWorld world;
    game::World& w = *world;

    GameObject* fighter(const std::string& name, game::Vec3 at = {}) {
        GameObject* f = w.create(name, "Actor\\Creature\\QRV2Fighter");
        f->has_fighter_stats = true;
        f->creature_registered = true;
        f->is_actor = true;
        // Elements 9 to 11 of the local matrix hold the position; yaw() reads the forward axis
        // from 6 and 8.
        for (int i = 0; i < 3; ++i) f->local.m[9 + i] = at[i];
        return f;
    }

    // The native name is given without class or parameters, so only natives that take (int,float)
    // can be started this way.
    void start(GameObject* f, const char* native, int frames, float rate) {
        testkit::ScriptFrame(w, std::string("CQRV2Fighter::") + native + "(int,float)")
            .self(f->handle).arg_u32(0, std::uint32_t(frames)).arg_f32(1, rate).call();
    }

    // Degrees the fighter's forward axis turned about y.
    static float yaw(const GameObject* f) { return std::atan2(f->local.m[6], f->local.m[8]) * 57.29578f; }
};

// Starting with 0 frames still sets the mode; the following step clears it.
TEST_F(Guidance, ZeroFramesClearTheModeAtTheNextStep) {
    GameObject* f = fighter("F");
    f->creature_mut().last_actor_hit = fighter("T", {0, 0, 50});
    start(f, "GuideToLastActorHit", 0, 1.0f);
    EXPECT_EQ(f->creature().guide_mode, 1u);
    w.guide(f);
    EXPECT_EQ(f->creature().guide_mode, 0u);
}

TEST_F(Guidance, StepsByCase) {
    struct Case {
        const char* what;
        const char* native;
        game::Vec3 target;
        bool on_floor;
        bool moves;
        bool turns;
    };
    const Case cases[] = {
        {"behind: a frame used, nothing else", "GuideToLastActorHit", {0, 0, -50}, true, false, false},
        {"near: turns without moving", "GuideToLastActorHit", {5, 0, 5}, true, false, true},
        {"mode 2 turns only", "GuideToLastActorHitBy", {30, 0, 60}, true, false, true},
        {"mode 3 on the floor does not move", "GuideToBestMeleeTarget", {30, 0, 60}, true, false, true},
        {"mode 3 in the air moves", "GuideToBestMeleeTarget", {30, 0, 60}, false, true, true},
        {"far on the floor: no turn, moves away", "GuideToLastActorHit", {0, 0, 150}, true, true, false},
    };
    for (const Case& c : cases) {
        GameObject* f = fighter(std::string("F") + c.what);
        GameObject* t = fighter(std::string("T") + c.what, c.target);
        // The first two modes read different fields, so both point at the same target. The third
        // mode searches for its target itself.
        f->creature_mut().last_actor_hit = f->last_actor_hit_by = t;
        f->on_floor = c.on_floor;
        start(f, c.native, 5, 10.0f);
        w.guide(f);
        // Each row uses up one frame, 5 to 4, even when the fighter neither moves nor turns.
        EXPECT_EQ(f->creature().guide_frames, 4) << c.what;
        const bool moved = f->local.m[9] != 0.0f || f->local.m[11] != 0.0f;
        EXPECT_EQ(moved, c.moves) << c.what;
        EXPECT_EQ(yaw(f) != 0.0f, c.turns) << c.what;
        // Both are destroyed so that the target search in a later row cannot pick a fighter left
        // over from an earlier one.
        w.destroy(t);
        w.destroy(f);
    }
}

TEST_F(Guidance, TurnNeverExceedsTheStep) {
    GameObject* f = fighter("F");
    f->creature_mut().last_actor_hit = fighter("T", {50, 0, 50});
    f->on_floor = false;
    start(f, "GuideToLastActorHitBy", 3, 0.0f);  // rate 0 reads as 0.01
    EXPECT_EQ(f->creature().guide_rate, 0.01f);
    f->last_actor_hit_by = f->creature().last_actor_hit;
    w.guide(f);
    const float d = std::sqrt(50.0f * 50.0f * 2.0f);
    // With d about 70.71 the bound is (1 - 0.354) * 0.707 * 0.01, about 0.0046 degrees, although
    // the target stands 45 degrees off.
    const float b = (1.0f - d / 200.0f) * (50.0f / d) * 0.01f;
    EXPECT_NEAR(std::fabs(yaw(f)), b, 1e-5f);
}

// A and B mirror each other across the forward axis and score the same, so the one created first
// wins. The fighters behind and 200 away are never chosen, and one with nobody near it gets null.
TEST_F(Guidance, BestMeleeTargetTiesByStoreOrder) {
    GameObject* f = fighter("F");
    GameObject* first = fighter("A", {10, 0, 50});
    fighter("B", {-10, 0, 50});
    fighter("Behind", {0, 0, -5});
    fighter("Far", {0, 0, 200});
    EXPECT_EQ(w.best_melee_target(*f), first);
    GameObject* lonely = fighter("Lonely", {0, 1000, 0});
    EXPECT_EQ(w.best_melee_target(*lonely), nullptr);
}

// No other fighter exists, so the steps find no target. Neither the frame count nor the mode
// changes.
TEST_F(Guidance, MissingTargetFreezesTheCount) {
    GameObject* f = fighter("F", {0, 5000, 0});
    start(f, "GuideToBestMeleeTarget", 4, 1.0f);
    for (int i = 0; i < 3; ++i) w.guide(f);
    EXPECT_EQ(f->creature().guide_frames, 4);
    EXPECT_EQ(f->creature().guide_mode, 3u);
}

}  // namespace
