// The compiler's type rules, native candidates and constant folding, asked
// of a compiler over a native table made by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "testkit/expect.h"
#include "testkit/memory_world.h"
#include "testkit/script_class.h"
#include "vm/compiler/code_buffer.h"
#include "vm/compiler/compiler_state.h"
#include "vm/compiler/pcode_parser.h"

namespace {

using vm::pc::Compiler;
using vm::pc::NativeApi;
using vm::pc::Type;

// Builds the native table by hand from signature texts, cut by make_sig. The order within a class
// matters, since equal fits go to the earlier signature and CText's int Conversion is looked at
// before its string one. emplace keeps the first class seen for a short name. CVector is given no
// signatures, so it gets a short name but no entry in methods.
NativeApi sample_api() {
    NativeApi api;
    auto add = [&](const std::string& cls, std::vector<std::string> sigs) {
        for (const auto& s : sigs) api.methods[cls].push_back(vm::pc::make_sig(s));
        api.short_names.emplace(std::string(vm::pc::short_class_name(cls)), cls);
    };
    add("CObject::CObject", {"Foo(float)"});
    add("CObject::CActor", {"Foo(int,int)", "string Name()"});
    add("CObject::CCreature", {"Foo(int)", "Bar(int)", "Bar(float)", "Baz(class CActor)", "Baz(int)"});
    add("CObject::CText", {"int Conversion()", "string Conversion()"});
    add("CObject::CVector", {});
    return api;
}

// Members are constructed in the order written, so the world and the native table exist before the
// compiler that is built from them. Each test gets a fresh fixture, so imports, enums and members
// set by one test don't reach another.
class CompilerUnit : public ::testing::Test {
protected:
    testkit::MemoryWorld world{{}};
    NativeApi api = sample_api();
    Compiler c{*world, api, qb::ObjectRef{}};

