// Statements: control flow, jump targets and their errors. The behavior has
// two functions a (handle 0) and b (handle 1) before the function F.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler_test_support.h"
#include "vm/vmcode.h"

namespace {

testkit::ClassSource with_calls(std::string_view body) {
    testkit::ClassSource s;
    auto& b = s.behavior("B");
    s.add_element(b, "a", "", false);
    s.add_element(b, "b", "", false);
    s.add_element(b, "F", body, false);
    return s;
}

std::string f_listing(std::string_view body) {
    return testkit::listing(testkit::compiled_method(testkit::SourceWorld(with_calls(body)).compile(), "B:F()").code);
}

TEST(CompilerStmt, ControlFlow) {
    const struct {
        const char* body;
        const char* code;
    } cases[] = {
        {"int k; if (k) a();", "0: op1 16 0; 12: op5 4 0 4; 28: op109 4 52; 40: op34 0 4"},
        {"int k; if (k) a(); else b();",
         "0: op1 16 0; 12: op5 4 0 4; 28: op109 4 60; 40: op34 0 4; 52: op112 72; 60: op34 1 4"},
        // A float condition is compared with 0.0.
        {"float f; if (f) a();",
         "0: op1 24 0; 12: op5 4 0 4; 28: op2 12 =0; 44: op118 4 12; 56: op115 4; 64: op109 4 88; 76: op34 0 4"},
        // continue jumps to the closing backward jump, which jumps to the test.
        {"int k; while (k) { continue; }",
         "0: op1 16 0; 12: op5 4 0 4; 28: op109 4 56; 40: op112 48; 48: op112 12"},
        {"for (;;) { break; }", "0: op1 8 0; 12: op112 28; 20: op112 12"},
        {"int k; do { continue; } while (k);",
         "0: op1 16 0; 12: op112 20; 20: op5 4 0 4; 36: op109 4 56; 48: op112 12"},
        {"int i; for (i = 0; i < 3; i++) a();",
         "0: op1 24 0; 12: op2 4 =0; 28: op5 0 4 4; 44: op5 4 0 4; 60: op2 12 =3; 76: op145 4 12; "
         "88: op109 4 128; 100: op34 0 4; 112: op126 0; 120: op112 44"},
        {"return;", "0: op1 8 0; 12: op319"},
        // In a switch, continue goes to the loop and break leaves the switch.
        {"int k; while (k) { switch (k) { case 1: continue; default: break; } a(); }",
         "0: op1 32 0; 12: op5 4 0 4; 28: op109 4 164; 40: op5 4 0 4; 56: op5 12 4 4; 72: op2 20 =1; "
         "88: op118 12 20; 100: op109 12 120; 112: op112 128; 120: op112 136; 128: op112 156; 136: op112 144; "
         "144: op34 0 4; 156: op112 12"},
        // A final local whose value folds is a constant and emits nothing.
        {"final int n = 3; int m; m = n;", "0: op1 24 0; 12: op2 8 =3; 28: op5 4 8 4"},
        // One that does not fold is assigned where it stands.
        {"int k; final int n = k; int m; m = n;",
         "0: op1 24 0; 12: op5 12 0 4; 28: op5 4 12 4; 44: op5 12 4 4; 60: op5 8 12 4"},
        // A second declaration of a name shares the first one's register.
        {"{ int i = 1; } { int i = 2; }", "0: op1 16 0; 12: op2 4 =1; 28: op5 0 4 4; 44: op2 4 =2; 60: op5 0 4 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(f_listing(c.body), c.code);
    }
}

TEST(CompilerStmt, ReturnConvertsToTheResultType) {
    testkit::ClassSource s;
    s.add_element(s.behavior("B"), "F", "param float x; rparam int r; return x;", false);
    EXPECT_EQ(first_listing(testkit::SourceWorld(s).compile()),
              "0: op1 24 4; 12: op5 8 4 4; 28: op82 8; 36: op5 0 8 4; 52: op319");
}

TEST(CompilerStmt, Switch) {
    // Both case labels enter at a()'s code; the default jump lands at b()'s.
    EXPECT_EQ(f_listing("int x; switch (x) { case 1: case 2: a(); default: b(); }"),
              "0: op1 32 0; 12: op5 4 0 4; 28: op5 12 4 4; 44: op2 20 =1; 60: op118 12 20; 72: op109 12 92; "
              "84: op112 164; 92: op5 12 4 4; 108: op2 20 =2; 124: op118 12 20; 136: op109 12 156; "
              "148: op112 164; 156: op112 176; 164: op34 0 4; 176: op34 1 4");
    // Without a default, and with a label after the last statement, the
    // jumps land after the switch; break leaves the switch.
    EXPECT_EQ(f_listing("int x; switch (x) { case 1: a(); break; case 2: }"),
              "0: op1 32 0; 12: op5 4 0 4; 28: op5 12 4 4; 44: op2 20 =1; 60: op118 12 20; 72: op109 12 92; "
              "84: op112 164; 92: op5 12 4 4; 108: op2 20 =2; 124: op118 12 20; 136: op109 12 156; "
              "148: op112 184; 156: op112 184; 164: op34 0 4; 176: op112 184");
    // Neither labels nor default: the subject, then a jump over everything.
    EXPECT_EQ(f_listing("int x; switch (x) { a(); }"), "0: op1 16 0; 12: op5 4 0 4; 28: op112 48; 36: op34 0 4");
    EXPECT_EQ(f_listing("int x; switch (x) { a(); default: b(); }"),
              "0: op1 16 0; 12: op5 4 0 4; 28: op112 48; 36: op34 0 4; 48: op34 1 4");
}

TEST(CompilerStmt, SwitchOfManyCasesEntersEachAtItsStatement) {
    // As many cases as a switch can hold in practice, each before its own
    // statement: every case's entry jump lands at its own call of a().
    constexpr int kCases = 50000;
    std::string body = "int k; switch (k) {";
    for (int i = 0; i < kCases; ++i) body += " case " + std::to_string(i) + ": a();";
    body += " }";
    const auto code = testkit::compiled_method(testkit::SourceWorld(with_calls(body)).compile(), "B:F()").code;

    std::vector<std::int64_t> entries, calls;
    std::int32_t previous = 0;
    for (const vm::Instruction& ins : vm::decode(code)) {
        if (ins.opcode == int(vm::Op::Jump) && previous == int(vm::Op::JumpIfZero)) entries.push_back(ins.operands[0]);
        if (ins.opcode == int(vm::Op::Call)) calls.push_back(ins.offset);
        previous = ins.opcode;
    }
    ASSERT_EQ(entries.size(), std::size_t(kCases));
    ASSERT_EQ(calls.size(), std::size_t(kCases));
    EXPECT_EQ(entries, calls);
}

TEST(CompilerStmt, Errors) {
    const struct {
        const char* body;
        const char* message;
    } cases[] = {
        {"\nreturn 1;", "B/F:2: return value without rparam"},
        {"break;", "B/F: break outside a loop"},
        {"int x; switch (x) { case 1: continue; }", "B/F: continue outside a loop"},
        {"Nothing n;", "B/F: unknown type Nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(compile_error(with_calls(c.body)), c.message);
    }
}

}  // namespace
