// The reference interpreter: one plain switch over the instruction set,
// written to be read beside the instruction set's description, not to be
// fast. It shares nothing with the fast loops (executor_loop.cpp and the
// translated records) but the opcode table and the executor's state and
// frame operations; the VM, compiler and golden tests and the differential
// fuzz target hold the fast loops to it step for step: the same results,
// errors and their positions, instruction and step counts, and traces.
//
// It works on the executor's own fields throughout (pc, code_end,
// frame_base, the counters), so whatever a host call changes is what the
// next instruction sees, and an error leaves pc where the instruction had
// got to.
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "data/byte_order.h"
#include "data/contents.h"
#include "data/float_int.h"
#include "vm/executor.h"
#include "vm/op_table.h"

namespace vm {

namespace {

float as_float(std::uint32_t bits) { return std::bit_cast<float>(bits); }
std::uint32_t bits_of(float value) { return std::bit_cast<std::uint32_t>(value); }

// The operands of one instruction, each widened to 32 bits, in code order.
// Inline data and the optional extra of opcode 313 are read by their opcodes.
struct Operands {
    std::uint32_t value[4] = {};
    std::uint32_t operator[](std::size_t i) const { return value[i]; }
};

Operands read_operands(const std::uint8_t* instruction, std::int32_t op) {
    Operands out;
    const std::uint8_t* at = instruction + 4;
    std::size_t i = 0;
    for (const OperandKind kind : op_info(op).operands) {
        switch (kind) {
        case OperandKind::i32:
        case OperandKind::u32:
        case OperandKind::imm32: out.value[i++] = qb::load_le<std::uint32_t>(at); at += 4; break;
        case OperandKind::u16:
        case OperandKind::i16: out.value[i++] = qb::load_le<std::uint16_t>(at); at += 2; break;
        case OperandKind::u8:
        case OperandKind::i8: out.value[i++] = *at; at += 1; break;
        case OperandKind::inline_data:
        case OperandKind::u16_if_10: break;
        }
    }
    return out;
}

}  // namespace

// One run of the reference interpreter (one call of continue_execution).
class ReferenceRun {
public:
    explicit ReferenceRun(Executor& e) : e_(e) {
        // This run may take at most limit_ steps: its own limit, or what is
        // left of the limit of the runs it is nested in.
        const std::uint64_t used = e.nested_steps_;
        const std::uint64_t left = used < Executor::kNestedRunLimit ? Executor::kNestedRunLimit - used : 0;
        limit_ = left < Executor::kRunLimit ? left : Executor::kRunLimit;
    }

    // False when the run yielded or its frame returned to the run's caller;
    // true when nothing is left to run for the caller.
    bool run();

private:
    enum class Next { go_on, end_run };
    enum class End { go_on, returned, finished };

    Next step();
    Next execute(std::int32_t op, std::uint32_t position, const Operands& o);
    End method_end();
    void hand_over(std::int32_t op, std::uint32_t position);

    // Frame slots and members.
    std::uint8_t* slot(std::uint32_t x, std::uint32_t len);
    std::uint32_t get(std::uint32_t x) { return qb::load_le<std::uint32_t>(slot(x, 4)); }
    void put(std::uint32_t x, std::uint32_t v) { qb::store_le(slot(x, 4), v); }
    std::uint32_t member_address(std::uint64_t offset, std::uint32_t len) const;
    std::uint8_t* member_bytes(std::uint32_t offset, std::uint32_t len);
    bool member_fits(std::uint32_t offset) const { return std::uint64_t(offset) + 4 <= e_.instance.members_size; }

    // Opcode families with more than a few lines each.
    void arithmetic(std::int32_t op, std::uint32_t a, std::uint32_t b);
    void arithmetic16(std::int32_t op, std::uint32_t a, std::uint32_t b);
    void arithmetic8(std::int32_t op, std::uint32_t a, std::uint32_t b);
    void floats(std::int32_t op, std::uint32_t a, std::uint32_t b);
    void conversion(std::int32_t op, std::uint32_t a);
    void member_change(std::int32_t op, std::uint32_t offset);
    std::uint32_t inline_length(std::uint32_t stated) const;
    void block_move(std::uint8_t* to, const std::uint8_t* from, std::uint32_t n);
    void jump(std::uint32_t target);
    void enter(std::uint32_t frame_size);
    Next call(ScriptMethod* callee, std::uint32_t index, std::uint32_t offset, std::size_t walked);
    ScriptMethod* virtual_callee(std::uint32_t index, std::size_t& walked) const;
    void drop_caller_frames();
    void grow_param_instances(std::size_t size);
    void new_local_instance(std::uint32_t class_index, std::uint32_t to);
    void text_equal(std::uint32_t a, std::uint32_t b);
    void open_varparams(std::uint16_t n);
    void describe_varparam(std::uint16_t index, std::int32_t at, std::int8_t type, std::uint32_t position);
    void close_varparams();
    void send_message(bool trace);
    void set_master(bool on);

    void charge(std::uint64_t steps) {
        count_ += steps;
        e_.nested_steps_ += steps;
    }
    [[noreturn]] void runaway(bool own_limit) const;
    [[noreturn]] void truncated(std::uint32_t position) const;
    [[noreturn]] void too_many_parameters() const;
    void check_position() const;
    void trace_line(std::uint32_t position, std::int32_t op) const;
    void error_line() const;

