// Targeting and interest: enemies by team, interest near enemies, the held
// target, attack affinity, range and its jitter.
#include "game/ai/targeting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "data/contents.h"
#include "game/world/fighter_records.h"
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
#include "testkit/game_scripts.h"

namespace {

using game::GameObject;

// Each test gets a world of its own. Fighters are placed straight into it, and opponents are
// linked by hand, so a test decides exactly who may count as an enemy.
struct Targeting : testing::Test {
    testkit::GameWorld world;
    game::World& w = *world;

    // Elements 9 to 11 of the local matrix hold the position. The default team of -1 means no
    // team, which makes the fighter an enemy of everyone it is linked to.
    GameObject* fighter(const std::string& name, int team = -1, game::Vec3 at = {}) {
        GameObject* f = w.create(name, "Actor\\Creature\\QRV2Fighter");
        f->has_fighter_stats = true;
        f->is_actor = true;
        f->team = team;
        f->local.m[9] = at[0];
        f->local.m[10] = at[1];
        f->local.m[11] = at[2];
        return f;
    }

    // The link goes both ways and holds handles, not pointers, so a list entry can be checked
    // against the world after its object is destroyed.
    void link(GameObject* a, GameObject* b) {
        a->opponents.push_back(b->handle);
        b->opponents.push_back(a->handle);
    }
};

// Opponents are only candidates: enemies_of drops those of the same team and keeps the rest in the
// order they were linked. Red therefore loses Red2 but keeps Loner, who has no team. Once Blue is
// destroyed it no longer shows up, although the test never unlinks it.
TEST_F(Targeting, EnemiesByTeam) {
    GameObject* loner = fighter("Loner", -1);
    GameObject* red = fighter("Red", 0);
    GameObject* red2 = fighter("Red2", 0);
    GameObject* blue = fighter("Blue", 1);
    for (GameObject* o : {red, red2, blue}) link(loner, o);
    link(red, red2);
    link(red, blue);
    EXPECT_EQ(w.enemies_of(*loner), (std::vector<GameObject*>{red, red2, blue})) << "no team: everyone";
    EXPECT_EQ(w.enemies_of(*red), (std::vector<GameObject*>{loner, blue}));
    w.destroy(blue);
    EXPECT_EQ(w.enemies_of(*red), (std::vector<GameObject*>{loner}));
}

// The expected factors follow 901 minus the distance, with a floor of 1: 899 gives 2, 900 gives 1,
// 0 gives 901 and 2000 stays at 1. The factor multiplies the fighter's own interest, so at
// distance 0 the result is 3 * 901 = 2703.
TEST_F(Targeting, InterestGrowsNearEnemies) {
    struct Case {
        float distance;
        float factor;
    };
    for (const Case c : {Case{899, 2}, Case{900, 1}, Case{0, 901}, Case{2000, 1}}) {
        GameObject* f = fighter("F" + std::to_string(c.distance), 0);
        GameObject* e = fighter("E" + std::to_string(c.distance), 1, {c.distance, 0, 0});
        link(f, e);
        // With this flag set, the interest put in by hand on the next line is the one the
        // calculation starts from.
        f->creature_mut().own_interest_read = true;
        f->creature_mut().own_interest = 3.0f;
        w.scene_ms = 200;
        EXPECT_EQ(w.global_interest_of(f), 1.0f) << "until the clock passes 300 ms";
        w.scene_ms = 301;
        EXPECT_EQ(w.global_interest_of(f), 3.0f * c.factor) << c.distance;
        // The clock goes back so that the fighters of the next case are again created at time 0.
        w.scene_ms = 0;
    }
    // No object gives 0, not the neutral 1.0 that a fighter has early in the scene.
    EXPECT_EQ(w.global_interest_of(nullptr), 0.0f);
}

TEST_F(Targeting, InterestCountsEnemiesInTheSceneOnly) {
    struct Case {
        const char* what;
        int team;
        bool destroyed, inactive;
        float factor;
    };
    // All four stand at 899, where an enemy that counts doubles the interest. A factor of 1
    // therefore means that the other fighter was left out, not that it was too far away.
    for (const Case c : {Case{"enemy", 1, false, false, 2}, Case{"team mate", 0, false, false, 1},
                         Case{"destroyed", 1, true, false, 1}, Case{"out of the scene", 1, false, true, 1}}) {
        GameObject* f = fighter(std::string("F ") + c.what, 0);
        GameObject* e = fighter(std::string("E ") + c.what, c.team, {899, 0, 0});
        link(f, e);
        f->creature_mut().own_interest_read = true;
        f->creature_mut().own_interest = 3.0f;
        // The state changes after the link is made, so the opponent entry was valid once and the
        // calculation itself has to pass over it.
        e->set_inactive(c.inactive);
        if (c.destroyed) w.destroy(e);
        w.scene_ms = 301;
        EXPECT_EQ(w.global_interest_of(f), 3.0f * c.factor) << c.what;
        w.scene_ms = 0;
    }
    // At 899, 898 and 901 the factors are 2, 3 and 1, and their product is the 6 expected below. A
    // sum would also give 6 here, but the cases above show a lone enemy at 899 doubling an own
    // interest of 3.
    GameObject* f = fighter("Between two", 0);
    link(f, fighter("Near", 1, {899, 0, 0}));
    link(f, fighter("Nearer", 1, {0, 0, 898}));
    link(f, fighter("Far", 1, {0, 0, 901}));
    f->creature_mut().own_interest_read = true;
    f->creature_mut().own_interest = 1.0f;
    w.scene_ms = 301;
    EXPECT_EQ(w.global_interest_of(f), 6.0f) << "each near enemy multiplies";
}

// Behind is the closer of the two, 40 against 50, so picking Ahead shows that facing counts as
// well as distance. The choice made at 1000 ms is kept at 1999, after 999 ms, and scored again at
// 2000, after a full 1000 ms.
TEST_F(Targeting, TargetIsHeldForASecond) {
    GameObject* f = fighter("F", 0);
    GameObject* ahead = fighter("Ahead", 1, {0, 0, 50});
    GameObject* behind = fighter("Behind", 1, {0, 0, -40});
    link(f, ahead);
    link(f, behind);
    // Both get the same own interest, so their places decide the choice and not a difference set
    // here.
    for (GameObject* o : {ahead, behind}) {
        o->creature_mut().own_interest_read = true;
        o->creature_mut().own_interest = 1.0f;
    }
    w.scene_ms = 1000;
    EXPECT_EQ(w.current_target_of(*f), ahead) << "the forward bonus wins";
    ahead->local.m[11] = -500;  // now far behind
    w.scene_ms = 1999;
    EXPECT_EQ(w.current_target_of(*f), ahead) << "held without scoring";
    w.scene_ms = 2000;
    EXPECT_EQ(w.current_target_of(*f), behind);
}

// The low flag bits pick entries of attack_usage, and the affinity is the inverse of the usage: a
// usage of 4 gives 1/4 = 0.25. Flags with no such bit, such as 0 or bit 6 alone, give the fixed
// 0.1.
TEST_F(Targeting, AffinityWithoutOrderedBitsIsATenth) {
    GameObject* f = fighter("F");
    for (std::uint32_t flags : {0u, 1u << 6}) EXPECT_EQ(game::attack_affinity(0.0f, *f, flags), 0.1f) << flags;
    EXPECT_EQ(game::attack_affinity(0.0f, *f, 1u), 1000000.0f) << "an unused kind";
    f->creature_mut().attack_usage[0] = 4.0f;
    EXPECT_EQ(game::attack_affinity(0.0f, *f, 1u), 0.25f);
    // Called for its side effect, with the result dropped. Moving the time from 0 to 600 enters a
    // new epoch, which lowers the usage by 0.15, from 4 to 3.85, even though the flags name no
    // attack.
    game::attack_affinity(600.0f, *f, 0u);
    EXPECT_FLOAT_EQ(f->creature().attack_usage[0], 3.85f) << "the epoch changed: usage recovers";
    EXPECT_EQ(f->creature().attack_usage[1], 1.0f);
}

TEST_F(Targeting, AttackRangeWithoutPilotNeverBelowForty) {
    struct Case {
        float jitter, scale, range;
    };
    for (const Case c : {Case{1.0f, 1.0f, 120.0f}, Case{0.65f, 0.5f, 40.0f}, Case{1.3f, 2.0f, 312.0f},
                         Case{1.0f, NAN, 40.0f}}) {
        GameObject* f = fighter("F");
        f->creature_mut().attack_range_jitter = c.jitter;
        f->creature_mut().attack_range_scale = c.scale;
        EXPECT_FLOAT_EQ(game::attack_range(w, *f), c.range);
    }
}

// The pilot's attack priority feeds the jitter, but the result is stored on the fighter.
// Priorities at both ends of 0 to 1, between them and beyond at 3 must all keep the value finite
// and within 0.65 to 1.3.
TEST_F(Targeting, JitterStaysInItsBandAndFinite) {
    for (float priority : {0.0f, 0.5f, 1.0f, 3.0f}) {
        GameObject* f = fighter("F");
        GameObject* pilot = w.create_child(f, "Pilot", "Actor\\Creature\\Pilot");
        pilot->creature_mut().attack_priority = priority;
        game::crt_srand(w, 7);
        // Ticks 0 to 9999 hold 157 multiples of 64, so the value is renewed many times per
        // priority. The checks are ASSERTs, so the first bad value ends the test instead of
        // failing on thousands of ticks.
        for (std::uint32_t tick = 0; tick < 10000; ++tick) {
            f->tick_count = tick;
            w.jitter_attack_range(f);
            ASSERT_TRUE(std::isfinite(f->creature().attack_range_jitter));
            ASSERT_GE(f->creature().attack_range_jitter, 0.65f);
            ASSERT_LE(f->creature().attack_range_jitter, 1.3f);
        }
    }
}

// The generator's state shows whether a draw took place. At tick 63 it is still the seed 1; at
// tick 64 it is 214013 + 2531011 = 2745024, exactly one step on. A second draw would shift the
// random sequence for everything that draws later.
TEST_F(Targeting, JitterDrawsEvery64thTickOnly) {
    GameObject* f = fighter("F");
    w.create_child(f, "Pilot", "Actor\\Creature\\Pilot")->creature_mut().attack_priority = 1.0f;
    game::crt_srand(w, 1);
    f->tick_count = 63;
    w.jitter_attack_range(f);
    EXPECT_EQ(game::crt_rand_state(w), 1u);
    f->tick_count = 64;
    w.jitter_attack_range(f);
    EXPECT_EQ(game::crt_rand_state(w), 2745024u);
}

// AddLove accepts duplicates, so two calls give two entries, and AddIfAbsentLove then adds
// nothing. One RemoveLove takes out both entries. The hate list is kept apart and ends up with its
// single entry.
TEST_F(Targeting, LoveAndHateLists) {
    GameObject* pilot = w.create("P", "Actor\\Creature\\Pilot");
    GameObject* other = w.create("O", "Actor\\Creature\\Pilot");
    // The argument is set only when the signature has a parameter, so the same helper serves
    // NumLove(). For calls without a result the returned word is ignored.
    const auto call = [&](const std::string& sig) {
        testkit::ScriptFrame f(w, "CPilot::" + sig);
        f.self(pilot->handle);
        if (!f.params().empty()) f.arg_u32(0, other->handle);
        f.call();
        return f.result_u32();
    };
    call("AddLove(class CPilot)");
    call("AddLove(class CPilot)");
    call("AddIfAbsentLove(class CPilot)");
    EXPECT_EQ(call("int NumLove()"), 2u);
    // This call needs an index instead of the other pilot's handle, so it builds its own frame.
    // Index 1 reaches the duplicate entry.
    testkit::ScriptFrame at(w, "CPilot::class CPilot Love(int)");
    at.self(pilot->handle).arg_u32(0, 1).call();
    EXPECT_EQ(at.result_u32(), other->handle);
    call("RemoveLove(class CPilot)");
    EXPECT_EQ(call("int NumLove()"), 0u);
    call("AddIfAbsentHate(class CPilot)");
    EXPECT_EQ(pilot->creature().hate, (std::vector<std::uint32_t>{other->handle}));
}

// The candidates come from needs_hook as pairs of enemy and want; Near and Far are never linked as
// opponents. The attack command lands on the fighter, the pilot's parent, while best_enemy and
// attack_priority are kept on the pilot. With equal wants the closer one, 100 against 300, is
// chosen.
TEST_F(Targeting, BestEnemyThroughTheNeedsHook) {
    GameObject* f = fighter("F", 0);
    GameObject* pilot = w.create_child(f, "Pilot", "Actor\\Creature\\Pilot");
    GameObject* near = fighter("Near", 1, {0, 0, 100});
    GameObject* far = fighter("Far", 1, {0, 0, 300});
    for (GameObject* o : {near, far}) {
        o->creature_mut().own_interest_read = true;
        o->creature_mut().own_interest = 1.0f;
    }
    game::attack_best_enemy(w, *pilot, 2.0f);
    EXPECT_TRUE(f->creature().commands.empty()) << "nothing without the needs hook";
    w.needs_hook = [&](GameObject*) { return std::vector<std::pair<GameObject*, float>>{{near, 1.0f}, {far, 1.0f}}; };
    game::attack_best_enemy(w, *pilot, 2.0f);
    ASSERT_EQ(f->creature().commands.size(), 1u);
    EXPECT_EQ(f->creature().commands[0].kind, 16);
    EXPECT_EQ(f->creature().commands[0].target, near->handle);
    EXPECT_EQ(f->creature().commands[0].priority, 2.0f);
    EXPECT_EQ(pilot->creature().best_enemy, near->handle);
    EXPECT_EQ(pilot->creature().attack_priority, 2.0f);
    // A heavier want makes the far one nearer.
    w.needs_hook = [&](GameObject*) { return std::vector<std::pair<GameObject*, float>>{{near, 1.0f}, {far, 5.0f}}; };
    game::attack_best_enemy(w, *pilot, 1.0f);
    EXPECT_EQ(pilot->creature().best_enemy, far->handle);
}

// The list is built by walking the scene from scene_roots, not from the opponents lists, so
// nothing is linked here. The root must be registered, or the fighters below it would not be
// found.
TEST_F(Targeting, EnemyListInSceneOrder) {
    GameObject* root = w.create_child(nullptr, "Scene", "Actor");
    w.scene_roots.push_back(root);
    const auto in_scene_fighter = [&](GameObject* parent, const std::string& name, int team) {
        GameObject* f = w.create_child(parent, name, "Actor\\Creature\\QRV2Fighter");
        f->has_fighter_stats = true;
        f->team = team;
        return f;
    };
    GameObject* me = in_scene_fighter(root, "Me", 0);
    GameObject* group = w.create_child(root, "Group", "Actor");
    GameObject* a = in_scene_fighter(group, "A", 1);
    GameObject* b = in_scene_fighter(root, "B", 0);
    GameObject* c = in_scene_fighter(root, "C", 2);
    // Goes one index past the count on purpose, to check that Enemy(int) answers 0 there. A null
    // self is passed as handle 0.
    const auto enemies = [&](GameObject* self) {
        std::vector<GameObject*> out;
        testkit::ScriptFrame n(w, "CCreature::int NumEnemy()");
        n.self(self ? self->handle : 0u).call();
        for (std::uint32_t i = 0; i <= n.result_u32(); ++i) {
            testkit::ScriptFrame e(w, "CCreature::class CCreature Enemy(int)");
            e.self(self ? self->handle : 0u).arg_u32(0, i).call();
            if (i == n.result_u32())
                EXPECT_EQ(e.result_u32(), 0u) << "past the end";
            else
                out.push_back(w.object(e.result_u32()));
        }
        return out;
    };
    // Breadth first: the group's fighter comes after the root's.
    EXPECT_EQ(enemies(me), (std::vector<GameObject*>{c, a}));
    b->team = 1;
    EXPECT_EQ(enemies(me), (std::vector<GameObject*>{b, c, a})) << "teams are read at every call";
    w.destroy(c);
    EXPECT_EQ(enemies(me), (std::vector<GameObject*>{b, a}));
    // D is created last but still comes before A, since the depth in the tree outranks the order
    // of creation.
    GameObject* d = in_scene_fighter(root, "D", 3);
    EXPECT_EQ(enemies(me), (std::vector<GameObject*>{b, d, a})) << "a new fighter joins";
    me->team = -1;
    EXPECT_EQ(enemies(me), (std::vector<GameObject*>{b, d, a})) << "no team: every other fighter";
    // Made without a scene parent and set inactive. It has no team, so all fighters would be its
    // enemies if it took part in the scene.
    GameObject* outside = fighter("Outside", -1);
    outside->set_inactive(true);
    EXPECT_TRUE(enemies(outside).empty()) << "only a fighter in the scene has enemies";
    EXPECT_TRUE(enemies(nullptr).empty());
    EXPECT_TRUE(enemies(group).empty()) << "not a fighter";
}

}  // namespace

