/*
 * Builds small game folders from in-memory records, sets fighters up from them and checks what the
 * set-up links together, which errors it raises and when its input banks are shared or read again.
 * The two folder fixtures write their files first and make the world last, because the world is
 * built from the finished folder. The game view tests work on the same kind of world without a GL
 * context. The sample build test stands apart and compares two written folders.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "app/fighter.h"
#include "app/game_view.h"
#include "game/world/input_history.h"
#include "game/world/view_queries.h"
#include "testkit/fighter_builders.h"
#include "testkit/game_builders.h"
#include "testkit/game_scripts.h"
#include "testkit/sample_builders.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace {

// The class name has to stay "P" plus the key "Bot": a set-up of "Bot" without this class fails,
// as the second failure case shows.
const char* kFighterScript = "class PBot Actor\\Creature\\QRV2Fighter\nbehavior BotBehavior\nstate Entry\n"
                             "  while (1) { exEndFrame(); }\nend\n";

// A folder with the fighter file "Bot": its actor and, unless told not to,
// its class "PBot".
struct FighterFolder {
    // Declared before the world, so the folder is destroyed after the world made from it.
    testkit::GameFolder folder;
    std::unique_ptr<game::World> world;

    explicit FighterFolder(bool with_class = true, bool with_actor = true) {
        testkit::SampleData data;
        // Added whatever the flags say, so a failure case lacks only the record it names.
        testkit::add_registry_interface(data.builder());
        if (with_actor) data.fighter("Bot", {});
        if (with_class) testkit::add_script_class(data.builder(), kFighterScript);
        folder.add("Bot", data);
        world = testkit::make_world(folder);
    }
};

struct FailureCase {
    const char* what;
    bool with_class;
    bool with_actor;
    std::string name;
    std::string message;
};

TEST(FighterSetup, Failures) {
    // The first case has a complete file and only asks for the wrong key. The other two expect one
    // shared message, which does not tell whether the actor or the class is missing.
    const std::vector<FailureCase> cases = {
        {"no file of that key", true, true, "Nobody", "no fighter file Nobody"},
        {"no class P + key", false, true, "Bot", "fighter actor or class not found"},
        {"no fighter actor", true, false, "Bot", "fighter actor or class not found"},
    };
    for (const FailureCase& k : cases) {
        SCOPED_TRACE(k.what);
        FighterFolder f(k.with_class, k.with_actor);
        try {
            app::setup_fighter(*f.world, k.name, false, false);
            // Reached only when the set-up returns normally. It records a failure without leaving
            // the loop, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), k.message);
        }
    }
}

TEST(FighterSetup, TwoSetUpsGiveTwoCopies) {
    FighterFolder f;
    app::Fighter& a = app::setup_fighter(*f.world, "Bot", true, false);
    // The reference from the first call is used after this one, so adding a fighter must not move
    // the earlier ones in memory.
    app::Fighter& b = app::setup_fighter(*f.world, "Bot", false, false);
    EXPECT_NE(&a, &b);
    ASSERT_NE(a.object, nullptr);
    ASSERT_NE(b.object, nullptr);
    EXPECT_NE(a.object, b.object);
    EXPECT_EQ(a.name, "Bot");
    EXPECT_TRUE(a.object->user_input);
    EXPECT_FALSE(b.object->user_input);
    ASSERT_NE(a.brain, nullptr);
    EXPECT_EQ(a.brain->object, a.object);
    // The object holds plain pointers to banks that the fighter's smart pointers keep alive, so
    // the banks must last as long as the object uses them.
    EXPECT_EQ(a.object->anim_bank, a.anim.get());
    EXPECT_EQ(a.object->input_bank, a.inputs.get());
    EXPECT_EQ(a.stats, nullptr);
    // The copies share the banks read for the first.
    EXPECT_EQ(b.anim, a.anim);
    EXPECT_EQ(b.inputs, a.inputs);
}

TEST(FighterSetup, AllAiKeepsThePlayerFlagClear) {
    FighterFolder f;
    f.world->all_ai = true;
    // The third argument is true, which sets user_input in the test above; all_ai, set before the
    // call, overrides it.
    EXPECT_FALSE(app::setup_fighter(*f.world, "Bot", true, false).object->user_input);
}

// "Bot" with two input groups of its own; "Fighter" with the standard bank
// and another group that is not it.
struct BankFolder {
    testkit::GameFolder folder;
    std::unique_ptr<game::World> world;
    // Kept as members so that the tests can decode the same bytes themselves and compare the
    // result with the bank the set-up read.
    testkit::InputBankRecord first, second, standard;

    BankFolder() {
        first.entries = {{"Punch", {{.buttons = 1, .mask = 1}}}};
        // Nearly every field has its own value, so two fields swapped in reading or printing would
        // show in the trace test.
        second.entries = {{"Kick", {{.buttons = 2, .mask = 3, .directions = 0x10, .min_start = 1, .min_end = 2,
                                     .max_start = 3, .max_end = 4}}}};
        standard.entries = {{"Jump", {{.buttons = 0x100, .mask = 0x100}, {.directions = 1, .max_end = 9}}}};
        testkit::SampleData bot;
        testkit::add_registry_interface(bot.builder());
        // One group goes in before the fighter and one after it; the bank is expected to come from
        // the later one, "Second".
        bot.object("First", "JoystickInputSequenceGroup").contents(first.bytes());
        bot.fighter("Bot", {});
        bot.object("Second", "JoystickInputSequenceGroup").contents(second.bytes());
        testkit::add_script_class(bot.builder(), kFighterScript);
        folder.add("Bot", bot);
        testkit::SampleData shared;
        shared.object("StandardInputSequenceBank", "JoystickInputSequenceGroup").contents(standard.bytes());
        // Added after the standard bank, so a rule that took the last group here too would pick
        // the wrong one: this bank is chosen by name.
        shared.object("Another", "JoystickInputSequenceGroup").contents(first.bytes());
        folder.add("Fighter", shared);
        world = testkit::make_world(folder);
    }
};

TEST(FighterSetup, InputBanksTakeTheLastGroupAndTheStandardBank) {
    BankFolder f;
    const app::Fighter& bot = app::setup_fighter(*f.world, "Bot", false, false);
    EXPECT_EQ(*bot.inputs, game::read_input_bank(f.second.bytes()));
    EXPECT_EQ(bot.object->input_bank, bot.inputs.get());
    const game::InputBank* standard = f.world->standard_input_bank;
    ASSERT_NE(standard, nullptr);
    EXPECT_EQ(*standard, game::read_input_bank(f.standard.bytes()));
    // Guards the comparison above against passing on two equally empty banks.
    ASSERT_EQ(standard->at("Jump").size(), 2u);

    // A set-up on the same data keeps the bank it read; one after the data
    // changed reads the new bank, and scripts may still hold the sequences
    // of the one before.
    app::setup_fighter(*f.world, "Bot", false, false);
    // Compares addresses, not contents: the bank must not have been read again.
    EXPECT_EQ(f.world->standard_input_bank, standard);
    testkit::InputBankRecord changed;
    changed.entries = {{"Duck", {{.buttons = 4, .mask = 4}}}};
    testkit::SampleData shared;
    shared.object("StandardInputSequenceBank", "JoystickInputSequenceGroup").contents(changed.bytes());
    f.world->data.add("Fighter", shared.bytes(), false);
    const app::Fighter& after = app::setup_fighter(*f.world, "Bot", false, false);
    // Only "Fighter" changed, yet the bank of "Bot" is read again as well: a new object with equal
    // contents.
    EXPECT_NE(after.inputs, bot.inputs);
    EXPECT_EQ(*after.inputs, *bot.inputs);
    ASSERT_NE(f.world->standard_input_bank, standard);
    EXPECT_EQ(*f.world->standard_input_bank, game::read_input_bank(changed.bytes()));
    // Reads through the pointer taken before the change, so a replaced bank has to stay allocated
    // and unaltered.
    EXPECT_EQ(*standard, game::read_input_bank(f.standard.bytes()));
}

TEST(FighterSetup, InputAndChannelTraces) {
    BankFolder f;
    testkit::ScopedEnv inputs("TARNEK_DEBUG_INPUTS", "1");
    testkit::ScopedEnv channels("TARNEK_DEBUG_CHANNELS", "1");
    testing::internal::CaptureStderr();
    app::setup_fighter(*f.world, "Bot", false, false);
    // Buttons, mask and directions print in hexadecimal, so 0x100 gives 100. Age is min_start to
    // max_start and gap is min_end to max_end: Kick's 1, 2, 3, 4 become age 1-3 and gap 2-4.
    // Fields left out of a record print as 0.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[input] Jump: {100/100 dirs 0 age 0-0 gap 0-0} {0/0 dirs 1 age 0-0 gap 0-9}\n"
              "[input Bot] Kick: {2/3 dirs 10 age 1-3 gap 2-4}\n"
              "[channels] Bot:\n");
}

TEST(GameView, FactoryAndSlotHook) {
    FighterFolder f;
    render::RenderOptions switches;
    app::GameView view(*f.world, switches);
    view.wire_session();
    ASSERT_TRUE(f.world->fighter_factory);
    game::GameObject* o = f.world->fighter_factory(f.world->data.find("Actor\\Creature\\QRV2Fighter", "Bot"));
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(view.fighters.size(), 1u);
    EXPECT_EQ(view.fighters[0]->object, o);

    testing::internal::CaptureStdout();
    // Called before a team is set, so its line ends without one; the slot 0 line below shows the
    // team.
    f.world->slot_hook(o, 1);
    EXPECT_EQ(view.default_viewed, nullptr) << "only slot 0 chooses the viewed fighter";
    o->team = 2;
    o->user_input = true;
    f.world->slot_hook(o, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "slot 1: Bot (computer)\nslot 0: Bot (player), team 2\n");
    EXPECT_EQ(view.default_viewed, view.fighters[0]);
    // The choice is kept twice, as a fighter in the view and as its object in the world, and both
    // must agree.
    EXPECT_EQ(f.world->viewed_fighter, o);
}

TEST(GameView, NoArenaWithoutAnEnvironmentInTheScene) {
    FighterFolder f;
    render::RenderOptions switches;
    app::GameView view(*f.world, switches);
    EXPECT_EQ(game::arena_key(*f.world), "");
    EXPECT_EQ(game::scene_camera(*f.world), nullptr);
    EXPECT_EQ(view.viewed_fighter(), nullptr);
}

TEST(SampleBuild, TwoBuildsGiveTheSameBytes) {
    testkit::TempDir a, b;
    // The returned number serves as the file count that the loop below has to reach.
    const std::size_t n = testkit::write_sample(testkit::sample_sources(), a.path());
    EXPECT_EQ(testkit::write_sample(testkit::sample_sources(), b.path()), n);
    std::size_t compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(a.path())) {
        EXPECT_EQ(testkit::read_text(entry.path()), testkit::read_text(b.path() / entry.path().filename())) << entry.path();
        ++compared;
    }
    // Without this check an empty or partly listed folder would pass, since the loop compares only
    // what it finds.
    EXPECT_EQ(compared, n);
}

TEST(GameView, BeforeItsGlSetUpItDrawsNothingAndInstallsNothing) {
    // No context exists in this test: a GL call would crash.
    FighterFolder f;
    render::RenderOptions switches;
    app::GameView view(*f.world, switches);
    // init_gl has not been called, so draw has to return before its first GL call.
    view.draw(1024, 768, 1, true);
    EXPECT_FALSE(f.world->renderer->projects()) << "the screen projection comes with the first drawn frame";
    EXPECT_EQ(view.ear().m, qb::Transform{}.m) << "no fighter, no scene camera: the identity";
}

}  // namespace
