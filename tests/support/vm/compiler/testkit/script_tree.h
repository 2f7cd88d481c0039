#pragma once
// A compact text form of script syntax trees, so that tests state a whole
// tree in one string: "(= x (+ 1 (* 2 y)))".
//
//   literals   7   2.5 (a float always shows "." or "e")   "text"   null
//   names      a   .a   A::B (scoped)
//   (call f args...)  (. object member)  ([] object index)  (- x)  (! x)  (~ x)
//   (pre++ x)  (pre-- x)  (post++ x)  (post-- x)  (op a b)  (= a b)  (+= a b)
//   (cast T x)  (? c a b)
//   statements: ;  E;  {s...}  (if c s [s])  (while c s)  (do s c)
//   (for init|_ cond|_ step|_ s)  (return [e])  break  continue
//   (switch c (case I v)... [(default I)] {s...})  (inherit A.B)
//   (enum E A B=2)  (decl [mods...] T a b[] c=init)
#include <string>
#include <vector>

#include "vm/compiler/pcode_parser.h"

#include "vm/compiler/pcode_ast.h"

namespace testkit {

std::string dump(const vm::pc::Expr& e);
std::string dump(const vm::pc::Stmt& s);
std::string dump(vm::pc::StmtList stmts);  // joined with blanks

}  // namespace testkit
