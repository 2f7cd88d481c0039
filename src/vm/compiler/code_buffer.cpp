/*
 * Appends instructions to the byte buffer low byte first; each op overload emits the next shorter
 * form and then one more word, so operands follow the opcode in argument order.
 */
#include "vm/compiler/code_buffer.h"

#include <string>

namespace vm::pc {

void Code::word(std::uint32_t v) {
    const std::uint8_t bytes[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                                   std::uint8_t(v >> 24)};
    bytes_.insert(bytes_.end(), bytes, bytes + 4);
}

void Code::u16(std::uint32_t v) {
    // Class indices, instance and argument counts go in 16-bit fields; a
    // larger one would silently name something else.
    if (v > 0xFFFF) throw OperandTooWide("value " + std::to_string(v) + " does not fit a 16-bit operand");
    bytes_.push_back(std::uint8_t(v));
    bytes_.push_back(std::uint8_t(v >> 8));
}

void Code::op(std::int32_t opcode, std::uint32_t a) {
    op(opcode);
    word(a);
}

void Code::op(std::int32_t opcode, std::uint32_t a, std::uint32_t b) {
    op(opcode, a);
    word(b);
}

void Code::op(std::int32_t opcode, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    op(opcode, a, b);
    word(c);
}

void Code::op(std::int32_t opcode, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    op(opcode, a, b, c);
    word(d);
}

// The four bytes from pos on must have been emitted already, because this replaces them and never
// grows the buffer.
void Code::put_word(std::uint64_t pos, std::uint32_t v) {
    constant_end_ = kNoConstant;
    for (int i = 0; i < 4; ++i) bytes_[pos + std::uint64_t(i)] = std::uint8_t(v >> (8 * i));
}

// The target is the end of the code at the time of the call, so call it before emitting the
// instruction the jumps should reach. An empty list changes nothing, not even the noted constant.
void patch_here(Code& code, PatchList& list) {
    for (std::uint64_t pos : list) code.put_word(pos, std::uint32_t(code.size()));
    list.clear();
}

}  // namespace vm::pc
