#pragma once
// The run-time state of one script instance: its stack block in script
// memory, its call frames and current method, driven in pulses.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vm/memory.h"
#include "vm/options.h"
#include "vm/script.h"

namespace vm {

class Executor {
public:
    struct Frame {
        std::uint32_t frame_base = 0;
        std::uint32_t pc = 0;  // saved position while a callee runs above it
        ScriptMethod* method = nullptr;
        bool returns_to_caller = false;
        // The frame's instance tables, made when it first needs one: most
        // frames never do, and a frame without them is pushed and popped
        // with no work for them.
        struct Instances {
            std::vector<std::uint32_t> params;
            std::vector<std::uint32_t> owned;
        };
        std::unique_ptr<Instances> instances;

        const std::vector<std::uint32_t>& param_instances() const { return instances ? instances->params : kNone; }
        const std::vector<std::uint32_t>& owned_instances() const { return instances ? instances->owned : kNone; }
        std::vector<std::uint32_t>& param_table() { return made().params; }
        std::vector<std::uint32_t>& owned_table() { return made().owned; }

    private:
        static inline const std::vector<std::uint32_t> kNone{};
        Instances& made() {
            if (!instances) instances = std::make_unique<Instances>();
            return *instances;
        }
    };
    struct VarParam {
        std::int32_t slot = 0;
        std::int8_t type = 0;
        std::uint32_t extra = 0;
    };
    struct FrameStatus {
        ScriptMethod* method = nullptr;
        std::uint32_t offset = 0;         // code position minus the method's code address
        std::uint32_t frame_address = 0;
        const std::vector<std::uint32_t>* param_instances = nullptr;
    };
    struct RestoreFrame {
        ScriptMethod* method = nullptr;
        std::uint32_t offset = 0;
    };
    using RestoreFill = std::function<void(ScriptMethod&, std::uint32_t, std::vector<std::uint32_t>&)>;

    // Instructions one run may execute before it is a runaway.
    static constexpr std::uint64_t kRunLimit = 2'000'000;
    // Instructions that an outermost run and every run nested in it may
    // execute together: each nested run has its own kRunLimit, so without
    // this a loop of calls to looping functions would never end.
    static constexpr std::uint64_t kNestedRunLimit = 4 * kRunLimit;
    // Work in proportion to a size (clearing a frame, copying a block,
    // growing an instance table) counts as one more step against both
    // limits per this many bytes, so a loop of large moves ends as a runaway
    // too. Ordinary scripts never reach it, and `instructions` counts only
    // the instructions themselves.
    static constexpr std::uint32_t kBytesPerStep = 256;
    // Growing a message list counts one step per this many entries added,
    // as growing an instance table does; sending a message counts one step
    // per entry it formats, plus one per kBytesPerStep bytes of its text. A
    // list of 65,535 entries reopened and sent in a loop ends as a runaway
    // in about the time of 2M instructions.
    static constexpr std::uint32_t kEntriesPerStep = 16;
    // A message's text stops growing at this many bytes: a list of a
    // million entries, or texts that run on to the top of script memory,
    // would otherwise make hundreds of megabytes of text before the steps
    // it is charged could stop the script. Every entry's slot is still
    // tested. No script's message comes near it.
    static constexpr std::size_t kMaxMessageBytes = 1 << 16;
    // Calls that the host makes (call()) while a run of this executor is
    // going, counted from the start of the outermost run: each call starts
    // runs of its own, so the instruction limits bound only the script's
    // side of a loop of natives that call the script back, not the host's
    // side (the natives' own work, what the host keeps of each call). A
    // script that calls back more often without a yield is a runaway.
    static constexpr std::uint64_t kMaxHostCalls = 1 << 14;
    // Interpreter runs that may nest on the native stack (calls nest runs).
    static constexpr std::int32_t kMaxNesting = 200;
    // Frames an executor may hold: a call at offset 0 does not advance the
    // frame base, so the stack block alone does not bound them.
    static constexpr std::size_t kMaxFrames = 1024;
    // Entries of the instance tables of all frames together (one table's
    // indices are 16-bit, so one table never needs more).
    static constexpr std::size_t kMaxParamInstances = 0x10000;
    // Variable-parameter records and open lists of an executor: a message's
    // arguments may send messages of their own, and the records of those
    // stay until the outermost list is reopened, so only a cap bounds them.
    static constexpr std::size_t kMaxVarParams = 1 << 20;
    static constexpr std::size_t kMaxVarParamLists = 1 << 16;
    // Instances one frame may make with new_local_instance; they are
    // destroyed only when the frame closes.
    static constexpr std::size_t kMaxOwnedInstances = 1 << 22;

