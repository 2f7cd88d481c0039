#pragma once
// A vm::Host that records every call made to it, one line each, and answers
// from tables that the test fills; plus a rig that loads a compiled class
// into a small script memory and makes an executor for it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "vm/executor.h"
#include "vm/memory.h"
#include "vm/script.h"

namespace testkit {

class RecordingHost : public vm::Host {
public:
    // One line per call: the operation's name and its arguments in decimal,
    // then " -> " and the answer for operations that answer.
    std::vector<std::string> log;
    std::vector<std::string> messages;
    // Lines past this many are dropped from log and messages alike (fuzzing
    // runs millions of host calls).
    std::size_t log_limit = SIZE_MAX;

    std::map<std::uint32_t, std::uint32_t> global_entries, behavior_global_ids, global_references, final_instances,
        class_handles, interface_global_ids, interface_owners;
    std::set<std::uint32_t> valid_interfaces;
    bool restore_params = false;
    // When unset, the base class answers (unhandled throws the object-model error).
    std::function<void(vm::Executor&, std::uint32_t index, std::uint32_t frame)> on_intrinsic;
    std::function<void(vm::Executor&, std::int32_t opcode, std::span<const std::int64_t> operands)> on_unhandled;
    std::function<void(vm::Executor&, std::uint32_t handle)> on_close_instance;
    std::function<void(vm::Executor&, std::uint32_t id, std::uint32_t slot, std::uint32_t args, std::uint32_t result)>
        on_interface_execute;

    void intrinsic(vm::Executor& e, std::uint32_t index, std::uint32_t frame) override;
    void message(vm::Executor& e, const std::string& text) override;
    std::uint32_t global_entry(vm::Executor& e, std::uint32_t index) override;
    std::uint32_t behavior_global_id(vm::Executor& e, std::uint32_t index) override;
    std::uint32_t global_reference(vm::Executor& e, std::uint32_t index) override;
    std::uint32_t final_instance(vm::Executor& e, std::uint32_t index) override;
    std::uint32_t class_handle(vm::Executor& e, std::uint32_t index) override;
    std::uint32_t new_instance(vm::Executor& e, std::uint32_t class_index, std::uint32_t element_size) override;
    std::uint32_t new_local_instance(vm::Executor& e, std::uint32_t class_index, std::uint32_t source) override;
    bool restore_param_instances() const override;
    void close_instance(vm::Executor& e, std::uint32_t handle) override;
    void destroy_instance(vm::Executor& e, std::uint32_t handle) override;
    bool interface_valid(vm::Executor& e, std::uint32_t id) override;
    std::uint32_t interface_global_id(vm::Executor& e, std::uint32_t id) override;
    std::uint32_t interface_owner(vm::Executor& e, std::uint32_t id) override;
    void interface_execute(vm::Executor& e, std::uint32_t id, std::uint32_t slot, std::uint32_t args,
                           std::uint32_t result) override;
    void unhandled(vm::Executor& e, std::int32_t opcode, std::span<const std::int64_t> operands) override;

    bool log_full() const { return log.size() >= log_limit; }
    // Keeps the line that make() builds while the log has room; once it is
    // full no line is built (a runaway script calls the host millions of
    // times).
    template <class MakeLine>
    void record(MakeLine&& make) {
        if (!log_full()) log.push_back(make());
    }

private:
    std::uint32_t answer(const std::map<std::uint32_t, std::uint32_t>& table, const char* op, std::uint32_t key);
};

// The executor options of a test run: the loop that TARNEK_VM_REFERENCE or
// else TARNEK_VM_FAST chooses (ctest runs the VM's tests once on each, and
// the translated records without either), tracing nothing.
vm::Options loop_options();

// A compiled class loaded into its own script memory with a recording host,
// an instance (master and live) and an executor on the loop of the run.
struct VmRig {
    explicit VmRig(vm::VMClass compiled, std::uint32_t stack_size = 0x1000, std::uint32_t memory_size = 4 << 20,
                   const std::vector<std::uint8_t>& header = {});

    vm::ScriptMethod& method(const std::string& qualified_name);
    // Starts the method and pulses once (its entry); returns the executor.
    vm::Executor& start(const std::string& qualified_name);
    // Makes the executor again, with these options.
    void reopen(vm::Options options);
    // The bytes at offset X of the stack block.
    std::uint8_t* stack_at(std::uint32_t offset) { return memory.ptr(executor->stack + offset, 1); }
    std::uint32_t u32_at(std::uint32_t offset);
    void set_u32(std::uint32_t offset, std::uint32_t value);

    vm::Memory memory;
    RecordingHost host;
    vm::ScriptClass cls;
    vm::Instance instance;
    std::unique_ptr<vm::Executor> executor;
};

}  // namespace testkit
