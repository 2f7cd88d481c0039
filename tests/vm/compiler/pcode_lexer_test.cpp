#include "vm/compiler/pcode_lexer.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <string>

#include "testkit/expect.h"

namespace {

using vm::pc::CompileError;
using vm::pc::lex;
using vm::pc::Token;
using testkit::expect_error;

// The token list in a short form: W:name I:12 F:0.5 S:text P:<< E.
std::string tokens(std::string_view text) {
    std::string out;
    for (const Token& t : lex(text, "W")) {
        if (!out.empty()) out += " ";
        switch (t.kind) {
        case Token::Kind::End: out += "E"; break;
        case Token::Kind::Word: out += "W:" + std::string(t.text); break;
        case Token::Kind::Int: out += "I:" + std::to_string(t.ival); break;
        case Token::Kind::Float: {
            char buffer[64];
            out += "F:" + std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, t.fval).ptr);
            break;
        }
        case Token::Kind::String: out += "S:" + std::string(t.text); break;
        case Token::Kind::Punct: out += "P:" + std::string(t.text); break;
        }
    }
    return out;
}

TEST(Lexer, Numbers) {
    const struct {
        std::string_view text;
        std::string_view tokens;
    } cases[] = {
        {"0x1F", "I:31 E"},
        {"0X1f", "I:31 E"},  // "f" is a hex digit here, not a suffix
        {"0x", "I:0 E"},
        {"0xFFFFFFFFFFFFFFFF", "I:18446744073709551615 E"},
        {"0x10000000000000000", "I:18446744073709551615 E"},  // saturates
        {"010", "I:10 E"},                                    // not octal
        {"18446744073709551615", "I:18446744073709551615 E"},
        {"18446744073709551616", "I:18446744073709551615 E"},
        {"99999999999999999999999", "I:18446744073709551615 E"},
        {".5", "F:0.5 E"},
        {"1.", "F:1 E"},
        {"1..2", "F:1 F:0.2 E"},
        {"2f", "F:2 E"},
        {"2.5F", "F:2.5 E"},
        {"1e+3", "F:1000 E"},
        {"1E-2", "F:0.01 E"},
        {"1e+", "I:1 W:e P:+ E"},
        {"1e", "I:1 W:e E"},
        {"12abc", "I:12 W:abc E"},
        {"1.x", "F:1 W:x E"},
        {"1ff", "F:1 W:f E"},
        {"0.1", "F:0.1 E"},
        {"1e999", "F:inf E"},
        {"1e-999", "F:0 E"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tokens(c.text), c.tokens);
    }
}

TEST(Lexer, StringsAndCharacters) {
    const struct {
        std::string_view text;
        std::string_view tokens;
    } cases[] = {
        {R"("a\nb\tc")", "S:a\nb\tc E"},
        {R"("\"\\\0\q")", "S:\"\\0q E"},  // any other escaped byte stands for itself
        {"\"two\nlines\"", "S:two\nlines E"},
        {R"("")", "S: E"},
        {"\"\xC3\xA9\"", "S:\xC3\xA9 E"},  // high bytes survive inside strings
        {"'a'", "I:97 E"},
        {"'\\'", "I:92 E"},                // no escapes
        {"'''", "I:39 E"},
        {"'ab'", "I:97 W:b I:0 E"},        // the last quote is the final byte
        {"'a", "I:97 E"},
        {"'", "I:0 E"},
        {"'\xFF'", "I:255 E"},             // unsigned
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tokens(c.text), c.tokens);
    }
}

TEST(Lexer, OperatorsSpacesAndComments) {
    const struct {
        std::string_view text;
        std::string_view tokens;
    } cases[] = {
        {":: ++ -- += -= *= /= %= &= |= ^= == != <= >= && || << >>",
         "P::: P:++ P:-- P:+= P:-= P:*= P:/= P:%= P:&= P:|= P:^= P:== P:!= P:<= P:>= P:&& P:|| P:<< P:>> E"},
        {"a<<=b", "W:a P:<< P:= W:b E"},
        {"a>>=b", "W:a P:>> P:= W:b E"},
        {"+++", "P:++ P:+ E"},
        {"->", "P:- P:> E"},
        {"# $ \\ @ ` ?", "P:# P:$ P:\\ P:@ P:` P:? E"},
        {". .x", "P:. P:. W:x E"},
        {"x/*", "W:x E"},
        {"x/* never closed\n y", "W:x E"},
        {"/*/ x */ y", "W:y E"},  // "/*/" does not close itself
        {"a/**/b", "W:a W:b E"},
        {"a // rest\nb", "W:a W:b E"},
        {"a / b", "W:a P:/ W:b E"},
        {"_a1 a_2 A9", "W:_a1 W:a_2 W:A9 E"},
        {"a\xC3\xA9z \t\r\v\f b", "W:a W:z W:b E"},  // high bytes are skipped outside strings
        {std::string_view("a\0b", 3), "W:a E"},  // the text ends at its first NUL
        {std::string_view("\0a", 2), "E"},
        {"", "E"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tokens(c.text), c.tokens);
    }
}

TEST(Lexer, CountsLinesWhereverLineFeedsStand) {
    const auto list = lex("a\n\"x\ny\" b /* \n\n */ c // d\n'\n' e\r\n", "W");
    ASSERT_EQ(list.size(), 7u);
    const int lines[] = {1, 2, 3, 5, 6, 7, 8};  // a, the string (where it begins), b, c, '\n', e, End
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i].line, lines[i]);
    }
    EXPECT_EQ(list.back().kind, Token::Kind::End);
    EXPECT_EQ(lex("", "W").back().line, 1);

    // The escape "\n" puts a line feed in the value, not in the source; an
    // escaped line feed byte still ends a source line.
    const auto escaped = lex("\"a\\nb\\\nc\" d", "W");
    ASSERT_EQ(escaped.size(), 3u);
    EXPECT_EQ(escaped[0].text, "a\nb\nc");
    EXPECT_EQ(escaped[1].line, 2);
    expect_error<CompileError>([] { lex("\"\\n\\n", "W"); }, "W:1: unterminated string");
}

TEST(Lexer, UnterminatedStringNamesTheLastLine) {
    expect_error<CompileError>([] { lex("x = \"abc\n\n", "W"); }, "W:3: unterminated string");
    expect_error<CompileError>([] { lex("\"abc\\\"", "Robot/Members"); }, "Robot/Members:1: unterminated string");
    expect_error<CompileError>([] { lex("\"abc\\", "W"); }, "W:1: unterminated string");
}

}  // namespace
