/*
 * Gives virtual machine tests a host that logs the calls it receives as text and answers from maps
 * filled by the test, and a rig that joins that host to a loaded class and an executor. Lookups go
 * through one helper that returns the mapped value or 0, while calls with an effect are logged
 * first and then passed to the test's callback if one is set. The text is built in lambdas that
 * run only while the log has room. The rig loads the class and marks its instance before it makes
 * the executor, and its stack accessors work through the executor that is current at the time.
 */
#include "testkit/recording_host.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "data/switches.h"
#include "testkit/vm_assembler.h"

namespace testkit {

namespace {

// Arguments are widened to 64 bits, so the unsigned value 4294967295 prints as itself and not as
// -1. The name "intrinsic" with {3, 16} gives "intrinsic 3 16".
std::string line(const char* op, std::initializer_list<std::int64_t> args) {
    std::string out = op;
    for (std::int64_t a : args) out += " " + std::to_string(a);
    return out;
}

std::string answered(std::string text, std::int64_t value) { return text + " -> " + std::to_string(value); }

}  // namespace

// A key missing from the table answers 0, and the log shows it exactly like a stored 0. Using find
// keeps the test's table unchanged by lookups.
std::uint32_t RecordingHost::answer(const std::map<std::uint32_t, std::uint32_t>& table, const char* op,
                                    std::uint32_t key) {
    auto it = table.find(key);
    const std::uint32_t value = it == table.end() ? 0 : it->second;
    record([&] { return answered(line(op, {key}), value); });
    return value;
}

void RecordingHost::intrinsic(vm::Executor& e, std::uint32_t index, std::uint32_t frame) {
    // Logged before the callback runs, so any host calls the callback causes appear below this
    // line.
    record([&] { return line("intrinsic", {index, frame}); });
    if (on_intrinsic) on_intrinsic(e, index, frame);
}

void RecordingHost::message(vm::Executor&, const std::string& text) {
    record([&] { return "message " + text; });
    // The limit is checked against the size of messages itself, not of the log. With a limit of 3
    // and a log already filled by other calls, three messages are still kept.
    if (messages.size() < log_limit) messages.push_back(text);
}

std::uint32_t RecordingHost::global_entry(vm::Executor&, std::uint32_t i) { return answer(global_entries, "global_entry", i); }
std::uint32_t RecordingHost::behavior_global_id(vm::Executor&, std::uint32_t i) {
    return answer(behavior_global_ids, "behavior_global_id", i);
}
std::uint32_t RecordingHost::global_reference(vm::Executor&, std::uint32_t i) {
    return answer(global_references, "global_reference", i);
}
std::uint32_t RecordingHost::final_instance(vm::Executor&, std::uint32_t i) {
    return answer(final_instances, "final_instance", i);
}
std::uint32_t RecordingHost::class_handle(vm::Executor&, std::uint32_t i) { return answer(class_handles, "class_handle", i); }

std::uint32_t RecordingHost::new_instance(vm::Executor& e, std::uint32_t class_index, std::uint32_t element_size) {
    // The base class makes the instance first because its handle is part of the line. If it
    // throws, no line is written, unlike in new_local_instance.
    const std::uint32_t h = Host::new_instance(e, class_index, element_size);
    record([&] { return answered(line("new_instance", {class_index, element_size}), h); });
    return h;
}

std::uint32_t RecordingHost::new_local_instance(vm::Executor& e, std::uint32_t class_index, std::uint32_t source) {
    const auto text = [&] { return line("new_local_instance", {class_index, source}); };
    std::uint32_t h = 0;
    try {
        h = Host::new_local_instance(e, class_index, source);
    } catch (...) {
        // A failed call is still logged, but without " -> " and a handle, so a test can tell it
        // from a success. The bare throw passes on the original exception.
        record(text);
        throw;
    }
    record([&] { return answered(text(), h); });
    return h;
}

// The one override that leaves no line in the log: it is const and just returns the test's
// setting.
bool RecordingHost::restore_param_instances() const { return restore_params; }

void RecordingHost::close_instance(vm::Executor& e, std::uint32_t handle) {
    record([&] { return line("close_instance", {handle}); });
    if (on_close_instance) on_close_instance(e, handle);
}

void RecordingHost::destroy_instance(vm::Executor&, std::uint32_t handle) {
    record([&] { return line("destroy_instance", {handle}); });
}

bool RecordingHost::interface_valid(vm::Executor&, std::uint32_t id) {
    const bool valid = valid_interfaces.count(id) != 0;
    // The bool becomes 1 or 0 in the text, as in "interface_valid 7 -> 1".
    record([&] { return answered(line("interface_valid", {id}), valid); });
    return valid;
}

std::uint32_t RecordingHost::interface_global_id(vm::Executor&, std::uint32_t id) {
    return answer(interface_global_ids, "interface_global_id", id);
}

std::uint32_t RecordingHost::interface_owner(vm::Executor&, std::uint32_t id) {
    return answer(interface_owners, "interface_owner", id);
}

void RecordingHost::interface_execute(vm::Executor& e, std::uint32_t id, std::uint32_t slot, std::uint32_t args,
                                      std::uint32_t result) {
    record([&] { return line("interface_execute", {id, slot, args, result}); });
    if (on_interface_execute) on_interface_execute(e, id, slot, args, result);
}

void RecordingHost::unhandled(vm::Executor& e, std::int32_t opcode, std::span<const std::int64_t> operands) {
    record([&] {
        std::string text = "unhandled " + std::to_string(opcode);
        for (std::int64_t v : operands) text += " " + std::to_string(v);
        return text;
    });
    // A callback replaces the base class's handling altogether. Without one the base class gets
    // the call, and the line is already logged if it throws.
    if (on_unhandled) {
        on_unhandled(e, opcode, operands);
        return;
    }
    Host::unhandled(e, opcode, operands);
}

vm::Options loop_options() {
    vm::Options o;
    // The reference switch is tested first, so it wins when both switches are on.
    o.interpreter = qb::switch_on(qb::Switch::kVmReference) ? vm::Interpreter::reference
                    : qb::switch_on(qb::Switch::kVmFast)    ? vm::Interpreter::fast
                                                            : vm::Interpreter::translated;
    return o;
}

VmRig::VmRig(vm::VMClass compiled, std::uint32_t stack_size, std::uint32_t memory_size,
             const std::vector<std::uint8_t>& header)
    : memory(memory_size) {
    // An empty header stands for the default one, chunk id 2 with the name "Test". The compiled
    // class is moved into cls, which has to be filled before the instance points at it.
    vm::load_class(cls, memory, header.empty() ? class_header(2) : header, std::move(compiled));
    instance.cls = &cls;
    instance.master = true;
    instance.live = true;
    executor = std::make_unique<vm::Executor>(memory, host, instance, stack_size, loop_options());
}

void VmRig::reopen(vm::Options options) {
    // The new executor is built while the old one still exists, which lets its stack size be
    // carried over. References returned earlier by start() are invalid afterwards; memory, host
    // and instance are kept as they are.
    executor = std::make_unique<vm::Executor>(memory, host, instance, executor->stack_size, std::move(options));
}

vm::ScriptMethod& VmRig::method(const std::string& qualified_name) {
    vm::ScriptMethod* m = cls.find(qualified_name);
    // A misspelled name stops the test here with the name in the error, before a null method is
    // dereferenced.
    if (!m) throw std::logic_error("VmRig: no method " + qualified_name);
    return *m;
}

vm::Executor& VmRig::start(const std::string& qualified_name) {
    executor->start(method(qualified_name));
    executor->pulse();
    return *executor;
}

std::uint32_t VmRig::u32_at(std::uint32_t offset) {
    std::uint32_t v;
    // The offset counts from the start of the executor's stack block. memcpy avoids any demand on
    // the alignment of the address.
    std::memcpy(&v, memory.read(executor->stack + offset, 4), 4);
    return v;
}

void VmRig::set_u32(std::uint32_t offset, std::uint32_t value) {
    std::memcpy(memory.ptr(executor->stack + offset, 4), &value, 4);
}

}  // namespace testkit
