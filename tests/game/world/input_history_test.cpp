/*
 * Follows player input from held flags to direction and button bits, then into the world's history
 * and on to the checks that recognise a move. The world samples w.input once per input_tick,
 * counts the tick, and adds a record only when the sample differs from the last one. verify then
 * matches a list of requirements against those records in order, with optional limits on age. The
 * last tests read such lists from a binary bank, where malformed data must give an empty bank.
 */
#include "game/world/input_history.h"

#include <gtest/gtest.h>

#include "testkit/fighter_builders.h"
#include "testkit/game_builders.h"

namespace {

using game::Input;
using game::InputRequirement;

Input held(std::initializer_list<Input::Flag> flags) {
    Input in;
    for (Input::Flag f : flags) in[f] = true;
    return in;
}

struct DirectionCase {
    std::initializer_list<Input::Flag> flags;
    std::uint16_t bit;
};

TEST(InputHistory, DirectionTableFirstRowWins) {
    // The bits go clockwise from up: 0x1 up, 0x2 up-right, 0x4 right, and so on to 0x80 up-left,
    // with 0x100 for no direction. Contradictory flags show the precedence: up, down and left
    // together give down-left (0x20), but up, down and right give up-right (0x2), and right wins
    // over left.
    const DirectionCase cases[] = {
        {{Input::kUp, Input::kRight}, 0x2},
        {{Input::kUp, Input::kDown, Input::kLeft}, 0x20},
        {{Input::kUp, Input::kDown}, 0x1},
        {{Input::kUp, Input::kLeft}, 0x80},
        {{Input::kUp}, 0x1},
        {{Input::kDown, Input::kRight}, 0x8},
        {{Input::kDown, Input::kLeft}, 0x20},
        {{Input::kDown}, 0x10},
        {{Input::kRight}, 0x4},
        {{Input::kLeft}, 0x40},
        {{}, 0x100},
        {{Input::kUp, Input::kDown, Input::kRight}, 0x2},
        {{Input::kLeft, Input::kRight}, 0x4},
    };
    for (const DirectionCase& c : cases) EXPECT_EQ(game::input_direction(held(c.flags)), c.bit);
}

TEST(InputHistory, ButtonBits) {
    // Left punch is 0x1 and right kick 0x8, which combine to 0x9.
    EXPECT_EQ(game::input_buttons(held({Input::kLeftPunch, Input::kRightKick})), 0x9);
    EXPECT_EQ(game::input_buttons(held({Input::kJump})), 0x10);
    EXPECT_EQ(game::input_buttons(held({Input::kEvade})), 0x20);
    EXPECT_EQ(game::input_buttons(held({Input::kDuck})), 0x20);
    // Evade and duck share one bit, so holding both still gives 0x20, and a direction flag adds
    // nothing to the buttons.
    EXPECT_EQ(game::input_buttons(held({Input::kEvade, Input::kDuck, Input::kUp})), 0x20);
}

class History : public ::testing::Test {
protected:
    History() : world_(testkit::make_world(folder_)), w(*world_) {}

    // Holds the flags for n samples of the world's own job.
    void hold(std::initializer_list<Input::Flag> flags, int n = 1) {
        w.input = held(flags);
        // Each call advances the tick count, whether or not the sample adds a record.
        for (int i = 0; i < n; ++i) w.input_tick(0);
    }

