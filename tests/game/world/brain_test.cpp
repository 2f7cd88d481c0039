// Brains: attaching behaviors with source (compiled once per world) to
// objects, the two start pulses, pulsing, script faults as the brain's line,
// calls by name and by handle, and executor properties from the data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "game/world/session_records.h"
#include "game/world/brain.h"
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
#include "testkit/expect.h"
#include "testkit/game_scripts.h"
#include "testkit/temp_dir.h"
#include "vm/compiler/compile_error.h"

namespace {

using game::NativeContext;
using testkit::ExecutorRecord;
using testkit::ObjectsBuilder;

// An executor record: entry, version, rate, start byte and second flag.
ExecutorRecord exec(std::string entry, std::uint8_t version, std::uint32_t rate = 16, std::uint8_t start = 1,
                  std::uint8_t flag = 0) {
    // Fields above the record's version are filled in all the same; the Versions table shows which
    // of them the reader takes up.
    ExecutorRecord s;
    s.entry = std::move(entry);
    s.version = version;
    s.rate = rate;
    s.start = start;
    s.second_flag = flag;
    return s;
}

// Like the two helpers after it, this takes the record by value and returns the changed copy, so
// calls can be nested inside a table row.
ExecutorRecord skipping(ExecutorRecord s, testkit::Bytes skipped) {
    s.skipped = std::move(skipped);
    return s;
}

ExecutorRecord truncated(ExecutorRecord s) {
    s.truncate_after_entry = true;
    return s;
}

ExecutorRecord stored_length(ExecutorRecord s, std::uint32_t length) {
    // Sets the length written in the record apart from the name's real size, to make a length that
    // runs past the end.
    s.entry_length = length;
    return s;
}

// Natives the test scripts call; the tests register them after the world
// is built (the compiler learns them from the interface in the data).
const std::vector<std::string>& test_natives() {
    // Built on the first call and kept. The registry's own signatures stay in front, because the
    // scripts also call core natives such as exEndFrame and NumChildren, which would otherwise be
    // unknown names to the compiler.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k = testkit::registry_signatures();
        for (const char* extra : {"CObject::Note(int)", "CObject::Fail()", "CObject::int Twice(int)"})
            k.push_back(extra);
        return k;
    }();
    return keys;
}

// Main counts pulses into Note; Once notes and finishes at once; Broken
// calls a native that raises; handlers for calls by name and handle.
constexpr const char* kCounter = R"(class Counter Actor
behavior Count
members
  int n;
end
state Main
  while (1) {
    n++;
    Note(n);
    exEndFrame();
  }
end
state Once
  Note(100);
end
state Kids
  Note(NumChildren());
end
state Broken
  Note(1);
  Fail();
  Note(2);
end
function Triple
  param int x;
  rparam int r;
  return x * 3;
end
function Explode exported
  Fail();
end
function Add exported
  param int x;
  n = n + x;
  Note(n);
end
function Sum exported
  param int a0;
  param int a1;
  param int a2;
  param int a3;
  param int a4;
  param int a5;
  param int a6;
  param int a7;
  param int a8;
  param int a9;
  param int a10;
  param int a11;
  param int a12;
  param int a13;
  param int a14;
  param int a15;
  param int a16;
  param int a17;
  param int a18;
  param int a19;
  Note(a0 + a1 + a18 + a19);
end
)";

// One world with the Counter class, plus a log of what scripts pass to Note, written as the
// owner's name and the value, such as "A 1". Tests compare that log to see which brain ran and how
// far.
struct Brains : testing::Test {
    Brains() : world(files()), w(*world) {
        game::insert_native(w, "CObject::Note(int)", [this](const NativeContext& c) {
            const game::GameObject* o = c.owner();
            notes.push_back((o ? o->name : std::string("?")) + " " + std::to_string(c.arg<int>(0)));
        });
        // The exception is meant to leave the native: the world turns it into an entry in
        // script_errors, and "boom" is the text the tests look for there.
        game::insert_native(w, "CObject::Fail()", [](const NativeContext&) { throw std::runtime_error("boom"); });
        game::insert_native(w, "CObject::int Twice(int)", [](const NativeContext& c) { c.ret_u32(2 * c.arg<unsigned>(0)); });
    }

    // Static because the constructor calls it while world is still being built; BrainOfAnExecutor
    // also uses it to make a second, equal world.
    static testkit::WorldFiles files() {
        ObjectsBuilder b;
        testkit::add_registry_interface(b, test_natives());
        const auto cls = testkit::add_script_class(b, kCounter);
        (void)cls;
        return {{"Game", b.bytes()}};
    }

    qb::ObjectRef counter() const { return w.data.find("Class", "Counter"); }

    // Empties the log as it reads it, so each check sees just the notes made since the one before.
    std::vector<std::string> take_notes() { return std::exchange(notes, {}); }

    // A counter brain on a new object "A", started, its notes taken.
    game::Brain* started_counter() {
        game::Brain* b = w.attach_brain(w.create("A", "Thing"), counter(), "Main");
        // Starting runs Main as far as its first note, so n is 1 for the caller and the next pulse
        // notes 2.
        w.start_brain(b);
        take_notes();
        return b;
    }

    // The handle of b's first method whose name begins with prefix, or 0.
    static unsigned method_handle(const game::Brain& b, std::string_view prefix) {
        for (const auto& m : b.cls.methods)
            if (m.name().starts_with(prefix)) return m.handle;
        return 0;
    }

    testkit::GameWorld world;
    game::World& w;
    std::vector<std::string> notes;
};

