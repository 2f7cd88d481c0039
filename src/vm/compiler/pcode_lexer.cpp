#include "vm/compiler/pcode_lexer.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

#include "vm/compiler/compile_error.h"

namespace vm::pc {

namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// In this order; nothing is longer than two characters, so "<<=" is "<<" then "=".
constexpr std::array<std::string_view, 19> kTwoCharOps = {
    "::", "++", "--", "+=", "-=", "*=", "/=", "%=", "&=", "|=",
    "^=", "==", "!=", "<=", ">=", "&&", "||", "<<", ">>",
};

// Plain ASCII classes: bytes of 128 and above are none of these.
constexpr bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The characters of names, looked up in one table: names are most of a
// script's bytes.
struct WordChars {
    std::array<bool, 256> table{};
    constexpr WordChars() {
        for (int c = 0; c < 256; ++c) table[std::size_t(c)] = is_letter(char(c)) || is_digit(char(c)) || c == '_';
    }
};
constexpr WordChars kWordChars;
bool is_word_char(char c) { return kWordChars.table[static_cast<unsigned char>(c)]; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool is_high(char c) { return static_cast<unsigned char>(c) >= 128; }

int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Digit runs saturate: a literal too large for 64 bits is the largest value.
std::uint64_t accumulate(std::uint64_t value, unsigned base, unsigned digit) {
    if (value > (kMaxU64 - digit) / base) return kMaxU64;
    return value * base + digit;
}

class Lexer {
public:
    Lexer(std::string_view text, std::string_view where, Tokens& out)
        : text_(text.substr(0, std::min(text.size(), text.find('\0')))), where_(where), tokens_(out) {}

    void run();

private:
    char at(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }
    void new_line() {
        if (line_ < std::numeric_limits<std::int32_t>::max()) ++line_;
    }
    Token& push(Token::Kind kind) {
        Token& t = tokens_.list.emplace_back();
        t.kind = kind;
        t.line = line_;
        return t;
    }

    void skip_block_comment();
    void number();
    void string_literal();
    void char_literal();
    void punct();

    std::string_view text_;
    std::string_view where_;
    std::size_t pos_ = 0;
    std::int32_t line_ = 1;
    Tokens& tokens_;
};

void Lexer::run() {
    // Dense scripts have a token per two bytes: one allocation mostly.
    tokens_.list.reserve(text_.size() / 2 + 16);
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c == '\n') {
            new_line();
            ++pos_;
        } else if (is_space(c) || is_high(c)) {
            ++pos_;
        } else if (c == '/' && at(pos_ + 1) == '/') {
            while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
        } else if (c == '/' && at(pos_ + 1) == '*') {
            skip_block_comment();
        } else if (is_letter(c) || c == '_') {
            const std::size_t start = pos_;
            while (pos_ < text_.size() && is_word_char(text_[pos_])) ++pos_;
            push(Token::Kind::Word).text = text_.substr(start, pos_ - start);
        } else if (is_digit(c) || (c == '.' && is_digit(at(pos_ + 1)))) {
            number();
        } else if (c == '"') {
            string_literal();
        } else if (c == '\'') {
            char_literal();
        } else {
            punct();
        }
    }
    push(Token::Kind::End);
}

// An unclosed comment runs silently to the end of the text.
void Lexer::skip_block_comment() {
    pos_ += 2;  // the close must begin after the "/*": "/*/" does not close itself
    while (pos_ < text_.size()) {
        if (text_[pos_] == '*' && at(pos_ + 1) == '/') {
            pos_ += 2;
            return;
        }
        if (text_[pos_] == '\n') new_line();
        ++pos_;
    }
}

void Lexer::number() {
    Token& t = push(Token::Kind::Int);
    if (text_[pos_] == '0' && (at(pos_ + 1) == 'x' || at(pos_ + 1) == 'X')) {
        pos_ += 2;
        for (int d; (d = hex_value(at(pos_))) >= 0; ++pos_) t.ival = accumulate(t.ival, 16, unsigned(d));
        return;
    }
    const std::size_t start = pos_;
    bool is_float = false;
    while (is_digit(at(pos_))) ++pos_;
    if (at(pos_) == '.') {
        is_float = true;
        ++pos_;
        while (is_digit(at(pos_))) ++pos_;
    }
    if (at(pos_) == 'e' || at(pos_) == 'E') {
        const bool sign = at(pos_ + 1) == '+' || at(pos_ + 1) == '-';
        if (is_digit(at(pos_ + (sign ? 2 : 1)))) {
            is_float = true;
            pos_ += sign ? 2 : 1;
            while (is_digit(at(pos_))) ++pos_;
        }
    }
    const std::string_view digits = text_.substr(start, pos_ - start);
    if (at(pos_) == 'f' || at(pos_) == 'F') {
        is_float = true;
        ++pos_;
    }
    if (is_float) {
        // The text holds only digits, one "." and an exponent, so strtod reads
        // exactly this number, correctly rounded ("C" numeric locale).
        t.kind = Token::Kind::Float;
        t.fval = std::strtod(std::string(digits).c_str(), nullptr);
        return;
    }
    for (char d : digits) t.ival = accumulate(t.ival, 10, unsigned(d - '0'));
}

void Lexer::string_literal() {
    Token& t = push(Token::Kind::String);
    ++pos_;
    const std::size_t start = pos_;
    // A value without escapes is its text; the first escape starts a copy.
    std::string* value = nullptr;
    while (pos_ < text_.size()) {
        char c = text_[pos_++];
        if (c == '"') {
            if (!value) t.text = text_.substr(start, pos_ - 1 - start);
            return;
        }
        if (c == '\n') new_line();
        if (c == '\\' && pos_ < text_.size()) {
            if (!value) value = &tokens_.values.emplace_back(text_.substr(start, pos_ - 1 - start));
            c = text_[pos_++];
            // Only line feed bytes count lines: the escape "\n" makes one in
            // the value, not in the source.
            if (c == '\n') new_line();
            if (c == 'n') c = '\n';
            else if (c == 't') c = '\t';
        }
        if (value) {
            *value += c;
            t.text = *value;
        }
    }
    throw CompileError(std::string(where_) + ":" + std::to_string(line_) + ": unterminated string");
}

// 'a' is the byte after the quote; the closing quote is optional and there
// are no escapes.
void Lexer::char_literal() {
    Token& t = push(Token::Kind::Int);
    ++pos_;
    if (pos_ >= text_.size()) return;
    const char c = text_[pos_++];
    t.ival = static_cast<unsigned char>(c);
    if (c == '\n') new_line();
    if (at(pos_) == '\'') ++pos_;
}

// The two-character operators by their code.
struct PairedOps {
    std::array<bool, 65536> paired{};
    constexpr PairedOps() {
        for (const std::string_view op : kTwoCharOps) paired[punct_code(op)] = true;
    }
};

void Lexer::punct() {
    static constexpr PairedOps kPaired;
    const std::string_view two = text_.substr(pos_, 2);
    const bool paired = two.size() == 2 && kPaired.paired[punct_code(two)];
    const std::size_t length = paired ? 2 : 1;
    Token& t = push(Token::Kind::Punct);
    t.text = text_.substr(pos_, length);
    t.code = punct_code(t.text);
    pos_ += length;
}

}  // namespace

void lex(std::string_view text, std::string_view where, Tokens& out) {
    out.list.clear();
    out.values.clear();
    Lexer(text, where, out).run();
}

Tokens lex(std::string_view text, std::string_view where) {
    Tokens tokens;
    lex(text, where, tokens);
    return tokens;
}

}  // namespace vm::pc
