/*
 * Parses short script texts and compares the outcome with a printed tree or with the text of a
 * compile error. A tree row passes through parse and then dump, so a mismatch can come from the
 * parser or from the printer, while an error row passes through parse alone. The table helpers
 * attach the script text to a failure and go on to the next row. The later tests read node lines
 * directly, nest constructs beyond the parser's limit and within it, and parse whole sample
 * scripts. The tests share no state, so they can run in any order.
 */
#include "vm/compiler/pcode_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "testkit/expect.h"
#include "testkit/script_samples.h"
#include "testkit/script_tree.h"

namespace {

using vm::pc::CompileError;
using vm::pc::Expr;
using vm::pc::parse;
using vm::pc::Stmt;
using testkit::dump;
using testkit::expect_error;

// Prints the whole list of top-level statements, with one space between them, so a text of several
// statements needs only one expected string. A CompileError passes through to the caller.
std::string parsed(std::string_view text) { return dump(parse(text, "W")); }

// The expected tree is in prefix form: "a - b - c;" prints as "(- (- a b) c);". An absent part of
// a for loop prints as "_", and a case prints the index of the statement it jumps to before its
// value.
struct Case {
    std::string_view text;
    std::string_view tree;
};

// The message is complete, with the label, the line and the token that stopped the parse. A number
// token shows no text there, and neither does the end of the input, so both read as near ''.
struct Failure {
    std::string_view text;
    std::string_view message;
};

// Catches CompileError inside the loop, because an exception that left it would end the test and
// hide the rows after the failing one.
void expect_trees(std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            EXPECT_EQ(parsed(c.text), c.tree);
        } catch (const CompileError& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

// Rows share the label "W", and their line numbers count from 1 within the row's own text.
void expect_failures(std::initializer_list<Failure> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        expect_error<CompileError>([&] { parse(c.text, "W"); }, c.message);
    }
}

// The two long rows run through the binary levels, once from loosest to tightest and once the
// other way, so an operator on the wrong level changes the nesting. Operators of one level group
// to the left: "a - b - c" with 5, 3 and 1 must mean (5 - 3) - 1 = 1, not 5 - (3 - 1) = 3.
TEST(Parser, BinaryOperatorsFollowCPrecedence) {
    expect_trees({
        {"a - b - c;", "(- (- a b) c);"},
        {"a / b * c % d;", "(% (* (/ a b) c) d);"},
        {"a | b == c;", "(| a (== b c));"},
        {"a << b + c;", "(<< a (+ b c));"},
        {"a < b << c;", "(< a (<< b c));"},
        {"a || b && c | d ^ e & f == g < h << i + j * k;",
         "(|| a (&& b (| c (^ d (& e (== f (< g (<< h (+ i (* j k))))))))));"},
        {"a * b + c << d < e == f & g ^ h | i && j || k;",
         "(|| (&& (| (^ (& (== (< (<< (+ (* a b) c) d) e) f) g) h) i) j) k);"},
        {"a != b > c >= d <= e >> f - g;", "(!= a (<= (>= (> b c) d) (>> e (- f g))));"},
        {"a + b * c - d;", "(- (+ a (* b c)) d);"},
        {"(a + b) * c;", "(* (+ a b) c);"},
    });
}

// Assignments and conditionals group to the right, commas to the left. In a call a bare comma
// separates arguments, so f(1, 2) has two and f((1, 2)) has one, while an index takes the comma as
// an operator.
TEST(Parser, AssignmentsConditionalsAndCommas) {
    expect_trees({
        {"a = b += c ? d : e;", "(= a (+= b (? c d e)));"},
        {"x ? a = 1 : b = 2;", "(? x (= a 1) (= b 2));"},
        {"c ? a : b = 2;", "(? c a (= b 2));"},  // the branch takes the assignment
        {"a ? b : c ? d : e;", "(? a b (? c d e));"},
        {"a -= 1; a *= 2; a /= 3; a %= 4; a &= 5; a |= 6; a ^= 7;",
         "(-= a 1); (*= a 2); (/= a 3); (%= a 4); (&= a 5); (|= a 6); (^= a 7);"},
        {"1, 2, 3;", "(, (, 1 2) 3);"},
        {"f(1, 2);", "(call f 1 2);"},
        {"f((1, 2));", "(call f (, 1 2));"},
        {"a[1, 2];", "([] a (, 1 2));"},
        {"x = (a = 1, g(b), c);", "(= x (, (, (= a 1) (call g b)) c));"},
    });
}

// Postfix operators bind before prefix ones, so "-x++" negates the result of the increment. Unary
// plus leaves no node behind. Neighbouring string literals are joined before "+" applies, which is
// why "a" + "b" "c" adds "a" and "bc". A character literal is just its number, so 'A' prints as
// 65.
TEST(Parser, UnaryPostfixAndPrimaries) {
    expect_trees({
        {"-x++;", "(- (post++ x));"},
        {"+x;", "x;"},
        {"+ + -x;", "(- x);"},
        {"- -x;", "(- (- x));"},
        {"--x;", "(pre-- x);"},
        {"++x--;", "(pre++ (post-- x));"},
        {"!~x;", "(! (~ x));"},
        {"a.b.c(1)[2]++;", "(post++ ([] (call (. (. a b) c) 1) 2));"},
        {"f()(1)();", "(call (call (call f) 1));"},
        {"A::B::C;", "A::B::C;"},
        {"A::B(x).y;", "(. (call A::B x) y);"},
        {".foo(1);", "(call .foo 1);"},
        {"null.x;", "(. null x);"},
        {"x = null;", "(= x null);"},
        {"\"ab\" \"cd\";", "\"abcd\";"},
        {"s = \"a\" + \"b\" \"c\";", "(= s (+ \"a\" \"bc\"));"},
        {"x = 'A' + 0x10 + 1.5 + .5f;", "(= x (+ (+ (+ 65 16) 1.5) 0.5));"},
        {"x = 0xFFFFFFFFFFFFFFFF;", "(= x -1);"},  // the bit pattern of the unsigned value
        {"x = int + case + if;", "(= x (+ (+ int case) if));"},  // no reserved words in expressions
    });
}

// Whether "(name)" is a cast is decided from the spelling alone, as the parser has no table of
// types. The built-in type words count, and so do names such as CX, EState and BFlag, where a
// capital follows the prefix letter; Cx does not. What follows matters too: "-" after (CX) starts
// the operand, but "+" after (int) stays a binary operator.
TEST(Parser, Casts) {
    expect_trees({
        {"(int) x + 1;", "(+ (cast int x) 1);"},
        {"(int)(x);", "(cast int x);"},
        {"(int) +x;", "(+ int x);"},
        {"(CX) - b;", "(cast CX (- b));"},
        {"(float) !x;", "(cast float (! x));"},
        {"(byte) ~x;", "(cast byte (~ x));"},
        {"(string) \"7\";", "(cast string \"7\");"},
        {"(float) 1.5;", "(cast float 1.5);"},
        {"(void) 0;", "(cast void 0);"},
        {"(CObject::CTimer) t;", "(cast CObject::CTimer t);"},
        {"(EState) (BFlag) 1;", "(cast EState (cast BFlag 1));"},
        {"(x);", "x;"},
        {"(int);", "int;"},  // nothing that starts an operand follows
        {"(Cx) - b;", "(- Cx b);"},
        {"(X::CY) - b;", "(- X::CY b);"},  // only the first name is tested
    });
    // Neither name looks like a type, so the parentheses are already a finished expression and the
    // x after them has no operator to join it.
    expect_failures({
        {"(Foo) x;", "W:1: expected ';' near 'x'"},
        {"(C) x;", "W:1: expected ';' near 'x'"},
    });
}

TEST(Parser, ExpressionErrors) {
    expect_failures({
        {"x ? a, b : c;", "W:1: expected ':' near ','"},
        {"A:: 1;", "W:1: expected a name near ''"},
        {"f(1,);", "W:1: expected an expression near ')'"},
        {"f(1;", "W:1: expected ')' near ';'"},
        {"a[1;", "W:1: expected ']' near ';'"},
        {"(1;", "W:1: expected ')' near ';'"},
        {"a. ;", "W:1: expected a name near ';'"},
        {". 1;", "W:1: expected a name near ''"},
        {"x = ;", "W:1: expected an expression near ';'"},
        {"a <<= b;", "W:1: expected an expression near '='"},  // no three-character operators
        {"x = #;", "W:1: expected an expression near '#'"},
        {"x = 1\ny = 2;", "W:2: expected ';' near 'y'"},
        {"x = \"abc\";;\n\"def\" g", "W:2: expected ';' near 'g'"},
    });
}

// An else belongs to the nearest if that has none, as the first row shows. An enum ends at its
// closing brace without needing a semicolon, so the x after "enum E {}" is a statement of its own.
// The row with a NUL passes its length of 11, since a view made from a plain literal would stop
// before the NUL and never test it.
TEST(Parser, Statements) {
    expect_trees({
        {"if (a) if (b) x = 1; else x = 2;", "(if a (if b (= x 1); (= x 2);))"},
        {"if (a) x; else if (b) y; else z;", "(if a x; (if b y; z;))"},
        {"while (x > 0) x--;", "(while (> x 0) (post-- x);)"},
        {"do x++; while (x < 3);", "(do (post++ x); (< x 3))"},
        {"do ; while (x);", "(do ; x)"},
        {"for (int i = 0; i < 3; i++) ;", "(for (decl int i=0) (< i 3) (post++ i) ;)"},
        {"for (i = 0, j = 0; ; i++, j++) ;", "(for (, (= i 0) (= j 0)); _ (, (post++ i) (post++ j)) ;)"},
        {"for (;;) ;", "(for _ _ _ ;)"},
        {"for (CVector v; v.x < 1;) {}", "(for (decl CVector v) (< (. v x) 1) _ {})"},
        {"return;", "(return)"},
        {"return a + b;", "(return (+ a b))"},
        {"break; continue;", "break continue"},
        {"inherit A.B.C;", "(inherit A.B.C)"},
        {"inherit Idle;", "(inherit Idle)"},
        {"enum E { A, B = 2, C, };", "(enum E A B=2 C)"},
        {"enum E {} x;", "(enum E) x;"},
        {"enum E { A = 1 << 2 }", "(enum E A=(<< 1 2))"},
        {"{ y = 1;", "{(= y 1);}"},  // the end of the text closes a block
        {"{ { } ; }", "{{} ;}"},
        {"} x; }}", "x;"},  // stray braces at the top level are skipped
        {"", ""},
        {"  // only a comment\n /* and another */ } ", ""},
        {std::string_view("x;\0garbage(", 11), "x;"},
    });
}

// Statements of the body form one flat list, and labels hold indexes into it. In the first row f()
// is 0 and g() is 1, so both cases point to 0 and default to 1, which lets f() fall through into
// g(). A label after the last statement gets the list's size: with a and b stored, the trailing
// cases hold 2.
TEST(Parser, Switch) {
    expect_trees({
        {"switch (x) { case 1: case 2: f(); default: g(); }",
         "(switch x (case 0 1) (case 0 2) (default 1) {(call f); (call g);})"},
        {"switch (x) { }", "(switch x {})"},
        {"switch (x) { f(); case A::B: break; }", "(switch x (case 1 A::B) {(call f); break})"},
        {"switch (x) { default: a; default: b; case 1: case 1: }",
         "(switch x (case 2 1) (case 2 1) (default 1) {a; b;})"},  // the later default wins
        {"switch (x) { case 1: { a; } }", "(switch x (case 0 1) {{a;}})"},
    });
}

// A statement is a declaration when it opens with a modifier or when a name, scoped or not, is
// followed by another name; "T = 1" and "T.x" therefore stay expressions. Modifiers are flags, so
// a repeated one counts once and the printed order is fixed, whatever order the script used.
TEST(Parser, Declarations) {
    expect_trees({
        {"final int a = 1, b[];", "(decl final int a=1 b[])"},
        {"final final int a;", "(decl final int a)"},
        {"interface rparam param replicate instance final A::B x = y = 1, z;",
         "(decl final instance replicate param rparam interface A::B x=(= y 1) z)"},
        {"T x;", "(decl T x)"},
        {"A::B x;", "(decl A::B x)"},
        {"A::B::C x;", "(decl A::B::C x)"},
        {"int a = 1, b = (2, 3);", "(decl int a=1 b=(, 2 3))"},
        {"T = 1;", "(= T 1);"},
        {"T::x = 1;", "(= T::x 1);"},
        {"f(1);", "(call f 1);"},
        {"T.x;", "(. T x);"},
        {"param CCreature self;", "(decl param CCreature self)"},
    });
    // "x[] y;" fails as an expression because the word after x is not a name, so "[" is taken as
    // an index with nothing in it. Empty brackets are accepted only after the variable, and only
    // once.
    expect_failures({
        {"int f(x);", "W:1: expected ';' near '('"},
        {"x[] y;", "W:1: expected an expression near ']'"},
        {"T x[3];", "W:1: expected ']' near ''"},
        {"T x[][];", "W:1: expected ';' near '['"},
        {"int a, ;", "W:1: expected a name near ';'"},
        {"final ;", "W:1: expected a name near ';'"},
        {"final int 3;", "W:1: expected a name near ''"},
        {"A:: 1;", "W:1: expected a name near ''"},
        {"int a = 1", "W:1: expected ';' near ''"},
    });
}

// Words such as else and case have no meaning outside their construct: there they are read as
// plain names, so "else x;" complains about the x after a finished expression. The lexer's own
// errors come out of parse with the same type and label, as the last row shows.
TEST(Parser, StatementErrors) {
    expect_failures({
        {"x = 1", "W:1: expected ';' near ''"},
        {"\n\nx = 1", "W:3: expected ';' near ''"},
        {"x = 1\n\n", "W:3: expected ';' near ''"},  // the End token carries the last line
        {"do x++; until (y);", "W:1: expected while near 'until'"},
        {"do x++; while (y)", "W:1: expected ';' near ''"},
        {"switch (x) { case 1: y = 1;", "W:1: unterminated switch near ''"},
        {"switch (x) y", "W:1: expected '{' near 'y'"},
        {"switch (x) { case 1 y }", "W:1: expected ':' near 'y'"},
        {"switch (x) { default y }", "W:1: expected ':' near 'y'"},
        {"if x;", "W:1: expected '(' near 'x'"},
        {"if (x;", "W:1: expected ')' near ';'"},
        {"while (x) ", "W:1: expected an expression near ''"},
        {"for (i = 0) ;", "W:1: expected ';' near ')'"},
        {"for (; x) ;", "W:1: expected ';' near ')'"},
        {"for (;; x;", "W:1: expected ')' near ';'"},
        {"break", "W:1: expected ';' near ''"},
        {"continue x;", "W:1: expected ';' near 'x'"},
        {"return 1 2;", "W:1: expected ';' near ''"},
        {"inherit A.;", "W:1: expected a name near ';'"},
        {"inherit A B;", "W:1: expected ';' near 'B'"},
        {"enum { A }", "W:1: expected a name near '{'"},
        {"enum E A", "W:1: expected '{' near 'A'"},
        {"enum E { A B }", "W:1: expected '}' near 'B'"},
        {"enum E { A = }", "W:1: expected an expression near '}'"},
        {"else x;", "W:1: expected ';' near 'x'"},
        {"case 1:", "W:1: expected ';' near ''"},
        {"default:", "W:1: expected ';' near ':'"},
        {"x = \"abc\n\n", "W:3: unterminated string"},
    });
}

// An operator node takes the line of its operator, a call that of its "(", and a scoped name that
// of its first "::". The text spreads the tokens over many lines so that a node which took a
// neighbour's line gives a wrong number.
TEST(Parser, NodesCarryTheLinesOfTheirTokens) {
    const auto stmts = parse(
        "final\nint a =\n1;\n"               // 1-3: a declaration from its first modifier
        "x = y\n?\nnull\n:\nz;\n"            // 4-8: the Cond at "?", Null at the token after it
        "f\n(\nA\n::\nB\n)\n.\nm\n;\n"        // 9-17
        ";\n\nq;\n"                           // 18-20: an Empty statement takes the next token's line
        "\"s\"\n\"t\";\n"                     // 21-22
        "if (a)\n{\n}\n",                     // 23-25
        "W");
    // Stops the test here if the count is wrong, as the indexes below would otherwise reach past
    // the list.
    ASSERT_EQ(stmts.size(), 7u);
    EXPECT_EQ(stmts[0]->line, 1);
    EXPECT_EQ(stmts[0]->decl->line, 1);
    EXPECT_EQ(stmts[0]->decl->vars[0].init->line, 3);

    const Expr& assign = *stmts[1]->expr;
    EXPECT_EQ(stmts[1]->line, 4);
    EXPECT_EQ(assign.line, 4);
    EXPECT_EQ(assign.b->line, 5);     // Cond
    EXPECT_EQ(assign.b->b->line, 7);  // null takes the ":"'s line

    // The tree is read from the outside in: the member access holds the call in a, and the call
    // holds A::B as its first argument.
    const Expr& member = *stmts[2]->expr;
    EXPECT_EQ(member.line, 15);              // "."
    EXPECT_EQ(member.a->line, 10);           // the call's "("
    EXPECT_EQ(member.a->args[0]->line, 12);  // the scoped name's first "::"

    EXPECT_EQ(stmts[3]->kind, Stmt::Kind::Empty);
    EXPECT_EQ(stmts[3]->line, 20);
    EXPECT_EQ(stmts[5]->expr->line, 21);  // the first of the joined literals
    EXPECT_EQ(stmts[6]->line, 23);
    EXPECT_EQ(stmts[6]->body->line, 24);
}

// The label is copied into the message as it stands, slash and dot included.
TEST(Parser, ErrorsNameTheSourceLabel) {
    expect_error<CompileError>([] { parse("x = 1", "Robot/Main.Run"); }, "Robot/Main.Run:1: expected ';' near ''");
}

// The cast test looks at tokens, not at the text, so line feeds between the parentheses and the
// name change nothing. The cast node takes the line of its "(", which is 2.
TEST(Parser, CastLooksAheadAcrossLines) {
    const auto stmts = parse("x =\n(\nCVector\n)\ny;", "W");
    EXPECT_EQ(dump(stmts), "(= x (cast CVector y));");
    EXPECT_EQ(stmts[0]->expr->b->line, 2);
}

// Nesting that no script needs ends the parse with an error instead of
// overflowing the stack, whichever rule nests.
TEST(Parser, NestingTooDeepIsAnError) {
    auto repeat = [](std::string_view s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // Far above the depths that the next test requires to be accepted.
    constexpr int kHuge = 100000;
    // Some rows make the grammar rules call one another, such as "(" and "{". Others, such as "1 +
    // " and ".b", could be read in a loop but still build a tree that deepens at each step, so a
    // recursive walk over it would run out of stack. Rows left unclosed must meet the limit before
    // the end of the text, or they would report a missing token instead.
    const std::string cases[] = {
        repeat("(", kHuge) + "x" + repeat(")", kHuge) + ";",
        repeat("{", kHuge),
        repeat("!", kHuge) + "x;",
        repeat("-", kHuge) + "x;",
        repeat("++", kHuge) + "x;",
        repeat("(int)", kHuge) + "x;",
        repeat("a = ", kHuge) + "1;",
        repeat("a ? b : ", kHuge) + "c;",
        "x = " + repeat("1 + ", kHuge) + "1;",  // trees grow to the left too
        "x = " + repeat("a || b && ", kHuge) + "c;",
        "x = f" + repeat("()", kHuge) + ";",
        "x = a" + repeat(".b", kHuge) + ";",
        "x = a" + repeat("[0]", kHuge) + ";",
        "x = a" + repeat("++", kHuge) + ";",
        repeat("f(", kHuge),
        repeat("a[", kHuge),
        repeat("if (a) ", kHuge) + "x;",
        "if (a) x;" + repeat(" else if (a) x;", kHuge),
        repeat("while (a) ", kHuge) + ";",
        repeat("do ", kHuge) + ";",
        repeat("for (;;) ", kHuge) + ";",
        repeat("switch (a) { case 1: ", kHuge),
        "int x = " + repeat("(", kHuge) + "1;",
        "enum E { A = " + repeat("-", kHuge) + "1 }",
    };
    for (const auto& text : cases) {
        // Shortens the trace, since the texts run to 100000 characters and more.
        SCOPED_TRACE(text.substr(0, 40));
        try {
            parse(text, "W");
            ADD_FAILURE() << "parsed";
        } catch (const CompileError& e) {
            // Compares only the middle of the message, because the token at which the limit is met
            // differs from row to row.
            EXPECT_NE(std::string(e.what()).find(": nesting too deep near '"), std::string::npos) << e.what();
        }
    }
    expect_error<CompileError>([&] { parse(cases[0], "W"); }, "W:1: nesting too deep near '('");
}

// Guards the limit from the other side: lowering it, or charging more per level, can reject one of
// these texts. The rows cover braces, parentheses, a long else-if chain and a mix of loops, calls
// and arithmetic.
TEST(Parser, NestingThatScriptsUseIsAccepted) {
    auto repeat = [](std::string_view s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // Builds 0 + 0 + 1 + ... + 199, which is 200 additions and so a tree 200 levels deep on its
    // left side.
    std::string sum = "x = 0";
    for (int i = 0; i < 200; ++i) sum += " + " + std::to_string(i);
    const std::string cases[] = {
        repeat("{", 127) + "x = 1;" + repeat("}", 127),
        "x = " + repeat("(", 63) + "1" + repeat(")", 63) + ";",
        repeat("while (a) {\n", 40) + "y = !!!!!!f(g(h(i(j(k(1))))))[1][2].a.b.c * (1 + (2 - (3 * (4 / 5))));\n" +
            repeat("}\n", 40),
        "if (a) x;" + repeat(" else if (a) x;", 200),
        sum + ";",
        "x = a ? b ? c ? d : e : f : g;",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        try {
            // Each text is a single top-level statement, so a count other than 1 means that the
            // parser split it.
            EXPECT_EQ(parse(text, "W").size(), 1u);
        } catch (const CompileError& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

TEST(Parser, ScriptSamplesParse) {
    for (const auto& sample : testkit::script_samples()) {
        SCOPED_TRACE(sample.name);
        try {
            EXPECT_FALSE(parse(sample.text, sample.name).empty());
        } catch (const CompileError& e) {
            ADD_FAILURE() << e.what();
        }
    }
    // A long text with many statements side by side must not count as deep: the nesting limit is
    // for depth, not for length.
    const auto big = testkit::generated_script(200000);
    EXPECT_GT(parse(big, "generated").size(), 1000u);
}

// Checks one sample in full, mixing modifiers, scoped types, arrays and enums. The printer writes
// string values raw, so the expected TAUNT holds a real line feed, a tab and bare quotes.
TEST(Parser, MembersSampleTree) {
    const auto& members = testkit::script_samples()[0];
    // The sample is picked by position, so this stops the test if the list is reordered.
    ASSERT_EQ(members.name, "members");
    EXPECT_EQ(parsed(members.text),
              "(decl final int MAX_COMBO=4) "
              "(decl final float DASH_SPEED=12.5 TURN_RATE=0.35) "
              "(decl final string TAUNT=\"Come on!\n\tHit me \"if you can\"\") "
              "(decl final CObject::CTimer cooldown=\"1500\") "
              "(decl instance CVector home) "
              "(decl replicate int health=100 stamina) "
              "(decl interface IFighter partner) "
              "(decl CObject::CSingleDimensionReferenceArray targets) "
              "(decl int hits[]) "
              "(decl bool blocking=false) "
              "(enum Stance Idle Guard=2 Lunge Stagger) "
              "(enum Flags None=0 Airborne=1 Blocking=2 Stunned=(<< 1 2))");
}

}  // namespace
