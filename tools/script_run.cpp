// Runs one script class from a plain-text description (see
// testkit/script_class.h): builds its objects file with the test kit,
// compiles it, loads it and pulses it against a recording host, printing one
// line per event:
//
//   warning: <compiler warning>
//   compile error: <message>                  (and nothing runs)
//   <pulse>: <script message>                 (TRACE lines begin "TRACE ";
//                                               TARNEK_SCRIPT_TRACE switches them on)
//   <pulse>: native <class>::<signature> <arguments>
//   <pulse>: error: <message>                 (the brain stops)
//   <pulse>: finished | <pulses>: running
//
//   script_run [--listing] <description file>
//   script_run --histogram <description file>...
//
// --listing prints each compiled method's instructions before running.
// --histogram compiles every file and prints, most frequent first, how often
// each opcode follows another inside a basic block (never across a jump
// target) over all of their methods: "<count> op<A> op<B>". It is the input
// for choosing the interpreter's fused instructions.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <utility>
#include <vector>
#include <sstream>
#include <string>

#include "data/switches.h"
#include "testkit/recording_host.h"
#include "testkit/script_class.h"
#include "vm/compiler/compiler.h"
#include "vm/compiler/native_api.h"
#include "vm/executor.h"

namespace {

// What the host prints is prefixed with the number of the running pulse.
struct DriverHost : testkit::RecordingHost {
    int pulse = 0;

    void message(vm::Executor& e, const std::string& text) override {
        RecordingHost::message(e, text);
        std::cout << pulse << ": " << text << "\n";
    }
};

std::string format_argument(const vm::Memory& memory, const std::string& type, std::uint32_t address) {
    std::uint32_t bits;
    std::memcpy(&bits, memory.read(address, 4), 4);
    if (type == "float") {
        float f;
        std::memcpy(&f, &bits, 4);
        std::ostringstream out;
        out << f;
        return out.str();
    }
    if (type == "string") {
        if (bits == 0) return "null";
        std::string text;
        for (std::uint32_t a = bits; a < memory.top() && *memory.read(a, 1) != 0; ++a) text += char(*memory.read(a, 1));
        return "\"" + text + "\"";
    }
    if (type == "int" || type == "bool" || type == "word" || type == "byte") return std::to_string(std::int32_t(bits));
    if (type == "dword") return std::to_string(bits);
    return "#" + std::to_string(bits);
}

// A native call: printed with its arguments; the description's result, if
// any, goes to the call frame's first slot.
void run_native(const testkit::ClassSource& source, vm::Executor& e, std::uint32_t index, std::uint32_t frame,
                int pulse) {
    const vm::VMClass& cls = *e.instance.cls->compiled;
    const vm::VMClass::NativeImport& import = cls.natives.at(index);
    const std::string& owner = cls.classes.at(import.class_index).name;
    const vm::pc::Sig sig = vm::pc::make_sig(import.signature);
    std::cout << pulse << ": native " << owner << "::" << import.signature;
    for (std::size_t i = 0; i < sig.params.size(); ++i)
        std::cout << (i ? ", " : " ") << format_argument(e.memory, sig.params[i], frame + 4 + 4 * std::uint32_t(i));
    std::cout << "\n";
    for (const testkit::ScriptNative& n : source.natives) {
        if (n.cls != owner || n.signature != import.signature || n.result.empty()) continue;
        std::uint32_t bits;
        if (sig.ret == "float") {
            const float f = std::stof(n.result);
            std::memcpy(&bits, &f, 4);
        } else if (sig.ret == "string") {
            bits = e.memory.alloc_copy(n.result.c_str(), std::uint32_t(n.result.size() + 1));
        } else {
            bits = std::uint32_t(std::stoll(n.result));
        }
        std::memcpy(e.memory.ptr(frame, 4), &bits, 4);
        return;
    }
}

void print_listing(const vm::VMClass& cls) {
    for (const vm::BehaviorCode& b : cls.behaviors) {
        for (const auto& m : b.methods) {
            if (!m) continue;
            std::cout << "method " << m->qualified_name << "\n";
            std::string text = testkit::listing(m->code);
            for (std::size_t pos; (pos = text.find("; ")) != std::string::npos;) text.replace(pos, 2, "\n");
            std::cout << text << "\n";
        }
    }
}

// Adds the adjacent opcode pairs of every method of cls to pairs.
void count_pairs(const vm::VMClass& cls, std::map<std::pair<int, int>, std::uint64_t>& pairs) {
    for (const vm::BehaviorCode& b : cls.behaviors) {
        for (const auto& m : b.methods) {
            if (!m) continue;
            const std::vector<vm::Instruction> code = vm::decode(m->code);
            std::set<std::int64_t> targets;
            for (const vm::Instruction& ins : code)
                if (vm::op_info(ins.opcode).jump && !ins.operands.empty()) targets.insert(ins.operands.back());
            for (std::size_t i = 1; i < code.size(); ++i)
                if (!targets.count(code[i].offset)) ++pairs[{code[i - 1].opcode, code[i].opcode}];
        }
    }
}

int histogram(const std::vector<const char*>& paths) {
    std::map<std::pair<int, int>, std::uint64_t> pairs;
    for (const char* path : paths) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        try {
            count_pairs(testkit::SourceWorld(testkit::parse_class_source(text.str())).compile(), pairs);
        } catch (const std::exception& e) {
            std::cerr << path << ": " << e.what() << " (left out)\n";
        }
    }
    std::vector<std::pair<std::uint64_t, std::pair<int, int>>> sorted;
    for (const auto& [pair, count] : pairs) sorted.push_back({count, pair});
    std::sort(sorted.rbegin(), sorted.rend());
    for (const auto& [count, pair] : sorted)
        std::cout << count << " op" << pair.first << " op" << pair.second << "\n";
    return 0;
}

