/*
 * Turns instructions into the byte code of script methods and gathers such methods into compiled
 * classes and class headers. Each instruction is its opcode followed by operands whose widths come
 * from the machine's own opcode table. A label operand leaves zero bytes and a fixup, which is
 * resolved when the code is taken, so jumps may refer to labels placed later. The class builder
 * adds to the last behavior it started, and the header writer chooses its fields by chunk id.
 */
#include "testkit/vm_assembler.h"

#include <bit>
#include <cstring>
#include <stdexcept>

#include "data/contents.h"

namespace testkit {

// Writes the low bytes first and drops whatever does not fit: 0x1234 with width 2 gives 34 12. A
// negative value keeps its two's complement bits, so -1 with width 4 gives four FF bytes.
void VmAssembler::put(std::int64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) bytes_.push_back(std::uint8_t(std::uint64_t(value) >> (8 * i)));
}

// Walks the opcode's operand kinds and the given values side by side. Too few values throw
// std::logic_error, but by then the opcode and the earlier operands are already in the buffer.
VmAssembler& VmAssembler::op(int opcode, std::initializer_list<Operand> operands, std::vector<std::uint8_t> data) {
    put(opcode, 4);
    const vm::OpInfo& info = vm::op_info(opcode);
    auto value = operands.begin();
    std::optional<std::int64_t> last;
    for (vm::OperandKind kind : info.operands) {
        if (kind == vm::OperandKind::inline_data) {
            // Inline data uses up no operand value, so the value iterator stays where it is.
            bytes_.insert(bytes_.end(), data.begin(), data.end());
            continue;
        }
        if (value == operands.end()) {
            if (kind == vm::OperandKind::u16_if_10) continue;
            throw std::logic_error("VmAssembler: too few operands for opcode " + std::to_string(opcode));
        }
        std::size_t width = 4;
        switch (kind) {
        case vm::OperandKind::u8:
        case vm::OperandKind::i8: width = 1; break;
        case vm::OperandKind::u16:
        case vm::OperandKind::i16:
        case vm::OperandKind::u16_if_10: width = 2; break;
        default: break;
        }
        if (const auto* label = std::get_if<Label>(&*value)) {
            // The position is taken before the zeros are written, so it is the index of the first
            // byte to patch.
            fixups_.push_back({bytes_.size(), width, label->name});
            put(0, width);
        } else {
            last = std::get<std::int64_t>(*value);
            put(*last, width);
        }
        ++value;
    }
    // Operands of unknown opcodes (and extra ones) are written as 4-byte words.
    for (; value != operands.end(); ++value) put(std::get<std::int64_t>(*value), 4);
    // An unknown opcode has no operand kinds to say where the data belongs, so it goes after the
    // words. For a known opcode without an inline data operand, data is not written at all.
    if (!info.known) bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
}

VmAssembler& VmAssembler::load(std::uint32_t slot, std::vector<std::uint8_t> bytes) {
    // The size is read before the call because the order in which arguments are evaluated is
    // unspecified, and the vector could already have been moved from.
    const auto n = std::int64_t(bytes.size());
    return op(vm::Op::LoadData, {slot, n}, std::move(bytes));
}

VmAssembler& VmAssembler::load_u32(std::uint32_t slot, std::uint32_t value) {
    std::vector<std::uint8_t> b(4);
    std::memcpy(b.data(), &value, 4);
    return load(slot, b);
}

VmAssembler& VmAssembler::load_f32(std::uint32_t slot, float value) {
    // Keeps the bit pattern instead of converting the number: 1.0f is stored as 0x3F800000.
    return load_u32(slot, std::bit_cast<std::uint32_t>(value));
}

VmAssembler& VmAssembler::load_text(std::uint32_t slot, const std::string& text) {
    std::vector<std::uint8_t> data(text.begin(), text.end());
    // The closing zero counts towards the length operand, so "abc" is written with length 4.
    data.push_back(0);
    const auto n = std::int64_t(data.size());
    return op(vm::Op::LoadDataAddress, {slot, n}, std::move(data));
}

VmAssembler& VmAssembler::message(const std::vector<MessageArg>& args, bool trace) {
    op(vm::Op::OpenVarParams, {std::int64_t(args.size())});
    for (std::size_t i = 0; i < args.size(); ++i) {
        const MessageArg& a = args[i];
        // Type 10 passes a fourth value, which fills the optional u16 operand. The type goes
        // through uint8_t first, so -1 is given as 255.
        if (a.type == 10)
            op(vm::Op::VarParam, {std::int64_t(i), a.slot, std::int64_t(std::uint8_t(a.type)), a.extra});
        else
            op(vm::Op::VarParam, {std::int64_t(i), a.slot, std::int64_t(std::uint8_t(a.type))});
    }
    op(vm::Op::CloseVarParams, {0});
    return op(trace ? vm::Op::ScriptTrace : vm::Op::ScriptMessage);
}

