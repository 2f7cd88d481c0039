#include "vm/compiler/pcode_ast.h"

#include <gtest/gtest.h>

namespace {

using vm::pc::Expr;
using vm::pc::Stmt;

// Far deeper than any stack could recurse through, in sanitizer builds too.
constexpr int kDepth = 1000000;

TEST(SyntaxTree, DeepTreesAreReleasedWithoutRecursion) {
    auto expr = std::make_unique<Expr>(Expr::Kind::Name, 1);
    for (int i = 0; i < kDepth; ++i) {
        auto parent = std::make_unique<Expr>(i % 2 ? Expr::Kind::Unary : Expr::Kind::Call, 1);
        if (i % 2) {
            parent->a = std::move(expr);
        } else {
            parent->args.push_back(std::move(expr));
        }
        expr = std::move(parent);
    }
    expr.reset();

    auto stmt = std::make_unique<Stmt>(Stmt::Kind::Empty, 1);
    for (int i = 0; i < kDepth; ++i) {
        auto parent = std::make_unique<Stmt>(i % 2 ? Stmt::Kind::If : Stmt::Kind::Block, 1);
        if (i % 2) {
            parent->else_body = std::move(stmt);
        } else {
            parent->stmts.push_back(std::move(stmt));
        }
        stmt = std::move(parent);
    }
    stmt.reset();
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

}  // namespace
