// Compiled code run by the machine: functions called with arguments, their
// results compared with what the source means.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <iterator>
#include <string>

#include "compiler_test_support.h"
#include "testkit/recording_host.h"

namespace {

using Functions = std::vector<std::pair<std::string, std::string>>;

// A class of one behavior "B" with an idle state Main and the given
// functions; calls run on an executor started at Main.
class Runner {
public:
    // Compiles the class, hands it to a rig and starts Main, so that the functions can then be
    // called by their qualified names.
    explicit Runner(const Functions& functions, std::string_view members = "") {
        testkit::ClassSource s;
        auto& b = s.behavior("B");
        b.members = members;
        s.add_element(b, "Main", "exSleep();", true);
        for (const auto& [name, text] : functions) s.add_element(b, name, text, false);
        vm::VMClass cls = testkit::SourceWorld(s).compile();
        // Read before the move below, which gives the class to the rig. A class without a member
        // size counts as 0.
        const std::uint32_t member_size = cls.member_size.value_or(0);
        rig_ = std::make_unique<testkit::VmRig>(std::move(cls), 0x10000);
        // The instance needs its member block before Main starts and before a function such as
        // Down touches g. With no members nothing is allocated.
        if (member_size != 0) {
            rig_->instance.members_size = member_size;
            rig_->instance.members = rig_->memory.alloc(member_size, 8);
        }
        rig_->start("B:Main()");
    }

