// The creature command queue: issue and removal, the priority sort, the
// choice of the active order and its alternates, the hooks, the forget-mode
// trim, the natives and the trace line.
#include "game/ai/command_queue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "game/world/brain.h"
#include "game/world/world.h"
#include "testkit/game_scripts.h"
#include "testkit/objects_builder.h"
#include "testkit/scoped_env.h"

namespace {

using game::GameObject;
using game::NativeContext;
using Command = game::GameObject::Command;

// The list is built once and handed out by reference. Note(int) is added to the registry's own
// signatures because the hook script calls it, and files() declares its interface from this list.
const std::vector<std::string>& test_natives() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k = testkit::registry_signatures();
        k.push_back("CObject::Note(int)");
        return k;
    }();
    return keys;
}

// A hook for every kind: each notes its first argument.
constexpr const char* kHooks = R"(class Hooks Actor
behavior Hook
state Main
  while (1) {
    exEndFrame();
  }
end
function Attack exported
  param int t;
  param float p;
  Note(t);
end
function Look exported
  param int v;
  Note(v);
end
)";

// Fixture for the queue tests. Note, the one native that the hook script calls, writes into notes,
// so a test can tell which hook ran and with what first argument. Every test gets a fresh world
// and an empty list.
struct Commands : testing::Test {
    Commands() : world(files()), w(*world) {
        game::insert_native(w, "CObject::Note(int)", [this](const NativeContext& c) {
            notes.push_back(c.arg<int>(0));
            // Clearing executor_acted from inside the hook makes the surrounding run see a hook
            // that was called but did nothing. The owner can be null, so it is checked first.
            if (did_nothing)
                if (GameObject* o = c.owner()) o->creature_mut().executor_acted = false;
        });
    }

    // Static because the constructor calls it to build world, before the other members exist.
    static testkit::WorldFiles files() {
        testkit::ObjectsBuilder b;
        testkit::add_registry_interface(b, test_natives());
        testkit::add_script_class(b, kHooks);
        return {{"Game", b.bytes()}};
    }

    // A creature whose brain runs the hooks script.
    GameObject* creature(const std::string& name) {
        // The brain is attached before it is started. Its Main state only ends frames, so nothing
        // reaches notes unless the queue calls a hook.
        GameObject* o = w.create(name, "Actor\\Creature");
        game::Brain* b = w.attach_brain(o, w.data.find("Class", "Hooks"), "Main");
        w.start_brain(b);
        o->creature_registered = true;
        return o;
    }

    // Matches by the end of the name, so callers leave out whatever stands before the function's
    // own signature. An unknown suffix fails the test without stopping it and returns 0, the value
    // that elsewhere switches a hook off.
    std::uint32_t method(GameObject* o, const std::string& suffix) {
        for (const auto& m : o->brain->cls.methods)
            if (m.name().ends_with(suffix)) return m.handle;
        ADD_FAILURE() << "no method " << suffix;
        return 0;
    }

    // Leaves id and age alone, since issuing the order assigns both. Kinds are single bits, which
    // is why the tests can pass plain numbers such as 16 or 32 and combine them into masks.
    Command order(std::int32_t kind, float priority = 0.0f, std::uint32_t target = 0) {
        Command c;
        c.kind = kind;
        c.priority = priority;
        c.target = target;
        return c;
    }

    // Must stay declared before w: members are initialised in this order, and w is bound to the
    // world held here.
    testkit::GameWorld world;
    game::World& w;
    std::vector<int> notes;
    bool did_nothing = false;
};

