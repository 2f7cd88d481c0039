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
#include <set>
#include <string>
#include <unordered_map>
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

// The compile state of the method being compiled.
struct MethodState {
    const MethodDecl& decl;
    std::int32_t index;  // of decl in the compiler's methods
    Code code;
    std::map<std::string, Local> locals;
    std::int32_t top = 0;   // first temporary register once hoisting is done
    std::int32_t high = 0;  // one past the highest register used
    std::vector<ClassInstance> instances;
    std::vector<CompiledMethod::InterfaceSlot> interfaces;
    std::vector<PatchList> breaks;
    std::vector<PatchList> continues;
    std::string where;
    std::int32_t instance_count = 0;
    // Nodes the generator makes itself (the name of a declaration's
    // assignment, the 1 of an increment); kept so no address is reused while
    // the type cache may hold it.
    std::vector<ExprPtr> made;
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
    std::int32_t behavior_index(const std::string& name) const;

    // ---- declarations (compiler_decls.cpp)
    void declarations(std::uint64_t b, bool own);
    void declare_methods();

    // ---- types (compiler_types.cpp)
    std::optional<Type> type_named(const std::string& text) const;
    Type decl_type(const Decl& decl, bool is_array, const std::string& where) const;
    Type param_type(const std::string& text) const;
    Type read_param_type(const std::string& text) const;
    static std::string spell(const Type& type);
    std::uint32_t class_index(const std::string& name);
    static bool derives(const std::string& a, const std::string& b);
    int fit(const Type& arg, const std::string& param_text) const;
    void coerce(Type arg, const std::string& param_text, std::int32_t reg);
    void convert(Type::K from, Type::K to, std::int32_t reg);
    static Type field_type(const std::string& cls, const std::string& field);
    static std::vector<std::uint8_t> default_instance(const std::string& cls);
    static std::vector<std::uint8_t> string_instance(const std::string& cls, const std::string& text);

    // ---- native candidates (compiler_natives.cpp)
    std::vector<const Sig*> candidates(const std::string& cls, const std::string& name, std::size_t count) const;
    const Sig* find_intrinsic(const std::string& cls, const std::string& name, std::size_t count) const;
    const Sig* find_intrinsic_typed(const std::string& cls, const std::string& name,
                                    const std::vector<Type>& args) const;
    std::string owner_of(const std::string& cls, const Sig* sig) const;
    std::uint32_t intrinsic(const std::string& owner, const std::string& text);
    // The import index of a native chosen on cls: intrinsic(owner_of(cls, sig), text).
    std::uint32_t import_of(const std::string& cls, const Sig* sig) { return intrinsic(owner_of(cls, sig), sig->text); }

    // ---- name lookup (compiler_lookup.cpp)
    Place lookup(const std::string& name);
    std::int32_t method_path(const Expr& callee);

    // ---- expressions (compiler_expr.cpp)
    Type gen(const Expr& expr, std::int32_t r);
    Type binary(const Expr& expr, std::int32_t r);
    struct BinOp {
        std::int32_t opcode = -1;
        bool negate = false;  // the opcode answers the opposite question: follow with 115
    };
    static BinOp binop(const std::string& op, const Type& type);
    void constant(const Value& value, std::int32_t r);
    Type load(const Place& place, std::int32_t r, const Expr& expr);
    void store(const Place& place, const Type& value_type, std::int32_t r, const Expr& expr);
    void condition(const Expr& expr, std::int32_t r);
    void expr_stmt(const Expr& expr);
    // An expression evaluated for its effect alone, with scratch from base up.
    void effect(const Expr& expr, std::int32_t base);

    // ---- calls (compiler_calls.cpp)
    Type call(const Expr& expr, std::int32_t r);
    Type builtin(const Expr& expr, const std::string& name, std::int32_t r, bool& handled);
    Type call_script(std::int32_t method, const Expr& expr, std::int32_t r, bool direct);
    Type call_intrinsic(const std::string& cls, const Expr& expr, const std::string& name, std::int32_t r);
    void pack_native_args(const std::vector<std::string>& params, std::int32_t d);
    void args_to(const std::vector<ExprPtr>& args, const std::vector<std::string>& params, std::int32_t d,
                 bool state);
    Type arg_type(const Expr& expr);
    std::optional<Type> plain_type(const Expr& expr) const;

    // ---- assignments (compiler_assign.cpp)
    void assign(const Expr& target, const std::string& op, const Expr& value, std::int32_t base);
    void incdec(const Expr& target, bool increment, std::int32_t base);