    Executor& e_;
    std::uint64_t limit_ = 0;
    std::uint64_t count_ = 0;     // steps of this run: instructions fetched and work charged
    std::uint64_t restarts_ = 0;  // states restarted by next_state in this run
    std::uint32_t last_position_ = 0;
    std::int32_t last_op_ = 0;
};

bool Executor::interpret_reference() { return ReferenceRun(*this).run(); }

bool ReferenceRun::run() {
    try {
        for (;;) {
            check_position();
            if (e_.pc < e_.code_end) {
                if (step() == Next::end_run) return false;
                continue;
            }
            switch (method_end()) {
            case End::go_on: break;
            case End::returned: return false;
            case End::finished: return true;
            }
        }
    } catch (...) {
        error_line();
        throw;
    }
}

// Whatever ran last (a host, a nested run) may have left the executor
// anywhere; code is run only inside the current method.
void ReferenceRun::check_position() const {
    const std::uint32_t pc = e_.pc;
    if (pc >= e_.code_end) return;
    const ScriptMethod* m = e_.method;
    if (!m || pc < m->code_address || e_.code_end != m->code_address + m->code_size) Memory::bad_address(pc);
}

// Fetches, counts and runs one instruction. A tail too short for an opcode
// fails uncounted; an instruction whose operands are cut short is counted,
// tested for a runaway and traced before it fails.
ReferenceRun::Next ReferenceRun::step() {
    const std::uint32_t position = e_.pc;
    if (e_.code_end - position < 4) truncated(position);
    const std::uint8_t* instruction = e_.memory.base() + position;
    const auto op = qb::load_le<std::int32_t>(instruction);
    last_position_ = position;
    last_op_ = op;
    ++count_;
    ++e_.instructions;
    ++e_.nested_steps_;
    if (count_ > limit_) runaway(limit_ == Executor::kRunLimit);
    if (e_.options.trace.on) trace_line(position, op);
    const std::uint32_t size = op_fixed_size(op);
    if (e_.code_end - position < size) truncated(position);
    const Operands o = read_operands(instruction, op);
    e_.pc = position + size;
    return execute(op, position, o);
}

ReferenceRun::Next ReferenceRun::execute(std::int32_t op, std::uint32_t position, const Operands& o) {
    Executor& e = e_;
    Instance& instance = e.instance;
    switch (Op(op)) {
    // --- method entry, calls and state changes ---
    case Op::Enter: enter(o[0]); return Next::end_run;
    case Op::Call: {
        const auto& table = e.script_class->methods_by_index;
        return call(o[0] < table.size() ? table[o[0]] : nullptr, o[0], o[1], 0);
    }
    case Op::CallVirtual: {
        std::size_t walked = 0;
        ScriptMethod* callee = virtual_callee(o[0], walked);
        return call(callee, o[0], o[1], walked);
    }
    case Op::DropCallerFrames: drop_caller_frames(); return Next::go_on;
    case Op::NextState: {
        const auto& table = e.script_class->methods_by_index;
        e.next_state = o[0] < table.size() ? table[o[0]] : nullptr;
        return Next::go_on;
    }

    // --- frame slots, constants and block moves ---
    case Op::LoadData: {
        const std::uint32_t n = inline_length(o[1]);
        std::uint8_t* to = slot(o[0], n ? n : 1);
        std::memcpy(to, e.memory.base() + e.pc, n);
        charge(n / Executor::kBytesPerStep);
        e.pc += n;
        return Next::go_on;
    }
    case Op::LoadDataAddress: {
        const std::uint32_t n = inline_length(o[1]);
        put(o[0], e.pc);
        e.pc += n;
        return Next::go_on;
    }
    case Op::Clear: put(o[0], 0); return Next::go_on;
    case Op::CopySlots: {
        // The source is tested before the destination.
        const std::uint32_t n = o[2], len = n ? n : 1;
        const std::uint8_t* from = slot(o[1], len);
        block_move(slot(o[0], len), from, n);
        return Next::go_on;
    }
    case Op::StoreTo: {
        const std::uint32_t n = o[2], len = n ? n : 1;
        const std::uint8_t* from = slot(o[0], len);
        const std::uint32_t to = get(o[1]);
        block_move(e.memory.ptr(to, len), from, n);
        return Next::go_on;
    }
    case Op::Move: {
        const std::uint32_t v = get(o[1]);
        put(o[0], v);
        return Next::go_on;
    }
    case Op::LoadThrough: {
        const std::uint32_t p = get(o[0]);
        if (p != 0) put(o[0], qb::load_le<std::uint32_t>(e.memory.read(p + o[1], 4)));
        return Next::go_on;
    }
    case Op::StoreThrough: {
        const std::uint32_t p = get(o[0]);
        if (p == 0) return Next::go_on;
        const std::uint32_t n = o[2], len = n ? n : 1;
        const std::uint8_t* from = slot(o[3], len);
        block_move(e.memory.ptr(p + o[1], len), from, n);
        return Next::go_on;
    }
    case Op::OffsetAddress: {
        const std::uint32_t p = get(o[0]);
        if (p != 0) put(o[0], p + o[1]);
        return Next::go_on;
    }
    case Op::ParamInstancesGrow:
        if (!e.frames.empty() && o[0] != 0) grow_param_instances(e.frames.back().param_instances().size() + o[0]);
        return Next::go_on;
    case Op::ParamInstanceGet: {
        const std::uint32_t index = o[0];
        const bool there = !e.frames.empty() && index < e.frames.back().param_instances().size();
        put(o[1], there ? e.frames.back().param_instances()[index] : 0);
        return Next::go_on;
    }
    case Op::ParamInstanceSet: {
        const std::uint32_t v = get(o[1]);
        if (e.frames.empty()) return Next::go_on;
        grow_param_instances(std::size_t(o[0]) + 1);
        e.frames.back().param_table()[o[0]] = v;
        return Next::go_on;
    }
    case Op::Nop89:
    case Op::Nop90:
    case Op::Nop94:
    case Op::Nop99:
    case Op::Nop100: return Next::go_on;

    // --- integers ---
    case Op::Not:
    case Op::Equal:
    case Op::NotEqual:
    case Op::BitAnd:
    case Op::BitOr:
    case Op::LogicalAnd:
    case Op::LogicalOr:
    case Op::Increment:
    case Op::Decrement:
    case Op::Multiply:
    case Op::Multiply137:
    case Op::DivideUnsigned:
    case Op::Add:
    case Op::Add140:
    case Op::Subtract:
    case Op::Subtract141:
    case Op::GreaterUnsigned:
    case Op::LessUnsigned:
    case Op::DivideSigned:
    case Op::GreaterEqualSigned:
    case Op::LessEqualSigned:
    case Op::GreaterSigned:
    case Op::LessSigned: arithmetic(op, o[0], o[1]); return Next::go_on;
    case Op::Widen16:
    case Op::Widen16_83: {
        std::uint8_t* a = slot(o[0], 4);
        qb::store_le(a, std::uint32_t(qb::load_le<std::uint16_t>(a)));
        return Next::go_on;
    }
    case Op::Widen8:
    case Op::Widen8_85: {
        std::uint8_t* a = slot(o[0], 4);
        qb::store_le(a, std::uint32_t(a[0]));
        return Next::go_on;
    }
    case Op::Decrement16:
    case Op::Equal16:
    case Op::Multiply16:
    case Op::DivideUnsigned16:
    case Op::Add16:
    case Op::Subtract16:
    case Op::GreaterUnsigned16: arithmetic16(op, o[0], o[1]); return Next::go_on;
    case Op::Not8:
    case Op::Increment8:
    case Op::Decrement8:
    case Op::Equal8:
    case Op::NotEqual8:
    case Op::BitAnd8:
    case Op::Add8:
    case Op::Subtract8:
    case Op::GreaterEqualUnsigned8:
    case Op::GreaterUnsigned8:
    case Op::LessUnsigned8: arithmetic8(op, o[0], o[1]); return Next::go_on;

    // --- floats ---
    case Op::FloatNegate:
    case Op::FloatIncrement:
    case Op::FloatDecrement:
    case Op::FloatMultiply:
    case Op::FloatDivide:
    case Op::FloatAdd:
    case Op::FloatSubtract:
    case Op::FloatGreaterEqual:
    case Op::FloatLessEqual:
    case Op::FloatGreater:
    case Op::FloatLess: floats(op, o[0], o[1]); return Next::go_on;
    case Op::FloatFromInt:
    case Op::FloatFromUnsigned:
    case Op::FloatFrom16:
    case Op::FloatFrom8:
    case Op::IntFromFloat:
    case Op::IntFromFloat87:
    case Op::Int16FromFloat:
    case Op::Int8FromFloat: conversion(op, o[0]); return Next::go_on;

    // --- jumps, yields, sleeps and returns ---
    case Op::JumpIfZero:
        if (get(o[0]) == 0) jump(o[1]);
        return Next::go_on;
    case Op::JumpIfZero16:
        if (qb::load_le<std::uint16_t>(slot(o[0], 2)) == 0) jump(o[1]);
        return Next::go_on;
    case Op::JumpIfZero8:
        if (*slot(o[0], 1) == 0) jump(o[1]);
        return Next::go_on;
    case Op::Jump: jump(o[0]); return Next::go_on;
    case Op::JumpUnlessLiveMaster:
        if (!instance.master || !instance.live) jump(o[0]);
        return Next::go_on;
    case Op::Yield: return Next::end_run;
    case Op::Sleep: instance.sleep = std::int32_t(get(o[0])); return Next::end_run;
    case Op::SleepForever: instance.sleep = 0x0FFFFFFF; return Next::end_run;
    case Op::Wake: instance.sleep = 0; return Next::go_on;
    case Op::Stop:
        // Should it run again, it resumes at the end of the code: the method returns.
        instance.stop = true;
        e.pc = e.code_end;
        return Next::end_run;
    case Op::Return: e.pc = e.code_end; return Next::go_on;

    // --- the instance's data ---
    case Op::ObjectHandle: put(o[0], instance.object); return Next::go_on;
    case Op::InstanceHandle: put(o[0], instance.instance_handle); return Next::go_on;
    case Op::MemberInterfaceValid: {
        // A member out of range reads as no interface.
        const std::uint32_t id =
            member_fits(o[0]) ? qb::load_le<std::uint32_t>(e.memory.read(member_address(o[0], 4), 4)) : 0;
        const std::uint32_t valid = e.host.interface_valid(e, id);
        put(o[1], valid);
        return Next::go_on;
    }
    case Op::MemberStore:
        // A member out of range is no member, and slot B is not read.
        if (member_fits(o[0])) {
            const std::uint32_t v = get(o[1]);
            qb::store_le(member_bytes(o[0], 4), v);
        }
        return Next::go_on;
    case Op::MemberWrite: {
        const std::uint32_t n = o[2], len = n ? n : 1;
        if (std::uint64_t(o[0]) + n > instance.members_size) throw VMError("vm: member write out of range");
        const std::uint8_t* from = slot(o[1], len);
        block_move(member_bytes(o[0], len), from, n);
        return Next::go_on;
    }
    case Op::MemberRead: {
        const std::uint32_t n = o[2], len = n ? n : 1;
        if (std::uint64_t(o[1]) + n > instance.members_size) throw VMError("vm: member read out of range");
        const std::uint8_t* from = e.memory.read(member_address(o[1], len), len);
        block_move(slot(o[0], len), from, n);
        return Next::go_on;
    }
    case Op::MemberIncrement:
    case Op::MemberIncrement16:
    case Op::MemberIncrement8:
    case Op::MemberIncrementFloat:
    case Op::MemberDecrement:
    case Op::MemberDecrement16:
    case Op::MemberDecrement8: member_change(op, o[0]); return Next::go_on;
    case Op::InstanceSlotSet: {
        // Growing the table allocates: every 16 entries added are one more step.
        const std::uint32_t v = get(o[1]);
        const std::size_t index = o[0];
        if (index >= instance.slots.size()) {
            charge((index + 1 - instance.slots.size()) / 16);
            instance.slots.resize(index + 1, 0);
        }
        instance.slots[index] = v;
        return Next::go_on;
    }
    case Op::InstanceSlotGet: put(o[1], o[0] < instance.slots.size() ? instance.slots[o[0]] : 0); return Next::go_on;
    case Op::MasterOff: set_master(false); return Next::go_on;
    case Op::MasterOn: set_master(true); return Next::go_on;

    // --- requests to the host: operands and slots passed are read before the
    // call, the result slot is written after it, in the frame current then ---
    case Op::GlobalEntry: {
        const std::uint32_t v = e.host.global_entry(e, o[1]);
        put(o[0], v);
        return Next::go_on;
    }
    case Op::BehaviorGlobalId: {
        const std::uint32_t v = e.host.behavior_global_id(e, o[1]);
        put(o[0], v);
        return Next::go_on;
    }
    case Op::GlobalReference: {
        const std::uint32_t v = e.host.global_reference(e, o[0]);
        put(o[1], v);
        return Next::go_on;
    }
    case Op::FinalInstance: {
        const std::uint32_t v = e.host.final_instance(e, std::uint16_t(o[1]));
        put(o[0], v);
        return Next::go_on;
    }
    case Op::ClassHandle: {
        const std::uint32_t v = e.host.class_handle(e, std::uint16_t(o[0]));
        put(o[1], v);
        return Next::go_on;
    }
    case Op::InterfaceValidTo: {
        const std::uint32_t v = e.host.interface_valid(e, get(o[0]));
        put(o[1], v);
        return Next::go_on;
    }
    case Op::InterfaceValid: {
        const std::uint32_t v = e.host.interface_valid(e, get(o[0]));
        put(o[0], v);
        return Next::go_on;
    }
    case Op::InterfaceOwner: {
        const std::uint32_t id = get(o[0]);
        const std::uint32_t owner = e.host.interface_valid(e, id) ? e.host.interface_owner(e, id) : 0;
        put(o[1], owner);
        return Next::go_on;
    }
    case Op::CallNative:
        slot(o[1], 4);
        e.host.intrinsic(e, o[0], e.stack + e.frame_base + o[1]);
        return Next::go_on;
    case Op::InterfaceCall: {
        const std::uint32_t id = get(o[0]);
        slot(o[2], 4);
        const std::uint32_t frame = e.stack + e.frame_base;
        e.host.interface_execute(e, id, o[1], frame + o[2], frame + o[0]);
        if (!e.restarted) return Next::go_on;
        // The new state begins with the next run.
        e.restarted = false;
        return Next::end_run;
    }
    case Op::MethodHandle: {
        const auto& table = e.script_class->methods_by_index;
        put(o[1], o[0] < table.size() && table[o[0]] ? table[o[0]]->handle : 0);
        return Next::go_on;
    }
    case Op::NewLocalInstance: new_local_instance(o[0], o[1]); return Next::go_on;

    // --- text comparison, script messages and traces ---
    case Op::TextEqual: text_equal(o[0], o[1]); return Next::go_on;
    case Op::OpenVarParams: open_varparams(std::uint16_t(o[0])); return Next::go_on;
    case Op::VarParam:
        describe_varparam(std::uint16_t(o[0]), std::int32_t(o[1]), std::int8_t(o[2]), position);
        return Next::go_on;
    case Op::CloseVarParams: close_varparams(); return Next::go_on;
    case Op::ScriptTrace: send_message(true); return Next::go_on;
    case Op::ScriptMessage: send_message(false); return Next::go_on;
    }
    // Every other opcode, known to the table or not, goes to the host.
    hand_over(op, position);
    return Next::go_on;
}

// --- slots, members and moves ---

// Frame slots are tested against the stack block, not only against script
// memory, so a script cannot reach other script data through them.
std::uint8_t* ReferenceRun::slot(std::uint32_t x, std::uint32_t len) {
    const std::uint64_t offset = std::uint64_t(e_.frame_base) + x;
    if (offset + len > e_.stack_size) Memory::bad_address(e_.stack + e_.frame_base + x);
    return e_.memory.base() + e_.stack + offset;
}

// The member range must lie in the member block, and its address is never
// taken modulo 2^32: an offset near 2^32 must not wrap round onto other data.
std::uint32_t ReferenceRun::member_address(std::uint64_t offset, std::uint32_t len) const {
    const std::uint64_t address = std::uint64_t(e_.instance.members) + offset;
    if (offset + len > e_.instance.members_size || address > 0xFFFFFFFFu) Memory::bad_address(std::uint32_t(address));
    return std::uint32_t(address);
}

std::uint8_t* ReferenceRun::member_bytes(std::uint32_t offset, std::uint32_t len) {
    return e_.memory.ptr(member_address(offset, len), len);
}

// A block move counts one step per kBytesPerStep bytes, so a loop of large
// moves ends as a runaway too.
void ReferenceRun::block_move(std::uint8_t* to, const std::uint8_t* from, std::uint32_t n) {
    std::memmove(to, from, n);
    charge(n / Executor::kBytesPerStep);
}

// The length of inline data after the operands: -1 stands for the rest of
// the code.
std::uint32_t ReferenceRun::inline_length(std::uint32_t stated) const {
    const std::uint32_t left = e_.code_end - e_.pc;
    const std::uint32_t n = stated == 0xFFFFFFFFu ? left : stated;
    if (n > left) throw qb::FormatError("VM: inline data past end of code");
    return n;
}

// --- arithmetic ---

void ReferenceRun::arithmetic(std::int32_t op, std::uint32_t a, std::uint32_t b) {
    using I = std::int32_t;
    std::uint8_t* at = nullptr;
    std::uint32_t x = 0, y = 0;
    // The operations of one operand; then those that read slot A before B.
    switch (Op(op)) {
    case Op::Not:
    case Op::Increment:
    case Op::Decrement:
        at = slot(a, 4);
        x = qb::load_le<std::uint32_t>(at);
        qb::store_le(at, Op(op) == Op::Not ? std::uint32_t(x == 0) : Op(op) == Op::Increment ? x + 1 : x - 1);
        return;
    case Op::LogicalAnd:
        // Slot B is read only when slot A does not decide the result.
        at = slot(a, 4);
        qb::store_le(at, std::uint32_t(qb::load_le<std::uint32_t>(at) != 0 && get(b) != 0));
        return;
    case Op::LogicalOr:
        at = slot(a, 4);
        qb::store_le(at, std::uint32_t(qb::load_le<std::uint32_t>(at) != 0 || get(b) != 0));
        return;
    case Op::DivideUnsigned:
    case Op::DivideSigned:
        // The divisor is read first; a zero divisor gives 0 and leaves slot A unread.
        y = get(b);
        at = slot(a, 4);
        if (y == 0) {
            qb::store_le(at, std::uint32_t(0));
            return;
        }
        x = qb::load_le<std::uint32_t>(at);
        if (Op(op) == Op::DivideUnsigned)
            qb::store_le(at, x / y);
        else  // INT_MIN / -1 does not fit (and traps on x86): it gives INT_MIN.
            qb::store_le(at, I(y) == -1 ? 0u - x : std::uint32_t(I(x) / I(y)));
        return;
    default: break;
    }
    at = slot(a, 4);
    x = qb::load_le<std::uint32_t>(at);
    y = get(b);
    std::uint32_t r = 0;
    switch (Op(op)) {
    case Op::Equal: r = x == y; break;
    case Op::NotEqual: r = x != y; break;
    case Op::BitAnd: r = x & y; break;
    case Op::BitOr: r = x | y; break;
    case Op::Multiply:
    case Op::Multiply137: r = x * y; break;
    case Op::Add:
    case Op::Add140: r = x + y; break;
    case Op::Subtract:
    case Op::Subtract141: r = x - y; break;
    case Op::GreaterUnsigned: r = x > y; break;
    case Op::LessUnsigned: r = x < y; break;
    case Op::GreaterEqualSigned: r = I(x) >= I(y); break;
    case Op::LessEqualSigned: r = I(x) <= I(y); break;
    case Op::GreaterSigned: r = I(x) > I(y); break;
    case Op::LessSigned: r = I(x) < I(y); break;
    default: break;
    }
    qb::store_le(at, r);
}

// Compares write a 32-bit truth value into slot A, tested for 4 bytes when
// written; arithmetic writes 16 bits.
void ReferenceRun::arithmetic16(std::int32_t op, std::uint32_t a, std::uint32_t b) {
    using U16 = std::uint16_t;
    if (Op(op) == Op::Decrement16) {
        std::uint8_t* at = slot(a, 2);
        qb::store_le(at, U16(qb::load_le<U16>(at) - 1));
        return;
    }
    if (Op(op) == Op::DivideUnsigned16) {
        const U16 y = qb::load_le<U16>(slot(b, 2));
        std::uint8_t* at = slot(a, 2);
        qb::store_le(at, y == 0 ? U16(0) : U16(qb::load_le<U16>(at) / y));
        return;
    }
    const U16 x = qb::load_le<U16>(slot(a, 2));
    const U16 y = qb::load_le<U16>(slot(b, 2));
    switch (Op(op)) {
    case Op::Equal16: qb::store_le(slot(a, 4), std::uint32_t(x == y)); return;
    case Op::GreaterUnsigned16: qb::store_le(slot(a, 4), std::uint32_t(x > y)); return;
    case Op::Multiply16: qb::store_le(slot(a, 2), U16(std::uint32_t(x) * y)); return;
    case Op::Add16: qb::store_le(slot(a, 2), U16(x + y)); return;
    case Op::Subtract16: qb::store_le(slot(a, 2), U16(x - y)); return;
    default: return;
    }
}

void ReferenceRun::arithmetic8(std::int32_t op, std::uint32_t a, std::uint32_t b) {
    using U8 = std::uint8_t;
    switch (Op(op)) {
    case Op::Not8:
    case Op::Increment8:
    case Op::Decrement8: {
        std::uint8_t* at = slot(a, 1);
        const U8 x = *at;
        *at = Op(op) == Op::Not8 ? U8(x == 0) : Op(op) == Op::Increment8 ? U8(x + 1) : U8(x - 1);
        return;
    }
    default: break;
    }
    const U8 x = *slot(a, 1);
    const U8 y = *slot(b, 1);
    switch (Op(op)) {
    case Op::Equal8: qb::store_le(slot(a, 4), std::uint32_t(x == y)); return;
    case Op::NotEqual8: qb::store_le(slot(a, 4), std::uint32_t(x != y)); return;
    case Op::GreaterEqualUnsigned8: qb::store_le(slot(a, 4), std::uint32_t(x >= y)); return;
    case Op::GreaterUnsigned8: qb::store_le(slot(a, 4), std::uint32_t(x > y)); return;
    case Op::LessUnsigned8: qb::store_le(slot(a, 4), std::uint32_t(x < y)); return;
    case Op::BitAnd8: *slot(a, 1) = U8(x & y); return;
    case Op::Add8: *slot(a, 1) = U8(x + y); return;
    case Op::Subtract8: *slot(a, 1) = U8(x - y); return;
    default: return;
    }
}

void ReferenceRun::floats(std::int32_t op, std::uint32_t a, std::uint32_t b) {
    switch (Op(op)) {
    case Op::FloatNegate: {
        // Only the sign bit changes: 0 becomes -0, a NaN stays a NaN.
        std::uint8_t* at = slot(a, 4);
        qb::store_le(at, qb::load_le<std::uint32_t>(at) ^ 0x80000000u);
        return;
    }
    case Op::FloatIncrement:
    case Op::FloatDecrement: {
        std::uint8_t* at = slot(a, 4);
        const float x = as_float(qb::load_le<std::uint32_t>(at));
        qb::store_le(at, bits_of(Op(op) == Op::FloatIncrement ? x + 1.0f : x - 1.0f));
        return;
    }
    case Op::FloatDivide: {
        // The divisor is read first; a zero divisor (either sign) gives +0.0
        // without reading slot A.
        const float y = as_float(get(b));
        std::uint8_t* at = slot(a, 4);
        qb::store_le(at, bits_of(y == 0.0f ? 0.0f : as_float(qb::load_le<std::uint32_t>(at)) / y));
        return;
    }
    default: break;
    }
    std::uint8_t* at = slot(a, 4);
    const float x = as_float(qb::load_le<std::uint32_t>(at));
    const float y = as_float(get(b));
    std::uint32_t r = 0;
    switch (Op(op)) {
    case Op::FloatMultiply: r = bits_of(x * y); break;
    case Op::FloatAdd: r = bits_of(x + y); break;
    case Op::FloatSubtract: r = bits_of(x - y); break;
    // Unordered comparisons (a NaN on either side) give 1.
    case Op::FloatGreaterEqual: r = !(x < y); break;
    case Op::FloatLessEqual: r = !(x > y); break;
    case Op::FloatGreater: r = !(x <= y); break;
    case Op::FloatLess: r = !(x >= y); break;
    default: break;
    }
    qb::store_le(at, r);
}

// Slot A is tested for 4 bytes whatever width is read or written; a float
// that is NaN or out of range converts to INT_MIN, whose low bits are 0.
void ReferenceRun::conversion(std::int32_t op, std::uint32_t a) {
    std::uint8_t* at = slot(a, 4);
    const float f = as_float(qb::load_le<std::uint32_t>(at));
    switch (Op(op)) {
    case Op::FloatFromInt: qb::store_le(at, bits_of(float(qb::load_le<std::int32_t>(at)))); return;
    case Op::FloatFromUnsigned: qb::store_le(at, bits_of(float(qb::load_le<std::uint32_t>(at)))); return;
    case Op::FloatFrom16: qb::store_le(at, bits_of(float(qb::load_le<std::uint16_t>(at)))); return;
    case Op::FloatFrom8: qb::store_le(at, bits_of(float(at[0]))); return;
    case Op::IntFromFloat:
    case Op::IntFromFloat87: qb::store_le(at, qb::truncate_to_int32(f)); return;
    case Op::Int16FromFloat: qb::store_le(at, std::uint16_t(qb::truncate_to_int32(f))); return;
    case Op::Int8FromFloat: at[0] = std::uint8_t(qb::truncate_to_int32(f)); return;
    default: return;
    }
}

// The increments are tested against the member block, so that they stay inside it.
void ReferenceRun::member_change(std::int32_t op, std::uint32_t offset) {
    switch (Op(op)) {
    case Op::MemberIncrement:
    case Op::MemberDecrement: {
        std::uint8_t* m = member_bytes(offset, 4);
        const std::uint32_t v = qb::load_le<std::uint32_t>(m);
        qb::store_le(m, Op(op) == Op::MemberIncrement ? v + 1 : v - 1);
        return;
    }
    case Op::MemberIncrement16:
    case Op::MemberDecrement16: {
        std::uint8_t* m = member_bytes(offset, 2);
        const std::uint16_t v = qb::load_le<std::uint16_t>(m);
        qb::store_le(m, std::uint16_t(Op(op) == Op::MemberIncrement16 ? v + 1 : v - 1));
        return;
    }
    case Op::MemberIncrement8:
    case Op::MemberDecrement8: {
        std::uint8_t* m = member_bytes(offset, 1);
        m[0] = std::uint8_t(Op(op) == Op::MemberIncrement8 ? m[0] + 1 : m[0] - 1);
        return;
    }
    case Op::MemberIncrementFloat: {
        std::uint8_t* m = member_bytes(offset, 4);
        qb::store_le(m, bits_of(as_float(qb::load_le<std::uint32_t>(m)) + 1.0f));
        return;
    }
    default: return;
    }
}

// --- control flow ---

// Targets past the end of the code are refused; the end itself returns.
void ReferenceRun::jump(std::uint32_t target) {
    const ScriptMethod& m = *e_.method;
    if (target > e_.code_end - m.code_address)
        throw VMError("vm: jump to " + std::to_string(target) + " past end of code in " + m.name());
    e_.pc = m.code_address + target;
}

// Method entry: clears the frame but for the parameters the caller wrote,
// makes the frame's instances, and ends the run.
void ReferenceRun::enter(std::uint32_t frame_size) {
    // Clearing the frame is work in proportion to its size.
    charge(frame_size / Executor::kBytesPerStep);
    e_.frame_size = frame_size;
    if (std::uint64_t(e_.frame_base) + frame_size > e_.stack_size) throw VMError("vm: stack overflow");
    const CompiledMethod& c = *e_.method->compiled;
    const std::uint32_t result = c.result_size;
    // An empty result may begin right at the end of the stack block.
    std::uint8_t* at = slot(0, result);
    if (result) std::memset(at, 0, result);
    const std::uint64_t arguments = std::uint64_t(result) + c.param_size;
    if (arguments < frame_size)
        std::memset(slot(std::uint32_t(arguments), frame_size - std::uint32_t(arguments)), 0,
                    frame_size - arguments);
    for (const ClassInstance& made : c.instances) {
        if (made.borrowed || std::uint64_t(made.offset) + 4 > frame_size) continue;
        const std::uint32_t handle =
            e_.host.new_instance(e_, made.class_index, std::uint32_t(made.element_size));
        put(made.offset, handle);
    }
}

// The frame walk of a virtual call finds the calling state: the method of
// the highest frame that is not a function.
ScriptMethod* ReferenceRun::virtual_callee(std::uint32_t index, std::size_t& walked) const {
    const ScriptClass* cls = e_.instance.cls ? e_.instance.cls : e_.script_class;
    const ScriptMethod* calling = e_.method;
    walked = 0;
    for (auto it = e_.frames.rbegin(); it != e_.frames.rend(); ++it, ++walked) {
        if (it->method && !it->method->compiled->is_function) {
            calling = it->method;
            break;
        }
    }
    return cls ? cls->resolve_virtual(index, calling) : nullptr;
}

ReferenceRun::Next ReferenceRun::call(ScriptMethod* callee, std::uint32_t index, std::uint32_t offset,
                                      std::size_t walked) {
    if (!callee) throw VMError("vm: call to missing method index " + std::to_string(index));
    e_.invoke(*callee, offset);
    // The walk down the frames is work too, every 64 frames a step.
    charge(walked / 64);
    if (!e_.restarted) return Next::go_on;
    // The new state begins with the next run.
    e_.restarted = false;
    return Next::end_run;
}

void ReferenceRun::drop_caller_frames() {
    const std::size_t n = e_.frames.size();
    const std::uint64_t floor = e_.call_floor;
    if (n <= floor + 1) return;
    const auto first = e_.frames.begin() + std::ptrdiff_t(floor), last = e_.frames.end() - 1;
    std::vector<Executor::Frame> dropped(std::make_move_iterator(first), std::make_move_iterator(last));
    e_.frames.erase(first, last);
    for (const Executor::Frame& f : dropped) e_.close_frame(f);
}

// The current method has run off the end of its code, which is how every
// method returns.
ReferenceRun::End ReferenceRun::method_end() {
    const std::uint64_t starts = e_.starts;
    const std::size_t n = e_.frames.size();
    const std::uint64_t floor = e_.call_floor;
    End end = End::go_on;
    if (n >= floor + 2) {
        // A caller above the call floor goes on.
        const bool returns = e_.frames.back().returns_to_caller;
        // A host that changes the frames while the frame closes keeps them.
        e_.close_frame(e_.frames.back());
        if (e_.frames.size() == n) e_.frames.pop_back();
        if (!e_.frames.empty()) e_.resume_frame(e_.frames.back());
        end = returns ? End::returned : End::go_on;
    } else if (floor != 0) {
        // The bottom frame of a host call returned.
        e_.close_frames(floor);
        return End::finished;
    } else if (e_.next_state && e_.method && !e_.method->compiled->is_function) {
        e_.start(*e_.next_state);
    } else {
        e_.close_frames(0);
        e_.frame_base = 0;
        return End::finished;
    }
    if (end != End::go_on) return end;
    // A state restarted counts against the run's limit too, so a state with
    // empty code cannot spin forever.
    if (e_.starts != starts && ++restarts_ > Executor::kRunLimit) runaway(true);
    return End::go_on;
}

// Every opcode the interpreter does not run goes to the host with its
// operands as the decoder reads them.
void ReferenceRun::hand_over(std::int32_t op, std::uint32_t position) {
    e_.pc = position;
    const ScriptMethod& m = *e_.method;
    const std::uint32_t c = m.code_address, s = m.code_size;
    if (c == 0 || std::uint64_t(c) + s > e_.memory.top()) Memory::bad_address(c);
    std::uint64_t at = position - c;
    const Instruction decoded = decode_at({e_.memory.base() + c, s}, at);
    e_.pc = c + std::uint32_t(at);
    e_.host.unhandled(e_, op, decoded.operands);
}

// --- frames' instance tables and local instances ---

// Grows the top frame's table to size entries; every 16 entries added are
// one more step.
void ReferenceRun::grow_param_instances(std::size_t size) {
    if (size <= e_.frames.back().param_instances().size()) return;
    std::vector<std::uint32_t>& table = e_.frames.back().param_table();
    const std::size_t added = size - table.size();
    std::size_t total = added;
    for (const Executor::Frame& f : e_.frames) total += f.param_instances().size();
    if (total > Executor::kMaxParamInstances)
        throw VMError("vm: too many parameter instances in " + e_.method->name());
    table.resize(size, 0);
    charge(added / 16);
}

void ReferenceRun::new_local_instance(std::uint32_t class_index, std::uint32_t to) {
    const std::uint32_t source = get(to);
    // A host may have closed every frame from inside a native; the new
    // instance then belongs to no frame.
    const bool owned = !e_.frames.empty();
    if (owned && e_.frames.back().owned_instances().size() >= Executor::kMaxOwnedInstances)
        throw VMError("vm: too many local instances in " + e_.method->name());
    const std::uint32_t handle = e_.host.new_local_instance(e_, class_index, source);
    // Owned before the slot is written, so a failing write leaks nothing.
    if (!e_.frames.empty()) e_.frames.back().owned_table().push_back(handle);
    put(to, handle);
}

// --- texts and messages ---

// The high-water mark of script memory ends a text like a zero byte: nothing
// above it has been handed out. Comparing is work in proportion to the bytes
// compared.
void ReferenceRun::text_equal(std::uint32_t a_slot, std::uint32_t b_slot) {
    std::uint8_t* result = slot(a_slot, 4);
    const std::uint32_t b = get(b_slot);
    const std::uint32_t a = qb::load_le<std::uint32_t>(result);
    if (b != 0) e_.memory.read(b, 1);
    if (a != 0) e_.memory.read(a, 1);
    bool equal = false;
    if (a != 0 && b != 0) {
        const std::uint8_t* base = e_.memory.base();
        const std::uint64_t top = e_.memory.top();
        for (std::uint64_t i = 0;; ++i) {
            const std::uint8_t x = a + i < top ? base[a + i] : 0;
            const std::uint8_t y = b + i < top ? base[b + i] : 0;
            if (x != y || x == 0) {
                equal = x == y;
                charge(i / Executor::kBytesPerStep);
                break;
            }
        }
    }
    qb::store_le(result, std::uint32_t(equal));
}

// Lists nest: an argument of a message may send a message of its own. Every
// kEntriesPerStep entries added to the records are one more step.
void ReferenceRun::open_varparams(std::uint16_t n) {
    auto& records = e_.varparams;
    auto& marks = e_.varparam_marks;
    if (marks.empty()) {
        // A new outermost list: the records of earlier lists are given up.
        const std::size_t before = records.size();
        marks.push_back(0);
        records.resize(n);
        charge((n > before ? n - before : 0) / Executor::kEntriesPerStep);
        return;
    }
    if (marks.size() >= Executor::kMaxVarParamLists || records.size() + n > Executor::kMaxVarParams)
        too_many_parameters();
    marks.push_back(std::int32_t(records.size()));
    records.resize(records.size() + n);
    charge(n / Executor::kEntriesPerStep);
}

// Only type 10 carries a 16-bit extra after the type; the decoder names the
// missing operand when the code ends first.
void ReferenceRun::describe_varparam(std::uint16_t index, std::int32_t at, std::int8_t type, std::uint32_t position) {
    std::uint32_t extra = 0;
    if (type == 10) {
        if (e_.code_end - e_.pc < 2) {
            std::uint64_t offset = position - e_.method->code_address;
            decode_at({e_.memory.base() + e_.method->code_address, e_.method->code_size}, offset);
        }
        extra = qb::load_le<std::uint16_t>(e_.memory.base() + e_.pc);
        e_.pc += 2;
    }
    const std::uint64_t mark = e_.varparam_marks.empty() ? 0 : std::uint32_t(e_.varparam_marks.back());
    const std::uint64_t entry = mark + index;
    if (entry >= Executor::kMaxVarParams) too_many_parameters();
    if (e_.varparams.size() <= entry) {
        charge((entry + 1 - e_.varparams.size()) / Executor::kEntriesPerStep);
        e_.varparams.resize(std::size_t(entry) + 1);
    }
    e_.varparams[std::size_t(entry)] = {at, type, extra};
}

void ReferenceRun::close_varparams() {
    if (e_.varparam_marks.empty()) return;
    const std::int32_t mark = e_.varparam_marks.back();
    e_.varparam_marks.pop_back();
    e_.varparam_first = std::uint32_t(mark);
    e_.varparam_end = e_.varparams.size();
}

// Sending counts one step per entry formatted and one per kBytesPerStep
// bytes of text.
void ReferenceRun::send_message(bool trace) {
    if (trace && !e_.options.script_traces) return;
    const std::uint64_t end = e_.varparam_end < e_.varparams.size() ? e_.varparam_end : e_.varparams.size();
    const std::uint64_t entries = end > e_.varparam_first ? end - e_.varparam_first : 0;
    std::string text = e_.format_varparams();
    if (trace) text.insert(0, "TRACE ");
    const std::size_t size = text.size();
    e_.host.message(e_, text);
    charge(entries + size / Executor::kBytesPerStep);
}

void ReferenceRun::set_master(bool on) {
    e_.instance.master = on;
    if (!e_.options.master_messages || !e_.options.master_messages()) return;
    e_.host.message(e_, std::string(on ? "master on in " : "master off in ") + e_.method->name());
}

// --- errors and traces ---

void ReferenceRun::runaway(bool own_limit) const {
    const std::string name = e_.method ? e_.method->name() : std::string("?");
    if (!own_limit) throw VMError("vm: runaway script (no yield after 8M instructions in nested calls) in " + name);
    throw VMError("vm: runaway script (no yield after 2M instructions) in " + name);
}

// An instruction that does not fit in its method's code: the decoder names
// the operand that is missing.
void ReferenceRun::truncated(std::uint32_t position) const {
    const ScriptMethod& m = *e_.method;
    std::uint64_t offset = position - m.code_address;
    decode_at({e_.memory.base() + m.code_address, m.code_size}, offset);
    throw qb::FormatError("VM: operand past end of code at " + std::to_string(position - m.code_address));
}

void ReferenceRun::too_many_parameters() const {
    throw VMError("vm: too many message parameters in " + (e_.method ? e_.method->name() : std::string("?")));
}

void ReferenceRun::trace_line(std::uint32_t position, std::int32_t op) const {
    const Options::Trace& t = e_.options.trace;
    const std::string& name = e_.method->name();
    if (!t.every && name.find(t.part) == std::string::npos) return;
    std::fprintf(stderr, "[vm] %s +%u op%d base=%u frames=%zu\n", name.c_str(), position - e_.method->code_address,
                 op, e_.frame_base, e_.frames.size());
}

void ReferenceRun::error_line() const {
    if (!e_.options.error_lines || !e_.method) return;
    std::fprintf(stderr, "[vm error] %s +%u op%d\n", e_.method->name().c_str(),
                 last_position_ - e_.method->code_address, last_op_);
}

}  // namespace vm
