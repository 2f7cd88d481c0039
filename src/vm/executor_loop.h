#pragma once
// What the fast loop's two builds (executor_loop.cpp) share: the switches
// read once per process, the handler table, and the cold paths that raise
// errors. The reference interpreter keeps its own.
#include <array>
#include <atomic>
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


struct TraceSwitch {
    bool on = false;
    bool every = false;  // "1": every instruction
    std::string part;    // otherwise: instructions of methods whose name holds this
};

// TARNEK_TRACE, read once per process at the first run. The flag is tested
// at the start of every run, so it is a plain atomic rather than a guarded
// static.
inline std::atomic<int> g_trace_state{-1};  // -1 unread, 0 off, 1 on
inline TraceSwitch g_trace;

[[gnu::cold]] inline bool read_trace_switch() {
    static const bool on = [] {
        const char* v = std::getenv("TARNEK_TRACE");
        if (!v) return false;
        g_trace.on = true;
        g_trace.every = std::string_view(v) == "1";
        g_trace.part = v;
        return true;
    }();
    g_trace_state.store(on ? 1 : 0, std::memory_order_release);
    return on;
}

inline bool tracing() {
    const int state = g_trace_state.load(std::memory_order_acquire);
    return state < 0 ? read_trace_switch() : state == 1;
}

// TARNEK_DEBUG_VM_ERRORS, read once per process.
inline bool errors_traced() {
    static const bool set = std::getenv("TARNEK_DEBUG_VM_ERRORS") != nullptr;
    return set;
}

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
    const TraceSwitch& t = g_trace;
    const std::string& name = e.method->name();
    if (!t.every && name.find(t.part) == std::string::npos) return;
    std::fprintf(stderr, "[vm] %s +%u op%d base=%u frames=%zu\n", name.c_str(), position - e.method->code_address,
                 op, e.frame_base, e.frames.size());
}

[[gnu::cold]] inline void error_line(const Executor& e, std::uint32_t position, std::int32_t op) {
    if (!errors_traced() || !e.method) return;
    std::fprintf(stderr, "[vm error] %s +%u op%d\n", e.method->name().c_str(), position - e.method->code_address,
                 op);
}


}  // namespace vm::loop