// Attaching builds the brain without running it. Starting reaches the first note, and the pulse
// after it resumes behind exEndFrame with n kept, which gives 2 and not 1 again.
TEST_F(Brains, StartRunsTwoPulses) {
    game::GameObject* a = w.create("A", "Thing");
    game::Brain* b = w.attach_brain(a, counter(), "Main");
    EXPECT_TRUE(take_notes().empty()) << "attaching runs nothing";
    w.start_brain(b);
    EXPECT_EQ(take_notes(), (std::vector<std::string>{"A 1"}));
    game::pulse(w, b);
    EXPECT_EQ(take_notes(), (std::vector<std::string>{"A 2"}));
    EXPECT_TRUE(w.script_errors.empty()) << w.script_errors.front();
}

TEST_F(Brains, ScriptsCallTheRegisteredCoreNatives) {
    game::GameObject* parent = w.create("Parent", "Thing");
    w.create_child(parent, "One", "Thing");
    w.create_child(parent, "Two", "Thing");
    // The Kids state passes NumChildren() to Note, so "Parent 2" shows that a core native found
    // the brain's own object and its two children.
    w.start_brain(w.attach_brain(parent, counter(), "Kids"));
    EXPECT_EQ(take_notes(), (std::vector<std::string>{"Parent 2"}));
    EXPECT_TRUE(w.missing_natives.empty());
    EXPECT_TRUE(w.script_errors.empty()) << w.script_errors.front();
}

TEST_F(Brains, OneSourceCompilesOnceIntoIndependentBrains) {
    game::GameObject* a = w.create("A", "Thing");
    game::GameObject* b = w.create("B", "Thing");
    game::Brain* ba = w.attach_brain(a, counter(), "Main");
    game::Brain* bb = w.attach_brain(b, counter(), "Main");
    EXPECT_EQ(w.compiled_classes.size(), 1u);
    EXPECT_NE(&ba->cls, &bb->cls) << "each brain loads its own copy";
    EXPECT_EQ(a->brain, ba);
    EXPECT_EQ(b->brain, bb);
    w.start_brain(ba);
    game::pulse(w, ba);
    game::pulse(w, ba);
    w.start_brain(bb);
    // A runs three times before B starts, yet B begins at 1: the member n belongs to the brain and
    // not to the compiled class they share.
    EXPECT_EQ(take_notes(), (std::vector<std::string>{"A 1", "A 2", "A 3", "B 1"}));
    EXPECT_EQ(w.all_brains(), (std::vector<game::Brain*>{ba, bb}));
}

// Brains of one behavior read one class, but each runs its own copy of the
// code in script memory: a script may write to its code, and that write is
// its brain's alone.
TEST_F(Brains, BrainsOfOneBehaviorShareTheClassButNotTheCode) {
    game::Brain* ba = w.attach_brain(w.create("A", "Thing"), counter(), "Once");
    game::Brain* bb = w.attach_brain(w.create("B", "Thing"), counter(), "Once");
    // The compiled class and the method names are shared by pointer or value, while the loaded
    // class, its serial and its code addresses differ for each brain.
    EXPECT_EQ(ba->cls.compiled, bb->cls.compiled);
    EXPECT_EQ(ba->cls.method_names, bb->cls.method_names);
    EXPECT_NE(ba->cls.serial, bb->cls.serial) << "each brain binds its own imports";
    vm::ScriptMethod* once_a = ba->cls.find_by_name("Once()");
    vm::ScriptMethod* once_b = bb->cls.find_by_name("Once()");
    ASSERT_TRUE(once_a && once_b);
    EXPECT_EQ(once_a->compiled, once_b->compiled);
    EXPECT_NE(once_a->code_address, once_b->code_address);
    // The method must lead back to its own brain's class. Pointing at the other copy would resolve
    // imports and addresses through the wrong brain.
    EXPECT_EQ(once_a->script_class, &ba->cls);

    // The one place where Once's code holds its constant 100 becomes 101
    // in A's copy.
    const std::vector<std::uint8_t>& code = once_a->compiled->code;
    // The 32-bit constant 100 as it lies in the code, low byte first.
    const std::uint8_t hundred[] = {100, 0, 0, 0};
    auto at = std::search(code.begin(), code.end(), std::begin(hundred), std::end(hundred));
    ASSERT_NE(at, code.end());
    // Demands a single match: with two, the patch below could hit bytes that are not the argument
    // of Note.
    ASSERT_EQ(std::search(at + 1, code.end(), std::begin(hundred), std::end(hundred)), code.end());
    const auto offset = std::uint32_t(at - code.begin());
    *w.memory.ptr(once_a->code_address + offset, 1) = 101;

    // The patch has to be in place by now, because Once runs to its end during the start.
    w.start_brain(ba);
    w.start_brain(bb);
    EXPECT_EQ(take_notes(), (std::vector<std::string>{"A 101", "B 100"}));
    // Counts over the binding tables of every compiled class, so a second table or a second slot
    // for Note would raise the number.
    std::size_t note_bindings = 0;
    for (const auto& [compiled, table] : w.bound)
        for (const auto& bound : table.slots) note_bindings += bound.key == "CObject::Note(int)";
    EXPECT_EQ(note_bindings, 1u) << "both brains call Note through one binding";
    EXPECT_EQ(code[offset], 100) << "the shared class keeps its code";
    EXPECT_EQ(*w.memory.read(once_b->code_address + offset, 1), 100);
    EXPECT_TRUE(w.script_errors.empty()) << w.script_errors.front();
}

