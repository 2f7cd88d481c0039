// Snapshots of an executor's frames for recordings and replays.
#include <cstring>

#include "data/byte_order.h"
#include "vm/executor.h"

namespace vm {

std::vector<Executor::FrameStatus> Executor::status() const {
    std::vector<FrameStatus> out;
    std::uint64_t n = frames.size();
    if (outer_call_floor < n) n = outer_call_floor;
    for (std::uint64_t i = 0; i < n; ++i) {
        const Frame& f = frames[i];
        const std::uint32_t position = i + 1 == frames.size() ? pc : f.pc;
        out.push_back({f.method, position - f.method->code_address, stack + f.frame_base, &f.param_instances()});
    }
    return out;
}

void Executor::restore(const std::vector<RestoreFrame>& saved, const RestoreFill& fill) {
    ++starts;
    frames.clear();  // discarded, not closed: the host is not told
    outer_call_floor = ~std::uint64_t(0);
    frame_base = 0;
    pc = 0;
    std::uint64_t offset = 0;
    for (const RestoreFrame& r : saved) {
        if (!r.method) throw VMError("vm: restored frame without a method");
        ScriptMethod& m = *r.method;
        const CompiledMethod& c = *m.compiled;
        if (offset + c.frame_size > stack_size || frames.size() >= kMaxFrames) break;
        // A saved position comes from a recording: one past the code would
        // let the interpreter read other script data as code.
        if (r.offset > m.code_size)
            throw VMError("vm: restored position " + std::to_string(r.offset) + " past end of " + m.name());
        memory.read(m.code_address, m.code_size);
        std::memset(stack_bytes(offset, c.frame_size), 0, c.frame_size);
        method = &m;
        script_class = m.script_class;
        frame_base = std::uint32_t(offset);
        std::vector<std::uint32_t> param_instances;
        for (const ClassInstance& slot_info : c.instances) {
            if (std::uint64_t(slot_info.offset) + 4 > c.frame_size) continue;
            if (slot_info.borrowed && !host.restore_param_instances()) continue;
            const std::uint32_t handle =
                host.new_instance(*this, slot_info.class_index, std::uint32_t(slot_info.element_size));
            qb::store_le(stack_bytes(offset + slot_info.offset, 4), handle);
            if (slot_info.borrowed) param_instances.push_back(handle);
        }
        frames.push_back(Frame{std::uint32_t(offset), m.code_address + r.offset, &m, false, nullptr});
        std::vector<std::uint32_t>& table = frames.back().param_table();
        table = std::move(param_instances);
        fill(m, std::uint32_t(stack + offset), table);
        offset += c.frame_size;
    }
    if (frames.empty()) return;
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        if (it->method->compiled->is_state) {
            state = it->method;
            break;
        }
    }
    resume_frame(frames.back());
}

}  // namespace vm
