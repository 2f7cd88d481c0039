#pragma once
// The whole state of one class compilation, and the operations that work on
// it. One Compiler lives for one call of vm::compile_class; its operations
// are spread over the compiler_*.cpp files by topic:
//   compiler.cpp          the driver, source labels and errors
//   compiler_decls.cpp    member, global, final and method declarations
//   compiler_types.cpp    type names, scores, conversions, initial bytes
//   compiler_natives.cpp  native candidates and the import table
//   compiler_lookup.cpp   name lookup
//   compiler_expr.cpp     expressions, loads and stores
//   compiler_calls.cpp    calls
//   compiler_assign.cpp   assignments and increments
//   compiler_method.cpp   method compilation and event tables
//   compiler_stmt.cpp     statements
//   compiler_fold.cpp     constant folding, hoisting, the local-class scan
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "data/scene.h"
#include "vm/compiler/code_buffer.h"
#include "vm/compiler/compile_error.h"
#include "vm/compiler/compiler_types.h"
#include "vm/compiler/native_api.h"
#include "vm/vmcode.h"

namespace vm::pc {

// An event table entry for an event that no handler takes in that state. It
// lies past every method table, so the machine looks further (nested and
// class handlers) instead of calling method 0.
inline constexpr std::uint32_t kNoHandler = 0xFFFFFFFF;

// The most code one method may have. A target that is read back after an
// assignment is evaluated again, so an assignment nested in the index of
// another doubles the code with each level; source written that way is
// refused here instead of growing without bound. Real methods are a few
// kilobytes.
inline constexpr std::uint64_t kMaxMethodCode = 4 << 20;

// The most output (code and event tables) a whole class may have: a floor,
// and a fixed multiple of the p-code it is compiled from. Real classes stay
// far below (about a tenth of the multiple); hostile source that multiplies
// its code many times over in every method is refused before the
// compilation's memory outgrows its input by more than this.
inline constexpr std::uint64_t kOutputFloor = 1 << 20;
inline constexpr std::uint64_t kOutputPerSourceByte = 64;

// Tables keyed by texts, looked up by any text without a copy.
template <class T>
using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

// The compile state of the method being compiled.
// The type texts of statements where local classes may hide (declarations
// and casts), in the order the local-class scan meets them.
std::vector<Name> local_class_texts(StmtList stmts);

struct MethodState {
    const MethodDecl& decl;
    std::int32_t index;  // of decl in the compiler's methods
    Code code;
    NameMap<Local> locals;
    std::int32_t top = 0;   // first temporary register once hoisting is done
    std::int32_t high = 0;  // one past the highest register used
    std::vector<ClassInstance> instances;
    std::vector<CompiledMethod::InterfaceSlot> interfaces;
    std::vector<PatchList> breaks;
    std::vector<PatchList> continues;
    std::string where;
    std::int32_t instance_count = 0;
    // Static types already worked out by dry runs, by node.
    std::unordered_map<const Expr*, Type> types;

    MethodState(const MethodDecl& decl, std::int32_t index) : decl(decl), index(index) {}
};

class Compiler {
public:
    Compiler(const qb::World& world, const NativeApi& api, const qb::ObjectRef& object);
    Compiler(const Compiler&) = delete;
    Compiler& operator=(const Compiler&) = delete;

    // ---- the driver (compiler.cpp)
    VMClass compile();
    static std::string text(qb::Contents& in);
    std::string where(std::uint64_t behavior, const std::string& text) const;
    [[noreturn]] void fail(const Expr& expr, const std::string& message) const;
    const std::string& behavior_name(std::uint64_t b) const { return behaviors[b].info().name; }
    // The index of the first visible behavior named so, or -1.
    std::int32_t behavior_index(std::string_view name) const;

    // ---- declarations (compiler_decls.cpp)
    void declarations(std::uint64_t b, bool own);
    void declare_methods();

