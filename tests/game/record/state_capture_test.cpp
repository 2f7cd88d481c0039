// Capturing states into a manager's timeline and giving them back: brains
// with nested calls and waits, frame lists, creature sections, the trim
// schedule and the interruption rule.
#include "game/record/state_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "game/record/replay_clocks.h"
#include "game/world/brain.h"
#include "game/world/native_call.h"
#include "record_fixture.h"
#include "testkit/game_scripts.h"
#include "testkit/vm_assembler.h"
#include "testkit/vmc2_builders.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using game::GameObject;
using record_test::RecordWorld;
namespace rep = testkit::replicated;

// A class whose method 300 is long: positions 256 and 70000 begin
// instructions there.
vm::VMClass wide_class() {
    testkit::ClassBuilder c;
    // Main takes index 0, F1 to F299 follow, and Long, added after the loop, gets 300. The tests
    // look methods up by these indices, so the order and number of methods added here must stay as
    // they are.
    for (int i = 0; i < 300; ++i) {
        const std::string name = i == 0 ? "Main" : "F" + std::to_string(i);
        c.method(testkit::make_method("WideBehavior:" + name + "()", testkit::VmAssembler().enter(16).code()));
    }
    // The sizes of an empty load and of a yield are measured from the assembler, so the filling
    // below holds no hard-coded instruction lengths.
    testkit::VmAssembler probe;
    probe.load(0, {});
    const std::uint32_t load_size = probe.here();
    testkit::VmAssembler one_yield;
    one_yield.op(vm::Op::Yield);
    const std::uint32_t yield_size = one_yield.here();
    testkit::VmAssembler a;
    a.enter(16);
    // Yields fill the gap for as long as a load and another yield still fit. The loop therefore
    // stops with at least load_size bytes left and fewer than load_size + yield_size, so the
    // payload size cannot go below zero. The load's payload takes up the remainder, and the next
    // instruction begins exactly at the target.
    for (const std::uint32_t target : {256u, 70000u}) {
        while (target - a.here() >= load_size + yield_size) a.op(vm::Op::Yield);
        a.load(0, Bytes(target - a.here() - load_size, 0));
    }
    // This is the instruction that begins at 70000. Without it that position would be the end of
    // the code, not the start of an instruction.
    a.op(vm::Op::Yield);
    c.method(testkit::make_method("WideBehavior:Long()", a.code(), 16, false));
    return c.build();
}

// Adds to the looping script's data a class with many methods and a second actor. looping_data
// hands back the id of the Looper class through its argument, and the Quiet actor's executor links
// to that id further down.
testkit::SampleData capture_data() {
    std::uint32_t looper = 0;
    testkit::SampleData d = record_test::looping_data(&looper);
    const auto wide = d.builder().add("WideBehavior", "Behavior");
    testkit::add_class_object(d.builder(), "Wide", wide_class(), {wide});
    // An actor whose executor of Looper asks for no pulse after a restore.
    const auto quiet = d.actor("Quiet");
    testkit::add_state_manager(d, quiet);
    testkit::ExecutorRecord no_pulse;
    // This zero is what the last case of the pulse test relies on: a brain on Quiet with no
    // setting of its own falls back to this byte.
    no_pulse.second_flag = 0;
    d.object("Exec", "ClassExecutor", quiet)
        .contents(testkit::executor_contents(no_pulse))
        .link_chunk(1, {testkit::Ref::local(looper)});
    return d;
}

// Fixture for the tests below. Scripts run against a real world, while the two natives added in
// the constructor write to the log, so a test can compare what a script did before and after a
// restore.
struct Capture : testing::Test {
    // r must stay the first member: w and rw are references into it, and members are initialised
    // in the order of their declaration.
    RecordWorld r{capture_data()};
    game::World& w = r.w();
    game::ReplayWorld& rw = r.rw();
    std::vector<int> log;  // the scripts' side effects: -1 a capture, else a noted count
    std::uint32_t tick = 0;

