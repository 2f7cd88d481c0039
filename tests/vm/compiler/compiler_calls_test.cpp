// Calls: built-ins, script methods, overloads, nested methods, natives and
// interfaces, and their errors.
#include <gtest/gtest.h>

#include "compiler_test_support.h"

namespace {

using testkit::ClassSource;
using testkit::ScriptNative;

TEST(CompilerCalls, ArgumentRegistersFollowTheResult) {
    ClassSource s;
    auto& b = s.behavior("B");
    s.add_element(b, "G", "param int a; param int b;", false);
    s.add_element(b, "H", "param int a; param int b; rparam int r; return a + b;", false);
    s.add_element(b, "F", "int x; G(1, 2); x = H(1, 2);", false);
    const vm::VMClass cls = testkit::SourceWorld(s).compile();
    // A void method takes its arguments from r; one with a result from r + 4,
    // and leaves the result in r.
    EXPECT_EQ(method_code(cls, "B:F()"),
              "0: op1 32 0; 12: op2 4 =1; 28: op2 8 =2; 44: op34 0 4; "
              "56: op2 8 =1; 72: op2 12 =2; 88: op34 1 4; 100: op5 0 4 4");
    EXPECT_EQ(method_code(cls, "B:int H(int,int)"),
              "0: op1 32 8; 12: op5 12 4 4; 28: op140 12 8; 40: op5 0 12 4; 56: op319");
}

TEST(CompilerCalls, NestedMethodsComeFirst) {
    ClassSource s;
    auto& b = s.behavior("B");
    s.add_element(b, "f", "", false);
    s.add_element(b, "Main", "", true);
    s.add_element(b, "Main.f", "", false);
    s.add_element(b, "Main.g", "f();", false);
    const vm::VMClass cls = testkit::SourceWorld(s).compile();
    // Handles follow method order: f 0, Main 1, Main.f 2, Main.g 3.
    EXPECT_EQ(method_code(cls, "B:Maing()"), "0: op1 16 0; 12: op34 2 0");
    // Main.f() names the nested method through its enclosing one.
    s.behaviors[0].elements[1].text = "Main.f();";
    EXPECT_EQ(method_code(testkit::SourceWorld(s).compile(), "B:Main()"),
              "0: op1 16 0; 12: op38 2 0; 24: op34 2 0");
    s.behaviors[0].elements[1].text = "Main.f(1);";
    EXPECT_EQ(compile_error(s), "B/Main:1: B:Mainf() takes 0 arguments");
}

TEST(CompilerCalls, OverloadsScoreTheirArguments) {
    ClassSource s;
    auto& b = s.behavior("B");
    s.add_element(b, "f", "param int a;", false);
    s.add_element(b, "f", "param float a;", false);
    s.add_element(b, "F", "int n; float x; f(n); f(x); f(null);", false);
    const vm::VMClass cls = testkit::SourceWorld(s).compile();
    // f(int) is handle 0, f(float) handle 1; the later one is found first
    // and wins on equal scores (null fits int with 2 and float not at all).
    EXPECT_EQ(method_code(cls, "B:F()"),
              "0: op1 24 0; 12: op5 8 0 4; 28: op34 0 8; 40: op5 8 4 4; 56: op34 1 8; 68: op4 8; 76: op34 0 8");
}

TEST(CompilerCalls, HandlersAreCalledByEventUnlessNamedWithTheirBehavior) {
    ClassSource s;
    auto& b = s.behavior("B");
    s.add_element(b, "Hit", "", false, true);
    s.add_element(b, "F", "Hit(); B::Hit();", false);
    const vm::VMClass cls = testkit::SourceWorld(s).compile();
    EXPECT_EQ(method_code(cls, "B:F()"), "0: op1 16 0; 12: op36 0 0; 24: op34 0 0");
    EXPECT_EQ(testkit::compiled_method(cls, "B:Hit()").event, 0u);
}

TEST(CompilerCalls, Natives) {
    const std::vector<ScriptNative> natives = {
        {"CObject::CActor", "int Health()", ""},
        {"CObject::CActor", "SetHealth(float)", ""},
        {"CObject::COther", "Elsewhere(int,int)", ""},
    };
    // A native of the compiled class takes `this` in r and arguments from r + 4.
    EXPECT_EQ(function_listing("int n; n = Health(); SetHealth(n);", "", natives),
              "0: op1 24 0; 12: op9 4; 20: op30 0 4; 32: op5 0 4 4; "
              "48: op9 4; 56: op5 8 0 4; 72: op72 8; 80: op30 1 4");
    // No native of that name on the class: any class's native of that name and count.
    const vm::VMClass cls = testkit::SourceWorld(one_function("Elsewhere(1, 2);", "", natives)).compile();
    EXPECT_EQ(first_listing(cls), "0: op1 24 0; 12: op9 0; 20: op2 4 =1; 36: op2 8 =2; 52: op30 0 0");
    ASSERT_EQ(cls.natives.size(), 1u);
    EXPECT_EQ(cls.natives[0].signature, "Elsewhere(int,int)");
    EXPECT_EQ(cls.classes.at(cls.natives[0].class_index).name, "CObject::COther");
}

// Natives read their arguments packed: each argument after a byte, char,
// short or word moves down from its 4-byte register to the packed offset.
TEST(CompilerCalls, NarrowNativeArgumentsArePacked) {
    const std::vector<ScriptNative> natives = {
        {"CObject::CActor", "Run(byte,float)", ""},
        {"CObject::CActor", "Mixed(byte,int,short,float)", ""},
        {"CObject::CActor", "Wide(int,float)", ""},
    };
    EXPECT_EQ(function_listing("Run(3, 1.5);", "", natives),
              "0: op1 24 0; 12: op9 0; 20: op2 4 =3; 36: op2 8 =1.5f; 52: op5 5 8 4; 68: op30 0 0");
    // Offsets 4, 5, 9 and 11, moved in order.
    EXPECT_EQ(function_listing("Mixed(1, 2, 3, 4.0);", "", natives),
              "0: op1 32 0; 12: op9 0; 20: op2 4 =1; 36: op2 8 =2; 52: op2 12 =3; 68: op2 16 =4f; "
              "84: op5 5 8 4; 100: op5 9 12 2; 116: op5 11 16 4; 132: op30 0 0");
    // Nothing moves when every parameter is four bytes wide.
    EXPECT_EQ(function_listing("Wide(1, 2.0);", "", natives),
              "0: op1 24 0; 12: op9 0; 20: op2 4 =1; 36: op2 8 =2f; 52: op30 0 0");
}

TEST(CompilerCalls, Builtins) {
    const struct {
        const char* body;
        const char* code;
    } cases[] = {
        {"TRACE();", "0: op1 16 0; 12: op312 0; 18: op314 0; 24: op310"},
        {"int n; ERROR(\"n=\", n, 1.5);",
         "0: op1 24 0; 12: op312 3; 18: op3 4 \"n=\"; 33: op313 0 4 1; 44: op5 8 0 4; 60: op313 1 8 6; "
         "71: op2 12 =1.5f; 87: op313 2 12 8; 98: op314 3; 104: op311"},
        {"int n; bool b; b = IsValid(n);", "0: op1 24 0; 12: op23 0 8; 24: op5 4 8 4"},
        {"exSleep(2, 3);", "0: op1 16 0; 12: op2 0 =2; 28: op306 0"},
        {"float f; exSleep(f);", "0: op1 16 0; 12: op5 4 0 4; 28: op82 4; 36: op306 4"},
        {"exSleep(); exEndFrame(1); exKillCallers();", "0: op1 16 0; 12: op307; 16: op305; 20: op315"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(function_listing(c.body), c.code);
    }
}

TEST(CompilerCalls, ArgumentForms) {
    ClassSource s;
    s.natives = {
        {"CObject::CActor", "Take(class CWidget)", ""},
        {"CObject::CActor", "Spawn(BGlobalID)", ""},
        {"CObject::CVector", "int Length()", ""},
    };
    auto& b = s.behavior("B");
    b.references = {"BOther"};
    // A class name passed as a class: opcode 44 with its 16-bit class index;
    // a behavior name passed as a global id: opcode 26 with its index.
    s.add_element(b, "H", "Take(CWidget); Spawn(BOther);", false);
    // A state gets its own copy of a native value (opcode 42).
    s.add_element(b, "S", "param CObject::CVector v;", true);
    s.add_element(b, "K", "CObject::CVector v; S(v);", false);
    // Owner and exThis; a message value of a class other than CText carries
    // its class index.
    s.add_element(b, "J", "int n; CWidget w; Owner(n); exThis(); TRACE(w);", false);
    auto& other = s.behavior("BOther");
    other.own = false;
    s.add_element(other, "X", "", false);
    const vm::VMClass cls = testkit::SourceWorld(s).compile();
    // The locals' classes come first (in method order), then the natives' owner.
    ASSERT_EQ(cls.classes.size(), 3u);
    EXPECT_EQ(cls.classes[0].name, "CObject::CVector");
    EXPECT_EQ(cls.classes[1].name, "CWidget");
    EXPECT_EQ(cls.classes[2].name, "CObject::CActor");
    EXPECT_EQ(method_code(cls, "B:H()"), "0: op1 16 0; 12: op9 0; 20: op44 1 4; 30: op30 0 0; 42: op9 0; "
                                        "50: op26 4 1; 62: op30 1 0");
    EXPECT_EQ(method_code(cls, "B:K()"), "0: op1 24 0; 12: op5 4 0 4; 28: op42 0 4; 40: op34 1 4");
    EXPECT_EQ(method_code(cls, "B:J()"), "0: op1 24 0; 12: op24 0 8; 24: op10 8; 32: op312 1; 38: op5 8 4 4; "
                                        "54: op313 0 8 10 1; 67: op314 1; 73: op310");
}

TEST(CompilerCalls, MessagesOfMoreThan65535ValuesAreRefused) {
    std::string body = "TRACE(0";
    for (int i = 1; i < 65536; ++i) body += ",0";
    body += ");";
    // The count goes in a 16-bit operand; the error carries the method's label.
    EXPECT_EQ(compile_error(one_function(body)), "B/F: value 65536 does not fit a 16-bit operand");
}

TEST(CompilerCalls, Interfaces) {
    ClassSource s;
    auto& b = s.behavior("B");
    s.add_element(b, "F", "interface Other o; int n; n = o.Add(2);", false);
    auto& other = s.behavior("Other");
    other.own = false;
    s.add_element(other, "Add", "param int a; rparam int r; return a;", false);
    b.references = {"Other"};
    // The reference in r, the argument block (result, then arguments) at r + 4.
    EXPECT_EQ(method_code(testkit::SourceWorld(s).compile(), "B:F()"),
              "0: op1 32 0; 12: op5 8 0 4; 28: op2 16 =2; 44: op37 8 0 12; 60: op5 4 8 4");
}

TEST(CompilerCalls, Errors) {
    const std::vector<ScriptNative> natives = {{"CObject::CActor", "int Health()", ""}};
    const struct {
        const char* body;
        const char* message;
    } cases[] = {
        {"(1)(2);", "B/F:1: unsupported call"},
        {"B::Nothing();", "B/F:1: no method B::Nothing"},
        {"int n; n.Go();", "B/F:1: calling Go on a non-object"},
        {"interface Ghost g; g.Go();", "B/F:1: unknown interface Ghost"},
        {"F(1);", "B/F:1: no native F on CObject::CActor"},
        {"Nothing();", "B/F:1: no native Nothing on CObject::CActor"},
        {"Health(1);", "B/F:1: no native Health on CObject::CActor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(compile_error(one_function(c.body, "", natives)), c.message);
    }

    ClassSource s;
    auto& b = s.behavior("B");
    s.add_element(b, "G", "param int a;", false);
    s.add_element(b, "F", "B::G(1, 2);", false);
    EXPECT_EQ(compile_error(s), "B/F:1: no method B::G");
    s.behaviors[0].elements[1].text = "int n; G(n, n);";
    EXPECT_EQ(compile_error(s), "B/F:1: no native G on CActor");
    s.behaviors[0].elements[1].text = "interface B o; o.Nope();";
    EXPECT_EQ(compile_error(s), "B/F:1: no method Nope in B");
}

}  // namespace
