// The slow paths of the interpreter: method entry, calls, frame drops, the
// end of a method and the hand-over of opcodes to the host. The loop stores
// its registers into the executor before calling them and reloads them after.
#include <algorithm>
#include <array>
#include <cstring>

#include "data/byte_order.h"
#include "vm/executor.h"

namespace vm {

void Executor::enter_method(std::uint32_t size) {
    frame_size = size;
    if (std::uint64_t(frame_base) + size > stack_size) throw VMError("vm: stack overflow");
    const CompiledMethod& c = *method->compiled;
    const std::uint32_t r = c.result_size;
    // Tested for r bytes of the stack block: an empty frame may begin right at
    // its end (the frame fits, checked above).
    std::uint8_t* result = stack_bytes(frame_base, r);
    if (r) std::memset(result, 0, r);
    // The parameters between the result and the locals stay as the caller wrote them.
    const std::uint64_t args = std::uint64_t(r) + c.param_size;
    if (args < size) std::memset(stack_bytes(frame_base + args, size - args), 0, size - args);
    for (const ClassInstance& slot_info : c.instances) {
        if (slot_info.borrowed || std::uint64_t(slot_info.offset) + 4 > size) continue;
        const std::uint32_t handle =
            host.new_instance(*this, slot_info.class_index, std::uint32_t(slot_info.element_size));
        qb::store_le(stack_bytes(std::uint64_t(frame_base) + slot_info.offset, 4), handle);
    }
}

void Executor::CallingRuns::grow() {
    // Most executors never nest more than a few calls inside one loop: a
    // crowd of brains keeps little room each.
    const std::size_t capacity = capacity_ ? 2 * capacity_ : 4;
    std::unique_ptr<CallingRun[]> items(new CallingRun[capacity]);
    std::copy(items_.get(), items_.get() + size_, items.get());
    items_ = std::move(items);
    capacity_ = capacity;
}

ScriptMethod& Executor::direct_callee(std::uint32_t index) const {
    const auto& table = script_class->methods_by_index;
    ScriptMethod* m = index < table.size() ? table[index] : nullptr;
    if (!m) throw VMError("vm: call to missing method index " + std::to_string(index));
    return *m;
}

ScriptMethod& Executor::virtual_callee(std::uint32_t index, std::size_t& walked) const {
    const ScriptClass* cls = instance.cls ? instance.cls : script_class;
    const ScriptMethod* calling = method;
    walked = 0;
    for (auto it = frames.rbegin(); it != frames.rend(); ++it, ++walked) {
        if (it->method && !it->method->compiled->is_function) {
            calling = it->method;
            break;
        }
    }
    ScriptMethod* m = cls ? cls->resolve_virtual(index, calling) : nullptr;
    if (!m) throw VMError("vm: call to missing method index " + std::to_string(index));
    return *m;
}

void Executor::drop_caller_frames() {
    const std::uint64_t n = frames.size();
    const std::uint64_t f = call_floor;
    if (n <= f + 1) return;
    std::vector<Frame> dropped(std::make_move_iterator(frames.begin() + std::ptrdiff_t(f)),
                               std::make_move_iterator(frames.end() - 1));
    frames.erase(frames.begin() + std::ptrdiff_t(f), frames.end() - 1);
    for (const Frame& frame : dropped) close_frame(frame);
}

std::size_t Executor::grow_param_instances(std::size_t size) {
    if (size <= frames.back().param_instances().size()) return 0;
    auto& table = frames.back().param_table();
    const std::size_t added = size - table.size();
    std::size_t total = added;
    for (const Frame& f : frames) total += f.param_instances().size();
    if (total > kMaxParamInstances) throw VMError("vm: too many parameter instances in " + method->name());
    table.resize(size, 0);
    return added;
}

Executor::RunEnd Executor::method_end() {
    const std::uint64_t n = frames.size();
    const std::uint64_t f = call_floor;
    if (n >= f + 2) {
        const bool returns = frames.back().returns_to_caller;
        pop_frame();
        if (!frames.empty()) resume_frame(frames.back());
        return returns ? RunEnd::returned : RunEnd::go_on;
    }
    if (f != 0) {
        while (frames.size() > f) pop_frame();
        return RunEnd::finished;
    }
    if (next_state && method && !method->compiled->is_function) {
        start(*next_state);
        return RunEnd::go_on;
    }
    while (!frames.empty()) pop_frame();
    frame_base = 0;
    return RunEnd::finished;
}

void Executor::hand_over(std::uint32_t position, std::int32_t opcode) {
    const std::uint32_t c = method->code_address;
    const std::uint32_t s = method->code_size;
    if (c == 0 || std::uint64_t(c) + s > memory.top()) Memory::bad_address(c);
    std::uint64_t pos = position - c;
    std::array<std::int64_t, 4> values;
    std::int32_t decoded;
    const std::size_t count = decode_operands_at({memory.base() + c, s}, pos, decoded, values);
    pc = c + std::uint32_t(pos);
    host.unhandled(*this, opcode, std::span<const std::int64_t>(values.data(), count));
}

}  // namespace vm
