#include "vm/compiler/pcode.h"

#include <string_view>

namespace qb {

namespace {

constexpr int kMaxQualifiers = 64;

bool is_element(const PCode& pcode, std::int64_t index) {
    return index >= 0 && std::uint64_t(index) < pcode.elements.size();
}

// A block read as text. Writers pad texts with zero bytes; every trailing
// one goes, interior ones stay.
std::string block_text(Contents& in) {
    const ByteView bytes = in.bytes(in.u32());
    std::size_t length = bytes.size();
    while (length > 0 && bytes[length - 1] == 0) --length;
    return std::string(reinterpret_cast<const char*>(bytes.data()), length);
}

std::int32_t i32(Contents& in) { return static_cast<std::int32_t>(in.u32()); }

// Chunk id 0 is an element with nothing stored.
PCodeElement read_source_element(Contents& in, std::uint32_t kind) {
    PCodeElement element = PCodeElement::of_kind(kind);
    const ChunkHead head = begin_chunk(in);
    if (head.id != 0) {
        element.name = block_text(in);
        element.text = block_text(in);
    }
    in.seek(head.end);
    return element;
}

// The two flag bytes came late in the format's life: each is read only when
// the chunk still has room for it.
PCodeElement read_method(Contents& in, std::uint32_t kind) {
    PCodeElement element = PCodeElement::of_kind(kind);
    const ChunkHead head = begin_chunk(in);
    if (head.id >= 9) element.mode = in.u32();
    element.name = block_text(in);
    element.text = block_text(in);
    if (in.pos < head.end) element.exported = in.u8() == 0;
    if (in.pos < head.end) element.disabled = in.u8() != 0;
    in.seek(head.end);
    return element;
}

PCodeElement read_global(Contents& in) {
    PCodeElement element = PCodeElement::of_kind(PCodeElement::kGlobal);
    const ChunkHead head = begin_chunk(in);
    element.name = block_text(in);
    if (head.id == 1) element.text = block_text(in);
    if (head.id >= 2) {
        // Each line takes at least its length field, so a hostile count ends
        // at the data's end rather than in memory.
        const std::int32_t count = i32(in);
        for (std::int32_t i = 0; i < count; ++i) {
            if (head.id >= 3) in.u32();
            element.globals.push_back(block_text(in));
        }
    }
    in.seek(head.end);
    return element;
}

PCodeElement read_list_element(Contents& in) {
    const std::uint32_t kind = in.u32();
    switch (kind) {
    case PCodeElement::kMethod: return read_method(in, kind);
    case PCodeElement::kInclude:
    case PCodeElement::kClass: return read_source_element(in, kind);
    default: break;
    }
    throw FormatError("PCode: unknown element type " + std::to_string(std::int32_t(kind)));
}

void write_section(std::string& out, std::string_view label, const PCodeElement& element,
                   std::string_view name) {
    if (element.text.empty() && element.globals.empty()) return;
    out.append("\n// ---- ").append(label).append(" ").append(name).append("\n");
    for (const auto& line : element.globals) out.append("// global ").append(line).append("\n");
    out += element.text;
    if (!element.text.empty() && element.text.back() != '\n') out += '\n';
}

std::string_view label_of(std::uint32_t kind) {
    if (kind == PCodeElement::kMethod) return "method";
    if (kind == PCodeElement::kClass) return "class";
    return "include";
}

}  // namespace

PCode PCode::parse(Contents& in) {
    const ChunkHead head = begin_chunk(in);
    const std::uint8_t version = head.id;
    if (version < 1 || version > 5) throw FormatError("PCode: unsupported version " + std::to_string(version));

    PCode pcode;
    pcode.name = block_text(in);
    if (version >= 2) {
        if (version >= 3) pcode.import = read_source_element(in, PCodeElement::kImport);
        if (version == 5) {
            pcode.global = read_global(in);
            pcode.members = read_method(in, PCodeElement::kMembers);
        }
        // Every element takes at least its kind and a chunk head, so the
        // count is never trusted to size anything.
        const std::int32_t count = i32(in);
        for (std::int32_t i = 0; i < count; ++i) pcode.elements.push_back(read_list_element(in));
        for (auto& element : pcode.elements) element.parent = i32(in);
    }
    in.seek(head.end);
    return pcode;
}

std::string PCode::qualified_name(std::uint64_t index) const {
    const PCodeElement& element = elements.at(index);
    std::string name = element.name;
    std::int64_t parent = element.parent;
    for (int n = 0; n < kMaxQualifiers && is_element(*this, parent); ++n) {
        const PCodeElement& outer = elements[std::uint64_t(parent)];
        name = outer.name + "." + name;
        parent = outer.parent;
    }
    return name;
}

std::string PCode::text() const {
    std::string out = "// Behavior: " + name + "\n";
    write_section(out, "import", import, import.name);
    write_section(out, "global", global, global.name);
    write_section(out, "members", members, members.name);
    for (std::uint64_t i = 0; i < elements.size(); ++i) {
        const PCodeElement& element = elements[i];
        if (element.text.empty() && element.globals.empty()) continue;
        write_section(out, label_of(element.kind), element, qualified_name(i));
    }
    return out;
}

}  // namespace qb

namespace vm {

namespace {

bool is_compiled(const qb::PCodeElement& element) {
    return element.kind == qb::PCodeElement::kMethod && element.mode <= 1 && !element.disabled;
}

}  // namespace

std::vector<std::uint64_t> compiled_elements(const qb::PCode& pcode) {
    const std::uint64_t count = pcode.elements.size();
    std::vector<std::vector<std::uint64_t>> children(count);
    std::vector<std::uint64_t> roots;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::int64_t parent = pcode.elements[i].parent;
        if (qb::is_element(pcode, parent))
            children[std::uint64_t(parent)].push_back(i);
        else
            roots.push_back(i);
    }

    // An explicit stack: parent chains as long as the element list must not
    // reach the call stack. Pushed in reverse so they pop in stored order.
    std::vector<std::uint64_t> result;
    std::vector<std::uint64_t> pending(roots.rbegin(), roots.rend());
    while (!pending.empty()) {
        const std::uint64_t i = pending.back();
        pending.pop_back();
        if (!is_compiled(pcode.elements[i])) continue;
        result.push_back(i);
        pending.insert(pending.end(), children[i].rbegin(), children[i].rend());
    }
    return result;
}

}  // namespace vm
