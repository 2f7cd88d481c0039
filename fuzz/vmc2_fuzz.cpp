// Reads a compiled-class payload ("VMC2") from the fuzz input, whose first
// byte is the behavior count; writes the class and reads it again (the class
// must come back unchanged), then loads it into a small script memory and
// looks its methods up the ways the world and the interpreter do, and runs
// it for a few pulses (see vm_class_run.h).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "data/contents.h"
#include "testkit/vm_assembler.h"
#include "vm/memory.h"
#include "vm/script.h"
#include "vm/vmcode.h"
#include "vm_class_run.h"

namespace {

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

    (void)fuzz::run_class(cls, vm::Executor::Interpreter::translated, 3);

    vm::Memory memory(1 << 20);
    vm::ScriptClass loaded;
    try {
        vm::load_class(loaded, memory, testkit::class_header(3, "Fuzz", "Fuzz", fuzz::kRunMethodNames), std::move(cls));
    } catch (const qb::FormatError&) {
        return 0;
    } catch (const vm::MemoryError&) {
        return 0;
    }
    look_up(loaded);
    return 0;
}
