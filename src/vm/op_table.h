/*
 * Describes each known opcode once, as a row in a list, and expands that list at compile time into
 * arrays indexed by opcode number. build_table() walks the rows, adds up the operand sizes through
 * kind_size() and fills one OpEntry per opcode; the byte array of sizes is then copied out of that
 * table. Numbers that no row covers keep the default entry, which leaves them unknown. Two static
 * assertions count the opcodes of each runner, so a change in how many either side runs stops the
 * build until the totals agree again.
 */
#pragma once
// The opcode table: operand kinds, fixed sizes and who runs each opcode, as
// constants that the decoder and the interpreter loops share.
#include <array>
#include <cstdint>

#include "vm/vmcode.h"

namespace vm::op_table {

enum class RunBy : std::uint8_t { unknown, host, here };

// Both ends are inclusive: {15, 19} describes five opcodes and {1, 1} a single one. Rows must not
// overlap, since build_table() writes them in order and a later row would silently replace the
// entry of an earlier one.
struct OpRow {
    int first, last;  // a range of opcodes sharing operands and runner
    OperandList operands;
    RunBy run_by;
};

using K = OperandKind;
inline constexpr RunBy H = RunBy::host;
inline constexpr RunBy R = RunBy::here;

// ORDER OP: the rows marked R are exactly the opcodes of enum Op.
inline constexpr OpRow kOpRows[] = {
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
    // These two add nothing to the fixed size: opcode 313 counts 4 + 2 + 4 + 1 + 0 = 11, and
    // whatever bytes such an operand occupies come on top of that.
    case K::inline_data:
    case K::u16_if_10: return 0;
    }
    // Reached only by a value outside the kinds listed; with no default label, a compiler can warn
    // when a new kind is missing above.
    return 0;
}

// The defaults describe an opcode without a row: no runner, and the 4 bytes that every size starts
// from.
struct OpEntry {
    OpInfo info;
    RunBy run_by = RunBy::unknown;
    std::uint8_t fixed_size = 4;
};

// Row ranges index the array directly, so kOpcodeLimit has to be greater than the highest opcode,
// 319; an index past the end is not a constant expression and fails to compile.
constexpr std::array<OpEntry, kOpcodeLimit> build_table() {
    std::array<OpEntry, kOpcodeLimit> table{};
    for (const OpRow& row : kOpRows) {
        for (int op = row.first; op <= row.last; ++op) {
            OpEntry& e = table[std::size_t(op)];
            e.info.known = true;
            // Picked by number rather than by row, because 112 shares its row with 113, which is
            // not a jump.
            e.info.jump = op >= 109 && op <= 112;
            e.info.operands = row.operands;
            e.run_by = row.run_by;
            // Opcode 1 has two 4-byte operands and comes to 12; opcode 20 has one u16 and comes to
            // 6.
            std::uint32_t size = 4;
            for (OperandKind k : row.operands) size += kind_size(k);
            // The largest sum is 20, for opcodes 50 and 51 with four 4-byte operands, so it fits
            // the byte.
            e.fixed_size = std::uint8_t(size);
        }
    }
    return table;
}

inline constexpr auto kOpTable = build_table();

constexpr int count_run_by(RunBy r) {
    int n = 0;
    for (const OpEntry& e : kOpTable) n += e.run_by == r;
    return n;
}
// The two totals make 302 known opcodes: 1 to 319 less the 17 numbers in between that have no row,
// such as 31 and 33.
static_assert(count_run_by(RunBy::here) == 132, "the interpreter runs 132 opcodes");
static_assert(count_run_by(RunBy::host) == 170, "the host gets 170 opcodes");

// Holds the same info as a table entry that no row filled, so a number beyond the table can be
// described without indexing it.
inline constexpr OpInfo kUnknownOp{};

// Packs the sizes into one byte per opcode, apart from the larger entries. Opcodes without a row
// come out as 4, so a size here does not show that the opcode is known.
constexpr std::array<std::uint8_t, kOpcodeLimit> fixed_sizes() {
    std::array<std::uint8_t, kOpcodeLimit> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = kOpTable[i].fixed_size;
    return out;
}

// kOpFixedSizes, usable in constant expressions.
inline constexpr std::array<std::uint8_t, kOpcodeLimit> kFixedSizes = fixed_sizes();

// The fixed size of an opcode that the interpreter runs.
constexpr std::uint32_t fixed_size(Op op) { return kFixedSizes[std::size_t(op)]; }

}  // namespace vm::op_table
