// Runs a fuzzed compiled class (see vm_class_run.h) on the fast interpreter
// and on the reference one; the two records must be equal: host calls and
// messages, errors (text and position), instruction and step counts, frame
// positions and stack bytes at the end of every pulse.
#include <cstdio>
#include <string>

#include "vm_class_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<vm::VMClass> cls = fuzz::read_class(data, size);
    if (!cls) return 0;
    const auto fast = fuzz::run_class(*cls, vm::Executor::Interpreter::fast);
    const auto reference = fuzz::run_class(*cls, vm::Executor::Interpreter::reference);
    if (fast != reference) {
        for (std::size_t i = 0; i < fast.size() || i < reference.size(); ++i) {
            const std::string a = i < fast.size() ? fast[i] : "-";
            const std::string b = i < reference.size() ? reference[i] : "-";
            std::fprintf(stderr, "%s fast:      %s\n  reference: %s\n", a == b ? " " : "*", a.c_str(), b.c_str());
        }
        __builtin_trap();
    }
    return 0;
}
