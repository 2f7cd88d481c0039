// The opcodes that connect a method to its instance and, through the host, to
// the rest of the engine: members, instance slots and handles, globals,
// natives, local instances and interfaces, the master flag, and the text and
// message opcodes. The loop stores its registers before it calls object_op
// and reloads them after, so a host may re-enter the executor.
//
// Host requests read their operands and the slots they pass before the call
// and write their result slot after it, in the frame that is current then.
#include <cstring>

#include "data/byte_order.h"
#include "vm/executor.h"
#include "vm/executor_ops.h"

namespace vm {

namespace {

// The address of len bytes of member `offset` of the executor's instance. The
// range must lie in the member block, and its address is never taken modulo
// 2^32: an offset near 2^32 must not wrap round onto other script data.
std::uint32_t member_address(const Executor& e, std::uint64_t offset, std::uint32_t len) {
    const std::uint64_t address = std::uint64_t(e.instance.members) + offset;
    if (offset + len > e.instance.members_size || address > 0xFFFFFFFFu) Memory::bad_address(std::uint32_t(address));
    return std::uint32_t(address);
}

std::uint8_t* member_bytes(Executor& e, std::uint64_t offset, std::uint32_t len) {
    return e.memory.ptr(member_address(e, offset, len), len);
}

const std::uint8_t* member_view(const Executor& e, std::uint64_t offset, std::uint32_t len) {
    return e.memory.read(member_address(e, offset, len), len);
}

// Whether member `offset` (4 bytes) lies in the member block, tested in 64 bits.
bool member_in_range(const Executor& e, std::uint32_t offset) {
    return std::uint64_t(offset) + 4 <= e.instance.members_size;
}

template <class T, class F>
void change_member(Executor& e, std::uint32_t offset, F f) {
    std::uint8_t* m = member_bytes(e, offset, sizeof(T));
    qb::store_le(m, T(f(qb::load_le<T>(m))));
}

}  // namespace

std::size_t Executor::grow_instance_slots(std::size_t size) {
    std::vector<std::uint32_t>& slots = instance.slots;
    if (size <= slots.size()) return 0;
    const std::size_t added = size - slots.size();
    slots.resize(size, 0);
    return added;
}

void Executor::native_by_host(Executor&, std::uint32_t) {}

void Executor::call_native(std::uint32_t index, std::uint32_t frame_slot) {
    stack_bytes(std::uint64_t(frame_base) + frame_slot, 4);
    const std::uint32_t frame = stack + frame_base + frame_slot;
    if (ScriptClass* cls = script_class) [[likely]] {
        if (cls->direct_host == &host && index < cls->direct_natives.size()) [[likely]] {
            const DirectNative direct = cls->direct_natives[index];
            if (direct == native_by_host) {
                const BoundNative& bound = cls->bound_natives[index];
                if (bound.call) [[likely]] return bound.call(bound.binding, *this, frame);
                return host.intrinsic(*this, index, frame);
            }
            if (direct) [[likely]] return direct(*this, frame);
        }
        // The first call of an import under this host: the host is asked
        // once whether it has a direct form, what that form does, and else
        // whether it has a bound form.
        const auto ask = [this, cls, index]() __attribute__((noinline)) {
            if (cls->direct_host != &host) {
                cls->direct_host = &host;
                cls->direct_natives.assign(cls->compiled->natives.size(), nullptr);
                cls->native_forms.assign(cls->compiled->natives.size(), NativeForm::opaque);
                cls->bound_natives.assign(cls->compiled->natives.size(), BoundNative{});
            }
            if (index >= cls->direct_natives.size()) return DirectNative{native_by_host};
            DirectNative& direct = cls->direct_natives[index];
            if (!direct) {
                direct = host.direct_native(*cls, index);
                if (direct) cls->native_forms[index] = host.native_form(*cls, index);
                if (!direct) {
                    direct = native_by_host;
                    cls->bound_natives[index] = host.bound_native(*cls, index);
                }
            }
            return direct;
        };
        const DirectNative direct = ask();
        if (direct != native_by_host) return direct(*this, frame);
        if (index < cls->bound_natives.size()) {
            const BoundNative& bound = cls->bound_natives[index];
            if (bound.call) return bound.call(bound.binding, *this, frame);
        }
    }
    host.intrinsic(*this, index, frame);
}

std::uint64_t Executor::object_op(std::int32_t op, const std::uint8_t* code) {
    // Operands: 4-byte words at code + 4, 8 and 12, unless 16-bit ones come
    // first. Only the instruction's own bytes are read: the loop tested that
    // they lie in the method's code.
    const std::uint32_t A = kOpFixedSizes[std::size_t(op)] >= 8 ? qb::load_le<std::uint32_t>(code + 4) : 0;
    const auto word = [code](int at) { return qb::load_le<std::uint32_t>(code + at); };
    const auto half = [code](int at) { return qb::load_le<std::uint16_t>(code + at); };
    const auto slot = [this](std::uint32_t x, std::uint32_t len) {
        return stack_bytes(std::uint64_t(frame_base) + x, len);
    };
    const auto answer = [&](std::uint32_t to, std::uint32_t value) { qb::store_le(slot(to, 4), value); };

    switch (Op(op)) {
    // --- instance data ---
    case Op::ObjectHandle: answer(A, instance.object); return 0;
    case Op::InstanceHandle: answer(A, instance.instance_handle); return 0;
    case Op::MemberInterfaceValid: {
        const std::uint32_t id = member_in_range(*this, A) ? qb::load_le<std::uint32_t>(member_view(*this, A, 4)) : 0;
        answer(word(8), host.interface_valid(*this, id));
        return 0;
    }
    case Op::MemberStore: {
        // Out of range: no member, and slot B is not read. Slot B is tested
        // before the member.
        if (!member_in_range(*this, A)) return 0;
        const std::uint32_t value = qb::load_le<std::uint32_t>(slot(word(8), 4));
        qb::store_le(member_bytes(*this, A, 4), value);
        return 0;
    }
    case Op::MemberWrite: {
        const std::uint32_t n = word(12), len = n ? n : 1;
        if (std::uint64_t(A) + n > instance.members_size) throw VMError("vm: member write out of range");
        const std::uint8_t* from = slot(word(8), len);
        std::memmove(member_bytes(*this, A, len), from, n);
        return n / kBytesPerStep;
    }
    case Op::MemberRead: {
        const std::uint32_t from_offset = word(8), n = word(12), len = n ? n : 1;
        if (std::uint64_t(from_offset) + n > instance.members_size) throw VMError("vm: member read out of range");
        const std::uint8_t* from = member_view(*this, from_offset, len);
        std::memmove(slot(A, len), from, n);
        return n / kBytesPerStep;
    }
    // The increments are tested against the member block too, so that they
    // also stay inside it.
    case Op::MemberIncrement: change_member<std::uint32_t>(*this, A, [](std::uint32_t v) { return v + 1; }); return 0;
    case Op::MemberIncrement16: change_member<std::uint16_t>(*this, A, [](std::uint16_t v) { return v + 1; }); return 0;
    case Op::MemberIncrement8: change_member<std::uint8_t>(*this, A, [](std::uint8_t v) { return v + 1; }); return 0;
    case Op::MemberIncrementFloat: {
        std::uint8_t* m = member_bytes(*this, A, 4);
        qb::store_le(m, qb::load_le<float>(m) + 1.0f);
        return 0;
    }
    case Op::MemberDecrement: change_member<std::uint32_t>(*this, A, [](std::uint32_t v) { return v - 1; }); return 0;
    case Op::MemberDecrement16: change_member<std::uint16_t>(*this, A, [](std::uint16_t v) { return v - 1; }); return 0;
    case Op::MemberDecrement8: change_member<std::uint8_t>(*this, A, [](std::uint8_t v) { return v - 1; }); return 0;
    case Op::InstanceSlotSet: {
        const std::uint16_t index = half(4);
        const std::uint32_t value = qb::load_le<std::uint32_t>(slot(word(6), 4));
        const std::size_t added = grow_instance_slots(std::size_t(index) + 1);
        instance.slots[index] = value;
        return added / 16;
    }
    case Op::InstanceSlotGet: {
        const std::uint16_t index = half(4);
        answer(word(6), index < instance.slots.size() ? instance.slots[index] : 0);
        return 0;
    }
    case Op::MasterOff:
    case Op::MasterOn:
        instance.master = Op(op) == Op::MasterOn;
        trace_master(instance.master);
        return 0;

    // --- requests to the host ---
    case Op::GlobalEntry: {
        const std::uint32_t index = word(8);
        answer(A, host.global_entry(*this, index));
        return 0;
    }
    case Op::BehaviorGlobalId: {
        const std::uint32_t index = word(8);
        answer(A, host.behavior_global_id(*this, index));
        return 0;
    }
    case Op::GlobalReference: {
        const std::uint32_t to = word(8);
        answer(to, host.global_reference(*this, A));
        return 0;
    }
    case Op::FinalInstance: {
        const std::uint16_t index = half(8);
        answer(A, host.final_instance(*this, index));
        return 0;
    }
    case Op::ClassHandle: {
        const std::uint16_t index = half(4);
        const std::uint32_t to = word(6);
        answer(to, host.class_handle(*this, index));
        return 0;
    }
    case Op::InterfaceValidTo: {
        const std::uint32_t id = qb::load_le<std::uint32_t>(slot(A, 4)), to = word(8);
        answer(to, host.interface_valid(*this, id));
        return 0;
    }
    case Op::InterfaceValid: {
        const std::uint32_t id = qb::load_le<std::uint32_t>(slot(A, 4));
        answer(A, host.interface_valid(*this, id));
        return 0;
    }
    case Op::InterfaceOwner: {
        const std::uint32_t id = qb::load_le<std::uint32_t>(slot(A, 4)), to = word(8);
        const std::uint32_t owner = host.interface_valid(*this, id) ? host.interface_owner(*this, id) : 0;
        answer(to, owner);
        return 0;
    }
    case Op::CallNative: call_native(A, word(8)); return 0;
    case Op::InterfaceCall: {
        // The loop takes up a restart that the call leaves behind.
        const std::uint32_t method_slot = word(8), s = word(12);
        const std::uint32_t id = qb::load_le<std::uint32_t>(slot(A, 4));
        slot(s, 4);
        const std::uint32_t frame = stack + frame_base;
        host.interface_execute(*this, id, method_slot, frame + s, frame + A);
        return 0;
    }
    case Op::MethodHandle: {
        const auto& table = script_class->methods_by_index;
        answer(word(8), A < table.size() && table[A] ? table[A]->handle : 0);
        return 0;
    }
    case Op::NewLocalInstance: {
        const std::uint32_t b = word(8);
        const std::uint32_t source = qb::load_le<std::uint32_t>(slot(b, 4));
        // A host may have closed every frame from inside a native; the new
        // instance then belongs to no frame.
        if (!frames.empty() && frames.back().owned_instances().size() >= kMaxOwnedInstances)
            throw VMError("vm: too many local instances in " + method->name());
        const std::uint32_t handle = host.new_local_instance(*this, A, source);
        // Owned before the slot is written, so a failing write leaks nothing.
        if (!frames.empty()) frames.back().owned_table().push_back(handle);
        answer(b, handle);
        return 0;
    }

    // --- text comparison, script messages and traces ---
    case Op::TextEqual: {
        std::uint8_t* a = slot(A, 4);
        const std::uint32_t b = qb::load_le<std::uint32_t>(slot(word(8), 4));
        std::uint64_t scanned = 0;
        const bool equal = text_equal(qb::load_le<std::uint32_t>(a), b, scanned);
        qb::store_le(a, std::uint32_t(equal));
        return scanned / kBytesPerStep;
    }
    case Op::OpenVarParams: return open_varparams(half(4)) / kEntriesPerStep;
    case Op::VarParam: {
        const auto type = std::int8_t(code[10]);
        std::uint32_t extra = 0;
        if (type == 10) {
            // Only type 10 carries the 16-bit extra; the decoder names the
            // missing operand when the code ends first.
            if (code_end - pc < 2) {
                std::uint64_t pos = std::uint32_t(code - memory.base()) - method->code_address;
                decode_at({memory.base() + method->code_address, method->code_size}, pos);
            }
            extra = half(11);
            pc += 2;
        }
        return describe_varparam(half(4), qb::load_le<std::int32_t>(code + 6), type, extra) / kEntriesPerStep;
    }
    case Op::CloseVarParams: close_varparams(); return 0;
    case Op::ScriptTrace: return send_message(true);
    case Op::ScriptMessage: return send_message(false);
#define VM_LOOP_CASE(name) case Op::name:
    VM_LOOP_OPS(VM_LOOP_CASE)
#undef VM_LOOP_CASE
        break;  // the loop runs these itself and never sends them here
    }
    return 0;
}

}  // namespace vm
