#pragma once
// The tokenizer of the script language. The parser runs it over the whole
// text once and then reads the tokens by index.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "vm/compiler/compile_error.h"

namespace vm::pc {

struct Token {
    enum class Kind : std::int32_t { End = 0, Word = 1, Int = 2, Float = 3, String = 4, Punct = 5 };

    Kind kind = Kind::End;
    // Word: the name; String: the value after escapes; Punct: the operator.
    // A view into the text, or into the list's own copy of a value that
    // escapes changed.
    std::string_view text;
    std::uint16_t code = 0;  // Punct: punct_code(text), so that the parser compares no texts
    std::uint64_t ival = 0;
    double fval = 0;
    std::int32_t line = 0;  // 1-based line on which the token begins
};

// An operator of one or two characters as one number.
constexpr std::uint16_t punct_code(std::string_view op) {
    return std::uint16_t(static_cast<unsigned char>(op[0]) |
                         (op.size() > 1 ? static_cast<unsigned char>(op[1]) << 8 : 0));
}

// The tokens of a text, valid while the text is.
class Tokens {
public:
    std::vector<Token> list;
    std::deque<std::string> values;  // string values that escapes made differ from the text

    std::size_t size() const { return list.size(); }
    const Token& operator[](std::size_t i) const { return list[i]; }
    const Token& back() const { return list.back(); }
    auto begin() const { return list.begin(); }
    auto end() const { return list.end(); }
};

// Tokenizes text up to its first NUL byte. The list always ends with one End
// token carrying the line count reached at the end of the text. Throws
// CompileError "<where>:<line>: unterminated string".
Tokens lex(std::string_view text, std::string_view where);
// The same into `out`, emptied first; its list keeps the room it had, so
// one list serves text after text.
void lex(std::string_view text, std::string_view where, Tokens& out);

}  // namespace vm::pc
