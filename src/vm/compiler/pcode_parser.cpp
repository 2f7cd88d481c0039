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

bool is_punct(const Token& t, std::string_view s) { return t.kind == TK::Punct && t.code == punct_code(s); }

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

// The level of each operator code, by its first character and its length.
struct BinaryLevels {
    std::array<std::uint8_t, 65536> level{};
    constexpr BinaryLevels() {
        for (const BinaryOp& op : kBinaryOps) level[punct_code(op.text)] = std::uint8_t(op.level);
    }
};

// The level of a two-operand operator, 0 for any other token.
int binary_level(const Token& t) {
    static constexpr BinaryLevels levels;
    return t.kind == TK::Punct ? levels.level[t.code] : 0;
}

bool is_assign_op(const Token& t) {
    if (t.kind != TK::Punct) return false;
    for (const std::string_view op : kAssignOps) {
        if (t.code == punct_code(op)) return true;
    }
    return false;
}

// Besides the built-in types, names of native classes cast: a "B", "C" or "E"
// followed by an upper-case letter (CVector, EState).
bool names_cast_type(std::string_view name) {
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
    Expr* expr = nullptr;
    int height = 0;
};

class Parser {
public:
    Parser(const Tokens& tokens, std::string_view where, SyntaxArena& arena)
        : tokens_(tokens), where_(where), arena_(arena) {}

    std::vector<Stmt*> top_level();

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

    using StatementRule = Stmt* (Parser::*)();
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
    Name ident();
    // A name followed by more names, each after the separator: A::B, A.B.
    Name names(std::string_view separator);
    [[noreturn, gnu::noinline]] void fail(std::string_view message) const;
    [[noreturn, gnu::noinline]] void fail_expected(std::string_view token) const;

    Expr* node(EK kind) const { return arena_.make<Expr>(kind, cur().line); }
    Stmt* make(SK kind) const { return arena_.make<Stmt>(kind, cur().line); }
    // The items pushed on a scratch stack since mark, moved into the arena.
    template <class T>
    std::span<const T> take(std::vector<T>& stack, std::size_t mark) {
        const auto items = arena_.copy(std::span<const T>(stack).subspan(mark));
        stack.resize(mark);
        return items;
    }
    const Modifier* modifier() const;

    Stmt* statement();
    Stmt* scanned(Stmt* s) const;
    Stmt* block();
    Stmt* if_statement();
    Stmt* while_statement();
    Stmt* do_statement();
    Stmt* for_statement();
    Stmt* switch_statement();
    Stmt* return_statement();
    Stmt* break_statement();
    Stmt* continue_statement();
    Stmt* inherit_statement();
    Stmt* enum_statement();
    [[gnu::noinline]] Stmt* declaration_statement();
    [[gnu::noinline]] Stmt* expression_statement();
    const Decl* declaration();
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

    Tree hold(Expr* node, int child_height) const;
    Tree grow(Expr* node, Tree a, Tree b = {}, Tree c = {}) const;

    const Tokens& tokens_;
    std::string_view where_;
    SyntaxArena& arena_;
    // Lists under construction; a rule's items lie above the mark it took
    // until it moves them into the arena, so nested rules share the stacks.
    std::vector<Stmt*> stmt_stack_;
    std::vector<Expr*> expr_stack_;
    std::vector<SwitchCase> case_stack_;
    std::vector<DeclVar> var_stack_;
    std::vector<EnumItem> item_stack_;
    std::string scratch_;  // scoped names while they are joined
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
                       std::string(t.text) + "'");
}

void Parser::fail_expected(std::string_view token) const { fail("expected '" + std::string(token) + "'"); }

Name Parser::ident() {
    if (cur().kind != TK::Word) fail("expected a name");
    const Name name = arena_.intern(cur().text);
    advance();
    return name;
}