    Capture() {
        game::insert_native(w, "CObject::Note(int)",
                            [this](const game::NativeContext& c) { log.push_back(c.arg<int>(0)); });
        // The -1 is logged before the state is registered and cannot be mistaken for a noted
        // count, which is expected to be zero or more. A script that repeats its capture after a
        // restore would show up as another -1.
        game::insert_native(w, "CCreature::RegisterStandardState()", [this](const game::NativeContext& c) {
            log.push_back(-1);
            c.world.replay->register_state(c.self(), {});
        });
    }

    // Looper is looked up as a Class and any other name as a Behavior. With start false the brain
    // is attached but not started, which lets a test put its own frames or members in place first.
    game::Brain* brain(GameObject* o, const char* cls = "Looper", bool start = true) {
        game::Brain* b =
            w.attach_brain(o, w.data.find(std::string(cls) == "Looper" ? "Class" : "Behavior", cls), "Main");
        if (start) w.start_brain(b);
        return b;
    }
    // One 20 ms step in which the brain runs once.
    void step(game::Brain* b) {
        // Time is derived from tick alone, so tick 10 is 200 ms and tick 50 is 1000 ms. Tests that
        // loop on tick look their states up by these times.
        w.scene_ms = ++tick * 20;
        (void)b->executor->pulse();
    }
    std::uint32_t word(std::uint32_t address) {
        std::uint32_t v;
        std::memcpy(&v, w.memory.read(address, 4), 4);
        return v;
    }
    std::uint32_t member(game::Brain* b, std::uint32_t offset) { return word(b->instance.members + offset); }

    // One call on the script stack, reduced to what a restore must bring back. The defaulted
    // comparison lets whole stacks be checked with a single EXPECT_EQ.
    struct Frame {
        const vm::ScriptMethod* method;
        std::uint32_t offset;
        std::uint32_t local;  // the replicated raw 4 at 8
        friend bool operator==(const Frame&, const Frame&) = default;
    };
    std::vector<Frame> frames(game::Brain* b) {
        std::vector<Frame> out;
        for (const auto& s : b->executor->status()) out.push_back({s.method, s.offset, word(s.frame_address + 8)});
        return out;
    }
    game::StateManager& manager(GameObject* o) {
        game::StateManager* m = game::manager_of(rw, o);
        EXPECT_TRUE(m);
        return *m;
    }
    // The state of exactly this time in the object's timeline.
    game::FoundState state_at(GameObject* o, std::uint32_t time) {
        // Passing the same time as both bounds narrows the search to that one moment. If nothing
        // is found, the expectation records the failure and an empty state is returned, so the
        // missing optional is never dereferenced.
        std::optional<game::FoundState> s = game::newest_state(rw, manager(o), time, time);
        EXPECT_TRUE(s) << time;
        return s ? *s : game::FoundState{};
    }
    void restore(GameObject* o, const game::FoundState& s) {
        game::restore(rw, manager(o), s.time, s.bytes, s.local_form);
    }
    // Steps until the log has grown by n (at most 100 steps).
    std::vector<int> next_effects(game::Brain* b, std::size_t n) {
        // Only entries added from here on count. One step may log several, so the result is cut to
        // n; if the hundred steps run out first it is shorter than n, and the caller's comparison
        // fails instead of the loop hanging.
        const std::size_t from = log.size();
        for (int i = 0; i < 100 && log.size() < from + n; ++i) step(b);
        return {log.begin() + std::ptrdiff_t(from), log.begin() + std::ptrdiff_t(std::min(log.size(), from + n))};
    }
};

// ---- brains ----