TEST_F(Commands, IssueNumbersOrdersAndAgesTheQueue) {
    GameObject* o = w.create("C", "Thing");
    Command c = order(game::kCommandMoveTo);
    c.point = {1, 2, 3};
    // The caller's id and age are bogus on purpose; issuing must replace them with 1 and 0.
    c.id = 77;
    c.age = 9;
    w.issue_command(*o, c);
    w.run_commands(o);
    w.run_commands(o);
    w.issue_command(*o, order(game::kCommandLookAt));
    w.issue_command(*o, order(game::kCommandLookAt));
    ASSERT_EQ(o->creature().commands.size(), 3u);
    EXPECT_EQ(o->creature().commands[0].id, 1u);
    EXPECT_EQ(o->creature().commands[0].waypoint, (game::Vec3{1, 2, 3}));
    // Ageing worked through: the second issue adds 2 for the two runs before it, the third adds 1
    // because no run came between, so 0 + 2 + 1 = 3. The second order sees only the last step and
    // reads 1.
    EXPECT_EQ(o->creature().commands[0].age, 3u) << "two runs, then one at least";
    EXPECT_EQ(o->creature().commands[1].age, 1u);
    EXPECT_EQ(o->creature().commands[2].age, 0u);
    EXPECT_EQ(o->creature().next_command_id, 4u);
    EXPECT_EQ(o->creature().forget_mode, 0);
}

// Id 2 is both the active order and listed twice among the alternates, so one removal has to clear
// the active id to 0 and drop both copies while keeping 3. The unknown id 99 leaves the queue as
// it is.
TEST_F(Commands, RemovalClearsActiveAndAlternates) {
    GameObject* o = w.create("C", "Thing");
    for (int i = 0; i < 3; ++i) w.issue_command(*o, order(game::kCommandLookAt));
    o->creature_mut().active_command = 2;
    o->creature_mut().alternate_commands = {2, 3, 2};
    // Reset after the three issues so that a true value below can only come from the removal.
    o->creature_mut().commands_changed = false;
    w.remove_command(*o, 2);
    EXPECT_TRUE(o->creature().commands_changed);
    EXPECT_EQ(o->creature().active_command, 0u);
    EXPECT_EQ(o->creature().alternate_commands, (std::vector<std::uint32_t>{3}));
    ASSERT_EQ(o->creature().commands.size(), 2u);
    EXPECT_EQ(o->creature().commands[1].id, 3u);
    w.remove_command(*o, 99);
    EXPECT_EQ(o->creature().commands.size(), 2u);
}

// An order goes when its kind lies wholly inside the mask. 0x30 is 16 + 32, so 2 and 4 stay; mask
// 0 removes nothing and a full mask empties the queue. Survivors keep their issue order.
TEST_F(Commands, ForgetRemovesOrdersWithNoKindOutsideTheMask) {
    struct Case {
        std::uint32_t mask;
        std::vector<std::int32_t> left;
    };
    for (const Case& k : {Case{0x30, {2, 4}}, Case{0, {2, 16, 4, 32}}, Case{0xffffffff, {}}, Case{2, {16, 4, 32}}}) {
        GameObject* o = w.create("C" + std::to_string(k.mask), "Thing");
        for (std::int32_t kind : {2, 16, 4, 32}) w.issue_command(*o, order(kind, 1.0f));
        w.forget_commands(*o, k.mask);
        std::vector<std::int32_t> left;
        for (const Command& c : o->creature().commands) left.push_back(c.kind);
        EXPECT_EQ(left, k.left) << "mask " << k.mask;
    }
}

// The choice alone: hooks registered by number, no brain, asked for at once.
TEST_F(Commands, ChoiceTakesTheFirstOrderOfEachKind) {
    // The active and alternate numbers are order ids, which start at 1 for each new object, so 2
    // means the second order in the row.
    struct Case {
        const char* what;
        std::vector<Command> orders;
        std::uint32_t active;
        std::vector<std::uint32_t> alternates;
    };
    // In the first row the newer attack has the higher priority, 2.0 against 0.5, and still is not
    // even an alternate: one order per kind enters the comparison. The last row pairs a look-at
    // with a move-to, which tie, so position decides.
    const std::vector<Case> cases{
        {"two attacks: only the older competes", {order(16, 0.5f, 0), order(16, 2.0f, 0)}, 1, {}},
        {"priority-0 attack is neither active nor alternate", {order(16, 0.0f), order(4)}, 2, {}},
        {"the higher value wins, the other is an alternate", {order(4), order(32, 3.0f)}, 2, {1}},
        {"a lower attack is an alternate", {order(32, 3.0f), order(16, 0.5f)}, 1, {2}},
        {"a negative acquire is left out", {order(4), order(32, -1.0f)}, 1, {}},
        {"equal values: the first stays", {order(4), order(2)}, 1, {2}},
    };
    for (const Case& k : cases) {
        GameObject* o = w.create(k.what, "Thing");
        // The value 1 is no real method handle. It only has to be nonzero for the kind to count as
        // hooked; with no brain attached there is nothing to call.
        o->creature_mut().attack_hook = o->creature_mut().acquire_hook = o->creature_mut().move_to_hook =
            o->creature_mut().look_at_hook = 1;
        for (const Command& c : k.orders) w.issue_command(*o, c);
        // Forces the choice in this very run. Without it a fresh order waits many runs, as the
        // attack hook test below measures.
        o->creature_mut().reselect_command = true;
        w.run_commands(o);
        EXPECT_EQ(o->creature().active_command, k.active) << k.what;
        EXPECT_EQ(o->creature().alternate_commands, k.alternates) << k.what;
        EXPECT_TRUE(o->creature().reselect_command) << "the sort asks for another choice: " << k.what;
    }
}