// Once its stack is gone a destroyed object's brain gives back its member
// block and its class code, which the next brain of the class takes; its
// instance handle block waits for a reclaim pass, so the next brain gets
// another.
TEST_F(Brains, DestroyedObjectsBrainGivesBackMembersAndCode) {
    game::Brain* old = w.attach_brain(w.create("A", "Thing"), counter(), "Main");
    w.start_brain(old);
    const std::uint32_t members = old->instance.members;
    const std::uint32_t handle = old->instance.instance_handle;
    std::vector<std::uint32_t> code;
    // Remembers where the code lay while the brain is alive, for comparison with the addresses the
    // next brain receives.
    for (const vm::ScriptMethod& m : old->cls.methods) code.push_back(m.code_address);
    ASSERT_NE(members, 0u);
    w.destroy(old->object);
    // Destroying just marks the work; the tick is what finishes it. An empty dead_brains shows
    // that the brain's stack has gone and its blocks have been handed back.
    w.tick(20);
    ASSERT_TRUE(w.dead_brains.empty());
    EXPECT_EQ(old->instance.members, 0u);
    EXPECT_TRUE(w.bound.count(old->cls.compiled.get())) << "the behavior's bindings stay for its other brains";
    std::vector<unsigned char> bytes;
    // The Brain object still exists at this point, so calling into it must answer false and not
    // touch the memory it gave up.
    EXPECT_FALSE(old->call(w, "Main()", bytes));

    game::Brain* next = w.attach_brain(w.create("B", "Thing"), counter(), "Main");
    EXPECT_EQ(next->instance.members, members);
    EXPECT_NE(next->instance.instance_handle, handle);
    std::vector<std::uint32_t> reused;
    for (const vm::ScriptMethod& m : next->cls.methods) reused.push_back(m.code_address);
    // The freed code blocks may be handed out in another order, so the two lists are compared as
    // sets of addresses.
    std::sort(code.begin(), code.end());
    std::sort(reused.begin(), reused.end());
    EXPECT_EQ(reused, code);
    take_notes();
}

// A dead brain leaves the world, and every index of brains, once its blocks
// are back and nothing that reads more of it than whether it runs names it;
// a holder that does keeps it until the holder lets go. A relay left on a
// live object answers as it did: it runs nothing. The others keep their
// attach order.
TEST_F(Brains, ADeadBrainLeavesTheWorldOnceNothingNamesIt) {
    game::GameObject* a = w.create("A", "Thing");
    game::GameObject* b = w.create("B", "Thing");
    game::GameObject* c = w.create("C", "Thing");
    game::Brain* ba = w.attach_brain(a, counter(), "Main");
    game::Brain* bb = w.attach_brain(b, counter(), "Main");
    game::Brain* bc = w.attach_brain(c, counter(), "Main");
    for (game::Brain* x : {ba, bb, bc}) w.start_brain(x);
    take_notes();
    // Kept as lookup keys alone. The executors go away with their brains, so these pointers are
    // compared and not followed afterwards.
    const vm::Executor* ea = ba->executor.get();
    const vm::Executor* ec = bc->executor.get();
    w.event_handlers[b].push_back({ba, 1});  // a relay on a live object
    bool holding = true;
    // A holder is asked which brains it still names. While holding is true it reports the brain of
    // C, which must keep that brain in the world through the reclaim pass.
    w.brain_holders.push_back([&](std::vector<const game::Brain*>& held) {
        if (holding) held.push_back(bc);
    });

    w.destroy(a);
    w.destroy(c);
    w.tick(20);
    ASSERT_TRUE(w.dead_brains.empty());
    // Takes out A's brain, which just the relay still names. C's brain is as dead but stays,
    // because the holder reports it.
    w.reclaim_blocks();
    EXPECT_EQ(w.all_brains(), (std::vector<game::Brain*>{bb, bc}));
    EXPECT_EQ(a->brain, nullptr);
    EXPECT_EQ(w.brain_by_executor.count(ea), 0u);
    EXPECT_EQ(w.brain_list(a), std::vector<game::Brain*>{});
    EXPECT_EQ(c->brain, bc);
    ASSERT_EQ(w.event_handlers[b].size(), 1u);
    // The entry keeps its place in the handler list and a pointer that may be used: it is not null
    // and says it is stopped, so sending the event passes over it without a script error.
    const game::Brain* relay = w.event_handlers[b][0].first;
    ASSERT_NE(relay, nullptr);
    EXPECT_TRUE(relay->stopped());
    w.send_event(b, w.make_instance("CGenericEvent", 1));
    EXPECT_TRUE(w.script_errors.empty());

    holding = false;
    // The same pass as before, now with nobody naming C's brain, so it leaves both the brain list
    // and the executor index.
    w.reclaim_blocks();
    EXPECT_EQ(w.all_brains(), (std::vector<game::Brain*>{bb}));
    EXPECT_EQ(w.brain_by_executor.count(ec), 0u);
    EXPECT_EQ(w.brain_by_executor.size(), 1u);
    // The brain left runs on, and a new one joins as before.
    game::Brain* bd = w.attach_brain(w.create("D", "Thing"), counter(), "Main");
    w.start_brain(bd);
    EXPECT_EQ(w.all_brains(), (std::vector<game::Brain*>{bb, bd}));
    EXPECT_EQ(w.brain_of(*bd->executor), bd);
    game::pulse(w, bb);
    // D is started before B is pulsed, hence the order. B goes on from its earlier count of 1.
    EXPECT_EQ(take_notes(), (std::vector<std::string>{"D 1", "B 2"}));
    // The holder refers to locals of this test, while the world belongs to the fixture and
    // outlives them, so it must go before the body ends.
    w.brain_holders.clear();
}

