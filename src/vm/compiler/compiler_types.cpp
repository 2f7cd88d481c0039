// The compiler's static types: how declarations, native signatures and
// messages name them, how well an argument fits a native parameter, the
// conversions between numeric kinds, and the initial bytes of native values.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "data/contents.h"
#include "data/float_int.h"
#include "vm/compiler/compiler_state.h"
#include "vm/compiler/native_classes.h"

namespace vm::pc {

// Searches from the right, so nested scopes lose all their qualifiers at once: "CObject::CVector"
// gives "CVector". The result is a view into the caller's characters and lives no longer than they
// do.
std::string_view short_name(std::string_view text) {
    if (text.size() < 2) return text;
    // The condition tests i before decrementing it, so the body sees size - 2 down to 0 and text[i
    // + 1] stays in range. The size check above keeps size() - 1 from wrapping on an empty text.
    for (std::size_t i = text.size() - 1; i-- > 0;) {
        if (text[i] == ':' && text[i + 1] == ':') return text.substr(i + 2);
    }
    return text;
}

std::int32_t convert_opcode(Type::K from, Type::K to) {
    using T = Type;
    // Word and byte are left out on purpose of the reading below: an int passed on as a byte or
    // word gets 0, no instruction, while a float has its own opcodes for both.
    const bool to_integer = to == T::KBool || to == T::KInt || to == T::KDword || to == T::KEnum;
    switch (from) {
    case T::KBool:
    case T::KInt:
    case T::KEnum: return to == T::KFloat ? 72 : 0;
    case T::KDword: return to == T::KFloat ? 73 : 0;
    case T::KWord: return to == T::KFloat ? 74 : to_integer ? 78 : 0;
    case T::KByte: return to == T::KFloat ? 76 : to_integer ? 80 : 0;
    case T::KFloat:
        if (to_integer) return 82;
        if (to == T::KWord) return 93;
        if (to == T::KByte) return 103;
        return 0;
    default: return 0;
    }
}

float to_single(double x) {
    // Doubles at or beyond the midpoint between the largest float and 2^128
    // round to infinity.
    constexpr double kOverflow = 3.4028235677973366e38;
    // C++ leaves the cast undefined for a double outside float's range, so both overflows are
    // answered before it. A NaN fails both comparisons and reaches the cast.
    if (x >= kOverflow) return std::numeric_limits<float>::infinity();
    if (x <= -kOverflow) return -std::numeric_limits<float>::infinity();
    return float(x);
}

// ---- naming types

// The answer names a text of the native table or of the compiler's arena.
// Once every enumeration is declared the answers stand, and are kept.
std::optional<Type> Compiler::type_named(std::string_view text) {
    // An early answer could go stale: "CFoo" reads as a native class until an enumeration CFoo is
    // declared, and as that enumeration afterwards. Nothing is cached before then.
    if (!types_settled) return read_type_name(text);
    const Name name = syntax.intern(text);
    if (auto it = type_names_.find(name); it != type_names_.end()) return it->second;
    // A failed reading is kept too, as an empty optional, so an unknown name is also worked out
    // just once.
    return type_names_.emplace(name, read_type_name(text)).first->second;
}

std::optional<Type> Compiler::read_type_name(std::string_view text) {
    // The order of the tests decides clashes: built-in words come first, then script enumerations,
    // then native classes by short name, then by whole text, and last the spelling rule.
    static const std::map<std::string_view, Type::K> builtin = {
        {"int", Type::KInt},   {"float", Type::KFloat},   {"dword", Type::KDword},
        {"word", Type::KWord}, {"byte", Type::KByte},     {"bool", Type::KBool},
        {"string", Type::KString}, {"char", Type::KByte}, {"short", Type::KWord},
    };
    if (auto it = builtin.find(text); it != builtin.end()) return Type(it->second);
    const Name name = syntax.intern(text);
    if (enums.count(name)) return Type(Type::KEnum, name);
    const std::string_view s = short_name(text);
    if (auto it = api.short_names.find(s); it != api.short_names.end()) return Type(Type::KObject, it->second);
    // Takes the name from the table's key and not from `text`, because a Type holds only a view
    // and the caller's characters may not last.
    if (auto it = api.methods.find(text); it != api.methods.end()) return Type(Type::KObject, it->first);
    // A class the native table does not list is still accepted if its short name starts with C and
    // a capital: "CFoo" passes, "Cfoo" does not. The type keeps the whole interned text, not the
    // short name.
    if (s.size() >= 2 && s[0] == 'C' && s[1] >= 'A' && s[1] <= 'Z') return Type(Type::KObject, name);
    return std::nullopt;
}

Type Compiler::decl_type(const Decl& decl, bool is_array, const std::string& where) {
    // An interface's name is taken as written, without a lookup, and is_array has no effect on it.
    if (decl.is_interface) return Type(Type::KInterface, decl.type);
    const std::optional<Type> t = type_named(decl.type);
    if (!t) throw CompileError(where + ": unknown type " + decl.type);
    if (!is_array) return *t;
    // The array class depends on the element kind: native objects go into the reference array,
    // while numbers, strings and enumerations go into the primitive one. The element's type text
    // travels along in `element`, so an array of int has element "int".
    return Type(Type::KArray,
                t->kind == Type::KObject ? "CObject::CSingleDimensionReferenceArray"
                                         : "CObject::CSingleDimensionPrimitiveArray",
                decl.type);
}

// Native texts repeat endlessly (every argument of every call asks), so
// answers are kept; they depend on the enumerations, which are all declared
// before any code is generated.
Type Compiler::param_type(const std::string& text) {
    auto [at, added] = param_types_at_.try_emplace(&text);
    // `added` is tested first because a fresh entry holds no answer yet. A fresh entry, or one
    // whose saved text differs, takes its answer from the table keyed by text and is then
    // overwritten.
    if (!added && at->second.first == text) return at->second.second;
    auto it = param_types_.find(text);
    if (it == param_types_.end()) it = param_types_.emplace(text, read_param_type(text)).first;
    at->second = {text, it->second};
    return it->second;
}

Type Compiler::read_param_type(const std::string& text) {
    // "char" and "short" are no native parameter types.
    static const std::map<std::string_view, Type::K> builtin = {
        {"int", Type::KInt},   {"float", Type::KFloat}, {"dword", Type::KDword}, {"word", Type::KWord},
        {"byte", Type::KByte}, {"bool", Type::KBool},   {"string", Type::KString},
    };
    if (auto it = builtin.find(text); it != builtin.end()) return Type(it->second);
    // Enumerations win over native classes here as well. Unlike read_type_name, this applies no
    // spelling rule: any other name after "class " becomes an object type, interned so that its
    // view lasts.
    if (text.rfind("class ", 0) == 0) {
        const Name c = syntax.intern(std::string_view(text).substr(6));
        if (enums.count(c)) return Type(Type::KEnum, c);
        auto it = api.short_names.find(c.view());
        return Type(Type::KObject, it != api.short_names.end() ? std::string_view(it->second) : c.view());
    }
    if (text == "BGlobalID") return Type(Type::KGlobalId);
    if (text.rfind("classtype", 0) == 0) return Type(Type::KClassType);
    if (text.rfind("Method(", 0) == 0) return Type(Type::KMethod);
    if (text.rfind("BRef ", 0) == 0) return Type(Type::KInterface, syntax.intern(std::string_view(text).substr(5)));
    if (text == "BInterface") return Type(Type::KInterface);
    // An unrecognised text yields KNone, which fit refuses with -1 and convert_opcode answers with
    // 0.
    return Type();
}

// Writes types in the form read_param_type reads. Objects lose their scope, so "CObject::CVector"
// becomes "class CVector", but enumerations and interfaces keep their whole name. Kinds without a
// spelling, such as arrays and null, give "?".
std::string Compiler::spell(const Type& type) {
    switch (type.kind) {
    case Type::KBool: return "bool";
    case Type::KByte: return "byte";
    case Type::KWord: return "word";
    case Type::KInt: return "int";
    case Type::KDword: return "dword";
    case Type::KFloat: return "float";
    case Type::KString: return "string";
    case Type::KObject: return "class " + std::string(short_name(type.name));
    case Type::KInterface: return "BRef " + std::string(type.name);
    case Type::KEnum: return "class " + std::string(type.name);
    default: return "?";
    }
}

// The index is the name's position in `classes`, so the list and the map must grow together. Names
// are compared whole: a short and a qualified spelling of one class get separate entries.
std::uint32_t Compiler::class_index(std::string_view name) {
    if (auto it = class_positions_.find(name); it != class_positions_.end()) return it->second;
    const auto index = std::uint32_t(classes.size());
    classes.emplace_back(name);
    class_positions_.emplace(std::string(name), index);
    return index;
}

// Walks up the parent table from a, comparing short names, so qualification does not matter and a
// class derives from itself.
bool Compiler::derives(std::string_view a, std::string_view b) {
    const std::string_view y = short_name(b);
    std::string_view x = short_name(a);
    // The parent table has no cycles; the bound only guards against one.
    for (int steps = 0; steps < 64; ++steps) {
        if (x == y) return true;
        const char* parent = native_parent(x);
        if (!parent) return false;
        x = parent;
    }
    return false;
}

// ---- argument scores

int Compiler::fit(const Type& arg, const std::string& param_text) {
    using T = Type;
    // Tested on the raw text because param_type would make this an ordinary object type, and the
    // object case below turns an executor argument away.
    if (param_text == "class CClassExecutorInstance") return arg.kind == T::KExecutor ? 3 : -1;
    const Type p = param_type(param_text);
    const T::K a = arg.kind;
    const bool a_integer = a >= T::KBool && a <= T::KDword;
    // Scores run from 3 for the same type down to 0 for a poor but accepted match; -1 refuses the
    // argument.
    switch (p.kind) {
    case T::KBool:
    case T::KByte:
    case T::KWord:
    case T::KInt:
    case T::KDword:
        if (a == p.kind) return 3;
        // Losing the fraction is allowed but ranks lowest: a float scores 0 for an int parameter,
        // while an int scores 1 for a float parameter.
        if (a == T::KFloat) return 0;
        if (a == T::KObject) return arg.name.find("::") != std::string::npos ? -1 : 2;
        if (a_integer || a == T::KEnum || a == T::KNull) return 2;
        return -1;
    case T::KFloat:
        if (a == T::KFloat) return 3;
        if (a_integer || a == T::KEnum) return 1;
        return -1;
    case T::KString:
        if (a == T::KString) return 3;
        // An object reaches a string through a native named "Conversion" that takes no arguments;
        // coerce emits that call.
        if (a == T::KObject && !candidates(arg.name, "Conversion", 0).empty()) return 1;
        return -1;
    case T::KObject: {
        if (a == T::KNull) return 2;
        const std::string_view ps = short_name(p.name);
        if (a == T::KClassType) return ps == "CObjectFactory" || ps == "CClass" ? 3 : 1;
        if (a == T::KInterface) return 0;
        if (a != T::KObject) return -1;
        const std::string_view as = short_name(arg.name);
        // The order matters from here on, since the first rule that holds sets the score: same
        // class, derived class, a parameter general enough for any object, then the downcasts.
        // Unrelated classes still score 0, not -1.
        if (as == ps) return 3;
        if (derives(arg.name, p.name)) return 2;
        if (ps == "CReferenceTarget" || ps == "CObject") return 2;
        if (as == "CObject") return 1;
        if (derives(p.name, arg.name)) return 1;
        return 0;
    }
    case T::KInterface: return a == T::KInterface || a == T::KNull ? 2 : -1;
    case T::KEnum:
        if (a == T::KEnum) return arg.name == p.name ? 3 : 2;
        return a_integer ? 2 : -1;
    case T::KMethod:
    case T::KClassType:
    case T::KGlobalId: return a == p.kind ? 3 : -1;
    default: return -1;
    }
}

// ---- conversions

void Compiler::coerce(Type arg, const std::string& param_text, std::int32_t reg) {
    const Type p = param_type(param_text);
    const bool p_simple = (p.kind >= Type::KBool && p.kind <= Type::KString) || p.kind == Type::KEnum;
    if (arg.kind == Type::KObject) {
        if (!p_simple) return;
        // Takes the first conversion whose result kind equals the parameter's. Setting arg to p
        // afterwards makes the convert call below see equal kinds and emit nothing more.
        for (const Sig* c : candidates(arg.name, "Conversion", 0)) {
            if (param_type(c->ret).kind != p.kind) continue;
            current->code.op(30, import_of(arg.name, c), std::uint32_t(reg));
            arg = p;
            break;
        }
    }
    if (is_scalar(arg.kind) || is_scalar(p.kind)) convert(arg.kind, p.kind, reg);
}

void Compiler::convert(Type::K from, Type::K to, std::int32_t reg) {
    const std::int32_t opcode = convert_opcode(from, to);
    if (!opcode) return;
    Code& code = current->code;
    // A constant just loaded is converted here, as the instruction would
    // convert it, bit for bit.
    if (const std::optional<std::uint64_t> at = code.constant_at_end(std::uint32_t(reg))) {
        const std::uint32_t k = code.word_at(*at);
        std::optional<std::uint32_t> converted;
        // The same word reads differently by opcode: 0xFFFFFFFF becomes -1.0 under 72, which is
        // signed, and 4294967296.0 under 73, which is not. An int 1 becomes the bits 0x3F800000.
        if (opcode == 72) converted = std::bit_cast<std::uint32_t>(float(std::int32_t(k)));
        if (opcode == 73) converted = std::bit_cast<std::uint32_t>(float(k));
        if (opcode == 82) converted = std::uint32_t(qb::truncate_to_int32(std::bit_cast<float>(k)));
        if (converted) {
            // Overwriting the word in place adds no code, so positions already recorded stay
            // valid. Opcodes other than these three leave `converted` empty and are emitted as
            // instructions below.
            code.put_word(*at, *converted);
            return;
        }
    }
    code.op(opcode, std::uint32_t(reg));
}

Type Compiler::field_type(std::string_view cls, std::string_view field) {
    static const char* const kFloatFields[] = {"m_Damage",         "m_StunDamage",          "m_EnergyDamage",
                                               "m_RecoveryTime",   "m_MomentumAdjustAmount", "m_DiminishDamage",
                                               "m_RetainDamage"};
    // The class is matched by its short spelling here, while default_instance below matches
    // qualified names. Every field of a vector is a float; elsewhere only the listed names are,
    // and any other field counts as int.
    if (cls == "CVector") return Type(Type::KFloat);
    for (const char* f : kFloatFields)
        if (field == f) return Type(Type::KFloat);
    return Type(Type::KInt);
}

// ---- initial bytes of native values

std::vector<std::uint8_t> Compiler::default_instance(std::string_view cls) {
    if (cls == "CObject::CCoordinateSystem") {
        // Three unit axes, the identity orientation, copied as raw floats into 36 bytes in the
        // byte order of the machine running the compiler.
        const float axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::vector<std::uint8_t> out(sizeof axes);
        std::memcpy(out.data(), axes, sizeof axes);
        return out;
    }
    if (cls == "CObject::CVector") return std::vector<std::uint8_t>(12, 0);
    if (cls == "CObject::CColorRGBA") return std::vector<std::uint8_t>(16, 0);
    // Empty means that no initial bytes are defined here for the class.
    return {};
}

std::vector<std::uint8_t> Compiler::string_instance(std::string_view cls, std::string_view text) {
    // The length counts the closing zero byte: "abc" gives 4, followed by three characters and the
    // zero.
    const std::uint32_t n = std::uint32_t(text.size() + 1);
    qb::ContentsWriter out;
    // A text's head is the squeezed length that the readers of final
    // instances read, for long texts too.
    if (cls == "CObject::CText") {
        out.squeezed(n);
    } else {
        out.u32(n);
    }
    out.data.insert(out.data.end(), text.begin(), text.end());
    out.data.push_back(0);
    // `out.data` is a member, not a local variable, so a plain return would copy the bytes; the
    // move hands them over.
    return std::move(out.data);
}

}  // namespace vm::pc
