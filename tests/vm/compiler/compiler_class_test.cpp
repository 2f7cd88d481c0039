// The class as a whole: the driver's tables, declarations of members,
// globals, enumerations and finals, method declarations and handles, event
// tables, name lookup and the take-over of other behaviors' finals.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

#include "compiler_test_support.h"
#include "testkit/pcode_builder.h"
#include "testkit/recording_host.h"

namespace {

using testkit::ClassSource;
using testkit::ScriptNative;
using testkit::SourceWorld;

std::vector<float> floats(const std::vector<std::uint8_t>& bytes) {
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// ---- the driver

TEST(CompilerClass, ClassPathNamesTheTypeOfThis) {
    ClassSource s = one_function("Nothing();");
    EXPECT_EQ(compile_error(s), "B/F:1: no native Nothing on CActor");
    s.class_path = "Actor\\Creature";
    EXPECT_EQ(compile_error(s), "B/F:1: no native Nothing on CCreature");
    // A header of version 1 holds neither a class path nor method names.
    s.header_version = 1;
    s.method_names = std::vector<std::string>{"B:Gone()"};
    EXPECT_EQ(compile_error(s), "B/F:1: no native Nothing on CActor");
    // A header below version 3 has no class path; the native table's full
    // name of the short name is used when it has one.
    s.header_version = 2;
    s.natives = {{"CObject::CActor", "int Health()", ""}};
    EXPECT_EQ(compile_error(s), "B/F:1: no native Nothing on CObject::CActor");
}

TEST(CompilerClass, StoredMethodNamesKeepTheirHandles) {
    ClassSource s;
    auto& b = s.behavior("B");
    s.add_element(b, "F", "G(); H();", false);
    s.add_element(b, "G", "", false);
    s.add_element(b, "H", "", false);
    s.method_names = std::vector<std::string>{"B:G()", "B:Gone()", "B:F()"};
    const vm::VMClass cls = SourceWorld(s).compile();
    // G keeps 0 and F keeps 2; 1 goes to no method and H, new, gets 3.
    EXPECT_EQ(method_code(cls, "B:F()"), "0: op1 16 0; 12: op34 0 0; 24: op34 3 0");
}

TEST(CompilerClass, EmptyClass) {
    ClassSource s;
    const vm::VMClass cls = SourceWorld(s).compile();
    EXPECT_TRUE(cls.behaviors.empty());
    EXPECT_TRUE(cls.change_information.empty());
    EXPECT_EQ(cls.member_size, 0u);
}

// The class table in the order the compilation first names each class.
TEST(CompilerClass, ClassTableOrder) {
    ClassSource s = one_function("CGadget g; Health(); T;", "int a[]; CWidget w; final CObject::CVector V;",
                                 {{"CObject::CActor", "int Health()", ""}});
    auto& lib = s.behavior("Lib");
    lib.own = false;
    lib.members = "final CObject::CText T;";
    std::vector<std::string> names;
    for (const auto& entry : SourceWorld(s).compile().classes) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "CObject::CSingleDimensionPrimitiveArray",  // the declarations
                         "CGadget",                                  // the local-class scan
                         "CObject::CVector",                         // the declared finals
                         "CObject::CActor",                          // method compilation
                         "CWidget",                                  // the instance classes
                         "CObject::CText",                           // a final taken over
                     }));
}

TEST(CompilerClass, UnresolvedBehavior) {
    testkit::ObjectsBuilder b;
    testkit::add_class(b, "Robot", "Actor", {testkit::Ref::local(7)});
    testkit::MemoryWorld world({{"Scripts", b.bytes()}});
    testkit::expect_error<vm::pc::CompileError>(
        [&] { vm::compile_class(*world, world.ref("Scripts", 0), nullptr); }, "Robot: unresolved behavior");
}

TEST(CompilerClass, GlobalsAreNumberedInBehaviorOrder) {
    ClassSource s;
    auto& b = s.behavior("B");
    b.globals = {"Target", "X"};
    b.references = {"C"};
    s.add_element(b, "F", "Target; X; Y;", false);
    auto& c = s.behavior("C");
    c.own = false;
    c.globals = {"Target", "Y"};
    // C's Target is taken by B's but still uses up number 2.
    EXPECT_EQ(method_code(SourceWorld(s).compile(), "B:F()"), "0: op1 16 0; 12: op8 0 0; 24: op8 0 1; 36: op8 0 3");
}