    using Interpreter = vm::Interpreter;

    Executor(Memory& memory, Host& host, Instance& instance, std::uint32_t stack_size, Options options = {});
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    void start(ScriptMethod& m);
    // One scheduling step; true when nothing is left to run.
    bool pulse();
    // Runs m to its return with the argument block args (result + parameters)
    // and copies its result bytes back to the start of args.
    void call(ScriptMethod& m, std::span<std::uint8_t> args);
    void invoke(ScriptMethod& m, std::uint32_t offset);
    bool internal_execute(ScriptMethod& m, std::uint32_t offset, bool twice);
    // What invoke does before its runs: enters the state a call enters and
    // pushes the callee's frame. Returns the runs the call makes: 2 for a
    // function (its entry, then its body), 1 for a state entered from a
    // state, 0 for a state entered from a function, which restarts the
    // executor with it and sets `restarted` instead.
    int begin_call(ScriptMethod& m, std::uint32_t offset);
    void close_frame(const Frame& f);
    void close_frames(std::uint64_t n);
    void resume_frame(const Frame& f);
    bool release_stack();
    void set_state(ScriptMethod& m, std::span<const std::uint8_t> saved);

    // The text of the variable-parameter list closed last, each value read
    // from its slot in the current frame; at most kMaxMessageBytes long.
    std::string format_varparams() const;

    // The frames outermost first. Taken inside a native call, the innermost
    // position is the one after the call, so that a restored state never
    // runs the call again.
    std::vector<FrameStatus> status() const;
    // Replaces the frames by the saved ones, outermost first, calling `fill`
    // once per rebuilt frame. Frames that stay (same method at the same
    // depth) keep their instances; discarded frames are closed, and the
    // instances of their slots serve later rebuilt frames, so restoring again
    // and again never grows script memory. A saved position outside its
    // method's code or inside an instruction changes nothing and returns the
    // fault's text; empty on success.
    [[nodiscard]] std::string restore(const std::vector<RestoreFrame>& saved, const RestoreFill& fill);

    // The interpreter loop: runs until a yield, a return to this run's caller
    // or the end of the frames; true when finished.
    bool continue_execution();

    Memory& memory;
    Host& host;
    Instance& instance;
    std::uint32_t stack = 0;
    std::uint32_t stack_size = 0;
    std::uint32_t frame_base = 0;
    std::uint32_t frame_size = 0;
    std::uint32_t pc = 0;
    std::uint32_t code_end = 0;
    ScriptMethod* method = nullptr;
    ScriptClass* script_class = nullptr;
    ScriptMethod* next_state = nullptr;
    ScriptMethod* state = nullptr;
    std::vector<Frame> frames;
    std::uint64_t call_floor = 0;
    std::uint64_t outer_call_floor = ~std::uint64_t(0);
    std::vector<std::int32_t> varparam_marks;
    std::uint64_t varparam_first = 0;
    std::uint64_t varparam_end = 0;
    std::vector<VarParam> varparams;
    std::uint64_t instructions = 0;
    bool restarted = false;
    std::uint64_t starts = 0;
    std::int32_t running = 0;
    const Options options;
    Interpreter interpreter = options.interpreter;
    // How many runs of a method (entries and resumptions) go instruction by
    // instruction before its records are made: records cost more to make
    // than a short run saves.
    std::uint8_t runs_before_translation = 0;
    // Instances of the slots of frames that restores discarded, by class
    // index and element size: the next rebuilt frames take them again.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> spare_instances;
    // The host's own record of this executor, for a host that keeps one
    // (the world: its brain, asked on nearly every native call).
    void* host_record = nullptr;

