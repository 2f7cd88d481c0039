/*
 * Drives the impulse robot from key and mouse input, through its queue, to the callbacks and
 * generic events that come out. Input calls queue an entry for an impulse whose hotkey fits; flush
 * then pulses the queued entries, while a direct call to pulse skips the queue. Callbacks write
 * into string lists kept by the fixture, and events are found by comparing the world's instances
 * before and after a pulse. A child process at the end checks the exact trace text.
 */
#include "game/world/impulses.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "game/world/world.h"
#include "testkit/child_test.h"
#include "testkit/game_builders.h"

namespace {

using game::GameObject;
using game::ImpulseRobot;

// w and robot refer into the world that world_ owns, and that world is made from folder_, so the
// members must stay declared in this order: folder, world, then the references.
class Impulses : public ::testing::Test {
protected:
    Impulses() : world_(testkit::make_world(folder_)), w(*world_), robot(*w.impulses) {}

    // Every pulse the callback of `name` sees, as "down"/"up".
    std::vector<std::string>& watch(const std::string& name) {
        // A std::map does not move its elements on insertion, so the reference held by the
        // callback and by the caller stays good when other names are watched later.
        std::vector<std::string>& seen = seen_[name];
        robot.attach(name, [&seen](bool up) { seen.push_back(up ? "up" : "down"); });
        return seen;
    }

    // The generic events made since `before` instances existed: (up word, name).
    std::vector<std::pair<std::uint32_t, std::string>> events_since(const std::set<std::uint32_t>& before) {
        std::vector<std::pair<std::uint32_t, std::string>> out;
        for (const auto& [address, cls] : w.instances) {
            // An event counts as new when its address is not in the snapshot, so the snapshot has
            // to be taken just before the pulse under test.
            if (cls != "CGenericEvent" || before.count(address)) continue;
            std::uint32_t up = 0, name = 0;
            std::memcpy(&up, w.memory.ptr(address + 4, 4), 4);
            // The word at offset 44 is itself the address of a string in game memory, so getting
            // the name takes a second read.
            std::memcpy(&name, w.memory.ptr(address + 44, 4), 4);
            out.emplace_back(up, w.read_string(name));
        }
        return out;
    }
    std::set<std::uint32_t> instances() const {
        std::set<std::uint32_t> s;
        for (const auto& [address, cls] : w.instances) s.insert(address);
        return s;
    }

