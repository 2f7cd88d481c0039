// The reference interpreter: the straightforward loop that decodes each
// instruction where it stands, reading its size from the opcode table. The
// fast loop (executor_loop.cpp) must behave exactly as this one does, step
// for step; TARNEK_VM_REFERENCE or Executor::interpreter selects it, and the
// unit, golden and differential fuzz tests run both.
//
// The loop keeps pc, the code bounds and the frame in locals. Method code is
// read unchecked between the bounds that enter_code tested; every instruction
// is first tested to lie wholly inside its method's code. Frame slots are
// tested against the stack block.
#include "vm/executor_loop.h"

namespace vm {

using namespace loop;

bool Executor::interpret_reference() {
    // This run may take at most `limit` steps: its own limit, or what is
    // left of the limit of the runs it is nested in.
    const std::uint64_t used = nested_steps_;
    const std::uint64_t left = used < kNestedRunLimit ? kNestedRunLimit - used : 0;
    const std::uint64_t limit = left < kRunLimit ? left : kRunLimit;
    const std::uint64_t slow_count = tracing() ? 0 : limit;
    std::uint8_t* const mem = memory.base();

    std::uint32_t last_pos = 0;
    std::int32_t last_op = 0;
    std::uint64_t count = 0;    // steps of this run: instructions fetched and work charged
    std::uint64_t charged = 0;  // of which work
    std::uint64_t counted = 0;  // steps already added to the executor's counters
    std::uint64_t counted_charged = 0;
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
        instructions += (count - charged) - (counted - counted_charged);
        nested_steps_ += count - counted;
        counted = count;
        counted_charged = charged;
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
    auto charge = [&](std::uint64_t steps) INLINE {
        count += steps;
        charged += steps;
    };
    auto yield_at = [&](std::uint32_t resume) INLINE {
        ip = resume;
        store();
        return false;
    };

    // Dispatch: every handler ends by fetching the next instruction and
    // jumping straight to its handler (one indirect jump per handler, which
    // predicts far better than the one jump of a switch). The switch below
    // is the same dispatch for the first instruction of a run and after the
    // slow paths, and it makes -Wswitch check that every Op is handled.
    static void* const handlers[] = {&&hand_over, VM_LOOP_OPS(VM_LABEL_ADDRESS) VM_OBJECT_OPS(VM_OBJECT_OP_ADDRESS)};

    const std::uint8_t* code = nullptr;
    std::int32_t op = 0;
    // Operands: 4-byte words at code + 4, 8, 12, 16.
    const auto A = [&]() INLINE { return qb::load_le<std::uint32_t>(code + 4); };
    const auto B = [&]() INLINE { return qb::load_le<std::uint32_t>(code + 8); };
    const auto C = [&]() INLINE { return qb::load_le<std::uint32_t>(code + 12); };
    const auto D = [&]() INLINE { return qb::load_le<std::uint32_t>(code + 16); };
    const auto unary = [&](auto f) INLINE {
        std::uint8_t* a = slot(A(), 4);
        qb::store_le(a, f(qb::load_le<std::uint32_t>(a)));
    };
    const auto binary = [&](auto f) INLINE {
        std::uint8_t* a = slot(A(), 4);
        const std::uint32_t x = qb::load_le<std::uint32_t>(a);
        const std::uint32_t y = qb::load_le<std::uint32_t>(slot(B(), 4));
        qb::store_le(a, std::uint32_t(f(x, y)));
    };
    // Narrow operands; a 32-bit result is tested for 4 bytes when written.
    const auto binary_narrow = [&]<class T>(T, auto f, bool wide_result) INLINE {
        const std::uint32_t a_off = A();
        const T x = qb::load_le<T>(slot(a_off, sizeof(T)));
        const T y = qb::load_le<T>(slot(B(), sizeof(T)));
        if (wide_result)
            qb::store_le(slot(a_off, 4), std::uint32_t(f(x, y)));
        else
            qb::store_le(slot(a_off, sizeof(T)), T(f(x, y)));
    };
    const auto unary_narrow = [&]<class T>(T, auto f) INLINE {
        std::uint8_t* a = slot(A(), sizeof(T));
        qb::store_le(a, T(f(qb::load_le<T>(a))));
    };
    const auto float_binary = [&](auto f) INLINE {
        std::uint8_t* a = slot(A(), 4);
        const float x = ldf(a);
        const float y = ldf(slot(B(), 4));
        f(a, x, y);
    };
    const auto divide = [&]<class T>(T, auto f) INLINE {
        // The divisor is read first; a zero divisor leaves slot A unread.
        const T y = qb::load_le<T>(slot(B(), sizeof(T)));
        std::uint8_t* a = slot(A(), sizeof(T));
        qb::store_le(a, y == 0 ? T(0) : T(f(qb::load_le<T>(a), y)));
    };
    const auto inline_data = [&]() INLINE {
        std::uint32_t n = B();
        const std::uint32_t left = end - ip;
        if (n == 0xFFFFFFFFu) n = left;  // -1: the rest of the code
        if (n > left) inline_past_end();
        return n;
    };

#define FETCH()                                                                        \
    do {                                                                               \
        if (ip >= end) [[unlikely]]                                                    \
            goto method_ended;                                                         \
        if (end - ip < 4) [[unlikely]]                                                 \
            truncated(memory, *method, ip);                                            \
        code = mem + ip;                                                               \
        op = qb::load_le<std::int32_t>(code);                                                   \
        last_pos = ip;                                                                 \
        last_op = op;                                                                  \
        /* One test per instruction for both the runaway limit and the trace. */      \
        if (++count > slow_count) [[unlikely]] {                                       \
            if (count > limit) runaway(method, limit == kRunLimit);                    \
            trace_line(*this, ip, op);                                                 \
        }                                                                              \
        const std::uint32_t size = std::uint32_t(op) < std::uint32_t(kOpcodeLimit) ? kOpFixedSizes[op] : 4; \
        if (end - ip < size) [[unlikely]]                                              \
            truncated(memory, *method, ip);                                            \
        ip += size;                                                                    \
    } while (0)
#define NEXT                                                                           \
    do {                                                                               \
        FETCH();                                                                       \
        goto* handlers[kHandlerIndex[std::uint32_t(op) < std::uint32_t(kOpcodeLimit) ? op : 0]]; \
    } while (0)

    try {
        reload();
    next:
        FETCH();
        switch (Op(op)) {
        // --- method entry, calls and state changes ---
        case Op::Enter: L_Enter:
            charge(A() / kBytesPerStep);
            store();
            enter_method(A());
            return yield_at(pc);
        case Op::Call: L_Call:
        case Op::CallVirtual: L_CallVirtual: {
            const std::uint32_t index = A(), offset = B();
            store();
            if (Op(op) == Op::Call)
                call_direct(index, offset);
            else
                charge(call_virtual(index, offset) / 64);  // the walk down the frames is work too
            if (restarted) {
                restarted = false;
                return false;  // the new state begins with the next run
            }
            reload();
            NEXT;
        }
        case Op::DropCallerFrames: L_DropCallerFrames:
            store();
            drop_caller_frames();
            reload();
            NEXT;
        case Op::NextState: L_NextState: {
            const std::uint32_t index = A();
            const auto& table = script_class->methods_by_index;
            next_state = index < table.size() ? table[index] : nullptr;
            NEXT;
        }

        // --- frame slots, constants and block moves ---
        case Op::LoadData: L_LoadData: {
            const std::uint32_t n = inline_data();
            std::memcpy(slot(A(), n ? n : 1), mem + ip, n);
            charge(n / kBytesPerStep);
            ip += n;
            NEXT;
        }
        case Op::LoadDataAddress: L_LoadDataAddress: {
            const std::uint32_t n = inline_data();
            qb::store_le(slot(A(), 4), ip);
            ip += n;
            NEXT;
        }
        case Op::Clear: L_Clear: qb::store_le(slot(A(), 4), std::uint32_t(0)); NEXT;
        case Op::CopySlots: L_CopySlots: {
            const std::uint32_t n = C(), len = n ? n : 1;
            const std::uint8_t* from = slot(B(), len);
            std::memmove(slot(A(), len), from, n);
            charge(n / kBytesPerStep);
            NEXT;
        }
        case Op::StoreTo: L_StoreTo: {
            const std::uint32_t n = C(), len = n ? n : 1;
            const std::uint8_t* from = slot(A(), len);
            const std::uint32_t to = qb::load_le<std::uint32_t>(slot(B(), 4));
            std::memmove(memory.ptr(to, len), from, n);
            charge(n / kBytesPerStep);
            NEXT;
        }
        case Op::Move: L_Move: qb::store_le(slot(A(), 4), qb::load_le<std::uint32_t>(slot(B(), 4))); NEXT;
        case Op::LoadThrough: L_LoadThrough: {
            std::uint8_t* a = slot(A(), 4);
            if (const std::uint32_t p = qb::load_le<std::uint32_t>(a)) qb::store_le(a, qb::load_le<std::uint32_t>(memory.read(p + B(), 4)));
            NEXT;
        }
        case Op::StoreThrough: L_StoreThrough: {
            const std::uint32_t p = qb::load_le<std::uint32_t>(slot(A(), 4));
            if (p == 0) NEXT;
            const std::uint32_t n = C(), len = n ? n : 1;
            const std::uint8_t* from = slot(D(), len);
            std::memmove(memory.ptr(p + B(), len), from, n);
            charge(n / kBytesPerStep);
            NEXT;
        }
        case Op::OffsetAddress: L_OffsetAddress: {
            std::uint8_t* a = slot(A(), 4);
            if (const std::uint32_t p = qb::load_le<std::uint32_t>(a)) qb::store_le(a, p + B());
            NEXT;
        }
        // Growing an instance table allocates: every 16 entries added are
        // one more step (see kBytesPerStep). Methods have a few local
        // instances; they never pay this.
        case Op::ParamInstancesGrow: L_ParamInstancesGrow: {
            const std::uint16_t n = qb::load_le<std::uint16_t>(code + 4);
            if (!frames.empty() && n != 0)
                charge(grow_param_instances(frames.back().param_instances.size() + n) / 16);
            NEXT;
        }
        case Op::ParamInstanceGet: L_ParamInstanceGet: {
            const std::uint16_t index = qb::load_le<std::uint16_t>(code + 4);
            const std::uint32_t value =
                frames.empty() || index >= frames.back().param_instances.size() ? 0 : frames.back().param_instances[index];
            qb::store_le(slot(qb::load_le<std::uint32_t>(code + 6), 4), value);
            NEXT;
        }
        case Op::ParamInstanceSet: L_ParamInstanceSet: {
            const std::uint16_t index = qb::load_le<std::uint16_t>(code + 4);
            const std::uint32_t value = qb::load_le<std::uint32_t>(slot(qb::load_le<std::uint32_t>(code + 6), 4));
            if (frames.empty()) NEXT;
            charge(grow_param_instances(std::size_t(index) + 1) / 16);
            frames.back().param_instances[index] = value;
            NEXT;
        }
        case Op::Nop89: L_Nop89:
        case Op::Nop90: L_Nop90:
        case Op::Nop94: L_Nop94:
        case Op::Nop99: L_Nop99:
        case Op::Nop100: L_Nop100: NEXT;

        // --- 32-bit integers ---
        case Op::Not: L_Not: unary([](std::uint32_t a) { return std::uint32_t(a == 0); }); NEXT;
        case Op::Equal: L_Equal: binary([](std::uint32_t a, std::uint32_t b) { return a == b; }); NEXT;
        case Op::NotEqual: L_NotEqual: binary([](std::uint32_t a, std::uint32_t b) { return a != b; }); NEXT;
        case Op::BitAnd: L_BitAnd: binary([](std::uint32_t a, std::uint32_t b) { return a & b; }); NEXT;
        case Op::BitOr: L_BitOr: binary([](std::uint32_t a, std::uint32_t b) { return a | b; }); NEXT;
        case Op::LogicalAnd: L_LogicalAnd: {
            std::uint8_t* a = slot(A(), 4);
            qb::store_le(a, std::uint32_t(qb::load_le<std::uint32_t>(a) != 0 && qb::load_le<std::uint32_t>(slot(B(), 4)) != 0));
            NEXT;
        }
        case Op::LogicalOr: L_LogicalOr: {
            std::uint8_t* a = slot(A(), 4);
            qb::store_le(a, std::uint32_t(qb::load_le<std::uint32_t>(a) != 0 || qb::load_le<std::uint32_t>(slot(B(), 4)) != 0));
            NEXT;
        }
        case Op::Increment: L_Increment: unary([](std::uint32_t a) { return a + 1; }); NEXT;
        case Op::Decrement: L_Decrement: unary([](std::uint32_t a) { return a - 1; }); NEXT;
        case Op::Multiply: L_Multiply:
        case Op::Multiply137: L_Multiply137: binary([](std::uint32_t a, std::uint32_t b) { return a * b; }); NEXT;
        case Op::DivideUnsigned: L_DivideUnsigned: divide(std::uint32_t{}, [](std::uint32_t a, std::uint32_t b) { return a / b; }); NEXT;
        case Op::Add: L_Add:
        case Op::Add140: L_Add140: binary([](std::uint32_t a, std::uint32_t b) { return a + b; }); NEXT;
        case Op::Subtract: L_Subtract:
        case Op::Subtract141: L_Subtract141: binary([](std::uint32_t a, std::uint32_t b) { return a - b; }); NEXT;
        case Op::GreaterUnsigned: L_GreaterUnsigned: binary([](std::uint32_t a, std::uint32_t b) { return a > b; }); NEXT;
        case Op::LessUnsigned: L_LessUnsigned: binary([](std::uint32_t a, std::uint32_t b) { return a < b; }); NEXT;
        case Op::DivideSigned: L_DivideSigned:
            // INT_MIN / -1 does not fit (and traps on x86): it gives INT_MIN.
            divide(std::int32_t{}, [](std::int32_t a, std::int32_t b) { return b == -1 ? std::int32_t(0u - std::uint32_t(a)) : a / b; });
            NEXT;
        case Op::GreaterEqualSigned: L_GreaterEqualSigned: binary([](std::uint32_t a, std::uint32_t b) { return std::int32_t(a) >= std::int32_t(b); }); NEXT;
        case Op::LessEqualSigned: L_LessEqualSigned: binary([](std::uint32_t a, std::uint32_t b) { return std::int32_t(a) <= std::int32_t(b); }); NEXT;
        case Op::GreaterSigned: L_GreaterSigned: binary([](std::uint32_t a, std::uint32_t b) { return std::int32_t(a) > std::int32_t(b); }); NEXT;
        case Op::LessSigned: L_LessSigned: binary([](std::uint32_t a, std::uint32_t b) { return std::int32_t(a) < std::int32_t(b); }); NEXT;
        case Op::Widen16: L_Widen16:
        case Op::Widen16_83: L_Widen16_83: {
            std::uint8_t* a = slot(A(), 4);
            qb::store_le(a, std::uint32_t(qb::load_le<std::uint16_t>(a)));
            NEXT;
        }
        case Op::Widen8: L_Widen8:
        case Op::Widen8_85: L_Widen8_85: {
            std::uint8_t* a = slot(A(), 4);
            qb::store_le(a, std::uint32_t(*a));
            NEXT;
        }

        // --- 16-bit integers ---
        case Op::Decrement16: L_Decrement16: unary_narrow(std::uint16_t{}, [](std::uint16_t a) { return a - 1; }); NEXT;
        case Op::Equal16: L_Equal16: binary_narrow(std::uint16_t{}, [](std::uint16_t a, std::uint16_t b) { return a == b; }, true); NEXT;
        case Op::Multiply16: L_Multiply16: binary_narrow(std::uint16_t{}, [](std::uint16_t a, std::uint16_t b) { return std::uint32_t(a) * b; }, false); NEXT;
        case Op::DivideUnsigned16: L_DivideUnsigned16: divide(std::uint16_t{}, [](std::uint16_t a, std::uint16_t b) { return a / b; }); NEXT;
        case Op::Add16: L_Add16: binary_narrow(std::uint16_t{}, [](std::uint16_t a, std::uint16_t b) { return a + b; }, false); NEXT;
        case Op::Subtract16: L_Subtract16: binary_narrow(std::uint16_t{}, [](std::uint16_t a, std::uint16_t b) { return a - b; }, false); NEXT;
        case Op::GreaterUnsigned16: L_GreaterUnsigned16: binary_narrow(std::uint16_t{}, [](std::uint16_t a, std::uint16_t b) { return a > b; }, true); NEXT;

        // --- 8-bit integers ---
        case Op::Not8: L_Not8: unary_narrow(std::uint8_t{}, [](std::uint8_t a) { return a == 0; }); NEXT;
        case Op::Increment8: L_Increment8: unary_narrow(std::uint8_t{}, [](std::uint8_t a) { return a + 1; }); NEXT;
        case Op::Decrement8: L_Decrement8: unary_narrow(std::uint8_t{}, [](std::uint8_t a) { return a - 1; }); NEXT;
        case Op::Equal8: L_Equal8: binary_narrow(std::uint8_t{}, [](std::uint8_t a, std::uint8_t b) { return a == b; }, true); NEXT;
        case Op::NotEqual8: L_NotEqual8: binary_narrow(std::uint8_t{}, [](std::uint8_t a, std::uint8_t b) { return a != b; }, true); NEXT;
        case Op::BitAnd8: L_BitAnd8: binary_narrow(std::uint8_t{}, [](std::uint8_t a, std::uint8_t b) { return a & b; }, false); NEXT;
        case Op::Add8: L_Add8: binary_narrow(std::uint8_t{}, [](std::uint8_t a, std::uint8_t b) { return a + b; }, false); NEXT;
        case Op::Subtract8: L_Subtract8: binary_narrow(std::uint8_t{}, [](std::uint8_t a, std::uint8_t b) { return a - b; }, false); NEXT;
        case Op::GreaterEqualUnsigned8: L_GreaterEqualUnsigned8: binary_narrow(std::uint8_t{}, [](std::uint8_t a, std::uint8_t b) { return a >= b; }, true); NEXT;
        case Op::GreaterUnsigned8: L_GreaterUnsigned8: binary_narrow(std::uint8_t{}, [](std::uint8_t a, std::uint8_t b) { return a > b; }, true); NEXT;
        case Op::LessUnsigned8: L_LessUnsigned8: binary_narrow(std::uint8_t{}, [](std::uint8_t a, std::uint8_t b) { return a < b; }, true); NEXT;

        // --- floats ---
        case Op::FloatNegate: L_FloatNegate: unary([](std::uint32_t a) { return a ^ 0x80000000u; }); NEXT;
        case Op::FloatIncrement: L_FloatIncrement: {
            std::uint8_t* a = slot(A(), 4);
            stf(a, ldf(a) + 1.0f);
            NEXT;
        }
        case Op::FloatDecrement: L_FloatDecrement: {
            std::uint8_t* a = slot(A(), 4);
            stf(a, ldf(a) - 1.0f);
            NEXT;
        }
        case Op::FloatMultiply: L_FloatMultiply: float_binary([](std::uint8_t* a, float x, float y) { stf(a, x * y); }); NEXT;
        case Op::FloatDivide: L_FloatDivide: {
            // The divisor is read first; a zero divisor gives +0.0 without reading slot A.
            const float y = ldf(slot(B(), 4));
            std::uint8_t* a = slot(A(), 4);
            stf(a, y == 0.0f ? 0.0f : ldf(a) / y);
            NEXT;
        }
        case Op::FloatAdd: L_FloatAdd: float_binary([](std::uint8_t* a, float x, float y) { stf(a, x + y); }); NEXT;
        case Op::FloatSubtract: L_FloatSubtract: float_binary([](std::uint8_t* a, float x, float y) { stf(a, x - y); }); NEXT;
        // Unordered comparisons (a NaN on either side) give 1.
        case Op::FloatGreaterEqual: L_FloatGreaterEqual: float_binary([](std::uint8_t* a, float x, float y) { qb::store_le(a, std::uint32_t(!(x < y))); }); NEXT;
        case Op::FloatLessEqual: L_FloatLessEqual: float_binary([](std::uint8_t* a, float x, float y) { qb::store_le(a, std::uint32_t(!(x > y))); }); NEXT;
        case Op::FloatGreater: L_FloatGreater: float_binary([](std::uint8_t* a, float x, float y) { qb::store_le(a, std::uint32_t(!(x <= y))); }); NEXT;
        case Op::FloatLess: L_FloatLess: float_binary([](std::uint8_t* a, float x, float y) { qb::store_le(a, std::uint32_t(!(x >= y))); }); NEXT;
        case Op::FloatFromInt: L_FloatFromInt: {
            std::uint8_t* a = slot(A(), 4);
            stf(a, float(qb::load_le<std::int32_t>(a)));
            NEXT;
        }
        case Op::FloatFromUnsigned: L_FloatFromUnsigned: {
            std::uint8_t* a = slot(A(), 4);
            stf(a, float(qb::load_le<std::uint32_t>(a)));
            NEXT;
        }
        case Op::FloatFrom16: L_FloatFrom16: {
            std::uint8_t* a = slot(A(), 4);
            stf(a, float(qb::load_le<std::uint16_t>(a)));
            NEXT;
        }
        case Op::FloatFrom8: L_FloatFrom8: {
            std::uint8_t* a = slot(A(), 4);
            stf(a, float(*a));
            NEXT;
        }
        case Op::IntFromFloat: L_IntFromFloat:
        case Op::IntFromFloat87: L_IntFromFloat87: {
            std::uint8_t* a = slot(A(), 4);
            qb::store_le(a, qb::truncate_to_int32(ldf(a)));
            NEXT;
        }
        case Op::Int16FromFloat: L_Int16FromFloat: {
            std::uint8_t* a = slot(A(), 4);
            qb::store_le(a, std::uint16_t(qb::truncate_to_int32(ldf(a))));
            NEXT;
        }
        case Op::Int8FromFloat: L_Int8FromFloat: {
            std::uint8_t* a = slot(A(), 4);
            *a = std::uint8_t(qb::truncate_to_int32(ldf(a)));
            NEXT;
        }

        // --- jumps, yields, sleeps and returns ---
        case Op::JumpIfZero: L_JumpIfZero: {
            const std::uint32_t target = B();
            if (qb::load_le<std::uint32_t>(slot(A(), 4)) == 0) jump(target);
            NEXT;
        }
        case Op::JumpIfZero16: L_JumpIfZero16: {
            const std::uint32_t target = B();
            if (qb::load_le<std::uint16_t>(slot(A(), 2)) == 0) jump(target);
            NEXT;
        }
        case Op::JumpIfZero8: L_JumpIfZero8: {
            const std::uint32_t target = B();
            if (*slot(A(), 1) == 0) jump(target);
            NEXT;
        }
        case Op::Jump: L_Jump: jump(A()); NEXT;
        case Op::JumpUnlessLiveMaster: L_JumpUnlessLiveMaster:
            if (!instance.master || !instance.live) jump(A());
            NEXT;
        case Op::Yield: L_Yield: return yield_at(ip);
        case Op::Sleep: L_Sleep:
            instance.sleep = qb::load_le<std::int32_t>(slot(A(), 4));
            return yield_at(ip);
        case Op::SleepForever: L_SleepForever:
            instance.sleep = 0x0FFFFFFF;
            return yield_at(ip);
        case Op::Wake: L_Wake: instance.sleep = 0; NEXT;
        case Op::Stop: L_Stop:
            instance.stop = true;
            return yield_at(end);
        case Op::Return: L_Return: ip = end; NEXT;

        // --- instance data, host requests and messages: out of line ---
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
        case Op::CloseVarParams: goto object_opcode;
        }
        // Opcodes that are not in enum Op fall out of the switch to here.

    hand_over:
        // Every opcode not run here, known or not, goes to the host.
        ip = last_pos;
        store();
        hand_over(last_pos, op);
        reload();
        goto next;

    object_opcode:
        // Rare enough to run out of line, which keeps the registers of the
        // loop free for the arithmetic.
        store();
        charge(object_op(op, code));
        if (restarted && Op(op) == Op::InterfaceCall) {
            restarted = false;
            store();
            return false;  // the new state begins with the next run
        }
        reload();
        NEXT;

    method_ended:
        {
            store();
            const std::uint64_t starts_before = starts;
            const RunEnd how = method_end();
            if (how == RunEnd::returned) return false;
            if (how == RunEnd::finished) return true;
            // A state restarted by next_state counts against the run's limit
            // too, so a state with empty code cannot spin forever.
            if (starts != starts_before && ++restarts > kRunLimit) runaway(method);
            reload();
            goto next;
        }
#undef NEXT
#undef FETCH
    } catch (...) {
        store();
        error_line(*this, last_pos, last_op);
        throw;
    }
}

}  // namespace vm
