// Arrays in script memory: growth, element access and the list natives.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "game/ai/navigation.h"
#include "game/world/brain.h"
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
#include "script_natives_fixture.h"
#include "game/natives/natives_script.h"
#include "testkit/expect.h"
#include "vm/executor.h"
#include "vm/memory.h"

namespace {

using script_natives_test::ScriptNatives;
using Words = std::vector<std::uint32_t>;

// Runs the array natives through the script call path on arrays laid out in script memory, then
// reads the memory back to see what each call left. An array is a small header holding the data
// address, the length and the capacity, and a receiver of 0 stands for no array. Most tests build
// a frame through Arrays::call and compare the header words and the elements afterwards. The later
// tests set the natives against their direct forms, and then run one indexing script in a fresh
// world on each of three interpreters, comparing the outcomes as text.
const char* const kPrefixes[] = {"CObject::CSingleDimensionReferenceArray::",
                                 "CObject::CSingleDimensionPrimitiveArray::"};
const std::string kRef = kPrefixes[0];

struct Arrays : ScriptNatives {
    // Arguments beyond the native's parameter count are dropped, so one helper serves natives with
    // none, one or two parameters. The result word is read back in any case; for a native that
    // returns nothing it has no meaning and the callers ignore it.
    std::uint32_t call(const std::string& key, std::uint32_t self, std::uint32_t a0 = 0, std::uint32_t a1 = 0) {
        testkit::ScriptFrame f = frame(key);
        f.self(self);
        if (f.params().size() > 0) f.arg_u32(0, a0);
        if (f.params().size() > 1) f.arg_u32(1, a1);
        return f.call().result_u32();
    }
    // Takes the address of the header, not of the elements: the data address is the word at offset
    // 0, the length the one at 4, the capacity the one at 8.
    std::uint32_t length(std::uint32_t a) { return v.word(a + 4); }
    std::uint32_t capacity(std::uint32_t a) { return v.word(a + 8); }
};

// The steps share one array, so each row starts from the state the row before left. Length 1 gets
// the minimum capacity 8, 9 exceeds 8 and doubles it to 16, and 40 exceeds the doubled 32, so the
// capacity becomes 40 exactly. Asking for 5 then shrinks nothing, and 0 or a negative length
// leaves an empty array untouched.
TEST_F(Arrays, GrowthAtLeastDoublesFromEight) {
    for (const char* prefix : kPrefixes) {
        const std::string p = prefix;
        const std::uint32_t a = v.array();
        const struct {
            int n;
            std::uint32_t length, capacity;
        } steps[] = {{0, 0, 0}, {-3, 0, 0}, {1, 1, 8}, {9, 9, 16}, {40, 40, 40}, {5, 40, 40}};
        for (const auto& s : steps) {
            call(p + "AssureLength(int)", a, std::uint32_t(s.n));
            EXPECT_EQ(length(a), s.length) << p << s.n;
            EXPECT_EQ(capacity(a), s.capacity) << p << s.n;
        }
        // The data may have moved while growing; the words that became visible must read 0
        // wherever they came from.
        EXPECT_EQ(v.elements(a), Words(40, 0));
    }
}

TEST_F(Arrays, ElementSetAndPosition) {
    for (const char* prefix : kPrefixes) {
        const std::string p = prefix;
        const std::uint32_t a = v.array();
        // A store at index 5 of an empty array grows it to length 6 and zeroes the five elements
        // before it.
        call(p + "<ArrayElementSet>(int,class CReferenceTarget)", a, 5, 77);
        EXPECT_EQ(v.elements(a), (Words{0, 0, 0, 0, 0, 77}));
        EXPECT_EQ(call(p + "dword <ArrayRead>(int)", a, 5), 77u);
        // Reading one past the end answers 0 and, unlike taking a position, must not grow the
        // array: the length stays 6.
        EXPECT_EQ(call(p + "dword <ArrayRead>(int)", a, 6), 0u);
        EXPECT_EQ(length(a), 6u);
        // Asking for a position makes the element exist, because the caller may write through the
        // address. Index 6 raises the length to 7 and lies 6 * 4 = 24 bytes into the data. The
        // data address is read after the call, since growth can change it.
        const std::uint32_t at = call(p + "dword <ArrayElementPosition>(int)", a, 6);
        EXPECT_EQ(length(a), 7u);
        EXPECT_EQ(at, v.word(a) + 24);
        EXPECT_EQ(call(p + "int Length()", a), 7u);
        for (const char* key : {"dword <ArrayRead>(int)", "dword <ArrayElementPosition>(int)"})
            EXPECT_EQ(call(p + key, a, std::uint32_t(-1)), 0u) << key;
        // The native ignores a store at a negative index without an error. A script's own store at
        // -1 ends in an error instead, as the interpreter test below expects.
        call(p + "<ArrayElementSet>(int,class CReferenceTarget)", a, std::uint32_t(-1), 9);
        EXPECT_EQ(length(a), 7u);
        EXPECT_EQ(call(p + "int Length()", 0), 0u);
        EXPECT_EQ(call(p + "dword <ArrayRead>(int)", 0, 0), 0u);
    }
}

// The old values 4, 5, 6 must not come back after a reset, so elements have to be zeroed whenever
// the length grows over them, not just when new data is allocated.
TEST_F(Arrays, ResetThenGrowShowsZeros) {
    const std::uint32_t a = v.array({4, 5, 6});
    call(kRef + "Reset()", a);
    EXPECT_EQ(length(a), 0u);
    call(kRef + "AssureLength(int)", a, 3);
    EXPECT_EQ(v.elements(a), (Words{0, 0, 0}));
}

// Both indices break 32-bit arithmetic: 0x7FFFFFFF + 1 no longer fits a signed int, and 0x40000000
// * 4 wraps round to 0. The size therefore has to be checked before the header is written, which
// the unchanged elements and capacity show.
TEST_F(Arrays, AHugeIndexIsRefusedBeforeTheArrayChanges) {
    const std::uint32_t a = v.array({1, 2});
    for (std::uint32_t i : {0x7FFFFFFFu, 0x40000000u}) {
        testkit::expect_error<vm::MemoryError>(
            [&] { call(kRef + "dword <ArrayElementPosition>(int)", a, i); }, "vm: script address space exhausted");
        EXPECT_EQ(v.elements(a), (Words{1, 2}));
        EXPECT_EQ(capacity(a), 2u);
    }
}

TEST_F(Arrays, ALengthWithoutDataFailsOnAddressZero) {
    const std::uint32_t a = v.array();
    // Gives the header a length of 3 while its data address is still 0. The error must name 0, the
    // start of the data, and not 12, where the appended element 3 would lie.
    v.set_word(a + 4, 3);
    testkit::expect_error<vm::MemoryError>([&] { call(kRef + "(opp +=)(class CReferenceTarget)", a, 1); },
                                           "vm: bad address 0");
}

TEST_F(Arrays, AHostileLengthFailsAtTheFirstReadPastTheTop) {
    const std::uint32_t a = v.array({1, 2});
    v.set_word(a + 4, 0xFFFFFFFF);
    // The frame is made before the top of memory is read, so whatever it takes from script memory
    // is already counted in the top.
    testkit::ScriptFrame f = frame(kRef + "ClearInactive()");
    const std::uint32_t data = v.word(a), top = w.memory.top();
    // The first word that no longer fits whole below the top. With data at 100 and the top at 110,
    // two words fit and the failing address is 108, although bytes 108 and 109 still exist.
    const std::uint32_t first_bad = data + 4 * ((top - data) / 4);
    testkit::expect_error<vm::MemoryError>([&] { f.self(a).call(); }, "vm: bad address " + std::to_string(first_bad));
    EXPECT_EQ(v.word(a + 4), 0xFFFFFFFFu) << "the array is left as it was";
}

TEST_F(Arrays, ListNatives) {
    const std::uint32_t a = v.array();
    call(kRef + "(opp +=)(class CReferenceTarget)", a, 0);
    call(kRef + "(opp +=)(class CReferenceTarget)", a, 3);
    call(kRef + "(opp +=)(class CReferenceTarget)", a, 3);
    call(kRef + "AppendIfAbsent(class CReferenceTarget)", a, 3);
    call(kRef + "AppendIfAbsent(class CReferenceTarget)", a, 4);
    EXPECT_EQ(v.elements(a), (Words{0, 3, 3, 4}));
    // The array does hold a 0 as its first element, yet asking for 0 answers no: a null reference
    // never counts as present.
    EXPECT_EQ(call(kRef + "bool IsPresent(class CReferenceTarget)", a, 0), 0u);
    EXPECT_EQ(call(kRef + "bool IsPresent(class CReferenceTarget)", a, 4), 1u);
    EXPECT_EQ(call(kRef + "bool IsPresent(class CReferenceTarget)", 0, 4), 0u);
    call(kRef + "(opp +=)(class CReferenceTarget)", a, 3);
    // Before the removal the array is 0, 3, 3, 4, 3. One call takes out every 3, and what is left
    // closes up in its old order.
    call(kRef + "(opp -)(class CReferenceTarget)", a, 3);
    EXPECT_EQ(v.elements(a), (Words{0, 4}));
}

TEST_F(Arrays, ClearInactiveKeepsLiveObjectsInOrder) {
    game::GameObject* x = make("X");
    game::GameObject* y = make("Y");
    game::GameObject* z = make("Z");
    const std::uint32_t a = v.array({x->handle, 0, y->handle, 12345, z->handle});
    // The destroyed object's handle stays in the array, so ClearInactive has three kinds of entry
    // to drop: null, the handle of a destroyed object, and 12345, which belongs to no object.
    w.destroy(y);
    call(kRef + "ClearInactive()", a);
    EXPECT_EQ(v.elements(a), (Words{x->handle, z->handle}));
}

TEST_F(Arrays, ShuffleDrawsOncePerElement) {
    const struct {
        Words in;
    } cases[] = {{{}}, {{9}}, {{1, 2, 3, 4, 5, 6, 7}}};
    for (const auto& c : cases) {
        const std::uint32_t a = v.array(c.in);
        game::crt_srand(w, 1);
        call(kRef + "Shuffle()", a);
        // The same draws by hand: the next draw of the generator tells how many were made.
        Words expected = c.in;
        game::crt_srand(w, 1);
        const std::size_t n = expected.size();
        // Slots are taken from the last to the first, each swapped with a draw modulo the full n,
        // not modulo the slots that remain. For seven elements, i = 0 swaps slot 6 and i = 6 swaps
        // slot 0. With n = 0 the loop never runs, so nothing is divided by zero.
        for (std::size_t i = 0; i < n; ++i) std::swap(expected[n - 1 - i], expected[std::size_t(game::crt_rand(w)) % n]);
        const int next = game::crt_rand(w);
        game::crt_srand(w, 1);
        // Shuffles a second, fresh array from the same seed just to count draws: the generator
        // must then stand at the draw after the n-th. A single element still costs one draw, an
        // empty array none.
        call(kRef + "Shuffle()", v.array(c.in));
        EXPECT_EQ(game::crt_rand(w), next) << n;
        EXPECT_EQ(v.elements(a), expected);
        std::sort(expected.begin(), expected.end());
        Words sorted = c.in;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(expected, sorted);
    }
}

TEST_F(Arrays, SortByNameIsStableAndPutsUnnamedFirst) {
    game::GameObject* b = make("b");
    game::GameObject* B = make("B");
    game::GameObject* a1 = make("a");
    game::GameObject* a2 = make("a");
    game::GameObject* ab = make("ab");
    const std::uint32_t arr = v.array({ab->handle, 0, a2->handle, b->handle, 999, a1->handle, B->handle});
    call(kRef + "SortByName()", arr);
    // 0 and 999 name no object and come first in their old order. Comparison is case-sensitive, so
    // "B" sorts before "a". Both objects called "a" keep their input order, a2 before a1.
    EXPECT_EQ(v.elements(arr), (Words{0, 999, B->handle, a2->handle, a1->handle, ab->handle, b->handle}));
}

// The direct forms that the executor runs for indexing, element stores and
// the length leave what the natives leave: the result, the array, the error.
TEST_F(Arrays, DirectFormsDoAsTheNatives) {
    vm::Instance instance;
    vm::Executor executor(w.memory, w, instance, 256);
    const char* const keys[] = {"dword <ArrayRead>(int)", "dword <ArrayElementPosition>(int)",
                                "<ArrayElementSet>(int,class CReferenceTarget)", "int Length()"};
    // The last shape is a broken header with length 3 and data address 0, which checks that both
    // forms fail alike; "none" is a receiver of 0.
    enum Shape { three, empty, none, no_data };
    struct Outcome {
        std::uint32_t result = 0;  // an element position as an offset in the data
        bool receiver_left = false;  // the frame still holds the array (no result written)
        std::uint32_t length = 0, capacity = 0;
        Words elements;
        std::string error;
        bool operator==(const Outcome&) const = default;
    };
    for (const char* prefix : kPrefixes)
        for (const char* key : keys)
            for (Shape shape : {three, empty, none, no_data})
                for (std::uint32_t i : {0u, 2u, 3u, 9u, 0xFFFFFFFFu, 0x7FFFFFFFu}) {
                    const std::string k = std::string(prefix) + key;
                    const vm::DirectNative direct = game::direct_array_native(w.natives.at(k).fn);
                    ASSERT_NE(direct, nullptr) << k;
                    // Builds a new array for each run because the calls change it. Addresses
                    // therefore differ between the two runs and have to be turned into offsets or
                    // flags before the outcomes can be compared.
                    const auto run = [&](bool use_direct) {
                        std::uint32_t a = 0;
                        if (shape == three) a = v.array({1, 2, 3});
                        if (shape == empty) a = v.array();
                        if (shape == no_data) {
                            a = v.array();
                            v.set_word(a + 4, 3);
                        }
                        testkit::ScriptFrame f = frame(k);
                        f.self(a);
                        if (f.params().size() > 0) f.arg_u32(0, i);
                        if (f.params().size() > 1) f.arg_u32(1, 77);
                        Outcome o;
                        try {
                            if (use_direct)
                                direct(executor, f.frame());
                            else
                                f.call();
                        } catch (const std::exception& e) {
                            o.error = e.what();
                        }
                        o.result = f.result_u32();
                        if (a == 0) return o;
                        // The result shares its place in the frame with the receiver, so a call
                        // that writes no result leaves the array's own address there.
                        if (o.result == a) {
                            o.receiver_left = true;
                            o.result = 0;
                        }
                        else if (std::string(key).find("Position") != std::string::npos && o.result)
                            o.result -= v.word(a);
                        o.length = length(a);
                        o.capacity = capacity(a);
                        // Skipped when the data address is 0, as the broken shape would otherwise
                        // read three elements from address 0.
                        if (v.word(a)) o.elements = v.elements(a);
                        return o;
                    };
                    const Outcome generic = run(false), fast = run(true);
                    EXPECT_TRUE(generic == fast) << k << " shape " << shape << " index " << i << ": " << generic.result
                                                 << "/" << fast.result << " " << generic.length << "/" << fast.length
                                                 << " " << generic.capacity << "/" << fast.capacity << " "
                                                 << generic.error << "/" << fast.error;
                }
}

// A script indexing its member arrays sees the same on every interpreter,
// whether the array natives run as calls or in place of them: growth on
// writes (the gap zeroed), zeros read at negative indices and past the
// length, and the error of a store at a negative index.
constexpr const char* kIndexing = R"(class Indexed Actor
behavior Indexed
members
  int flags[];
  CObject things[];
end
state Main
  int i; int k;
  for (i = 0; i < 20; i++) flags[i] = i * 3;
  flags[40] = 7;
  k = 0;
  for (i = -2; i < 45; i++) if (flags[i]) k++;
  SetINTValue("Count", k);
  for (i = 0; i < 45; i++) k = k + flags[i];
  things[2] = this;
  if (things[2]) k = k + 1000;
  if (things[1]) k = k + 10000;
  SetINTValue("Sum", k);
  exEndFrame();
  flags[-1] = 5;
  SetINTValue("Unreached", 1);
end
)";

