#include "vm/compiler/pcode_parser.h"

#include <algorithm>
#include <array>
#include <string>

#include "vm/compiler/pcode_lexer.h"

namespace vm::pc {

namespace {

using EK = Expr::Kind;
using SK = Stmt::Kind;
using TK = Token::Kind;

bool is_punct(const Token& t, std::string_view s) { return t.kind == TK::Punct && t.text == s; }

struct BinaryOp {
    std::string_view text;
    int level;  // higher binds tighter
};

constexpr std::array<BinaryOp, 18> kBinaryOps = {{
    {"||", 1}, {"&&", 2}, {"|", 3}, {"^", 4}, {"&", 5},
    {"==", 6}, {"!=", 6},
    {"<", 7}, {">", 7}, {"<=", 7}, {">=", 7},
    {"<<", 8}, {">>", 8},
    {"+", 9}, {"-", 9},
    {"*", 10}, {"/", 10}, {"%", 10},
}};

constexpr std::array<std::string_view, 9> kAssignOps = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};

// Names that open a cast "(T) x" whatever follows their first letter.
constexpr std::array<std::string_view, 10> kBuiltinTypes = {
    "int", "float", "dword", "word", "byte", "bool", "string", "char", "short", "void",
};

// The level of a two-operand operator, 0 for any other token.
int binary_level(const Token& t) {
    if (t.kind != TK::Punct) return 0;
    for (const BinaryOp& op : kBinaryOps) {
        if (t.text == op.text) return op.level;
    }
    return 0;
}

bool is_assign_op(const Token& t) {
    return t.kind == TK::Punct && std::find(kAssignOps.begin(), kAssignOps.end(), t.text) != kAssignOps.end();
}

// Besides the built-in types, names of native classes cast: a "B", "C" or "E"
// followed by an upper-case letter (CVector, EState).
bool names_cast_type(const std::string& name) {
    if (std::find(kBuiltinTypes.begin(), kBuiltinTypes.end(), name) != kBuiltinTypes.end()) return true;
    return name.size() >= 2 && (name[0] == 'B' || name[0] == 'C' || name[0] == 'E') && name[1] >= 'A' &&
           name[1] <= 'Z';
}

// What may follow "(T)" in a cast; anything else makes "(T)" a parenthesis.
bool may_follow_cast(const Token& t) {
    switch (t.kind) {
    case TK::Word:
    case TK::Int:
    case TK::Float:
    case TK::String:
        return true;
    case TK::Punct:
        return t.text == "(" || t.text == "!" || t.text == "-" || t.text == "~";
    case TK::End:
        return false;
    }
    return false;
}

// An expression under construction and the height of its tree. Trees grow
// upward as well as down (a + b + c ..., f()()...), so the depth bound is
// checked on heights, apart from how deep the parser recurses.
struct Tree {
    ExprPtr expr;
    int height = 0;
};

class Parser {
public:
    Parser(std::vector<Token> tokens, std::string_view where) : tokens_(std::move(tokens)), where_(where) {}

    std::vector<StmtPtr> top_level();

private:
    // One level of recursion. The parse ends at the first error, so a failed
    // guard never has to be unwound.
    class Nest {
    public:
        explicit Nest(Parser& p, bool is_statement = false) : p_(p), is_statement_(is_statement) {
            if (p_.depth_ >= kMaxDepth) p_.fail("nesting too deep");
            ++p_.depth_;
            if (is_statement_) ++p_.statements_;
        }
        ~Nest() {
            --p_.depth_;
            if (is_statement_) --p_.statements_;
        }
        Nest(const Nest&) = delete;
        Nest& operator=(const Nest&) = delete;

    private:
        Parser& p_;
        bool is_statement_;
    };

    using StatementRule = StmtPtr (Parser::*)();
    struct Keyword {
        std::string_view word;
        StatementRule rule;
    };
    static const std::array<Keyword, 10> kKeywords;

    struct Modifier {
        std::string_view word;
        bool Decl::*flag;
    };
    static constexpr std::array<Modifier, 6> kModifiers = {{
        {"final", &Decl::is_final},
        {"instance", &Decl::is_instance},
        {"replicate", &Decl::is_replicate},
        {"param", &Decl::is_param},
        {"rparam", &Decl::is_rparam},
        {"interface", &Decl::is_interface},
    }};

