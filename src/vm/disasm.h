#pragma once
// One line of an instruction listing.
#include <string>

#include "vm/vmcode.h"

namespace vm {

// "<offset>: op<opcode> <operand>... "<data>"": bytes 0x20 to 0x7E of the
// inline data as themselves (unescaped), others as \xhh. No line end.
std::string format(const Instruction& ins);

}  // namespace vm