    // ---- methods (compiler_method.cpp)
    void compile_method(std::int32_t index);
    std::int32_t find_method(const std::string& name, std::int32_t count) const;
    void jump(PatchList& list);
    void jump_if_false(std::int32_t reg, PatchList& list);
    void raise(std::int32_t high) {
        if (high > current->high) current->high = high;
    }

    // ---- statements (compiler_stmt.cpp)
    void stmt(const Stmt& s);

    // ---- folding, hoisting, local classes (compiler_fold.cpp)
    std::optional<Value> fold(const Expr& expr, const std::map<std::string, Local>* locals) const;
    void hoist_stmt(const Stmt& s);
    void hoist(const Decl& decl);
    void local_classes(const std::vector<StmtPtr>& stmts);

    // ---- the state of the compilation
    const qb::World& world;
    const NativeApi& api;
    qb::ObjectRef object;
    std::string class_name;
    std::vector<std::string> method_names;
    std::vector<qb::ObjectRef> own_behaviors;
    std::vector<qb::ObjectRef> behaviors;
    std::vector<BehaviorInfo> infos;
    std::map<std::string, std::uint32_t> globals;
    std::uint32_t next_global = 0;
    std::map<std::string, std::map<std::string, std::int64_t>> enums;
    std::map<std::string, std::pair<std::string, std::int64_t>> enum_values;
    std::map<std::string, Value> constants;
    std::map<std::string, FinalInst> finals;
    std::vector<FinalInst*> final_slots;
    std::vector<std::pair<FinalInst*, bool>> declared_finals;
    std::vector<std::string> instance_class_names;
    std::map<std::string, Member> members;
    std::uint32_t member_size = 0;
    std::map<std::uint64_t, std::vector<ClassInstance>> class_instances;
    std::vector<MethodDecl> methods;
    std::vector<std::string> classes;
    std::map<std::string, std::uint32_t> intrinsics;
    VMClass result;
    std::map<std::string, std::int32_t> events;
    std::set<std::string> searched;
    std::vector<std::string> warnings;
    MethodState* current = nullptr;

private:
    // Helpers of the driver and the passes.
    void read_class_header();
    void read_behaviors();
    void number_globals();
    void give_handles_and_events();
    void assemble();
    void declare_var(std::uint64_t b, bool own, const Decl& decl, const DeclVar& var, const std::string& where);
    void final_initialiser(const Expr& call, const std::string& where);
    void declare_element(std::uint64_t b, std::size_t entry, std::map<std::uint64_t, std::int32_t>& element_methods);
    std::optional<Place> take_over(const std::string& name);
    Value typed_constant(const std::optional<Type>& declared, Value v) const;
    Type member(const Expr& expr, std::int32_t r);
    Type index(const Expr& expr, std::int32_t r);
    Type unary(const Expr& expr, std::int32_t r);
    Type cast(const Expr& expr, std::int32_t r);
    Type message(const Expr& expr, const std::string& name, std::int32_t r);
    Type interface_call(const Expr& expr, const Type& t, std::int32_t r);
    std::int32_t choose_overload(std::int32_t found, const Expr& expr);
    void assign_name(const Expr& target, const std::string& op, const Expr& value, std::int32_t j);
    void assign_member(const Expr& target, const std::string& op, const Expr& value, std::int32_t j);
    void assign_index(const Expr& target, const std::string& op, const Expr& value, std::int32_t j);
    // The handler writes of a state's part of an event table, by event.
    using StatePart = std::vector<std::optional<std::uint32_t>>;
    const StatePart& state_part(std::int32_t m, int depth);
    void loop(const Stmt& s);
    void switch_stmt(const Stmt& s);
    void declaration_stmt(const Stmt& s);
    void local_classes_stmt(const Stmt& s);
    void local_classes_expr(const Expr& e);
    void local_class_text(const std::string& text);
    const Expr& made(ExprPtr node);

    // Fast look-ups beside the lists they index; the dry runs of arg_type
    // cut both back by position.
    std::unordered_map<std::string, std::uint32_t> class_positions_;
    std::vector<std::string> intrinsic_keys_;  // parallel to result.natives
    std::map<std::pair<std::int32_t, int>, StatePart> state_parts_;
    std::vector<std::vector<std::string>> inherits_;  // per method: the states its inherit statements name
    std::unordered_map<std::string, std::vector<std::int32_t>> methods_by_name_;  // method indices, in order
    // Native candidates by class, name and count: the same natives are asked
    // for over and over.
    mutable std::unordered_map<std::string, std::vector<const Sig*>> candidates_;
    mutable std::unordered_map<std::string, Type> param_types_;
};

}  // namespace vm::pc
