/*
 * Moves a script between its methods: frames are pushed on and popped off one stack block, and the
 * interpreter runs whichever method is current. start replaces all frames with one, pulse runs on
 * from there, and the call functions put a callee's frame above the caller's. frame_base,
 * frame_size, pc, code_end and method describe the current method; a waiting frame keeps its base,
 * pc and method, from which resume_frame rebuilds the rest. Closing a frame calls the host, which
 * may re-enter the executor, so frame counts are tested again afterwards.
 */
#include "vm/executor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/byte_order.h"

namespace vm {

namespace {

std::string stack_overflow_calling(const ScriptMethod& m) { return "vm: stack overflow calling " + m.name(); }

}  // namespace

bool Executor::continue_execution() {
    // Only an outermost run clears the counts. A nested run finds running at 1 or more and adds to
    // them, so nesting gains a script no extra steps.
    if (running == 0) {
        nested_steps_ = 0;
        host_calls_ = 0;
    }
    ++running;
    try {
        const bool finished = interpreter == Interpreter::reference ? interpret_reference()
                              : interpreter == Interpreter::fast    ? interpret<false>()
                                                                    : interpret<true>();
        --running;
        return finished;
    } catch (...) {
        // running must fall on this way out too, or later pulses would pass for nested runs and
        // never begin with cleared counts.
        --running;
        throw;
    }
}

Executor::Executor(Memory& memory, Host& host, Instance& instance, std::uint32_t stack_size, Options options)
    : memory(memory), host(host), instance(instance), stack_size(stack_size), options(std::move(options)) {
    stack = memory.alloc(stack_size, 8);
}

void Executor::enter_code(ScriptMethod& m) {
    // Method code is trusted from here on: the interpreter reads it unchecked
    // between these bounds.
    memory.read(m.code_address, m.code_size);
    method = &m;
    script_class = m.script_class;
    pc = m.code_address;
    code_end = m.code_address + m.code_size;
}

// Makes m the only frame, at offset 0 of the stack block, without running it. The raised starts
// tells a call still in progress that its caller's frames are gone.
void Executor::start(ScriptMethod& m) {
    ++starts;
    if (!m.compiled->is_function || m.compiled->is_state) state = &m;
    while (!frames.empty()) pop_frame();
    call_floor = 0;
    outer_call_floor = ~std::uint64_t(0);
    instance.sleep = 0;
    frame_base = 0;
    frame_size = m.compiled->frame_size;
    enter_code(m);
    frames.push_back(Frame{0, m.code_address, &m, false, nullptr});
}

bool Executor::pulse() {
    if (frames.empty()) return true;
    if (instance.stop) return true;
    // A sleep of 3 makes three pulses return false while it counts down to 0; the fourth runs the
    // script.
    if (instance.sleep > 0) {
        --instance.sleep;
        return false;
    }
    return continue_execution();
}

void Executor::push_callee(ScriptMethod& m, std::uint32_t offset) {
    // The caller's position goes into its frame before enter_code overwrites pc; resume_frame
    // reads it back from there.
    if (pc != 0 && !frames.empty()) frames.back().pc = pc;
    const std::uint64_t base = std::uint64_t(frame_base) + offset;
    // Calls nest interpreter runs (on the native stack, or inside the
    // calling loop), and a call at offset 0 does not advance the frame:
    // both are bounded as a stack overflow. frame_base is left as it was.
    if (base + m.compiled->frame_size > stack_size || running >= kMaxNesting || frames.size() >= kMaxFrames)
        throw VMError(stack_overflow_calling(m));
    enter_code(m);
    frame_base = std::uint32_t(base);
    frames.push_back(Frame{frame_base, m.code_address, &m, true, nullptr});
    if (options.call_lines && instance.trace_calls) [[unlikely]]
        std::fprintf(stderr, "[call] %*s%s%s\n", int(2 * frames.size()), "", m.name().c_str(),
                     m.compiled->is_function ? "" : "  [state]");
}

// With twice set, the first run is a function's entry and the second its body, so only the second
// run's answer is returned.
bool Executor::internal_execute(ScriptMethod& m, std::uint32_t offset, bool twice) {
    push_callee(m, offset);
    const bool finished = continue_execution();
    if (!twice) return finished;
    return continue_execution();
}

int Executor::begin_call(ScriptMethod& m, std::uint32_t offset) {
    if (m.compiled->is_function) {
        push_callee(m, offset);
        return 2;
    }
    if (method && method->compiled->is_function) {
        // A state entered from a function replaces the whole frame stack; its
        // argument block moves to the start of the stack block.
        const std::uint64_t n = std::uint64_t(m.compiled->result_size) + m.compiled->param_size;
        if (n == 0) {
            start(m);
            restarted = true;
            return 0;
        }
        // start sets frame_base to 0 and lets the host run as frames close, so the arguments are
        // located and copied out before it.
        const std::uint8_t* from = stack_bytes(std::uint64_t(frame_base) + offset, n);
        std::vector<std::uint8_t> args(from, from + n);
        start(m);
        std::memcpy(stack_bytes(0, n), args.data(), n);
        restarted = true;
        return 0;
    }
    if (m.compiled->is_state) state = &m;
    push_callee(m, offset);
    return 1;
}

void Executor::invoke(ScriptMethod& m, std::uint32_t offset) {
    const int runs = begin_call(m, offset);
    // With 0 runs, start has already put the new state in place and nothing is run here.
    if (runs > 0) continue_execution();
    if (runs > 1) continue_execution();
}

void Executor::call(ScriptMethod& m, std::span<std::uint8_t> args) {
    if (running > 0 && ++host_calls_ > kMaxHostCalls)
        throw VMError("vm: runaway script (no yield after " + std::to_string(kMaxHostCalls) + " calls from the host) in " +
                      (method ? method->name() : m.name()));
    const std::uint64_t n = std::uint64_t(m.compiled->result_size) + m.compiled->param_size;
    if (args.size() < n) throw VMError("vm: argument block too small for " + m.name());
    // The block begins where the caller's frame ends: with frame_base 64, frame_size 32 and 12
    // bytes of arguments it takes offsets 96 to 107, and the callee's frame is based at 96.
    const std::uint32_t a = frame_size;
    if (std::uint64_t(frame_base) + a + n > stack_size) throw VMError("vm: stack overflow");
    std::uint8_t* block = stack_bytes(std::uint64_t(frame_base) + a, n);
    if (n > 0) std::memcpy(block, args.data(), n);

    // Everything a failed call must put back, so the next pulse does not
    // resume a half-popped method.
    struct Saved {
        std::uint64_t call_floor, outer_call_floor, starts;
        std::size_t frames;
        std::uint32_t frame_base, frame_size, pc, code_end;
        ScriptMethod *method, *state;
        ScriptClass* script_class;
    };
    const Saved saved{call_floor, outer_call_floor, starts, frames.size(), frame_base, frame_size,
                      pc, code_end, method, state, script_class};

    // The depth before the push, so the callee's frame is the first one above the floor.
    // outer_call_floor is set only while it is still all ones, which keeps the outermost call's
    // depth through nested calls.
    call_floor = frames.size();
    if (outer_call_floor == ~std::uint64_t(0)) outer_call_floor = frames.size();
    try {
        internal_execute(m, a, true);
        // The caller is resumed only when the callee's frame is gone and nothing restarted; after
        // a restart the frames belong to the new method.
        if (starts == saved.starts && frames.size() == call_floor && !frames.empty()) resume_frame(frames.back());
        // The result leads the argument block. It is found from the saved base because a restart
        // sets frame_base to 0.
        const std::uint32_t r = m.compiled->result_size;
        // The callee's frame fitted the stack block, so an empty result area
        // may lie right at its end.
        const std::uint8_t* result = stack_bytes(std::uint64_t(saved.frame_base) + a, r);
        if (r > 0) std::memcpy(args.data(), result, r);
    } catch (...) {
        call_floor = saved.call_floor;
        outer_call_floor = saved.outer_call_floor;
        if (starts != saved.starts) throw;  // restarted: the frames below are gone anyway
        // Frames leave the stack first and are closed last, innermost first, because closing calls
        // the host, which must find the caller's registers already back in place.
        std::vector<Frame> dropped;
        while (frames.size() > saved.frames) {
            dropped.push_back(std::move(frames.back()));
            frames.pop_back();
        }
        frame_base = saved.frame_base;
        frame_size = saved.frame_size;
        pc = saved.pc;
        code_end = saved.code_end;
        method = saved.method;
        state = saved.state;
        script_class = saved.script_class;
        if (!frames.empty()) frames.back().pc = saved.pc;
        for (const Frame& f : dropped) close_frame(f);
        throw;
    }
    call_floor = saved.call_floor;
    outer_call_floor = saved.outer_call_floor;
}

void Executor::close_frame(const Frame& f) {
    // The host may re-enter the executor while a frame closes: nothing of f
    // is touched after the first host call.
    ScriptMethod* m = f.method;
    if (!m || !m->compiled) return;
    const CompiledMethod& c = *m->compiled;
    if (c.instances.empty() && f.owned_instances().empty()) return;
    const std::uint32_t base = f.frame_base;
    // Copied because f may lie inside frames, which a re-entering host can reallocate or empty.
    const std::vector<std::uint32_t> owned = f.owned_instances();
    for (const ClassInstance& slot_info : c.instances) {
        // A borrowed slot is not this frame's to close, and a slot's 4-byte handle must lie wholly
        // inside the frame.
        if (slot_info.borrowed || std::uint64_t(slot_info.offset) + 4 > c.frame_size) continue;
        // A frame that never fitted the stack block (start does not test the
        // fit) has nothing past the block to close; closing never fails.
        const std::uint64_t at = std::uint64_t(base) + slot_info.offset;
        if (at + 4 > stack_size) continue;
        const std::uint32_t handle = qb::load_le<std::uint32_t>(stack_bytes(at, 4));
        if (handle) host.close_instance(*this, handle);
    }
    for (auto it = owned.rbegin(); it != owned.rend(); ++it) host.destroy_instance(*this, *it);
}

void Executor::pop_frame() {
    const std::size_t n = frames.size();
    close_frame(frames.back());
    // The frame stays on the stack while it closes. If the host changed the depth meanwhile, the
    // top may be another frame, so nothing is popped.
    if (frames.size() == n) frames.pop_back();
}

void Executor::close_frames(std::uint64_t n) {
    while (frames.size() > n) pop_frame();
}

void Executor::resume_frame(const Frame& f) {
    frame_base = f.frame_base;
    method = f.method;
    if (!method) return;
    // Returning to a function leaves state alone, so it still names the state entered last.
    if (method->compiled->is_state) state = method;
    frame_size = method->compiled->frame_size;
    pc = f.pc;
    script_class = method->script_class;
    code_end = method->code_address + method->code_size;
}

bool Executor::release_stack() {
    // A run in progress still needs the block, and size 0 marks one already released, so a second
    // call frees nothing.
    if (running > 0 || stack_size == 0) return false;
    while (!frames.empty()) pop_frame();
    // Released only after the frames close, since close_frame reads instance handles out of this
    // block.
    memory.release(stack, stack_size);
    stack_size = 0;
    return true;
}

void Executor::set_state(ScriptMethod& m, std::span<const std::uint8_t> saved) {
    if (stack_size == 0) return;
    start(m);
    const std::uint64_t block = std::uint64_t(m.compiled->result_size) + m.compiled->param_size;
    // The shorter size wins: for a 12-byte block, 8 saved bytes fill the first 8 and leave the
    // rest as it was, while 20 are cut to 12.
    const std::uint64_t n = saved.size() < block ? saved.size() : block;
    if (n > 0) std::memcpy(stack_bytes(0, n), saved.data(), n);
    // The mark is for a run in progress, whose frames were just replaced; outside a run it is
    // cleared.
    restarted = running > 0;
}

}  // namespace vm
