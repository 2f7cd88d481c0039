#pragma once
// The instruction bytes of one method while it is compiled, and the patch
// lists of jumps whose targets are not known yet. Instructions are appended
// in the machine's encoding: a 32-bit little-endian opcode, then operands.
#include <cstdint>
#include <span>
#include <vector>

#include "vm/compiler/compile_error.h"

namespace vm::pc {

// A value too large for its 16-bit operand. The buffer knows no source
// label; the method compiler catches this and puts its own in front.
class OperandTooWide : public CompileError {
public:
    using CompileError::CompileError;
};

class Code {
public:
    // An instruction with 32-bit operands.
    void op(std::int32_t opcode) { word(std::uint32_t(opcode)); }
    void op(std::int32_t opcode, std::uint32_t a);
    void op(std::int32_t opcode, std::uint32_t a, std::uint32_t b);
    void op(std::int32_t opcode, std::uint32_t a, std::uint32_t b, std::uint32_t c);
    void op(std::int32_t opcode, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d);
    void word(std::uint32_t v);
    void u16(std::uint32_t v);  // raises OperandTooWide above 65535
    void u8(std::uint8_t v) { bytes_.push_back(v); }
    void append(std::span<const std::uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
    // Overwrites the 32-bit word at pos (a jump target or the frame size).
    void put_word(std::uint64_t pos, std::uint32_t v);

    std::uint64_t size() const { return bytes_.size(); }
    // Drops everything after the first n bytes: the dry runs take their code back.
    void truncate(std::uint64_t n) { bytes_.resize(n); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

// Positions of 32-bit jump targets still to be written.
using PatchList = std::vector<std::uint64_t>;

// Writes the current code size at every position of the list and empties it.
void patch_here(Code& code, PatchList& list);

}  // namespace vm::pc