TEST_F(Brains, MissingEntryKeepsNoBrain) {
    game::GameObject* a = w.create("A", "Thing");
    // The class is compiled before the entry is looked up. A failed lookup therefore leaves the
    // compiled class for later attaches, but no brain in the world or on the object.
    testkit::expect_error<std::runtime_error>([&] { w.attach_brain(a, counter(), "Foo"); }, "no entry Foo in Counter");
    EXPECT_TRUE(w.brains.empty());
    EXPECT_EQ(a->brain, nullptr);
    EXPECT_EQ(w.compiled_classes.size(), 1u) << "the class stays compiled";
}

TEST_F(Brains, FirstBrainStaysTheObjectsBrain) {
    game::GameObject* a = w.create("A", "Thing");
    game::Brain* first = w.attach_brain(a, counter(), "Main");
    w.attach_brain(a, counter(), "Once");
    // Attaching again adds to the object's brain list without replacing a->brain, so whoever reads
    // that pointer keeps getting the first one.
    EXPECT_EQ(a->brain, first);
    EXPECT_EQ(w.brain_list(a).size(), 2u);
}

// Registration happens at the end of the start and depends on what the start left behind. Main is
// still running and is registered, though rate 0 gives it no timed job; Once has finished and
// Broken has faulted, so neither is. A finished brain does not count as stopped, a faulted one
// does.
TEST_F(Brains, RegisteredOnlyWhileRunningAfterTheStart) {
    struct Case {
        const char* entry;
        std::uint32_t rate;
        bool registered;
        bool stopped;
        std::size_t jobs;
    };
    // Adds up the jobs of the whole world. Earlier rows leave theirs behind, which is why the
    // checks subtract the count taken before the start.
    const auto jobs = [&] {
        std::size_t n = 0;
        for (const auto& set : w.temporal_sets) n += set.jobs.size();
        return n;
    };
    for (const Case c : {Case{"Main", 16, true, false, 1}, Case{"Main", 0, true, false, 0},
                         Case{"Once", 16, false, false, 0}, Case{"Broken", 16, false, true, 0}}) {
        game::GameObject* a = w.create(std::string("R") + c.entry + std::to_string(c.rate), "Thing");
        game::Brain* b = w.attach_brain(a, counter(), c.entry);
        // Must be set before start_brain, which reads the rate when it registers the brain.
        b->rate = c.rate;
        const std::size_t before = jobs();
        w.start_brain(b);
        EXPECT_EQ(b->registered, c.registered) << c.entry << " " << c.rate;
        EXPECT_EQ(b->stopped(), c.stopped) << c.entry;
        EXPECT_EQ(jobs() - before, c.jobs) << c.entry << " " << c.rate;
        w.register_brain(b);
        // Registering by hand adds nothing for a brain that is registered already: Main stays at 1
        // job, or at 0 with rate 0. Once and Broken were not, and with rate 16 they go from 0 to
        // 1.
        EXPECT_EQ(jobs() - before, c.registered ? c.jobs : c.rate != 0 ? 1 : 0) << "registered once";
    }
}

TEST_F(Brains, FaultInAStartPulseIsOneLineAndStopsOnlyThatBrain) {
    game::GameObject* bad = w.create("Bad", "Thing");
    game::GameObject* good = w.create("Good", "Thing");
    game::Brain* bb = w.attach_brain(bad, counter(), "Broken");
    game::Brain* gb = w.attach_brain(good, counter(), "Main");
    // The faulty brain stands first on purpose: its fault must not keep the ones queued after it
    // from starting.
    w.pending_brains = {bb, gb};
    w.start_pending_brains();
    EXPECT_TRUE(w.pending_brains.empty());
    // A fault during a pulse is reported with the object's name alone; faults in calls by name or
    // handle also carry the method.
    EXPECT_EQ(w.script_errors, (std::vector<std::string>{"Bad: boom"}));
    EXPECT_TRUE(bb->stopped());
    game::pulse(w, bb);
    game::pulse(w, gb);
    // Bad appears once: the fault came before Note(2), and the later pulse of the stopped brain
    // ran nothing.
    EXPECT_EQ(take_notes(), (std::vector<std::string>{"Bad 1", "Good 1", "Good 2"}));
}

TEST_F(Brains, ScriptMemoryFaultEndsAsTheBrainsLine) {
    // Inserting under the same key takes the place of the fixture's Fail, so the Broken state now
    // reads an address close to the top of the 32-bit range. The error prints that address in
    // decimal.
    game::insert_native(w, "CObject::Fail()", [](const NativeContext& c) { game::read_vec(c.mem(), 0xFFFFFFF0u); });
    game::GameObject* a = w.create("Faulty", "Thing");
    w.start_brain(w.attach_brain(a, counter(), "Broken"));
    EXPECT_EQ(w.script_errors, (std::vector<std::string>{"Faulty: vm: bad address 4294967280"}));
}

