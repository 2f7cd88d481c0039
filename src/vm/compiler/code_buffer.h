#pragma once
// The instruction bytes of one method while it is compiled, and the patch
// lists of jumps whose targets are not known yet. Instructions are appended
// in the machine's encoding: a 32-bit little-endian opcode, then operands.
#include <cstdint>
#include <optional>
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
    // A jump target fixed here may point at the end of the last constant,
    // so the constant is forgotten.
    void put_word(std::uint64_t pos, std::uint32_t v);

    // The 4-byte constant just loaded into `reg`, its word at `word_at`: a
    // conversion of it that follows at once may rewrite the word instead.
    void note_constant(std::uint32_t reg, std::uint64_t word_at) {
        constant_reg_ = reg;
        constant_word_ = word_at;
        constant_end_ = bytes_.size();
    }
    // The position of the word of the constant that the code ends with, loaded
    // into reg, when no jump target was fixed since; else nothing.
    std::optional<std::uint64_t> constant_at_end(std::uint32_t reg) const {
        if (constant_end_ != bytes_.size() || constant_reg_ != reg) return std::nullopt;
        return constant_word_;
    }
    std::uint32_t word_at(std::uint64_t pos) const {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t(bytes_[pos + std::uint64_t(i)]) << (8 * i);
        return v;
    }

    std::uint64_t size() const { return bytes_.size(); }
    // Drops everything after the first n bytes: the dry runs take their code back.
    void truncate(std::uint64_t n) {
        bytes_.resize(n);
        constant_end_ = kNoConstant;
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    static constexpr std::uint64_t kNoConstant = ~std::uint64_t(0);
    std::vector<std::uint8_t> bytes_;
    std::uint64_t constant_end_ = kNoConstant;
    std::uint64_t constant_word_ = 0;
    std::uint32_t constant_reg_ = 0;
};

// Positions of 32-bit jump targets still to be written.
using PatchList = std::vector<std::uint64_t>;

// Writes the current code size at every position of the list and empties it.
void patch_here(Code& code, PatchList& list);

}  // namespace vm::pc
