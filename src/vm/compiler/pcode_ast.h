#pragma once
// The syntax tree of the script language: what the parser hands to the
// compiler. Nodes are plain records; every child is owned by its parent, and
// the kind numbers are the contract the compiler dispatches on.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vm::pc {

struct Expr;
struct Stmt;
using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;

struct Expr {
    enum class Kind : std::int32_t {   // fields used; `line` is that of
        Int = 0,       // ival                              the literal
        Float = 1,     // fval                              the literal
        String = 2,    // text (adjacent literals joined)   the first literal
        Null = 3,      // -                                 the token after "null"
        Name = 4,      // text: identifier, or ".name"      the identifier
        Scoped = 5,    // text: A::B::C                     the first "::"
        Call = 6,      // a callee, args                    the "("
        Member = 7,    // a object, text member name        the "."
        Index = 8,     // a object, b index                 the "["
        Unary = 9,     // text "!" "-" "~", a operand       the operator
        PreInc = 10,   // a                                 the "++"
        PreDec = 11,   // a                                 the "--"
        PostInc = 12,  // a                                 the "++"
        PostDec = 13,  // a                                 the "--"
        Binary = 14,   // text operator or ",", a, b        the operator
        Assign = 15,   // text "=" "+=" ..., a target, b    the operator
        Cast = 16,     // text type name, a operand         the "("
        Cond = 17,     // a ? b : c                         the "?"
    };

    Kind kind;
    std::int32_t line;
    std::int64_t ival = 0;  // bit pattern of the literal's unsigned value
    double fval = 0;
    std::string text;
    ExprPtr a;
    ExprPtr b;
    ExprPtr c;
    std::vector<ExprPtr> args;

    Expr(Kind kind, std::int32_t line) : kind(kind), line(line) {}
    ~Expr();  // releases the subtree without recursing
    Expr(const Expr&) = delete;
    Expr& operator=(const Expr&) = delete;
};

// A case label of a switch: a position in the switch's statements.
struct SwitchCase {
    std::uint64_t index = 0;  // statements of the body that precede the label
    ExprPtr value;
};

// One declarator: a name, "[]" and "= init" as written.
struct DeclVar {
    std::string name;
    bool is_array = false;
    ExprPtr init;
};

struct Decl {
    bool is_final = false;
    bool is_instance = false;
    bool is_replicate = false;
    bool is_param = false;
    bool is_rparam = false;
    bool is_interface = false;
    std::string type;  // as written, scoped names joined with "::"
    std::vector<DeclVar> vars;  // at least one
    std::int32_t line = 0;
};

struct EnumItem {
    std::string name;
    ExprPtr value;
};

struct EnumDecl {
    std::string name;
    std::vector<EnumItem> items;
};

struct Stmt {
    enum class Kind : std::int32_t {   // fields used
        Empty = 0,        // -
        Expression = 1,   // expr
        Declaration = 2,  // decl
        Block = 3,        // stmts
        If = 4,           // cond, body, else_body
        While = 5,        // cond, body
        Do = 6,           // body, cond
        For = 7,          // init, cond, step, body (each but body may be null)
        Return = 8,       // expr (null for "return;")
        Break = 9,        // -
        Continue = 10,    // -
        Switch = 11,      // cond, stmts, cases, default_index
        Inherit = 12,     // name (A.B.C)
        Enum = 13,        // enum_decl
    };

    Kind kind;
    std::int32_t line;
    ExprPtr expr;
    ExprPtr cond;
    ExprPtr step;
    StmtPtr init;
    StmtPtr body;
    StmtPtr else_body;
    std::vector<StmtPtr> stmts;  // a block's, or a switch body's without its labels
    std::unique_ptr<Decl> decl;
    std::unique_ptr<EnumDecl> enum_decl;
    std::string name;
    std::vector<SwitchCase> cases;
    std::int64_t default_index = -1;  // position of "default" in stmts, -1 for none

    Stmt(Kind kind, std::int32_t line) : kind(kind), line(line) {}
    ~Stmt();  // releases the subtree without recursing
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
};

}  // namespace vm::pc
