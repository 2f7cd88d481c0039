#pragma once
// The error of the script parser and the script compiler. Its message is the
// whole text: the source label, the line where there is one, ": " and what
// went wrong.
#include <stdexcept>

namespace vm::pc {

class CompileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace vm::pc