    // Calls a function of int parameters and an int result.
    std::int32_t call(const std::string& qualified, std::vector<std::int32_t> args) {
        // The block holds the result in its first 4 bytes and the arguments from offset 4, 4 bytes
        // each, so two arguments make 12 bytes.
        std::vector<std::uint8_t> block(4 + 4 * args.size());
        // With no arguments the vector's data pointer may be null, which memcpy must not be given
        // even for 0 bytes.
        if (!args.empty()) std::memcpy(block.data() + 4, args.data(), 4 * args.size());
        rig_->executor->call(rig_->method(qualified), block);
        std::int32_t result;
        std::memcpy(&result, block.data(), 4);
        return result;
    }
    // The same block layout for one float argument. The 4 result bytes are read as a float
    // whatever type the function returns, so an int result arrives as raw bits.
    float call_float(const std::string& qualified, float arg) {
        std::vector<std::uint8_t> block(8);
        std::memcpy(block.data() + 4, &arg, 4);
        rig_->executor->call(rig_->method(qualified), block);
        float result;
        std::memcpy(&result, block.data(), 4);
        return result;
    }

private:
    std::unique_ptr<testkit::VmRig> rig_;
};

TEST(CompilerRun, Arithmetic) {
    Runner r(Functions{
        {"Sum", "param int n; rparam int r; int i; int s = 0; for (i = 1; i <= n; i++) s += i * 3; return s;"},
        {"Div", "param int a; param int b; rparam int r; return a / b;"},
        {"Neg", "param int a; rparam int r; return -a + 1;"},
        {"Mix", "param int a; rparam int r; float f = a; f = f / 2 + 0.25; return f * 4;"},
    });
    // The qualified name carries the rparam type before the function name and the parameter types
    // after it. The sum is 3 + 6 + 9 + 12 = 30.
    EXPECT_EQ(r.call("B:int Sum(int)", {4}), 30);
    // Division truncates toward zero: -3.5 becomes -3, not -4.
    EXPECT_EQ(r.call("B:int Div(int,int)", {-7, 2}), -3);
    // An int division by zero gives 0 and the call still returns.
    EXPECT_EQ(r.call("B:int Div(int,int)", {7, 0}), 0);
    // The minus binds to a alone: -5 + 1 = -4, where -(5 + 1) would be -6.
    EXPECT_EQ(r.call("B:int Neg(int)", {5}), -4);
    EXPECT_EQ(r.call("B:int Mix(int)", {3}), 7);  // (3 / 2 + 0.25) * 4 = 7
}

TEST(CompilerRun, CommaListsRunEveryOperand) {
    Runner r(Functions{{"Count", "rparam int r; int i; int j; int n = 0; for (i = 0, j = 10; i < 3; i++, j--) n++; "
                        "return n * 100 + j;"}});
    // Three passes take i to 3, n to 3 and j from 10 down to 7, hence 3 * 100 + 7. If i++ were
    // dropped from the list, the loop would not end.
    EXPECT_EQ(r.call("B:int Count()", {}), 307);
}

TEST(CompilerRun, UnsignedComparisons) {
    Runner r(Functions{{"Le", "param dword a; param dword b; rparam int r; return a <= b;"},
              {"Ge", "param dword a; param dword b; rparam int r; return a >= b;"},
              {"Lt", "param int a; param int b; rparam int r; return a < b;"}});
    EXPECT_EQ(r.call("B:int Le(dword,dword)", {-1, 1}), 0);  // 4294967295 <= 1
    EXPECT_EQ(r.call("B:int Le(dword,dword)", {1, -1}), 1);
    EXPECT_EQ(r.call("B:int Le(dword,dword)", {5, 5}), 1);
    EXPECT_EQ(r.call("B:int Ge(dword,dword)", {-1, 1}), 1);
    EXPECT_EQ(r.call("B:int Ge(dword,dword)", {1, -1}), 0);
    // The same bits as above, but compared as signed ints: -1 < 1 holds, while an unsigned
    // comparison would give 0.
    EXPECT_EQ(r.call("B:int Lt(int,int)", {-1, 1}), 1);
}

TEST(CompilerRun, SwitchFallsThrough) {
    Runner r(Functions{{"Pick", "param int x; rparam int r; int n = 0; switch (x) { case 1: n += 1; case 2: n += 10; break; "
                       "case 3: n += 100; default: n += 1000; } return n;"}});
    // Case 1 falls into case 2 and stops at its break: 1 + 10.
    EXPECT_EQ(r.call("B:int Pick(int)", {1}), 11);
    EXPECT_EQ(r.call("B:int Pick(int)", {2}), 10);
    // Case 3 has no break, so it runs on into default: 100 + 1000.
    EXPECT_EQ(r.call("B:int Pick(int)", {3}), 1100);
    EXPECT_EQ(r.call("B:int Pick(int)", {4}), 1000);
}

TEST(CompilerRun, Recursion) {
    Runner r(Functions{{"Fib", "param int n; rparam int r; if (n < 2) return n; return Fib(n - 1) + Fib(n - 2);"}});
    // The result of Fib(n - 1) and the caller's own n must survive the nested calls for the sum to
    // come out right.
    EXPECT_EQ(r.call("B:int Fib(int)", {15}), 610);
}

TEST(CompilerRun, ConversionsAndConditionals) {
    Runner r(Functions{{"Round", "param float f; rparam float r; int n = f; return f > 0 ? n : -n;"},
              {"Byte", "param int a; rparam int r; byte b = a; b++; return b;"},
              {"And", "param int a; rparam int r; int calls = 0; if (a && ++calls) calls += 10; return calls;"},
              {"Or", "param int a; rparam int r; int calls = 0; if (a || ++calls) calls += 10; return calls;"}});
    EXPECT_EQ(r.call_float("B:float Round(float)", 2.7f), 2.0f);
    // n truncates to -2, and the condition picks -n, which is converted back to 2.0.
    EXPECT_EQ(r.call_float("B:float Round(float)", -2.7f), 2.0f);
    // A byte local holds what was stored; ++ works on the whole register.
    EXPECT_EQ(r.call("B:int Byte(int)", {255}), 256);
    // && skips its right operand, || always evaluates both.
    EXPECT_EQ(r.call("B:int And(int)", {0}), 0);
    EXPECT_EQ(r.call("B:int And(int)", {1}), 11);
    // This is the call that tells the two behaviors apart: skipping ++calls would give 10 here,
    // whereas with a = 0 both ways give 11.
    EXPECT_EQ(r.call("B:int Or(int)", {1}), 11);
    EXPECT_EQ(r.call("B:int Or(int)", {0}), 11);
}

// A constant converted where it is loaded holds the bits that the
// conversion at run time gives the same value.
TEST(CompilerRun, ConstantConversionsMatchTheRunTimeOnes) {
    // 16777217 is 2^24 + 1, the first positive int that a float cannot hold, so it has to be
    // rounded; 7 converts exactly.
    const char* const ints[] = {"16777217", "123456789", "2147483647", "7"};
    // 1e10 and -1e10 lie outside the int range, and 2147483520 is the largest float below 2^31.
    // The test fixes no values for them, only that both conversions agree.
    const char* const floats[] = {"3.7", "-2.5", "1e10", "-1e10", "2147483520.0", "0.99"};
    // These two convert a parameter, whose value is unknown while compiling, so the conversion
    // happens at run time.
    Functions f{{"ToFloat", "param int a; rparam float r; float x = a; return x;"},
                {"ToInt", "param float a; rparam int r; int n = a; return n;"}};
    for (std::size_t i = 0; i < std::size(ints); ++i)
        f.push_back({"I" + std::to_string(i), std::string("param int a; rparam float r; float x = ") + ints[i] +
                                                   "; return x;"});
    for (std::size_t i = 0; i < std::size(floats); ++i)
        f.push_back({"F" + std::to_string(i), std::string("param int a; rparam int r; int n = ") + floats[i] +
                                                   "; return n;"});
    Runner r(f);
    for (std::size_t i = 0; i < std::size(ints); ++i) {
        // call reads the float result as an int, so the comparison below is of exact bits, with no
        // tolerance.
        const std::int32_t folded = r.call("B:float I" + std::to_string(i) + "(int)", {0});
        const std::int32_t run = r.call("B:float ToFloat(int)", {std::stoi(ints[i])});
        EXPECT_EQ(folded, run) << ints[i];
    }
    for (std::size_t i = 0; i < std::size(floats); ++i) {
        const std::int32_t folded = r.call("B:int F" + std::to_string(i) + "(int)", {0});
        const float run = r.call_float("B:int ToInt(float)", std::stof(floats[i]));
        // Compared as ints because the bits may form a NaN when seen as a float: -2.5 gives -2, or
        // 0xFFFFFFFE, and a NaN does not equal itself.
        EXPECT_EQ(folded, std::bit_cast<std::int32_t>(run)) << floats[i];
    }
}

TEST(CompilerRun, PostDecrementYieldsTheOldValue) {
    // A float member's decrement is an assignment of "-= 1"; the value of g--
    // is still g before it.
    Runner r(Functions{{"Down", "param int a; rparam int r; g = a; float old = g--; return old * 10 + g;"}},
             "float g;");
    // old is 5 and g is 4 afterwards: 5 * 10 + 4. If g-- yielded the new value, the result would
    // be 44.
    EXPECT_EQ(r.call("B:int Down(int)", {5}), 54);
}

}  // namespace
