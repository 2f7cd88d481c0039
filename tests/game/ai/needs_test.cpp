// Creature needs: weights from data, the desire rules, the once-per-clock
// evaluation, the power-up search and the four natives.
#include "game/ai/needs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/world/brain.h"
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
#include "testkit/child_test.h"
#include "testkit/fighter_builders.h"
#include "testkit/game_scripts.h"
#include "testkit/physics_builders.h"

namespace {

using game::GameObject;
using game::NeedSystem;

// Tests how a fighter rates the things around it. Need properties with different weights hang on
// sphere affectors; NeedSystem gathers those near a creature, turns weights, ownership, team and
// carry slots into a desire for each, and keeps a record per creature that is rebuilt only when
// the scene clock has moved. The power-up search, the hook and the natives then answer from these
// desires. Tests therefore either advance scene_ms or make a new NeedSystem whenever a change has
// to show.
constexpr std::uint32_t kNeedGroup = 0x800;
constexpr const char* kNeedClass = "UniqueActorProperty\\Need";

// Need properties from data, one per weight set, attached to affectors made
// in code: the weights are only read from data.
struct Needs : testing::Test {
    // The stored floats of each need property: weights 0, 2, 3, 4, 1.
    const std::vector<std::vector<float>> stored = {
        {1.0f, 0, 0, 0, 0},  // 0: power-up 1.0
        {1.2f, 0, 0, 0, 0},  // 1: power-up 1.2
        {0, 0, 0, 2.0f, 0},  // 2: enemy bonus 2 (x 1.5)
        {1.01f, 0, 0, 0, 0},  // 3: power-up 1.01
        {0.8f, 0, 0, 0, 0},  // 4
        {0.7f, 0, 0, 0, 0},  // 5
        {1.0f, 0, 0, 0, 0},  // 6: a second 1.0
    };

    Needs() {
        testkit::SampleData d;
        for (std::size_t i = 0; i < stored.size(); ++i) {
            testkit::NeedRecord r;
            r.stored = stored[i];
            // rows[i] keeps the file row of need i, which need(i) later uses to find the live
            // object.
            rows.push_back(d.object("Need" + std::to_string(i), kNeedClass).contents(r.bytes()).index());
        }
        folder.add("N", d);
        scene = std::make_unique<testkit::PhysicsScene>(folder);
        // need() looks up live objects, so the file has to be instantiated before a test body
        // runs.
        w().instantiate_file("N");
    }

    game::World& w() { return scene->world(); }

    GameObject* need(std::size_t i) { return w().object_for(w().data.file("N"), rows[i]); }

    // Hangs need i on a new sphere affector of the need group.
    GameObject* source(const std::string& name, std::size_t i, game::Vec3 at, GameObject* parent = nullptr) {
        GameObject* a = scene->sphere(name, at, 1.0f, 0.0f, kNeedGroup, parent);
        GameObject* p = need(i);
        // Both directions of the link are set by hand. An earlier parent would still list the
        // property as its child, so a test uses each index for one source only; this is why a
        // second need of weight 1.0 exists.
        p->parent = a;
        a->children.push_back(p);
        return a;
    }

    GameObject* fighter(const std::string& name, int team = -1, GameObject* parent = nullptr) {
        // With a parent the fighter joins that parent's tree in the scene; without one it is
        // created on its own in the world. A team of -1 means no team.
        GameObject* f = parent ? scene->actor(name, parent, "Actor\\Creature\\QRV2Fighter")
                               : w().create(name, "Actor\\Creature\\QRV2Fighter");
        f->has_fighter_stats = true;
        f->team = team;
        // The fighter keeps a pointer to the new element, so this relies on w().pilots not moving
        // its elements as more fighters are added.
        f->pilot = &w().pilots.emplace_back();
        return f;
    }

