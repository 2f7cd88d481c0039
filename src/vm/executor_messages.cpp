// Script messages: the variable-parameter lists that message instructions
// build, their formatting into one text, the master trace, and the text
// comparison. The interpreter loop calls these between storing and
// reloading its registers.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/byte_order.h"
#include "vm/executor.h"

namespace vm {

namespace {

template <class... Args>
void append_number(std::string& out, const char* format, Args... args) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, format, args...);
    if (n > 0) out.append(text, std::size_t(n) < sizeof text ? std::size_t(n) : sizeof text - 1);
}

// The text at a script address, up to its first zero byte. The high-water
// mark ends it too: nothing above it has been handed out (and it reads as
// zeros), so no text is read past it. At most `most` bytes are appended.
void append_text(std::string& out, const Memory& memory, std::uint32_t address, std::size_t most) {
    if (address == 0) return;
    const std::uint8_t* text = memory.read(address, 1);
    const std::size_t room = std::min<std::size_t>(memory.top() - address, most);
    const void* zero = std::memchr(text, 0, room);
    const std::size_t n = zero ? std::size_t(static_cast<const std::uint8_t*>(zero) - text) : room;
    out.append(reinterpret_cast<const char*>(text), n);
}

[[noreturn]] void too_many_parameters(const ScriptMethod* m) {
    throw VMError("vm: too many message parameters in " + (m ? m->name() : std::string("?")));
}

}  // namespace

std::string Executor::format_varparams() const {
    std::string out;
    const std::uint64_t end = varparam_end < varparams.size() ? varparam_end : varparams.size();
    for (std::uint64_t i = varparam_first; i < end; ++i) {
        const VarParam& p = varparams[i];
        const std::uint32_t len = p.type == 3 ? 1 : p.type == 5 ? 2 : 4;
        // The slot lies in the stack block, like every frame slot the
        // interpreter reads.
        const std::int64_t offset = std::int64_t(frame_base) + p.slot;
        const std::uint32_t address = stack + frame_base + std::uint32_t(p.slot);
        if (offset < 0 || std::uint64_t(offset) + len > stack_size) Memory::bad_address(address);
        const std::uint8_t* value = memory.read(address, len);
        if (out.size() >= kMaxMessageBytes) {
            // Full: the rest is only tested, as it would be read.
            if (p.type == 1)
                if (const std::uint32_t text = qb::load_le<std::uint32_t>(value); text != 0) memory.read(text, 1);
            continue;
        }
        switch (p.type) {
        case 1: append_text(out, memory, qb::load_le<std::uint32_t>(value), kMaxMessageBytes - out.size()); break;
        case 3: append_number(out, "%u", unsigned(*value)); break;
        case 5: append_number(out, "%u", unsigned(qb::load_le<std::uint16_t>(value))); break;
        case 6: append_number(out, "%d", qb::load_le<std::int32_t>(value)); break;
        case 7: append_number(out, "%u", qb::load_le<std::uint32_t>(value)); break;
        case 8: append_number(out, "%f", double(qb::load_le<float>(value))); break;
        case 9: out += qb::load_le<std::uint32_t>(value) != 0 ? "true" : "false"; break;
        default: append_number(out, "<t%d:%d>", int(p.type), qb::load_le<std::int32_t>(value)); break;
        }
    }
    if (out.size() > kMaxMessageBytes) out.resize(kMaxMessageBytes);
    return out;
}

std::size_t Executor::open_varparams(std::uint16_t n) {
    const std::size_t before = varparams.size();
    if (varparam_marks.empty()) {
        // A new outermost list: the records of earlier lists are given up.
        varparam_marks.push_back(0);
        varparams.resize(n);
        return n > before ? n - before : 0;
    }
    if (varparam_marks.size() >= kMaxVarParamLists || varparams.size() + n > kMaxVarParams)
        too_many_parameters(method);
    varparam_marks.push_back(std::int32_t(varparams.size()));
    varparams.resize(varparams.size() + n);
    return n;
}

std::size_t Executor::describe_varparam(std::uint16_t index, std::int32_t slot, std::int8_t type, std::uint32_t extra) {
    const std::uint64_t mark = varparam_marks.empty() ? 0 : std::uint32_t(varparam_marks.back());
    const std::uint64_t position = mark + index;
    if (position >= kMaxVarParams) too_many_parameters(method);
    std::size_t added = 0;
    if (varparams.size() <= position) {
        added = std::size_t(position) + 1 - varparams.size();
        varparams.resize(std::size_t(position) + 1);
    }
    varparams[std::size_t(position)] = {slot, type, extra};
    return added;
}

void Executor::close_varparams() {
    if (varparam_marks.empty()) return;
    const std::int32_t mark = varparam_marks.back();
    varparam_marks.pop_back();
    varparam_first = std::uint32_t(mark);
    varparam_end = varparams.size();
}

std::uint64_t Executor::send_message(bool trace) {
    if (trace && !options.script_traces) return 0;
    const std::uint64_t end = varparam_end < varparams.size() ? varparam_end : varparams.size();
    const std::uint64_t entries = end > varparam_first ? end - varparam_first : 0;
    std::string text = format_varparams();
    if (trace) text.insert(0, "TRACE ");
    const std::size_t size = text.size();
    host.message(*this, text);
    return entries + size / kBytesPerStep;
}

bool Executor::text_equal(std::uint32_t a, std::uint32_t b, std::uint64_t& scanned) {
    scanned = 0;
    if (b != 0) memory.read(b, 1);
    if (a != 0) memory.read(a, 1);
    if (a == 0 || b == 0) return false;
    // The high-water mark ends a text like a zero byte (see append_text).
    const std::uint8_t* base = memory.base();
    const std::uint64_t top = memory.top();
    for (std::uint64_t i = 0;; ++i) {
        const std::uint8_t x = a + i < top ? base[a + i] : 0;
        const std::uint8_t y = b + i < top ? base[b + i] : 0;
        if (x != y || x == 0) {
            scanned = i;
            return x == y;
        }
    }
}

void Executor::trace_master(bool on) {
    if (!options.master_messages || !options.master_messages()) return;
    host.message(*this, std::string(on ? "master on in " : "master off in ") + method->name());
}

}  // namespace vm