TEST_F(Capture, ABrainComesBackAsItWasAtTheCapture) {
    GameObject* prop = r.make("Prop", "Actor");
    game::Brain* b = brain(prop);
    b->property_flag = 0;  // no pulse: the frames are compared as restored
    while (tick < 10) step(b);
    game::register_state(rw, prop, {});
    const std::uint32_t counter = member(b, rep::kCounter);
    const std::vector<Frame> at_ten = frames(b);
    ASSERT_EQ(at_ten.size(), 3u) << "Main, Nested and Noted";
    const std::size_t noted = log.size();
    while (tick < 50) step(b);
    // The four effects that followed the capture are the reference for the replay after the
    // restore. The forty steps above must log at least four entries for this range to be valid.
    const std::vector<int> after_ten(log.begin() + std::ptrdiff_t(noted), log.begin() + std::ptrdiff_t(noted + 4));
    ASSERT_NE(member(b, rep::kCounter), counter);

    restore(prop, state_at(prop, 200));
    EXPECT_EQ(member(b, rep::kCounter), counter);
    EXPECT_EQ(frames(b), at_ten) << "methods, positions and frame variables";
    // tick is not wound back, so these steps run from 1020 ms onward although the state was taken
    // at 200 ms. The effects must match regardless of that gap.
    EXPECT_EQ(next_effects(b, 4), after_ten) << "the script goes on as it did after tick 10";
    EXPECT_TRUE(w.script_errors.empty());
}

TEST_F(Capture, AStateTakenInsideANativeResumesAfterTheCall) {
    GameObject* prop = r.make("Prop", "Actor");
    game::Brain* b = brain(prop);
    while (std::count(log.begin(), log.end(), -1) < 3) step(b);
    const std::uint32_t captured_at = w.scene_ms;
    // Three captures and six entries mean that a note accompanies each capture. The last entry is
    // then the note made after the third capture.
    ASSERT_EQ(log.size(), 6u);
    const int noted_then = log.back();
    ASSERT_GE(noted_then, 0) << "the note follows the capture in the same step";
    while (tick < 40) step(b);

    // The restore pulses once: it runs on from after the capture native.
    const std::size_t before = log.size();
    restore(prop, state_at(prop, captured_at));
    std::vector<int> effects(log.begin() + std::ptrdiff_t(before), log.end());
    // The pulse made by the restore may already have logged the note. If it has not, the brain is
    // stepped until the next effect appears.
    if (effects.empty()) effects = next_effects(b, 1);
    ASSERT_FALSE(effects.empty());
    // Had the restore resumed at the call itself and not after it, the first effect would be -1.
    EXPECT_EQ(effects[0], noted_then) << "the capture is not made again";
}

