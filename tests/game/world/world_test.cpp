/*
 * Checks the state of a game world right after construction and the state each world keeps to
 * itself: its census, error records, reserved memory, default hooks, detail level and random
 * sequence. Each test fills a GameFolder first and then builds a world from it, so files have to
 * be added before the world is made. Nearly everything is read straight from the world's public
 * members; the two-world test also runs changes on one world and watches that the other one's
 * counts stand still.
 */
#include "game/world/world.h"

#include <gtest/gtest.h>

#include <functional>

#include "game/ai/navigation.h"
#include "game/physics/combat.h"
#include "game/physics/contacts.h"
#include "game/physics/forces.h"
#include "game/physics/simple_physics.h"
#include "game/session/session_clients.h"
#include "game/session/session_life.h"
#include "game/world/session_records.h"
#include "game/world/affectors.h"
#include "game/world/ports.h"
#include "game/world/random.h"
#include "game/world/systems.h"
#include "testkit/game_builders.h"
#include "testkit/scoped_env.h"
#include "data/file_bytes.h"

namespace {

TEST(World, AFreshWorldCountsNothing) {
    testkit::GameFolder folder;
    auto world = testkit::make_world(folder);
    // The whole census is compared as one string, so a new counter, a changed word or a changed
    // order in debug_counts has to be carried over here too.
    EXPECT_EQ(world->debug_counts(),
              "objects 0 (live 0, scene 0), brains 0 (live 0, dead 0), temporals 0 in 0 sets, testers 0, "
              "affectors 0 (destroyed objects with a shape 0), render hooks 0 (dead 0), delta hooks 0 (dead 0), "
              "particle instances 0 (of destroyed actors 0), particles 0, controls 0, lights 0, sparks 0, trails 0, "
              "actor lists 0");
}

// A data file's error among the logged ones makes the run one whose data
// failed to read; a script's own error does not.
TEST(World, LoggedErrorsCountTheDataFilesOnes) {
    testkit::GameFolder folder;
    auto world = testkit::make_world(folder);
    // The plain std::runtime_error leaves data_errors at 0, while the FormatError and the
    // FileError after it bring the count to 2.
    world->log_error("Brain: no such method", std::runtime_error("no such method"));
    EXPECT_EQ(world->data_errors, 0u);
    world->log_error("Brain: RobotA.QBObjects: cut short", qb::FormatError("cut short"));
    world->log_error("Brain: RobotA.QBObjects: no file", qb::FileError("no file"));
    EXPECT_EQ(world->data_errors, 2u);
    // The data errors are listed along with the script's own, in the order they were logged; being
    // counted does not take them out of this list.
    EXPECT_EQ(world->script_errors, (std::vector<std::string>{"Brain: no such method", "Brain: RobotA.QBObjects: cut short",
                                                              "Brain: RobotA.QBObjects: no file"}));
}

TEST(World, TheFullReservationsCanBeMade) {
    // 3.75 GiB of script memory and 16 GiB of arena: address space only.
    testkit::GameFolder folder;
    // The explicit {} replaces the sizes the other tests get by leaving the argument out, and with
    // it both reservations come out at their kWorldSize.
    auto world = testkit::make_world(folder, {});
    EXPECT_EQ(world->memory.size(), vm::Memory::kWorldSize);
    // The span from base to reserve_end is address space, and the span to committed_end below is
    // the part already in use, one commit step in a new world.
    EXPECT_EQ(std::uint64_t(world->arena.reserve_end - world->arena.base), game::ObjectArena::kWorldSize);
    // The object store took its first block at once.
    EXPECT_EQ(std::uint64_t(world->arena.committed_end - world->arena.base), game::ObjectArena::kCommitStep);
}

TEST(World, HooksStartWithTheirDefaults) {
    testkit::GameFolder folder;
    auto world = testkit::make_world(folder);
    // The default floor is flat at height 0, far outside any arena as well.
    for (float x : {-1e6f, 0.0f, 123.5f}) EXPECT_EQ(world->floor(x, x, 1e9f), 0.0f);
    EXPECT_FALSE(world->segment_blocked({0, 0, 0}, {100, 0, 0}));
    EXPECT_FALSE(world->segment_hit({0, 0, 0}, {100, 0, 0}).has_value());
    // Both of these test false in a new world, so code that uses either one has to check it first.
    EXPECT_FALSE(world->fighter_factory);
    EXPECT_FALSE(world->realtime_clock);
    world->ui->notify("a", "b");  // nobody to tell: nothing happens
    EXPECT_FALSE(world->ui->page_active().has_value());
    EXPECT_FALSE(world->renderer->projects());
    EXPECT_EQ(world->replay->net_role(), game::NetRole::kNone);
    EXPECT_FALSE(world->replay->replaying());
    EXPECT_EQ(world->step_ms, 20u);
    EXPECT_TRUE(world->particles && world->forces && world->music && world->simple_physics && world->observer &&
                world->impulses && world->navigation);
    // Combat is the exception among the systems tested here: a new world has none, so it must be
    // checked before use.
    EXPECT_FALSE(world->combat);
}

TEST(World, MalformedDataEndsConstructionWithTheLoadersError) {
    testkit::GameFolder folder;
    // Ten bytes of plain text. The FormatError comes out of the construction itself and is not
    // merely logged, so no world exists afterwards.
    folder.add("Broken", testkit::Bytes{'n', 'o', 't', ' ', 'a', ' ', 'f', 'i', 'l', 'e'});
    EXPECT_THROW(testkit::make_world(folder), qb::FormatError);
}

// The detail level and the counts of scene-flag changes and tree edits are
// each world's own: a second world beside the first sees none of its
// changes.
TEST(World, TwoWorldsKeepTheirOwnDetailLevelAndCounts) {
    testkit::GameFolder folder;
    auto low = testkit::make_world(folder);
    auto high = testkit::make_world(folder);
    game::World& a = *low;
    game::World& b = *high;
    a.set_high_detail(false);
    EXPECT_FALSE(a.high_detail());
    EXPECT_TRUE(b.high_detail());
    // The detail level shows up as one bit, 2 for low and 4 for high, which actor flags are
    // matched against.
    EXPECT_EQ(a.detail_bit(), 2u);
    EXPECT_EQ(b.detail_bit(), 4u);

    // An actor present at low detail only, in each world's scene.
    const auto low_only_actor = [](game::World& w) {
        game::GameObject* root = w.create("Root", "Scene");
        w.scene_roots.push_back(root);
        game::GameObject* actor = w.create_child(root, "LowOnly", "Actor");
        actor->is_actor = true;
        // With flags 2 the actor matches the low world's bit (2 & 2 is 2) but not the high one's
        // (4 & 2 is 0), so the same tree is in the scene in one world and out of it in the other.
        actor->actor_flags = 2;
        return actor;
    };
    game::GameObject* in_a = low_only_actor(a);
    game::GameObject* in_b = low_only_actor(b);
    EXPECT_TRUE(game::in_scene(in_a));
    EXPECT_FALSE(game::in_scene(in_b));

    // Building the two trees has already moved the counts, so the checks below work from these
    // starting values and not from 0.
    const std::uint64_t flags_a = a.scene_flag_changes(), flags_b = b.scene_flag_changes();
    const std::uint64_t edits_a = a.tree_edits(), edits_b = b.tree_edits();
    // The rows run in order on the same actor and lean on each other: the first expects it to be
    // listed already, which is why setting that flag counts nothing, and the second then clears
    // it.
    const struct {
        const char* what;
        std::function<void()> change;
        std::uint64_t flags, edits;  // how far the first world's counts move
    } cases[] = {
        {"a flag set as it is", [&] { in_a->set_listed(true); }, 0, 0},
        {"the listed flag", [&] { in_a->set_listed(false); }, 1, 0},
        {"the second listed flag", [&] { in_a->set_listed_2(true); }, 1, 0},
        {"the inactive flag", [&] { in_a->set_inactive(true); }, 1, 0},
        {"a new object", [&] { a.create_child(in_a, "New", "Actor"); }, 0, 1},
        {"a rename", [&] { a.object_renamed(); }, 0, 1},
        {"a move in the tree", [&] { game::tree_changed(a); }, 0, 1},
    };
    // Running totals for the first world. After all seven rows they stand 3 flag changes and 3
    // tree edits above the start, while the second world's counts must not have moved at any row.
    std::uint64_t want_flags = flags_a, want_edits = edits_a;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        want_flags += c.flags;
        want_edits += c.edits;
        EXPECT_EQ(a.scene_flag_changes(), want_flags);
        EXPECT_EQ(a.tree_edits(), want_edits);
        EXPECT_EQ(b.scene_flag_changes(), flags_b);
        EXPECT_EQ(b.tree_edits(), edits_b);
    }
    EXPECT_TRUE(b.high_detail()) << "the first world's setter leaves the second's level";
}