// The attack has priority 5 but no hook, so it is neither chosen nor kept as an alternate, and the
// look-at with id 2 wins.
TEST_F(Commands, OrdersWithoutHooksHaveNoValue) {
    GameObject* o = w.create("C", "Thing");
    o->creature_mut().look_at_hook = 1;
    w.issue_command(*o, order(16, 5.0f));
    w.issue_command(*o, order(4));
    o->creature_mut().reselect_command = true;
    w.run_commands(o);
    EXPECT_EQ(o->creature().active_command, 2u);
    EXPECT_TRUE(o->creature().alternate_commands.empty());
}

// The weight used for sorting and the value used for choosing are separate. A reached move-to gets
// weight 0 and sorts behind the look-at, yet when it is the only order it still becomes active.
TEST_F(Commands, ReachedMoveToSortsLastButStillCompetes) {
    GameObject* o = w.create("C", "Thing");
    Command reached = order(game::kCommandMoveTo);
    reached.range = 5.0f;  // the creature stands at the origin, the point too
    w.issue_command(*o, reached);
    w.issue_command(*o, order(game::kCommandLookAt));
    game::sort_commands(w, *o);
    // command_order holds positions in commands, not ids: {1, 0} puts the second order first while
    // commands itself keeps its order.
    EXPECT_EQ(o->creature().command_order, (std::vector<std::uint64_t>{1, 0}));
    EXPECT_EQ(o->creature().commands[0].weight, 0.0f);

    GameObject* alone = w.create("Alone", "Thing");
    alone->creature_mut().move_to_hook = 1;
    w.issue_command(*alone, reached);
    alone->creature_mut().reselect_command = true;
    w.run_commands(alone);
    EXPECT_EQ(alone->creature().active_command, 1u);
}

// In this mode the weight falls with age. Four runs before the second issue make the first order 4
// old, giving 996 / 1000 = 0.996, while the new one has age 0 and weight 1, so it sorts first.
TEST_F(Commands, ForgetModeWeighsByAgeYoungestFirst) {
    GameObject* o = w.create("C", "Thing");
    o->creature_mut().forget_mode = 1;
    w.issue_command(*o, order(4));
    for (int i = 0; i < 4; ++i) w.run_commands(o);
    w.issue_command(*o, order(4));
    game::sort_commands(w, *o);
    EXPECT_EQ(o->creature().command_order, (std::vector<std::uint64_t>{1, 0}));
    EXPECT_FLOAT_EQ(o->creature().commands[0].weight, (1000.0f - 4.0f) / 1000.0f);
    EXPECT_EQ(o->creature().commands[1].weight, 1.0f);
}