int run(const testkit::ClassSource& source, bool listing) {
    const testkit::SourceWorld world(source);
    std::vector<std::string> warnings;
    vm::VMClass compiled;
    try {
        compiled = world.compile(&warnings);
    } catch (const vm::pc::CompileError& e) {
        std::cout << "compile error: " << e.what() << "\n";
        return 1;
    }
    for (const std::string& w : warnings) std::cout << "warning: " << w << "\n";
    if (listing) print_listing(compiled);

    const qb::ObjectRef object = world.class_object();
    const std::vector<std::uint8_t> header = object.file->object_data(object.info()).contents;
    const std::uint32_t member_size = compiled.member_size.value_or(0);

    vm::Memory memory(64 << 20);
    vm::ScriptClass cls;
    vm::load_class(cls, memory, header, std::move(compiled));
    DriverHost host;
    vm::Instance instance;
    instance.cls = &cls;
    instance.members_size = member_size + 64;
    instance.members = memory.alloc(instance.members_size, 8);
    instance.object = memory.alloc(vm::kInstanceBlockSize, 8);
    instance.instance_handle = memory.alloc(vm::kInstanceBlockSize, 8);
    instance.master = true;
    instance.live = true;
    host.on_intrinsic = [&](vm::Executor& e, std::uint32_t index, std::uint32_t frame) {
        run_native(source, e, index, frame, host.pulse);
    };
    // The loop that TARNEK_VM_REFERENCE or TARNEK_VM_FAST chooses, as in the
    // tests; TARNEK_SCRIPT_TRACE sends the trace messages.
    vm::Options options = testkit::loop_options();
    options.script_traces = qb::switch_on(qb::Switch::kScriptTrace);
    vm::Executor executor(memory, host, instance, 0x40000, options);

    vm::ScriptMethod* entry = cls.find_by_name(source.entry + "()");
    if (!entry) {
        std::cout << "error: no entry " << source.entry << "() in " << cls.name << "\n";
        return 1;
    }
    executor.start(*entry);
    for (host.pulse = 1; host.pulse <= source.pulses; ++host.pulse) {
        try {
            if (executor.pulse()) {
                std::cout << host.pulse << ": finished\n";
                return 0;
            }
        } catch (const std::exception& e) {
            std::cout << host.pulse << ": error: " << e.what() << "\n";
            return 1;
        }
    }
    std::cout << source.pulses << ": running\n";
    return 0;
}

}  // namespace

namespace {

int usage(std::ostream& out, int code) {
    out << "usage: script_run [--listing] <description file>\n"
           "       script_run --histogram <description file>...\n"
           "Compiles the class a description file holds and runs it pulse by pulse.\n"
           "Exit code: 0 when it ran, 1 on a compile or run-time error, 2 on bad arguments or input.\n";
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    bool listing = false, pairs = false;
    const char* path = nullptr;
    std::vector<const char*> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--listing") == 0) {
            listing = true;
        } else if (std::strcmp(argv[i], "--histogram") == 0) {
            pairs = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            return usage(std::cout, 0);
        } else if (argv[i][0] == '-' || (path && !pairs)) {
            return usage(std::cerr, 2);
        } else {
            path = argv[i];
            paths.push_back(argv[i]);
        }
    }
    if (pairs) return paths.empty() ? usage(std::cerr, 2) : histogram(paths);
    if (!path || paths.size() > 1) return usage(std::cerr, 2);
    std::error_code ec;
    std::ifstream in(path, std::ios::binary);
    if (!std::filesystem::is_regular_file(path, ec) || !in) {
        std::cerr << "cannot read " << path << "\n";
        return 2;
    }
    std::stringstream read;
    read << in.rdbuf();
    std::string text = read.str();
    // Editors may start a UTF-8 file with a byte-order mark; it is no text.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        std::cerr << path << ": empty description\n";
        return 2;
    }
    try {
        return run(testkit::parse_class_source(text), listing);
    } catch (const testkit::SourceError& e) {
        std::cerr << path << ": " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << path << ": " << e.what() << "\n";
        return 1;
    }
}