    // ---- types (compiler_types.cpp)
    std::optional<Type> type_named(std::string_view text);
    std::optional<Type> read_type_name(std::string_view text);
    Type decl_type(const Decl& decl, bool is_array, const std::string& where);
    Type param_type(const std::string& text);
    Type read_param_type(const std::string& text);
    static std::string spell(const Type& type);
    std::uint32_t class_index(std::string_view name);
    static bool derives(std::string_view a, std::string_view b);
    int fit(const Type& arg, const std::string& param_text);
    void coerce(Type arg, const std::string& param_text, std::int32_t reg);
    void convert(Type::K from, Type::K to, std::int32_t reg);
    static Type field_type(std::string_view cls, std::string_view field);
    static std::vector<std::uint8_t> default_instance(std::string_view cls);
    static std::vector<std::uint8_t> string_instance(std::string_view cls, std::string_view text);

    // ---- native candidates (compiler_natives.cpp)
    const std::vector<const Sig*>& candidates(std::string_view cls, std::string_view name, std::size_t count);
    const Sig* find_intrinsic(std::string_view cls, std::string_view name, std::size_t count);
    const Sig* find_intrinsic_typed(std::string_view cls, std::string_view name, const std::vector<Type>& args);
    std::string_view owner_of(std::string_view cls, const Sig* sig) const;
    std::uint32_t intrinsic(std::string_view owner, const std::string& text);
    // The import index of a native chosen on cls: intrinsic(owner_of(cls, sig), text).
    std::uint32_t import_of(std::string_view cls, const Sig* sig) { return intrinsic(owner_of(cls, sig), sig->text); }

    // ---- name lookup (compiler_lookup.cpp)
    Place lookup(Name name);
    std::int32_t method_path(const Expr& callee);

    // ---- expressions (compiler_expr.cpp)
    Type gen(const Expr& expr, std::int32_t r);
    Type binary(const Expr& expr, std::int32_t r);
    struct BinOp {
        std::int32_t opcode = -1;
        bool negate = false;  // the opcode answers the opposite question: follow with 115
    };
    static BinOp binop(std::string_view op, const Type& type);
    void constant(const Value& value, std::int32_t r);
    Type load(const Place& place, std::int32_t r, const Expr& expr);
    void store(const Place& place, const Type& value_type, std::int32_t r, const Expr& expr);
    void condition(const Expr& expr, std::int32_t r);
    void expr_stmt(const Expr& expr);
    // An expression evaluated for its effect alone, with scratch from base up.
    void effect(const Expr& expr, std::int32_t base);

    // ---- calls (compiler_calls.cpp)
    Type call(const Expr& expr, std::int32_t r);
    Type builtin(const Expr& expr, Name name, std::int32_t r, bool& handled);
    Type call_script(std::int32_t method, const Expr& expr, std::int32_t r, bool direct);
    Type call_intrinsic(std::string_view cls, const Expr& expr, std::string_view name, std::int32_t r);
    void pack_native_args(const std::vector<std::string>& params, std::int32_t d);
    void args_to(std::span<Expr* const> args, const std::vector<std::string>& params, std::int32_t d,
                 bool state);
    Type arg_type(const Expr& expr);
    std::optional<Type> plain_type(const Expr& expr) const;

    // ---- assignments (compiler_assign.cpp)
    void assign(const Expr& target, std::string_view op, const Expr& value, std::int32_t base);
    void incdec(const Expr& target, bool increment, std::int32_t base);

    // ---- methods (compiler_method.cpp)
    void compile_method(std::int32_t index);
    std::int32_t find_method(Name name, std::int32_t count) const;
    void jump(PatchList& list);
    void jump_if_false(std::int32_t reg, PatchList& list);
    void raise(std::int32_t high) {
        if (high > current->high) current->high = high;
    }

    // ---- statements (compiler_stmt.cpp)
    void stmt(const Stmt& s);

    // ---- folding, hoisting, local classes (compiler_fold.cpp)
    std::optional<Value> fold(const Expr& expr, const NameMap<Local>* locals);
    void hoist_stmt(const Stmt& s);
    void hoist(const Decl& decl);

