#include "vm/vmcode.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "data/byte_order.h"
#include "data/contents.h"

namespace vm {

namespace {

enum class RunBy : std::uint8_t { unknown, host, here };

struct OpRow {
    int first, last;  // a range of opcodes sharing operands and runner
    OperandList operands;
    RunBy run_by;
};

using K = OperandKind;
constexpr RunBy H = RunBy::host;
constexpr RunBy R = RunBy::here;

// ORDER OP: the rows marked R are exactly the opcodes of enum Op.
constexpr OpRow kOpRows[] = {
    {1, 1, {K::i32, K::i32}, R},
    {2, 3, {K::i32, K::i32, K::inline_data}, R},
    {4, 4, {K::i32}, R},
    {5, 5, {K::i32, K::i32, K::i32}, R},
    {6, 6, {K::i32, K::i32, K::i32}, H},
    {7, 7, {K::i32, K::i32, K::i32}, R},
    {8, 8, {K::i32, K::i32}, R},
    {9, 10, {K::i32}, R},
    {11, 14, {K::i32}, H},
    {15, 19, {K::i32, K::i32}, H},
    {20, 20, {K::u16}, R},
    {21, 22, {K::u16, K::i32}, R},
    {23, 24, {K::i32, K::i32}, R},
    {25, 25, {K::i32, K::i32}, R},
    {26, 27, {K::i32, K::i32}, R},
    {28, 28, {K::i32, K::i32}, H},
    {29, 30, {K::i32, K::i32}, R},
    {32, 32, {K::i32, K::i32}, H},
    {34, 34, {K::i32, K::i32}, R},
    {36, 36, {K::i32, K::i32}, R},
    {37, 37, {K::i32, K::u32, K::u32}, R},
    {38, 39, {K::u32, K::u32}, R},
    {42, 42, {K::u32, K::u32}, R},
    {44, 44, {K::u16, K::u32}, R},
    {47, 47, {K::u32, K::u32}, R},
    {48, 49, {K::u32, K::u32}, H},
    {50, 50, {K::u32, K::u32, K::u32, K::u32}, R},
    {51, 51, {K::u32, K::u32, K::u32, K::u32}, H},
    {53, 59, {K::u32}, R},
    {60, 60, {K::u32}, H},
    {61, 61, {K::u32, K::u16}, R},
    {62, 62, {K::u16, K::u32}, R},
    {63, 63, {K::u16, K::u16}, H},
    {64, 64, {K::u16, K::u32}, R},
    {65, 66, {K::u32, K::u32, K::u32}, R},
    {67, 67, {K::u32}, R},
    {68, 70, {K::u32}, H},
    {71, 71, {K::u32, K::u32}, H},
    {72, 74, {K::u32}, R},
    {75, 75, {K::u32}, H},
    {76, 76, {K::u32}, R},
    {77, 77, {K::u32}, H},
    {78, 78, {K::u32}, R},
    {79, 79, {K::u32}, H},
    {80, 80, {K::u32}, R},
    {81, 81, {K::u32}, H},
    {82, 83, {K::u32}, R},
    {84, 84, {K::u32}, H},
    {85, 85, {K::u32}, R},
    {86, 86, {K::u32}, H},
    {87, 90, {K::u32}, R},
    {91, 92, {K::u32}, H},
    {93, 94, {K::u32}, R},
    {95, 98, {K::u32}, H},
    {99, 100, {K::u32}, R},
    {101, 102, {K::u32}, H},
    {103, 103, {K::u32}, R},
    {104, 108, {K::u32}, H},
    {109, 111, {K::u32, K::u32}, R},
    {112, 113, {K::u32}, R},
    {114, 114, {K::u32, K::u32}, R},
    {115, 115, {K::u32}, R},
    {116, 117, {K::u32, K::u32}, H},
    {118, 119, {K::u32, K::u32}, R},
    {121, 121, {K::u32, K::u32}, R},
    {122, 122, {K::u32, K::u32}, H},
    {123, 125, {K::u32, K::u32}, R},
    {126, 127, {K::u32}, R},
    {128, 129, {K::u32, K::u32}, R},
    {130, 130, {K::u32, K::u32}, H},
    {131, 132, {K::u32, K::u32}, R},
    {133, 134, {K::u32, K::u32}, H},
    {135, 138, {K::u32, K::u32}, R},
    {139, 139, {K::u32, K::u32}, H},
    {140, 145, {K::u32, K::u32}, R},
    {146, 147, {K::u32}, R},
    {148, 149, {K::u32, K::u32}, R},
    {151, 156, {K::u32, K::u32}, R},
    {157, 158, {K::u32}, H},
    {159, 159, {K::u32}, R},
    {160, 161, {K::u32, K::u32}, H},
    {162, 162, {K::u32, K::u32}, R},
    {163, 163, {K::u32, K::u32}, H},
    {165, 167, {K::u32, K::u32}, H},
    {168, 169, {K::u32, K::u32}, R},
    {170, 170, {K::u32, K::u32}, H},
    {171, 172, {K::u32, K::u32}, R},
    {173, 174, {K::u32, K::u32}, H},
    {175, 175, {K::u32, K::u32}, R},
    {176, 185, {K::u32, K::u32}, H},
    {186, 188, {K::u32}, R},
    {189, 190, {K::u32, K::u32}, H},
    {191, 192, {K::u32, K::u32}, R},
    {194, 194, {K::u32, K::u32}, R},
    {195, 199, {K::u32, K::u32}, H},
    {200, 202, {K::u32, K::u32}, R},
    {203, 203, {K::u32, K::u32}, H},
    {204, 205, {K::u32, K::u32}, R},
    {206, 218, {K::u32, K::u32}, H},
    {220, 228, {K::u32, K::u32}, H},
    {229, 229, {K::u32, K::u32}, R},
    {230, 243, {K::u32, K::u32}, H},
    {244, 245, {K::u32, K::imm32}, H},
    {247, 252, {K::u32, K::imm32}, H},
    {253, 256, {K::u32, K::u16}, H},
    {258, 269, {K::u32, K::u16}, H},
    {270, 278, {K::u32, K::i16}, H},
    {279, 282, {K::u32, K::u8}, H},
    {284, 295, {K::u32, K::u8}, H},
    {296, 304, {K::u32, K::i8}, H},
    {305, 305, {}, R},
    {306, 306, {K::u32}, R},
    {307, 309, {}, R},
    {310, 311, {}, R},
    {312, 312, {K::u16}, R},
    {313, 313, {K::u16, K::i32, K::u8, K::u16_if_10}, R},
    {314, 314, {K::u16}, R},
    {315, 315, {}, R},
    {316, 317, {}, R},
    {318, 318, {K::u32}, R},
    {319, 319, {}, R},
};

constexpr std::uint32_t kind_size(OperandKind k) {
    switch (k) {
    case K::i32:
    case K::u32:
    case K::imm32: return 4;
    case K::u16:
    case K::i16: return 2;
    case K::u8:
    case K::i8: return 1;
    case K::inline_data:
    case K::u16_if_10: return 0;
    }
    return 0;
}

struct OpEntry {
    OpInfo info;
    RunBy run_by = RunBy::unknown;
    std::uint8_t fixed_size = 4;
};

constexpr std::array<OpEntry, kOpcodeLimit> build_table() {
    std::array<OpEntry, kOpcodeLimit> table{};
    for (const OpRow& row : kOpRows) {
        for (int op = row.first; op <= row.last; ++op) {
            OpEntry& e = table[std::size_t(op)];
            e.info.known = true;
            e.info.jump = op >= 109 && op <= 112;
            e.info.operands = row.operands;
            e.run_by = row.run_by;
            std::uint32_t size = 4;
            for (OperandKind k : row.operands) size += kind_size(k);
            e.fixed_size = std::uint8_t(size);
        }
    }
    return table;
}

constexpr auto kOpTable = build_table();

constexpr int count_run_by(RunBy r) {
    int n = 0;
    for (const OpEntry& e : kOpTable) n += e.run_by == r;
    return n;
}
static_assert(count_run_by(RunBy::here) == 132, "the interpreter runs 132 opcodes");
static_assert(count_run_by(RunBy::host) == 170, "the host gets 170 opcodes");

constexpr OpInfo kUnknownOp{};

constexpr std::array<std::uint8_t, kOpcodeLimit> fixed_sizes() {
    std::array<std::uint8_t, kOpcodeLimit> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = kOpTable[i].fixed_size;
    return out;
}

[[noreturn]] void past_end(std::uint64_t pos) {
    throw qb::FormatError("VM: operand past end of code at " + std::to_string(pos));
}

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

constinit const std::array<std::uint8_t, kOpcodeLimit> kOpFixedSizes = fixed_sizes();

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
    if (pos > n || n - pos < 4) past_end(pos);
    const auto opcode = qb::load_le<std::int32_t>(code.data() + pos);
    pos += 4;
    const OpInfo& info = op_info(opcode);
    if (!info.known)
        throw qb::FormatError("VM: unknown opcode " + std::to_string(opcode) + " at " +
                              std::to_string(std::uint32_t(offset)));
    std::optional<std::int64_t> last;
    for (OperandKind kind : info.operands) {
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
    opcode = decode_into(code, pos, [&](std::int64_t v) { values[count++] = v; }, data);
    return count;
}

std::vector<Instruction> decode(std::span<const std::uint8_t> code) {
    std::vector<Instruction> out;
    std::uint64_t pos = 0;
    while (pos < code.size()) out.push_back(decode_at(code, pos));
    return out;
}

}  // namespace vm