    testkit::GameFolder folder_;
    std::unique_ptr<game::World> world_;
    game::World& w;
};

TEST_F(History, HoldingAddsNoRecordAndTheNextChangeIsStampedNow) {
    hold({Input::kDown}, 5);
    ASSERT_EQ(w.input_history.size(), 1u);
    // The five samples of down leave one record, stamped with the tick at which it began. The
    // punch arrives with the sixth sample and is stamped 6, so a record's length can be told from
    // the stamp of the next.
    EXPECT_EQ(w.input_history[0].tick, 1u);
    hold({Input::kDown, Input::kLeftPunch});
    ASSERT_EQ(w.input_history.size(), 2u);
    EXPECT_EQ(w.input_history[1].tick, 6u);
    EXPECT_EQ(w.input_history[1].buttons, 1u);
    EXPECT_EQ(w.input_history[1].direction, 0x10u);
    EXPECT_EQ(w.input_ticks, 6u);
}

TEST_F(History, KeepsTheNewest64) {
    // Alternating nothing and up makes every sample a change, so 70 ticks produce 70 records.
    // Keeping 64 drops ticks 1 to 6, and the oldest left is 7.
    for (int i = 0; i < 70; ++i) hold(i % 2 ? std::initializer_list<Input::Flag>{Input::kUp} : std::initializer_list<Input::Flag>{});
    ASSERT_EQ(w.input_history.size(), 64u);
    EXPECT_EQ(w.input_history.back().tick, 70u);
    EXPECT_EQ(w.input_history.front().tick, 7u);
}

TEST_F(History, OrientationIsTheNewestCode) {
    // The code is the position of the direction bit: 0x20 is bit 5 and 0x80 is bit 7. An empty
    // history reads as 8, the same as no direction (0x100).
    EXPECT_EQ(w.orientation(), 8);
    hold({Input::kDown, Input::kLeft});
    EXPECT_EQ(w.orientation(), 5);
    hold({Input::kUp, Input::kLeft});
    EXPECT_EQ(w.orientation(), 7);
    hold({});
    EXPECT_EQ(w.orientation(), 8);
}

TEST_F(History, EmptyRequirementsAndEmptyHistory) {
    EXPECT_TRUE(w.verify({}));
    // A blank requirement asks for nothing in particular but still needs a record to match, so it
    // fails on an empty history and passes after one neutral sample.
    EXPECT_FALSE(w.verify({InputRequirement{}}));
    hold({});
    EXPECT_TRUE(w.verify({InputRequirement{}}));
}

struct WindowCase {
    int age;  // ticks since the state began
    std::uint16_t max_start;
    bool verified;
};

TEST_F(History, MaxStartWindow) {
    // The limit is inclusive, and a max_start of 0 means no limit, which is why an age of 11 fails
    // against 10 but passes against 0.
    const WindowCase cases[] = {{10, 10, true}, {11, 10, false}, {11, 0, true}, {0, 1, true}};
    for (const WindowCase& c : cases) {
        // The cases share one world, so both the records and the tick count go back to the start.
        // The punch is then stamped 1, and the further samples only move the present to tick 1 +
        // age.
        w.input_history.clear();
        w.input_ticks = 0;
        hold({Input::kLeftPunch});
        hold({Input::kLeftPunch}, c.age);
        EXPECT_EQ(w.verify({{.buttons = 1, .mask = 1, .max_start = c.max_start}}), c.verified)
            << c.age << " " << c.max_start;
    }
}

TEST_F(History, OneRecordMeetsTwoSteps) {
    hold({Input::kDown, Input::kLeftPunch});
    // Down and punch sit in a single record, which may serve both steps. The second list fails
    // because right (0x4) was never held, although its button step would match.
    EXPECT_TRUE(w.verify({{.directions = 0x10}, {.buttons = 1, .mask = 1}}));
    EXPECT_FALSE(w.verify({{.directions = 0x4}, {.buttons = 1, .mask = 1}}));
}

TEST_F(History, StepsWithoutWindowsOnlyFixAnOrder) {
    hold({Input::kDown});
    hold({});
    hold({Input::kRight, Input::kLeftPunch});
    const std::vector<InputRequirement> move{{.directions = 0x10}, {.buttons = 1, .mask = 1, .directions = 0x4}};
    EXPECT_TRUE(w.verify(move));
    // The other order is not in the history.
    EXPECT_FALSE(w.verify({move[1], move[0]}));
}

TEST_F(History, EndWindowCountsTheAgeOfTheNextRecord) {
    hold({Input::kDown}, 3);  // ticks 1..3
    hold({}, 4);              // ticks 4..7: down ended at tick 4, age 3
    // Both limits are inclusive: an age of 3 just meets min_end 3 here and just misses max_end 2
    // below.
    const InputRequirement down_then{.directions = 0x10, .min_end = 3, .max_end = 5};
    EXPECT_TRUE(w.verify({down_then, {.directions = 0x100}}));
    const InputRequirement too_late{.directions = 0x10, .min_end = 1, .max_end = 2};
    EXPECT_FALSE(w.verify({too_late, {.directions = 0x100}}));
}

TEST_F(History, ControllerJobsRecordForTheirFighter) {
    game::GameObject* fighter = w.create_child(nullptr, "F", "Actor\\Creature\\QRV2Fighter");
    fighter->has_fighter_stats = true;
    game::GameObject* pad = w.create_child(fighter, "Pad", "CreatureController\\JoystickInputManager");
    game::GameObject* loose = w.create_child(nullptr, "Loose", "CreatureController\\JoystickInputManager");
    // Giving the fighter to user 0 also sets the index on its child controller, and that is what
    // lets the pad's job record for it.
    w.set_user_controlled(fighter, 0);
    EXPECT_TRUE(fighter->user_input);
    EXPECT_EQ(pad->user_index, 0);
    w.add_temporal(16, {game::World::Temporal::kInput, pad->handle, nullptr});

    w.input = held({Input::kRight});
    w.input_tick(0);  // stands aside for the pad's job
    EXPECT_EQ(w.input_ticks, 0u);
    w.input_tick(pad->handle);
    EXPECT_EQ(w.input_ticks, 1u);

    // A controller under no fighter only keeps its direction.
    loose->user_index = 1;
    w.input_tick(loose->handle);
    EXPECT_EQ(loose->direction_bits, 0x4u);
    EXPECT_EQ(w.input_ticks, 1u);

    // Taking control away turns the roles round: the pad's job no longer counts a tick, and the
    // world's job, called with 0, records again.
    w.set_user_controlled(fighter, -1);
    EXPECT_FALSE(fighter->user_input);
    EXPECT_EQ(pad->user_index, -1);
    w.input_tick(pad->handle);
    EXPECT_EQ(w.input_ticks, 1u);
    w.input_tick(0);
    EXPECT_EQ(w.input_ticks, 2u);
}

TEST(InputBank, ReadsEntriesAndLaterNamesReplace) {
    testkit::InputBankRecord r;
    r.entries.push_back({"Fireball", {{.directions = 0x10}, {.buttons = 1, .mask = 1, .directions = 0x4}}});
    r.entries.push_back({"Kick", {{.buttons = 4, .mask = 4, .max_start = 7}}});
    r.entries.push_back({"Fireball", {{.buttons = 2, .mask = 2}}});
    const game::InputBank bank = game::read_input_bank(r.bytes());
    ASSERT_EQ(bank.size(), 2u);
    // The later Fireball replaces the earlier one whole; its single step is not appended to the
    // first two.
    EXPECT_EQ(bank.at("Fireball"), (std::vector<InputRequirement>{{.buttons = 2, .mask = 2}}));
    EXPECT_EQ(bank.at("Kick")[0].max_start, 7);
}

struct BadBank {
    const char* what;
    testkit::InputBankRecord record;
};

TEST(InputBank, MalformedBanksAreEmpty) {
    testkit::InputBankRecord good;
    good.entries.push_back({"Move", {{.buttons = 1, .mask = 1}}});
    std::vector<BadBank> cases;
    // Each case takes its own copy of the good bank and then breaks one field through
    // cases.back(), so good stays intact for the final check.
    cases.push_back({"version 2", good});
    cases.back().record.version = 2;
    cases.push_back({"count past the data", good});
    cases.back().record.entry_count = 1000000;
    cases.push_back({"negative requirement count", good});
    // As a signed 32-bit number this is negative. The 0x10000000 below is positive, so it has to
    // be caught by comparing it with the data present.
    cases.back().record.first_count = 0x80000000u;
    cases.push_back({"requirement count past the data", good});
    cases.back().record.first_count = 0x10000000u;
    cases.push_back({"negative entry count", good});
    cases.back().record.entry_count = 0xFFFFFFFFu;
    for (const BadBank& c : cases) EXPECT_TRUE(game::read_input_bank(c.record.bytes()).empty()) << c.what;
    EXPECT_TRUE(game::read_input_bank(testkit::Bytes{}).empty());
    // The unbroken bank reads one entry, which shows that the cases above fail because of the
    // field each one changed.
    EXPECT_EQ(game::read_input_bank(good.bytes()).size(), 1u);
}

}  // namespace
