/*
 * Puts a script class given as source into an in-memory world, compiles it from there, and turns
 * the compiled code into text or finds one of its methods. Compiling reads the class object that
 * the constructor looked up, so one world can be compiled repeatedly.
 */
#include "testkit/script_class.h"

#include <cstring>
#include <sstream>
#include <stdexcept>

#include "vm/compiler/compiler.h"

namespace testkit {

// The class object is taken at the index equal to the number of behaviors: with two behaviors at 0
// and 1, it is object 2. world_ must stay declared before class_object_, which is initialised from
// it.
SourceWorld::SourceWorld(const ClassSource& source, const WorldFiles& more)
    : world_([&] {
          WorldFiles files{{"Scripts", objects_file(source)}};
          files.insert(files.end(), more.begin(), more.end());
          return files;
      }()),
      class_object_(world_.ref("Scripts", std::uint32_t(source.behaviors.size()))) {}

vm::VMClass SourceWorld::compile(std::vector<std::string>* warnings) const {
    return vm::compile_class(*world_, class_object_, warnings);
}

std::string listing(std::span<const std::uint8_t> code) {
    std::string out;
    for (const vm::Instruction& ins : vm::decode(code)) {
        if (!out.empty()) out += "; ";
        out += std::to_string(ins.offset) + ": op" + std::to_string(ins.opcode);
        const bool inline_data = ins.opcode == 2 || ins.opcode == 3;
        // The length operand of inline data is shown by the data itself.
        for (std::size_t i = 0; i < ins.operands.size() - (inline_data ? 1 : 0); ++i)
            out += " " + std::to_string(ins.operands[i]);
        if (ins.opcode == 2 && ins.data.size() == 4) {
            std::int32_t bits;
            float f;
            std::memcpy(&bits, ins.data.data(), 4);
            std::memcpy(&f, ins.data.data(), 4);
            // The four bytes carry no type, so their size as an integer decides: 5 shows as "=5",
            // while 1.0f has the bits 1065353216 and shows as "=1f". A 0.0f shows as "=0".
            if (bits > -1000000 && bits < 1000000) {
                out += " =" + std::to_string(bits);
            } else {
                std::ostringstream text;
                text << f;
                out += " =" + text.str() + "f";
            }
        } else if (ins.opcode == 3) {
            std::string text(ins.data.begin(), ins.data.end());
            if (!text.empty() && text.back() == '\0') text.pop_back();
            out += " \"" + text + "\"";
        } else if (!ins.data.empty()) {
            out += " <" + std::to_string(ins.data.size()) + " bytes>";
        }
    }
    return out;
}

// The reference leads into cls, which must outlive it. Empty method slots are skipped.
const vm::CompiledMethod& compiled_method(const vm::VMClass& cls, std::string_view qualified_name) {
    for (const vm::BehaviorCode& b : cls.behaviors)
        for (const auto& m : b.methods)
            if (m && m->qualified_name == qualified_name) return *m;
    throw std::logic_error("no compiled method " + std::string(qualified_name));
}

}  // namespace testkit
