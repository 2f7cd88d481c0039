// Reads a compiled-class payload ("VMC2") from the fuzz input, whose first
// byte is the behavior count; writes the class and reads it again (the class
// must come back unchanged), then loads it into a small script memory, looks
// its methods up the ways the world and the interpreter do, and runs its
// first state (else its first method) for a few pulses against the recording
// host. Stored classes need not be the compiler's output: code, frames and
// tables are whatever the payload says.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "data/contents.h"
#include "testkit/recording_host.h"
#include "testkit/vm_assembler.h"
#include "vm/executor.h"
#include "vm/memory.h"
#include "vm/script.h"
#include "vm/vmcode.h"

namespace {

// The budget of one input: pulses run, script memory, stack block and the
// member block, so one input stays a short run even when it loops (each
// pulse stops at the executor's runaway limits).
constexpr int kPulses = 3;
constexpr std::uint32_t kMemorySize = 1 << 20;
constexpr std::uint32_t kStackSize = 0x4000;
constexpr std::uint32_t kMaxMembers = 0x1000;

void look_up(const vm::ScriptClass& cls) {
    for (const vm::ScriptMethod& m : cls.methods) {
        const std::string& name = m.name();
        const auto colon = name.find(':');
        if (colon != std::string::npos) (void)cls.find_by_name(name.substr(colon + 1));
        (void)cls.find(name);
        (void)cls.resolve_virtual(m.event >= 0 ? std::uint32_t(m.event) : 0, &m);
        (void)m.inherits("Air()");
    }
}

vm::ScriptMethod* first_to_run(vm::ScriptClass& cls) {
    for (vm::ScriptMethod& m : cls.methods)
        if (m.compiled->is_state) return &m;
    return cls.methods.empty() ? nullptr : &cls.methods.front();
}

void run(testkit::VmRig& rig) {
    vm::ScriptMethod* m = first_to_run(rig.cls);
    if (!m) return;
    // Object-model opcodes are recorded and otherwise left alone, so the
    // code after them runs too.
    rig.host.log_limit = 64;
    rig.host.on_unhandled = [](vm::Executor&, std::int32_t, std::span<const std::int64_t>) {};
    vm::Executor& e = *rig.executor;
    try {
        if (const auto size = rig.cls.compiled.member_size; size && *size > 0 && *size <= kMaxMembers) {
            rig.instance.members = rig.memory.alloc(*size, 8);
            rig.instance.members_size = *size;
        }
        e.start(*m);
        for (int i = 0; i < kPulses && !e.pulse(); ++i) {
        }
    } catch (const vm::VMError&) {
    } catch (const vm::MemoryError&) {
    } catch (const qb::FormatError&) {
    }
    e.release_stack();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint64_t behaviors = data[0];
    const std::span<const std::uint8_t> payload(data + 1, size - 1);
    vm::VMClass cls;
    try {
        cls = vm::VMClass::parse(payload, behaviors);
    } catch (const qb::FormatError&) {
        return 0;
    }
    if (!(vm::VMClass::parse(cls.write(), behaviors) == cls)) __builtin_trap();

    std::unique_ptr<testkit::VmRig> rig;
    try {
        rig = std::make_unique<testkit::VmRig>(
            std::move(cls), kStackSize, kMemorySize,
            testkit::class_header(3, "Fuzz", "Fuzz", std::vector<std::string>{"B:Main()", "B:f()"}));
    } catch (const qb::FormatError&) {
        return 0;
    } catch (const vm::MemoryError&) {
        return 0;
    }
    look_up(rig->cls);
    run(*rig);
    return 0;
}