TEST_F(Capture, TheFrameListNamesMethodsAndPositionsInTheirNarrowestWidth) {
    const struct {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> frames;  // method index, position
        // Values above one byte are written low byte first: 300 is 0x012C, giving 2C 01, and 256
        // is 0x0100, giving 00 01. 70000 is 0x11170, so its low 16 bits 0x1170 give 70 11. In
        // these cases the leading byte has 0x02 set for a two-byte index, 0x08 for a two-byte
        // position and 0x01 when another frame follows.
        Bytes list;
    } cases[] = {
        {"short index and position", {{5, 0}}, {0x00, 5, 0}},
        {"method 300", {{300, 0}}, {0x02, 0x2C, 0x01, 0}},
        {"position 256", {{300, 256}}, {0x0A, 0x2C, 0x01, 0x00, 0x01}},
        {"position 70000 keeps its low 16 bits", {{300, 70000}}, {0x0A, 0x2C, 0x01, 0x70, 0x11}},
        {"another frame follows", {{5, 0}, {300, 256}}, {0x01, 5, 0, 0x0A, 0x2C, 0x01, 0x00, 0x01}},
        {"no frames", {}, {0x06}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GameObject* prop = r.make("Prop", "Actor");
        game::Brain* b = brain(prop, "Wide", false);
        ASSERT_EQ(b->cls.methods_by_index.at(300)->name(), "WideBehavior:Long()");
        std::vector<vm::Executor::RestoreFrame> saved;
        for (const auto& [index, position] : c.frames) saved.push_back({b->cls.methods_by_index.at(index), position});
        // An empty string from the executor's restore means success; otherwise it carries the
        // error text. The frames are set directly so that the capture sees exact positions without
        // running the script there.
        ASSERT_EQ(b->executor->restore(saved, [](auto&&...) {}), "");
        w.scene_ms = ++tick;
        game::register_state(rw, prop, {});
        EXPECT_EQ(state_at(prop, tick).bytes, c.list);
    }
}

TEST_F(Capture, ABadPositionIsTheBrainsScriptErrorAndLeavesItAsItWas) {
    GameObject* prop = r.make("Prop", "Actor");
    game::Brain* b = brain(prop, "Wide", false);
    ASSERT_EQ(b->executor->restore({{b->cls.methods_by_index.at(300), 256}}, [](auto&&...) {}), "");
    game::register_state(rw, prop, {});
    game::FoundState s = state_at(prop, 0);
    ASSERT_EQ(s.bytes, (Bytes{0x0A, 0x2C, 0x01, 0x00, 0x01}));
    // The live brain is moved from 256 to 0 so that it differs from the saved state. Otherwise a
    // failed restore that left it alone could not be told from one that had moved it.
    ASSERT_EQ(b->executor->restore({{b->cls.methods_by_index.at(300), 0}}, [](auto&&...) {}), "");
    // Byte 3 is the low byte of the position, so 0x0100 becomes 0x0101.
    s.bytes[3] = 0x01;  // position 257: inside an instruction
    restore(prop, s);
    ASSERT_EQ(w.script_errors.size(), 1u);
    EXPECT_EQ(w.script_errors[0], "Prop: vm: restored position 257 inside an instruction of WideBehavior:Long()");
    ASSERT_EQ(b->executor->status().size(), 1u);
    EXPECT_EQ(b->executor->status()[0].offset, 0u) << "the brain as it was";
    EXPECT_FALSE(b->instance.stop);
}

TEST_F(Capture, TwoCapturesAtOneTimeLeaveTheLaterOne) {
    GameObject* prop = r.make("Prop", "Actor");
    game::Brain* b = brain(prop, "Looper", false);
    b->property_flag = 0;
    w.scene_ms = 500;
    game::register_state(rw, prop, {});
    const Bytes first = state_at(prop, 500).bytes;
    // The counter is changed without moving the clock, so the two captures differ in content but
    // share the time 500. The later write of 9 shows that the 7 read at the end comes from the
    // stored state and not from live memory.
    std::memcpy(w.memory.ptr(b->instance.members + rep::kCounter, 4), "\x07\0\0\0", 4);
    game::register_state(rw, prop, {});
    ASSERT_EQ(manager(prop).timeline.size(), 1u);
    EXPECT_NE(manager(prop).timeline[0].bytes, first);
    std::memcpy(w.memory.ptr(b->instance.members + rep::kCounter, 4), "\x09\0\0\0", 4);
    restore(prop, state_at(prop, 500));
    EXPECT_EQ(member(b, rep::kCounter), 7u);
}

TEST_F(Capture, TrimsRunAtTheTwentyFirstFortyFirstSixtySecondEightySecondAndHundredThirdCapture) {
    GameObject* prop = r.make("Prop", "Actor");
    std::vector<int> trims;
    for (int n = 1; n <= 110; ++n) {
        // A second apart: a trim keeps only the newest state before the new one.
        w.scene_ms = std::uint32_t(n) * 1000;
        // The manager does not exist until the first capture, hence the fallback to zero.
        const std::size_t before = game::manager_of(rw, prop) ? manager(prop).timeline.size() : 0;
        game::register_state(rw, prop, {});
        // An ordinary capture at a new time grows the timeline by one, so a size that did not grow
        // marks a trim. At the 21st capture it goes from 20 states to 2: the newest earlier one
        // and the new one. Captures at equal times would replace each other and be miscounted
        // here.
        if (manager(prop).timeline.size() <= before) trims.push_back(n);
    }
    EXPECT_EQ(trims, (std::vector<int>{21, 41, 62, 82, 103}));
}

TEST_F(Capture, ObjectsWithoutAManagerOrUnderAMenuAreLeftAlone) {
    GameObject* plain = r.make("Plain");
    game::register_state(rw, plain, {});
    EXPECT_FALSE(game::manager_of(rw, plain));
    GameObject* prop = r.make("Prop", "Actor");
    GameObject* menu = w.create("Menu", "Actor");
    menu->gui = true;
    prop->parent = menu;
    game::register_state(rw, prop, {});
    EXPECT_FALSE(game::manager_of(rw, prop));
    // The same object gets a manager once its menu parent is gone, which shows that the parent
    // alone had held the capture back.
    prop->parent = nullptr;
    game::register_state(rw, prop, {});
    ASSERT_TRUE(game::manager_of(rw, prop));
    EXPECT_FALSE(manager(prop).managed) << "a capture outside a join makes no identity";
    EXPECT_TRUE(manager(prop).rejoin);
}

TEST_F(Capture, TheNativesRecordIntoTheBookkeepingWithTheirWeights) {
    GameObject* prop = r.make("Prop", "Actor");
    rw.role = game::NetRole::kServer;  // a server raises authorities below 3 by one
    const struct {
        const char* native;
        std::uint8_t authority, significance;
        bool hit;
    } cases[] = {
        {"CCreature::RegisterStandardState()", 2, 1, false},  // the manager's defaults, 1 and 1
        {"CCreature::RegisterLowSignificanceState()", 2, 0, false},
        {"CCreature::RegisterMediumSignificanceState()", 2, 1, false},
        {"CCreature::RegisterHighSignificanceState()", 2, 2, false},
        {"CCreature::RegisterGuaranteedSignificanceState()", 2, 3, false},
        {"CQRV2Fighter::RegisterStandardAttack()", 2, 2, false},
        {"CQRV2Fighter::RegisterGetHitState()", 3, 2, true},
        {"CQRV2Fighter::RegisterRecoveryState()", 3, 2, false},
    };
    std::uint64_t serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.native);
        // Each case needs its own time; at an unchanged time the new state would replace the last
        // one.
        w.scene_ms += 20;
        testkit::ScriptFrame(w, c.native).self(prop->handle).call();
        const game::LocalState& s = manager(prop).timeline.back();
        EXPECT_EQ(s.time, w.scene_ms);
        EXPECT_EQ(s.authority, c.authority);
        EXPECT_EQ(s.significance, c.significance);
        EXPECT_GT(s.serial, serial);
        serial = s.serial;
        EXPECT_EQ(manager(prop).hit_state_seen, c.hit);
        // Cleared by hand so that the flag set by the get-hit case does not carry over into the
        // recovery case, which expects it unset.
        manager(prop).hit_state_seen = false;
    }
    EXPECT_EQ(rw.counters.registered, std::size(cases));
}

