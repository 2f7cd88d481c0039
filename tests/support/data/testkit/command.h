#pragma once
// Running Debian tools as black boxes from tests (md5sum, python3, llvm-readobj);
// testkit/require_tool.h says what a test does when one is missing.
#include <optional>
#include <string>
#include <string_view>

namespace testkit {

// True when `tool` is an executable found on PATH.
bool have_tool(std::string_view tool);

// Runs a shell command and returns its standard output, or nothing when it
// could not run or exited with a non-zero status.
std::optional<std::string> capture(const std::string& command);

// Quotes a word for the shell.
std::string shell_quote(std::string_view word);

}  // namespace testkit
