// Runs a fuzzed compiled class (see vm_class_run.h) on the translated
// records, on the instruction loop alone and on the reference interpreter;
// the three records must be equal: host calls and
// messages, errors (text and position), instruction and step counts, frame
// positions and stack bytes at the end of every pulse.
#include <cstdio>
#include <string>

#include "vm/disasm.h"
#include "vm_class_run.h"

namespace {

// The method's instructions up to the first that does not decode.
void print_code(const std::string& name, const std::vector<std::uint8_t>& code) {
    std::fprintf(stderr, "%s:\n", name.c_str());
    std::uint64_t pos = 0;
    try {
        while (pos < code.size()) std::fprintf(stderr, "  %s\n", vm::format(vm::decode_at(code, pos)).c_str());
    } catch (const qb::FormatError& e) {
        std::fprintf(stderr, "  %s\n", e.what());
    }
}

void compare(const vm::VMClass& cls, const std::vector<std::string>& run, const std::vector<std::string>& reference,
             const char* name) {
    if (run == reference) return;
    for (const vm::BehaviorCode& b : cls.behaviors)
        for (const auto& m : b.methods)
            if (m) print_code(m->qualified_name, m->code);
    for (std::size_t i = 0; i < run.size() || i < reference.size(); ++i) {
        const std::string a = i < run.size() ? run[i] : "-";
        const std::string b = i < reference.size() ? reference[i] : "-";
        std::fprintf(stderr, "%s %s %s\n  reference:  %s\n", a == b ? " " : "*", name, a.c_str(), b.c_str());
    }
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<vm::VMClass> cls = fuzz::read_class(data, size);
    if (!cls) return 0;
    const auto reference = fuzz::run_class(*cls, vm::Executor::Interpreter::reference);
    for (const auto interpreter : {vm::Executor::Interpreter::translated, vm::Executor::Interpreter::fast})
        compare(*cls, fuzz::run_class(*cls, interpreter), reference,
                interpreter == vm::Executor::Interpreter::fast ? "fast:      " : "translated:");
    return 0;
}