TEST(ArrayIndexing, EveryInterpreterSeesTheSame) {
    using I = vm::Executor::Interpreter;
    const auto run = [](I interpreter) {
        testkit::ObjectsBuilder b;
        testkit::add_registry_interface(b, testkit::registry_signatures());
        testkit::add_script_class(b, kIndexing);
        testkit::GameWorld world({{"Game", b.bytes()}}, game::WorldLimits{});
        game::World& w = *world;
        game::GameObject* actor = w.create("Indexer", "Thing");
        game::Brain* brain = w.attach_brain(actor, w.data.find("Class", "Indexed"), "Main");
        // A fatal assertion can't be used in a lambda that returns a value, so the check is
        // followed by a plain return of an empty string.
        EXPECT_NE(brain, nullptr);
        if (!brain) return std::string();
        brain->executor->interpreter = interpreter;
        w.start_brain(brain);
        // exEndFrame ends the script's first frame after both sums are stored; the failing store
        // at -1 needs a later pulse.
        for (int i = 0; i < 3; ++i) game::pulse(w, brain);
        std::string out;
        for (const char* name : {"Count", "Sum", "Unreached"}) {
            const auto* value = w.object_value(actor, name);
            out += std::string(name) + " " + (value ? std::to_string(std::int32_t(value->word)) : "-") + "; ";
        }
        for (const std::string& e : w.script_errors) out += "error " + e + "; ";
        // The instruction count is part of the text, so the other interpreters must also count the
        // same number of instructions, not just reach the same values.
        return out + "instructions " + std::to_string(brain->executor->instructions);
    };
    const std::string reference = run(I::reference);
    EXPECT_NE(reference.find("Count 20; "), std::string::npos) << reference;  // 19 of 0..19 and the one at 40
    EXPECT_NE(reference.find("Sum 1597; "), std::string::npos) << reference;  // 20 + 3 * 190 + 7 + 1000
    EXPECT_NE(reference.find("Unreached -; error "), std::string::npos) << reference;
    EXPECT_EQ(run(I::fast), reference);
    EXPECT_EQ(run(I::translated), reference);
}

}  // namespace
