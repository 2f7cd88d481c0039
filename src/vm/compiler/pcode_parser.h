#pragma once
// The parser of the script language: source text in, statement trees out.
#include <memory>
#include <string_view>
#include <vector>

#include "vm/compiler/compile_error.h"
#include "vm/compiler/pcode_ast.h"

namespace vm::pc {

// How deep the parser may recurse, and how deep a tree it returns may be,
// counting statement and expression nodes together from the top-level
// statement down. A nested statement takes one level, a nested parenthesis
// two; this leaves room for C's own minimums (127 nested blocks, 63 nested
// parentheses), far beyond what scripts need. The bound keeps the parser, and
// every recursive walk over its trees, well inside the stack, in sanitizer
// builds too; deeper source fails with "nesting too deep".
inline constexpr int kMaxDepth = 256;

// Parses a whole text (up to its first NUL byte) into its top-level
// statements, whose nodes and texts go to the arena. `where` labels the
// source in messages. Throws CompileError "<where>:<line>: <message> near
// '<token text>'", or for an unclosed string literal "<where>:<line>:
// unterminated string".
std::vector<Stmt*> parse(std::string_view text, std::string_view where, SyntaxArena& arena);

// The statements of a text with an arena of their own.
struct Syntax {
    std::unique_ptr<SyntaxArena> arena = std::make_unique<SyntaxArena>();
    std::vector<Stmt*> stmts;

    std::size_t size() const { return stmts.size(); }
    bool empty() const { return stmts.empty(); }
    Stmt* operator[](std::size_t i) const { return stmts[i]; }
    auto begin() const { return stmts.begin(); }
    auto end() const { return stmts.end(); }
    operator StmtList() const { return stmts; }
};
Syntax parse(std::string_view text, std::string_view where);

}  // namespace vm::pc
