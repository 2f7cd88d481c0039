// Expression code generation: source snippets and the instructions they
// compile to. In these functions the locals take registers from 0 in the
// order declared, and the first temporary register follows them.
#include <gtest/gtest.h>

#include "compiler_test_support.h"

namespace {

TEST(CompilerExpr, LiteralsAndConstants) {
    expect_listings({
        {"int n; n = 2;", "", "0: op1 16 0; 12: op2 4 =2; 28: op5 0 4 4"},
        // A float constant goes in as single precision.
        {"float f; f = 1.5;", "", "0: op1 16 0; 12: op2 4 =1.5f; 28: op5 0 4 4"},
        // The length counts the terminating zero; "<Return>" becomes a line feed.
        {"string s; s = \"a<Return>b\";", "", "0: op1 16 0; 12: op3 4 \"a\nb\"; 28: op5 0 4 4"},
        {"bool b; b = true;", "", "0: op1 16 0; 12: op2 4 =1; 28: op5 0 4 4"},
        {"int n; n = null;", "", "0: op1 16 0; 12: op4 4; 20: op5 0 4 4"},
        // Named constants, bare and scoped, are dwords.
        {"dword d; d = cgroupForce;", "", "0: op1 16 0; 12: op2 4 =1024; 28: op5 0 4 4"},
        {"dword d; d = CPilot::raceAlien;", "", "0: op1 16 0; 12: op2 4 =1; 28: op5 0 4 4"},
        // Folded before anything is emitted.
        {"int n; n = 2 + 3 * 4;", "", "0: op1 16 0; 12: op2 4 =14; 28: op5 0 4 4"},
        {"float f; f = (float) 3;", "", "0: op1 16 0; 12: op2 4 =3f; 28: op5 0 4 4"},
    });
}

TEST(CompilerExpr, Unary) {
    expect_listings({
        // -f on a float is opcode 67 alone; -n on an int is 0 - n through r + 8.
        {"float f; float g; g = -f;", "", "0: op1 24 0; 12: op5 8 0 4; 28: op67 8; 36: op5 4 8 4"},
        {"int n; int m; m = -n;", "",
         "0: op1 32 0; 12: op5 8 0 4; 28: op5 16 8 4; 44: op2 8 =0; 60: op141 8 16; 72: op5 4 8 4"},
        // ! on a float compares with 0.0 and needs no 115; on an int it is 115.
        {"float f; bool b; b = !f;", "",
         "0: op1 32 0; 12: op5 8 0 4; 28: op2 16 =0; 44: op118 8 16; 56: op5 4 8 4"},
        {"int n; bool b; b = !n;", "", "0: op1 24 0; 12: op5 8 0 4; 28: op115 8; 36: op5 4 8 4"},
        // ! on an interface reference asks for its validity first.
        {"interface Other o; bool b; b = !o;", "",
         "0: op1 24 0; 12: op5 8 0 4; 28: op88 8; 36: op115 8; 44: op5 4 8 4"},
    });
}

TEST(CompilerExpr, BinaryOperandsInPlace) {
    expect_listings({
        // A plain local of a compatible kind is used in its own register.
        {"int n; int m; bool b; b = n < m;", "", "0: op1 32 0; 12: op5 12 0 4; 28: op145 12 4; 40: op5 8 12 4"},
        // A constant of the other numeric sort is converted while compiling.
        {"float f; bool b; b = f < 2;", "",
         "0: op1 32 0; 12: op5 8 0 4; 28: op2 16 =2f; 44: op156 8 16; 56: op5 4 8 4"},
        {"int n; bool b; b = n < 2.9;", "",
         "0: op1 32 0; 12: op5 8 0 4; 28: op2 16 =2; 44: op145 8 16; 56: op5 4 8 4"},
        // An int local on the right of a float is converted in r + 8.
        {"float f; int n; float g; g = f + n;", "",
         "0: op1 32 0; 12: op5 12 0 4; 28: op5 20 4 4; 44: op72 20; 52: op151 12 20; 64: op5 8 12 4"},
        // The left operand types the operation: an int plus a float local is int.
        {"int n; float f; int m; m = n + f;", "",
         "0: op1 32 0; 12: op5 12 0 4; 28: op5 20 4 4; 44: op82 20; 52: op140 12 20; 64: op5 8 12 4"},
    });
}

TEST(CompilerExpr, ComparisonsBySort) {
    expect_listings({
        {"dword a; dword c; bool b; b = a < c;", "", "0: op1 32 0; 12: op5 12 0 4; 28: op136 12 4; 40: op5 8 12 4"},
        {"dword a; dword c; bool b; b = a > c;", "", "0: op1 32 0; 12: op5 12 0 4; 28: op135 12 4; 40: op5 8 12 4"},
        // Unsigned <= and >= are the negated unsigned > and <.
        {"dword a; dword c; bool b; b = a <= c;", "",
         "0: op1 32 0; 12: op5 12 0 4; 28: op135 12 4; 40: op115 12; 48: op5 8 12 4"},
        {"dword a; dword c; bool b; b = a >= c;", "",
         "0: op1 32 0; 12: op5 12 0 4; 28: op136 12 4; 40: op115 12; 48: op5 8 12 4"},
        {"int a; int c; bool b; b = a <= c;", "", "0: op1 32 0; 12: op5 12 0 4; 28: op143 12 4; 40: op5 8 12 4"},
        {"float a; float c; bool b; b = a >= c;", "", "0: op1 32 0; 12: op5 12 0 4; 28: op153 12 4; 40: op5 8 12 4"},
        // Equality of floats is equality of their bits.
        {"float a; float c; bool b; b = a == c;", "", "0: op1 32 0; 12: op5 12 0 4; 28: op118 12 4; 40: op5 8 12 4"},
        // Texts compare by content; a text local is no number, so it is copied.
        {"string s; string t; bool b; b = s != t;", "",
         "0: op1 32 0; 12: op5 12 0 4; 28: op5 20 4 4; 44: op114 12 20; 56: op115 12; 64: op5 8 12 4"},
    });
}

TEST(CompilerExpr, LogicalOperators) {
    expect_listings({
        // && skips its right operand when the left is false.
        {"int a; int c; bool b; b = a && c;", "",
         "0: op1 32 0; 12: op5 12 0 4; 28: op109 12 68; 40: op5 20 4 4; 56: op124 12 20; 68: op5 8 12 4"},
        // || always evaluates both.
        {"int a; int c; bool b; b = a || c;", "", "0: op1 32 0; 12: op5 12 0 4; 28: op125 12 4; 40: op5 8 12 4"},
    });
}

TEST(CompilerExpr, CommaListsEvaluateEveryOperand) {
    expect_listings({
        {"int a; int c; int n; n = (a = 1, c = 2, a + c);", "",
         "0: op1 32 0; 12: op2 12 =1; 28: op5 0 12 4; 44: op2 12 =2; 60: op5 4 12 4; 76: op5 12 0 4; "
         "92: op140 12 4; 104: op5 8 12 4"},
        // A constant list folds to its last operand.
        {"int n; n = (1, 2);", "", "0: op1 16 0; 12: op2 4 =2; 28: op5 0 4 4"},
    });
}

TEST(CompilerExpr, ConditionalExpression) {
    expect_listings({
        {"int k; float f; f = k ? 1.5 : 2;", "",
         "0: op1 24 0; 12: op5 8 0 4; 28: op109 8 64; 40: op2 8 =1.5f; 56: op112 80; 64: op2 8 =2f; "
         "80: op5 4 8 4"},
    });
}

TEST(CompilerExpr, MembersAndCasts) {
    expect_listings({
        // A byte member reads 1 byte and widens; the result is an int.
        {"int n; n = b;", "byte b;", "0: op1 16 0; 12: op66 4 0 1; 28: op80 4; 36: op5 0 4 4"},
        {"int n; n = w;", "byte b; word w;", "0: op1 16 0; 12: op66 4 2 2; 28: op78 4; 36: op5 0 4 4"},
        {"float f; f = g;", "float g;", "0: op1 16 0; 12: op66 4 0 4; 28: op5 0 4 4"},
        // A field of a native vector, and a vector embedded in a coordinate system.
        {"CObject::CVector v; float f; f = v.y;", "", "0: op1 24 0; 12: op5 8 0 4; 28: op47 8 4; 40: op5 4 8 4"},
        {"CObject::CCoordinateSystem c; float f; f = c.AxisY.z;", "",
         "0: op1 24 0; 12: op5 8 0 4; 28: op229 8 12; 40: op47 8 8; 52: op5 4 8 4"},
        {"float f; int n; n = (int) f;", "", "0: op1 24 0; 12: op5 8 0 4; 28: op82 8; 36: op5 4 8 4"},
    });
}

TEST(CompilerExpr, CastToABehaviorAndTextOperators) {
    testkit::ClassSource s;
    auto& b = s.behavior("BWalker");
    // A cast to a visible behavior emits nothing and keeps the operand's type.
    s.add_element(b, "F", "interface BWalker o; interface BWalker p; p = (BWalker) o;", false);
    // A native object compared with a text: the class's operator native, with
    // the text as its first argument in r + 4.
    s.add_element(b, "G", "CObject::CText t; bool b; b = t == \"x\";", false);
    s.natives = {{"CObject::CText", "bool (opp ==)(string)", ""}};
    const vm::VMClass cls = testkit::SourceWorld(s).compile();
    EXPECT_EQ(testkit::listing(testkit::compiled_method(cls, "BWalker:F()").code),
              "0: op1 24 0; 12: op5 8 0 4; 28: op25 4 8");
    EXPECT_EQ(testkit::listing(testkit::compiled_method(cls, "BWalker:G()").code),
              "0: op1 32 0; 12: op5 8 0 4; 28: op3 16 \"x\"; 42: op5 12 16 4; 58: op30 0 8; 70: op5 4 8 4");
}

TEST(CompilerExpr, Increments) {
    expect_listings({
        // n++ as a value leaves the old value; ++n the new one.
        {"int n; int m; m = n++;", "", "0: op1 24 0; 12: op5 8 0 4; 28: op126 0; 36: op5 4 8 4"},
        {"int n; int m; m = ++n;", "", "0: op1 24 0; 12: op126 0; 20: op5 8 0 4; 36: op5 4 8 4"},
        // An increment that becomes an assignment works above r, so r keeps
        // the old value: a float member's decrement, a native field.
        {"float x; x = g--;", "float g;",
         "0: op1 32 0; 12: op66 4 0 4; 28: op66 8 0 4; 44: op2 16 =1f; 60: op152 8 16; "
         "72: op65 0 8 4; 88: op5 0 4 4"},
        {"CObject::CVector v; float y; y = v.x++;", "",
         "0: op1 32 0; 12: op5 8 0 4; 28: op47 8 0; 40: op2 12 =1; 56: op5 20 0 4; 72: op47 20 0; 84: op72 12; "
         "92: op151 20 12; 104: op5 12 20 4; 120: op50 0 0 4 12; 140: op5 4 8 4"},
    });
    // An element: read into r, then the whole element assignment from r + 4.
    expect_listings({{"int a[]; int i; int m; m = a[i]--;", "",
                      "0: op1 56 0; 12: op5 12 0 4; 28: op5 16 4 4; 44: op30 0 12; 56: op2 16 =1; 72: op5 24 0 4; "
                      "88: op5 28 4 4; 104: op5 36 24 4; 120: op5 40 28 4; 136: op30 0 36; 148: op141 36 16; "
                      "160: op5 16 36 4; 176: op30 1 24; 188: op7 16 24 4; 204: op5 8 12 4"}},
                    {{"CObject::CSingleDimensionPrimitiveArray", "int <ArrayRead>(int)", ""},
                     {"CObject::CSingleDimensionPrimitiveArray", "int <ArrayElementPosition>(int)", ""}});
}

TEST(CompilerExpr, Errors) {
    const struct {
        const char* body;
        const char* members;
        const char* message;
    } cases[] = {
        {"int n; n[1];", "", "B/F:1: indexing a non-array"},
        {"int n; n.x;", "", "B/F:1: unknown member x"},
        {"CObject::CVector v; v.w;", "", "B/F:1: unknown member w"},
        {"int n; n = ~n;", "", "B/F:1: unsupported operator ~"},
        {"int n; n = n % 2;", "", "B/F:1: unsupported operator %"},
        {"int n; n = (BNothing) n;", "", "B/F:1: unknown type BNothing"},
        {"int n;\nn = nowhere;", "", "B/F:2: unknown name nowhere"},
        {"true = 1;", "", "B/F:1: cannot assign to true"},
        {"int n; n = CPilot::nothing;", "", "B/F:1: unknown CPilot::nothing"},
        {"int n[]; n[0];", "", "B/F:1: no array index operator on CObject::CSingleDimensionPrimitiveArray"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(compile_error(one_function(c.body, c.members)), c.message);
    }
}

}  // namespace