namespace {

// A faction's team comes from its named value "TeamIndex": the stored
// "Value\INT" child, or a value a script set, which hides the stored one.
TEST(FactionTeam, StoredChildOrScriptValue) {
    // Stored carries a TeamIndex child and Bare carries none. They should give 3 and the default
    // 0, and handle 0 also gives 0.
    testkit::SampleData d;
    auto stored = d.actor("Stored");
    qb::ContentsWriter value;
    value.u32(3);
    // The contents are two chunks in a row, an empty one and then the one holding the word 3.
    testkit::Bytes contents = testkit::chunk(1, {});
    const testkit::Bytes word = testkit::chunk(1, value.data);
    contents.insert(contents.end(), word.begin(), word.end());
    d.object("TeamIndex", "Value\\INT", stored).contents(contents);
    auto bare = d.actor("Bare");
    testkit::GameWorld world({{"F", d.bytes()}});
    game::World& w = *world;
    GameObject* with_child = w.global_object(world.ref("F", stored.index()));
    GameObject* without = w.global_object(world.ref("F", bare.index()));
    ASSERT_TRUE(with_child && without);
    EXPECT_EQ(w.faction_team(with_child->handle), 3);
    EXPECT_EQ(w.faction_team(without->handle), 0);
    EXPECT_EQ(w.faction_team(0), 0);
    // The script value is kept per object under the value's name, so the bare actor gets a team
    // without any child object.
    w.object_values[without]["TeamIndex"].word = 1;
    EXPECT_EQ(w.faction_team(without->handle), 1);
}

}  // namespace