// Being inactive holds back the brain of an actor but not that of a plain thing. The held pulse is
// lost without harm to the script: after coming back the actor notes 2, the number right after its
// 1, and not 3.
TEST_F(Brains, ActorBrainsPulseOnlyInTheScene) {
    game::GameObject* actor = w.create("Actor", "Actor");
    game::GameObject* thing = w.create("Thing", "Thing");
    game::Brain* ab = w.attach_brain(actor, counter(), "Main");
    game::Brain* tb = w.attach_brain(thing, counter(), "Main");
    w.start_brain(ab);
    w.start_brain(tb);
    take_notes();
    actor->set_inactive(true);
    thing->set_inactive(true);
    game::pulse(w, ab);
    game::pulse(w, tb);
    actor->set_inactive(false);
    game::pulse(w, ab);
    EXPECT_EQ(take_notes(), (std::vector<std::string>{"Thing 2", "Actor 2"}));
    game::pulse(w, nullptr);
}

TEST_F(Brains, BrainOfAnExecutor) {
    game::GameObject* a = w.create("A", "Thing");
    game::Brain* b = w.attach_brain(a, counter(), "Main");
    EXPECT_EQ(w.brain_of(*b->executor), b);
    // An executor built on the same world and memory but without a brain, so the lookup must
    // answer null and not guess from the world it runs in.
    vm::Instance lone;
    vm::Executor other(w.memory, w, lone, 64);
    EXPECT_EQ(w.brain_of(other), nullptr);
    // Another world's brain is none of this world's, and its world knows it.
    testkit::GameWorld second(files());
    game::Brain* theirs =
        second->attach_brain(second->create("A", "Thing"), second->data.find("Class", "Counter"), "Main");
    EXPECT_EQ(w.brain_of(*theirs->executor), nullptr);
    EXPECT_EQ(second->brain_of(*theirs->executor), theirs);
}

TEST_F(Brains, OwnerAndInputAsABrain) {
    game::GameObject* a = w.create("Pilot", "Thing");
    game::Brain* b = w.attach_brain(a, counter(), "Main");
    std::vector<bool> ups;
    const game::GameObject* owner = nullptr;
    // Records whose input the native sees. The world's keys are used while the owner has
    // user_input set, otherwise the owner's default_input.
    game::insert_native(w, "CObject::Look()", [&](const NativeContext& c) {
        owner = c.owner();
        ups.push_back(c.input()[game::Input::kUp]);
    });
    w.input[game::Input::kUp] = true;
    testkit::ScriptFrame(w, "CObject::Look()", b).call();
    a->user_input = true;
    testkit::ScriptFrame(w, "CObject::Look()", b).call();
    a->user_input = false;
    a->default_input[game::Input::kUp] = true;
    w.input[game::Input::kUp] = false;
    testkit::ScriptFrame(w, "CObject::Look()", b).call();
    EXPECT_EQ(owner, a);
    // First call: the world's key is down but user_input is off, so the empty default gives false.
    // Second: user_input is on, so the world gives true. Third: it is off again, and the default
    // gives true although the world's key is now up.
    EXPECT_EQ(ups, (std::vector<bool>{false, true, true}));
    // The test frame borrows the brain's executor for its call; leaving another class there would
    // break the brain's next pulse.
    EXPECT_EQ(b->executor->script_class, &b->cls) << "the brain's class is put back";
}

TEST_F(Brains, DestroyedActorIsNotPulsed) {
    game::GameObject* actor = w.create("Gone", "Actor");
    game::Brain* b = w.attach_brain(actor, counter(), "Main");
    w.start_brain(b);
    take_notes();
    // Set directly and not through w.destroy(), so nothing else has shut the brain down and
    // pulse() itself has to look at the mark.
    actor->destroyed = 1;
    game::pulse(w, b);
    EXPECT_TRUE(take_notes().empty());
}

TEST_F(Brains, FinishedBrainIsNotPulsed) {
    game::GameObject* a = w.create("A", "Thing");
    game::Brain* b = w.attach_brain(a, counter(), "Once");
    w.start_brain(b);
    // No frames left is how a finished script shows. Pulsing it again must not run Once from the
    // top, so 100 is noted a single time.
    EXPECT_TRUE(b->executor->frames.empty());
    game::pulse(w, b);
    EXPECT_EQ(take_notes(), (std::vector<std::string>{"A 100"}));
}

TEST_F(Brains, BrainListOfSessionsAndCreatures) {
    const qb::ObjectRef cls = counter();
    auto brain_of = [&](game::GameObject* o) { return w.attach_brain(o, cls, "Main"); };
    game::GameObject* session = w.create("Session", "Session");
    game::GameObject* modifier = w.create_child(session, "Modifier", "Modifier");
    game::GameObject* node = w.create_child(session, "Node", "Modifier");
    game::GameObject* p1 = w.create_child(node, "P1", "Thing");
    game::GameObject* p2 = w.create_child(node, "P2", "Thing");
    game::Brain* s = brain_of(session);
    game::Brain* m = brain_of(modifier);
    // The node gets a brain of its own just so that the check below can show it missing from the
    // node's list.
    game::Brain* n = brain_of(node);
    game::Brain* b1 = brain_of(p1);
    game::Brain* b2 = brain_of(p2);
    // The session is put together by hand. modifier is listed as a session modifier, while node is
    // known through its record, with its properties deliberately in the order P2, P1.
    auto state = std::make_shared<game::SessionState>();
    state->root = session;
    state->modifiers = {modifier};
    auto record = std::make_unique<game::SessionNode>();
    record->modifier = node;
    record->properties = {p2, p1};
    state->nodes[node] = std::move(record);
    w.sessions.push_back(state);
    // A session answers with its own brain and those of its modifiers. Node's brain is not there,
    // because node is not in modifiers.
    EXPECT_EQ(w.brain_list(session), (std::vector<game::Brain*>{s, m}));
    EXPECT_EQ(w.brain_list(node), (std::vector<game::Brain*>{b2, b1})) << "a node's modifier answers with its properties";
    EXPECT_EQ(w.brain_list(p1), (std::vector<game::Brain*>{b1}));
    (void)n;

    game::GameObject* creature = w.create("Creature", "Actor\\Creature");
    game::GameObject* gun = w.create("Gun", "Thing");
    game::GameObject* other = w.create("Other", "Actor\\Creature");
    game::Brain* c = brain_of(creature);
    game::Brain* g = brain_of(gun);
    game::Brain* o = brain_of(other);
    gun->owner = creature;
    other->owner = creature;
    // Creature and Other now own each other. The list takes in the brains of what a creature owns,
    // so it must not follow owners round this loop; it holds each of the three brains once.
    creature->owner = other;  // a loop of owners ends
    EXPECT_EQ(w.brain_list(creature), (std::vector<game::Brain*>{c, g, o}));
    EXPECT_TRUE(w.brain_list(nullptr).empty());
}