    // Steps of the outermost run that ended last (or is running), with every
    // run nested in it: instructions plus the work charged as steps.
    std::uint64_t steps() const { return nested_steps_; }

private:
    // Restores: a discarded frame's slot instances become spare; a rebuilt
    // frame takes a spare one of its slot's kind before a new one.
    void discard_frame(const Frame& f);
    std::uint32_t spare_instance(const ClassInstance& slot);

    // The reference interpreter (executor_reference.cpp) keeps the step
    // counts of the runs it makes.
    friend class ReferenceRun;
    enum class RunEnd { go_on, returned, finished };

    // A run that a script call began inside the loop of the run that made
    // the call, in place of a nested loop: what the calling run goes on
    // with once the call's runs have ended. The loop counts the steps of
    // all its runs together: `count` holds the calling run's own steps at
    // the call.
    struct CallingRun {
        std::uint64_t count;
        const std::uint8_t* code;    // the call instruction, for the error line
        // For a call made by a translated record: the calling method's
        // records, the record after the call and Memory::code_writes() at
        // the call. While no write has reached code since, the return goes
        // straight on there.
        const Translation* records;
        const Record* resume;
        std::uint64_t made_at;
        // A run's limit and its restarts stay within kRunLimit + 1, and a
        // walk down the frames within kMaxFrames: one cache line holds it all.
        std::uint32_t limit, restarts;
        std::uint32_t charge_after;  // a virtual call's walk, counted when the call returns
        std::int32_t op;
        bool second_run;             // a function whose entry run is running: its body run follows
    };
    static_assert(sizeof(CallingRun) == 64);
    // The calling runs, innermost last: a stack that pushes without
    // clearing what it pushes (every field is written) and grows rarely.
    class CallingRuns {
    public:
        std::size_t size() const { return size_; }
        CallingRun& back() { return items_[size_ - 1]; }
        const CallingRun& operator[](std::size_t i) const { return items_[i]; }
        __attribute__((always_inline)) CallingRun& push() {
            if (size_ == capacity_) [[unlikely]]
                grow();
            return items_[size_++];
        }
        void pop_back() { --size_; }

    private:
        void grow();
        std::unique_ptr<CallingRun[]> items_;
        std::size_t size_ = 0, capacity_ = 0;
    };