TEST(CompilerClass, EventsAndHandles) {
    ClassSource s;
    auto& b = s.behavior("B");
    s.add_element(b, "Hit", "", false, true);
    s.add_element(b, "Main", "", true, true);  // an exported state handles nothing
    s.add_element(b, "Main.Hit", "", false, true);
    s.add_element(b, "Main.Bump", "", false, true);
    s.add_element(b, "Idle", "", true);
    s.add_element(b, "Copy", "inherit Main;", true);
    auto& c = s.behavior("C");
    s.add_element(c, "Hit", "", false, true);  // the same signature: the same event
    s.add_element(c, "Hit", "", false);         // the same full name: the same handle
    const vm::VMClass cls = SourceWorld(s).compile();

    const vm::CompiledMethod& hit = testkit::compiled_method(cls, "B:Hit()");
    EXPECT_TRUE(hit.is_handler);
    EXPECT_FALSE(hit.not_handler);
    EXPECT_EQ(hit.event, 0u);
    EXPECT_FALSE(testkit::compiled_method(cls, "B:Main()").event.has_value());
    EXPECT_EQ(testkit::compiled_method(cls, "C:Hit()").event, 0u);
    EXPECT_EQ(testkit::compiled_method(cls, "B:MainBump()").event, 1u);
    // Handles: B:Hit() 0, B:Main() 1, B:MainHit() 2, B:MainBump() 3, B:Idle() 4,
    // B:Copy() 5, C:Hit() 6 (twice). The later top-level Hit (C's) wins the
    // class-level entry; Main's own nested handlers win in Main.
    const std::uint32_t none = 0xFFFFFFFF;
    EXPECT_EQ(testkit::compiled_method(cls, "B:Main()").event_table, (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(testkit::compiled_method(cls, "B:Idle()").event_table, (std::vector<std::uint32_t>{6, none}));
    EXPECT_EQ(testkit::compiled_method(cls, "B:Copy()").event_table, (std::vector<std::uint32_t>{2, 3}));
    EXPECT_TRUE(testkit::compiled_method(cls, "B:Hit()").event_table.empty());
    // Nested methods name their enclosing method by handle.
    ASSERT_EQ(cls.behaviors[0].enclosing.size(), 6u);
    EXPECT_EQ(cls.behaviors[0].enclosing[2], 1u);
    EXPECT_EQ(cls.behaviors[0].enclosing[0], std::nullopt);
    ASSERT_EQ(cls.behaviors[1].methods.size(), 2u);
}

TEST(CompilerClass, InheritPrefersTheStatesOwnBehavior) {
    ClassSource s;
    auto& b = s.behavior("B");
    s.add_element(b, "Walk", "", true);
    s.add_element(b, "Walk.Hit", "", false, true);
    auto& c = s.behavior("C");
    s.add_element(c, "Walk", "", true);
    s.add_element(c, "Walk.Hit", "", false, true);
    s.add_element(c, "Run", "inherit Walk;", true);
    const vm::VMClass cls = SourceWorld(s).compile();
    // Handles: B:Walk() 0, B:WalkHit() 1, C:Walk() 2, C:WalkHit() 3, C:Run() 4.
    EXPECT_EQ(testkit::compiled_method(cls, "C:Run()").event_table, (std::vector<std::uint32_t>{3}));
}

TEST(CompilerClass, MethodSearchPrefersTheLastBehavior) {
    ClassSource s;
    s.add_element(s.behavior("B0"), "f", "", false);
    s.add_element(s.behavior("B1"), "F", "f();", false);
    s.add_element(s.behavior("B2"), "f", "", false);
    EXPECT_EQ(method_code(SourceWorld(s).compile(), "B1:F()"), "0: op1 16 0; 12: op34 2 0");
}

// ---- method declarations and frames

TEST(CompilerClass, Signatures) {
    ClassSource s;
    auto& b = s.behavior("B");
    s.add_element(b, "A", "param int a; param CObject::CVector v; rparam float r;", false);
    s.add_element(b, "L", "param int x[]; rparam int r; rparam bool q; interface param Other o;", false);
    s.add_element(b, "Weapon", "", true);
    s.add_element(b, "Weapon.Fire", "", false);
    const vm::VMClass cls = SourceWorld(s).compile();
    const vm::CompiledMethod& a = testkit::compiled_method(cls, "B:float A(int,class CVector)");
    EXPECT_EQ(a.name, "float A(int,class CVector)");
    EXPECT_EQ(a.param_size, 8u);
    EXPECT_EQ(a.result_size, 4u);
    EXPECT_TRUE(a.is_function);
    EXPECT_EQ(testkit::compiled_method(cls, "B:bool L(?,BRef Other)").param_size, 8u);
    EXPECT_TRUE(testkit::compiled_method(cls, "B:Weapon()").is_state);
    EXPECT_EQ(testkit::compiled_method(cls, "B:WeaponFire()").name, "Fire()");
}

TEST(CompilerClass, FrameSizesAndTheInstanceTable) {
    ClassSource s;
    auto& b = s.behavior("B");
    s.add_element(b, "Empty", "", false);
    s.add_element(b, "Twelve", "int a; int b; a = b;", false);  // high 12
    s.add_element(b, "Sixteen", "int a; int b; int c; int d;", false);
    // A state keeps a plain object local in its instance table, a native
    // value in a register.
    s.add_element(b, "Main", "CWidget w; CObject::CVector v; CWidget x; x = w;", true);
    s.add_element(b, "Func", "CWidget w;", false);
    const vm::VMClass cls = SourceWorld(s).compile();
    EXPECT_EQ(testkit::compiled_method(cls, "B:Empty()").frame_size, 8u);
    EXPECT_EQ(testkit::compiled_method(cls, "B:Twelve()").frame_size, 24u);
    EXPECT_EQ(testkit::compiled_method(cls, "B:Sixteen()").frame_size, 24u);
    const vm::CompiledMethod& main = testkit::compiled_method(cls, "B:Main()");
    EXPECT_EQ(main.instance_count, 2u);
    EXPECT_EQ(testkit::listing(main.code), "0: op1 16 0; 12: op20 2; 18: op21 0 4; 28: op22 1 4");
    EXPECT_EQ(testkit::listing(testkit::compiled_method(cls, "B:Func()").code), "0: op1 16 0");
}

TEST(CompilerClass, LocalInstancesAndInterfaces) {
    ClassSource s;
    auto& b = s.behavior("B");
    s.add_element(b, "F", "instance CWidget w; interface Ghost g; interface B me;", false);
    const vm::VMClass cls = SourceWorld(s).compile();
    const vm::CompiledMethod& f = testkit::compiled_method(cls, "B:F()");
    ASSERT_EQ(f.instances.size(), 1u);
    EXPECT_EQ(cls.classes.at(f.instances[0].class_index).name, "CWidget");
    EXPECT_EQ(f.instances[0].offset, 0u);
    const std::vector<vm::CompiledMethod::InterfaceSlot> slots = {{4, 0xFFFFFFFF, 0}, {8, 0, 0}};
    EXPECT_EQ(f.interfaces, slots);
}

// ---- members, enumerations, constants and finals

TEST(CompilerClass, MemberLayout) {
    ClassSource s = one_function("int n; n = d;", "byte a; int b; word c; byte d; CWidget w; interface Ghost g;");
    const vm::VMClass cls = SourceWorld(s).compile();
    // a 0, b 4, c 8, d 10; the widget is a local-class instance with no
    // bytes; the interface member takes 4 bytes at 12.
    EXPECT_EQ(cls.member_size, 16u);
    EXPECT_EQ(first_listing(cls), "0: op1 16 0; 12: op66 4 10 1; 28: op80 4; 36: op5 0 4 4");
    EXPECT_EQ(cls.instance_classes.size(), 1u);
    EXPECT_EQ(cls.classes.at(cls.instance_classes[0]).name, "CWidget");
    const std::vector<vm::VMClass::BehaviorMember> interfaces = {{12, 0}};
    EXPECT_EQ(cls.behavior_members, interfaces);

    s = one_function("b = b;", "byte a; int b; word c; byte d;");
    EXPECT_EQ(SourceWorld(s).compile().member_size, 11u);
    // Declared twice: the first keeps the name, both take space.
    s = one_function("n = 1;", "int n; byte n;");
    const vm::VMClass twice = SourceWorld(s).compile();
    EXPECT_EQ(twice.member_size, 5u);
    EXPECT_EQ(first_listing(twice), "0: op1 16 0; 12: op2 0 =1; 28: op65 0 0 4");
}

TEST(CompilerClass, MemberInstances) {
    const vm::VMClass cls =
        SourceWorld(one_function("", "byte bytes[]; CObject::CTimer timers[]; instance CObject::CTimer t;")).compile();
    ASSERT_EQ(cls.behaviors.at(0).instances.size(), 3u);
    const auto& inst = cls.behaviors[0].instances;
    EXPECT_EQ(cls.classes.at(inst[0].class_index).name, "CObject::CSingleDimensionPrimitiveArray");
    EXPECT_EQ(inst[0].element_size, 1);
    EXPECT_EQ(cls.classes.at(inst[1].class_index).name, "CObject::CSingleDimensionReferenceArray");
    EXPECT_EQ(inst[1].offset, 4u);
    EXPECT_EQ(inst[1].element_size, 4);
    EXPECT_EQ(cls.classes.at(inst[2].class_index).name, "CObject::CTimer");
    EXPECT_EQ(inst[2].element_size, 0);
}

TEST(CompilerClass, EnumerationsAndConstants) {
    const char* members =
        "enum E { P, Q = 5, R, S = 2.9, T = nothing };"
        "final float K = 3; final int J = 2.7; final Unknown U = 1; final int L = 1 << 65;";
    const struct {
        const char* body;
        const char* code;
    } cases[] = {
        {"int n; n = R;", "0: op1 16 0; 12: op2 4 =6; 28: op5 0 4 4"},
        {"int n; n = S;", "0: op1 16 0; 12: op2 4 =2; 28: op5 0 4 4"},
        {"int n; n = T;", "0: op1 16 0; 12: op2 4 =3; 28: op5 0 4 4"},  // not folded: the counter
        {"float f; f = K;", "0: op1 16 0; 12: op2 4 =3f; 28: op5 0 4 4"},
        {"int n; n = J;", "0: op1 16 0; 12: op2 4 =2; 28: op5 0 4 4"},
        {"int n; n = U;", "0: op1 16 0; 12: op2 4 =1; 28: op5 0 4 4"},
        {"int n; n = L;", "0: op1 16 0; 12: op2 4 =2; 28: op5 0 4 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(function_listing(c.body, members), c.code);
    }
}

// Enumerations overwrite: the behavior declared last, the one with the lower
// index, gives an item and an enumeration's entries their values.
TEST(CompilerClass, EnumerationsOfTwoBehaviors) {
    ClassSource s;
    auto& b = s.behavior("B");
    b.members = "enum E { A = 1 };";
    b.references = {"C"};
    s.add_element(b, "F", "int n; n = A;", false);
    auto& c = s.behavior("C");
    c.members = "enum E { A = 2, Z = 7 }; enum G { A = 3 };";
    c.references = {"D"};
    auto& d = s.behavior("D");
    d.own = false;
    d.members = "enum E { A = 4 };";
    EXPECT_EQ(method_code(SourceWorld(s).compile(), "B:F()"), "0: op1 16 0; 12: op2 4 =1; 28: op5 0 4 4");
    // Within one behavior the later statement wins; items of one name in two
    // behaviors both stay in the enumeration.
    ClassSource t;
    auto& tb = t.behavior("B");
    tb.members = "enum E { A = 1 }; enum E { A = 5 };";
    t.add_element(tb, "F", "int n; n = A; n = Z;", false);
    t.behavior("C").members = "enum E { Z = 7 };";
    EXPECT_EQ(method_code(SourceWorld(t).compile(), "B:F()"),
              "0: op1 16 0; 12: op2 4 =5; 28: op5 0 4 4; 44: op2 4 =7; 60: op5 0 4 4");
}

TEST(CompilerClass, FinalInstances) {
    const std::vector<ScriptNative> natives = {{"CObject::CVector", "Set(float,float,float)", ""}};
    ClassSource s = one_function("", "V.Set(9, 9, 9); final CObject::CVector V; V.Set(1, 2, 3);"
                                     "final CObject::CCoordinateSystem R; R.RotateZDeg(90);"
                                     "final CObject::CColorRGBA C;",
                                 natives);
    const vm::VMClass cls = SourceWorld(s).compile();
    ASSERT_EQ(cls.finals.size(), 3u);
    EXPECT_EQ(cls.classes.at(cls.finals[0].class_index).name, "CObject::CVector");
    EXPECT_EQ(floats(cls.finals[0].data), (std::vector<float>{1, 2, 3}));
    const std::vector<float> r = floats(cls.finals[1].data);
    const float expected[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    ASSERT_EQ(r.size(), 9u);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(r[std::size_t(i)], expected[i], 1e-6) << i;
    EXPECT_EQ(cls.finals[2].data, std::vector<std::uint8_t>(16, 0));
    // The initialiser's native is imported when the final gets its slot.
    ASSERT_EQ(cls.natives.size(), 1u);
    EXPECT_EQ(cls.natives[0].signature, "Set(float,float,float)");
}

TEST(CompilerClass, TextFinals) {
    const std::string long_text(200, 'x');
    const vm::VMClass cls = SourceWorld(one_function("", "final CObject::CText A = \"hi\"; final CObject::CText B = \"" +
                                                             long_text + "\"; final CObject::CTimer T = \"t\";"))
                                .compile();
    ASSERT_EQ(cls.finals.size(), 3u);
    EXPECT_EQ(cls.finals[0].data, testkit::bytes({3, 'h', 'i', 0}));
    // The squeezed length that the readers of final instances read: one byte
    // up to 253 (no two-byte head with the top bit set).
    ASSERT_EQ(cls.finals[1].data.size(), 202u);
    EXPECT_EQ(cls.finals[1].data[0], 201);
    EXPECT_EQ(cls.finals[2].data, testkit::bytes({2, 0, 0, 0, 't', 0}));
    // A text initialiser also imports the class's "(opp =)(string)".
    EXPECT_EQ(cls.natives.at(0).signature, "(opp =)(string)");
}

TEST(CompilerClass, FinalInitialiserErrors) {
    const struct {
        const char* members;
        const char* message;
    } cases[] = {
        {"final CObject::CVector V; V.Set(1, 2);", "B/Members: unsupported final initialiser Set"},
        {"final CObject::CCoordinateSystem R; R.RotateZDeg(X);", "B/Members: final initialiser needs constants"},
        {"final CObject::CCoordinateSystem R; R.Grow(1);", "B/Members: unsupported final initialiser Grow"},
        // Arguments are folded first, so an unsupported call on them fails alike.
        {"final CObject::CCoordinateSystem R; R.Grow(X);", "B/Members: final initialiser needs constants"},
        {"final CObject::CCoordinateSystem R; R.RotateZDeg(\"a\");", "B/Members: final initialiser needs constants"},
        {"final CObject::CCoordinateSystem R = \"ab\"; R.RotateXDeg(1);",
         "B/Members: unsupported final initialiser RotateXDeg"},
        {"Unknown u;", "B/Members: unknown type Unknown"},
        {"int x = ;", "B/Members:1: expected an expression near ';'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        EXPECT_EQ(compile_error(one_function("", c.members)), c.message);
    }
}

TEST(CompilerClass, OtherBehaviorsDeclareOnlyFinals) {
    ClassSource s;
    auto& b = s.behavior("B");
    b.references = {"C"};
    s.add_element(b, "F", "int n; n = K; n = E1;", false);
    auto& c = s.behavior("C");
    c.own = false;
    // Faults of a behavior the class only sees are passed over.
    c.members = "enum E { E0, E1 }; final int K = 4; final CObject::CVector V; V.Set(1); int m; Unknown u;";
    s.add_element(c, "Broken", "this does not parse", false);
    s.natives = {{"CObject::CVector", "Set(float)", ""}};
    const vm::VMClass cls = SourceWorld(s).compile();
    EXPECT_EQ(method_code(cls, "B:F()"), "0: op1 16 0; 12: op2 4 =4; 28: op5 0 4 4; 44: op2 4 =1; 60: op5 0 4 4");
    EXPECT_EQ(cls.member_size, 0u);
    // Its final has a slot although no method uses it, and keeps its bytes.
    ASSERT_EQ(cls.finals.size(), 1u);
    EXPECT_EQ(cls.classes.at(cls.finals[0].class_index).name, "CObject::CVector");
    EXPECT_EQ(cls.finals[0].data, std::vector<std::uint8_t>(12, 0));
    // The native that the refused initialiser named before it was refused
    // is still imported.
    ASSERT_EQ(cls.natives.size(), 1u);
    EXPECT_EQ(cls.natives[0].signature, "Set(float)");
}

// ---- name lookup

TEST(CompilerClass, LookupOrder) {
    const char* members = "int m; final CObject::CVector V; final CObject::CVector W;";
    const struct {
        const char* body;
        const char* code;
    } cases[] = {
        // A local hides a member; a local may even be called true.
        {"int m; m = 1;", "0: op1 16 0; 12: op2 4 =1; 28: op5 0 4 4"},
        {"int true; true = 2;", "0: op1 16 0; 12: op2 4 =2; 28: op5 0 4 4"},
        {"int n; n = this;", "0: op1 16 0; 12: op9 4; 20: op5 0 4 4"},
        // Finals have the slots the declarations gave them.
        {"W; V; W;", "0: op1 16 0; 12: op61 0 1; 22: op61 0 0; 32: op61 0 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(function_listing(c.body, members), c.code);
    }
    // ".m" names only methods, even where a local m exists.
    EXPECT_EQ(compile_error(one_function("int m; .m;", members)), "B/F:1: unknown name .m");
}

TEST(CompilerClass, FinalsTakenOverFromOtherBehaviors) {
    ClassSource s = one_function("float f; int n; f = K; n = J; V; V;");
    // Behaviors of the world outside the class.
    auto& other = s.behavior("Other");
    other.own = false;
    other.members = "final float K = 2; final int J = 2.9; final CObject::CText V = \"v\";";
    auto& unrelated = s.behavior("Unrelated");
    unrelated.own = false;
    unrelated.members = "this does not parse K";
    std::vector<std::string> warnings = {"earlier"};
    const vm::VMClass cls = SourceWorld(s).compile(&warnings);
    EXPECT_EQ(first_listing(cls),
              "0: op1 24 0; 12: op2 8 =2f; 28: op5 0 8 4; 44: op2 8 =2; 60: op5 4 8 4; 76: op61 8 0; 86: op61 8 0");
    EXPECT_EQ(warnings, (std::vector<std::string>{"Test: K taken from Scripts/Other", "Test: J taken from Scripts/Other",
                                                  "Test: V taken from Scripts/Other"}));
    // The taken final's class is in the class table.
    ASSERT_EQ(cls.finals.size(), 1u);
    EXPECT_EQ(cls.classes.at(cls.finals[0].class_index).name, "CObject::CText");
    EXPECT_EQ(cls.finals[0].data, testkit::bytes({2, 'v', 0}));
}

}  // namespace

// ---- bounds on hostile source

TEST(CompilerClass, AssignmentsNestedInIndicesAreBounded) {
    // Each level reads its target back, evaluating the inner index again:
    // the code doubles per level until the method is refused.
    std::string body = "int a[]; ";
    std::string e = "0";
    for (int i = 0; i < 40; ++i) e = "++a[" + e + "]";
    body += e + ";";
    const std::vector<ScriptNative> natives = {
        {"CObject::CSingleDimensionPrimitiveArray", "int <ArrayRead>(int)", ""},
        {"CObject::CSingleDimensionPrimitiveArray", "int <ArrayElementPosition>(int)", ""},
    };
    EXPECT_EQ(compile_error(one_function(body, "", natives)), "B/F:1: method too large");
}

// Peak resident memory that compiling the source adds, measured in a child
// process (its peak minus what it had when it started: a forked child starts
// with its parent's resident pages), with the compile error ("" when it
// compiled).
std::pair<std::uint64_t, std::string> compile_in_child(const ClassSource& source) {
    const testkit::SourceWorld world(source);
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0, start_pages = 0;
    statm >> pages >> start_pages;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return {0, "no pipe"};
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        std::string error;
        try {
            world.compile();
        } catch (const vm::pc::CompileError& e) {
            error = e.what();
        }
        const ssize_t written = write(pipe_ends[1], error.data(), error.size());
        _exit(written == ssize_t(error.size()) ? 0 : 1);
    }
    close(pipe_ends[1]);
    std::string error;
    char buffer[256];
    for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) error.append(buffer, std::size_t(n));
    close(pipe_ends[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const std::uint64_t start = start_pages * std::uint64_t(sysconf(_SC_PAGESIZE));
    const std::uint64_t peak = std::uint64_t(usage.ru_maxrss) * 1024;
    return {peak > start ? peak - start : 0, error};
}

// A few KB of source whose every method multiplies its code: each of 40
// methods compiled to about 3 MB, 115 MB for the class (300 MB and more in
// the machine's memory once loaded). The class's output is bounded by a
// multiple of its source, so it is refused long before.
TEST(CompilerClass, OutputGrowsWithTheSourceOnly) {
    std::string e = "i";
    for (int i = 0; i < 15; ++i) e = "a[" + e + "]++";
    ClassSource s;
    auto& b = s.behavior("B");
    for (int m = 0; m < 40; ++m) s.add_element(b, "F" + std::to_string(m), "int a[]; int i; " + e + ";", false);
    s.natives = {
        {"CObject::CSingleDimensionPrimitiveArray", "int <ArrayRead>(int)", ""},
        {"CObject::CSingleDimensionPrimitiveArray", "int <ArrayElementPosition>(int)", ""},
    };
    const auto [grown, error] = compile_in_child(s);
    EXPECT_EQ(error, "B/F0:1: method too large");
    EXPECT_LT(grown, std::uint64_t(32) << 20);
}

TEST(CompilerClass, StatesInheritingThemselvesCompileQuickly) {
    ClassSource s;
    auto& b = s.behavior("B");
    std::string body;
    for (int i = 0; i < 20; ++i) body += "inherit Main; inherit Other; ";
    s.add_element(b, "Main", body, true);
    s.add_element(b, "Other", body, true);
    s.add_element(b, "Main.Hit", "", false, true);
    const vm::VMClass cls = SourceWorld(s).compile();
    // Handles in pre-order: Main 0, Main.Hit 1, Other 2. Other inherits
    // Main's nested handler.
    EXPECT_EQ(testkit::compiled_method(cls, "B:Main()").event_table, (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(testkit::compiled_method(cls, "B:Other()").event_table, (std::vector<std::uint32_t>{1}));
}

TEST(CompilerClass, ElementsOfSeenBehaviors) {
    ClassSource s;
    auto& b = s.behavior("B");
    b.references = {"Other"};
    s.add_element(b, "F", "interface Other o; o.Broken(); o.Fine(2);", false);
    auto& other = s.behavior("Other");
    other.own = false;
    // An unparsable element is still a method without parameters; one whose
    // stored parent lies outside the element list is a top-level method.
    s.add_element(other, "Broken", "param int x; this is no script", false);
    const int fine = s.add_element(other, "Fine", "param int a;", false);
    other.elements[std::size_t(fine)].parent = 99;
    const vm::VMClass cls = SourceWorld(s).compile();
    EXPECT_EQ(method_code(cls, "B:F()"),
              "0: op1 24 0; 12: op5 4 0 4; 28: op37 4 0 8; 44: op5 4 0 4; 60: op2 8 =2; 76: op37 4 1 8");
    ASSERT_EQ(cls.behaviors.size(), 1u);  // only own behaviors have code
}

// A compiled class is a complete payload: written and read back, it is the
// same class (its finals are of classes whose stored size the reader knows).
TEST(CompilerClass, CompiledClassesRoundTripThroughTheirPayload) {
    ClassSource s;
    auto& b = s.behavior("B");
    b.members = "int n; byte b; int a[]; instance CObject::CTimer t; interface B me; CWidget w;"
                "final CObject::CVector V; V.Set(1, 2, 3); final CObject::CText T = \"" + std::string(300, 'x') +
                "\"; final CObject::CCoordinateSystem R;";
    s.natives = {{"CObject::CVector", "Set(float,float,float)", ""}};
    s.add_element(b, "Main", "CWidget local; n = V.x; exSleep(1); Hit();", true);
    s.add_element(b, "Main.Hit", "TRACE(T, R, n);", false, true);
    s.add_element(b, "Hit", "", false, true);
    s.add_element(s.behavior("C"), "F", "param int x; rparam float r; return x / 2.0;", false);
    const vm::VMClass cls = SourceWorld(s).compile();
    EXPECT_EQ(vm::VMClass::parse(cls.write(), cls.behaviors.size()), cls);
}

// An event that no handler takes in a state is dispatched nowhere, not to
// method 0.
TEST(CompilerClass, UnhandledEventsFindNoMethod) {
    ClassSource s;
    auto& b = s.behavior("B");
    s.add_element(b, "Idle", "", true);
    s.add_element(b, "Other", "", true);
    s.add_element(b, "Other.Poke", "", false, true);
    testkit::VmRig rig(SourceWorld(s).compile());
    EXPECT_EQ(rig.cls.resolve_virtual(0, &rig.method("B:Idle()")), nullptr);
    EXPECT_EQ(rig.cls.resolve_virtual(0, &rig.method("B:Other()")), &rig.method("B:OtherPoke()"));
}