TEST_F(Capture, MemoryStaysFlatOverTenThousandRestores) {
    GameObject* prop = r.make("Prop", "Actor");
    game::Brain* b = brain(prop);
    b->property_flag = 0;
    game::register_state(rw, prop, {});  // at start: Main and Nested
    const game::FoundState early = state_at(prop, 0);
    while (tick < 10) step(b);
    game::register_state(rw, prop, {});
    const game::FoundState later = state_at(prop, 200);
    // Both states are restored once before measuring, so that first-time growth is not counted.
    // The loop ends on an odd i, hence on later, the same state that was in place when the
    // baseline was read. The two states hold different numbers of frames, so each restore has to
    // change the size of the stack.
    restore(prop, early);
    restore(prop, later);
    const std::uint32_t top = w.memory.top();
    const std::uint64_t in_use = w.memory.in_use();
    for (int i = 0; i < 10000; ++i) restore(prop, i % 2 ? later : early);
    EXPECT_EQ(w.memory.top(), top);
    EXPECT_EQ(w.memory.in_use(), in_use);
    EXPECT_TRUE(w.script_errors.empty());
}

TEST_F(Capture, ThePulseAfterARestoreFollowsTheBrainOrItsExecutor) {
    const struct {
        const char* name;
        const char* object;
        std::int32_t property_flag;
        bool pulsed;
    } cases[] = {
        {"its own setting asks", "Prop", 1, true},
        {"its own setting refuses", "Prop", 0, false},
        {"no setting, no executor", "Prop", -1, true},
        {"no setting, its executor's byte is 0", "Quiet", -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GameObject* o = r.make(c.object, "Actor");
        game::Brain* b = brain(o);
        b->property_flag = c.property_flag;
        game::register_state(rw, o, {});
        b->instance.sleep = 0;
        // Read after the brain has started and been captured, so any increase comes from the
        // restore's own pulse.
        const std::uint64_t instructions = b->executor->instructions;
        restore(o, state_at(o, w.scene_ms));
        EXPECT_EQ(b->executor->instructions != instructions, c.pulsed);
    }
}

// ---- creatures ----

void tilt(qb::Transform& t, const game::Vec3& angles) { game::set_orientation(t, angles); }

TEST_F(Capture, ACreatureKeepsItsPlacementAndAFighterStandsUpright) {
    GameObject* flat = r.make("Flat");
    const game::Vec3 angles{0.3f, -0.4f, 1.1f};
    tilt(flat->local, angles);
    flat->local.m[9] = 5, flat->local.m[10] = 6, flat->local.m[11] = 7;
    game::register_state(rw, flat, {});
    // Six values of four bytes each; the nine rotation elements are not stored but rebuilt from
    // the angles, which is why the comparison below allows a small tolerance.
    EXPECT_EQ(state_at(flat, 0).bytes.size(), 24u) << "position and three angles";
    const qb::Transform placed = flat->local;
    tilt(flat->local, {0, 0, 0});
    flat->local.m[9] = 0;
    restore(flat, state_at(flat, 0));
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(flat->local.m[i], placed.m[i], 1e-6f) << i;

    // As a fighter: small momentum is zeroed in the fighter, and the
    // physics part turns it upright about its heading.
    flat->has_fighter_stats = true;
    flat->momentum = {0.005f, 0, 0};
    w.scene_ms = 20;
    game::register_state(rw, flat, {.get_hit = true});
    EXPECT_EQ(flat->momentum, (game::Vec3{0, 0, 0}));
    EXPECT_TRUE(manager(flat).hit_state_seen);
    const game::FoundState s = state_at(flat, 20);
    const std::uint16_t heading = game::heading_of(flat->local);
    // The live heading is changed as well as the tilt, so the heading found after the restore can
    // only have come from the state.
    tilt(flat->local, {1.0f, 0.5f, -2.0f});
    restore(flat, s);
    qb::Transform upright;
    game::set_upright(upright, heading);
    // Exact equality is possible here because both rotations are built from the same 16-bit
    // heading.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(flat->local.m[i], upright.m[i]) << i;
    EXPECT_EQ(flat->local.m[4], 1.0f);
    EXPECT_EQ(flat->local.m[1], 0.0f);
    EXPECT_EQ(flat->local.m[3], 0.0f);
    w.scene_ms = 40;
    game::register_state(rw, flat, {});
    EXPECT_FALSE(manager(flat).hit_state_seen) << "the next physics part took it";
}

TEST(Orientation, AnglesAndTheirRebuild) {
    qb::Transform t;
    game::set_orientation(t, {0.25f, 0.5f, -0.75f});
    const game::Vec3 a = game::orientation_angles(t);
    EXPECT_NEAR(a[0], 0.25f, 1e-6f);
    EXPECT_NEAR(a[1], 0.5f, 1e-6f);
    EXPECT_NEAR(a[2], -0.75f, 1e-6f);
    // Looking straight along y: r00 and r01 are both 0.
    qb::Transform up;
    up.m = {0, 0, -1, 0.6f, 0.8f, 0, 0.8f, -0.6f, 0, 0, 0, 0};
    const game::Vec3 b = game::orientation_angles(up);
    // With the usual terms at zero, the first angle is taken from the last row, m[7] and the
    // negated m[6], and the third is fixed at 0. The middle angle is the arcsine of the negated
    // r02: here r02 is -1, which gives a quarter turn.
    EXPECT_FLOAT_EQ(b[0], std::atan2(-0.6f, -0.8f));
    EXPECT_EQ(b[1], 1.5707964f);
    EXPECT_EQ(b[2], 0.0f);
    // A drifted rotation's r02 past 1 gives the angle of 1, never NaN.
    qb::Transform drifted;
    // r00 is kept slightly off zero so that this matrix does not fall into the straight-along-y
    // case above. Without a limit on r02, asin would return NaN, which compares equal to nothing.
    drifted.m = {0.0001f, 0, 1.0000001f, 0, 1, 0, -1, 0, 0, 0, 0, 0};
    EXPECT_EQ(game::orientation_angles(drifted)[1], std::asin(-1.0f));
}

// ---- splitting and interruption ----

TEST_F(Capture, SplittingCutsTheBrainSections) {
    GameObject* prop = r.make("Prop", "Actor");
    game::Brain* b = brain(prop);
    while (tick < 10) step(b);
    game::register_state(rw, prop, {});
    const game::FoundState s = state_at(prop, 200);
    const game::SplitState split = game::split_state(rw, prop, s.bytes);
    ASSERT_EQ(split.sections.size(), 1u);
    EXPECT_EQ(split.sections[0].bytes, s.bytes) << "a prop has no creature section";
    EXPECT_EQ(split.end, s.bytes.size());
    ASSERT_TRUE(split.sections[0].method);
    EXPECT_EQ(split.sections[0].method->name(), "LooperBehavior:Noted()") << "the innermost call";
    // Three bytes end in the middle of the brain's section, so the splitter has to stop at the end
    // of its input.
    const game::SplitState cut = game::split_state(rw, prop, Bytes(s.bytes.begin(), s.bytes.begin() + 3));
    EXPECT_EQ(cut.end, 3u) << "never beyond the bytes";
}

TEST_F(Capture, OnlyAFightersFallAndBlockMayBeInterrupted) {
    GameObject* fighter = r.make("Bot");
    fighter->has_fighter_stats = true;
    GameObject* creature = r.make("Plain");
    const struct {
        const char* from;
        const char* to;
        bool answer;
    } cases[] = {
        {"Fall(byte)", "HitEvade(byte)", true},
        {"Robot:Fall(byte)", "Robot:HitEvade(byte)", true},
        {"Fall(byte)", "Fall(byte)", false},
        {"Guard:Block(class CAttackInfo,bool)", "Guard:FromBlock()", true},
        {"Block(class CAttackInfo,bool)", "RightBlockCounter()", true},
        {"Block(class CAttackInfo,bool)", "X.LeftBlockCounter()", true},
        {"Block(class CAttackInfo,bool)", "HitEvade(byte)", false},
        {"Block(class CAttackInfo,bool)", "FromBlock(int)", false},
    };
    // Every pair is also tried on an object without fighter stats, so the pairs allowed above show
    // that the refusal comes from the object and not from the names. The cases also show that an
    // owner prefix such as Robot: or X. is ignored while the parameter list counts: FromBlock() is
    // accepted and FromBlock(int) is not.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        EXPECT_EQ(game::can_state_interrupt(fighter, c.from, c.to), c.answer);
        EXPECT_FALSE(game::can_state_interrupt(creature, c.from, c.to)) << "not a fighter";
    }
}

}  // namespace