    // The host pointer to len bytes at an offset in the stack block. Frame
    // slots are tested against the stack block, not only against script
    // memory, so a script cannot reach other script data through them.
    std::uint8_t* stack_bytes(std::uint64_t offset, std::uint64_t len) {
        if (offset + len > stack_size) [[unlikely]]
            Memory::bad_address(std::uint32_t(stack + offset));
        return memory.base() + stack + offset;
    }
    void enter_code(ScriptMethod& m);
    // Pushes the callee's frame at offset from the current frame (the
    // frame push of internal_execute).
    void push_callee(ScriptMethod& m, std::uint32_t offset);
    void pop_frame();
    template <bool kTranslated>
    bool interpret();
    // The method's records after a write that may have reached code: the
    // same when the write missed the method, else made again from its code
    // as it stands; null once given up.
    Translation* refresh_translation(ScriptMethod& m);
    // Pushes the frames of the innermost n calls that records made without
    // pushing them, and makes the last callee (top, its frame at top_base,
    // its code ending at top_end) the current method.
    void push_deferred_frames(std::size_t n, std::uint32_t top_base, ScriptMethod& top, std::uint32_t top_frame_size,
                              std::uint32_t top_end);
    bool interpret_reference();
    // The slow paths of the loop (executor_calls.cpp).
    RunEnd method_end();  // the current method ran off the end of its code
    void hand_over(std::uint32_t position, std::int32_t opcode);
    void enter_method(std::uint32_t frame_size);
    // Whether a call of callee can push its frame and run its entry in
    // place, where nothing in them can fail or be traced (see the call in
    // executor_loop.cpp, which tests the trace switch); `frame` gets the
    // entry's frame size.
    bool call_in_place(ScriptMethod& callee, std::uint32_t offset, std::uint32_t& frame) const;
    ScriptMethod& direct_callee(std::uint32_t index) const;
    // `walked` gets the frames walked to find the calling state.
    ScriptMethod& virtual_callee(std::uint32_t index, std::size_t& walked) const;
    void drop_caller_frames();
    // Grows the top frame's instance table to size entries; returns how many it added.
    std::size_t grow_param_instances(std::size_t size);
    // Grows the instance's slots to size entries; returns how many it added.
    std::size_t grow_instance_slots(std::size_t size);
    // Runs one of the opcodes that reach the instance, the host and the
    // message lists, its operands at code + 4 (executor_objects.cpp);
    // returns the block work it did, in steps.
    std::uint64_t object_op(std::int32_t op, const std::uint8_t* code);
    // A native call: the native reads its arguments and writes its result in
    // the call frame at slot `frame_slot`; it may call back into this executor.
    void call_native(std::uint32_t index, std::uint32_t frame_slot);
    // What a class's direct-native table holds for an import that the host
    // runs itself (asked, and none).
    static void native_by_host(Executor&, std::uint32_t);
    // The direct-native table's entry for import `index` of the current
    // class, when it is known already (native_by_host for one the host runs
    // itself); null otherwise (call_native then asks and decides).
    DirectNative known_direct_entry(std::uint32_t index) const {
        if (!script_class || script_class->direct_host != &host || index >= script_class->direct_natives.size())
            return nullptr;
        return script_class->direct_natives[index];
    }
    // The bound form of import `index`, when the host gave one; null
    // otherwise.
    const BoundNative* known_bound_native(std::uint32_t index) const {
        const ScriptClass* cls = script_class;
        if (!cls || cls->direct_host != &host || index >= cls->bound_natives.size()) return nullptr;
        const BoundNative& b = cls->bound_natives[index];
        return b.call ? &b : nullptr;
    }
    // Its form, when it is known already; opaque otherwise.
    NativeForm known_native_form(std::uint32_t index) const {
        const ScriptClass* cls = script_class;
        if (!cls || cls->direct_host != &host || index >= cls->native_forms.size()) return NativeForm::opaque;
        return cls->native_forms[index];
    }
    // Variable-parameter lists and messages (executor_messages.cpp). Opening
    // and describing return the entries they added to the records.
    std::size_t open_varparams(std::uint16_t n);
    std::size_t describe_varparam(std::uint16_t index, std::int32_t slot, std::int8_t type, std::uint32_t extra);
    void close_varparams();
    // Formats the list closed last and hands it to the host's message, with
    // "TRACE " in front for a trace; returns the work it did, in steps.
    std::uint64_t send_message(bool trace);
    // Whether the texts at two script addresses are equal; `scanned` gets the
    // bytes compared.
    bool text_equal(std::uint32_t a, std::uint32_t b, std::uint64_t& scanned);
    void trace_master(bool on);

    // Steps taken since the outermost run began, by it and every run nested
    // in it: instructions, plus the block work charged as steps.
    std::uint64_t nested_steps_ = 0;
    // Host calls since the outermost run began (kMaxHostCalls).
    std::uint64_t host_calls_ = 0;
    // The calling runs of the runs that calls began inside a loop, innermost
    // last; each loop's own begin where its caller's end.
    CallingRuns calling_runs_;
};

}  // namespace vm
