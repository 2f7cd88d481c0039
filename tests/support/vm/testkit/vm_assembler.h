#pragma once
// A small assembler for script method code, and builders of compiled classes
// and class headers, so that VM tests state their programs as instructions.
//
//   testkit::VmAssembler a;
//   a.enter(16).label("loop").op(vm::Op::Increment, {8}).op(vm::Op::Jump, {testkit::at("loop")});
//   auto code = a.code();
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vm/vmcode.h"

namespace testkit {

// A code offset named by a label, resolved when the code is taken.
struct Label {
    std::string name;
};
inline Label at(std::string name) { return {std::move(name)}; }

using Operand = std::variant<std::int64_t, Label>;

// One value of a script message: the frame slot that holds it and its type
// code; `extra` is written only with type 10.
struct MessageArg {
    std::int32_t slot = 0;
    std::int8_t type = 0;
    std::uint16_t extra = 0;
};

class VmAssembler {
public:
    // One instruction: the operand values are encoded with the widths of the
    // opcode's operand kinds; `data` goes where its inline_data operand is.
    // A u16_if_10 operand is written only when a value is given for it.
    VmAssembler& op(int opcode, std::initializer_list<Operand> operands = {}, std::vector<std::uint8_t> data = {});
    VmAssembler& op(vm::Op opcode, std::initializer_list<Operand> operands = {}, std::vector<std::uint8_t> data = {}) {
        return op(int(opcode), operands, std::move(data));
    }
    // Method entry: frame size F.
    VmAssembler& enter(std::uint32_t frame_size) { return op(vm::Op::Enter, {frame_size, 0}); }
    // Slot A = the bytes (opcode 2 with the matching length).
    VmAssembler& load(std::uint32_t slot, std::vector<std::uint8_t> bytes);
    VmAssembler& load_u32(std::uint32_t slot, std::uint32_t value);
    VmAssembler& load_f32(std::uint32_t slot, float value);
    // Slot A = the script address of the text, stored inline with a zero byte.
    VmAssembler& load_text(std::uint32_t slot, const std::string& text);
    // A message the way the compiler writes one: opcode 312, one 313 per
    // value, 314, then 311 (310 for a trace).
    VmAssembler& message(const std::vector<MessageArg>& args, bool trace = false);
    VmAssembler& label(const std::string& name);
    // Raw bytes, for code that the assembler would not write.
    VmAssembler& raw(const std::vector<std::uint8_t>& bytes);
    VmAssembler& raw_u32(std::uint32_t value);

    std::uint32_t here() const { return std::uint32_t(bytes_.size()); }
    std::uint32_t offset_of(const std::string& label) const;
    // The code with every label reference filled in; throws std::logic_error
    // for a label that was never placed.
    std::vector<std::uint8_t> code() const;

private:
    struct Fixup {
        std::size_t position;
        std::size_t width;
        std::string label;
    };
    void put(std::int64_t value, std::size_t width);

    std::vector<std::uint8_t> bytes_;
    std::map<std::string, std::uint32_t> labels_;
    std::vector<Fixup> fixups_;
};

// A method whose qualified name is "Behavior:Signature": its name is the
// part after the first colon. A function unless is_function is false (a
// state, with is_state set).
vm::CompiledMethod make_method(const std::string& qualified_name, std::vector<std::uint8_t> code,
                               std::uint32_t frame_size = 16, bool is_function = true);

// Builds a compiled class behavior by behavior.
class ClassBuilder {
public:
    ClassBuilder& behavior();  // starts the next behavior (the first one is implicit)
    ClassBuilder& method(vm::CompiledMethod m, std::optional<std::uint32_t> enclosing = {});
    ClassBuilder& empty_slot();
    // A class-table entry, appended.
    ClassBuilder& class_entry(const std::string& name, std::int32_t value = 0);
    // A native import of the class named class_name (entered in the class
    // table when it is not there yet); its native number is its position.
    ClassBuilder& native(const std::string& class_name, const std::string& signature);
    ClassBuilder& member_size(std::uint32_t bytes);
    // Anything the calls above do not cover.
    vm::VMClass& compiled() { return cls_; }
    vm::VMClass build() const { return cls_; }

private:
    vm::BehaviorCode& current();
    vm::VMClass cls_;
};

// A class header: chunk id, the class name (id >= 2), the secondary name, the
// flag and the method-name list (id >= 3).
std::vector<std::uint8_t> class_header(std::uint8_t chunk_id, const std::string& name = "Test",
                                       const std::string& secondary = "",
                                       const std::optional<std::vector<std::string>>& method_names = {});

}  // namespace testkit
