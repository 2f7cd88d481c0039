// The test drivers that steer a run frame by frame, and the fighter set-up's
// input banks; switches read once per process run in a child.
#include "app/test_drivers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "ui/app_manager.h"
#include "ui/page_factory.h"
#include "ui/pages/pages.h"
#include "game/world/brain.h"
#include "game/world/session_records.h"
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
#include "testkit/app_builders.h"
#include "testkit/fake_ports.h"
#include "testkit/child_test.h"
#include "testkit/game_builders.h"
#include "testkit/game_scripts.h"
#include "testkit/menu_kit.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "testkit/vm_assembler.h"
#include "testkit/vmc2_builders.h"

namespace {

using game::GameObject;

// Holds one world with the menu manager and the drivers working on it. Members are built in the
// order they are declared, and each needs the ones before it: the world its folder, w the world,
// apps w, and the drivers both. A test sets its environment switch after this constructor has run,
// so the drivers must read these switches when they run, not when they are built.
class Drivers : public ::testing::Test {
protected:
    Drivers() : world_(testkit::make_world(folder_)), w(*world_), apps(w), drivers(w, apps, w.settings) {}

    // A fighter in the scene, the player's when `player`.
    GameObject* fighter(const std::string& name, bool player) {
        GameObject* o = w.create_child(nullptr, name, "Actor\\Creature\\QRV2Fighter");
        o->has_fighter_stats = true;
        o->user_input = player;
        w.enter_scene(o);
        return o;
    }

