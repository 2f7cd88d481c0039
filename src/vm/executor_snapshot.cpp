// Snapshots of an executor's frames for recordings and replays.
#include <array>
#include <cstring>
#include <iterator>

#include "data/byte_order.h"
#include "data/contents.h"
#include "vm/executor.h"
#include "vm/vmcode.h"

namespace vm {

namespace {

// Where a spare instance may serve again: a slot of the same class and
// element size.
std::uint64_t slot_key(const ClassInstance& slot) {
    return std::uint64_t(slot.class_index) << 32 | std::uint32_t(slot.element_size);
}

// Whether an instruction begins at `offset` of the method's code. Code that
// does not decode to its end has no instruction past the fault.
bool instruction_start(const Memory& memory, ScriptMethod& m, std::uint32_t offset) {
    if (m.starts_made_at != memory.code_writes()) {
        m.instruction_starts.assign(m.code_size, false);
        const std::span<const std::uint8_t> code(memory.read(m.code_address, m.code_size), m.code_size);
        std::uint64_t pos = 0;
        std::int32_t opcode = 0;
        std::array<std::int64_t, 4> values{};
        try {
            while (pos < code.size()) {
                m.instruction_starts[pos] = true;
                decode_operands_at(code, pos, opcode, values);
            }
        } catch (const qb::FormatError&) {
        }
        m.starts_made_at = memory.code_writes();
    }
    return m.instruction_starts[offset];
}

}  // namespace

std::vector<Executor::FrameStatus> Executor::status() const {
    std::vector<FrameStatus> out;
    std::uint64_t n = frames.size();
    if (outer_call_floor < n) n = outer_call_floor;
    for (std::uint64_t i = 0; i < n; ++i) {
        const Frame& f = frames[i];
        // The innermost frame stands at the live position, which a native
        // call leaves past its instruction (the loop steps before it calls).
        const std::uint32_t position = i + 1 == frames.size() ? pc : f.pc;
        out.push_back({f.method, position - f.method->code_address, stack + f.frame_base, &f.param_instances()});
    }
    return out;
}

std::string Executor::restore(const std::vector<RestoreFrame>& saved, const RestoreFill& fill) {
    // Everything is checked before anything changes: a fault leaves the
    // executor as it was.
    std::vector<std::uint32_t> bases;
    std::uint64_t offset = 0;
    for (const RestoreFrame& r : saved) {
        if (!r.method || !r.method->compiled) return "vm: restored frame without a method";
        ScriptMethod& m = *r.method;
        const std::uint32_t size = m.compiled->frame_size;
        // Frames past the stack block are left out, as a call there would
        // overflow.
        if (offset + size > stack_size || bases.size() >= kMaxFrames) break;
        // A saved position comes from a recording or a peer: one past the
        // code, or inside an instruction, would let the interpreter read
        // other script data as code.
        if (r.offset > m.code_size)
            return "vm: restored position " + std::to_string(r.offset) + " past end of " + m.name();
        try {
            if (r.offset < m.code_size && !instruction_start(memory, m, r.offset))
                return "vm: restored position " + std::to_string(r.offset) + " inside an instruction of " + m.name();
        } catch (const MemoryError& e) {
            return e.what();
        }
        bases.push_back(std::uint32_t(offset));
        offset += size;
    }

    // The frames that stay where they are keep their instances.
    std::size_t kept = 0;
    while (kept < bases.size() && kept < frames.size() && frames[kept].method == saved[kept].method &&
           frames[kept].frame_base == bases[kept])
        ++kept;
    ++starts;
    while (frames.size() > kept) {
        discard_frame(frames.back());
        frames.pop_back();
    }
    outer_call_floor = ~std::uint64_t(0);
    frame_base = 0;
    pc = 0;

    std::vector<std::uint32_t> handles;
    for (std::size_t i = 0; i < bases.size(); ++i) {
        ScriptMethod& m = *saved[i].method;
        const CompiledMethod& c = *m.compiled;
        const std::uint32_t base = bases[i];
        handles.assign(c.instances.size(), 0);
        if (i < kept)
            for (std::size_t k = 0; k < c.instances.size(); ++k)
                if (std::uint64_t(c.instances[k].offset) + 4 <= c.frame_size)
                    handles[k] = qb::load_le<std::uint32_t>(stack_bytes(base + c.instances[k].offset, 4));
        std::memset(stack_bytes(base, c.frame_size), 0, c.frame_size);
        method = &m;
        script_class = m.script_class;
        frame_base = base;
        std::vector<std::uint32_t> param_instances;
        for (std::size_t k = 0; k < c.instances.size(); ++k) {
            const ClassInstance& slot_info = c.instances[k];
            if (std::uint64_t(slot_info.offset) + 4 > c.frame_size) continue;
            if (slot_info.borrowed && !host.restore_param_instances()) continue;
            const std::uint32_t handle = handles[k] ? handles[k] : spare_instance(slot_info);
            qb::store_le(stack_bytes(base + slot_info.offset, 4), handle);
            if (slot_info.borrowed) param_instances.push_back(handle);
        }
        if (i < kept) {
            frames[i].pc = m.code_address + saved[i].offset;
            frames[i].returns_to_caller = false;
        } else {
            frames.push_back(Frame{base, m.code_address + saved[i].offset, &m, false, nullptr});
        }
        std::vector<std::uint32_t>& table = frames[i].param_table();
        table = std::move(param_instances);
        fill(m, std::uint32_t(stack + base), table);
    }
    if (frames.empty()) return {};
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        if (it->method->compiled->is_state) {
            state = it->method;
            break;
        }
    }
    resume_frame(frames.back());
    return {};
}

void Executor::discard_frame(const Frame& f) {
    ScriptMethod* m = f.method;
    if (!m || !m->compiled) return;
    const CompiledMethod& c = *m->compiled;
    for (const ClassInstance& slot_info : c.instances) {
        if (slot_info.borrowed || std::uint64_t(slot_info.offset) + 4 > c.frame_size) continue;
        const std::uint64_t at = std::uint64_t(f.frame_base) + slot_info.offset;
        if (at + 4 > stack_size) continue;
        if (const std::uint32_t handle = qb::load_le<std::uint32_t>(stack_bytes(at, 4)))
            spare_instances.emplace_back(slot_key(slot_info), handle);
    }
    const std::vector<std::uint32_t> owned = f.owned_instances();
    for (auto it = owned.rbegin(); it != owned.rend(); ++it) host.destroy_instance(*this, *it);
}

std::uint32_t Executor::spare_instance(const ClassInstance& slot) {
    const std::uint64_t key = slot_key(slot);
    for (auto it = spare_instances.rbegin(); it != spare_instances.rend(); ++it) {
        if (it->first != key) continue;
        const std::uint32_t handle = it->second;
        spare_instances.erase(std::next(it).base());
        return handle;
    }
    return host.new_instance(*this, slot.class_index, std::uint32_t(slot.element_size));
}

}  // namespace vm