// --- compiling ---

constexpr const char* kWarned = R"(class Guard Actor
behavior Post
state Main
  Note(LIMIT);
end
behavior Library seen
members
  final int LIMIT = 40 + 2;
end
)";

// The unknown name is on the first line of Main, which is the 1 in the error position the test
// expects.
constexpr const char* kBroken = R"(class Broken Actor
behavior Bad
state Main
  Note(undefined);
end
)";

// Post uses LIMIT without referencing Library, where it is declared. The compiler takes it from
// there and warns, and the warning reaches script_errors when the class is compiled, not when it
// is attached: two brains, one line.
TEST(BrainCompile, WarningsGoToScriptErrorsOnce) {
    ObjectsBuilder b;
    testkit::add_registry_interface(b, test_natives());
    testkit::add_script_class(b, kWarned);
    testkit::GameWorld world({{"Game", b.bytes()}});
    game::World& w = *world;
    const qb::ObjectRef guard = w.data.find("Class", "Guard");
    w.attach_brain(w.create("A", "Thing"), guard, "Main");
    w.attach_brain(w.create("B", "Thing"), guard, "Main");
    ASSERT_EQ(w.script_errors.size(), 1u) << "compiled once, so warned once";
    // A result of 0 from rfind with start 0 means that the line begins with this text; the rest of
    // the message is left open.
    EXPECT_EQ(w.script_errors[0].rfind("compiler: Guard: LIMIT taken from ", 0), 0u) << w.script_errors[0];
}

TEST(BrainCompile, ErrorsPropagateAndAreNotCached) {
    ObjectsBuilder b;
    testkit::add_registry_interface(b, test_natives());
    testkit::add_script_class(b, kBroken);
    testkit::GameWorld world({{"Game", b.bytes()}});
    game::World& w = *world;
    game::GameObject* a = w.create("A", "Thing");
    const qb::ObjectRef broken = w.data.find("Class", "Broken");
    // The second round shows that the failure was not remembered: the class is compiled again and
    // raises the same error, and not a missing entry or an empty class.
    for (int i = 0; i < 2; ++i) {
        testkit::expect_error<vm::pc::CompileError>([&] { w.attach_brain(a, broken, "Main"); },
                                                    "Bad/Main:1: unknown name undefined");
        EXPECT_TRUE(w.compiled_classes.empty());
    }
    EXPECT_TRUE(w.brains.empty());
    EXPECT_EQ(w.activate_executors(a, {}, true).size(), 0u);
}

// --- calls ---

TEST_F(Brains, CallByNameReturnsItsResult) {
    game::GameObject* a = w.create("A", "Thing");
    game::Brain* b = w.attach_brain(a, counter(), "Main");
    w.start_brain(b);
    // The block for a call by name begins with the 4-byte result, and the arguments follow it. So
    // 7 goes in at offset 4, and 7 * 3 = 21 comes back at offset 0.
    std::vector<unsigned char> bytes(8, 0);
    const std::uint32_t seven = 7;
    std::memcpy(bytes.data() + 4, &seven, 4);
    ASSERT_TRUE(b->call(w, "int Triple(int)", bytes));
    std::uint32_t r;
    std::memcpy(&r, bytes.data(), 4);
    EXPECT_EQ(r, 21u);
    std::vector<unsigned char> none;
    // A name the class does not have is answered with false and is not an error.
    EXPECT_FALSE(b->call(w, "Nothing()", none));
}

TEST_F(Brains, CallGrowsTheBlockToTheArguments) {
    game::GameObject* a = w.create("A", "Thing");
    game::Brain* b = w.attach_brain(a, counter(), "Main");
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(b->call(w, "int Triple(int)", bytes));
    // Starting from an empty block, the call makes room for the 4-byte result and the 4-byte
    // parameter.
    EXPECT_GE(bytes.size(), 8u);
}

TEST_F(Brains, FaultInACallKeepsTheBrainRunning) {
    game::GameObject* a = w.create("A", "Thing");
    game::Brain* b = w.attach_brain(a, counter(), "Main");
    w.start_brain(b);
    take_notes();
    std::vector<unsigned char> bytes;
    EXPECT_FALSE(b->call(w, "Explode()", bytes));
    // The same function is called in both ways because the error text differs: by name it repeats
    // the name the caller gave, by handle it uses the method's full name with its behavior.
    unsigned handle = 0;
    for (const auto& m : b->cls.methods)
        if (m.name() == "Count:Explode()") handle = m.handle;
    EXPECT_FALSE(b->call_handle(w, handle, bytes));
    EXPECT_EQ(w.script_errors, (std::vector<std::string>{"A: Explode(): boom", "A: Count:Explode(): boom"}));
    // Unlike a fault in a pulse, a fault in a call leaves the brain's own script alone: Main
    // continues with 2.
    EXPECT_FALSE(b->stopped());
    game::pulse(w, b);
    EXPECT_EQ(take_notes(), (std::vector<std::string>{"A 2"}));
}