    // Reading past the end always yields the End token.
    const Token& at(std::size_t index) const { return index < tokens_.size() ? tokens_[index] : tokens_.back(); }
    const Token& cur() const { return at(pos_); }
    void advance() { ++pos_; }

    bool is(std::string_view s) const { return is_punct(cur(), s); }
    bool is_word(std::string_view s) const { return cur().kind == TK::Word && cur().text == s; }
    void expect(std::string_view s) {
        if (!is(s)) fail_expected(s);
        advance();
    }
    std::string ident();
    void append_ident(std::string& out, std::string_view separator);
    [[noreturn, gnu::noinline]] void fail(std::string_view message) const;
    [[noreturn, gnu::noinline]] void fail_expected(std::string_view token) const;

    [[gnu::noinline]] ExprPtr node(EK kind) const { return std::make_unique<Expr>(kind, cur().line); }
    [[gnu::noinline]] StmtPtr make(SK kind) const { return std::make_unique<Stmt>(kind, cur().line); }
    const Modifier* modifier() const;

    StmtPtr statement();
    StmtPtr block();
    StmtPtr if_statement();
    StmtPtr while_statement();
    StmtPtr do_statement();
    StmtPtr for_statement();
    StmtPtr switch_statement();
    StmtPtr return_statement();
    StmtPtr break_statement();
    StmtPtr continue_statement();
    StmtPtr inherit_statement();
    StmtPtr enum_statement();
    [[gnu::noinline]] StmtPtr declaration_statement();
    [[gnu::noinline]] StmtPtr expression_statement();
    std::unique_ptr<Decl> declaration();
    [[gnu::noinline]] bool starts_decl() const;

    // The rules that recurse keep little on the stack: what a branch builds is
    // a function of its own (kept out of line, as are node() and make()), so
    // that only the branches taken sit in the frames between one nesting
    // level and the next. Sanitizer builds give every temporary a slot of its
    // own, and inlined branches would cost all their slots at every level.
    Tree expression();
    Tree assignment();
    [[gnu::noinline]] Tree conditional(Tree condition);
    [[gnu::noinline]] Tree assign(Tree target);
    Tree binary(int min);
    [[gnu::noinline]] Tree binary_operation(Tree left, int level);
    Tree unary();
    [[gnu::noinline]] Tree prefix();
    [[gnu::noinline]] Tree cast();
    [[gnu::noinline]] bool cast_begins() const;
    [[gnu::noinline]] Tree postfix();
    [[gnu::noinline]] Tree call(Tree callee);
    [[gnu::noinline]] Tree member(Tree object);
    [[gnu::noinline]] Tree index(Tree object);
    [[gnu::noinline]] Tree primary();
    [[gnu::noinline]] Tree operand();

    Tree hold(ExprPtr node, int child_height) const;
    Tree grow(ExprPtr node, Tree a, Tree b = {}, Tree c = {}) const;