    // The first expression of `text` (an expression statement), its names
    // interned with the compiler's.
    const vm::pc::Expr& expr(const std::string& text) { return *vm::pc::parse(text + ";", "T", c.syntax).at(0)->expr; }
    // Interns through the compiler's own syntax object, so that a key a test puts into c.enums,
    // c.members or c.enum_values is the same name the parser yields for that text.
    vm::pc::Name name(std::string_view text) { return c.syntax.intern(text); }
};

TEST_F(CompilerUnit, TypeNames) {
    // EMode has to be registered first: a plain word that is no known enum, such as Thing below,
    // names no type.
    c.enums[name("EMode")] = {};
    const struct {
        const char* text;
        Type::K kind;
        const char* name;
    } cases[] = {
        {"char", Type::KByte, ""},
        {"short", Type::KWord, ""},
        {"EMode", Type::KEnum, "EMode"},
        {"CCreature", Type::KObject, "CObject::CCreature"},
        {"Prefix::CCreature", Type::KObject, "CObject::CCreature"},  // by its short name
        {"CUnknownThing", Type::KObject, "CUnknownThing"},
        {"A::CXy", Type::KObject, "A::CXy"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        const std::optional<Type> t = c.type_named(k.text);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->kind, k.kind);
        EXPECT_EQ(t->name, k.name);
    }
    // Unknown names such as CUnknownThing pass as classes, but these don't: Cthing has a small
    // letter after the C, C stands alone, and Thing lacks the C.
    for (const char* none : {"Cthing", "C", "Thing", "void"}) EXPECT_FALSE(c.type_named(none)) << none;
}

TEST_F(CompilerUnit, ParamTypesAndSpelling) {
    // char and short are types to type_named (KByte and KWord), but as parameter texts of a native
    // they give KNone.
    EXPECT_EQ(c.param_type("char").kind, Type::KNone);
    EXPECT_EQ(c.param_type("short").kind, Type::KNone);
    EXPECT_EQ(c.param_type("class CText").name, "CObject::CText");
    EXPECT_EQ(c.param_type("class Elsewhere::CText").name, "Elsewhere::CText");  // looked up whole
    EXPECT_EQ(c.param_type("BGlobalID").kind, Type::KGlobalId);
    EXPECT_EQ(c.param_type("classtype CObject").kind, Type::KClassType);
    EXPECT_EQ(c.param_type("Method(int)").kind, Type::KMethod);
    EXPECT_EQ(c.param_type("BRef Walker").name, "Walker");
    EXPECT_EQ(c.param_type("BInterface").kind, Type::KInterface);

    // Spelling goes back to the form used in signatures: the CObject:: prefix is dropped, enums
    // are written like classes, and a kind with no such form, here an array, gives "?".
    EXPECT_EQ(Compiler::spell(Type(Type::KObject, "CObject::CVector")), "class CVector");
    EXPECT_EQ(Compiler::spell(Type(Type::KInterface, "Walker")), "BRef Walker");
    EXPECT_EQ(Compiler::spell(Type(Type::KEnum, "EMode")), "class EMode");
    EXPECT_EQ(Compiler::spell(Type(Type::KArray, "x", "int")), "?");
    EXPECT_EQ(vm::pc::short_name("A::B::C"), "C");
    // The short name is what follows the last "::", which may be nothing; a single colon is no
    // separator.
    EXPECT_EQ(vm::pc::short_name("A::"), "");
    EXPECT_EQ(vm::pc::short_name(":"), ":");
}

// A higher score is a better fit and -1 rules the parameter out. 0 is still a fit, which is why a
// float can be passed to an int parameter when nothing better exists.
TEST_F(CompilerUnit, Fit) {
    const Type i(Type::KInt), f(Type::KFloat), e(Type::KEnum, "E"), n(Type::KNull);
    EXPECT_EQ(c.fit(i, "float"), 1);
    EXPECT_EQ(c.fit(f, "int"), 0);
    EXPECT_EQ(c.fit(e, "int"), 2);
    EXPECT_EQ(c.fit(n, "int"), 2);
    // CActor is in the native table and has no Conversion, so it can't become an int, while
    // CLocal, which the table doesn't know, is accepted with 2.
    EXPECT_EQ(c.fit(Type(Type::KObject, "CObject::CActor"), "int"), -1);
    EXPECT_EQ(c.fit(Type(Type::KObject, "CLocal"), "int"), 2);
    EXPECT_EQ(c.fit(i, "char"), -1);
    EXPECT_EQ(c.fit(Type(Type::KObject, "CObject::CText"), "string"), 1);  // it has a Conversion
    EXPECT_EQ(c.fit(Type(Type::KObject, "CObject::CVector"), "string"), -1);
    // Objects: same class 3, derived 2, base-class parameters 2, unrelated 0.
    EXPECT_EQ(c.fit(Type(Type::KObject, "CObject::CCreature"), "class CCreature"), 3);
    EXPECT_EQ(c.fit(Type(Type::KObject, "CObject::CCreature"), "class CActor"), 2);
    EXPECT_EQ(c.fit(Type(Type::KObject, "CObject::CTimer"), "class CObject"), 2);
    // A base object given where a derived class is wanted scores 1, below the derived-to-base case
    // but above unrelated classes.
    EXPECT_EQ(c.fit(Type(Type::KObject, "CObject::CActor"), "class CCreature"), 1);
    EXPECT_EQ(c.fit(Type(Type::KObject, "CObject::CVector"), "class CTimer"), 0);
    EXPECT_EQ(c.fit(Type(Type::KClassType), "class CClass"), 3);
    EXPECT_EQ(c.fit(Type(Type::KExecutor), "class CClassExecutorInstance"), 3);
    EXPECT_EQ(c.fit(i, "class CClassExecutorInstance"), -1);
    EXPECT_EQ(c.fit(Type(Type::KInterface, "A"), "BRef B"), 2);
}

TEST_F(CompilerUnit, Conversions) {
    using vm::Op;
    using vm::pc::convert_opcode;
    EXPECT_EQ(convert_opcode(Type::KInt, Type::KFloat), int(Op::FloatFromInt));
    EXPECT_EQ(convert_opcode(Type::KDword, Type::KFloat), int(Op::FloatFromUnsigned));
    // An enum target takes the same opcode as an integer one, and the word below has its own
    // 16-bit form.
    EXPECT_EQ(convert_opcode(Type::KFloat, Type::KEnum), int(Op::IntFromFloat));
    EXPECT_EQ(convert_opcode(Type::KFloat, Type::KWord), int(Op::Int16FromFloat));
    EXPECT_EQ(convert_opcode(Type::KByte, Type::KDword), int(Op::Widen8));
    // No conversion: 0.
    EXPECT_EQ(convert_opcode(Type::KByte, Type::KWord), 0);
    // The result 0 stands both for pairs that need no opcode and for pairs that have none, so a
    // caller can't tell the two apart from it.
    EXPECT_EQ(convert_opcode(Type::KInt, Type::KByte), 0);
    EXPECT_EQ(convert_opcode(Type::KString, Type::KFloat), 0);
}

// An object passed to a scalar parameter goes through the first of its
// class's "Conversion" natives whose result has the parameter's kind; when
// none has, the register is passed as it is.
TEST_F(CompilerUnit, CoerceThroughConversionNatives) {
    const vm::pc::MethodDecl decl;
    vm::pc::MethodState method(decl, 0);
    // coerce appends its code to the current method, so one must be set before the first call.
    c.current = &method;
    const Type text(Type::KObject, "CObject::CText");
    c.coerce(text, "string", 8);         // the second Conversion
    c.coerce(text, "int", 12);           // the first
    c.coerce(text, "float", 16);         // none returns a float, and no int to float follows
    c.coerce(text, "class CActor", 20);  // an object parameter takes the object
    c.coerce(Type(Type::KObject, "CObject::CVector"), "int", 24);
    c.coerce(Type(Type::KEnum, "E"), "float", 28);
    // The method state is a local that dies before the fixture's compiler does, so the pointer is
    // cleared here and not left dangling.
    c.current = nullptr;
    // Six calls leave three instructions. The string Conversion is second in its class but
    // imported first, so it gets import 0 and the int one gets import 1; the last operands 8, 12
    // and 28 are the registers passed in. The calls for registers 16, 20 and 24 emit nothing.
    EXPECT_EQ(testkit::listing(method.code.bytes()), "0: op30 0 8; 12: op30 1 12; 24: op72 28");
    ASSERT_EQ(c.result.natives.size(), 2u);
    EXPECT_EQ(c.result.natives[0].signature, "string Conversion()");
    EXPECT_EQ(c.classes.at(c.result.natives[0].class_index), "CObject::CText");
}

TEST_F(CompilerUnit, InitialBytes) {
    // 36 bytes agree with a layout of three vectors of 12 bytes each. CTimer has no default bytes,
    // which shows as an empty result and not as an error.
    EXPECT_EQ(Compiler::default_instance("CObject::CCoordinateSystem").size(), 36u);
    EXPECT_TRUE(Compiler::default_instance("CObject::CTimer").empty());
    const std::vector<std::uint8_t> text = Compiler::string_instance("CObject::CText", std::string(126, 'a'));
    // The length counts one byte more than the text: 126 + 1 = 127 = 0x7F. With the length byte
    // itself the instance takes 1 + 127 = 128 bytes.
    EXPECT_EQ(text.front(), 0x7F);
    EXPECT_EQ(text.size(), 128u);
    // Long texts take the squeezed form: 254 and a 16-bit length past 253.
    const std::vector<std::uint8_t> long_text = Compiler::string_instance("CObject::CText", std::string(300, 'a'));
    // 300 characters count as 301 = 0x012D, stored low byte first after the marker 254.
    EXPECT_EQ(std::vector<std::uint8_t>(long_text.begin(), long_text.begin() + 3),
              (std::vector<std::uint8_t>{254, 0x2D, 0x01}));
}

TEST_F(CompilerUnit, Candidates) {
    // The nearest class with any native of the name and count wins: the
    // creature's Foo(int), never the actor's or the object's.
    auto foo = c.candidates("CObject::CCreature", "Foo", 1);
    ASSERT_EQ(foo.size(), 1u);
    EXPECT_EQ(foo[0]->text, "Foo(int)");
    // CObject has a Foo(float) that would match the argument exactly, but the search stops at
    // CCreature, whose Foo(int) takes a float with fit 0.
    EXPECT_EQ(c.find_intrinsic_typed("CCreature", "Foo", {Type(Type::KFloat)})->text, "Foo(int)");
    // A parent's native serves a class with none of that count.
    EXPECT_EQ(c.find_intrinsic("CObject::CCreature", "Foo", 2)->text, "Foo(int,int)");
    // owner_of gives the class that declares the signature, not the one the search began at;
    // imports are recorded under that owner.
    EXPECT_EQ(c.owner_of("CCreature", c.find_intrinsic("CCreature", "Foo", 2)), "CObject::CActor");
    EXPECT_EQ(c.owner_of("CCreature", c.find_intrinsic("CCreature", "Name", 0)), "CObject::CActor");
    // Best fit, ties to the earlier; an unfit parameter never wins.
    EXPECT_EQ(c.find_intrinsic_typed("CCreature", "Bar", {Type(Type::KFloat)})->text, "Bar(float)");
    EXPECT_EQ(c.find_intrinsic_typed("CCreature", "Bar", {Type(Type::KInt)})->text, "Bar(int)");
    // A string fits neither int nor float, so both candidates drop out and the result is null.
    EXPECT_EQ(c.find_intrinsic_typed("CCreature", "Bar", {Type(Type::KString)}), nullptr);
    // The creature fits its base class CActor with 2, while an object without a Conversion doesn't
    // fit an int at all.
    EXPECT_EQ(c.find_intrinsic_typed("CCreature", "Baz", {Type(Type::KObject, "CObject::CCreature")})->text,
              "Baz(class CActor)");
}

TEST_F(CompilerUnit, ImportTable) {
    const vm::pc::Sig* foo = c.find_intrinsic("CCreature", "Foo", 2);
    // The import is filed under CActor, where the search found the signature, although CCreature
    // was asked for. That is why the next call gets the same index.
    EXPECT_EQ(c.import_of("CCreature", foo), 0u);
    EXPECT_EQ(c.intrinsic("CObject::CActor", "Foo(int,int)"), 0u);  // the same owner and text
    // The owner and text are taken as given: sample_api has no Foo(int,int) on CCreature, yet the
    // pair gets an entry of its own.
    EXPECT_EQ(c.intrinsic("CObject::CCreature", "Foo(int,int)"), 1u);  // another owner
    ASSERT_EQ(c.result.natives.size(), 2u);
    // Classes are listed in the order of their first import, and class_index points into this
    // list.
    EXPECT_EQ(c.classes, (std::vector<std::string>{"CObject::CActor", "CObject::CCreature"}));
    EXPECT_EQ(c.result.natives[1].class_index, 1u);
}

// Sets up one member, which must not fold because its value isn't a constant, and one enum value,
// Red = 4, which must.
TEST_F(CompilerUnit, Folding) {
    c.members[name("m")] = {};
    c.enum_values[name("Red")] = {name("EColor"), 4};
    // The number before the colon is the numeric value of Type::K. Division by zero folds to 0 in
    // both integer and float form. A shift count is taken modulo 64, so 1 << 65 is 1 << 1 = 2. Red
    // + 1 keeps the enum's kind and gives 4 + 1 = 5. A comma expression has the value of its last
    // part.
    const struct {
        const char* text;
        const char* value;  // kind:value, or "none"
    } cases[] = {
        {"7 / 2", "5:3"},
        {"7 / 2.0", "7:3.5"},
        {"1 / 0", "5:0"},
        {"1.0 / 0", "7:0"},
        {"1 << 65", "5:2"},
        {"!2.5", "none"},
        {"~1", "none"},
        {"!0", "5:1"},
        {"!7", "5:0"},
        {"true + 1", "2:2"},
        {"(float) 3", "7:3"},
        {"(int) 2.9", "5:2"},
        {"(int) -2.9", "5:-2"},
        {"(int) \"7\"", "5:0"},
        {"(int) 1e30", "5:9223372036854775807"},  // saturates
        {"(int) -1e30", "5:-9223372036854775808"},
        {"9223372036854775807 + 1", "5:-9223372036854775808"},  // wraps
        {"(0 - 9223372036854775807 - 1) / -1", "5:-9223372036854775808"},
        {"Red + 1", "12:5"},
        {"m", "none"},
        {"cgroupForce", "6:1024"},
        {"CPilot::raceAlien", "6:1"},
        {"7 % 2", "none"},
        {"(1, 2)", "5:2"},
        {"\"a\" + 1", "none"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        const std::optional<vm::pc::Value> v = c.fold(expr(k.text), nullptr);
        if (std::string(k.value) == "none") {
            EXPECT_FALSE(v);
            continue;
        }
        ASSERT_TRUE(v);
        std::string got = std::to_string(int(v->type.kind)) + ":";
        // Floats go through a stream because std::to_string would print 3.5 as 3.500000; the
        // stream also writes 3.0 as plain 3.
        if (v->type.kind == Type::KFloat) {
            std::ostringstream s;
            s << v->fval;
            got += s.str();
        } else {
            got += std::to_string(v->ival);
        }
        EXPECT_EQ(got, k.value);
    }
}

}  // namespace

namespace {

// The expected text with a zero inside is built with an explicit length, as a plain literal would
// end at that zero.
TEST(CompilerText, TrailingZerosAreDropped) {
    const struct {
        std::vector<std::uint8_t> block;
        std::string text;
    } cases[] = {
        {testkit::bytes({'a', 'b', 'c', 0, 0, 0}), "abc"},
        {testkit::bytes({0, 0}), ""},
        {{}, ""},
        // Only the zeros at the end go.
        {testkit::bytes({'a', 0, 'b', 0}), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        qb::ContentsWriter out;
        out.block(c.block);
        qb::Contents in{std::move(out.data), 0};
        EXPECT_EQ(Compiler::text(in), c.text);
        // The dropped zeros are still read from the input, so whatever follows the block would
        // start at the right byte.
        EXPECT_TRUE(in.at_end());
    }
}

// 0xFFFF is the largest value that fits. One more, 65536, would be cut to 0 if only its low 16
// bits were written, so it raises a CompileError instead.
TEST(CodeBuffer, SixteenBitOperandsNeverWrap) {
    vm::pc::Code code;
    code.u16(0xFFFF);
    EXPECT_EQ(code.bytes(), (std::vector<std::uint8_t>{0xFF, 0xFF}));
    testkit::expect_error<vm::pc::CompileError>([&] { code.u16(0x10000); },
                                                "value 65536 does not fit a 16-bit operand");
}

}  // namespace
