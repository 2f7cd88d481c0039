#pragma once
// The tokenizer of the script language. The parser runs it over the whole
// text once and then reads the tokens by index.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vm/compiler/compile_error.h"

namespace vm::pc {

struct Token {
    enum class Kind : std::int32_t { End = 0, Word = 1, Int = 2, Float = 3, String = 4, Punct = 5 };

    Kind kind = Kind::End;
    std::string text;  // Word: the name; String: the value after escapes; Punct: the operator
    std::uint64_t ival = 0;
    double fval = 0;
    std::int32_t line = 0;  // 1-based line on which the token begins
};

// Tokenizes text up to its first NUL byte. The list always ends with one End
// token carrying the line count reached at the end of the text. Throws
// CompileError "<where>:<line>: unterminated string".
std::vector<Token> lex(std::string_view text, std::string_view where);

}  // namespace vm::pc
