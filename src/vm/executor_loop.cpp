// The interpreter loop: fetch, dispatch, and the opcodes that are a few lines
// each (frame slots, integer and float arithmetic, jumps and yields). Calls,
// method ends and hand-overs to the host live in executor_calls.cpp.
//
// The loop keeps pc, the code bounds and the frame in locals. Method code is
// read unchecked between the bounds that enter_code tested; every instruction
// is first tested to lie wholly inside its method's code. Frame slots are
// tested against the stack block.
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "data/contents.h"
#include "vm/executor.h"

// The loop's helpers must be inlined: a helper called out of line would take
// the addresses of the loop's registers and keep them in memory.
#define INLINE __attribute__((always_inline))

namespace vm {

namespace {

struct TraceSwitch {
    bool on = false;
    bool every = false;  // "1": every instruction
    std::string part;    // otherwise: instructions of methods whose name holds this
};

// TARNEK_TRACE, read once per process at the first run. The flag is tested
// at the start of every run, so it is a plain atomic rather than a guarded
// static.
std::atomic<int> g_trace_state{-1};  // -1 unread, 0 off, 1 on
TraceSwitch g_trace;

[[gnu::cold]] bool read_trace_switch() {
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

bool tracing() {
    const int state = g_trace_state.load(std::memory_order_acquire);
    return state < 0 ? read_trace_switch() : state == 1;
}

// TARNEK_DEBUG_VM_ERRORS, read once per process.
bool errors_traced() {
    static const bool set = std::getenv("TARNEK_DEBUG_VM_ERRORS") != nullptr;
    return set;
}

template <class T>
T ld(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void st(std::uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

float ldf(const std::uint8_t* p) { return std::bit_cast<float>(ld<std::uint32_t>(p)); }
void stf(std::uint8_t* p, float v) { st(p, std::bit_cast<std::uint32_t>(v)); }

[[noreturn, gnu::cold]] void runaway(const ScriptMethod* m) {
    throw VMError("vm: runaway script (no yield after 2M instructions) in " + (m ? m->name() : std::string("?")));
}

// An instruction that does not fit in its method's code: the decoder names
// the operand that is missing.
[[noreturn, gnu::cold]] void truncated(const Memory& memory, const ScriptMethod& m, std::uint32_t position) {
    std::uint64_t pos = position - m.code_address;
    decode_at({memory.base() + m.code_address, m.code_size}, pos);
    throw qb::FormatError("VM: operand past end of code at " + std::to_string(position - m.code_address));
}

[[noreturn, gnu::cold]] void inline_past_end() { throw qb::FormatError("VM: inline data past end of code"); }

[[noreturn, gnu::cold]] void bad_jump(const ScriptMethod& m, std::uint32_t target) {
    throw VMError("vm: jump to " + std::to_string(target) + " past end of code in " + m.name());
}

[[gnu::cold]] void trace_line(const Executor& e, std::uint32_t position, std::int32_t op) {
    const TraceSwitch& t = g_trace;
    const std::string& name = e.method->name();
    if (!t.every && name.find(t.part) == std::string::npos) return;
    std::fprintf(stderr, "[vm] %s +%u op%d base=%u frames=%zu\n", name.c_str(), position - e.method->code_address,
                 op, e.frame_base, e.frames.size());
}

[[gnu::cold]] void error_line(const Executor& e, std::uint32_t position, std::int32_t op) {
    if (!errors_traced() || !e.method) return;
    std::fprintf(stderr, "[vm error] %s +%u op%d\n", e.method->name().c_str(), position - e.method->code_address,
                 op);
}

}  // namespace

bool Executor::continue_execution() {
    ++running;
    try {
        const bool finished = interpret();
        --running;
        return finished;
    } catch (...) {
        --running;
        throw;
    }
}

bool Executor::interpret() {
    const std::uint64_t slow_count = tracing() ? 0 : kRunLimit;
    std::uint8_t* const mem = memory.base();

    std::uint32_t last_pos = 0;
    std::int32_t last_op = 0;
    std::uint64_t count = 0;    // instructions fetched by this run
    std::uint64_t counted = 0;  // of which already added to `instructions`
    std::uint64_t restarts = 0;  // states restarted by next_state in this run

    // The registers of the loop. While `own` is set they are the truth and
    // the executor's pc is stale; calls into the executor and the host get
    // them stored first and are followed by a reload.
    std::uint32_t ip = 0, code_start = 0, end = 0;
    std::uint8_t* fp = nullptr;
    std::uint64_t room = 0;
    bool own = false;

    auto reload = [&]() INLINE {
        ip = pc;
        end = code_end;
        code_start = method ? method->code_address : 0;
        // Whatever ran meanwhile (a host, a nested run) may have left the
        // executor anywhere; code is read only inside the current method.
        if (ip < end && (!method || ip < code_start || end != code_start + method->code_size))
            Memory::bad_address(ip);
        room = stack_size > frame_base ? stack_size - frame_base : 0;
        fp = mem + stack + frame_base;
        own = true;
    };
    auto store = [&]() INLINE {
        if (own) pc = ip;
        own = false;
        instructions += count - counted;
        counted = count;
    };
    auto slot = [&](std::uint32_t x, std::uint32_t len) INLINE -> std::uint8_t* {
        if (x + std::uint64_t(len) > room) [[unlikely]]
            Memory::bad_address(stack + frame_base + x);
        return fp + x;
    };
    auto jump = [&](std::uint32_t target) INLINE {
        if (target > end - code_start) [[unlikely]]
            bad_jump(*method, target);
        ip = code_start + target;
    };
    auto yield_at = [&](std::uint32_t resume) INLINE {
        ip = resume;
        store();
        return false;
    };

    try {
        reload();
        for (;;) {
            if (ip >= end) [[unlikely]] {
                store();
                const std::uint64_t starts_before = starts;
                const RunEnd how = method_end();
                if (how == RunEnd::returned) return false;
                if (how == RunEnd::finished) return true;
                // A state restarted by next_state counts against the run's
                // limit too, so a state with empty code cannot spin forever.
                if (starts != starts_before && ++restarts > kRunLimit) runaway(method);
                reload();
                continue;
            }
            if (end - ip < 4) [[unlikely]]
                truncated(memory, *method, ip);
            const std::uint8_t* const code = mem + ip;
            const std::int32_t op = ld<std::int32_t>(code);
            last_pos = ip;
            last_op = op;
            // One test per instruction for both the runaway limit and the trace.
            if (++count > slow_count) [[unlikely]] {
                if (count > kRunLimit) runaway(method);
                trace_line(*this, ip, op);
            }
            const std::uint32_t size = std::uint32_t(op) < std::uint32_t(kOpcodeLimit) ? kOpFixedSizes[op] : 4;
            if (end - ip < size) [[unlikely]]
                truncated(memory, *method, ip);
            ip += size;

            // Operands: 4-byte words at code + 4, 8, 12, 16.
            const auto A = [code] { return ld<std::uint32_t>(code + 4); };
            const auto B = [code] { return ld<std::uint32_t>(code + 8); };
            const auto C = [code] { return ld<std::uint32_t>(code + 12); };
            const auto D = [code] { return ld<std::uint32_t>(code + 16); };
            const auto unary = [&](auto f) INLINE {
                std::uint8_t* a = slot(A(), 4);
                st(a, f(ld<std::uint32_t>(a)));
            };
            const auto binary = [&](auto f) INLINE {
                std::uint8_t* a = slot(A(), 4);
                const std::uint32_t x = ld<std::uint32_t>(a);
                const std::uint32_t y = ld<std::uint32_t>(slot(B(), 4));
                st(a, std::uint32_t(f(x, y)));
            };
            // Narrow operands; a 32-bit result is tested for 4 bytes when written.
            const auto binary_narrow = [&]<class T>(T, auto f, bool wide_result) INLINE {
                const std::uint32_t a_off = A();
                const T x = ld<T>(slot(a_off, sizeof(T)));
                const T y = ld<T>(slot(B(), sizeof(T)));
                if (wide_result)
                    st(slot(a_off, 4), std::uint32_t(f(x, y)));
                else
                    st(slot(a_off, sizeof(T)), T(f(x, y)));
            };
            const auto unary_narrow = [&]<class T>(T, auto f) INLINE {
                std::uint8_t* a = slot(A(), sizeof(T));
                st(a, T(f(ld<T>(a))));
            };
            const auto float_binary = [&](auto f) INLINE {
                std::uint8_t* a = slot(A(), 4);
                const float x = ldf(a);
                const float y = ldf(slot(B(), 4));
                f(a, x, y);
            };
            const auto divide = [&]<class T>(T, auto f) INLINE {
                // The divisor is read first; a zero divisor leaves slot A unread.
                const T y = ld<T>(slot(B(), sizeof(T)));
                std::uint8_t* a = slot(A(), sizeof(T));
                st(a, y == 0 ? T(0) : T(f(ld<T>(a), y)));
            };
            const auto inline_data = [&]() INLINE {
                std::uint32_t n = B();
                const std::uint32_t left = end - ip;
                if (n == 0xFFFFFFFFu) n = left;  // -1: the rest of the code
                if (n > left) inline_past_end();
                return n;
            };

            switch (Op(op)) {
            // --- method entry, calls and state changes ---
            case Op::Enter:
                store();
                enter_method(A());
                return yield_at(pc);
            case Op::Call:
            case Op::CallVirtual: {
                const std::uint32_t index = A(), offset = B();
                store();
                if (Op(op) == Op::Call)
                    call_direct(index, offset);
                else
                    call_virtual(index, offset);
                if (restarted) {
                    restarted = false;
                    return false;  // the new state begins with the next run
                }
                reload();
                continue;
            }
            case Op::DropCallerFrames:
                store();
                drop_caller_frames();
                reload();
                continue;
            case Op::NextState: {
                const std::uint32_t index = A();
                const auto& table = script_class->methods_by_index;
                next_state = index < table.size() ? table[index] : nullptr;
                continue;
            }

            // --- frame slots, constants and block moves ---
            case Op::LoadData: {
                const std::uint32_t n = inline_data();
                std::memcpy(slot(A(), n ? n : 1), mem + ip, n);
                ip += n;
                continue;
            }
            case Op::LoadDataAddress: {
                const std::uint32_t n = inline_data();
                st(slot(A(), 4), ip);
                ip += n;
                continue;
            }
            case Op::Clear: st(slot(A(), 4), std::uint32_t(0)); continue;
            case Op::CopySlots: {
                const std::uint32_t n = C(), len = n ? n : 1;
                const std::uint8_t* from = slot(B(), len);
                std::memmove(slot(A(), len), from, n);
                continue;
            }
            case Op::StoreTo: {
                const std::uint32_t n = C(), len = n ? n : 1;
                const std::uint8_t* from = slot(A(), len);
                const std::uint32_t to = ld<std::uint32_t>(slot(B(), 4));
                std::memmove(memory.ptr(to, len), from, n);
                continue;
            }
            case Op::Move: st(slot(A(), 4), ld<std::uint32_t>(slot(B(), 4))); continue;
            case Op::LoadThrough: {
                std::uint8_t* a = slot(A(), 4);
                if (const std::uint32_t p = ld<std::uint32_t>(a)) st(a, ld<std::uint32_t>(memory.ptr(p + B(), 4)));
                continue;
            }
            case Op::StoreThrough: {
                const std::uint32_t p = ld<std::uint32_t>(slot(A(), 4));
                if (p == 0) continue;
                const std::uint32_t n = C(), len = n ? n : 1;
                const std::uint8_t* from = slot(D(), len);
                std::memmove(memory.ptr(p + B(), len), from, n);
                continue;
            }
            case Op::OffsetAddress: {
                std::uint8_t* a = slot(A(), 4);
                if (const std::uint32_t p = ld<std::uint32_t>(a)) st(a, p + B());
                continue;
            }
            case Op::ParamInstancesGrow: {
                const std::uint16_t n = ld<std::uint16_t>(code + 4);
                if (!frames.empty() && n != 0) grow_param_instances(frames.back().param_instances.size() + n);
                continue;
            }
            case Op::ParamInstanceGet: {
                const std::uint32_t* entry = top_param_instances(ld<std::uint16_t>(code + 4), false);
                st(slot(ld<std::uint32_t>(code + 6), 4), entry ? *entry : 0u);
                continue;
            }
            case Op::ParamInstanceSet: {
                const std::uint32_t value = ld<std::uint32_t>(slot(ld<std::uint32_t>(code + 6), 4));
                if (std::uint32_t* entry = top_param_instances(ld<std::uint16_t>(code + 4), true)) *entry = value;
                continue;
            }
            case Op::Nop89:
            case Op::Nop90:
            case Op::Nop94:
            case Op::Nop99:
            case Op::Nop100: continue;

            // --- 32-bit integers ---
            case Op::Not: unary([](std::uint32_t a) { return std::uint32_t(a == 0); }); continue;
            case Op::Equal: binary([](std::uint32_t a, std::uint32_t b) { return a == b; }); continue;
            case Op::NotEqual: binary([](std::uint32_t a, std::uint32_t b) { return a != b; }); continue;
            case Op::BitAnd: binary([](std::uint32_t a, std::uint32_t b) { return a & b; }); continue;
            case Op::BitOr: binary([](std::uint32_t a, std::uint32_t b) { return a | b; }); continue;
            case Op::LogicalAnd: {
                std::uint8_t* a = slot(A(), 4);
                st(a, std::uint32_t(ld<std::uint32_t>(a) != 0 && ld<std::uint32_t>(slot(B(), 4)) != 0));
                continue;
            }
            case Op::LogicalOr: {
                std::uint8_t* a = slot(A(), 4);
                st(a, std::uint32_t(ld<std::uint32_t>(a) != 0 || ld<std::uint32_t>(slot(B(), 4)) != 0));
                continue;
            }
            case Op::Increment: unary([](std::uint32_t a) { return a + 1; }); continue;
            case Op::Decrement: unary([](std::uint32_t a) { return a - 1; }); continue;
            case Op::Multiply:
            case Op::Multiply137: binary([](std::uint32_t a, std::uint32_t b) { return a * b; }); continue;
            case Op::DivideUnsigned: divide(std::uint32_t{}, [](std::uint32_t a, std::uint32_t b) { return a / b; }); continue;
            case Op::Add:
            case Op::Add140: binary([](std::uint32_t a, std::uint32_t b) { return a + b; }); continue;
            case Op::Subtract:
            case Op::Subtract141: binary([](std::uint32_t a, std::uint32_t b) { return a - b; }); continue;
            case Op::GreaterUnsigned: binary([](std::uint32_t a, std::uint32_t b) { return a > b; }); continue;
            case Op::LessUnsigned: binary([](std::uint32_t a, std::uint32_t b) { return a < b; }); continue;
            case Op::DivideSigned:
                // INT_MIN / -1 does not fit (and traps on x86): it gives INT_MIN.
                divide(std::int32_t{}, [](std::int32_t a, std::int32_t b) { return b == -1 ? std::int32_t(0u - std::uint32_t(a)) : a / b; });
                continue;
            case Op::GreaterEqualSigned: binary([](std::uint32_t a, std::uint32_t b) { return std::int32_t(a) >= std::int32_t(b); }); continue;
            case Op::LessEqualSigned: binary([](std::uint32_t a, std::uint32_t b) { return std::int32_t(a) <= std::int32_t(b); }); continue;
            case Op::GreaterSigned: binary([](std::uint32_t a, std::uint32_t b) { return std::int32_t(a) > std::int32_t(b); }); continue;
            case Op::LessSigned: binary([](std::uint32_t a, std::uint32_t b) { return std::int32_t(a) < std::int32_t(b); }); continue;
            case Op::Widen16:
            case Op::Widen16_83: {
                std::uint8_t* a = slot(A(), 4);
                st(a, std::uint32_t(ld<std::uint16_t>(a)));
                continue;
            }
            case Op::Widen8:
            case Op::Widen8_85: {
                std::uint8_t* a = slot(A(), 4);
                st(a, std::uint32_t(*a));
                continue;
            }

            // --- 16-bit integers ---
            case Op::Decrement16: unary_narrow(std::uint16_t{}, [](std::uint16_t a) { return a - 1; }); continue;
            case Op::Equal16: binary_narrow(std::uint16_t{}, [](std::uint16_t a, std::uint16_t b) { return a == b; }, true); continue;
            case Op::Multiply16: binary_narrow(std::uint16_t{}, [](std::uint16_t a, std::uint16_t b) { return std::uint32_t(a) * b; }, false); continue;
            case Op::DivideUnsigned16: divide(std::uint16_t{}, [](std::uint16_t a, std::uint16_t b) { return a / b; }); continue;
            case Op::Add16: binary_narrow(std::uint16_t{}, [](std::uint16_t a, std::uint16_t b) { return a + b; }, false); continue;
            case Op::Subtract16: binary_narrow(std::uint16_t{}, [](std::uint16_t a, std::uint16_t b) { return a - b; }, false); continue;
            case Op::GreaterUnsigned16: binary_narrow(std::uint16_t{}, [](std::uint16_t a, std::uint16_t b) { return a > b; }, true); continue;

            // --- 8-bit integers ---
            case Op::Not8: unary_narrow(std::uint8_t{}, [](std::uint8_t a) { return a == 0; }); continue;
            case Op::Increment8: unary_narrow(std::uint8_t{}, [](std::uint8_t a) { return a + 1; }); continue;
            case Op::Decrement8: unary_narrow(std::uint8_t{}, [](std::uint8_t a) { return a - 1; }); continue;
            case Op::Equal8: binary_narrow(std::uint8_t{}, [](std::uint8_t a, std::uint8_t b) { return a == b; }, true); continue;
            case Op::NotEqual8: binary_narrow(std::uint8_t{}, [](std::uint8_t a, std::uint8_t b) { return a != b; }, true); continue;
            case Op::BitAnd8: binary_narrow(std::uint8_t{}, [](std::uint8_t a, std::uint8_t b) { return a & b; }, false); continue;
            case Op::Add8: binary_narrow(std::uint8_t{}, [](std::uint8_t a, std::uint8_t b) { return a + b; }, false); continue;
            case Op::Subtract8: binary_narrow(std::uint8_t{}, [](std::uint8_t a, std::uint8_t b) { return a - b; }, false); continue;
            case Op::GreaterEqualUnsigned8: binary_narrow(std::uint8_t{}, [](std::uint8_t a, std::uint8_t b) { return a >= b; }, true); continue;
            case Op::GreaterUnsigned8: binary_narrow(std::uint8_t{}, [](std::uint8_t a, std::uint8_t b) { return a > b; }, true); continue;
            case Op::LessUnsigned8: binary_narrow(std::uint8_t{}, [](std::uint8_t a, std::uint8_t b) { return a < b; }, true); continue;

            // --- floats ---
            case Op::FloatNegate: unary([](std::uint32_t a) { return a ^ 0x80000000u; }); continue;
            case Op::FloatIncrement: {
                std::uint8_t* a = slot(A(), 4);
                stf(a, ldf(a) + 1.0f);
                continue;
            }
            case Op::FloatDecrement: {
                std::uint8_t* a = slot(A(), 4);
                stf(a, ldf(a) - 1.0f);
                continue;
            }
            case Op::FloatMultiply: float_binary([](std::uint8_t* a, float x, float y) { stf(a, x * y); }); continue;
            case Op::FloatDivide: {
                // The divisor is read first; a zero divisor gives +0.0 without reading slot A.
                const float y = ldf(slot(B(), 4));
                std::uint8_t* a = slot(A(), 4);
                stf(a, y == 0.0f ? 0.0f : ldf(a) / y);
                continue;
            }
            case Op::FloatAdd: float_binary([](std::uint8_t* a, float x, float y) { stf(a, x + y); }); continue;
            case Op::FloatSubtract: float_binary([](std::uint8_t* a, float x, float y) { stf(a, x - y); }); continue;
            // Unordered comparisons (a NaN on either side) give 1.
            case Op::FloatGreaterEqual: float_binary([](std::uint8_t* a, float x, float y) { st(a, std::uint32_t(!(x < y))); }); continue;
            case Op::FloatLessEqual: float_binary([](std::uint8_t* a, float x, float y) { st(a, std::uint32_t(!(x > y))); }); continue;
            case Op::FloatGreater: float_binary([](std::uint8_t* a, float x, float y) { st(a, std::uint32_t(!(x <= y))); }); continue;
            case Op::FloatLess: float_binary([](std::uint8_t* a, float x, float y) { st(a, std::uint32_t(!(x >= y))); }); continue;
            case Op::FloatFromInt: {
                std::uint8_t* a = slot(A(), 4);
                stf(a, float(ld<std::int32_t>(a)));
                continue;
            }
            case Op::FloatFromUnsigned: {
                std::uint8_t* a = slot(A(), 4);
                stf(a, float(ld<std::uint32_t>(a)));
                continue;
            }
            case Op::FloatFrom16: {
                std::uint8_t* a = slot(A(), 4);
                stf(a, float(ld<std::uint16_t>(a)));
                continue;
            }
            case Op::FloatFrom8: {
                std::uint8_t* a = slot(A(), 4);
                stf(a, float(*a));
                continue;
            }
            case Op::IntFromFloat:
            case Op::IntFromFloat87: {
                std::uint8_t* a = slot(A(), 4);
                st(a, truncate_to_i32(ldf(a)));
                continue;
            }
            case Op::Int16FromFloat: {
                std::uint8_t* a = slot(A(), 4);
                st(a, std::uint16_t(truncate_to_i32(ldf(a))));
                continue;
            }
            case Op::Int8FromFloat: {
                std::uint8_t* a = slot(A(), 4);
                *a = std::uint8_t(truncate_to_i32(ldf(a)));
                continue;
            }

            // --- jumps, yields, sleeps and returns ---
            case Op::JumpIfZero: {
                const std::uint32_t target = B();
                if (ld<std::uint32_t>(slot(A(), 4)) == 0) jump(target);
                continue;
            }
            case Op::JumpIfZero16: {
                const std::uint32_t target = B();
                if (ld<std::uint16_t>(slot(A(), 2)) == 0) jump(target);
                continue;
            }
            case Op::JumpIfZero8: {
                const std::uint32_t target = B();
                if (*slot(A(), 1) == 0) jump(target);
                continue;
            }
            case Op::Jump: jump(A()); continue;
            case Op::JumpUnlessLiveMaster:
                if (!instance.master || !instance.live) jump(A());
                continue;
            case Op::Yield: return yield_at(ip);
            case Op::Sleep:
                instance.sleep = ld<std::int32_t>(slot(A(), 4));
                return yield_at(ip);
            case Op::SleepForever:
                instance.sleep = 0x0FFFFFFF;
                return yield_at(ip);
            case Op::Wake: instance.sleep = 0; continue;
            case Op::Stop:
                instance.stop = true;
                return yield_at(end);
            case Op::Return: ip = end; continue;

            // --- not built yet: handed to the host like the object-model opcodes ---
            case Op::GlobalEntry:
            case Op::ObjectHandle:
            case Op::InstanceHandle:
            case Op::InterfaceValidTo:
            case Op::InterfaceOwner:
            case Op::BehaviorGlobalId:
            case Op::MemberInterfaceValid:
            case Op::MemberStore:
            case Op::CallNative:
            case Op::InterfaceCall:
            case Op::MethodHandle:
            case Op::GlobalReference:
            case Op::NewLocalInstance:
            case Op::ClassHandle:
            case Op::MemberIncrement:
            case Op::MemberIncrement16:
            case Op::MemberIncrement8:
            case Op::MemberIncrementFloat:
            case Op::MemberDecrement:
            case Op::MemberDecrement16:
            case Op::MemberDecrement8:
            case Op::FinalInstance:
            case Op::InstanceSlotSet:
            case Op::InstanceSlotGet:
            case Op::MemberWrite:
            case Op::MemberRead:
            case Op::InterfaceValid:
            case Op::MasterOff:
            case Op::MasterOn:
            case Op::TextEqual:
            case Op::ScriptTrace:
            case Op::ScriptMessage:
            case Op::OpenVarParams:
            case Op::VarParam:
            case Op::CloseVarParams: break;
            }

            // Every opcode not run here, known or not, goes to the host.
            ip = last_pos;
            store();
            hand_over(last_pos, op);
            reload();
        }
    } catch (...) {
        store();
        error_line(*this, last_pos, last_op);
        throw;
    }
}

}  // namespace vm
