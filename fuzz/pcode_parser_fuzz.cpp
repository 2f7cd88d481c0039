// The script parser over arbitrary text. Besides crashes and leaks, a tree
// deeper than the parser's depth bound is a finding: the compiler walks the
// trees recursively and relies on that bound.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "vm/compiler/pcode_parser.h"

namespace {

using vm::pc::Expr;
using vm::pc::Stmt;

// Walks without recursing, so that the check itself cannot overflow.
int tree_depth(vm::pc::StmtList top) {
    std::vector<std::pair<const Stmt*, int>> stmts;
    std::vector<std::pair<const Expr*, int>> exprs;
    for (const Stmt* s : top) stmts.emplace_back(s, 1);
    int deepest = 0;
    auto add_expr = [&](const Expr* e, int depth) {
        if (e) exprs.emplace_back(e, depth);
    };
    auto add_stmt = [&](const Stmt* s, int depth) {
        if (s) stmts.emplace_back(s, depth);
    };
    while (!stmts.empty()) {
        const auto [s, depth] = stmts.back();
        stmts.pop_back();
        deepest = std::max(deepest, depth);
        for (const Expr* e : {s->expr, s->cond, s->step}) add_expr(e, depth + 1);
        for (const Stmt* child : {s->init, s->body, s->else_body}) add_stmt(child, depth + 1);
        for (const auto& child : s->stmts) add_stmt(child, depth + 1);
        for (const auto& c : s->cases) add_expr(c.value, depth + 1);
        if (s->decl) {
            for (const auto& v : s->decl->vars) add_expr(v.init, depth + 1);
        }
        if (s->enum_decl) {
            for (const auto& item : s->enum_decl->items) add_expr(item.value, depth + 1);
        }
    }
    while (!exprs.empty()) {
        const auto [e, depth] = exprs.back();
        exprs.pop_back();
        deepest = std::max(deepest, depth);
        for (const Expr* child : {e->a, e->b, e->c}) add_expr(child, depth + 1);
        for (const auto& arg : e->args) add_expr(arg, depth + 1);
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto stmts = vm::pc::parse({reinterpret_cast<const char*>(data), size}, "fuzz");
        if (tree_depth(stmts) > vm::pc::kMaxDepth + 1) std::abort();  // + 1: a for statement's first clause
    } catch (const vm::pc::CompileError&) {
    }
    return 0;
}
