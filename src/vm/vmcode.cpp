/*
 * Turns method code into opcodes and operand values, and answers per-opcode questions from the
 * tables of op_table. One decoder walks an instruction's operand kinds in order, hands each value
 * to the caller's callback and moves the shared position along. The decode functions differ only
 * in where they put the values. Truncated code or an unknown opcode ends in a qb::FormatError,
 * which may leave the position inside the instruction.
 */
#include "vm/vmcode.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "data/byte_order.h"
#include "data/contents.h"
#include "vm/op_table.h"

namespace vm {

using namespace op_table;

namespace {

[[noreturn]] void past_end(std::uint64_t pos) {
    throw qb::FormatError("VM: operand past end of code at " + std::to_string(pos));
}

// Widening to 64 bits keeps signedness apart: the bytes FF FF FF FF give -1 as i32 but 4294967295
// as u32, so only a signed length can mean "the rest of the code".
std::int64_t read_operand(OperandKind kind, const std::uint8_t* p) {
    switch (kind) {
    case K::i32: return qb::load_le<std::int32_t>(p);
    case K::u32:
    case K::imm32: return qb::load_le<std::uint32_t>(p);
    case K::u8: return *p;
    case K::i8: return std::int8_t(*p);
    case K::u16:
    case K::u16_if_10: return qb::load_le<std::uint16_t>(p);
    case K::i16: return qb::load_le<std::int16_t>(p);
    case K::inline_data: break;
    }
    return 0;
}

}  // namespace

constinit const std::array<std::uint8_t, kOpcodeLimit> kOpFixedSizes = op_table::kFixedSizes;

const OpInfo& op_info(int opcode) {
    if (opcode < 0 || opcode >= kOpcodeLimit) return kUnknownOp;
    return kOpTable[std::size_t(opcode)].info;
}

bool op_runs_here(int opcode) {
    return opcode >= 0 && opcode < kOpcodeLimit && kOpTable[std::size_t(opcode)].run_by == RunBy::here;
}

std::uint32_t op_fixed_size(int opcode) {
    if (opcode < 0 || opcode >= kOpcodeLimit) return 4;
    return kOpTable[std::size_t(opcode)].fixed_size;
}

namespace {

// The decoder proper, shared by decode_at and the interpreter's hand-over:
// `push` receives each operand value, `data` the inline data.
template <class Push>
std::int32_t decode_into(std::span<const std::uint8_t> code, std::uint64_t& pos, Push&& push,
                         std::span<const std::uint8_t>& data) {
    const std::uint64_t n = code.size();
    const std::uint64_t offset = pos;
    // The first test guards the unsigned subtraction: with n = 10 and pos = 12, n - pos would wrap
    // to a huge number and pass.
    if (pos > n || n - pos < 4) past_end(pos);
    const auto opcode = qb::load_le<std::int32_t>(code.data() + pos);
    pos += 4;
    const OpInfo& info = op_info(opcode);
    if (!info.known)
        throw qb::FormatError("VM: unknown opcode " + std::to_string(opcode) + " at " +
                              std::to_string(std::uint32_t(offset)));
    std::optional<std::int64_t> last;
    for (OperandKind kind : info.operands) {
        // An absent operand takes no bytes and pushes nothing, so callers see one value fewer. An
        // empty `last` also differs from 10.
        if (kind == K::u16_if_10 && last != 10) continue;
        if (kind == K::inline_data) {
            const std::int64_t length = last.value_or(0);
            if (length == -1) {
                data = code.subspan(pos);
                pos = n;
                continue;
            }
            // Lengths below -1 have no meaning; they are refused like lengths
            // that run past the end.
            if (length < 0 || std::uint64_t(length) > n - pos)
                throw qb::FormatError("VM: inline data past end of code");
            // The span points into `code`, so the bytes must outlive whatever keeps it.
            data = code.subspan(pos, std::size_t(length));
            pos += std::uint64_t(length);
            continue;
        }
        const std::uint32_t size = kind == K::u16_if_10 ? 2 : kind_size(kind);
        if (n - pos < size) past_end(pos);
        last = read_operand(kind, code.data() + pos);
        push(*last);
        pos += size;
    }
    return opcode;
}

}  // namespace

Instruction decode_at(std::span<const std::uint8_t> code, std::uint64_t& pos) {
    Instruction ins;
    ins.offset = std::uint32_t(pos);
    ins.opcode = decode_into(code, pos, [&](std::int64_t v) { ins.operands.push_back(v); }, ins.data);
    return ins;
}

std::size_t decode_operands_at(std::span<const std::uint8_t> code, std::uint64_t& pos, std::int32_t& opcode,
                               std::array<std::int64_t, 4>& values) {
    std::size_t count = 0;
    std::span<const std::uint8_t> data;
    // The unchecked index stays below 4, as an OperandList holds at most four kinds and each
    // pushes at most one value. Inline data is dropped here, yet pos still moves past it.
    opcode = decode_into(code, pos, [&](std::int64_t v) { values[count++] = v; }, data);
    return count;
}

// Ends because each instruction takes at least its 4 opcode bytes or throws; a throw loses the
// instructions decoded so far. Empty code gives an empty list.
std::vector<Instruction> decode(std::span<const std::uint8_t> code) {
    std::vector<Instruction> out;
    std::uint64_t pos = 0;
    while (pos < code.size()) out.push_back(decode_at(code, pos));
    return out;
}

}  // namespace vm