TEST_F(Brains, CallByHandlePassesBytesAfterTheResultArea) {
    game::Brain* b = started_counter();
    const unsigned handle = method_handle(*b, "Count:Add(int)");
    // A call by handle takes the arguments alone, without room for a result in front, so 10 lies
    // at offset 0. Add raises n from 1 to 11.
    std::vector<unsigned char> bytes(4, 0);
    const std::uint32_t ten = 10;
    std::memcpy(bytes.data(), &ten, 4);
    const std::vector<unsigned char> before = bytes;
    ASSERT_TRUE(b->call_handle(w, handle, bytes));
    EXPECT_EQ(bytes, before) << "the caller's bytes are not changed";
    EXPECT_EQ(take_notes(), (std::vector<std::string>{"A 11"}));
    // A handle that belongs to no method of the class gives false.
    EXPECT_FALSE(b->call_handle(w, 0xFFFFFF, bytes));
}

// Twenty parameters: a block longer than the usual hook's. Arguments short
// of the parameters leave the rest zero.
TEST_F(Brains, CallByHandlePassesALongArgumentList) {
    game::Brain* b = started_counter();
    const unsigned handle = method_handle(*b, "Count:Sum(");
    ASSERT_NE(handle, 0u);
    const struct {
        std::size_t count;  // arguments given
        const char* note;
    } cases[] = {{20, "A 1111"}, {19, "A 111"}, {2, "A 11"}, {0, "A 0"}};
    for (const auto& c : cases) {
        std::vector<unsigned char> bytes(4 * c.count, 0);
        // The values Sum adds up are distinct powers of ten, so the note shows which arguments
        // arrived: all four give 1111, without the last one 111, with the first two 11. An
        // argument shifted by one place would change the digits.
        const std::uint32_t values[20] = {1, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 1000};
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!bytes.empty()) std::memcpy(bytes.data(), values, bytes.size());
        ASSERT_TRUE(b->call_handle(w, handle, bytes)) << c.count;
        EXPECT_EQ(take_notes(), (std::vector<std::string>{c.note})) << c.count;
    }
}

TEST_F(Brains, CallsOnAReleasedStackRunNothing) {
    game::GameObject* a = w.create("A", "Thing");
    game::Brain* b = w.attach_brain(a, counter(), "Main");
    // Gives up the stack while the brain itself remains, which leaves the calls nothing to run on.
    ASSERT_TRUE(b->executor->release_stack());
    std::vector<unsigned char> bytes;
    EXPECT_FALSE(b->call(w, "int Triple(int)", bytes));
    EXPECT_FALSE(b->call_handle(w, b->cls.methods.front().handle, bytes));
    // The refusal comes before the block is grown: with a stack, the same call in
    // CallGrowsTheBlockToTheArguments makes it at least 8 bytes long.
    EXPECT_TRUE(bytes.empty());
}

// --- executor properties ---

struct Properties : testing::Test {
    static testkit::WorldFiles files() {
        ObjectsBuilder b;
        testkit::add_registry_interface(b, test_natives());
        const auto cls = testkit::add_script_class(b, kCounter);
        // Start has its start byte set, Later has it at 0 with second flag 9, and Wrong names an
        // entry that Counter lacks. NoClass has no class to run, and NotAProperty is of another
        // type altogether.
        testkit::add_executor_property(b, "Start", cls, exec("Main", 4, 40, 1));
        testkit::add_executor_property(b, "Later", cls,
                                       exec("Once", 4, 40, 0, 9));
        testkit::add_executor_property(b, "Wrong", cls, exec("Foo", 2));
        b.add("NoClass", "ClassExecutor").contents(testkit::executor_contents({}));
        b.add("NotAProperty", "Thing");
        return {{"Game", b.bytes()}};
    }
    Properties() : world(files()), w(*world) {
        game::insert_native(w, "CObject::Note(int)", [this](const NativeContext& c) {
            notes.push_back(c.owner()->name + " " + std::to_string(c.arg<int>(0)));
        });
    }
    qb::ObjectRef prop(const char* name) const {
        const qb::ObjectRef r = w.data.find("ClassExecutor", name);
        // Falls back to the Thing type so that NotAProperty can be passed in as well; any other
        // name gives an empty reference.
        return r ? r : w.data.find("Thing", name);
    }

    testkit::GameWorld world;
    game::World& w;
    std::vector<std::string> notes;
};

TEST_F(Properties, ActivationAttachesEachPropertyOnce) {
    game::GameObject* a = w.create("A", "Thing");
    const std::vector<qb::ObjectRef> props{prop("Start"), prop("NotAProperty"), prop("Wrong"), prop("NoClass"),
                                           prop("Later"), qb::ObjectRef{}};
    const std::vector<game::Brain*> got = w.activate_executors(a, props, false);
    // Six properties go in and two brains come out. Wrong leaves an error line and does not stop
    // Later after it, while the wrong type, the missing class and the empty reference are passed
    // over silently.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]->rate, 40u);
    EXPECT_TRUE(got[0]->start_at_once);
    EXPECT_EQ(got[0]->property_flag, 0);
    EXPECT_TRUE(got[0]->started);
    EXPECT_FALSE(got[1]->start_at_once);
    EXPECT_EQ(got[1]->property_flag, 9);
    EXPECT_TRUE(notes.empty()) << "not started when not asked";
    EXPECT_EQ(w.script_errors, (std::vector<std::string>{"A: no entry Foo in Counter"}));
    // The object counts as activated now, so the same properties attach nothing more, even when a
    // start is asked for.
    EXPECT_TRUE(w.activate_executors(a, props, true).empty());
    EXPECT_EQ(w.brains.size(), 2u);
    EXPECT_TRUE(w.activate_executors(nullptr, props, true).empty());
}

