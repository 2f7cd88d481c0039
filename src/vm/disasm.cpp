/*
 * Builds one listing line by appending an instruction's numbers in decimal, then any inline data
 * in quotes.
 */
#include "vm/disasm.h"

#include <cstdio>

namespace vm {

std::string format(const Instruction& ins) {
    std::string line = std::to_string(ins.offset) + ": op" + std::to_string(ins.opcode);
    for (std::int64_t value : ins.operands) line += " " + std::to_string(value);
    if (ins.data.empty()) return line;
    line += " \"";
    for (std::uint8_t byte : ins.data) {
        if (byte >= 0x20 && byte <= 0x7E) {
            line += char(byte);
            continue;
        }
        // Four characters, as in \x0a for byte 10, and the terminating zero.
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", byte);
        line += hex;
    }
    line += '"';
    return line;
}

}  // namespace vm