    // ---- the state of the compilation
    // The names of the compilation, the trees of member declarations, and
    // the nodes the generator makes itself (the name of a declaration's
    // assignment, the 1 of an increment): no address is reused while the
    // type cache may hold it. A method's body is in `method_tree` (naming
    // through this one) while it is declared or compiled; each method's
    // type cache goes with it.
    SyntaxArena syntax;
    SyntaxArena method_tree{syntax};
    const qb::World& world;
    const NativeApi& api;
    qb::ObjectRef object;
    std::string class_name;
    std::vector<std::string> method_names;
    std::vector<qb::ObjectRef> own_behaviors;
    std::vector<qb::ObjectRef> behaviors;
    std::vector<BehaviorInfo> infos;
    NameMap<std::uint32_t> globals;
    std::uint32_t next_global = 0;
    NameMap<NameMap<std::int64_t>> enums;
    NameMap<std::pair<Name, std::int64_t>> enum_values;
    NameMap<Value> constants;
    NameMap<FinalInst> finals;
    std::vector<FinalInst*> final_slots;
    std::vector<std::pair<FinalInst*, bool>> declared_finals;
    std::vector<std::string> instance_class_names;
    NameMap<Member> members;
    std::uint32_t member_size = 0;
    std::map<std::uint64_t, std::vector<ClassInstance>> class_instances;
    std::vector<MethodDecl> methods;
    std::vector<std::string> classes;
    TextMap<std::uint32_t> intrinsics;  // "owner|text"
    VMClass result;
    std::map<std::string, std::int32_t> events;
    std::unordered_set<Name, NameHash> searched;
    std::vector<std::string> warnings;
    MethodState* current = nullptr;
    bool types_settled = false;  // every enumeration is declared
    std::uint64_t output_budget = kOutputFloor;  // raised by the p-code read
    std::uint64_t output_used = 0;               // by the methods compiled so far

private:
    // Helpers of the driver and the passes.
    void read_class_header();
    void read_behaviors();
    void number_globals();
    void give_handles_and_events();
    void assemble();
    void declare_var(std::uint64_t b, bool own, const Decl& decl, const DeclVar& var, const std::string& where);
    // The built-in names the generator tests for, interned once.
    struct Names {
        Name true_, false_, this_, sleep, end_frame, kill_callers, is_valid, owner, ex_this, trace, error, warning;
    };
    Names names_;
    void final_initialiser(const Expr& call, const std::string& where);
    void declare_element(std::uint64_t b, std::size_t entry, std::map<std::uint64_t, std::int32_t>& element_methods);
    std::optional<Place> take_over(Name name);
    static Value typed_constant(const std::optional<Type>& declared, Value v);
    Type member(const Expr& expr, std::int32_t r);
    Type index(const Expr& expr, std::int32_t r);
    Type unary(const Expr& expr, std::int32_t r);
    Type cast(const Expr& expr, std::int32_t r);
    Type message(const Expr& expr, Name name, std::int32_t r);
    Type interface_call(const Expr& expr, const Type& t, std::int32_t r);
    std::int32_t choose_overload(std::int32_t found, const Expr& expr);
    void assign_name(const Expr& target, std::string_view op, const Expr& value, std::int32_t j);
    void assign_member(const Expr& target, std::string_view op, const Expr& value, std::int32_t j);
    void assign_index(const Expr& target, std::string_view op, const Expr& value, std::int32_t j);
    // The handler writes of a state's part of an event table, by event.
    using StatePart = std::vector<std::optional<std::uint32_t>>;
    const StatePart& state_part(std::int32_t m, int depth);
    void loop(const Stmt& s);
    void switch_stmt(const Stmt& s);
    void declaration_stmt(const Stmt& s);
    void local_class_text(Name text);


    // Fast look-ups beside the lists they index; the dry runs of arg_type
    // cut both back by position.
    TextMap<std::uint32_t> class_positions_;
    std::vector<std::string> intrinsic_keys_;  // parallel to result.natives
    std::map<std::pair<std::int32_t, int>, StatePart> state_parts_;
    std::vector<std::vector<std::string>> inherits_;  // per method: the states its inherit statements name
    NameMap<std::vector<std::int32_t>> methods_by_name_;  // method indices, in order
    // Native candidates by class, name and count: the same natives are asked
    // for over and over.
    TextMap<std::vector<const Sig*>> candidates_;
    std::string key_;  // the look-up key of the two tables above, kept to keep its buffer
    TextMap<Type> param_types_;
    NameMap<std::optional<Type>> type_names_;  // the answers of type_named once types are settled
    // The same answers by the text's address: most texts are the native
    // table's, asked for again and again. An entry keeps its text, so a
    // text at a reused address is told apart.
    std::unordered_map<const std::string*, std::pair<std::string, Type>> param_types_at_;
};

}  // namespace vm::pc
