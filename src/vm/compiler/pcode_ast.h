#pragma once
// The syntax tree of the script language: what the parser hands to the
// compiler. Nodes are plain records allocated from a SyntaxArena, which
// releases them all at once: no node owns another, so a tree of any depth
// dies without a walk. Texts are interned in the arena: within one arena,
// equal texts are one copy, so names compare and hash by address. The kind
// numbers are the contract the compiler dispatches on.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vm::pc {

struct Expr;
struct Stmt;

// A text interned in a SyntaxArena. Names of one arena are equal exactly
// when their texts are, so they compare and hash by address; a Name equals a
// plain text when the texts are equal. The empty name has no storage.
class Name {
public:
    constexpr Name() = default;

    std::string_view view() const { return text_; }
    operator std::string_view() const { return text_; }
    std::string str() const { return std::string(text_); }
    const char* data() const { return text_.data(); }
    std::size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }

    friend bool operator==(Name a, Name b) { return a.text_.data() == b.text_.data(); }
    friend bool operator==(Name a, std::string_view b) { return a.text_ == b; }

private:
    explicit constexpr Name(std::string_view text) : text_(text) {}

    std::string_view text_;
    friend class SyntaxArena;
};

inline std::string operator+(std::string a, Name b) { return a.append(b.view()); }
inline std::string operator+(Name a, const std::string& b) { return a.str() + b; }

// A hash of short texts (names, operators, native parameter types), cheaper
// than the standard one for them; transparent, so tables keyed by strings
// are searched with views.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const {
        std::uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a
        for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
        return std::size_t(h ^ (h >> 29));
    }
};

struct NameHash {
    std::size_t operator()(Name n) const { return std::hash<const void*>()(n.data()); }
};

// A table keyed by names of one arena.
template <class T>
using NameMap = std::unordered_map<Name, T, NameHash>;

// The storage of syntax trees: nodes, lists of nodes and interned texts.
class SyntaxArena {
public:
    SyntaxArena();
    // An arena of nodes whose texts are interned in `names`, which must
    // outlive it: a tree dropped early keeps names equal to the others.
    explicit SyntaxArena(SyntaxArena& names);
    SyntaxArena(const SyntaxArena&) = delete;
    SyntaxArena& operator=(const SyntaxArena&) = delete;

    // A new T; T is trivially destructible, for nothing destroys it.
    template <class T, class... Args>
    T* make(Args&&... args) {
        static_assert(std::is_trivially_destructible_v<T>);
        return new (allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
    }

    // A copy of the items, which live as long as the arena.
    template <class T>
    std::span<const T> copy(std::span<const T> items) {
        static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
        if (items.empty()) return {};
        T* out = static_cast<T*>(allocate(items.size_bytes(), alignof(T)));
        std::uninitialized_copy(items.begin(), items.end(), out);
        return {out, items.size()};
    }

    // The arena's one copy of text (its names arena's): equal texts give
    // the same name.
    Name intern(std::string_view text);

    // Drops every node at once, keeping the largest block for the next
    // tree: arenas that hold one tree after another take their memory from
    // the system once.
    void reset();

    // Bytes taken from the system so far.
    std::size_t size() const { return size_; }

private:
    void* allocate(std::size_t size, std::size_t align);

    // The interned texts: an open-addressing table of the texts' places
    // and hashes, at most half full (every token of a script is interned).
    struct Text {
        const char* data = nullptr;
        std::uint32_t size = 0;
        std::uint32_t hash = 0;
    };
    void grow_texts();

    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::byte* next_ = nullptr;
    std::size_t left_ = 0;
    std::size_t size_ = 0;
    std::vector<Text> texts_;
    std::size_t text_count_ = 0;
    SyntaxArena* names_ = this;
};

struct Expr {
    enum class Kind : std::int32_t {   // fields used; `line` is that of
        Int = 0,       // ival                              the literal
        Float = 1,     // fval                              the literal
        String = 2,    // text (adjacent literals joined)   the first literal
        Null = 3,      // -                                 the token after "null"
        Name = 4,      // text: identifier, or ".name"      the identifier
        Scoped = 5,    // text: A::B::C                     the first "::"
        Call = 6,      // a callee, args                    the "("
        Member = 7,    // a object, text member name        the "."
        Index = 8,     // a object, b index                 the "["
        Unary = 9,     // text "!" "-" "~", a operand       the operator
        PreInc = 10,   // a                                 the "++"
        PreDec = 11,   // a                                 the "--"
        PostInc = 12,  // a                                 the "++"
        PostDec = 13,  // a                                 the "--"
        Binary = 14,   // text operator or ",", a, b        the operator
        Assign = 15,   // text "=" "+=" ..., a target, b    the operator
        Cast = 16,     // text type name, a operand         the "("
        Cond = 17,     // a ? b : c                         the "?"
    };

    Kind kind;
    std::int32_t line;
    bool casts = false;     // the subtree holds a Cast: the local-class scan looks at no other
    std::int64_t ival = 0;  // bit pattern of the literal's unsigned value
    double fval = 0;
    Name text;
    Expr* a = nullptr;
    Expr* b = nullptr;
    Expr* c = nullptr;
    std::span<Expr* const> args;

    Expr(Kind kind, std::int32_t line) : kind(kind), line(line) {}
};

// A case label of a switch: a position in the switch's statements.
struct SwitchCase {
    std::uint64_t index = 0;  // statements of the body that precede the label
    Expr* value = nullptr;
};

// One declarator: a name, "[]" and "= init" as written.
struct DeclVar {
    Name name;
    bool is_array = false;
    Expr* init = nullptr;
};

struct Decl {
    bool is_final = false;
    bool is_instance = false;
    bool is_replicate = false;
    bool is_param = false;
    bool is_rparam = false;
    bool is_interface = false;
    Name type;  // as written, scoped names joined with "::"
    std::span<const DeclVar> vars;  // at least one
    std::int32_t line = 0;
};

struct EnumItem {
    Name name;
    Expr* value = nullptr;
};

struct EnumDecl {
    Name name;
    std::span<const EnumItem> items;
};

struct Stmt {
    enum class Kind : std::int32_t {   // fields used
        Empty = 0,        // -
        Expression = 1,   // expr
        Declaration = 2,  // decl
        Block = 3,        // stmts
        If = 4,           // cond, body, else_body
        While = 5,        // cond, body
        Do = 6,           // body, cond
        For = 7,          // init, cond, step, body (each but body may be null)
        Return = 8,       // expr (null for "return;")
        Break = 9,        // -
        Continue = 10,    // -
        Switch = 11,      // cond, stmts, cases, default_index
        Inherit = 12,     // name (A.B.C)
        Enum = 13,        // enum_decl
    };

    Kind kind;
    std::int32_t line;
    bool scan = false;  // the subtree holds a declaration or a cast: the local-class scan looks at no other
    Expr* expr = nullptr;
    Expr* cond = nullptr;
    Expr* step = nullptr;
    Stmt* init = nullptr;
    Stmt* body = nullptr;
    Stmt* else_body = nullptr;
    std::span<Stmt* const> stmts;  // a block's, or a switch body's without its labels
    const Decl* decl = nullptr;
    const EnumDecl* enum_decl = nullptr;
    Name name;
    std::span<const SwitchCase> cases;
    std::int64_t default_index = -1;  // position of "default" in stmts, -1 for none

    Stmt(Kind kind, std::int32_t line) : kind(kind), line(line) {}
};

using StmtList = std::span<Stmt* const>;

}  // namespace vm::pc
