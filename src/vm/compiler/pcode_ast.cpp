#include "vm/compiler/pcode_ast.h"

#include <utility>

namespace vm::pc {

// The parser bounds the depth of its trees, but trees made elsewhere are not
// bound, and releasing one must not be what overflows the stack: a node
// hands its children to a work list, and each of them dies childless.

namespace {

void take_children(Expr& e, std::vector<ExprPtr>& pending) {
    for (ExprPtr* child : {&e.a, &e.b, &e.c}) {
        if (*child) pending.push_back(std::move(*child));
    }
    for (ExprPtr& arg : e.args) {
        if (arg) pending.push_back(std::move(arg));
    }
    e.args.clear();
}

void take_children(Stmt& s, std::vector<StmtPtr>& pending) {
    for (StmtPtr* child : {&s.init, &s.body, &s.else_body}) {
        if (*child) pending.push_back(std::move(*child));
    }
    for (StmtPtr& stmt : s.stmts) {
        if (stmt) pending.push_back(std::move(stmt));
    }
    s.stmts.clear();
}

}  // namespace

Expr::~Expr() {
    if (!a && !b && !c && args.empty()) return;
    std::vector<ExprPtr> pending;
    take_children(*this, pending);
    while (!pending.empty()) {
        ExprPtr e = std::move(pending.back());
        pending.pop_back();
        take_children(*e, pending);
    }
}

// The expressions a statement owns release themselves as above.
Stmt::~Stmt() {
    if (!init && !body && !else_body && stmts.empty()) return;
    std::vector<StmtPtr> pending;
    take_children(*this, pending);
    while (!pending.empty()) {
        StmtPtr s = std::move(pending.back());
        pending.pop_back();
        take_children(*s, pending);
    }
}

}  // namespace vm::pc