    testkit::GameFolder folder;
    std::vector<std::uint32_t> rows;
    std::unique_ptr<testkit::PhysicsScene> scene;
};

TEST_F(Needs, WeightsComeFromTheThirdChunkInStoredOrder) {
    testkit::SampleData d(0x20000);
    struct Case {
        const char* name;
        testkit::NeedRecord record;
        std::array<float, 5> weights;
    };
    // A record holds the number of chunks ahead of the weights, the id of the weights' chunk and
    // the floats. The stored order is 0 2 3 4 1, so 1 2 3 4 5 is read as weights 1 5 2 3 4: the
    // last float becomes weight 1. A wrong place, a wrong id or too few floats gives five zeros
    // and no partial result.
    const Case cases[] = {
        {"stored 0 2 3 4 1", {2, 1, {1, 2, 3, 4, 5}}, {1, 5, 2, 3, 4}},
        {"only two chunks", {1, 1, {1, 2, 3, 4, 5}}, {}},
        {"third chunk of another id", {2, 2, {1, 2, 3, 4, 5}}, {}},
        {"chunk too short", {2, 1, {1, 2, 3}}, {}},
        {"weights in the fourth chunk", {3, 1, {1, 2, 3, 4, 5}}, {}},
    };
    std::vector<std::uint32_t> made;
    for (const Case& c : cases) made.push_back(d.object(c.name, kNeedClass).contents(c.record.bytes()).index());
    folder.add("W", d);
    // The fixture's scene was made before W was added, so a new one is built over the same folder.
    testkit::PhysicsScene s(folder);
    s.world().instantiate_file("W");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        GameObject* p = s.world().object_for(s.world().data.file("W"), made[i]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(game::read_need_weights(s.world(), *p).weight, cases[i].weights);
    }
    // An object made in code has no record in a file, and its weights read as zeros.
    GameObject* runtime = s.world().create("Runtime", kNeedClass);
    EXPECT_EQ(game::read_need_weights(s.world(), *runtime).weight, (std::array<float, 5>{}));
}

TEST_F(Needs, ExclusiveOwnerRules) {
    // A fighter carrying a flag: the flag's affector belongs to the flag.
    GameObject* me = fighter("Me");
    GameObject* other = fighter("Other");
    GameObject* flag = scene->actor("Flag", me);
    GameObject* body = source("FlagBody", 0, {0, 0, 10}, flag);
    // The owner is the flag, not the fighter, although the flag hangs in the fighter's tree. The
    // cases below rest on this difference: something in the asker's own tree is wanted only while
    // the asker holds it exclusively.
    body->assigned_owner = flag;
    GameObject* gone = w().create("Gone", "Actor");
    w().destroy(gone);
    NeedSystem needs(w());
    const NeedSystem::Need n{need(0), body, needs.weights_of(need(0))};
    struct Case {
        const char* name;
        GameObject* exclusive;  // null: no value
        float desire;
    };
    for (const Case& c : {Case{"own tree, free", nullptr, 0.0f}, Case{"held by another", other, 0.0f},
                          Case{"held by a destroyed object", gone, 0.0f}, Case{"held by the asker", me, 1.0f}}) {
        SCOPED_TRACE(c.name);
        // Erased on each pass, so the null case means no value at all and not the holder left from
        // the case before.
        w().object_values[need(0)].erase("Exclusive");
        if (c.exclusive) w().object_values[need(0)]["Exclusive"].references = {c.exclusive->handle};
        EXPECT_EQ(needs.desire(n, NeedSystem::kAll, me), c.desire);
    }
    // Owned by the asker itself: never, whoever holds it.
    body->assigned_owner = me;
    EXPECT_EQ(needs.desire(n, NeedSystem::kAll, me), 0.0f);
    // Another creature may want it unless it is held.
    w().object_values[need(0)]["Exclusive"].references = {me->handle};
    // For a creature outside the tree the rule turns round: held by someone else gives 0, and free
    // gives the plain weight of 1.0.
    EXPECT_EQ(needs.desire(n, NeedSystem::kAll, other), 0.0f);
    w().object_values[need(0)].erase("Exclusive");
    EXPECT_EQ(needs.desire(n, NeedSystem::kAll, other), 1.0f);
}

TEST_F(Needs, EnemyBonusByTeam) {
    GameObject* enemy = fighter("Enemy", 1, scene->root());
    GameObject* body = source("EnemyBody", 2, {0, 0, 30}, enemy);
    NeedSystem needs(w());
    const NeedSystem::Need n{need(2), body, needs.weights_of(need(2))};
    struct Case {
        int team;
        float desire;
    };
    // The stored 2 lands in weight 4 and counts 1.5 times, hence 3.0. An asker without a team (-1)
    // or on team 0 is an enemy of team 1; one on team 1 is not and gets 0.
    for (const Case c : {Case{-1, 3.0f}, Case{0, 3.0f}, Case{1, 0.0f}}) {
        GameObject* me = fighter("Me" + std::to_string(c.team), c.team);
        EXPECT_EQ(needs.desire(n, NeedSystem::kEnemy, me), c.desire) << c.team;
        EXPECT_EQ(needs.desire(n, NeedSystem::kPowerup, me), 0.0f) << "the bonus is the enemy rule's";
    }
    // Now both sides have team -1. Equal numbers do not make them friends here, as -1 is no team.
    enemy->team = -1;
    EXPECT_EQ(needs.desire(n, NeedSystem::kEnemy, fighter("Loner")), 3.0f) << "no team: always an enemy";
    GameObject* creature = w().create("Dog", "Actor\\Creature");
    EXPECT_EQ(needs.desire(n, NeedSystem::kAll, creature), 0.0f) << "only fighters want";
    GameObject* pilotless = fighter("Pilotless");
    // The enemy has no team by now, so this fighter would want it with 3.0 if it had a pilot; the
    // missing pilot alone brings the desire to 0.
    pilotless->pilot = nullptr;
    EXPECT_EQ(needs.desire(n, NeedSystem::kAll, pilotless), 0.0f);
}

TEST_F(Needs, OneEvaluationPerClockTimeAndTheGreatestStaysPreferred) {
    GameObject* me = fighter("Me");
    GameObject* a = source("A", 0, {0, 0, 100});
    GameObject* b = source("B", 1, {0, 0, 200});
    NeedSystem needs(w());
    w().scene_ms = 20;
    // The first evaluation has no earlier favourite, so the plain weights decide: 1.2 against 1.0.
    // The reference stays valid through the later updates, which refill the same record.
    NeedSystem::Known& k = needs.update(me);
    EXPECT_EQ(k.needs.size(), 2u);
    EXPECT_EQ(k.greatest, need(1));
    EXPECT_FLOAT_EQ(k.greatest_desire, 1.2f);

    // Same clock time: the record is not rebuilt, whatever changed.
    needs.weights[need(1)].weight[0] = 0.0f;
    // The clock still stands at 20, so need 1 remains the greatest although its weight was just
    // set to 0.
    EXPECT_EQ(needs.update(me).greatest, need(1));
    EXPECT_EQ(&needs.update(me), &k);

    // Next clock time: 0.8 x 1.3 = 1.04 beats 1.0; 0.7 x 1.3 = 0.91 does not.
    needs.weights[need(1)].weight[0] = 0.8f;
    w().scene_ms = 40;
    // The previous favourite gets a factor of 1.3, which keeps the choice from flipping over small
    // differences. The factor is part of the reported desire.
    EXPECT_EQ(needs.update(me).greatest, need(1));
    EXPECT_FLOAT_EQ(k.greatest_desire, 0.8f * 1.3f);
    needs.weights[need(1)].weight[0] = 0.7f;
    w().scene_ms = 60;
    // Need 0 was not the favourite before, so it wins with its plain 1.0 and no factor.
    EXPECT_EQ(needs.update(me).greatest, need(0));
    EXPECT_FLOAT_EQ(k.greatest_desire, 1.0f);
    (void)a;
    (void)b;
}

TEST_F(Needs, TiesKeepTheNeedMetFirst) {
    // Both needs weigh 1.0 and only a strictly greater desire replaces the current best, so the
    // one walked first wins. That is the one added last.
    GameObject* me = fighter("Me");
    source("Early", 0, {0, 0, 100});
    source("Late", 6, {0, 0, 200});
    NeedSystem needs(w());
    // Contacts are walked from the last to the first.
    EXPECT_EQ(needs.update(me).greatest, need(6));
}

TEST_F(Needs, FindPowerupAgainstTwiceTheLevel) {
    GameObject* me = fighter("Me");
    GameObject* a = source("Power", 0, {0, 0, 100});
    struct Case {
        float best;
        float level;
        bool found;
        float level_after;
    };
    // The level is both input and output. A source must exceed twice the level passed in: 1.0
    // against 2 * 0.5 is not enough, 1.01 is. On success the level becomes the desire found; on
    // failure it is set to 0, and a desire of 0 does not count even at level 0.
    for (const Case c : {Case{1.0f, 0.5f, false, 0.0f}, Case{1.01f, 0.5f, true, 1.01f}, Case{1.0f, 0.0f, true, 1.0f},
                         Case{0.0f, 0.0f, false, 0.0f}}) {
        // The clock does not move between cases, so a shared system would keep answering from its
        // first record.
        NeedSystem needs(w());
        needs.weights[need(0)].weight[0] = c.best;
        float level = c.level;
        GameObject* got = needs.find_powerup(me, level);
        EXPECT_EQ(got, c.found ? a : nullptr) << c.best << " at " << c.level;
        EXPECT_FLOAT_EQ(level, c.level_after);
    }
}

TEST_F(Needs, FindPowerupBoostsNearOnes) {
    GameObject* me = fighter("Me");
    GameObject* near = source("Near", 0, {0, 0, 20});
    NeedSystem needs(w());
    float level = 0.0f;
    EXPECT_EQ(needs.find_powerup(me, level), near);
    // At distance 20 the weight of 1.0 is raised to (50 / 26.5) squared, about 3.56. The sources
    // placed 100 away in the other tests keep their plain weight.
    EXPECT_FLOAT_EQ(level, (50.0f / 26.5f) * (50.0f / 26.5f));
}

TEST_F(Needs, HookNamesOwnersWithTheEnemyDesire) {
    GameObject* me = fighter("Me", 0);
    GameObject* enemy = fighter("Enemy", 1, scene->root());
    source("EnemyBody", 2, {0, 0, 30}, enemy);
    GameObject* power = source("Power", 0, {0, 0, 60});
    // Registering the natives also installs needs_hook, which is empty until then.
    game::register_need_natives(w());
    ASSERT_TRUE(w().needs_hook);
    const auto wants = w().needs_hook(me);
    ASSERT_EQ(wants.size(), 2u);
    // Evaluation order: the later affector first.
    EXPECT_EQ(wants[0].first, power);
    // The power-up is listed too, but with 0, since the hook reports the enemy desire only. The
    // enemy's entry names the fighter and not the affector it carries.
    EXPECT_EQ(wants[0].second, 0.0f);
    EXPECT_EQ(wants[1].first, enemy);
    EXPECT_EQ(wants[1].second, 3.0f);
}

TEST_F(Needs, NativesReadTheRecord) {
    GameObject* me = fighter("Me");
    GameObject* power = source("Power", 3, {0, 0, 100});
    game::register_need_natives(w());
    const auto u32 = [&](const char* key, std::uint32_t self, float arg = 0.0f) {
        testkit::ScriptFrame f(w(), key);
        f.self(self);
        // GreatestNeed takes no parameter, so the argument is set only when the signature has one.
        if (!f.params().empty()) f.arg_f32(0, arg);
        f.call();
        return f.result_u32();
    };
    const auto f32 = [&](const char* key, std::uint32_t self) {
        testkit::ScriptFrame f(w(), key);
        f.self(self).call();
        return f.result_f32();
    };
    // The clock stays the same throughout, so these calls share one evaluation. Need 3 therefore
    // reports 1.01 each time, not 1.01 * 1.3 as a second evaluation would give.
    EXPECT_EQ(u32("CCreature::class CUniqueActorProperty GreatestNeed()", me->handle), need(3)->handle);
    EXPECT_FLOAT_EQ(f32("CCreature::float GreatestNeedDesire()", me->handle), 1.01f);
    EXPECT_EQ(u32("CCreature::class CActor FindPowerupToAquire(float)", me->handle, 0.5f), power->handle);
    // Twice 0.6 is 1.2, more than the 1.01 on offer; 0.5 just lets it through.
    EXPECT_EQ(u32("CCreature::class CActor FindPowerupToAquire(float)", me->handle, 0.6f), 0u);
    EXPECT_FLOAT_EQ(f32("CCreature::float PowerupLikelihood()", me->handle), 1.01f);

    GameObject* dog = w().create("Dog", "Actor\\Creature");
    // A plain creature is not a fighter and wants nothing, so even a level of 0 finds no power-up.
    EXPECT_EQ(u32("CCreature::class CActor FindPowerupToAquire(float)", dog->handle, 0.0f), 0u);
    EXPECT_EQ(f32("CCreature::float PowerupLikelihood()", dog->handle), 0.0f);
    for (const char* key :
         {"CCreature::class CUniqueActorProperty GreatestNeed()", "CCreature::class CActor FindPowerupToAquire(float)"})
        EXPECT_EQ(u32(key, 0), 0u) << key;
    for (const char* key : {"CCreature::float GreatestNeedDesire()", "CCreature::float PowerupLikelihood()"})
        EXPECT_EQ(f32(key, 0), 0.0f) << key;
}

TEST_F(Needs, AttackBestEnemyOrdersTheWantedEnemy) {
    GameObject* me = fighter("Me", 0, scene->root());
    GameObject* pilot = w().create_child(me, "Pilot", "Actor\\Creature\\Pilot");
    GameObject* enemy = fighter("Enemy", 1, scene->root());
    source("EnemyBody", 2, {0, 0, 30}, enemy);
    GameObject* friendly = fighter("Friend", 0, scene->root());
    // The friend's affector is nearer and has a power-up weight of 1.0, but that adds nothing to
    // the enemy desire, so it must not draw the order.
    source("FriendBody", 6, {0, 0, 10}, friendly);
    game::register_need_natives(w());
    // The native runs on the pilot, while the creature to command is an argument. The order lands
    // in the fighter's queue, and the chosen enemy is noted on the pilot.
    testkit::ScriptFrame(w(), "CPilot::AttackBestEnemy(class CCreature,float)")
        .self(pilot->handle)
        .arg_u32(0, me->handle)
        .arg_f32(1, 2.0f)
        .call();
    ASSERT_EQ(me->creature().commands.size(), 1u);
    EXPECT_EQ(me->creature().commands[0].kind, 16);
    EXPECT_EQ(me->creature().commands[0].target, enemy->handle);
    EXPECT_EQ(pilot->creature().best_enemy, enemy->handle);
}

TEST(NeedsCarry, TakenCarrySlotsAreIgnored) {
    testkit::SampleData d;
    testkit::add_registry_interface(d.builder());
    // The behavior is what marks the item as one for the right hand. The state only idles, so the
    // script itself changes nothing.
    testkit::add_script_class(d.builder(),
                              "class Item Actor\nbehavior BCarryableRight\nstate Main\n  while (1) {\n"
                              "    exEndFrame();\n  }\nend\n");
    testkit::NeedRecord record;
    record.stored = {1.0f, 0, 0, 0, 0};
    const std::uint32_t row = d.object("Need", kNeedClass).contents(record.bytes()).index();
    testkit::GameFolder folder;
    folder.add("C", d);
    testkit::PhysicsScene scene(folder);
    game::World& w = scene.world();
    w.instantiate_file("C");
    GameObject* item = scene.sphere("Item", {0, 0, 100}, 1.0f, 0.0f, kNeedGroup);
    GameObject* need = w.object_for(w.data.file("C"), row);
    need->parent = item;
    item->children.push_back(need);
    game::Brain* brain = w.attach_brain(item, w.data.find("Class", "Item"), "Main");
    ASSERT_TRUE(brain);
    // Checked ahead of the cases: without the interface the carry rule would not apply to the
    // item, and a full right hand could not make it unwanted.
    ASSERT_TRUE(w.has_interface_named(item, "BCarryableRight"));
    GameObject* me = w.create("Me", "Actor\\Creature\\QRV2Fighter");
    me->has_fighter_stats = true;
    me->pilot = &w.pilots.emplace_back();
    GameObject* held = w.create("Held", "Actor");
    struct Case {
        const char* name;
        GameObject* left;
        GameObject* right;
        bool wanted;
    };
    // Only the slot that the item would use counts, so a full left hand does not matter.
    for (const Case& c : {Case{"free hands", nullptr, nullptr, true}, Case{"left hand full", held, nullptr, true},
                          Case{"right hand full", nullptr, held, false}}) {
        // A new system for each case, because the hands change while the clock does not.
        game::NeedSystem needs(w);
        me->creature_mut().left_carryable = c.left;
        me->creature_mut().right_carryable = c.right;
        float level = 0.0f;
        EXPECT_EQ(needs.find_powerup(me, level), c.wanted ? item : nullptr) << c.name;
    }
}

// Adds nothing to the fixture; it gives the child run a suite name of its own by which it is
// selected.
struct NeedsTraceChild : Needs {};

TEST_F(NeedsTraceChild, DISABLED_Run) {
    GameObject* me = fighter("Me");
    source("Power", 3, {0, 0, 100});
    game::register_need_natives(w());
    testkit::ScriptFrame find(w(), "CCreature::class CActor FindPowerupToAquire(float)");
    find.self(me->handle).arg_f32(0, 0.5f).call();
    // Frame 59 prints no summary, but the moved clock causes a second evaluation, in which Power
    // is already the favourite and rises to 1.01 * 1.3 = 1.313. Frame 60 has the same clock time
    // and prints that record.
    w().frame = 59;
    w().scene_ms = 20;
    testkit::ScriptFrame(w(), "CCreature::float PowerupLikelihood()").self(me->handle).call();
    w().frame = 60;
    testkit::ScriptFrame(w(), "CCreature::float PowerupLikelihood()").self(me->handle).call();
}

TEST(NeedsTrace, DumpSearchAndLikelihood) {
    // The search and the likelihood report 1.010, as the 1.3 for the favourite counts only towards
    // the greatest need. Weights are printed with one decimal, which is why 1.01 appears as 1.0
    // among them.
    EXPECT_EQ(
        testkit::run_child_test("TARNEK_DEBUG_NEEDS=1", "NeedsTraceChild"),
        "[needs 0]   Need3 on Power (Actor\\Affector\\Sphere) active 1 groups 0x800 file 1 weights 1.0 0.0 0.0 0.0 "
        "0.0 stats 1.00 1.00 desire 1.010\n"
        "[needs 0] Me FindPowerupToAquire -> Power (1.010)\n"
        "[needs 60] Me: 1 known, greatest Power (1.313), powerup likelihood 1.010\n");
}

}  // namespace
