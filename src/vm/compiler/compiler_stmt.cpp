// Statements: blocks, if/else, the three loops, switch with fall-through,
// break, continue and return. Conditions and switch subjects go to the
// method's first temporary register T.
#include <algorithm>
#include <limits>
#include <numeric>
#include <vector>

#include "vm/compiler/compiler_state.h"

namespace vm::pc {

namespace {

using SK = Stmt::Kind;

std::uint32_t u(std::int32_t reg) { return std::uint32_t(reg); }

}  // namespace

void Compiler::stmt(const Stmt& s) {
    MethodState& m = *current;
    const std::int32_t t = m.top;
    switch (s.kind) {
    case SK::Expression: expr_stmt(*s.expr); return;
    case SK::Declaration: declaration_stmt(s); return;
    case SK::Block:
        for (const Stmt* child : s.stmts) stmt(*child);
        return;
    case SK::If: {
        PatchList if_false;
        condition(*s.cond, t);
        jump_if_false(t, if_false);
        stmt(*s.body);
        if (!s.else_body) {
            patch_here(m.code, if_false);
            return;
        }
        PatchList done;
        jump(done);
        patch_here(m.code, if_false);
        stmt(*s.else_body);
        patch_here(m.code, done);
        return;
    }
    case SK::While:
    case SK::For: loop(s); return;
    case SK::Do: {
        const std::uint64_t start = m.code.size();
        m.breaks.emplace_back();
        m.continues.emplace_back();
        stmt(*s.body);
        patch_here(m.code, m.continues.back());  // continue tests the condition again
        PatchList exit;
        condition(*s.cond, t);
        jump_if_false(t, exit);
        m.code.op(112, u(std::int32_t(start)));
        patch_here(m.code, exit);
        patch_here(m.code, m.breaks.back());
        m.breaks.pop_back();
        m.continues.pop_back();
        return;
    }
    case SK::Return:
        if (s.expr) {
            if (m.decl.ret.kind == Type::KNone)
                throw CompileError(m.where + ":" + std::to_string(s.line) + ": return value without rparam");
            const Type v = gen(*s.expr, t);
            convert(v.kind, m.decl.ret.kind, t);
            m.code.op(5, 0, u(t), 4);
        }
        m.code.op(319);
        return;
    case SK::Break:
        if (m.breaks.empty()) throw CompileError(m.where + ": break outside a loop");
        jump(m.breaks.back());
        return;
    case SK::Continue:
        if (m.continues.empty()) throw CompileError(m.where + ": continue outside a loop");
        jump(m.continues.back());
        return;
    case SK::Switch: switch_stmt(s); return;
    case SK::Empty:
    case SK::Inherit:  // read by the event tables
    case SK::Enum:     // read by the declarations
        return;
    }
}

void Compiler::declaration_stmt(const Stmt& s) {
    const Decl& decl = *s.decl;
    if (decl.is_param || decl.is_rparam) return;  // bound by method compilation
    for (const DeclVar& var : decl.vars) {
        if (!var.init) continue;  // hoisting gave the local its storage
        if (decl.is_final) {
            // A final local whose initializer folded is a constant; one whose
            // initializer does not fold is a local that still gets its value.
            auto it = current->locals.find(var.name);
            if (it == current->locals.end() || it->second.is_const) continue;
        }
        Expr* name = syntax.make<Expr>(Expr::Kind::Name, s.line);
        name->text = var.name;
        assign(*name, "=", *var.init, current->top);
    }
}

void Compiler::loop(const Stmt& s) {
    MethodState& m = *current;
    const std::int32_t t = m.top;
    if (s.init) stmt(*s.init);
    const std::uint64_t start = m.code.size();
    PatchList exit;
    if (s.cond) {
        condition(*s.cond, t);
        jump_if_false(t, exit);
    }
    m.breaks.emplace_back();
    m.continues.emplace_back();
    stmt(*s.body);
    patch_here(m.code, m.continues.back());
    if (s.step) expr_stmt(*s.step);
    m.code.op(112, u(std::int32_t(start)));
    patch_here(m.code, exit);
    patch_here(m.code, m.breaks.back());
    m.breaks.pop_back();
    m.continues.pop_back();
}

// Each case compares a copy of the subject with its value as both were
// produced (no conversion) and jumps to its label; statements fall through
// from one label to the next, and only break leaves.
void Compiler::switch_stmt(const Stmt& s) {
    MethodState& m = *current;
    const std::int32_t t = m.top;
    gen(*s.cond, t);
    std::vector<std::uint64_t> entries;
    for (const SwitchCase& c : s.cases) {
        m.code.op(5, u(t + 8), u(t), 4);
        gen(*c.value, t + 16);
        m.code.op(118, u(t + 8), u(t + 16));
        raise(t + 20);
        PatchList next;
        jump_if_false(t + 8, next);
        m.code.op(112, 0);
        entries.push_back(m.code.size() - 4);
        patch_here(m.code, next);
    }
    PatchList to_default;
    jump(to_default);
    m.breaks.emplace_back();
    // The cases in label order, entered by one walk alongside the statements:
    // a switch of many cases and statements costs their sum, not their product.
    std::vector<std::size_t> by_label(s.cases.size());
    std::iota(by_label.begin(), by_label.end(), std::size_t{0});
    std::stable_sort(by_label.begin(), by_label.end(),
                     [&](std::size_t a, std::size_t b) { return s.cases[a].index < s.cases[b].index; });
    std::size_t entered = 0;
    auto enter_cases_through = [&](std::uint64_t label) {
        for (; entered < by_label.size() && s.cases[by_label[entered]].index <= label; ++entered)
            m.code.put_word(entries[by_label[entered]], std::uint32_t(m.code.size()));
    };
    for (std::size_t i = 0; i < s.stmts.size(); ++i) {
        enter_cases_through(i);
        if (std::int64_t(i) == s.default_index) patch_here(m.code, to_default);
        stmt(*s.stmts[i]);
    }
    enter_cases_through(std::numeric_limits<std::uint64_t>::max());
    patch_here(m.code, to_default);
    patch_here(m.code, m.breaks.back());
    m.breaks.pop_back();
}

}  // namespace vm::pc
