#pragma once
// The compiler's own records: static types, compile-time values, and what the
// declaration passes learn about names, members, methods and behaviors. All
// of it is private to the compiler; nothing outside vm/compiler sees it.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/scene.h"
#include "vm/compiler/pcode.h"
#include "vm/compiler/pcode_ast.h"

namespace vm::pc {

struct Type {
    // The kind numbers are part of the design: messages, tags and tables
    // refer to them.
    enum K : std::int32_t {
        KNone = 0,       // nothing known: a native text that names nothing
        KVoid = 1,       // the result of a call that returns nothing
        KBool = 2,
        KByte = 3,       // also "char"
        KWord = 4,       // also "short"
        KInt = 5,
        KDword = 6,
        KFloat = 7,
        KString = 8,
        KObject = 9,     // name: the native class
        KArray = 10,     // name: the native array class; element: the element type text
        KInterface = 11, // name: the behavior
        KEnum = 12,      // name: the script enumeration
        KMethod = 13,
        KClassType = 14,
        KGlobalId = 15,
        KNull = 16,
        KExecutor = 17,
    };

    // Texts that outlive the compilation or live in its arena: the native
    // table's, the syntax trees', or interned by the compiler.
    K kind = KNone;
    std::string_view name;
    std::string_view element;

    Type() = default;
    explicit Type(K kind, std::string_view name = {}, std::string_view element = {})
        : kind(kind), name(name), element(element) {}
};

// Bool to float and enumerations: the kinds that numbers convert between.
inline bool is_scalar(Type::K k) { return (k >= Type::KBool && k <= Type::KFloat) || k == Type::KEnum; }

// A compile-time value: a constant or a folded expression.
struct Value {
    Type type;
    std::int64_t ival = 0;  // integer kinds; bool as 0 or 1
    double fval = 0;        // KFloat
    std::string_view sval;  // KString, a literal's text
};

// One name of the method being compiled.
struct Local {
    Type type;
    std::int32_t slot = 0;  // a register, or the instance-table index when `instance`
    bool is_const = false;  // a constant: `value` holds it and no code reads the register
    Value value;
    bool instance = false;
};

// One member variable of the class's instances.
struct Member {
    Name name;
    Type type;
    std::uint32_t offset = 0;  // in the member area; for a local-class instance its instance index
    bool interface = false;
    bool handle = false;
    bool instance = false;  // a local-class instance: no bytes in the member area
};

// Where a name's value lives: the answer of name lookup.
struct Place {
    enum Kind : std::int32_t { kNone = 0, kLocal, kMember, kGlobal, kFinal, kConstant, kMethod, kThis };

    Kind kind = kNone;
    Type type;
    std::int32_t index = 0;
    const Member* member = nullptr;
    Value value;
    std::int32_t method = -1;
    bool instance = false;
};

// One script method of the class's own behaviors.
struct MethodDecl {
    std::uint64_t behavior = 0;
    std::uint64_t element_index = 0;
    std::string name;
    std::string scope;       // the enclosing methods' names joined with "."
    std::string signature;   // "int Name(int,class CVector)"
    std::string full_name;   // behavior name, ":", scope, signature
    bool is_state = false;
    bool is_nested = false;
    bool is_handler = false;
    std::int32_t enclosing = -1;
    std::vector<Type> params;
    Type ret;
    std::vector<Name> param_names;
    std::int32_t handle = 0;
    std::int32_t event = -1;
    // The body's statements while the method is compiled, empty otherwise:
    // its tree is made again from the text then, in an arena of its own,
    // since the trees of a whole class at once take many times its source.
    std::vector<Stmt*> body;
    // What the passes before compilation read of the body, gathered when
    // it was declared: the type texts that may name local classes, in the
    // order the scan meets them, and the states its inherit statements name.
    std::vector<Name> local_class_texts;
    std::vector<std::string> inherits;
};

// One behavior the class sees, with the signatures of its compiled elements.
struct BehaviorInfo {
    qb::ObjectRef ref;
    qb::PCode pcode;
    std::vector<std::string> global_names;
    std::vector<std::pair<std::uint64_t, std::string>> elements;  // element index, signature
    std::vector<std::vector<Type>> param_types;
    std::vector<Type> result_types;
    std::vector<bool> state_flags;
};

// A final instance: a constant native value that the host builds on first use.
struct FinalInst {
    std::string name;  // its class
    std::vector<std::uint8_t> bytes;
    std::int32_t index = -1;  // its slot; -1 until the first use gives it one
    std::vector<std::string> texts;  // natives its initialiser uses, while it has no slot
};

// The text after the last "::"; the whole text when it has none.
std::string_view short_name(std::string_view text);

// The one conversion instruction between two kinds, or 0 when none is needed.
std::int32_t convert_opcode(Type::K from, Type::K to);

// Double to single precision with overflow to infinity spelled out.
float to_single(double x);

}  // namespace vm::pc
