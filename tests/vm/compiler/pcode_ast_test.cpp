#include "vm/compiler/pcode_ast.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vm::pc::Expr;
using vm::pc::Name;
using vm::pc::Stmt;
using vm::pc::SyntaxArena;

// Far deeper than any stack could recurse through, in sanitizer builds too.
constexpr int kDepth = 1000000;

// Nodes own nothing: a tree of any depth dies with its arena, unwalked.
TEST(SyntaxTree, DeepTreesDieWithTheirArena) {
    auto arena = std::make_unique<SyntaxArena>();
    Expr* expr = arena->make<Expr>(Expr::Kind::Name, 1);
    for (int i = 0; i < kDepth; ++i) {
        Expr* parent = arena->make<Expr>(i % 2 ? Expr::Kind::Unary : Expr::Kind::Call, 1);
        if (i % 2) {
            parent->a = expr;
        } else {
            Expr* const args[] = {expr};
            parent->args = arena->copy(std::span<Expr* const>(args));
        }
        expr = parent;
    }
    Stmt* stmt = arena->make<Stmt>(Stmt::Kind::Empty, 1);
    for (int i = 0; i < kDepth; ++i) {
        Stmt* parent = arena->make<Stmt>(i % 2 ? Stmt::Kind::If : Stmt::Kind::Block, 1);
        if (i % 2) {
            parent->else_body = stmt;
        } else {
            Stmt* const stmts[] = {stmt};
            parent->stmts = arena->copy(std::span<Stmt* const>(stmts));
        }
        stmt = parent;
    }
    EXPECT_GT(arena->size(), std::size_t(kDepth) * 2 * sizeof(Expr));
    arena.reset();
}

TEST(SyntaxTree, NewNodesStartEmpty) {
    const Stmt s(Stmt::Kind::Switch, 7);
    EXPECT_EQ(s.line, 7);
    EXPECT_EQ(s.default_index, -1);
    EXPECT_TRUE(s.stmts.empty() && s.cases.empty() && !s.decl && !s.enum_decl);
    const Expr e(Expr::Kind::Int, 3);
    EXPECT_EQ(e.ival, 0);
    EXPECT_EQ(e.fval, 0.0);
    EXPECT_TRUE(e.text.empty() && !e.a && e.args.empty());
}

// Equal texts are one name, compared by address; a name still equals its
// text written out.
TEST(SyntaxTree, NamesAreInterned) {
    SyntaxArena arena;
    const std::string first = "speed", second = "speed";
    const Name a = arena.intern(first), b = arena.intern(second), c = arena.intern("sped");
    EXPECT_EQ(a.data(), b.data());
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_TRUE(a == "speed");
    EXPECT_EQ(arena.intern(""), Name());
    EXPECT_EQ(a.str(), "speed");
    // Nodes and lists keep their alignment after texts of odd lengths.
    arena.intern("x");
    auto* node = arena.make<Expr>(Expr::Kind::Int, 1);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(node) % alignof(Expr), 0u);
}

// A tree arena that names through another: its names are the other's, and
// stay valid when its nodes are dropped; a reset reuses its room.
TEST(SyntaxTree, ATreeArenaNamesThroughAnother) {
    SyntaxArena names;
    const Name kept = names.intern("speed");
    SyntaxArena tree(names);
    EXPECT_EQ(tree.intern("speed").data(), kept.data());
    const Name made = tree.intern("fresh");
    EXPECT_EQ(names.intern("fresh").data(), made.data());
    for (int i = 0; i < 10000; ++i) tree.make<Expr>(Expr::Kind::Int, i);
    const std::size_t grown = tree.size();
    tree.reset();
    EXPECT_LE(tree.size(), grown);
    for (int i = 0; i < 1000; ++i) tree.make<Expr>(Expr::Kind::Int, i);
    const std::size_t after = tree.size();
    for (int i = 0; i < 1000; ++i) tree.make<Expr>(Expr::Kind::Int, i);
    EXPECT_EQ(tree.size(), after) << "the kept block holds a smaller tree";
    EXPECT_EQ(tree.intern("fresh").data(), made.data());
    EXPECT_EQ(made.view(), "fresh");
}

// An arena that interns its own texts forgets them on a reset, with its
// nodes: the same text is a new name after it.
TEST(SyntaxTree, AResetArenaInternsAfresh) {
    SyntaxArena arena;
    arena.intern("old");
    arena.reset();
    const Name a = arena.intern("old");
    EXPECT_EQ(a.view(), "old");
    EXPECT_EQ(arena.intern("old").data(), a.data());
}

}  // namespace
