// The fast interpreter loop: fetch, dispatch, and the opcodes that are a few
// lines each (frame slots, integer and float arithmetic, jumps and yields,
// the instance's handles and native calls). Calls, method ends and
// hand-overs to the host live in executor_calls.cpp; the other opcodes that
// reach the instance, the host and the message lists in executor_objects.cpp
// and executor_messages.cpp. It does what the reference interpreter
// (executor_reference.cpp, written apart from it) does, step for step.
//
// The loop keeps pc, the code bounds and the frame in locals. Method code is
// read unchecked between the bounds that enter_code tested; every instruction
// is first tested to lie wholly inside its method's code. Frame slots are
// tested against the stack block.
//
// It is built twice. The translated loop runs a method's records (see
// translate.h) while the frame holds their slot extent and no write has
// reached code since they were made; it hands every instruction they do not
// cover to the instruction handlers, and goes back to the records at the
// first position where one starts. The other loop runs instructions only.
#include <algorithm>

#include "vm/executor_loop.h"
#include "vm/elements.h"
#include "vm/op_table.h"

namespace vm {

using namespace loop;

namespace {

// The functions of the compares and the arithmetic that handlers and fused
// idioms run.
using U32 = std::uint32_t;
constexpr auto op_equal = [](U32 a, U32 b) -> U32 { return a == b; };
constexpr auto op_not_equal = [](U32 a, U32 b) -> U32 { return a != b; };
constexpr auto op_greater_unsigned = [](U32 a, U32 b) -> U32 { return a > b; };
constexpr auto op_less_unsigned = [](U32 a, U32 b) -> U32 { return a < b; };
constexpr auto op_greater_equal_signed = [](U32 a, U32 b) -> U32 { return std::int32_t(a) >= std::int32_t(b); };
constexpr auto op_less_equal_signed = [](U32 a, U32 b) -> U32 { return std::int32_t(a) <= std::int32_t(b); };
constexpr auto op_greater_signed = [](U32 a, U32 b) -> U32 { return std::int32_t(a) > std::int32_t(b); };
constexpr auto op_less_signed = [](U32 a, U32 b) -> U32 { return std::int32_t(a) < std::int32_t(b); };
constexpr auto op_bit_and = [](U32 a, U32 b) -> U32 { return a & b; };
constexpr auto op_bit_or = [](U32 a, U32 b) -> U32 { return a | b; };
constexpr auto op_multiply = [](U32 a, U32 b) -> U32 { return a * b; };
constexpr auto op_add = [](U32 a, U32 b) -> U32 { return a + b; };
constexpr auto op_subtract = [](U32 a, U32 b) -> U32 { return a - b; };

// Runs body(f) with the function of a compare that fused idioms run, so each
// gets its own straight copy of the body; false for any other opcode.
template <class Body>
INLINE inline bool with_compare(std::int32_t op, const Body& body) {
    switch (Op(op)) {
    case Op::Equal: return body(op_equal);
    case Op::NotEqual: return body(op_not_equal);
    case Op::GreaterUnsigned: return body(op_greater_unsigned);
    case Op::LessUnsigned: return body(op_less_unsigned);
    case Op::GreaterEqualSigned: return body(op_greater_equal_signed);
    case Op::LessEqualSigned: return body(op_less_equal_signed);
    case Op::GreaterSigned: return body(op_greater_signed);
    case Op::LessSigned: return body(op_less_signed);
    default: return false;
    }
}

// The same for the arithmetic.
template <class Body>
INLINE inline bool with_arithmetic(std::int32_t op, const Body& body) {
    switch (Op(op)) {
    case Op::BitAnd: return body(op_bit_and);
    case Op::BitOr: return body(op_bit_or);
    case Op::Multiply:
    case Op::Multiply137: return body(op_multiply);
    case Op::Add:
    case Op::Add140: return body(op_add);
    case Op::Subtract:
    case Op::Subtract141: return body(op_subtract);
    default: return false;
    }
}

// The other operations of fused records, on the bits of 32-bit slots.
constexpr auto op_logical_and = [](U32 a, U32 b) -> U32 { return a != 0 && b != 0; };
constexpr auto op_logical_or = [](U32 a, U32 b) -> U32 { return a != 0 || b != 0; };
inline float as_float(U32 x) { return std::bit_cast<float>(x); }
constexpr auto op_float_add = [](U32 a, U32 b) { return std::bit_cast<U32>(as_float(a) + as_float(b)); };
constexpr auto op_float_subtract = [](U32 a, U32 b) { return std::bit_cast<U32>(as_float(a) - as_float(b)); };
constexpr auto op_float_multiply = [](U32 a, U32 b) { return std::bit_cast<U32>(as_float(a) * as_float(b)); };
// Unordered comparisons (a NaN on either side) give 1.
constexpr auto op_float_greater_equal = [](U32 a, U32 b) -> U32 { return !(as_float(a) < as_float(b)); };
constexpr auto op_float_less_equal = [](U32 a, U32 b) -> U32 { return !(as_float(a) > as_float(b)); };
constexpr auto op_float_greater = [](U32 a, U32 b) -> U32 { return !(as_float(a) <= as_float(b)); };
constexpr auto op_float_less = [](U32 a, U32 b) -> U32 { return !(as_float(a) >= as_float(b)); };

// Zeroes n bytes of a new frame: a function's few bytes in place, a large
// frame through memset.
// Small sizes are a few stores that may overlap.
INLINE inline void clear_bytes(std::uint8_t* p, std::uint32_t n) {
    if (n >= 16) {
        if (n > 64) [[unlikely]] {
            std::memset(p, 0, n);
            return;
        }
        std::memset(p, 0, 16);
        std::memset(p + n - 16, 0, 16);
        if (n > 32) {
            std::memset(p + 16, 0, 16);
            std::memset(p + n - 32, 0, 16);
        }
    } else if (n >= 8) {
        std::memset(p, 0, 8);
        std::memset(p + n - 8, 0, 8);
    } else if (n >= 4) {
        std::memset(p, 0, 4);
        std::memset(p + n - 4, 0, 4);
    } else if (n > 0) {
        p[0] = 0;
        p[n / 2] = 0;
        p[n - 1] = 0;
    }
}

}  // namespace

[[gnu::noinline, gnu::cold]] static bool find_plain_function(ScriptMethod& callee, const Memory& memory) {
    // Memory's top never falls: code that lies below it once always will.
    const CompiledMethod& c = *callee.compiled;
    const std::uint32_t code = callee.code_address;
    const bool plain = c.is_function && c.instances.empty() && code != 0 &&
                       std::uint64_t(code) + callee.code_size <= memory.top() &&
                       callee.code_size >= op_table::fixed_size(Op::Enter);
    callee.plain_function = plain ? 1 : 0;
    return plain;
}

// Fills the records' handlers from the loop's table and the direct calls'
// callees, and what a call in place of the method needs of its records.
// The records stand for the code as it is now.
[[gnu::noinline, gnu::cold]] static void fill_handlers(Translation& t, ScriptMethod& m, const Memory& memory,
                                                       const void* const* handlers,
                                                       const void* const* uncounted) {
    const ScriptClass* cls = m.script_class;
    for (Record& rec : t.records) {
        rec.handler = (rec.counted_before() ? uncounted : handlers)[std::size_t(rec.kind)];
        if (rec.kind == RecordKind::call && Op(rec.c) == Op::Call)
            rec.callee = cls && rec.a < cls->methods_by_index.size() ? cls->methods_by_index[rec.a] : nullptr;
        if (rec.kind == RecordKind::ck_add_call || rec.kind == RecordKind::ck_subtract_call)
            rec.callee = cls && rec.g < cls->methods_by_index.size() ? cls->methods_by_index[rec.g] : nullptr;
    }
    for (Record& rec : t.ends) rec.handler = handlers[std::size_t(rec.kind)];
    t.handlers = handlers;
    t.method = &m;
    t.entry = nullptr;
    constexpr std::uint32_t body = op_table::fixed_size(Op::Enter);
    if (m.plain_function == 0 || (m.plain_function < 0 && !find_plain_function(m, memory))) return;
    const std::int32_t after_entry = t.record_at(body);
    if (after_entry < 0) return;
    const std::uint8_t* at = memory.base() + m.code_address;
    if (qb::load_le<std::int32_t>(at) != std::int32_t(Op::Enter)) return;
    const CompiledMethod& c = *m.compiled;
    t.entry_frame = qb::load_le<std::uint32_t>(at + 4);
    t.entry_work = t.entry_frame / Executor::kBytesPerStep;
    t.entry_need = std::max({std::uint64_t(c.frame_size), std::uint64_t(t.entry_frame), std::uint64_t(c.result_size),
                             std::uint64_t(t.extent)});
    t.entry_result = c.result_size;
    const std::uint64_t args = std::uint64_t(c.result_size) + c.param_size;
    t.entry_locals = args < t.entry_frame ? std::uint32_t(args) : 0;
    t.entry_locals_size = args < t.entry_frame ? t.entry_frame - std::uint32_t(args) : 0;
    t.entry = t.records.data() + after_entry;
}

INLINE inline bool Executor::call_in_place(ScriptMethod& callee, std::uint32_t offset, std::uint32_t& frame) const {
    // What begin_call would test and do without a failure: a function, its
    // frame within the bounds, its code in memory, no call trace.
    if (callee.plain_function <= 0 &&
        (callee.plain_function == 0 || !find_plain_function(callee, memory))) [[unlikely]]
        return false;
    const CompiledMethod& c = *callee.compiled;
    const std::uint64_t base = std::uint64_t(frame_base) + offset;
    if (instance.trace_calls || frames.empty() || pc == 0) return false;
    if (base + c.frame_size > stack_size || running >= kMaxNesting || frames.size() >= kMaxFrames) return false;
    const std::uint32_t code = callee.code_address;
    // Its entry run: one fetch within the limit of nested runs, untraced; an
    // entry that fits the code and the stack block and makes no instance
    // (a host call).
    if (nested_steps_ >= kNestedRunLimit) return false;
    const std::uint8_t* at = memory.base() + code;
    if (qb::load_le<std::int32_t>(at) != std::int32_t(Op::Enter)) return false;
    frame = qb::load_le<std::uint32_t>(at + 4);
    return base + frame <= stack_size && base + c.result_size <= stack_size;
}

void Executor::push_deferred_frames(std::size_t n, std::uint32_t top_base, ScriptMethod& top,
                                    std::uint32_t top_frame_size, std::uint32_t top_end) {
    // Oldest first: each call's record names its offset and callee, and the
    // position after it in its caller's code.
    std::uint32_t base = frame_base;
    const ScriptMethod* caller = method;
    for (std::size_t k = calling_runs_.size() - n; k < calling_runs_.size(); ++k) {
        const Record& call = *(calling_runs_[k].resume - 1);
        ScriptMethod* const callee = call.callee;
        frames.back().pc = caller->code_address + call.pc + call.f + op_table::fixed_size(Op::Call);
        base += call.b;
        Frame& pushed = frames.emplace_back();
        pushed.frame_base = base;
        pushed.pc = callee->code_address;
        pushed.method = callee;
        pushed.returns_to_caller = true;
        caller = callee;
    }
    frame_base = top_base;
    method = &top;
    script_class = top.script_class;
    code_end = top_end;
    frame_size = top_frame_size;
}

Translation* Executor::refresh_translation(ScriptMethod& m) {
    if (m.translation_due) {
        // The records that load would have made, made again if a write may
        // have reached the code since.
        m.translation_due = false;
        if (memory.code_written_since(m.loaded_at, m.code_address, m.code_size)) ++m.retranslations;
        m.translation = translate({memory.read(m.code_address, m.code_size), m.code_size}, m.code_address,
                                  memory.code_writes());
        return m.translation.get();
    }
    // Writes to other code leave the records as they are.
    Translation* t = m.translation.get();
    if (!memory.code_written_since(t->made_at, m.code_address, m.code_size)) {
        t->made_at = memory.code_writes();
        return t;
    }
    // Made again a few times at most: code that keeps writing code runs
    // instruction by instruction instead.
    constexpr std::uint32_t kMostRetranslations = 8;
    if (++m.retranslations > kMostRetranslations) {
        m.translation.reset();
        return nullptr;
    }
    m.translation = translate({memory.read(m.code_address, m.code_size), m.code_size}, m.code_address,
                              memory.code_writes());
    return m.translation.get();
}


template <bool kTranslated>
bool Executor::interpret() {
    // Steps are counted for the whole loop, every run begun in it
    // together: a call and its return then leave the counts as they are.
    std::uint64_t count = 0;    // steps of this loop: instructions fetched and work charged
    std::uint64_t charged = 0;  // of which work
    std::uint64_t counted = 0;  // steps already added to the executor's counters
    std::uint64_t counted_charged = 0;
    // The steps of the running run are count - run_base.
    std::uint64_t run_base = 0;
    std::uint64_t restarts = 0;  // states restarted by next_state in this run
    // A run may take at most `limit` steps: its own limit, or what is left
    // of the limit of the runs it is nested in. slow_count is the count
    // where the fetch leaves its fast path: the run's base plus its limit,
    // or 0 while tracing.
    std::uint64_t limit = 0, slow_count = 0;
    // A fused idiom runs at most this many instructions past the one
    // fetched; it runs only while all of them fit under slow_count. One
    // bound for all idioms keeps the count out of memory (fusing a little
    // less near the limit changes nothing but speed).
    constexpr std::uint64_t kMostFused = 3;
    // The executor's options are fixed at its construction: the answer holds
    // for the whole loop.
    const bool traced = options.trace.on;
    // The limit of a run that begins when the executor's counters hold
    // `used` steps.
    const auto set_limit = [&](std::uint64_t used) INLINE {
        const std::uint64_t left = used < kNestedRunLimit ? kNestedRunLimit - used : 0;
        limit = left < kRunLimit ? left : kRunLimit;
        slow_count = traced ? 0 : run_base + limit;
    };
    set_limit(nested_steps_);
    std::uint8_t* const mem = memory.base();

    // Script calls run inside this loop: a call stacks the calling run's
    // state in calling_runs_ and begins the callee's run here; when that run
    // ends, the calling run goes on. Runs that this loop began lie above
    // runs_base; the loop returns when a run ends with none of them left.
    // Each such run is one more in `running`, as a nested loop would be.
    const std::size_t runs_base = calling_runs_.size();
    bool run_result = false;

    // The registers of the loop. While `own` is set they are the truth and
    // the executor's pc is stale; calls into the executor and the host get
    // them stored first and are followed by a reload.
    std::uint32_t ip = 0, code_start = 0, end = 0;
    std::uint8_t* fp = nullptr;
    std::uint64_t room = 0;
    bool own = false;
    // The translated records of the current method while they may run (the
    // frame holds their slot extent and no write reached code since they
    // were made), and the one running.
    Translation* tr = nullptr;
    const Record* r = nullptr;
    // The end record whose method is ending, while it ends: an error then
    // names the instruction that led there. Kept apart from code and op,
    // which the instruction handlers keep in registers. Null while records
    // run, so a return that goes straight on in its caller's records leaves
    // it alone.
    const Record* ending = nullptr;
    // Calls made by records whose callees' frames are not pushed yet (the
    // innermost calling runs), and the frame base and method of the records
    // that run meanwhile; `entered`: no call has returned to that method
    // since it was entered. While none are waiting, cur_base and cur_method
    // are the executor's frame base and method.
    std::size_t deferred = 0;
    std::uint32_t cur_base = 0;
    ScriptMethod* cur_method = nullptr;
    bool entered = false;

    // Record kind -> its handler below, and its handler past the count.
#define VM_RECORD_TABLE_                                                               \
    VM_RECORD_SINGLES(VM_RECORD_LABEL_) VM_RECORD_ELEMENTS(VM_RECORD_LABEL_) VM_RECORD_CALLS(VM_RECORD_LABEL_) \
        VM_RECORD_ARITHMETIC(VM_RECORD_LABEL_ARITHMETIC_) VM_RECORD_COMPARES(VM_RECORD_LABEL_COMPARE_) \
            VM_RECORD_LOOP_COMPARES(VM_RECORD_LABEL_STEP_) VM_RECORD_LOOP_COMPARES(VM_RECORD_LABEL_JUMP_) \
                VM_RECORD_LOOP_COMPARES(VM_RECORD_LABEL_INCREMENT_)
#define VM_RECORD_LABEL_ARITHMETIC_(op) VM_RECORD_ARITHMETIC_KINDS(VM_RECORD_LABEL_, op)
#define VM_RECORD_LABEL_COMPARE_(op) VM_RECORD_COMPARE_KINDS(VM_RECORD_LABEL_, op)
#define VM_RECORD_LABEL_STEP_(op) VM_RECORD_STEP_KINDS(VM_RECORD_LABEL_, op)
#define VM_RECORD_LABEL_JUMP_(op) VM_RECORD_JUMP_KINDS(VM_RECORD_LABEL_, op)
#define VM_RECORD_LABEL_INCREMENT_(op) VM_RECORD_INCREMENT_KINDS(VM_RECORD_LABEL_, op)
#define VM_RECORD_LABEL_(name) &&R_##name,
    static const void* const record_handlers[] = {VM_RECORD_TABLE_};
#undef VM_RECORD_LABEL_
#define VM_RECORD_LABEL_(name) &&U_##name,
    static const void* const uncounted_handlers[] = {VM_RECORD_TABLE_};
    static_assert(std::size(record_handlers) == std::size_t(RecordKind::count));
#undef VM_RECORD_TABLE_
#undef VM_RECORD_LABEL_INCREMENT_
#undef VM_RECORD_LABEL_
#undef VM_RECORD_LABEL_ARITHMETIC_
#undef VM_RECORD_LABEL_COMPARE_
#undef VM_RECORD_LABEL_STEP_
#undef VM_RECORD_LABEL_JUMP_

    auto attach = [&]() INLINE {
        tr = nullptr;
        if (!method || ip >= end) return;
        Translation* t = method->translation.get();
        if (!t && (!method->translation_due || method->untranslated_runs++ < runs_before_translation)) return;
        if (!t || t->made_at != memory.code_writes()) [[unlikely]] {
            t = refresh_translation(*method);
            if (!t) return;
        }
        if (t->extent > room) return;
        if (t->handlers != record_handlers) [[unlikely]]
            fill_handlers(*t, *method, memory, record_handlers, uncounted_handlers);
        tr = t;
    };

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
        if constexpr (kTranslated) attach();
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
    // The object opcodes that the loop runs itself: the instance's handles,
    // and native calls, which go straight to the host.
    static void* const inline_objects[] = {&&L_ObjectHandle, &&L_InstanceHandle, &&L_CallNative};
    // Opcode -> handler, one load.
    static const std::array<void*, kOpcodeLimit> direct = [] {
        std::array<void*, kOpcodeLimit> t{};
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = handlers[kHandlerIndex[i]];
        t[std::size_t(Op::ObjectHandle)] = inline_objects[0];
        t[std::size_t(Op::InstanceHandle)] = inline_objects[1];
        t[std::size_t(Op::CallNative)] = inline_objects[2];
        return t;
    }();

    const std::uint8_t* code = nullptr;
    std::int32_t op = 0;
    // A call made by a record: its callee when known, and the record the
    // calling method goes on with.
    ScriptMethod* callee_known = nullptr;
    const Record* resume_at = nullptr;
    // Set while a return in place goes on to the calling run.
    bool popped = false;
    // A run begun by a call starts as a nested loop would: its own count,
    // and nothing fetched yet.
    const auto begin_run = [&]() INLINE {
        run_base = count;
        set_limit(nested_steps_ + (count - counted));
        restarts = 0;
        code = nullptr;
        op = 0;
        if constexpr (kTranslated) ending = nullptr;
    };
    // The calling run goes on after its call: its count, limit and restarts
    // come back, and the work its call left to count after it is counted.
    // Read field by field (a copy of the whole record is a slow block move).
    // `untraced`: known while records run, which the trace switch stops.
    const auto resume_calling_run = [&](const CallingRun& caller, bool untraced) INLINE {
        limit = caller.limit;
        run_base = count - caller.count;
        restarts = caller.restarts;
        slow_count = !untraced && traced ? 0 : run_base + limit;
        charge(caller.charge_after);
    };
    // Written field by field in place: a record built aside and copied in
    // would be read back wider than it was written, which stalls the copy.
    const auto push_calling_run = [&](std::uint64_t walk, bool second_run) INLINE {
        CallingRun& c = calling_runs_.push();
        c.count = count - run_base;
        c.limit = std::uint32_t(limit);
        c.restarts = std::uint32_t(restarts);
        c.charge_after = std::uint32_t(walk);
        c.code = code;
        c.op = op;
        c.second_run = second_run;
        c.records = nullptr;
        c.resume = nullptr;
        c.made_at = 0;
    };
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
    // Fused idioms: a handler may run the instructions after its own in one
    // go when they are one of the compiler's fixed idioms. Every test that
    // running them one by one would make comes first and has no effect
    // (room in the code, slots in the stack block, jump targets, no runaway
    // or trace stop among them); when one fails, the handler's instruction
    // runs alone and the others follow one by one, so errors and counts are
    // those of single instructions. The bodies then run in order, so every
    // temporary is written as before.
    // Whether 4-byte slots at offsets whose bits are all in `any` (the OR of
    // the offsets, never below the largest) lie in the stack block. A false
    // answer only sends the idiom to the single instructions.
    const auto fits = [&](std::uint32_t any) INLINE { return std::uint64_t(any) + 4 <= room; };
    const auto pair_at = [&](std::uint32_t at) INLINE { return qb::load_le<std::uint64_t>(code + at); };
    const auto word_at = [&](std::uint32_t at) INLINE { return qb::load_le<std::uint32_t>(code + at); };
    const auto op_at = [&](std::uint32_t at) INLINE { return qb::load_le<std::int32_t>(code + at); };
    const auto get = [&](std::uint32_t x) INLINE { return qb::load_le<std::uint32_t>(fp + x); };
    const auto put = [&](std::uint32_t x, std::uint32_t v) INLINE { qb::store_le(fp + x, v); };
    // Whether the instructions after this one (at most kMostFused), `span`
    // bytes with it, lie in the code and may run without a stop.
    const auto may_fuse = [&](std::uint32_t span) INLINE {
        return end - ip >= span && count + kMostFused <= slow_count;
    };
    const auto target_ok = [&](std::uint32_t target) INLINE { return target <= end - code_start; };
    // CopySlots T S 4; LoadData U 4 k; <compare> P Q; JumpIfZero Z target.
    const auto fuse_compare_branch = [&]() INLINE {
        constexpr std::uint32_t span = 16 + 16 + 12 + 12;
        // Copy size 4 and the LoadData opcode are one 8-byte word.
        constexpr std::uint64_t copy4_load = 4 | std::uint64_t(Op::LoadData) << 32;
        if (!may_fuse(span) || pair_at(12) != copy4_load || word_at(24) != 4 || op_at(44) != int(Op::JumpIfZero))
            return false;
        const std::uint32_t t = word_at(4), s = word_at(8), u = word_at(20), p = word_at(36), q = word_at(40),
                            z = word_at(48), target = word_at(52);
        if (!fits(t | s | u | p | q | z) || !target_ok(target)) return false;
        return with_compare(op_at(32), [&](auto f) INLINE {
            put(t, get(s));
            put(u, word_at(28));
            put(p, f(get(p), get(q)));
            ip = get(z) == 0 ? code_start + target : ip + span;
            count += 3;
            return true;
        });
    };
    // CopySlots T S 4, then CopySlots V W 4 or LoadData V 4 k: the two most
    // frequent neighbours in compiled code (script_run --histogram).
    const auto fuse_copy_pair = [&]() INLINE {
        constexpr std::uint32_t span = 16 + 16;
        constexpr std::uint64_t copy4_copy = 4 | std::uint64_t(Op::CopySlots) << 32;
        constexpr std::uint64_t copy4_load = 4 | std::uint64_t(Op::LoadData) << 32;
        if (!may_fuse(span)) return false;
        const std::uint64_t shape = pair_at(12);
        const std::uint32_t t = word_at(4), s = word_at(8), v = word_at(20);
        if (shape == copy4_copy) {
            // The second copy's size follows its source slot.
            const std::uint32_t w = word_at(24);
            if (word_at(28) != 4 || !fits(t | s | v | w)) return false;
            put(t, get(s));
            put(v, get(w));
        } else {
            if (shape != copy4_load || word_at(24) != 4 || !fits(t | s | v)) return false;
            put(t, get(s));
            put(v, word_at(28));
        }
        ip += span;
        count += 1;
        return true;
    };
    // <compare> P Q; JumpIfZero Z target.
    const auto fuse_compare_jump = [&](auto f) INLINE {
        constexpr std::uint32_t span = 12 + 12;
        if (!may_fuse(span) || op_at(12) != int(Op::JumpIfZero)) return false;
        const std::uint32_t p = word_at(4), q = word_at(8), z = word_at(16), target = word_at(20);
        if (!fits(p | q | z) || !target_ok(target)) return false;
        put(p, f(get(p), get(q)));
        ip = get(z) == 0 ? code_start + target : ip + span;
        count += 1;
        return true;
    };
    // LoadData X 4 k; <arithmetic> Y Z.
    const auto fuse_constant_operand = [&]() INLINE {
        constexpr std::uint32_t span = 16 + 12;
        if (!may_fuse(span) || word_at(8) != 4) return false;
        const std::uint32_t x = word_at(4), y = word_at(20), z = word_at(24);
        if (!fits(x | y | z)) return false;
        return with_arithmetic(op_at(16), [&](auto f) INLINE {
            put(x, word_at(12));
            put(y, f(get(y), get(z)));
            ip += span;
            count += 1;
            return true;
        });
    };
    // <arithmetic> A B; CopySlots C D 4.
    const auto fuse_store_back = [&](auto f) INLINE {
        constexpr std::uint32_t span = 12 + 16;
        if (!may_fuse(span) || op_at(12) != int(Op::CopySlots) || word_at(24) != 4) return false;
        const std::uint32_t a = word_at(4), b = word_at(8), c = word_at(16), d = word_at(20);
        if (!fits(a | b | c | d)) return false;
        put(a, f(get(a), get(b)));
        put(c, get(d));
        ip += span;
        count += 1;
        return true;
    };
    // Increment A; Jump target: the step of a loop.
    const auto fuse_step_back = [&]() INLINE {
        constexpr std::uint32_t span = 8 + 8;
        if (!may_fuse(span) || op_at(8) != int(Op::Jump)) return false;
        const std::uint32_t a = word_at(4), target = word_at(12);
        if (!fits(a) || !target_ok(target)) return false;
        put(a, get(a) + 1);
        ip = code_start + target;
        count += 1;
        return true;
    };

    const auto inline_data = [&]() INLINE {
        std::uint32_t n = B();
        const std::uint32_t left = end - ip;
        if (n == 0xFFFFFFFFu) n = left;  // -1: the rest of the code
        if (n > left) inline_past_end();
        return n;
    };

    // Dispatch reads the opcode and jumps; each handler then steps past its
    // own instruction by its size, a constant, so the next fetch does not
    // wait on a size looked up from the opcode.
#define FETCH()                                                                        \
    do {                                                                               \
        if (std::uint64_t(ip) + 4 > end) [[unlikely]] {                                \
            if (ip >= end) goto method_ended;                                          \
            truncated(memory, *method, ip);                                            \
        }                                                                              \
        /* The instruction's position and opcode stay in code and op. */              \
        code = mem + ip;                                                               \
        op = qb::load_le<std::int32_t>(code);                                          \
        /* One test per instruction for both the runaway limit and the trace. */      \
        if (++count > slow_count) [[unlikely]] {                                       \
            if (count - run_base > limit) runaway(method, limit == kRunLimit);         \
            trace_line(*this, ip, op);                                                 \
        }                                                                              \
    } while (0)
#define DISPATCH()                                                                     \
    do {                                                                               \
        FETCH();                                                                       \
        goto* direct[std::uint32_t(op) < std::uint32_t(kOpcodeLimit) ? op : 0];         \
    } while (0)
    // After an instruction, the translated loop goes on with the record that
    // starts at ip, if there is one.
#define NEXT                                                                           \
    do {                                                                               \
        if constexpr (kTranslated)                                                     \
            goto resume_records;                                                       \
        else                                                                           \
            DISPATCH();                                                                \
    } while (0)
    // Ends the current run with its result; its steps are stored.
#define END_RUN(result)                                                                \
    do {                                                                               \
        run_result = (result);                                                         \
        goto run_ended;                                                                \
    } while (0)
    // Steps past the instruction of opcode `which`, testing that it lies in
    // the code (the fetch tested its first four bytes).
#define STEP(which)                                                                    \
    do {                                                                               \
        constexpr std::uint32_t step_size = op_table::fixed_size(which);               \
        if constexpr (step_size > 4) {                                                 \
            if (end - ip < step_size) [[unlikely]]                                     \
                truncated(memory, *method, ip);                                        \
        }                                                                              \
        ip += step_size;                                                               \
    } while (0)
    // Steps past an instruction whose size is read from the table.
    const auto step_by_table = [&]() INLINE {
        const std::uint32_t size = std::uint32_t(op) < std::uint32_t(kOpcodeLimit) ? kOpFixedSizes[op] : 4;
        if (end - ip < size) [[unlikely]]
            truncated(memory, *method, ip);
        ip += size;
    };

    try {
        reload();
        if constexpr (kTranslated) goto resume_records;
    next:
        FETCH();
        switch (Op(op)) {
        // --- method entry, calls and state changes ---
        case Op::Enter: L_Enter:
            STEP(Op::Enter);
            charge(A() / kBytesPerStep);
            store();
            enter_method(A());
            yield_at(pc);
            END_RUN(false);
        case Op::Call: L_Call:
        case Op::CallVirtual: L_CallVirtual: STEP(Op::CallVirtual);
            callee_known = nullptr;
            resume_at = nullptr;
        call_body: {
            const std::uint32_t index = A(), offset = B();
            store();
            std::size_t walked = 0;
            ScriptMethod& callee = callee_known            ? *callee_known
                                   : Op(op) == Op::Call ? direct_callee(index)
                                                        : virtual_callee(index, walked);
            // The walk down the frames is work too, counted when the call
            // has returned.
            const std::uint64_t walk = walked / 64;
            std::uint32_t entry_frame = 0;
            if (!traced && call_in_place(callee, offset, entry_frame)) {
                // A function whose entry run is done here, as the loop would
                // run it: its one instruction counted, the frame cleared, the
                // yield that ends it. The body's run follows.
                const CompiledMethod& c = *callee.compiled;
                frames.back().pc = pc;
                frame_base += offset;
                Frame& pushed = frames.emplace_back();
                pushed.frame_base = frame_base;
                pushed.pc = callee.code_address;
                pushed.method = &callee;
                pushed.returns_to_caller = true;
                method = &callee;
                script_class = callee.script_class;
                code_end = callee.code_address + callee.code_size;
                push_calling_run(walk, false);
                if constexpr (kTranslated) {
                    if (resume_at) {
                        CallingRun& calling = calling_runs_.back();
                        calling.records = tr;
                        calling.resume = resume_at;
                        calling.made_at = tr->made_at;
                    }
                }
                ++running;
                ++instructions;
                nested_steps_ += 1 + entry_frame / kBytesPerStep;
                frame_size = entry_frame;
                std::uint8_t* frame = mem + stack + frame_base;
                clear_bytes(frame, c.result_size);
                const std::uint64_t args = std::uint64_t(c.result_size) + c.param_size;
                if (args < entry_frame) clear_bytes(frame + args, entry_frame - std::uint32_t(args));
                pc = callee.code_address + op_table::fixed_size(Op::Enter);
                begin_run();
                if constexpr (kTranslated) {
                    // Straight into the callee's records when they may run
                    // as they are (what reload and the record look-up would
                    // find).
                    ip = pc;
                    end = code_end;
                    code_start = callee.code_address;
                    room = stack_size > frame_base ? stack_size - frame_base : 0;
                    fp = mem + stack + frame_base;
                    own = true;
                    const Translation* t = callee.translation.get();
                    // The callee is a plain function beginning with its
                    // entry (call_in_place): filled records know the record
                    // after it.
                    if (t && t->made_at == memory.code_writes() && t->extent <= room &&
                        t->handlers == record_handlers && t->entry) {
                        tr = callee.translation.get();
                        r = t->entry;
                        cur_base = frame_base;
                        cur_method = method;
                        goto* r->handler;
                    }
                }
                reload();
                NEXT;
            }
            const int runs = begin_call(callee, offset);
            if (runs == 0) {
                charge(walk);
                restarted = false;
                store();  // the walk's steps
                END_RUN(false);  // the new state begins with the next run
            }
            push_calling_run(walk, runs == 2);
            ++running;
            begin_run();
            reload();
            NEXT;
        }
        case Op::DropCallerFrames: L_DropCallerFrames:
            STEP(Op::DropCallerFrames);
            store();
            drop_caller_frames();
            reload();
            NEXT;
        case Op::NextState: L_NextState: STEP(Op::NextState); {
            const std::uint32_t index = A();
            const auto& table = script_class->methods_by_index;
            next_state = index < table.size() ? table[index] : nullptr;
            NEXT;
        }

        // --- frame slots, constants and block moves ---
        case Op::LoadData: L_LoadData:
            if (fuse_constant_operand()) NEXT;
            STEP(Op::LoadData); {
            const std::uint32_t n = inline_data();
            if (n == 4) {
                // Every constant the compiler loads.
                qb::store_le(slot(A(), 4), qb::load_le<std::uint32_t>(mem + ip));
            } else {
                std::memcpy(slot(A(), n ? n : 1), mem + ip, n);
                charge(n / kBytesPerStep);
            }
            ip += n;
            NEXT;
        }
        case Op::LoadDataAddress: L_LoadDataAddress: STEP(Op::LoadDataAddress); {
            const std::uint32_t n = inline_data();
            qb::store_le(slot(A(), 4), ip);
            ip += n;
            NEXT;
        }
        case Op::Clear: L_Clear: STEP(Op::Clear); qb::store_le(slot(A(), 4), std::uint32_t(0)); NEXT;
        case Op::CopySlots: L_CopySlots:
            if (fuse_compare_branch() || fuse_copy_pair()) NEXT;
            STEP(Op::CopySlots); {
            const std::uint32_t n = C(), len = n ? n : 1;
            const std::uint8_t* from = slot(B(), len);
            if (n == 4) {
                // Every copy the compiler makes of a value.
                const std::uint32_t v = qb::load_le<std::uint32_t>(from);
                qb::store_le(slot(A(), 4), v);
                NEXT;
            }
            std::memmove(slot(A(), len), from, n);
            charge(n / kBytesPerStep);
            NEXT;
        }
        case Op::StoreTo: L_StoreTo: STEP(Op::StoreTo); {
            const std::uint32_t n = C(), len = n ? n : 1;
            const std::uint8_t* from = slot(A(), len);
            const std::uint32_t to = qb::load_le<std::uint32_t>(slot(B(), 4));
            std::memmove(memory.ptr(to, len), from, n);
            charge(n / kBytesPerStep);
            NEXT;
        }
        case Op::Move: L_Move: STEP(Op::Move); {
            // The source slot is tested first.
            const std::uint32_t v = qb::load_le<std::uint32_t>(slot(B(), 4));
            qb::store_le(slot(A(), 4), v);
            NEXT;
        }
        case Op::LoadThrough: L_LoadThrough: STEP(Op::LoadThrough); {
            std::uint8_t* a = slot(A(), 4);
            if (const std::uint32_t p = qb::load_le<std::uint32_t>(a)) qb::store_le(a, qb::load_le<std::uint32_t>(memory.read(p + B(), 4)));
            NEXT;
        }
        case Op::StoreThrough: L_StoreThrough: STEP(Op::StoreThrough); {
            const std::uint32_t p = qb::load_le<std::uint32_t>(slot(A(), 4));
            if (p == 0) NEXT;
            const std::uint32_t n = C(), len = n ? n : 1;
            const std::uint8_t* from = slot(D(), len);
            std::memmove(memory.ptr(p + B(), len), from, n);
            charge(n / kBytesPerStep);
            NEXT;
        }
        case Op::OffsetAddress: L_OffsetAddress: STEP(Op::OffsetAddress); {
            std::uint8_t* a = slot(A(), 4);
            if (const std::uint32_t p = qb::load_le<std::uint32_t>(a)) qb::store_le(a, p + B());
            NEXT;
        }
        // Growing an instance table allocates: every 16 entries added are
        // one more step (see kBytesPerStep). Methods have a few local
        // instances; they never pay this.
        case Op::ParamInstancesGrow: L_ParamInstancesGrow: STEP(Op::ParamInstancesGrow); {
            const std::uint16_t n = qb::load_le<std::uint16_t>(code + 4);
            if (!frames.empty() && n != 0)
                charge(grow_param_instances(frames.back().param_instances().size() + n) / 16);
            NEXT;
        }
        case Op::ParamInstanceGet: L_ParamInstanceGet: STEP(Op::ParamInstanceGet); {
            const std::uint16_t index = qb::load_le<std::uint16_t>(code + 4);
            const std::uint32_t value =
                frames.empty() || index >= frames.back().param_instances().size() ? 0 : frames.back().param_instances()[index];
            qb::store_le(slot(qb::load_le<std::uint32_t>(code + 6), 4), value);
            NEXT;
        }
        case Op::ParamInstanceSet: L_ParamInstanceSet: STEP(Op::ParamInstanceSet); {
            const std::uint16_t index = qb::load_le<std::uint16_t>(code + 4);
            const std::uint32_t value = qb::load_le<std::uint32_t>(slot(qb::load_le<std::uint32_t>(code + 6), 4));
            if (frames.empty()) NEXT;
            charge(grow_param_instances(std::size_t(index) + 1) / 16);
            frames.back().param_table()[index] = value;
            NEXT;
        }
        case Op::Nop89: L_Nop89:
        case Op::Nop90: L_Nop90:
        case Op::Nop94: L_Nop94:
        case Op::Nop99: L_Nop99:
        case Op::Nop100: L_Nop100: STEP(Op::Nop100); NEXT;

        // --- 32-bit integers ---
        case Op::Not: L_Not: STEP(Op::Not); unary([](std::uint32_t a) { return std::uint32_t(a == 0); }); NEXT;
        case Op::Equal: L_Equal:
            if (fuse_compare_jump(op_equal)) NEXT;
            STEP(Op::Equal); binary(op_equal); NEXT;
        case Op::NotEqual: L_NotEqual:
            if (fuse_compare_jump(op_not_equal)) NEXT;
            STEP(Op::NotEqual); binary(op_not_equal); NEXT;
        case Op::BitAnd: L_BitAnd: STEP(Op::BitAnd); binary(op_bit_and); NEXT;
        case Op::BitOr: L_BitOr: STEP(Op::BitOr); binary(op_bit_or); NEXT;
        case Op::LogicalAnd: L_LogicalAnd: STEP(Op::LogicalAnd); {
            std::uint8_t* a = slot(A(), 4);
            qb::store_le(a, std::uint32_t(qb::load_le<std::uint32_t>(a) != 0 && qb::load_le<std::uint32_t>(slot(B(), 4)) != 0));
            NEXT;
        }
        case Op::LogicalOr: L_LogicalOr: STEP(Op::LogicalOr); {
            std::uint8_t* a = slot(A(), 4);
            qb::store_le(a, std::uint32_t(qb::load_le<std::uint32_t>(a) != 0 || qb::load_le<std::uint32_t>(slot(B(), 4)) != 0));
            NEXT;
        }
        case Op::Increment: L_Increment:
            if (fuse_step_back()) NEXT;
            STEP(Op::Increment); unary([](std::uint32_t a) { return a + 1; }); NEXT;
        case Op::Decrement: L_Decrement: STEP(Op::Decrement); unary([](std::uint32_t a) { return a - 1; }); NEXT;
        case Op::Multiply: L_Multiply:
        case Op::Multiply137: L_Multiply137:
            if (fuse_store_back(op_multiply)) NEXT;
            STEP(Op::Multiply137); binary(op_multiply); NEXT;
        case Op::DivideUnsigned: L_DivideUnsigned: STEP(Op::DivideUnsigned); divide(std::uint32_t{}, [](std::uint32_t a, std::uint32_t b) { return a / b; }); NEXT;
        case Op::Add: L_Add:
        case Op::Add140: L_Add140:
            if (fuse_store_back(op_add)) NEXT;
            STEP(Op::Add140); binary(op_add); NEXT;
        case Op::Subtract: L_Subtract:
        case Op::Subtract141: L_Subtract141:
            if (fuse_store_back(op_subtract)) NEXT;
            STEP(Op::Subtract141); binary(op_subtract); NEXT;
        case Op::GreaterUnsigned: L_GreaterUnsigned:
            if (fuse_compare_jump(op_greater_unsigned)) NEXT;
            STEP(Op::GreaterUnsigned); binary(op_greater_unsigned); NEXT;
        case Op::LessUnsigned: L_LessUnsigned:
            if (fuse_compare_jump(op_less_unsigned)) NEXT;
            STEP(Op::LessUnsigned); binary(op_less_unsigned); NEXT;
        case Op::DivideSigned: L_DivideSigned:
            STEP(Op::DivideSigned);
            // INT_MIN / -1 does not fit (and traps on x86): it gives INT_MIN.
            divide(std::int32_t{}, [](std::int32_t a, std::int32_t b) { return b == -1 ? std::int32_t(0u - std::uint32_t(a)) : a / b; });
            NEXT;
        case Op::GreaterEqualSigned: L_GreaterEqualSigned:
            if (fuse_compare_jump(op_greater_equal_signed)) NEXT;
            STEP(Op::GreaterEqualSigned); binary(op_greater_equal_signed); NEXT;
        case Op::LessEqualSigned: L_LessEqualSigned:
            if (fuse_compare_jump(op_less_equal_signed)) NEXT;
            STEP(Op::LessEqualSigned); binary(op_less_equal_signed); NEXT;
        case Op::GreaterSigned: L_GreaterSigned:
            if (fuse_compare_jump(op_greater_signed)) NEXT;
            STEP(Op::GreaterSigned); binary(op_greater_signed); NEXT;
        case Op::LessSigned: L_LessSigned:
            if (fuse_compare_jump(op_less_signed)) NEXT;
            STEP(Op::LessSigned); binary(op_less_signed); NEXT;
        case Op::Widen16: L_Widen16:
        case Op::Widen16_83: L_Widen16_83: STEP(Op::Widen16_83); {
            std::uint8_t* a = slot(A(), 4);
            qb::store_le(a, std::uint32_t(qb::load_le<std::uint16_t>(a)));
            NEXT;
        }
        case Op::Widen8: L_Widen8:
        case Op::Widen8_85: L_Widen8_85: STEP(Op::Widen8_85); {
            std::uint8_t* a = slot(A(), 4);
            qb::store_le(a, std::uint32_t(*a));
            NEXT;
        }

        // --- 16-bit integers ---
        case Op::Decrement16: L_Decrement16: STEP(Op::Decrement16); unary_narrow(std::uint16_t{}, [](std::uint16_t a) { return a - 1; }); NEXT;
        case Op::Equal16: L_Equal16: STEP(Op::Equal16); binary_narrow(std::uint16_t{}, [](std::uint16_t a, std::uint16_t b) { return a == b; }, true); NEXT;
        case Op::Multiply16: L_Multiply16: STEP(Op::Multiply16); binary_narrow(std::uint16_t{}, [](std::uint16_t a, std::uint16_t b) { return std::uint32_t(a) * b; }, false); NEXT;
        case Op::DivideUnsigned16: L_DivideUnsigned16: STEP(Op::DivideUnsigned16); divide(std::uint16_t{}, [](std::uint16_t a, std::uint16_t b) { return a / b; }); NEXT;
        case Op::Add16: L_Add16: STEP(Op::Add16); binary_narrow(std::uint16_t{}, [](std::uint16_t a, std::uint16_t b) { return a + b; }, false); NEXT;
        case Op::Subtract16: L_Subtract16: STEP(Op::Subtract16); binary_narrow(std::uint16_t{}, [](std::uint16_t a, std::uint16_t b) { return a - b; }, false); NEXT;
        case Op::GreaterUnsigned16: L_GreaterUnsigned16: STEP(Op::GreaterUnsigned16); binary_narrow(std::uint16_t{}, [](std::uint16_t a, std::uint16_t b) { return a > b; }, true); NEXT;

        // --- 8-bit integers ---
        case Op::Not8: L_Not8: STEP(Op::Not8); unary_narrow(std::uint8_t{}, [](std::uint8_t a) { return a == 0; }); NEXT;
        case Op::Increment8: L_Increment8: STEP(Op::Increment8); unary_narrow(std::uint8_t{}, [](std::uint8_t a) { return a + 1; }); NEXT;
        case Op::Decrement8: L_Decrement8: STEP(Op::Decrement8); unary_narrow(std::uint8_t{}, [](std::uint8_t a) { return a - 1; }); NEXT;
        case Op::Equal8: L_Equal8: STEP(Op::Equal8); binary_narrow(std::uint8_t{}, [](std::uint8_t a, std::uint8_t b) { return a == b; }, true); NEXT;
        case Op::NotEqual8: L_NotEqual8: STEP(Op::NotEqual8); binary_narrow(std::uint8_t{}, [](std::uint8_t a, std::uint8_t b) { return a != b; }, true); NEXT;
        case Op::BitAnd8: L_BitAnd8: STEP(Op::BitAnd8); binary_narrow(std::uint8_t{}, [](std::uint8_t a, std::uint8_t b) { return a & b; }, false); NEXT;
        case Op::Add8: L_Add8: STEP(Op::Add8); binary_narrow(std::uint8_t{}, [](std::uint8_t a, std::uint8_t b) { return a + b; }, false); NEXT;
        case Op::Subtract8: L_Subtract8: STEP(Op::Subtract8); binary_narrow(std::uint8_t{}, [](std::uint8_t a, std::uint8_t b) { return a - b; }, false); NEXT;
        case Op::GreaterEqualUnsigned8: L_GreaterEqualUnsigned8: STEP(Op::GreaterEqualUnsigned8); binary_narrow(std::uint8_t{}, [](std::uint8_t a, std::uint8_t b) { return a >= b; }, true); NEXT;
        case Op::GreaterUnsigned8: L_GreaterUnsigned8: STEP(Op::GreaterUnsigned8); binary_narrow(std::uint8_t{}, [](std::uint8_t a, std::uint8_t b) { return a > b; }, true); NEXT;
        case Op::LessUnsigned8: L_LessUnsigned8: STEP(Op::LessUnsigned8); binary_narrow(std::uint8_t{}, [](std::uint8_t a, std::uint8_t b) { return a < b; }, true); NEXT;

        // --- floats ---
        case Op::FloatNegate: L_FloatNegate: STEP(Op::FloatNegate); unary([](std::uint32_t a) { return a ^ 0x80000000u; }); NEXT;
        case Op::FloatIncrement: L_FloatIncrement: STEP(Op::FloatIncrement); {
            std::uint8_t* a = slot(A(), 4);
            stf(a, ldf(a) + 1.0f);
            NEXT;
        }
        case Op::FloatDecrement: L_FloatDecrement: STEP(Op::FloatDecrement); {
            std::uint8_t* a = slot(A(), 4);
            stf(a, ldf(a) - 1.0f);
            NEXT;
        }
        case Op::FloatMultiply: L_FloatMultiply: STEP(Op::FloatMultiply); float_binary([](std::uint8_t* a, float x, float y) { stf(a, x * y); }); NEXT;
        case Op::FloatDivide: L_FloatDivide: STEP(Op::FloatDivide); {
            // The divisor is read first; a zero divisor gives +0.0 without reading slot A.
            const float y = ldf(slot(B(), 4));
            std::uint8_t* a = slot(A(), 4);
            stf(a, y == 0.0f ? 0.0f : ldf(a) / y);
            NEXT;
        }
        case Op::FloatAdd: L_FloatAdd: STEP(Op::FloatAdd); float_binary([](std::uint8_t* a, float x, float y) { stf(a, x + y); }); NEXT;
        case Op::FloatSubtract: L_FloatSubtract: STEP(Op::FloatSubtract); float_binary([](std::uint8_t* a, float x, float y) { stf(a, x - y); }); NEXT;
        // Unordered comparisons (a NaN on either side) give 1.
        case Op::FloatGreaterEqual: L_FloatGreaterEqual: STEP(Op::FloatGreaterEqual); float_binary([](std::uint8_t* a, float x, float y) { qb::store_le(a, std::uint32_t(!(x < y))); }); NEXT;
        case Op::FloatLessEqual: L_FloatLessEqual: STEP(Op::FloatLessEqual); float_binary([](std::uint8_t* a, float x, float y) { qb::store_le(a, std::uint32_t(!(x > y))); }); NEXT;
        case Op::FloatGreater: L_FloatGreater: STEP(Op::FloatGreater); float_binary([](std::uint8_t* a, float x, float y) { qb::store_le(a, std::uint32_t(!(x <= y))); }); NEXT;
        case Op::FloatLess: L_FloatLess: STEP(Op::FloatLess); float_binary([](std::uint8_t* a, float x, float y) { qb::store_le(a, std::uint32_t(!(x >= y))); }); NEXT;
        case Op::FloatFromInt: L_FloatFromInt: STEP(Op::FloatFromInt); {
            std::uint8_t* a = slot(A(), 4);
            stf(a, float(qb::load_le<std::int32_t>(a)));
            NEXT;
        }
        case Op::FloatFromUnsigned: L_FloatFromUnsigned: STEP(Op::FloatFromUnsigned); {
            std::uint8_t* a = slot(A(), 4);
            stf(a, float(qb::load_le<std::uint32_t>(a)));
            NEXT;
        }
        case Op::FloatFrom16: L_FloatFrom16: STEP(Op::FloatFrom16); {
            std::uint8_t* a = slot(A(), 4);
            stf(a, float(qb::load_le<std::uint16_t>(a)));
            NEXT;
        }
        case Op::FloatFrom8: L_FloatFrom8: STEP(Op::FloatFrom8); {
            std::uint8_t* a = slot(A(), 4);
            stf(a, float(*a));
            NEXT;
        }
        case Op::IntFromFloat: L_IntFromFloat:
        case Op::IntFromFloat87: L_IntFromFloat87: STEP(Op::IntFromFloat87); {
            std::uint8_t* a = slot(A(), 4);
            qb::store_le(a, qb::truncate_to_int32(ldf(a)));
            NEXT;
        }
        case Op::Int16FromFloat: L_Int16FromFloat: STEP(Op::Int16FromFloat); {
            std::uint8_t* a = slot(A(), 4);
            qb::store_le(a, std::uint16_t(qb::truncate_to_int32(ldf(a))));
            NEXT;
        }
        case Op::Int8FromFloat: L_Int8FromFloat: STEP(Op::Int8FromFloat); {
            std::uint8_t* a = slot(A(), 4);
            *a = std::uint8_t(qb::truncate_to_int32(ldf(a)));
            NEXT;
        }

        // --- jumps, yields, sleeps and returns ---
        case Op::JumpIfZero: L_JumpIfZero: STEP(Op::JumpIfZero); {
            const std::uint32_t target = B();
            if (qb::load_le<std::uint32_t>(slot(A(), 4)) == 0) jump(target);
            NEXT;
        }
        case Op::JumpIfZero16: L_JumpIfZero16: STEP(Op::JumpIfZero16); {
            const std::uint32_t target = B();
            if (qb::load_le<std::uint16_t>(slot(A(), 2)) == 0) jump(target);
            NEXT;
        }
        case Op::JumpIfZero8: L_JumpIfZero8: STEP(Op::JumpIfZero8); {
            const std::uint32_t target = B();
            if (*slot(A(), 1) == 0) jump(target);
            NEXT;
        }
        case Op::Jump: L_Jump: STEP(Op::Jump); jump(A()); NEXT;
        case Op::JumpUnlessLiveMaster: L_JumpUnlessLiveMaster:
            STEP(Op::JumpUnlessLiveMaster);
            if (!instance.master || !instance.live) jump(A());
            NEXT;
        case Op::Yield: L_Yield: STEP(Op::Yield); yield_at(ip); END_RUN(false);
        case Op::Sleep: L_Sleep:
            STEP(Op::Sleep);
            instance.sleep = qb::load_le<std::int32_t>(slot(A(), 4));
            yield_at(ip);
            END_RUN(false);
        case Op::SleepForever: L_SleepForever:
            STEP(Op::SleepForever);
            instance.sleep = 0x0FFFFFFF;
            yield_at(ip);
            END_RUN(false);
        case Op::Wake: L_Wake: STEP(Op::Wake); instance.sleep = 0; NEXT;
        case Op::Stop: L_Stop:
            STEP(Op::Stop);
            instance.stop = true;
            yield_at(end);
            END_RUN(false);
        case Op::Return: L_Return: STEP(Op::Return); ip = end; NEXT;

        // --- the instance's handles and native calls ---
        case Op::ObjectHandle: L_ObjectHandle: STEP(Op::ObjectHandle);
            qb::store_le(slot(A(), 4), instance.object);
            NEXT;
        case Op::InstanceHandle: L_InstanceHandle: STEP(Op::InstanceHandle);
            qb::store_le(slot(A(), 4), instance.instance_handle);
            NEXT;
        case Op::CallNative: L_CallNative: STEP(Op::CallNative);
            store();
            call_native(A(), B());
            reload();
            NEXT;

        // --- instance data, host requests and messages: out of line ---
        case Op::GlobalEntry:
        case Op::InterfaceValidTo:
        case Op::InterfaceOwner:
        case Op::BehaviorGlobalId:
        case Op::MemberInterfaceValid:
        case Op::MemberStore:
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
        step_by_table();
        ip = std::uint32_t(code - mem);
        store();
        hand_over(ip, op);
        reload();
        NEXT;

    object_opcode:
        // Rare enough to run out of line, which keeps the registers of the
        // loop free for the arithmetic.
        step_by_table();
        store();
        charge(object_op(op, code));
        if (restarted && Op(op) == Op::InterfaceCall) {
            restarted = false;
            store();
            END_RUN(false);  // the new state begins with the next run
        }
        reload();
        NEXT;

    method_ended:
        {
            store();
            // A function returning to a call made in this loop, with no
            // instances to close (nor tables for them): its frame goes, its
            // caller's comes back.
            if (calling_runs_.size() > runs_base && !calling_runs_.back().second_run &&
                frames.size() >= call_floor + 2) {
                const Frame& top = frames.back();
                if (top.returns_to_caller && !top.instances && top.method &&
                    (top.method->plain_function > 0 ||
                     (top.method->compiled && top.method->compiled->instances.empty()))) {
                    frames.pop_back();
                    // resume_frame, inline.
                    const Frame& f = frames.back();
                    frame_base = f.frame_base;
                    method = f.method;
                    if (method) {
                        if (method->compiled->is_state) state = method;
                        frame_size = method->compiled->frame_size;
                        pc = f.pc;
                        script_class = method->script_class;
                        code_end = method->code_address + method->code_size;
                    }
                    popped = true;
                    goto call_returned;
                }
            }
            const std::uint64_t starts_before = starts;
            const RunEnd how = method_end();
            if (how == RunEnd::returned) END_RUN(false);
            if (how == RunEnd::finished) END_RUN(true);
            // A state restarted by next_state counts against the run's limit
            // too, so a state with empty code cannot spin forever.
            if (starts != starts_before && ++restarts > kRunLimit) runaway(method);
            if constexpr (kTranslated) ending = nullptr;
            reload();
            NEXT;
        }

    run_ended:
        // Every way a run ends has stored its steps.
        if (calling_runs_.size() == runs_base) return run_result;
        if (calling_runs_.back().second_run) {
            // The callee's entry has run: its body runs next, in a run of its own.
            calling_runs_.back().second_run = false;
            begin_run();
            reload();
            NEXT;
        }
    call_returned:
        {
            // The call has returned (or its callee yielded, and this run goes
            // on in the callee): the calling run goes on, and its record is
            // dropped.
            const CallingRun& caller = calling_runs_.back();
            resume_calling_run(caller, false);
            code = caller.code;
            op = caller.op;
            const Translation* const caller_records = caller.records;
            const Record* const resume = caller.resume;
            const std::uint64_t made_at = caller.made_at;
            const bool returned = popped;
            popped = false;
            calling_runs_.pop_back();
            --running;
            if constexpr (kTranslated) ending = nullptr;
            if (restarted) {
                restarted = false;
                store();  // the walk's steps
                END_RUN(false);  // the new state begins with the next run
            }
            if constexpr (kTranslated) {
                // A call made by a record, with no write to code since: the
                // caller's records go on with the record after the call
                // (what reload and the record look-up would find).
                // (Not when the callee yielded: the run goes on in the callee.)
                if (returned && resume && made_at == memory.code_writes() && method &&
                    method->translation.get() == caller_records && pc < code_end) {
                    ip = pc;
                    end = code_end;
                    code_start = method->code_address;
                    room = stack_size > frame_base ? stack_size - frame_base : 0;
                    fp = mem + stack + frame_base;
                    own = true;
                    if (caller_records->extent <= room) {
                        tr = method->translation.get();
                        r = resume;
                        cur_base = frame_base;
                        cur_method = method;
                        goto* r->handler;
                    }
                }
            }
            reload();
            NEXT;
        }

    resume_records: __attribute__((unused));
        // A plain if: labels may not sit in a discarded constexpr branch.
        if (kTranslated) {
            if (!tr) DISPATCH();
            if (tr->made_at != memory.code_writes()) [[unlikely]] {
                attach();
                if (!tr) DISPATCH();
            }
            const std::int32_t at = tr->record_at(std::uint32_t(ip - code_start));
            if (at < 0) DISPATCH();
            r = tr->records.data() + at;
            cur_base = frame_base;
            cur_method = method;
            goto* r->handler;
        }
        goto next;

        // --- translated records ---
        // Each record counts the instructions it stands for and ends with its
        // own dispatch to the next record. One that would cross the step
        // limit (or the trace switch) leaves its instructions to the
        // instruction loop, which runs them one by one.
    // A record that a run's first counted for is entered past its count.
#define RECORD(kind)                                                                   \
    R_##kind : if ((count += r->steps) > slow_count) [[unlikely]] goto record_slow;     \
    U_##kind: __attribute__((unused));
#define RNEXT(to)                                                                      \
    do {                                                                               \
        r = (to);                                                                      \
        goto* r->handler;                                                              \
    } while (0)
    // Pushes the frames of the calls that wait for it, before control leaves
    // the records or anything reads the executor's current-method fields.
#define PUSH_DEFERRED()                                                                \
    do {                                                                               \
        if (deferred != 0) [[unlikely]] {                                              \
            push_deferred_frames(deferred, cur_base, *cur_method,                      \
                                 entered ? tr->entry_frame : cur_method->compiled->frame_size, end); \
            deferred = 0;                                                              \
        }                                                                              \
    } while (0)
#define GET(s) qb::load_le<std::uint32_t>(fp + (s))
#define PUT(s, v) qb::store_le(fp + (s), std::uint32_t(v))
    record_slow:
        count -= r->steps;
    R_original:
    U_original:
        PUSH_DEFERRED();
        ip = code_start + r->pc;
        DISPATCH();
    R_end:
    U_end:
        goto record_return;
        RECORD(copy) PUT(r->a, GET(r->b)); RNEXT(r + 1);
        RECORD(load) PUT(r->a, r->b); RNEXT(r + 1);
        RECORD(load_address) PUT(r->a, r->b); RNEXT(r + 1);
        RECORD(clear) PUT(r->a, 0); RNEXT(r + 1);
        RECORD(increment) PUT(r->a, GET(r->a) + 1); RNEXT(r + 1);
        RECORD(decrement) PUT(r->a, GET(r->a) - 1); RNEXT(r + 1);
        RECORD(logical_not) PUT(r->a, GET(r->a) == 0); RNEXT(r + 1);
        // A conditional branch that jumps did not run the jump it may stand
        // for after it (g).
#define BRANCH(v)                                                                      \
    do {                                                                               \
        if ((v) == 0) {                                                                \
            count -= r->g;                                                             \
            RNEXT(r->target);                                                          \
        }                                                                              \
        RNEXT(r->g ? r->next : r + 1);                                                 \
    } while (0)
        RECORD(not_branch) {
            const std::uint32_t v = GET(r->a) == 0;
            PUT(r->a, v);
            BRANCH(v);
        }
        RECORD(decrement_branch) {
            const std::uint32_t v = GET(r->a) - 1;
            PUT(r->a, v);
            BRANCH(v);
        }
        RECORD(jump_if_zero) BRANCH(GET(r->a));
        RECORD(jump) RNEXT(r->target);
        RECORD(step) PUT(r->g, GET(r->g) + 1); RNEXT(r->target);
        RECORD(object_handle) PUT(r->a, instance.object); RNEXT(r + 1);
        RECORD(instance_handle) PUT(r->a, instance.instance_handle); RNEXT(r + 1);
        RECORD(member_read) {
            // What the instruction loop would refuse, it refuses.
            const std::uint64_t offset = r->b, address = std::uint64_t(instance.members) + offset;
            if (offset + 4 > instance.members_size || address == 0 || address + 4 > memory.top()) [[unlikely]]
                goto record_slow;
            PUT(r->a, qb::load_le<std::uint32_t>(mem + address));
            RNEXT(r + 1);
        }
        RECORD(float_from_int) PUT(r->a, std::bit_cast<U32>(float(std::int32_t(GET(r->a))))); RNEXT(r + 1);
        RECORD(float_from_unsigned) PUT(r->a, std::bit_cast<U32>(float(GET(r->a)))); RNEXT(r + 1);
        RECORD(int_from_float) PUT(r->a, qb::truncate_to_int32(as_float(GET(r->a)))); RNEXT(r + 1);
        // A direct call whose callee is known: the call record's handler
        // once it has run (see below).
        RECORD(direct_call) {
        direct_call_body: __attribute__((unused));
            if constexpr (kTranslated) {
                // A call of a function whose records may run as they are:
                // what call_body does for a call in place, with the tests
                // that its callee and their records make all at once.
                ScriptMethod* const m = r->callee;
                Translation* const t = m->translation.get();
                const std::uint64_t base = std::uint64_t(cur_base) + r->b;
                const std::uint64_t steps = nested_steps_ + (count - counted);
                const std::uint64_t writes = memory.code_writes();
                // Where the caller goes on: inside its code.
                const std::uint32_t back = r->pc + r->f + op_table::fixed_size(Op::Call);
                if (t && t->entry && t->made_at == writes && base + t->entry_need <= stack_size &&
                    !instance.trace_calls && running < kMaxNesting &&
                    frames.size() + deferred - 1 < kMaxFrames - 1 && steps < kNestedRunLimit &&
                    back < end - code_start) [[likely]] {
                    // The callee's frame is pushed when control leaves the
                    // records (push_deferred_frames); until then the
                    // executor's current-method fields stay those of the
                    // method that made the first such call.
                    CallingRun& calling = calling_runs_.push();
                    calling.count = count - run_base;
                    calling.limit = std::uint32_t(limit);
                    calling.restarts = std::uint32_t(restarts);
                    calling.charge_after = 0;
                    calling.code = mem + code_start + back - op_table::fixed_size(Op::Call);
                    calling.op = std::int32_t(Op::Call);
                    calling.second_run = false;
                    calling.records = tr;
                    calling.resume = r + 1;
                    calling.made_at = writes;
                    ++running;
                    ++deferred;
                    entered = true;
                    cur_base = std::uint32_t(base);
                    cur_method = m;
                    code_start = m->code_address;
                    end = code_start + m->code_size;
                    fp = mem + stack + base;
                    if (t->entry_result == 4) [[likely]]
                        PUT(0, 0);
                    else
                        clear_bytes(fp, t->entry_result);
                    clear_bytes(fp + t->entry_locals, t->entry_locals_size);
                    // The entry's run: its instruction and its frame's
                    // clearing. Then the body's run begins.
                    const std::uint64_t entry_work = t->entry_work;
                    count += 1 + entry_work;
                    charged += entry_work;
                    run_base = count;
                    // Untraced: a record that runs passed the count test,
                    // which fails every record while tracing.
                    const std::uint64_t used = steps + 1 + entry_work;
                    if (used <= kNestedRunLimit - kRunLimit) [[likely]]
                        limit = kRunLimit;
                    else
                        limit = used < kNestedRunLimit ? kNestedRunLimit - used : 0;
                    slow_count = run_base + limit;
                    restarts = 0;
                    // ip, code and op are not set: records set them before
                    // anything can read them (a record that leaves for the
                    // instruction loop, a native, an error).
                    room = stack_size - base;
                    tr = t;
                    r = t->entry;
                    goto* r->handler;
                }
            }
            op = std::int32_t(Op::Call);
            goto call_record;
        }
        RECORD(call) {
            if (r->c == std::uint32_t(Op::Call) && r->callee) {
                const_cast<Record&>(*r).handler = &&R_direct_call;
                goto direct_call_body;
            }
            op = std::int32_t(r->c);
        call_record:
            PUSH_DEFERRED();
            // The call lies f bytes past the record's first instruction.
            code = mem + code_start + r->pc + r->f;
            ip = code_start + r->pc + r->f + op_table::fixed_size(Op::Call);
            // The callee of a direct call, known since the records were
            // attached (null: none, which the call reports).
            callee_known = op == std::int32_t(Op::Call) ? r->callee : nullptr;
            resume_at = r + 1;
            goto call_body;
        }
        // The argument's ck shape (see VALUE_ck below), then the call.
#define CALL_AFTER(label, fn)                                                          \
    RECORD(label) {                                                                    \
        const std::uint32_t x = GET(r->e);                                             \
        PUT(r->a, x);                                                                  \
        PUT(r->c, r->d);                                                               \
        PUT(r->a, fn(r->c == r->a ? r->d : x, r->d));                                  \
        if (r->callee) goto direct_call_body;                                          \
        op = std::int32_t(Op::Call);                                                   \
        goto call_record;                                                              \
    }
        CALL_AFTER(ck_add_call, op_add)
        CALL_AFTER(ck_subtract_call, op_subtract)
#undef CALL_AFTER
        RECORD(ret) goto record_return;
        RECORD(copy_ret) {
            PUT(r->c, GET(r->d));
            goto record_return;
        }
    record_return:
        if constexpr (kTranslated) {
            if (deferred != 0) [[likely]] {
                // A function returning to a call whose frame is not pushed:
                // nothing left the records since, so the caller's records go
                // on after the call as they are, in the frame below.
                const CallingRun& caller = calling_runs_.back();
                const Record* const call = caller.resume - 1;
                Translation* const records = const_cast<Translation*>(caller.records);
                cur_base -= call->b;
                cur_method = records->method;
                code_start = cur_method->code_address;
                end = code_start + cur_method->code_size;
                resume_calling_run(caller, true);
                r = caller.resume;
                tr = records;
                calling_runs_.pop_back();
                --running;
                entered = false;
                if (--deferred == 0) {
                    // Back in the executor's method: what a return leaves.
                    const CompiledMethod& c = *method->compiled;
                    if (c.is_state) state = method;
                    frame_size = c.frame_size;
                }
                room = stack_size - cur_base;
                fp = mem + stack + cur_base;
                goto* r->handler;
            }
            // A function returning to a call that a record made in this
            // loop, where the caller's records go on as they are: what
            // method_ended and call_returned do then, with their tests made
            // first, all at once.
            const std::size_t n = frames.size();
            if (calling_runs_.size() > runs_base && n >= call_floor + 2 && !restarted) {
                const CallingRun& caller = calling_runs_.back();
                const Frame& top = frames[n - 1];
                const Frame& f = frames[n - 2];
                ScriptMethod* const m = f.method;
                const std::uint64_t caller_room = stack_size > f.frame_base ? stack_size - f.frame_base : 0;
                // (A calling run that resumes a record is a call in place,
                // which has no second run.)
                if (caller.resume && top.returns_to_caller && !top.instances && top.method &&
                    top.method->plain_function > 0 && m && m->translation.get() == caller.records &&
                    caller.made_at == memory.code_writes() && f.pc < m->code_address + m->code_size &&
                    caller.records->extent <= caller_room) [[likely]] {
                    frame_base = f.frame_base;
                    frames.pop_back();
                    method = m;
                    const CompiledMethod& c = *m->compiled;
                    if (c.is_state) state = m;
                    frame_size = c.frame_size;
                    script_class = m->script_class;
                    code_start = m->code_address;
                    code_end = end = code_start + m->code_size;
                    // Untraced, as the call was (see the call record). Its
                    // ip, code and op are set by the records, as for a call.
                    resume_calling_run(caller, true);
                    r = caller.resume;
                    calling_runs_.pop_back();
                    --running;
                    room = caller_room;
                    fp = mem + stack + frame_base;
                    tr = m->translation.get();
                    cur_base = frame_base;
                    cur_method = m;
                    goto* r->handler;
                }
            }
        }
        // The end record r ends its method.
        if constexpr (kTranslated) ending = r;
        ip = end;
        goto method_ended;
        RECORD(store_to) {
            // An address the instruction would refuse goes to the
            // instruction, which raises the error.
            const std::uint32_t to = GET(r->b);
            if (to == 0 || std::uint64_t(to) + 4 > memory.top()) [[unlikely]]
                goto record_slow;
            qb::store_le(memory.ptr(to, 4), GET(r->a));
            if (memory.code_writes() != tr->made_at) [[unlikely]] {
                // It reached code: the records may be stale.
                PUSH_DEFERRED();
                ip = code_start + r->pc + op_table::fixed_size(Op::StoreTo);
                goto resume_records;
            }
            RNEXT(r + 1);
        }
        RECORD(call_native) {
            PUSH_DEFERRED();
            const std::uint32_t index = r->a, frame_slot = r->b;
            // Where the instruction loop would stand while the native runs:
            // its error and its host see them.
#define AT_NATIVE()                                                                    \
    do {                                                                               \
        ip = code_start + r->pc + op_table::fixed_size(Op::CallNative);               \
        code = mem + code_start + r->pc;                                               \
        op = std::int32_t(Op::CallNative);                                             \
    } while (0)
            DirectNative direct = r->native_host == &host ? r->native : nullptr;
            if (!direct) [[unlikely]] {
                // Known once the executor has asked the host (call_native);
                // the host's answer for the class never changes. An import
                // the host runs itself is kept as native_by_host, so that its
                // calls ask no table whether it has a direct form.
                direct = known_direct_entry(index);
                if (direct) {
                    Record& known = const_cast<Record&>(*r);
                    known.native = direct;
                    known.native_host = &host;
                }
            }
            if (direct && direct != native_by_host && frame_slot + 4ull <= room) [[likely]] {
                // A direct native touches script memory only (it reads no
                // count or position, so they stay in the loop until it
                // raises an error): unless it wrote to code, the records go
                // on where they are.
                try {
                    direct(*this, stack + frame_base + frame_slot);
                } catch (...) {
                    AT_NATIVE();
                    throw;
                }
                if (memory.code_writes() == tr->made_at) RNEXT(r + 1);
                AT_NATIVE();
                store();
                reload();
                goto resume_records;
            }
            AT_NATIVE();
            store();
            if (const BoundNative* bound = known_bound_native(index); bound && frame_slot + 4ull <= room) [[likely]] {
                // A bound native may run scripts and move the executor; when
                // it leaves the executor where it was (the same method, pc,
                // frame and stack block) and wrote no code, reload would
                // find what the loop holds, and the records go on.
                // (With no write since, the records it ran in are those the
                // loop holds.)
                const std::uint32_t at = pc, base = frame_base, block = stack, block_size = stack_size;
                const ScriptMethod* const running_method = method;
                const std::uint64_t writes = memory.code_writes();
                bound->call(bound->binding, *this, stack + frame_base + frame_slot);
                if (pc == at && method == running_method && frame_base == base && stack == block &&
                    stack_size == block_size && code_end == end && memory.code_writes() == writes) [[likely]] {
                    own = true;
                    RNEXT(r + 1);
                }
                reload();
                goto resume_records;
            }
            call_native(index, frame_slot);
            reload();
            goto resume_records;
#undef AT_NATIVE
        }

        // A member array's element (translate.h). What the instruction loop
        // would refuse of the member read goes to it before anything is
        // written. The native's common case is done here when its form is
        // known; otherwise the native runs as its direct form, or from the
        // call on in the instruction loop, where the host is asked first.
        // Instructions of the record not run when it leaves are uncounted.
        // `before`: the instructions before the member read (0, or 1 for the
        // load of 4 bytes).
#define ELEMENT_RECORD(label, before, value, answered)                                 \
    RECORD(label) {                                                                    \
        PUSH_DEFERRED();                                                               \
        const std::uint64_t offset = r->b, address = std::uint64_t(instance.members) + offset; \
        if (offset + 4 > instance.members_size || address == 0 || address + 4 > memory.top()) [[unlikely]] \
            goto record_slow;                                                          \
        value;                                                                         \
        const std::uint32_t array = qb::load_le<std::uint32_t>(mem + address);         \
        PUT(r->a, array);                                                              \
        const std::uint32_t index = GET(r->c);                                         \
        PUT(r->a + 4, index);                                                          \
        /* Where the call is, and what comes after it. */                              \
        constexpr std::uint32_t call_at = (before) * (op_table::fixed_size(Op::LoadData) + 4) + \
                                          op_table::fixed_size(Op::MemberRead) +       \
                                          op_table::fixed_size(Op::CopySlots);         \
        constexpr std::uint32_t after_call = call_at + op_table::fixed_size(Op::CallNative); \
        const std::uint32_t after = r->n - (before) - 3;                               \
        const NativeForm form = known_native_form(r->d);                               \
        std::uint32_t answer = 0;                                                      \
        if (form == NativeForm::element_read) {                                        \
            const std::uint32_t at = held_element(memory, array, index);               \
            if (at != 0 && std::uint64_t(at) + 4 <= memory.top()) [[likely]] {          \
                answer = qb::load_le<std::uint32_t>(mem + at);                         \
                PUT(r->a, answer);                                                     \
                answered;                                                              \
            }                                                                          \
        } else if (form == NativeForm::element_position) {                             \
            if (const std::uint32_t at = held_element(memory, array, index)) [[likely]] { \
                answer = at;                                                           \
                PUT(r->a, answer);                                                     \
                answered;                                                              \
            }                                                                          \
        } else {                                                                       \
            count -= after + 1;                                                        \
            ip = code_start + r->pc + call_at;                                         \
            DISPATCH();                                                                \
        }                                                                              \
        try {                                                                          \
            script_class->direct_natives[r->d](*this, stack + frame_base + r->a);      \
        } catch (...) {                                                                \
            count -= after;                                                            \
            ip = code_start + r->pc + after_call;                                      \
            code = mem + code_start + r->pc + call_at;                                 \
            op = std::int32_t(Op::CallNative);                                         \
            throw;                                                                     \
        }                                                                              \
        if (memory.code_writes() != tr->made_at) [[unlikely]] {                        \
            /* It reached code: the rest goes to the instruction loop. */               \
            count -= after;                                                            \
            ip = code_start + r->pc + after_call;                                      \
            store();                                                                   \
            reload();                                                                  \
            goto resume_records;                                                       \
        }                                                                              \
        answer = GET(r->a);                                                            \
        answered;                                                                      \
    }
        // Through the address it answered, as store_to does; the store is
        // at `after_call`.
#define ELEMENT_STORE                                                                  \
    do {                                                                               \
        if (answer == 0 || std::uint64_t(answer) + 4 > memory.top()) [[unlikely]] {     \
            count -= 1;                                                                \
            ip = code_start + r->pc + after_call;                                      \
            DISPATCH();                                                                \
        }                                                                              \
        qb::store_le(memory.ptr(answer, 4), GET(r->e));                                \
        if (memory.code_writes() != tr->made_at) [[unlikely]] {                        \
            ip = code_start + r->pc + after_call + op_table::fixed_size(Op::StoreTo);  \
            goto resume_records;                                                       \
        }                                                                              \
        RNEXT(r + 1);                                                                  \
    } while (0)
        ELEMENT_RECORD(member_element, 0, (void)0, RNEXT(r + 1))
        ELEMENT_RECORD(member_element_branch, 0, (void)0, BRANCH(answer))
        ELEMENT_RECORD(member_element_store, 0, (void)0, ELEMENT_STORE)
        ELEMENT_RECORD(k_member_element_store, 1, PUT(r->e, r->g), ELEMENT_STORE)
#undef ELEMENT_STORE
#undef ELEMENT_RECORD

        // Fused operations: see translate.h for the shapes and operands.
        // Each leaves the frame as its instructions would: every slot they
        // write holds what they would leave in it.
        // A value just stored is used as it is rather than read back (the
        // read would wait for the store); where a later store may have
        // overwritten it (t and k or u in one slot), the later value is used.
        // The copy to t is not stored: every record that takes a value
        // stores its result to t after it, and nothing reads the frame in
        // between (a read of t's slot takes the copied value instead).
#define VALUE_plain(fn) fn(GET(r->a), GET(r->b))
#define VALUE_k(fn) (PUT(r->b, r->c), fn(GET(r->a), r->c))
#define VALUE_cx(fn)                                                                   \
    ({                                                                                 \
        const std::uint32_t x = GET(r->b);                                             \
        fn(x, r->c == r->a ? x : GET(r->c));                                           \
    })
#define VALUE_ck(fn)                                                                   \
    ({                                                                                 \
        const std::uint32_t x = GET(r->b);                                             \
        PUT(r->c, r->d);                                                               \
        fn(r->c == r->a ? r->d : x, r->d);                                             \
    })
#define VALUE_cc(fn)                                                                   \
    ({                                                                                 \
        const std::uint32_t x = GET(r->b);                                             \
        const std::uint32_t y = r->d == r->a ? x : GET(r->d);                          \
        PUT(r->c, y);                                                                  \
        fn(r->c == r->a ? y : x, y);                                                   \
    })
#define FUSED(label, shape, op, tail)                                                  \
    RECORD(label) {                                                                    \
        const std::uint32_t v = VALUE_##shape(op_##op);                            \
        PUT(r->a, v);                                                                  \
        tail;                                                                          \
    }
#define TAIL_next RNEXT(r + 1)
#define TAIL_store PUT(r->e, v); RNEXT(r + 1)
#define TAIL_branch BRANCH(v)
        // The five shapes of an operation, with a tail and its name's suffix.
#define SHAPE_RECORDS(op, suffix, tail)                                                \
        FUSED(op##suffix, plain, op, tail) FUSED(k_##op##suffix, k, op, tail)          \
        FUSED(cx_##op##suffix, cx, op, tail) FUSED(ck_##op##suffix, ck, op, tail)      \
        FUSED(cc_##op##suffix, cc, op, tail)
#define ARITHMETIC_RECORDS(op) SHAPE_RECORDS(op, , TAIL_next) SHAPE_RECORDS(op, _store, TAIL_store)
#define COMPARE_RECORDS(op) SHAPE_RECORDS(op, , TAIL_next) SHAPE_RECORDS(op, _branch, TAIL_branch)
        // The loop's step or a jump, then the test it leads to: e is the record
        // after the test.
#define STEP_RECORD(label, shape, op) TEST_RECORD(label, shape, op, PUT(r->g, GET(r->g) + 1))
#define JUMP_RECORD(label, shape, op) TEST_RECORD(label, shape, op, (void)0)
#define TEST_RECORD(label, shape, op, step)                                            \
    RECORD(label) {                                                                    \
        step;                                                                          \
        const std::uint32_t v = VALUE_##shape(op_##op);                            \
        PUT(r->a, v);                                                                  \
        /* Two jumps, not a select: the next record is then predicted      */ \
        /* rather than waited for.                                          */ \
        if (v == 0) RNEXT(r->target);                                                  \
        RNEXT(r->next);                                                                \
    }
#define STEP_RECORDS(op) STEP_RECORD(step_ck_##op, ck, op) STEP_RECORD(step_cc_##op, cc, op) STEP_RECORD(step_cx_##op, cx, op)
#define JUMP_RECORDS(op) JUMP_RECORD(jump_ck_##op, ck, op) JUMP_RECORD(jump_cc_##op, cc, op) JUMP_RECORD(jump_cx_##op, cx, op)
        VM_RECORD_ARITHMETIC(ARITHMETIC_RECORDS)
        VM_RECORD_COMPARES(COMPARE_RECORDS)
        VM_RECORD_LOOP_COMPARES(STEP_RECORDS)
        VM_RECORD_LOOP_COMPARES(JUMP_RECORDS)
        // The incremented value goes on to the test as it is, not read back.
#define INCREMENT_TEST_RECORD(op)                                                      \
    RECORD(increment_ck_##op##_branch) {                                               \
        const std::uint32_t x = GET(r->b) + 1;                                         \
        PUT(r->b, x);                                                                  \
        PUT(r->c, r->d);                                                               \
        const std::uint32_t v = op_##op(r->c == r->a ? r->d : x, r->d);                \
        PUT(r->a, v);                                                                  \
        BRANCH(v);                                                                     \
    }
        VM_RECORD_LOOP_COMPARES(INCREMENT_TEST_RECORD)
#undef INCREMENT_TEST_RECORD
#undef JUMP_RECORDS
#undef STEP_RECORDS
#undef TEST_RECORD
#undef JUMP_RECORD
#undef STEP_RECORD
#undef COMPARE_RECORDS
#undef ARITHMETIC_RECORDS
#undef SHAPE_RECORDS
#undef TAIL_branch
#undef BRANCH
#undef TAIL_store
#undef TAIL_next
#undef FUSED
#undef VALUE_cc
#undef VALUE_ck
#undef VALUE_cx
#undef VALUE_k
#undef VALUE_plain
#undef PUT
#undef GET
#undef PUSH_DEFERRED
#undef RNEXT
#undef RECORD
#undef DISPATCH
#undef NEXT
#undef END_RUN
#undef FETCH
#undef STEP
    } catch (...) {
        if constexpr (kTranslated) {
            if (deferred != 0) {
                push_deferred_frames(deferred, cur_base, *cur_method,
                                     entered ? tr->entry_frame : cur_method->compiled->frame_size, end);
                deferred = 0;
            }
        }
        store();
        if (kTranslated && ending)
            error_line(*this, code_start + ending->a, std::int32_t(ending->b));
        else
            error_line(*this, code ? std::uint32_t(code - mem) : 0, op);
        // The runs that calls began here end too, innermost first, each with
        // its error line naming its call.
        while (calling_runs_.size() > runs_base) {
            const CallingRun& caller = calling_runs_.back();
            error_line(*this, std::uint32_t(caller.code - mem), caller.op);
            calling_runs_.pop_back();
            --running;
        }
        throw;
    }
}

template bool Executor::interpret<true>();
template bool Executor::interpret<false>();

}  // namespace vm