    testkit::GameFolder folder_;
    std::unique_ptr<game::World> world_;
    game::World& w;
    game::ui::AppManager apps;
    app::TestDrivers drivers;
};

TEST_F(Drivers, NetTestPressesTabSetsThePasswordAndVotes) {
    // Each entry acts at the frame after its "@", and what follows the colon is its argument,
    // spaces included. The last entry has no "@" and is dropped by the parser.
    testkit::ScopedEnv env("TARNEK_NET_TEST", "tab@10;admin@20:pass word;vote@30:Player2:kick;vote@31:Player3;nothing");
    auto session = std::make_shared<game::SessionState>();
    for (const char* name : {"Player1", "Player2", "Player3"}) {
        auto& c = session->clients.emplace_back(std::make_unique<game::SessionClient>());
        c->player_name = name;
        // No vote entry writes 5, so a client that still has it was not touched: "kick" writes -1
        // and a vote without a choice writes 0.
        c->host_vote = 5;
    }
    testkit::replay_record(w).session_running = true;
    // The record gets a plain pointer, so the session has to outlive the loop below.
    testkit::replay_record(w).served = session.get();
    testkit::replay_record(w).host = true;
    apps.first_page = false;

    for (int f = 0; f <= 31; ++f) {
        drivers.run(f);
        // Checking the frame before the press shows that the entry waits for frame 10 and does not
        // fire early.
        if (f == 9) {
            EXPECT_EQ(apps.next, nullptr);
        }
        if (f == 10) {
            ASSERT_NE(apps.next, nullptr);
            EXPECT_EQ(apps.next->name, "Client Browser");
        }
    }
    EXPECT_EQ(w.settings.at("Network\\Remote Admin Password"), "pass word");
    EXPECT_EQ(session->clients[0]->host_vote, 5);
    EXPECT_EQ(session->clients[1]->host_vote, -1);
    EXPECT_EQ(session->clients[2]->host_vote, 0) << "no choice counts as 0";
}

TEST_F(Drivers, TabReachesTheClientBrowserThroughItsImpulse) {
    testkit::replay_record(w).session_running = true;
    testkit::replay_record(w).host = true;
    apps.first_page = false;
    apps.key(9, 43);
    ASSERT_NE(apps.next, nullptr);
    EXPECT_EQ(apps.next->name, "Client Browser");
    // The page itself is kept, not its name, so a release that opened a second browser would be
    // noticed.
    const auto browser = apps.next;
    apps.key_up(9, 43);
    EXPECT_EQ(apps.next, browser) << "the release does nothing";
}

TEST_F(Drivers, AutoplayHandsThePlayerToTheComputerAndKnockOutStillFindsIt) {
    testkit::ScopedEnv env("TARNEK_AUTOPLAY", "5");
    GameObject* a = fighter("A", true);
    GameObject* b = fighter("B", false);
    drivers.run(4);
    EXPECT_TRUE(a->user_input);
    drivers.run(5);
    EXPECT_FALSE(a->user_input);
    EXPECT_TRUE(a->computer_controlled);
    EXPECT_FALSE(b->computer_controlled);

    testing::internal::CaptureStderr();
    // The player's fighter has lost user_input by now, yet it must still be reported as the
    // player. Only the fighter that was handed over has computer_controlled set, which B, never
    // the player's, does not.
    drivers.knock_out(6);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[ko 6] A player at"), std::string::npos) << err;
    EXPECT_NE(err.find("[ko 6] B computer at"), std::string::npos) << err;
}

TEST_F(Drivers, HelpCycleShowsNothingWithoutAChooser) {
    // The cycle is due at frame 0, but no chooser is the current page, so there is no entry to
    // show or print.
    testkit::ScopedEnv env("TARNEK_HELP_CYCLE", "0,1");
    testing::internal::CaptureStderr();
    drivers.run(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// From its start frame, every period the current chooser shows its next
// entry, as a player paging through it would, and the entry's name is
// printed; past the last entry nothing more.
TEST(HelpCycle, ShowsTheChoosersEntriesInTurnFromItsStart) {
    testkit::MenuSetup setup;
    setup.descriptions = {{.name = "Tank", .class_path = "Description\\Creature\\Fighter"},
                          {.name = "Wasp", .class_path = "Description\\Creature\\Fighter"}};
    testkit::MenuWorld m(setup);
    game::ui::AppManager apps(*m, game::ui::make_page_factory());
    // The manager's countdown, start and transition states are cleared so that the page queued
    // below can become current within a few updates.
    apps.leave_allowed = [] { return true; };
    apps.countdown = 0;
    apps.starting = false;
    apps.transition_state = 0;
    apps.first_page = false;
    auto chooser = apps.factory->selector("Choose Fighter", "ChooserListNextBack");
    // The candidates are given with Wasp first, yet entry 0 turns out to be Tank: the chooser's
    // entries do not follow the order of this list.
    chooser->candidates = {m.object("Wasp"), m.object("Tank")};
    apps.set_next(chooser, true);
    // The limit of ten updates keeps a page that never becomes current from hanging the test; the
    // assertion after the loop reports it instead.
    for (int i = 0; i < 10 && apps.current != chooser; ++i) apps.update();
    ASSERT_EQ(apps.current, chooser);
    app::TestDrivers drivers(*m, apps, m->settings);
    // Start 4 and period 3 make frames 4, 7, 10 and 13 due. The two entries use up the first two,
    // so the loop runs to 13 to show that the later ones print nothing.
    testkit::ScopedEnv env("TARNEK_HELP_CYCLE", "4,3");
    testing::internal::CaptureStderr();
    for (int frame = 0; frame <= 13; ++frame) {
        drivers.run(frame);
        if (frame == 4) {
            EXPECT_EQ(chooser->selected, 0);
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[help 4] entry 0: Tank\n[help 7] entry 1: Wasp\n");
    EXPECT_EQ(chooser->selected, 1);
}

TEST_F(Drivers, NetTraceListsProjectilesAndManagedCreatures) {
    testkit::TempDir dir;
    const auto path = dir.path() / "trace.txt";
    testkit::ScopedEnv env("TARNEK_NET_TRACE", path.string());
    GameObject* fighter_a = fighter("A", false);
    w.create_child(fighter_a, "Pilot", "Actor\\Creature\\Pilot");  // part of the fighter: not listed
    GameObject* shot = w.create_child(nullptr, "Fire Ball", "Actor\\Creature\\QRV2Projectile");
    w.enter_scene(shot);
    GameObject* drone = w.create_child(nullptr, "Drone", "Actor\\Creature");
    w.enter_scene(drone);
    GameObject* idle = w.create_child(nullptr, "Idle", "Actor\\Creature");  // no manager, no projectile
    w.enter_scene(idle);
    GameObject* asleep = w.create_child(nullptr, "Asleep", "Actor\\Creature\\QRV2Projectile");
    asleep->set_inactive(true);
    w.enter_scene(asleep);
    // This record is what gets Drone listed: Idle has the same class but no manager and stays out.
    testkit::replay_record(w).managers.push_back({drone, "Drone", 7});

    auto session = std::make_shared<game::SessionState>();
    session->begun = true;
    w.current_session = session;
    {
        // The fixture's own drivers live until after the test body, so a trace opened by them
        // could still be unwritten when the file is read below.
        app::TestDrivers traced(w, apps, w.settings);  // closes the trace when it goes
        traced.net_trace(0, 0);
    }

    std::ifstream in(path);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    const std::size_t hash = line.find(" #");
    ASSERT_NE(hash, std::string::npos) << line;
    // The text from " #" to the end of the line is compared whole, so an extra entry fails as well
    // as a missing one. The space in "Fire Ball" is written as an underscore, because spaces
    // separate the entries.
    EXPECT_EQ(line.substr(hash), " # Fire_Ball:0,0,0:- Drone:0,0,0:1") << line;
}

TEST_F(Drivers, NetTraceTicksCountFromTheCreaturesTickStart) {
    // A creature whose ticks count from scene time 1000 (a replayed or
    // joined one) has ticked 3 times of 16 ms: its tick time is 1048.
    testkit::TempDir dir;
    const auto path = dir.path() / "trace.txt";
    testkit::ScopedEnv env("TARNEK_NET_TRACE", path.string());
    GameObject* a = fighter("A", true);
    a->creature_registered = true;
    a->tick_count = 3;
    a->tick_base = 1000;
    auto session = std::make_shared<game::SessionState>();
    session->begun = true;
    // The creature's place among the slots gives the "0" in front of its name in the trace line.
    session->slots.push_back(std::make_unique<game::SessionSlot>());
    session->slots.back()->creature = a;
    w.current_session = session;
    {
        app::TestDrivers traced(w, apps, w.settings);
        traced.net_trace(0, 0);
    }
    std::ifstream in(path);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_NE(line.find(" | 0 A 0.00 0.00 0.00 -1.000 - 1048 #"), std::string::npos) << line;
}

// The child checks the switches read at the first call.
TEST(DriversOnceChild, DISABLED_Run) {
    testkit::GameFolder folder;
    auto world = testkit::make_world(folder);
    game::ui::AppManager apps(*world);
    app::TestDrivers drivers(*world, apps, world->settings);
    for (int f = 0; f < 4; ++f) {
        drivers.run(f);
        const auto& calls = testkit::replay_record(*world).calls;
        // The count covers all calls so far, so a 1 that stays 1 in the following frame means the
        // request was not repeated.
        const auto asked = std::count(calls.begin(), calls.end(), "net_change_fighter");
        std::fprintf(stderr, "%d:%d\n", f, int(asked));
    }
}

// The child edits the settings as the network panel's commit does.
TEST(DriversRegistryChild, DISABLED_Run) {
    testkit::GameFolder folder;
    auto world = testkit::make_world(folder);
    game::ui::AppManager apps(*world);
    app::TestDrivers drivers(*world, apps, world->settings);
    // The edits come after the drivers are built, so the first run finds three changed settings to
    // trace.
    world->settings["Network\\Server Password"] = "hunter2";
    world->settings["Network\\Remote Admin Password"] = "sesame";
    world->settings["Network\\Server Name"] = "Arena";
    drivers.run(0);
}

TEST(DriversOnce, TheRegistryTraceNeverShowsAPassword) {
    const std::string err = testkit::run_child_test("TARNEK_DEBUG_REGISTRY=1", "DriversRegistryChild");
    EXPECT_EQ(err.find("hunter2"), std::string::npos) << err;
    EXPECT_EQ(err.find("sesame"), std::string::npos) << err;
    // Without this line and the next, an empty output would pass: they prove that the trace ran,
    // hid the password's value and still shows ordinary values.
    EXPECT_NE(err.find("] Network\\Server Password=(hidden)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("] Network\\Server Name=Arena\n"), std::string::npos) << err;
}

TEST(DriversOnce, ChangeFighterAsksOnceAtItsFrame) {
    EXPECT_EQ(testkit::run_child_test("TARNEK_CHANGE_FIGHTER=2", "DriversOnceChild"), "0:0\n1:0\n2:1\n3:1\n");
    // The variable is removed for this child, so a value set in the caller's environment cannot
    // reach it.
    EXPECT_EQ(testkit::run_child_test("-u TARNEK_CHANGE_FIGHTER", "DriversOnceChild"), "0:0\n1:0\n2:0\n3:0\n");
}

}  // namespace

namespace {

// A fighter class whose SendDeathEvent reads instance slot 5, as the
// attacker, into member 0.
testkit::WorldFiles death_event_files() {
    testkit::VmAssembler main, death;
    main.enter(16).op(vm::Op::Yield);
    // The two operations meet at frame offset 8: the slot's value is put there, and its four bytes
    // are then written to member 0.
    death.enter(16).op(vm::Op::InstanceSlotGet, {5, 8}).op(vm::Op::MemberWrite, {0, 8, 4});
    testkit::ClassBuilder c;
    c.method(testkit::make_method("Fighter:Main()", main.code(), 16, false));
    c.method(testkit::make_method("Fighter:SendDeathEvent(bool)", death.code()));
    testkit::ObjectsBuilder b;
    // Fighter has to be added first, because Robot's link needs its index. Robot carries the class
    // code itself.
    const auto behavior = b.add("Fighter", "Behavior");
    b.add("Robot", "Behavior")
        .contents(testkit::class_header(3, "Robot"))
        .links(testkit::class_links({testkit::Ref::local(behavior.index())}))
        .ex("VMC2", 0, c.build().write());
    return {{"Game", b.bytes()}};
}

TEST(KnockOut, TheDeathEventNamesThePlayer) {
    testkit::GameWorld world(death_event_files());
    game::World& w = *world;
    game::ui::AppManager apps(w);
    app::TestDrivers drivers(w, apps, w.settings);
    GameObject* player = w.create_child(nullptr, "Player", "Actor\\Creature\\QRV2Fighter");
    player->has_fighter_stats = true;
    player->user_input = true;
    GameObject* foe = w.create_child(nullptr, "Foe", "Actor\\Creature\\QRV2Fighter");
    foe->has_fighter_stats = true;
    w.enter_scene(player);
    w.enter_scene(foe);
    // The brain belongs to the foe, since the foe is the one knocked out and its script asks who
    // did it.
    game::Brain* brain = w.attach_brain(foe, w.data.find("Behavior", "Robot"), "Main");
    w.start_brain(brain);

    testing::internal::CaptureStderr();
    drivers.knock_out(3);
    testing::internal::GetCapturedStderr();
    // The size is asserted first, because reading slot 5 of a shorter list would be out of bounds.
    ASSERT_GE(brain->instance.slots.size(), 6u);
    EXPECT_EQ(brain->instance.slots[5], player->handle);

    // The four zero bytes are the method's bool argument, false. Calling the method directly shows
    // that the script itself, not only the host, finds the player's handle in the slot.
    std::vector<unsigned char> args(4, 0);
    ASSERT_TRUE(brain->call(w, "SendDeathEvent(bool)", args));
    std::uint32_t attacker = 0;
    std::memcpy(&attacker, w.memory.ptr(brain->instance.members, 4), 4);
    EXPECT_EQ(attacker, player->handle);
}

}  // namespace

TEST(DriversHost, EndsTheMatchThatRunsAndHostsTheNamedMaster) {
    testkit::GameFolder folder;
    testkit::add_match_file(folder, "Match", {});
    std::unique_ptr<game::World> world = testkit::make_world(folder);
    game::ui::AppManager apps(*world);
    app::TestDrivers drivers(*world, apps, world->settings);
    std::vector<std::string> launched;
    std::size_t running_at_launch = 0;
    // Counts the sessions that have not ended; ended ones may stay in the list, so its size would
    // not do.
    const auto running = [&] {
        return std::count_if(world->sessions.begin(), world->sessions.end(), [](const auto& s) { return !s->ended; });
    };
    apps.launch = [&](const qb::ObjectRef& master, bool single) -> game::SessionState* {
        launched.push_back(master.info().name + (single ? " single" : " hosted"));
        // The sum runs over both launches, so the 0 expected at the end means that no match was
        // running at either one. This also covers frame 3, where the session left over from frame
        // 2 must end before the launch.
        running_at_launch += running();
        // No session is created here, so the running count depends only on those the test adds
        // itself.
        return nullptr;
    };
    testkit::ScopedEnv env("TARNEK_NET_TEST", "host@1:Duel;host@2:No Such Master;host@3:Duel");
    world->sessions.push_back(std::make_shared<game::SessionState>());
    drivers.run(1);
    EXPECT_EQ(running(), 0) << "the running match ended first";
    world->sessions.push_back(std::make_shared<game::SessionState>());
    drivers.run(2);
    EXPECT_EQ(running(), 1) << "an unknown master ends nothing";
    drivers.run(3);
    EXPECT_EQ(launched, (std::vector<std::string>{"Duel hosted", "Duel hosted"}));
    EXPECT_EQ(running_at_launch, 0u);
}