// The first three loops issue 3 + 12 + 5 = 20 orders, which all stay. The next issue triggers the
// trim: attacks fall from 12 to 10, the other kinds are under the limit, and the count since the
// last trim restarts at 0.
TEST_F(Commands, TwentyFirstIssueTrimsToTenPerKind) {
    GameObject* o = w.create("C", "Thing");
    o->creature_mut().forget_mode = 1;
    for (int i = 0; i < 3; ++i) w.issue_command(*o, order(game::kCommandReserved));
    for (int i = 0; i < 12; ++i) w.issue_command(*o, order(game::kCommandAttack, 1.0f));
    for (int i = 0; i < 5; ++i) w.issue_command(*o, order(game::kCommandLookAt));
    EXPECT_EQ(o->creature().commands.size(), 20u) << "no trim before the 21st";
    w.issue_command(*o, order(game::kCommandLookAt));
    EXPECT_EQ(o->creature().issued_since_trim, 0);
    int reserved = 0, attacks = 0, looks = 0;
    for (const Command& c : o->creature().commands) {
        reserved += c.kind == game::kCommandReserved;
        attacks += c.kind == game::kCommandAttack;
        looks += c.kind == game::kCommandLookAt;
    }
    EXPECT_EQ(reserved, 3) << "kind 8 has its own ten";
    EXPECT_EQ(attacks, 10);
    EXPECT_EQ(looks, 6);
    // The youngest attacks stay: ids 4 and 5 were the two oldest.
    for (const Command& c : o->creature().commands) EXPECT_TRUE(c.id != 4 && c.id != 5);
}

// The script does export Attack, but no hook field points at it, so the order is never chosen.
// With no choice made the counter is not reset and equals the number of runs.
TEST_F(Commands, NoHooksNoActiveOrderCounterGrowsEveryRun) {
    GameObject* o = creature("C");
    w.issue_command(*o, order(game::kCommandAttack, 1.0f));
    for (int i = 1; i <= 30; ++i) {
        w.run_commands(o);
        EXPECT_EQ(o->creature().command_counter, i);
        EXPECT_EQ(o->creature().active_command, 0u);
    }
    EXPECT_TRUE(notes.empty());
}

// Nothing sets reselect_command here, so the test measures how long a new order waits for its
// hook. The loop stops at the first note, and the limit of 25 ends it if the hook never fires.
TEST_F(Commands, AttackHookFirstFiresOnThe22ndRun) {
    GameObject* o = creature("C");
    GameObject* victim = w.create("V", "Thing");
    o->creature_mut().attack_hook = method(o, "Attack(int,float)");
    w.issue_command(*o, order(game::kCommandAttack, 1.0f, victim->handle));
    int first = 0;
    for (int run = 1; run <= 25 && first == 0; ++run) {
        w.run_commands(o);
        if (!notes.empty()) first = run;
    }
    EXPECT_EQ(first, 22);
    EXPECT_EQ(notes, (std::vector<int>{int(victim->handle)}));
    // The message calls front() on the error list, which is valid because a streamed message is
    // evaluated only when the check fails, that is, when the list is not empty.
    EXPECT_TRUE(w.script_errors.empty()) << w.script_errors.front();
}

// Handle 12345 belongs to no object. The acquire order wins first with 2.0 against 1.0 and calls
// nothing. Once its hook is cleared the attack wins, and with no enemy to fall back on its hook
// receives 0.
TEST_F(Commands, AttackWithoutTargetTakesTheFirstEnemyOrZero) {
    GameObject* o = creature("C");
    o->creature_mut().attack_hook = method(o, "Attack(int,float)");
    w.issue_command(*o, order(game::kCommandAttack, 1.0f, 12345));
    w.issue_command(*o, order(game::kCommandAcquire, 2.0f, 12345));
    // Both kinds share the Attack function, so a wrong call for the acquire order would show up in
    // notes.
    o->creature_mut().acquire_hook = o->creature().attack_hook;
    o->creature_mut().reselect_command = true;
    w.run_commands(o);
    EXPECT_EQ(o->creature().active_command, 2u);
    EXPECT_TRUE(notes.empty()) << "an acquire order of a vanished target calls nothing and ends the run";
    o->creature_mut().acquire_hook = 0;
    o->creature_mut().reselect_command = true;
    w.run_commands(o);
    EXPECT_EQ(o->creature().active_command, 1u);
    EXPECT_EQ(notes, (std::vector<int>{0}));
}