VmAssembler& VmAssembler::label(const std::string& name) {
    // Placing a name again moves the label, and every reference to it, earlier ones included, then
    // resolves to the new offset.
    labels_[name] = here();
    return *this;
}

VmAssembler& VmAssembler::raw(const std::vector<std::uint8_t>& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

VmAssembler& VmAssembler::raw_u32(std::uint32_t value) {
    put(value, 4);
    return *this;
}

std::uint32_t VmAssembler::offset_of(const std::string& label) const {
    auto it = labels_.find(label);
    if (it == labels_.end()) throw std::logic_error("VmAssembler: no label " + label);
    return it->second;
}

std::vector<std::uint8_t> VmAssembler::code() const {
    // Patches a copy, so the assembler can go on adding code and be asked again. An offset is cut
    // to the operand's width: in a 2-byte operand, 0x10004 becomes 04 00.
    std::vector<std::uint8_t> out = bytes_;
    for (const Fixup& f : fixups_) {
        const std::uint32_t target = offset_of(f.label);
        for (std::size_t i = 0; i < f.width; ++i) out[f.position + i] = std::uint8_t(target >> (8 * i));
    }
    return out;
}

vm::CompiledMethod make_method(const std::string& qualified_name, std::vector<std::uint8_t> code,
                               std::uint32_t frame_size, bool is_function) {
    vm::CompiledMethod m;
    const auto colon = qualified_name.find(':');
    // "B1:Handler(int)" gives the name "Handler(int)"; without a colon the whole text is the name.
    m.name = colon == std::string::npos ? qualified_name : qualified_name.substr(colon + 1);
    m.qualified_name = qualified_name;
    m.code = std::move(code);
    m.is_function = is_function;
    m.is_state = !is_function;
    m.not_handler = true;
    m.frame_size = frame_size;
    m.unit_size = 4;
    return m;
}

vm::BehaviorCode& ClassBuilder::current() {
    // The first behavior is made on demand. A behavior() call on an empty builder therefore starts
    // that first one and does not leave an empty one ahead of it.
    if (cls_.behaviors.empty()) cls_.behaviors.emplace_back();
    return cls_.behaviors.back();
}

ClassBuilder& ClassBuilder::behavior() {
    cls_.behaviors.emplace_back();
    return *this;
}

ClassBuilder& ClassBuilder::method(vm::CompiledMethod m, std::optional<std::uint32_t> enclosing) {
    vm::BehaviorCode& b = current();
    b.methods.emplace_back(std::move(m));
    // methods and enclosing run in parallel and must grow together, since the same index is used
    // for both.
    b.enclosing.push_back(enclosing);
    return *this;
}

ClassBuilder& ClassBuilder::empty_slot() {
    vm::BehaviorCode& b = current();
    // Takes up a method index without a method, so the methods added after it are numbered one
    // higher.
    b.methods.emplace_back();
    b.enclosing.emplace_back();
    return *this;
}

ClassBuilder& ClassBuilder::class_entry(const std::string& name, std::int32_t value) {
    cls_.classes.push_back({name, value});
    return *this;
}

ClassBuilder& ClassBuilder::native(const std::string& class_name, const std::string& signature) {
    std::uint32_t index = 0;
    while (index < cls_.classes.size() && cls_.classes[index].name != class_name) ++index;
    // The search ends at size() when the name is absent, which is exactly the index the new entry
    // receives.
    if (index == cls_.classes.size()) cls_.classes.push_back({class_name, 0});
    cls_.natives.push_back({index, signature});
    return *this;
}

ClassBuilder& ClassBuilder::member_size(std::uint32_t bytes) {
    cls_.member_size = bytes;
    return *this;
}

namespace {

void put_text(qb::ContentsWriter& w, const std::string& text) {
    // The length includes the closing zero: "Test" is written as 5 and then five bytes.
    w.u32(std::uint32_t(text.size() + 1));
    w.data.insert(w.data.end(), text.begin(), text.end());
    w.data.push_back(0);
}

}  // namespace

std::vector<std::uint8_t> class_header(std::uint8_t chunk_id, const std::string& name, const std::string& secondary,
                                       const std::optional<std::vector<std::string>>& method_names) {
    qb::ContentsWriter w;
    const std::uint64_t head = w.begin_chunk(chunk_id);
    if (chunk_id >= 2) put_text(w, name);
    if (chunk_id >= 3) {
        put_text(w, secondary);
        // No list and an empty list differ: the first writes the flag 0 and nothing more, the
        // second the flag 1 and a count of 0.
        w.data.push_back(method_names ? 1 : 0);
        if (method_names) {
            w.squeezed(std::uint32_t(method_names->size()));
            for (const std::string& n : *method_names) put_text(w, n);
        }
    }
    w.end_chunk(head);
    return w.data;
}

}  // namespace testkit