    std::vector<Token> tokens_;
    std::string_view where_;
    std::size_t pos_ = 0;
    int depth_ = 0;       // active Nest guards
    int statements_ = 0;  // of which are statements: the depth of the statement being parsed
};

// Tested in this order.
const std::array<Parser::Keyword, 10> Parser::kKeywords = {{
    {"if", &Parser::if_statement},
    {"while", &Parser::while_statement},
    {"do", &Parser::do_statement},
    {"for", &Parser::for_statement},
    {"switch", &Parser::switch_statement},
    {"return", &Parser::return_statement},
    {"break", &Parser::break_statement},
    {"continue", &Parser::continue_statement},
    {"inherit", &Parser::inherit_statement},
    {"enum", &Parser::enum_statement},
}};

void Parser::fail(std::string_view message) const {
    const Token& t = cur();
    throw CompileError(std::string(where_) + ":" + std::to_string(t.line) + ": " + std::string(message) + " near '" +
                       t.text + "'");
}

void Parser::fail_expected(std::string_view token) const { fail("expected '" + std::string(token) + "'"); }

std::string Parser::ident() {
    if (cur().kind != TK::Word) fail("expected a name");
    std::string name = cur().text;
    advance();
    return name;
}

// ident() appended to out after the separator: A::B, A.B.
void Parser::append_ident(std::string& out, std::string_view separator) {
    if (cur().kind != TK::Word) fail("expected a name");
    out += separator;
    out += cur().text;
    advance();
}

const Parser::Modifier* Parser::modifier() const {
    if (cur().kind != TK::Word) return nullptr;
    for (const Modifier& m : kModifiers) {
        if (cur().text == m.word) return &m;
    }
    return nullptr;
}

// A stray "}" at the top level is skipped.
std::vector<StmtPtr> Parser::top_level() {
    std::vector<StmtPtr> stmts;
    while (cur().kind != TK::End) {
        if (is("}")) {
            advance();
            continue;
        }
        stmts.push_back(statement());
    }
    return stmts;
}

// ---- statements

StmtPtr Parser::statement() {
    Nest nest(*this, true);
    if (is(";")) {
        advance();
        return make(SK::Empty);  // on the line of the token after the ";"
    }
    if (is("{")) return block();
    if (cur().kind == TK::Word) {
        for (const Keyword& k : kKeywords) {
            if (cur().text == k.word) return (this->*k.rule)();
        }
        if (starts_decl()) return declaration_statement();
    }
    return expression_statement();
}

// The end of the text closes a block as well as "}" does.
StmtPtr Parser::block() {
    StmtPtr s = make(SK::Block);
    advance();
    while (!is("}") && cur().kind != TK::End) s->stmts.push_back(statement());
    if (is("}")) advance();
    return s;
}

StmtPtr Parser::if_statement() {
    StmtPtr s = make(SK::If);
    advance();
    expect("(");
    s->cond = expression().expr;
    expect(")");
    s->body = statement();
    if (is_word("else")) {  // the innermost open "if" takes it
        advance();
        s->else_body = statement();
    }
    return s;
}

StmtPtr Parser::while_statement() {
    StmtPtr s = make(SK::While);
    advance();
    expect("(");
    s->cond = expression().expr;
    expect(")");
    s->body = statement();
    return s;
}

StmtPtr Parser::do_statement() {
    StmtPtr s = make(SK::Do);
    advance();
    s->body = statement();
    if (!is_word("while")) fail("expected while");
    advance();
    expect("(");
    s->cond = expression().expr;
    expect(")");
    expect(";");
    return s;
}

StmtPtr Parser::for_statement() {
    StmtPtr s = make(SK::For);
    advance();
    expect("(");
    if (cur().kind == TK::Word && starts_decl()) {
        s->init = declaration_statement();  // its declaration takes the ";"
    } else if (!is(";")) {
        s->init = make(SK::Expression);
        s->init->expr = expression().expr;
        expect(";");
    } else {
        advance();
    }
    if (!is(";")) s->cond = expression().expr;
    expect(";");
    if (!is(")")) s->step = expression().expr;
    expect(")");
    s->body = statement();
    return s;
}

// Labels are positions in the body's statements, not statements of their own.
StmtPtr Parser::switch_statement() {
    StmtPtr s = make(SK::Switch);
    advance();
    expect("(");
    s->cond = expression().expr;
    expect(")");
    expect("{");
    for (;;) {
        if (is("}")) {
            advance();
            return s;
        }
        if (cur().kind == TK::End) fail("unterminated switch");
        if (is_word("case")) {
            advance();
            SwitchCase& label = s->cases.emplace_back();
            label.index = s->stmts.size();
            label.value = expression().expr;
            expect(":");
        } else if (is_word("default")) {
            advance();
            expect(":");
            s->default_index = std::int64_t(s->stmts.size());  // a later default wins
        } else {
            s->stmts.push_back(statement());
        }
    }
}

StmtPtr Parser::return_statement() {
    StmtPtr s = make(SK::Return);
    advance();
    if (!is(";")) s->expr = expression().expr;
    expect(";");
    return s;
}

StmtPtr Parser::break_statement() {
    StmtPtr s = make(SK::Break);
    advance();
    expect(";");
    return s;
}

StmtPtr Parser::continue_statement() {
    StmtPtr s = make(SK::Continue);
    advance();
    expect(";");
    return s;
}

StmtPtr Parser::inherit_statement() {
    StmtPtr s = make(SK::Inherit);
    advance();
    s->name = ident();
    while (is(".")) {
        advance();
        append_ident(s->name, ".");
    }
    expect(";");
    return s;
}

// An empty list and a trailing "," are accepted, and so is one ";" after the "}".
StmtPtr Parser::enum_statement() {
    StmtPtr s = make(SK::Enum);
    advance();
    s->enum_decl = std::make_unique<EnumDecl>();
    s->enum_decl->name = ident();
    expect("{");
    while (!is("}")) {
        EnumItem& item = s->enum_decl->items.emplace_back();
        item.name = ident();
        if (is("=")) {
            advance();
            item.value = assignment().expr;
        }
        if (!is(",")) break;
        advance();
    }
    expect("}");
    if (is(";")) advance();
    return s;
}

StmtPtr Parser::declaration_statement() {
    StmtPtr s = make(SK::Declaration);
    s->decl = declaration();
    return s;
}

StmtPtr Parser::expression_statement() {
    StmtPtr s = make(SK::Expression);
    s->expr = expression().expr;
    expect(";");
    return s;
}

// A modifier, or a (possibly scoped) name followed by another name: "T x",
// "A::B x". There is no syntax for methods: "int f(x);" is a declaration that
// fails at the "(".
bool Parser::starts_decl() const {
    if (modifier()) return true;
    if (cur().text == "return" || cur().text == "else") return false;
    std::size_t i = pos_ + 1;
    while (is_punct(at(i), "::") && at(i + 1).kind == TK::Word) i += 2;
    return at(i).kind == TK::Word;
}

std::unique_ptr<Decl> Parser::declaration() {
    auto d = std::make_unique<Decl>();
    d->line = cur().line;
    while (const Modifier* m = modifier()) {  // any order, repeats allowed
        (*d).*(m->flag) = true;
        advance();
    }
    d->type = ident();
    while (is("::")) {
        advance();
        append_ident(d->type, "::");
    }
    for (;;) {
        DeclVar& var = d->vars.emplace_back();
        var.name = ident();
        if (is("[")) {  // only empty brackets, and one pair
            advance();
            expect("]");
            var.is_array = true;
        }
        if (is("=")) {
            advance();
            var.init = assignment().expr;
        }
        if (!is(",")) break;
        advance();
    }
    expect(";");
    return d;
}

// ---- expressions, loosest binding first

Tree Parser::hold(ExprPtr node, int child_height) const {
    const int height = child_height + 1;
    if (statements_ + height > kMaxDepth) fail("nesting too deep");
    return {std::move(node), height};
}

Tree Parser::grow(ExprPtr node, Tree a, Tree b, Tree c) const {
    node->a = std::move(a.expr);
    node->b = std::move(b.expr);
    node->c = std::move(c.expr);
    return hold(std::move(node), std::max({a.height, b.height, c.height}));
}

// A comma list is a left-leaning chain of Binary "," nodes: every operand
// is evaluated, left to right, and the value is the last one's.
Tree Parser::expression() {
    Tree result = assignment();
    while (is(",")) {
        ExprPtr comma = node(EK::Binary);
        comma->text = ",";
        advance();
        Tree next = assignment();
        result = grow(std::move(comma), std::move(result), std::move(next));
    }
    return result;
}

// The conditional and the assignments, both right to left: "a = b = c" is
// a = (b = c), and "x ? a = 1 : b = 2" takes assignments as its branches.
Tree Parser::assignment() {
    Nest nest(*this);
    Tree result = binary(0);
    if (is("?")) result = conditional(std::move(result));
    if (is_assign_op(cur())) result = assign(std::move(result));
    return result;
}

Tree Parser::conditional(Tree condition) {
    ExprPtr cond = node(EK::Cond);
    advance();
    Tree if_true = assignment();
    expect(":");
    Tree if_false = assignment();
    return grow(std::move(cond), std::move(condition), std::move(if_true), std::move(if_false));
}

Tree Parser::assign(Tree target) {
    ExprPtr assign = node(EK::Assign);
    assign->text = cur().text;
    advance();
    Tree value = assignment();
    return grow(std::move(assign), std::move(target), std::move(value));
}

// Precedence climbing: every two-operand operator is left-associative.
Tree Parser::binary(int min) {
    Tree left = unary();
    for (int level; (level = binary_level(cur())) > min;) left = binary_operation(std::move(left), level);
    return left;
}

Tree Parser::binary_operation(Tree left, int level) {
    ExprPtr op = node(EK::Binary);
    op->text = cur().text;
    advance();
    Tree right = binary(level);
    return grow(std::move(op), std::move(left), std::move(right));
}

Tree Parser::unary() {
    Nest nest(*this);
    if (is("+")) {  // unary plus leaves no trace
        advance();
        return unary();
    }
    if (is("!") || is("-") || is("~") || is("++") || is("--")) return prefix();
    if (is("(") && cast_begins()) return cast();
    return postfix();
}

Tree Parser::prefix() {
    ExprPtr op = node(is("++") ? EK::PreInc : is("--") ? EK::PreDec : EK::Unary);
    if (op->kind == EK::Unary) op->text = cur().text;
    advance();
    Tree operand = unary();
    return grow(std::move(op), std::move(operand));
}

Tree Parser::cast() {
    ExprPtr cast = node(EK::Cast);
    advance();
    cast->text = ident();
    while (is("::")) {
        advance();
        append_ident(cast->text, "::");
    }
    expect(")");
    Tree operand = unary();
    return grow(std::move(cast), std::move(operand));
}

// At "(": "(" T {"::" U} ")" followed by an operand's first token, with T a
// type that casts. "(int) +x" and "(Foo) x" are parentheses.
bool Parser::cast_begins() const {
    const Token& first = at(pos_ + 1);
    if (first.kind != TK::Word) return false;
    std::size_t i = pos_ + 2;
    while (is_punct(at(i), "::") && at(i + 1).kind == TK::Word) i += 2;
    return is_punct(at(i), ")") && names_cast_type(first.text) && may_follow_cast(at(i + 1));
}

// Suffixes chain left to right: a.b(1)[2]++.
Tree Parser::postfix() {
    Tree result = primary();
    for (;;) {
        if (is("(")) {
            result = call(std::move(result));
        } else if (is(".")) {
            result = member(std::move(result));
        } else if (is("[")) {
            result = index(std::move(result));
        } else if (is("++") || is("--")) {
            ExprPtr op = node(is("++") ? EK::PostInc : EK::PostDec);
            advance();
            result = grow(std::move(op), std::move(result));
        } else {
            return result;
        }
    }
}

Tree Parser::call(Tree callee) {
    ExprPtr call = node(EK::Call);
    advance();
    int height = callee.height;
    call->a = std::move(callee.expr);
    if (!is(")")) {
        for (;;) {
            Tree arg = assignment();
            height = std::max(height, arg.height);
            call->args.push_back(std::move(arg.expr));
            if (!is(",")) break;
            advance();
        }
    }
    expect(")");
    return hold(std::move(call), height);
}

Tree Parser::member(Tree object) {
    ExprPtr member = node(EK::Member);
    advance();
    member->text = ident();
    return grow(std::move(member), std::move(object));
}

Tree Parser::index(Tree object) {
    ExprPtr index = node(EK::Index);
    advance();
    Tree subscript = expression();
    expect("]");
    return grow(std::move(index), std::move(object), std::move(subscript));
}

// Words are not reserved here: "if" or "int" in an expression is a name.
Tree Parser::primary() {
    if (is("(")) {  // no node marks the parentheses
        advance();
        Tree inner = expression();
        expect(")");
        return inner;
    }
    return operand();
}

Tree Parser::operand() {
    const Token& t = cur();
    ExprPtr e;
    switch (t.kind) {
    case TK::Int:
        e = node(EK::Int);
        e->ival = std::int64_t(t.ival);
        advance();
        break;
    case TK::Float:
        e = node(EK::Float);
        e->fval = t.fval;
        advance();
        break;
    case TK::String:
        e = node(EK::String);
        e->text = t.text;
        advance();
        while (cur().kind == TK::String) {  // adjacent literals join
            e->text += cur().text;
            advance();
        }
        break;
    case TK::Punct:
        if (t.text != ".") fail("expected an expression");
        advance();
        e = node(EK::Name);
        append_ident(e->text, ".");
        break;
    case TK::Word:
        if (t.text == "null") {
            advance();
            e = node(EK::Null);  // on the line of the token after it
            break;
        }
        if (!is_punct(at(pos_ + 1), "::")) {
            e = node(EK::Name);
            e->text = ident();
            break;
        }
        e = std::make_unique<Expr>(EK::Scoped, at(pos_ + 1).line);  // at the first "::"
        e->text = ident();
        while (is("::")) {
            advance();
            append_ident(e->text, "::");
        }
        break;
    case TK::End:
        fail("expected an expression");
    }
    return hold(std::move(e), 0);
}

}  // namespace

std::vector<StmtPtr> parse(std::string_view text, std::string_view where) {
    return Parser(lex(text, where), where).top_level();
}

}  // namespace vm::pc
