#pragma once
// What the fast loop's two builds (executor_loop.cpp) share: the handler
// table and the cold paths that raise errors and write the traces. The
// reference interpreter keeps its own.
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "data/byte_order.h"
#include "data/contents.h"
#include "data/float_int.h"
#include "vm/executor.h"
#include "vm/executor_ops.h"

// The loop's helpers must be inlined: a helper called out of line would take
// the addresses of the loop's registers and keep them in memory.
#define INLINE __attribute__((always_inline))

#define VM_LABEL_ADDRESS(name) &&L_##name,
#define VM_OBJECT_OP_ADDRESS(name) &&object_opcode,
#define VM_OPCODE_NUMBER(name) int(Op::name),

namespace vm::loop {

// Opcode number -> position in the loop's handler table (0: the hand-over).
inline constexpr int kLoopOps[] = {VM_LOOP_OPS(VM_OPCODE_NUMBER) VM_OBJECT_OPS(VM_OPCODE_NUMBER)};
static_assert(std::size(kLoopOps) == 132, "the loop runs all 132 opcodes of enum Op");

constexpr std::array<std::uint8_t, kOpcodeLimit> handler_index() {
    std::array<std::uint8_t, kOpcodeLimit> out{};
    for (std::size_t i = 0; i < std::size(kLoopOps); ++i) out[std::size_t(kLoopOps[i])] = std::uint8_t(i + 1);
    return out;
}
inline constexpr auto kHandlerIndex = handler_index();


inline float ldf(const std::uint8_t* p) { return std::bit_cast<float>(qb::load_le<std::uint32_t>(p)); }
inline void stf(std::uint8_t* p, float v) { qb::store_le(p, std::bit_cast<std::uint32_t>(v)); }

[[noreturn, gnu::cold]] inline void runaway(const ScriptMethod* m, bool own_limit = true) {
    const std::string name = m ? m->name() : std::string("?");
    if (!own_limit) throw VMError("vm: runaway script (no yield after 8M instructions in nested calls) in " + name);
    throw VMError("vm: runaway script (no yield after 2M instructions) in " + name);
}

// An instruction that does not fit in its method's code: the decoder names
// the operand that is missing.
[[noreturn, gnu::cold]] inline void truncated(const Memory& memory, const ScriptMethod& m, std::uint32_t position) {
    std::uint64_t pos = position - m.code_address;
    decode_at({memory.base() + m.code_address, m.code_size}, pos);
    throw qb::FormatError("VM: operand past end of code at " + std::to_string(position - m.code_address));
}

[[noreturn, gnu::cold]] inline void inline_past_end() { throw qb::FormatError("VM: inline data past end of code"); }

[[noreturn, gnu::cold]] inline void bad_jump(const ScriptMethod& m, std::uint32_t target) {
    throw VMError("vm: jump to " + std::to_string(target) + " past end of code in " + m.name());
}

[[gnu::cold]] inline void trace_line(const Executor& e, std::uint32_t position, std::int32_t op) {
    const Options::Trace& t = e.options.trace;
    const std::string& name = e.method->name();
    if (!t.every && name.find(t.part) == std::string::npos) return;
    std::fprintf(stderr, "[vm] %s +%u op%d base=%u frames=%zu\n", name.c_str(), position - e.method->code_address,
                 op, e.frame_base, e.frames.size());
}

[[gnu::cold]] inline void error_line(const Executor& e, std::uint32_t position, std::int32_t op) {
    if (!e.options.error_lines || !e.method) return;
    std::fprintf(stderr, "[vm error] %s +%u op%d\n", e.method->name().c_str(), position - e.method->code_address,
                 op);
}


}  // namespace vm::loop