TEST_F(Commands, DidNothingAsksForANewChoiceAfterTheBound) {
    GameObject* o = creature("C");
    o->creature_mut().look_at_hook = method(o, "Look(int)");
    w.issue_command(*o, order(game::kCommandLookAt));
    did_nothing = true;
    // Sorting asks for another choice, so it is done up front and the active order is set by hand.
    // The loop then tests only the counter's own rule.
    game::sort_commands(w, *o);
    o->creature_mut().active_command = 1;
    for (int i = 1; i <= 9; ++i) {
        // Cleared before every run so that a true value afterwards was set by that run. It stays
        // false through run 8 and turns true at run 9, although the hook is called in all nine.
        o->creature_mut().reselect_command = false;
        w.run_commands(o);
        EXPECT_EQ(o->creature().command_counter, i);
        EXPECT_EQ(o->creature().reselect_command, i > 8) << "run " << i;
    }
    EXPECT_EQ(notes.size(), 9u);
    EXPECT_TRUE(o->creature().reselect_command) << "the counter passed 8";
    EXPECT_EQ(o->creature().look_at_vector % 8, 0u);
    // Needed beside the alignment check, because 0 is a multiple of 8 too.
    EXPECT_NE(o->creature().look_at_vector, 0u);
}

// Drives the queue through the script interface only. No run happens in between, so the answers of
// the type query depend on what is queued and not on an active order.
TEST_F(Commands, NativesIssueForgetAndAnswer) {
    GameObject* o = creature("C");
    GameObject* t = w.create("T", "Thing");
    testkit::ScriptFrame(w, "CCreature::CommandMoveTo(class CVector,float)").self(o->handle).arg_vec(0, 1, 2, 3).arg_f32(1, 4.0f).call();
    testkit::ScriptFrame(w, "CCreature::CommandAttack(class CActor,float)").self(o->handle).arg_u32(0, t->handle).arg_f32(1, 0.5f).call();
    testkit::ScriptFrame(w, "CCreature::CommandAttack(class CActor,float)").self(o->handle).arg_u32(0, 0).arg_f32(1, 0.5f).call();
    ASSERT_EQ(o->creature().commands.size(), 2u) << "a missing actor issues nothing";
    EXPECT_EQ(o->creature().commands[0].point, (game::Vec3{1, 2, 3}));
    EXPECT_EQ(o->creature().commands[0].range, 4.0f);
    EXPECT_EQ(o->creature().commands[0].weight, 1.0f);
    EXPECT_EQ(o->creature().commands[1].target, t->handle);
    const auto active = [&](std::uint32_t mask) {
        testkit::ScriptFrame f(w, "CCreature::bool IsCommandOfTypeActive(dword)");
        f.self(o->handle).arg_u32(0, mask).call();
        return f.result_u32();
    };
    EXPECT_EQ(active(2), 1u) << "queued counts, active or not";
    EXPECT_EQ(active(4), 0u);
    testkit::ScriptFrame(w, "CCreature::CommandForget(dword)").self(o->handle).arg_u32(0, 0x30).call();
    EXPECT_EQ(active(16), 0u);
    testkit::ScriptFrame(w, "CCreature::CommandForgetAll()").self(o->handle).call();
    EXPECT_TRUE(o->creature().commands.empty());
    // A null self with every low bit set in the mask must answer 0 instead of reaching for a
    // queue.
    testkit::ScriptFrame f(w, "CCreature::bool IsCommandOfTypeActive(dword)");
    f.self(0).arg_u32(0, 0xff).call();
    EXPECT_EQ(f.result_u32(), 0u);
}

TEST_F(Commands, TraceShowsTheActiveKind) {
    GameObject* o = creature("Bot");
    o->creature_mut().attack_hook = method(o, "Attack(int,float)");
    // The target is the creature itself, simply a live object, so the attack order has a valid
    // target.
    w.issue_command(*o, order(game::kCommandAttack, 1.0f, o->handle));
    o->creature_mut().reselect_command = true;
    w.frame = 30;
    std::string err;
    {
        // The braces confine the trace variable to this one run.
        testkit::ScopedEnv trace("TARNEK_DEBUG_AI", "1");
        testing::internal::CaptureStderr();
        w.run_commands(o);
        err = testing::internal::GetCapturedStderr();
    }
    // The line prints the kind of the active order, 16, not its id, which would be 1. The counter
    // reads 0 because this run made a choice.
    EXPECT_EQ(err, "ai Bot frame 30: 1 commands, active 16, 0 alternates, counter 0\n");
}

}  // namespace