    testkit::GameFolder folder_;
    std::unique_ptr<game::World> world_;
    game::World& w;
    ImpulseRobot& robot;
    std::map<std::string, std::vector<std::string>> seen_;
};

// need_shift, need_control and keyboard_off configure the impulse, while shift and control are the
// state at the moment of the press. pulses says whether exactly one down must come of it.
struct KeyCase {
    const char* what;
    std::uint8_t hotkey;
    bool need_shift, need_control, keyboard_off;
    int virtual_key;
    bool shift, control;
    bool pulses;
};

TEST_F(Impulses, KeysTriggerTheirHotkeys) {
    // The match is on the character the key types: with shift, key 0x31 types '!' and so fits '!'
    // but not '1'. An upper-case letter is looser, as 'A' fits key 0x41 with or without shift
    // while 'a' fits only without. Codes such as 27 and 13 are compared with the virtual key
    // itself.
    const KeyCase cases[] = {
        {"upper A without shift", 'A', false, false, false, 0x41, false, false, true},
        {"upper A with shift", 'A', false, false, false, 0x41, true, false, true},
        {"lower a without shift", 'a', false, false, false, 0x41, false, false, true},
        {"lower a with shift", 'a', false, false, false, 0x41, true, false, false},
        {"! is shift+1", '!', false, false, false, 0x31, true, false, true},
        {"! is not 1", '!', false, false, false, 0x31, false, false, false},
        {"1 without shift", '1', false, false, false, 0x31, false, false, true},
        {"1 with shift gives !", '1', false, false, false, 0x31, true, false, false},
        {"pad add types ;", ';', false, false, false, 0x6B, false, false, true},
        {"pad add is not +", '+', false, false, false, 0x6B, false, false, false},
        {"shifted oem key", ':', false, false, false, 0xBA, true, false, true},
        {"backslash", '\\', false, false, false, 0xDC, false, false, true},
        {"Escape by code", 27, false, false, false, 0x1B, false, false, true},
        {"Enter by code", 13, false, false, false, 0x0D, false, false, true},
        {"codes above 127 never match by code", 0xC8, false, false, false, 0xC8, false, false, false},
        {"shift required, held", ';', true, false, false, 0x6B, true, false, true},
        {"shift required, not held", ';', true, false, false, 0x6B, false, false, false},
        {"control required, held", ' ', false, true, false, 0x20, false, true, true},
        {"control required, not held", ' ', false, true, false, 0x20, false, false, false},
        {"keyboard off", ' ', false, false, true, 0x20, false, false, false},
    };
    // Row names differ in more than case: each row is its own impulse.
    for (const KeyCase& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string name = k.what;
        std::vector<std::string>& seen = watch(name);
        robot.set_default_hotkey(name, k.hotkey, k.keyboard_off, k.need_control, k.need_shift);
        robot.key(k.virtual_key, true, k.shift, k.control);
        // key only queues, so the list stays empty until flush runs the callback.
        robot.flush();
        EXPECT_EQ(seen, k.pulses ? std::vector<std::string>{"down"} : std::vector<std::string>{});
        // Out of the way of the next rows.
        robot.set_focus(name, robot.object());
    }
}

TEST_F(Impulses, DownThenUpAndOneDownPerMousePress) {
    std::vector<std::string>& fire = watch("Fire");
    robot.set_default_hotkey("Fire", 'f', false, false, false);
    robot.key(0x46, true, false, false);
    robot.key(0x46, false, false, false);
    // Press and release are separate entries, and neither has reached the callback yet.
    EXPECT_EQ(robot.pending().size(), 2u);
    robot.flush();
    EXPECT_TRUE(robot.pending().empty());
    EXPECT_EQ(fire, (std::vector<std::string>{"down", "up"}));

    std::vector<std::string>& look = watch("Look");
    robot.set_default_mousekey("Look", 1, true, false, false);  // keyboard off does not stop the mouse
    robot.mouse_down(1, false, false);
    // Button 0 is not the one bound, so the two presses give a single down. No up follows, since
    // mouse_down queues a press alone.
    robot.mouse_down(0, false, false);
    robot.flush();
    EXPECT_EQ(look, std::vector<std::string>{"down"});
}

TEST_F(Impulses, NamesIgnoreCaseAndDefaultsKeepTheFirstKey) {
    // find makes the impulse when the name is new, and adding one can move the list, so this
    // reference is used only before Menu is added. Fire is looked up again further down.
    ImpulseRobot::Impulse& fire = robot.find("Fire");
    EXPECT_EQ(&robot.find("FIRE"), &fire);
    EXPECT_EQ(robot.find("fire").name, "Fire");
    // assure gives its description to an impulse it creates; Fire exists already, so the text is
    // dropped.
    robot.assure("fIrE", "ignored");
    EXPECT_EQ(robot.find("Fire").description, "");
    robot.assure("Menu", "Open the menu");
    EXPECT_EQ(robot.find("menu").description, "Open the menu");

    // The flags go in as keyboard off, control, shift. This call sets 'x' with true, false, true,
    // and 'y' is then dropped because a key is set. Button 2 is taken and turns the flags to
    // false, true, false. Button 0 comes too late and changes neither the button nor the flags.
    robot.set_default_hotkey("Fire", 'x', true, false, true);
    robot.set_default_hotkey("Fire", 'y', false, true, false);
    robot.set_default_mousekey("Fire", 2, false, true, false);  // a button is its own default
    robot.set_default_mousekey("Fire", 0, true, true, true);
    const ImpulseRobot::Impulse& i = robot.find("Fire");
    EXPECT_EQ(i.key, 'x');
    EXPECT_EQ(i.mouse_button, 2);
    // The three flags are shared: the mouse default set them last.
    EXPECT_FALSE(i.keyboard_off);
    EXPECT_TRUE(i.control);
    EXPECT_FALSE(i.shift);
    EXPECT_EQ(robot.impulses().size(), 2u);
}

TEST_F(Impulses, TargetsGetOneEventEachWithUpAndName) {
    GameObject* a = w.create_child(nullptr, "A", "Actor");
    GameObject* b = w.create_child(nullptr, "B", "Actor");
    // Attaching an object twice lists it once and null is not listed, so the four calls leave just
    // a and b.
    robot.attach("Jump", a);
    robot.attach("Jump", a);
    robot.attach("Jump", nullptr);
    robot.attach("Jump", b);
    EXPECT_EQ(robot.find("Jump").targets, (std::vector<GameObject*>{a, b}));
    robot.attach("Empty", nullptr);
    EXPECT_EQ(robot.impulses().size(), 2u) << "a null object still makes the impulse";

    const std::set<std::uint32_t> before = instances();
    // The lookup is in lower case, yet the events carry the name as it was first given.
    robot.pulse(robot.find("jump"), true);
    const auto events = events_since(before);
    ASSERT_EQ(events.size(), 2u);
    for (const auto& [up, name] : events) {
        EXPECT_EQ(up, 1u);
        EXPECT_EQ(name, "Jump");
    }

    // Marking b destroyed by hand makes pulse pass it over, which leaves one event, now with 0 as
    // its up word.
    b->destroyed = 1;
    const std::set<std::uint32_t> later = instances();
    robot.pulse(robot.find("Jump"), false);
    EXPECT_EQ(events_since(later), (std::vector<std::pair<std::uint32_t, std::string>>{{0, "Jump"}}));
    EXPECT_EQ(robot.find("Jump").targets.size(), 2u) << "a dead target stays listed";
}

TEST_F(Impulses, FocusBlocksCallbacksAndEvents) {
    std::vector<std::string>& menu = watch("Menu");
    robot.attach("Menu", w.create_child(nullptr, "A", "Actor"));
    robot.set_default_hotkey("Menu", 27, false, false, false);
    robot.set_focus("Menu", robot.object());
    robot.key(27, true, false, false);
    EXPECT_EQ(robot.pending().size(), 1u) << "queued all the same";
    const std::set<std::uint32_t> before = instances();
    robot.flush();
    EXPECT_TRUE(menu.empty());
    EXPECT_TRUE(events_since(before).empty());
    // The flush used up the entry queued under focus instead of holding it back: after the focus
    // is cleared, one new press gives one down, not two.
    robot.set_focus("Menu", nullptr);
    robot.key(27, true, false, false);
    robot.flush();
    EXPECT_EQ(menu, std::vector<std::string>{"down"});
}

TEST_F(Impulses, FlushLooksTheImpulseUpPerEntry) {
    // The first pulse adds impulses enough to move the list; the second entry
    // still pulses its own impulse, and keys queued meanwhile wait.
    std::vector<std::string>& second = watch("Second");
    // This callback runs inside flush. The 64 new names can move the list, so a reference to an
    // impulse held across the callback could dangle; each queued entry has to find its impulse
    // when its turn comes.
    robot.attach("First", [this](bool) {
        for (int n = 0; n < 64; ++n) robot.find("Made " + std::to_string(n));
        robot.key(0x42, true, false, false);
    });
    robot.set_default_hotkey("First", 'a', false, false, false);
    robot.set_default_hotkey("Second", 'a', false, false, false);
    robot.set_default_hotkey("Later", 'b', false, false, false);
    robot.key(0x41, true, false, false);
    robot.flush();
    EXPECT_EQ(second, std::vector<std::string>{"down"});
    // What is left is the press for Later that the callback queued during the flush; it needs
    // another flush to be pulsed.
    EXPECT_EQ(robot.pending().size(), 1u);
}

TEST_F(Impulses, AnEmptyCallbackRaises) {
    // attach accepts the empty function, and the exception from calling it passes out through
    // pulse.
    robot.attach("Fire", std::function<void(bool)>());
    EXPECT_THROW(robot.pulse(robot.find("Fire"), false), std::bad_function_call);
}

// The child attaches, pulses and pulses a focused impulse under the trace.
TEST(ImpulseTraceChild, DISABLED_Run) {
    testkit::GameFolder folder;
    auto world = testkit::make_world(folder);
    // The frame number appears in the pulse lines as "[impulse 7]", but not in the attach lines.
    world->frame = 7;
    ImpulseRobot& robot = *world->impulses;
    robot.attach("In Game Menu", world->create_child(nullptr, "Menu Page", "Actor"));
    robot.attach("Quiet", nullptr);
    robot.set_default_hotkey("In Game Menu", 27, false, false, false);
    robot.set_default_hotkey("Quiet", 27, false, false, false);
    // Quiet answers the same key but has focus set, so its pulses leave no line in the trace.
    robot.set_focus("Quiet", robot.object());
    robot.key(27, true, false, false);
    robot.key(27, false, false, false);
    robot.flush();
}

TEST(ImpulseTrace, AttachAndPulseLinesAreExact) {
    EXPECT_EQ(testkit::run_child_test("TARNEK_DEBUG_IMPULSES=1", "ImpulseTraceChild"),
              "[impulse] attach In Game Menu -> Menu Page\n"
              "[impulse] attach Quiet -> -\n"
              "[impulse 7] In Game Menu down to 1 targets\n"
              "[impulse 7] In Game Menu up to 1 targets\n");
    // With the variable unset, the same child must print nothing at all.
    EXPECT_EQ(testkit::run_child_test("-u TARNEK_DEBUG_IMPULSES", "ImpulseTraceChild"), "");
}

}  // namespace