Name Parser::names(std::string_view separator) {
    if (cur().kind != TK::Word) fail("expected a name");
    const std::string_view first = cur().text;
    advance();
    if (!is(separator)) return arena_.intern(first);
    scratch_.assign(first);
    while (is(separator)) {
        advance();
        if (cur().kind != TK::Word) fail("expected a name");
        scratch_ += separator;
        scratch_ += cur().text;
        advance();
    }
    return arena_.intern(scratch_);
}

const Parser::Modifier* Parser::modifier() const {
    if (cur().kind != TK::Word) return nullptr;
    for (const Modifier& m : kModifiers) {
        if (cur().text == m.word) return &m;
    }
    return nullptr;
}

// A stray "}" at the top level is skipped.
std::vector<Stmt*> Parser::top_level() {
    std::vector<Stmt*> stmts;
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

Stmt* Parser::statement() {
    Nest nest(*this, true);
    if (is(";")) {
        advance();
        return make(SK::Empty);  // on the line of the token after the ";"
    }
    if (is("{")) return scanned(block());
    if (cur().kind == TK::Word) {
        for (const Keyword& k : kKeywords) {
            if (cur().text == k.word) return scanned((this->*k.rule)());
        }
        if (starts_decl()) return scanned(declaration_statement());
    }
    return scanned(expression_statement());
}

// Marks a statement whose subtree holds what the local-class scan looks
// at: a declaration, or an expression with a cast. Its statements are
// marked already.
Stmt* Parser::scanned(Stmt* s) const {
    bool scan = s->decl != nullptr;
    for (const Expr* e : {s->expr, s->cond, s->step}) scan = scan || (e && e->casts);
    for (const Stmt* child : {s->init, s->body, s->else_body}) scan = scan || (child && child->scan);
    for (const Stmt* child : s->stmts) scan = scan || child->scan;
    s->scan = scan;
    return s;
}

// The end of the text closes a block as well as "}" does.
Stmt* Parser::block() {
    Stmt* s = make(SK::Block);
    advance();
    const std::size_t mark = stmt_stack_.size();
    while (!is("}") && cur().kind != TK::End) stmt_stack_.push_back(statement());
    s->stmts = take(stmt_stack_, mark);
    if (is("}")) advance();
    return s;
}

Stmt* Parser::if_statement() {
    Stmt* s = make(SK::If);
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

Stmt* Parser::while_statement() {
    Stmt* s = make(SK::While);
    advance();
    expect("(");
    s->cond = expression().expr;
    expect(")");
    s->body = statement();
    return s;
}

Stmt* Parser::do_statement() {
    Stmt* s = make(SK::Do);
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

Stmt* Parser::for_statement() {
    Stmt* s = make(SK::For);
    advance();
    expect("(");
    if (cur().kind == TK::Word && starts_decl()) {
        s->init = scanned(declaration_statement());  // its declaration takes the ";"
    } else if (!is(";")) {
        s->init = make(SK::Expression);
        s->init->expr = expression().expr;
        scanned(s->init);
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
Stmt* Parser::switch_statement() {
    Stmt* s = make(SK::Switch);
    advance();
    expect("(");
    s->cond = expression().expr;
    expect(")");
    expect("{");
    const std::size_t stmt_mark = stmt_stack_.size();
    const std::size_t case_mark = case_stack_.size();
    for (;;) {
        if (is("}")) {
            advance();
            break;
        }
        if (cur().kind == TK::End) fail("unterminated switch");
        if (is_word("case")) {
            advance();
            SwitchCase label;
            label.index = stmt_stack_.size() - stmt_mark;
            label.value = expression().expr;
            case_stack_.push_back(label);
            expect(":");
        } else if (is_word("default")) {
            advance();
            expect(":");
            s->default_index = std::int64_t(stmt_stack_.size() - stmt_mark);  // a later default wins
        } else {
            stmt_stack_.push_back(statement());
        }
    }
    s->stmts = take(stmt_stack_, stmt_mark);
    s->cases = take(case_stack_, case_mark);
    return s;
}

Stmt* Parser::return_statement() {
    Stmt* s = make(SK::Return);
    advance();
    if (!is(";")) s->expr = expression().expr;
    expect(";");
    return s;
}

Stmt* Parser::break_statement() {
    Stmt* s = make(SK::Break);
    advance();
    expect(";");
    return s;
}

Stmt* Parser::continue_statement() {
    Stmt* s = make(SK::Continue);
    advance();
    expect(";");
    return s;
}

Stmt* Parser::inherit_statement() {
    Stmt* s = make(SK::Inherit);
    advance();
    s->name = names(".");
    expect(";");
    return s;
}

// An empty list and a trailing "," are accepted, and so is one ";" after the "}".
Stmt* Parser::enum_statement() {
    Stmt* s = make(SK::Enum);
    advance();
    EnumDecl* decl = arena_.make<EnumDecl>();
    decl->name = ident();
    expect("{");
    const std::size_t mark = item_stack_.size();
    while (!is("}")) {
        EnumItem item;
        item.name = ident();
        if (is("=")) {
            advance();
            item.value = assignment().expr;
        }
        item_stack_.push_back(item);
        if (!is(",")) break;
        advance();
    }
    decl->items = take(item_stack_, mark);
    s->enum_decl = decl;
    expect("}");
    if (is(";")) advance();
    return s;
}

Stmt* Parser::declaration_statement() {
    Stmt* s = make(SK::Declaration);
    s->decl = declaration();
    return s;
}

Stmt* Parser::expression_statement() {
    Stmt* s = make(SK::Expression);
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

const Decl* Parser::declaration() {
    Decl* d = arena_.make<Decl>();
    d->line = cur().line;
    while (const Modifier* m = modifier()) {  // any order, repeats allowed
        (*d).*(m->flag) = true;
        advance();
    }
    d->type = names("::");
    const std::size_t mark = var_stack_.size();
    for (;;) {
        DeclVar& var = var_stack_.emplace_back();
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
    d->vars = take(var_stack_, mark);
    expect(";");
    return d;
}

// ---- expressions, loosest binding first

Tree Parser::hold(Expr* node, int child_height) const {
    const int height = child_height + 1;
    if (statements_ + height > kMaxDepth) fail("nesting too deep");
    return {node, height};
}

Tree Parser::grow(Expr* node, Tree a, Tree b, Tree c) const {
    node->a = a.expr;
    node->b = b.expr;
    node->c = c.expr;
    node->casts = node->kind == EK::Cast || (a.expr && a.expr->casts) || (b.expr && b.expr->casts) ||
                  (c.expr && c.expr->casts);
    return hold(node, std::max({a.height, b.height, c.height}));
}

// A comma list is a left-leaning chain of Binary "," nodes: every operand
// is evaluated, left to right, and the value is the last one's.
Tree Parser::expression() {
    Tree result = assignment();
    while (is(",")) {
        Expr* comma = node(EK::Binary);
        comma->text = arena_.intern(",");
        advance();
        Tree next = assignment();
        result = grow((comma), (result), (next));
    }
    return result;
}

// The conditional and the assignments, both right to left: "a = b = c" is
// a = (b = c), and "x ? a = 1 : b = 2" takes assignments as its branches.
Tree Parser::assignment() {
    Nest nest(*this);
    Tree result = binary(0);
    if (is("?")) result = conditional((result));
    if (is_assign_op(cur())) result = assign((result));
    return result;
}

Tree Parser::conditional(Tree condition) {
    Expr* cond = node(EK::Cond);
    advance();
    Tree if_true = assignment();
    expect(":");
    Tree if_false = assignment();
    return grow((cond), (condition), (if_true), (if_false));
}

Tree Parser::assign(Tree target) {
    Expr* assign = node(EK::Assign);
    assign->text = arena_.intern(cur().text);
    advance();
    Tree value = assignment();
    return grow((assign), (target), (value));
}

// Precedence climbing: every two-operand operator is left-associative.
Tree Parser::binary(int min) {
    Tree left = unary();
    for (int level; (level = binary_level(cur())) > min;) left = binary_operation((left), level);
    return left;
}

Tree Parser::binary_operation(Tree left, int level) {
    Expr* op = node(EK::Binary);
    op->text = arena_.intern(cur().text);
    advance();
    Tree right = binary(level);
    return grow((op), (left), (right));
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
    Expr* op = node(is("++") ? EK::PreInc : is("--") ? EK::PreDec : EK::Unary);
    if (op->kind == EK::Unary) op->text = arena_.intern(cur().text);
    advance();
    Tree operand = unary();
    return grow((op), (operand));
}

Tree Parser::cast() {
    Expr* cast = node(EK::Cast);
    advance();
    cast->text = names("::");
    expect(")");
    Tree operand = unary();
    return grow((cast), (operand));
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
            result = call((result));
        } else if (is(".")) {
            result = member((result));
        } else if (is("[")) {
            result = index((result));
        } else if (is("++") || is("--")) {
            Expr* op = node(is("++") ? EK::PostInc : EK::PostDec);
            advance();
            result = grow((op), (result));
        } else {
            return result;
        }
    }
}

Tree Parser::call(Tree callee) {
    Expr* call = node(EK::Call);
    advance();
    int height = callee.height;
    call->a = callee.expr;
    call->casts = callee.expr->casts;
    const std::size_t mark = expr_stack_.size();
    if (!is(")")) {
        for (;;) {
            Tree arg = assignment();
            height = std::max(height, arg.height);
            call->casts = call->casts || arg.expr->casts;
            expr_stack_.push_back(arg.expr);
            if (!is(",")) break;
            advance();
        }
    }
    call->args = take(expr_stack_, mark);
    expect(")");
    return hold(call, height);
}

Tree Parser::member(Tree object) {
    Expr* member = node(EK::Member);
    advance();
    member->text = ident();
    return grow((member), (object));
}

Tree Parser::index(Tree object) {
    Expr* index = node(EK::Index);
    advance();
    Tree subscript = expression();
    expect("]");
    return grow((index), (object), (subscript));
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
    Expr* e = nullptr;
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
        advance();
        if (cur().kind != TK::String) {
            e->text = arena_.intern(t.text);
        } else {
            scratch_.assign(t.text);
            while (cur().kind == TK::String) {  // adjacent literals join
                scratch_ += cur().text;
                advance();
            }
            e->text = arena_.intern(scratch_);
        }
        break;
    case TK::Punct:
        if (t.text != ".") fail("expected an expression");
        advance();
        e = node(EK::Name);
        if (cur().kind != TK::Word) fail("expected a name");
        scratch_.assign(".");
        scratch_ += cur().text;
        e->text = arena_.intern(scratch_);
        advance();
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
        e = arena_.make<Expr>(EK::Scoped, at(pos_ + 1).line);  // at the first "::"
        e->text = names("::");
        break;
    case TK::End:
        fail("expected an expression");
    }
    return hold(e, 0);
}

}  // namespace

std::vector<Stmt*> parse(std::string_view text, std::string_view where, SyntaxArena& arena) {
    // The token list is kept for the thread's next text: a class's methods
    // are parsed one after another, and a list given back at once would
    // take its pages from the system again for each. A text parsed while
    // another is gets a list of its own; an unusually long one's room is
    // not kept.
    constexpr std::size_t kKeptTokens = 1 << 16;
    thread_local Tokens kept;
    thread_local bool in_use = false;
    if (in_use) {
        const Tokens own = lex(text, where);
        return Parser(own, where, arena).top_level();
    }
    in_use = true;
    struct Release {
        ~Release() {
            in_use = false;
            if (kept.list.capacity() > kKeptTokens) kept = Tokens();
        }
    } release;
    lex(text, where, kept);
    return Parser(kept, where, arena).top_level();
}

Syntax parse(std::string_view text, std::string_view where) {
    Syntax syntax;
    syntax.stmts = parse(text, where, *syntax.arena);
    return syntax;
}

}  // namespace vm::pc