TEST(World, TheDetailLevelStartsFromTheOptions) {
    testkit::GameFolder folder;
    // This test constructs game::World directly to hand it options, so it unsets the variable
    // itself, and does so before the world is built.
    testkit::ScopedEnv addons("TARNEK_ADDONS", std::nullopt);
    game::WorldOptions options;
    options.high_detail = false;
    game::World low(folder.path(), testkit::small_world(), options);
    EXPECT_FALSE(low.high_detail());
    low.set_high_detail(true);
    EXPECT_TRUE(low.high_detail());
}

TEST(World, TheForceGroupRegistersItsClassTest) {
    testkit::GameFolder folder;
    auto world = testkit::make_world(folder);
    // Natives are looked up by the full text of their signature, so the key has to match to the
    // letter, spaces included.
    EXPECT_EQ(world->natives.count("CObject::bool IsCommonForce(class CObject)"), 1u);
}

TEST(CrtRand, DrawsTheRuntimeSequence) {
    testkit::GameFolder folder;
    auto world = testkit::make_world(folder);
    // The values the Windows C runtime's rand gives for seed 1. The first one: 1 * 214013 +
    // 2531011 = 2745024, and bits 16 to 30 of that are 41.
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
    for (int e : expected) EXPECT_EQ(game::crt_rand(*world), e);
    // The draws above came without any seeding, so a new world starts as if seeded with 1, and
    // seeding with 1 again starts the sequence over.
    game::crt_srand(*world, 1);
    EXPECT_EQ(game::crt_rand(*world), 41);
}

}  // namespace
