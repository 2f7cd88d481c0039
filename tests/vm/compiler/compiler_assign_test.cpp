// Assignments and increments: to locals, members, native fields, embedded
// values, finals and array elements.
#include <gtest/gtest.h>

#include "compiler_test_support.h"

namespace {

using testkit::ScriptNative;

TEST(CompilerAssign, RegisterLocals) {
    expect_listings({
        // The value into J, then one instruction on the local's own register.
        {"int n; n += 2;", "", "0: op1 16 0; 12: op2 4 =2; 28: op140 0 4"},
        {"int n; int m; n += m;", "", "0: op1 16 0; 12: op140 0 4"},
        {"float f; f += 1;", "", "0: op1 16 0; 12: op2 4 =1f; 28: op151 0 4"},
        {"int n; n *= 2.5;", "", "0: op1 16 0; 12: op2 4 =2; 28: op137 0 4"},
        {"int n; float f; n -= f;", "", "0: op1 24 0; 12: op5 8 4 4; 28: op82 8; 36: op141 0 8"},
        {"byte b; b = 300;", "", "0: op1 16 0; 12: op2 4 =300; 28: op5 0 4 4"},
        {"byte b; float f; b = f;", "", "0: op1 24 0; 12: op5 8 4 4; 28: op103 8; 36: op5 0 8 4"},
    });
}

TEST(CompilerAssign, Increments) {
    expect_listings({
        {"int n; ++n; n--;", "", "0: op1 16 0; 12: op126 0; 20: op127 0"},
        {"float f; f++; --f;", "", "0: op1 16 0; 12: op146 0; 20: op147 0"},
        {"++n; --w; b++;", "int n; word w; byte b;", "0: op1 8 0; 12: op53 0; 20: op58 4; 28: op55 6"},
        {"g++;", "float g;", "0: op1 8 0; 12: op56 0"},
        // A float member's decrement is an assignment of "-= 1".
        {"--g;", "float g;", "0: op1 24 0; 12: op66 0 0 4; 28: op2 8 =1f; 44: op152 0 8; 56: op65 0 0 4"},
    });
}

TEST(CompilerAssign, Members) {
    expect_listings({
        {"n = 5;", "int n;", "0: op1 16 0; 12: op2 0 =5; 28: op65 0 0 4"},
        {"b = 5;", "byte b;", "0: op1 16 0; 12: op2 0 =5; 28: op65 0 0 1"},
        {"f = 5;", "float f;", "0: op1 16 0; 12: op2 0 =5f; 28: op65 0 0 4"},
        {"n -= 5;", "int n;",
         "0: op1 24 0; 12: op66 0 0 4; 28: op2 8 =5; 44: op141 0 8; 56: op65 0 0 4"},
        {"o = null;", "interface Other o;", "0: op1 16 0; 12: op4 0; 20: op29 0 0"},
    });
}

TEST(CompilerAssign, NativeFields) {
    expect_listings({
        // The integer 3 becomes a float before the field is written.
        {"CObject::CVector v; v.x = 3;", "", "0: op1 24 0; 12: op2 4 =3f; 28: op50 0 0 4 4"},
        {"CObject::CVector v; v.y += 1.5;", "",
         "0: op1 24 0; 12: op2 4 =1.5f; 28: op5 12 0 4; 44: op47 12 4; 56: op151 12 4; 68: op5 4 12 4; "
         "84: op50 0 4 4 4"},
    });
}

TEST(CompilerAssign, OperatorNatives) {
    const std::vector<ScriptNative> natives = {
        {"CObject::CVector", "(opp =)(class CVector)", ""},
        {"CObject::CVector", "(opp -)(class CVector)", ""},
        {"CObject::CVector", "(opp +=)(class CVector)", ""},
    };
    expect_listings(
        {
            // An embedded value changes in place: "-=" is "(opp -)", "+=" is "(opp +=)".
            {"CObject::CCoordinateSystem c; CObject::CVector d; c.AxisX -= d; c.AxisY += d;", "",
             "0: op1 24 0; 12: op5 8 0 4; 28: op229 8 0; 40: op5 12 4 4; 56: op30 0 8; "
             "68: op5 8 0 4; 84: op229 8 12; 96: op5 12 4 4; 112: op30 1 8"},
            // A final native value is assigned through its class's "(opp =)".
            {"CObject::CVector w; V = w;", "final CObject::CVector V;",
             "0: op1 24 0; 12: op61 4 0; 22: op5 8 0 4; 38: op30 0 4"},
        },
        natives);
}

TEST(CompilerAssign, ArrayElements) {
    std::vector<ScriptNative> natives = {
        {"CObject::CSingleDimensionPrimitiveArray", "int <ArrayRead>(int)", ""},
        {"CObject::CSingleDimensionPrimitiveArray", "int <ArrayElementPosition>(int)", ""},
    };
    // The value first, then the array and the index; the element is written
    // through its address.
    expect_listings({{"int a[]; int i; int v; a[i] = v;", "",
                      "0: op1 40 0; 12: op5 12 8 4; 28: op5 20 0 4; 44: op5 24 4 4; 60: op30 0 20; 72: op7 12 20 4"},
                     {"int a[]; int i; int v; a[i] += v;", "",
                      "0: op1 48 0; 12: op5 12 8 4; 28: op5 20 0 4; 44: op5 24 4 4; 60: op5 32 20 4; "
                      "76: op5 36 24 4; 92: op30 0 32; 104: op140 32 12; 116: op5 12 32 4; 132: op30 1 20; "
                      "144: op7 12 20 4"}},
                    natives);
    natives[1] = {"CObject::CSingleDimensionPrimitiveArray", "<ArrayElementSet>(int,int)", ""};
    expect_listings({{"int a[]; int i; int v; a[i] = v;", "",
                      "0: op1 40 0; 12: op5 12 8 4; 28: op5 20 0 4; 44: op5 24 4 4; 60: op5 28 12 4; 76: op30 0 20"}},
                    natives);
}

TEST(CompilerAssign, NestedAssignmentsKeepPendingArguments) {
    testkit::ClassSource s;
    auto& b = s.behavior("B");
    s.add_element(b, "G", "param int a; param int b;", false);
    s.add_element(b, "F", "int n; int m; G(n, m += 2);", false);
    // The compound assignment works above the first argument (in 8), not on it.
    EXPECT_EQ(testkit::listing(testkit::compiled_method(testkit::SourceWorld(s).compile(), "B:F()").code),
              "0: op1 32 0; 12: op5 8 0 4; 28: op2 12 =2; 44: op140 4 12; 56: op5 12 4 4; 72: op34 0 8");
}

TEST(CompilerAssign, Errors) {
    const struct {
        const char* body;
        const char* members;
        const char* message;
    } cases[] = {
        {"CObject::CVector v; v = 1;", "", "B/F:1: no operator = on CObject::CVector"},
        {"CObject::CVector v; v.q = 1;", "", "B/F:1: unknown member q"},
        {"1 = 2;", "", "B/F:1: cannot assign to this expression"},
        {"int n; n %= 2;", "", "B/F:1: unsupported operator %="},
        {"n ^= 2;", "int n;", "B/F:1: unsupported operator ^="},
        {"int n; n[0] = 1;", "", "B/F:1: indexing a non-array"},
        {"int a[]; a[0] += 1;", "", "B/F:1: no array index operator on CObject::CSingleDimensionPrimitiveArray"},
        {"int a[]; a[0] = 1;", "", "B/F:1: no element store on CObject::CSingleDimensionPrimitiveArray"},
        {"this = null;", "", "B/F:1: cannot assign to this"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(compile_error(one_function(c.body, c.members)), c.message);
    }
    testkit::ClassSource s = one_function("g = 1;");
    s.behaviors[0].globals = {"g"};
    EXPECT_EQ(compile_error(s), "B/F:1: cannot assign to g");
}

// A call is no assignment target, even one whose result is a native value
// with an operator native: scripts change such a value by a method call on
// it, or through a parameter that names it.
TEST(CompilerAssign, CallResultsAreNoTargets) {
    const std::vector<ScriptNative> natives = {
        {"CActor", "class CVector LocalPosition()", ""},
        {"CObject::CVector", "(opp +=)(class CVector)", ""},
        {"CObject::CVector", "Normalize()", ""},
    };
    for (const char* body : {"CObject::CVector d; LocalPosition() += d;", "CObject::CVector d; LocalPosition() = d;"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(compile_error(one_function(body, "", natives)), "B/F:1: cannot assign to this expression");
    }
    EXPECT_NO_THROW(testkit::SourceWorld(one_function("LocalPosition().Normalize();", "", natives)).compile());
}

}  // namespace