TEST_F(Properties, ActivationStartsWhenAsked) {
    game::GameObject* a = w.create("A", "Thing");
    w.activate_executors(a, {prop("Start"), prop("Later")}, true);
    // Later runs too although its start byte is 0: the argument of activate_executors decides
    // here, not the property.
    EXPECT_EQ(notes, (std::vector<std::string>{"A 1", "A 100"}));
}

TEST_F(Properties, AddedPropertyStartsAtOnceOnAnActivatedObject) {
    game::GameObject* a = w.create("A", "Thing");
    game::GameObject* later = w.create("Later", "Thing");
    w.add_executor_property(later, prop("Start"));
    // Before activation the property is just noted on the object, and no brain is made for it.
    EXPECT_EQ(later->executor_properties.size(), 1u);
    EXPECT_TRUE(w.brains.empty()) << "not activated yet: attached on activation";

    // Activating with an empty list attaches nothing but marks the object as activated, which is
    // what makes the next call attach and start at once.
    w.activate_executors(a, {}, true);
    w.add_executor_property(a, prop("Later"));  // its start byte is 0: started all the same
    w.add_executor_property(a, prop("Later"));
    w.add_executor_property(a, qb::ObjectRef{});
    w.add_executor_property(nullptr, prop("Later"));
    // The repeated property is recognised and the empty reference and null object are ignored, so
    // one property, one brain and one note remain.
    EXPECT_EQ(a->executor_properties.size(), 1u);
    EXPECT_EQ(w.brains.size(), 1u);
    EXPECT_EQ(notes, (std::vector<std::string>{"A 100"}));
}

// One stored record and the fields the reader should make of it.
struct ReadCase {
    const char* what;
    ExecutorRecord desc;
    std::string entry;
    std::uint32_t rate;
    bool start;
    std::uint8_t flag;
};

// GoogleTest finds this through the type's namespace and prints the case's description on a
// failure, in place of the object's raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

class ExecutorRecords : public testing::TestWithParam<ReadCase> {};

TEST_P(ExecutorRecords, Fields) {
    const ReadCase& c = GetParam();
    ObjectsBuilder b;
    const auto cls = b.add("Cls", "Class");
    testkit::add_executor_property(b, "P", cls, c.desc);
    const testkit::MemoryWorld data({{"Game", b.bytes()}});
    // Objects are numbered in the order they were added: the class is 0 and the property 1.
    const game::ExecutorClass ec = game::executor_class(*data, data.ref("Game", 1));
    EXPECT_EQ(ec.behavior, data.ref("Game", 0)) << c.what;
    EXPECT_EQ(ec.entry, c.entry) << c.what;
    EXPECT_EQ(ec.rate, c.rate) << c.what;
    EXPECT_EQ(ec.start_at_once, c.start) << c.what;
    EXPECT_EQ(ec.second_flag, c.flag) << c.what;
}

// Version 1 has no rate and gives 0, version 2 gives 16 whatever is stored, and version 3 reads
// it. Start and flag are read from version 4 on, where any start byte but 0 means yes; older ones
// give true and 1. Names of 2 and 63 bytes are kept, while 1 and 64 bytes fall back to "Entry". A
// record cut off after the name keeps the name and takes rate 0, start true and flag 1; a length
// past the end loses the name as well.
INSTANTIATE_TEST_SUITE_P(
    Versions, ExecutorRecords,
    testing::Values(ReadCase{"version 1", exec("Run", 1, 50), "Run", 0, true, 1},
                    ReadCase{"version 2", exec("Run", 2, 50), "Run", 16, true, 1},
                    ReadCase{"version 3", exec("Run", 3, 50), "Run", 50, true, 1},
                    ReadCase{"version 4 start 0", exec("Run", 4, 50, 0, 3),
                             "Run", 50, false, 3},
                    ReadCase{"version 4 start 7", exec("Run", 4, 5, 7), "Run", 5, true,
                             0},
                    ReadCase{"name of one byte", exec("R", 3, 50), "Entry", 50, true, 1},
                    ReadCase{"name of 64 bytes", exec(std::string(64, 'x'), 3, 50), "Entry", 50,
                             true, 1},
                    ReadCase{"name of 63 bytes", exec(std::string(63, 'x'), 3, 50),
                             std::string(63, 'x'), 50, true, 1},
                    ReadCase{"trailing NULs", exec(std::string("Go\0\0", 4), 3, 9), "Go", 9,
                             true, 1},
                    ReadCase{"leading field skipped", skipping(exec("Go", 3, 9), {1, 2, 3}),
                             "Go", 9, true, 1},
                    ReadCase{"short record", truncated(exec("Go", 4)), "Go", 0,
                             true, 1},
                    ReadCase{"length past the end", stored_length(exec("Go", 4), 1000), "Entry", 0,
                             true, 1}));

}  // namespace
