// The compiled-class payload "VMC2": one chunk of type 13 holding the tables
// of a VMClass, its behavior records (each method in a sized record of its
// own) and its final instances. What the reader cannot interpret (a final
// instance of a class whose stored size it does not know, and everything
// after it) is kept as raw bytes, so a payload written by write() reads and
// writes back unchanged.
#include <limits>
#include <string>

#include "data/contents.h"
#include "vm/vmcode.h"

namespace vm {

namespace {

constexpr std::uint8_t kPayloadChunk = 13;

// The fewest bytes that one entry of each list takes in the payload. A count
// is checked against the bytes that remain before it sizes a list, so a
// hostile count fails at once instead of asking for gigabytes.
constexpr std::uint64_t kClassEntryBytes = 5;     // text (u32 length) and a squeezed value
constexpr std::uint64_t kNativeBytes = 5;         // squeezed class index and a text
constexpr std::uint64_t kInstanceSlotBytes = 7;   // squeezed, u32, flag, squeezed
constexpr std::uint64_t kMethodSlotBytes = 2;     // size head and the present flag
constexpr std::uint64_t kBehaviorBytes = 4;       // size head and three squeezed counts
constexpr std::uint64_t kInterfaceBytes = 9;      // u32, u32, flag
constexpr std::uint64_t kReplicatedBytes = 3;     // three squeezed values
constexpr std::uint64_t kGlobalRefBytes = 8;      // u32 kind and a text
constexpr std::uint64_t kBehaviorMemberBytes = 8;  // two u32

// The final-instance classes whose stored data the reader can measure.
enum class FinalData { fixed, squeezed_length, u32_length, unknown };
struct FinalClass {
    std::string_view name;
    FinalData kind;
    std::uint32_t size;  // of fixed data
};
constexpr FinalClass kFinalClasses[] = {
    {"CObject::CColorRGBA", FinalData::fixed, 16},
    {"CObject::CVector", FinalData::fixed, 12},
    {"CObject::CCoordinateSystem", FinalData::fixed, 36},
    {"CObject::CGUID", FinalData::fixed, 16},
    {"CObject::CText", FinalData::squeezed_length, 0},
    {"CGenericEvent::CNamedHandle", FinalData::u32_length, 0},
};

class Reader {
public:
    Reader(std::span<const std::uint8_t> payload) : in_{qb::Bytes(payload.begin(), payload.end()), 0} {}

    qb::Contents& in() { return in_; }

    // n entries of at least each_bytes bytes must fit in what remains.
    std::size_t count(std::uint64_t n, std::uint64_t each_bytes) {
        if (n > in_.remaining() / each_bytes) {
            const std::uint64_t need = n > std::numeric_limits<std::uint64_t>::max() / each_bytes
                                           ? std::numeric_limits<std::uint64_t>::max()
                                           : n * each_bytes;
            throw qb::FormatError(qb::read_message(need, in_.pos, in_.size()));
        }
        return std::size_t(n);
    }

    // The format's text: a block whose trailing zero bytes are dropped.
    std::string text() {
        const qb::Bytes bytes = in_.block();
        std::size_t n = bytes.size();
        while (n > 0 && bytes[n - 1] == 0) --n;
        return std::string(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
    }

    bool flag() { return in_.u8() != 0; }

    // A record's fields must lie within the size its head gives: a record
    // that reads on past its end would let the next record read the same
    // bytes again, and a run of such records would read the payload over
    // and over.
    void end_record(std::uint64_t end) {
        if (in_.pos > end)
            throw qb::FormatError("VMC2: record runs past its end at " + std::to_string(end));
        in_.seek(end);
    }

private:
    qb::Contents in_;
};

ClassInstance read_instance(Reader& r) {
    qb::Contents& in = r.in();
    ClassInstance slot;
    slot.class_index = in.squeezed();
    slot.offset = in.u32();
    slot.borrowed = r.flag();
    slot.element_size = std::int32_t(in.squeezed());
    if (slot.element_size != 0 && r.flag()) slot.extra = in.squeezed();
    return slot;
}

std::vector<ClassInstance> read_instances(Reader& r) {
    std::vector<ClassInstance> slots(r.count(r.in().squeezed(), kInstanceSlotBytes));
    for (ClassInstance& slot : slots) slot = read_instance(r);
    return slots;
}

std::vector<CompiledMethod::Replicated> read_replicated(Reader& r) {
    qb::Contents& in = r.in();
    std::vector<CompiledMethod::Replicated> list(r.count(in.squeezed(), kReplicatedBytes));
    for (CompiledMethod::Replicated& e : list) {
        e.kind = in.squeezed();
        e.offset = in.squeezed();
        e.value = in.squeezed();
    }
    return list;
}

CompiledMethod read_method(Reader& r) {
    qb::Contents& in = r.in();
    CompiledMethod m;
    m.name = r.text();
    m.code = in.block();
    m.is_function = r.flag();
    m.not_handler = r.flag();
    m.is_handler = r.flag();
    m.is_state = r.flag();
    if (m.is_handler) m.event = in.squeezed();
    if (m.is_state) {
        m.event_table.resize(r.count(in.squeezed(), 1));
        for (std::uint32_t& index : m.event_table) index = in.squeezed();
    }
    m.instances = read_instances(r);
    m.interfaces.resize(r.count(in.u32(), kInterfaceBytes));
    for (CompiledMethod::InterfaceSlot& slot : m.interfaces) {
        slot.offset = in.u32();
        slot.behavior = in.u32();
        slot.flag = in.u8();
    }
    m.frame_size = in.squeezed();
    m.instance_count = in.squeezed();
    m.param_size = in.squeezed();
    m.result_size = in.squeezed();
    m.unit_size = in.squeezed();
    m.qualified_name = r.text();
    m.parent_method = in.u32();
    m.replicated = read_replicated(r);
    return m;
}

std::optional<CompiledMethod> read_method_slot(Reader& r) {
    const std::uint64_t end = qb::begin_sized(r.in());
    std::optional<CompiledMethod> m;
    // Bytes after an empty slot's flag or after a method's fields are skipped.
    if (r.flag()) m = read_method(r);
    r.end_record(end);
    return m;
}

BehaviorCode read_behavior(Reader& r) {
    qb::Contents& in = r.in();
    const std::uint64_t end = qb::begin_sized(in);
    BehaviorCode b;
    b.instances = read_instances(r);
    b.methods.resize(r.count(in.squeezed(), kMethodSlotBytes));
    for (std::optional<CompiledMethod>& m : b.methods) m = read_method_slot(r);
    b.enclosing.resize(b.methods.size());
    for (std::optional<std::uint32_t>& link : b.enclosing)
        if (r.flag()) link = in.squeezed();
    b.replicated = read_replicated(r);
    r.end_record(end);
    return b;
}

FinalData final_data_of(const std::string& name, std::uint32_t& size) {
    for (const FinalClass& c : kFinalClasses) {
        if (c.name != name) continue;
        size = c.size;
        return c.kind;
    }
    return FinalData::unknown;
}

// Reads final instances until the count is reached, the payload ends, or an
// instance of a class whose data size is unknown; returns false in the last
// case, having noted where it stopped.
bool read_finals(Reader& r, VMClass& cls) {
    qb::Contents& in = r.in();
    const std::uint32_t declared = in.u32();
    // Not checked against the bytes: a count larger than the instances present
    // is no failure when the payload ends there. Each instance takes at least
    // its class index, so the loop ends with the bytes.
    for (std::uint32_t i = 0; i < declared && in.remaining() > 0; ++i) {
        const std::uint64_t start = in.pos;
        const std::uint32_t class_index = in.squeezed();
        const std::string* name = class_index < cls.classes.size() ? &cls.classes[class_index].name : nullptr;
        std::uint32_t size = 0;
        const FinalData kind = name && !name->empty() ? final_data_of(*name, size) : FinalData::unknown;
        if (kind == FinalData::unknown) {
            cls.stop_class = name && !name->empty() ? *name : "#" + std::to_string(class_index);
            cls.unread_final_count = declared;
            in.seek(start);
            return false;
        }
        const std::uint64_t data_start = in.pos;
        if (kind == FinalData::squeezed_length) size = in.squeezed();
        if (kind == FinalData::u32_length) size = in.u32();
        in.skip(size);
        cls.finals.push_back({class_index, qb::Bytes(in.data.begin() + std::ptrdiff_t(data_start),
                                                     in.data.begin() + std::ptrdiff_t(in.pos))});
    }
    return true;
}

// --- writing ---

void put_text(qb::ContentsWriter& w, const std::string& text) {
    w.u32(std::uint32_t(text.size() + 1));
    w.data.insert(w.data.end(), text.begin(), text.end());
    w.data.push_back(0);
}

void put_flag(qb::ContentsWriter& w, bool set) { w.data.push_back(set ? 1 : 0); }

void put_instances(qb::ContentsWriter& w, const std::vector<ClassInstance>& slots) {
    w.squeezed(std::uint32_t(slots.size()));
    for (const ClassInstance& slot : slots) {
        w.squeezed(slot.class_index);
        w.u32(slot.offset);
        put_flag(w, slot.borrowed);
        w.squeezed(std::uint32_t(slot.element_size));
        if (slot.element_size == 0) continue;
        put_flag(w, slot.extra.has_value());
        if (slot.extra) w.squeezed(*slot.extra);
    }
}

void put_replicated(qb::ContentsWriter& w, const std::vector<CompiledMethod::Replicated>& list) {
    w.squeezed(std::uint32_t(list.size()));
    for (const CompiledMethod::Replicated& e : list) {
        w.squeezed(e.kind);
        w.squeezed(e.offset);
        w.squeezed(e.value);
    }
}

void put_method(qb::ContentsWriter& w, const CompiledMethod& m) {
    put_text(w, m.name);
    w.block(m.code);
    put_flag(w, m.is_function);
    put_flag(w, m.not_handler);
    put_flag(w, m.is_handler);
    put_flag(w, m.is_state);
    if (m.is_handler) w.squeezed(m.event.value_or(0));
    if (m.is_state) {
        w.squeezed(std::uint32_t(m.event_table.size()));
        for (std::uint32_t index : m.event_table) w.squeezed(index);
    }
    put_instances(w, m.instances);
    w.u32(std::uint32_t(m.interfaces.size()));
    for (const CompiledMethod::InterfaceSlot& slot : m.interfaces) {
        w.u32(slot.offset);
        w.u32(slot.behavior);
        w.data.push_back(slot.flag);
    }
    for (std::uint32_t v : {m.frame_size, m.instance_count, m.param_size, m.result_size, m.unit_size}) w.squeezed(v);
    put_text(w, m.qualified_name);
    w.u32(m.parent_method);
    put_replicated(w, m.replicated);
}

void put_behavior(qb::ContentsWriter& w, const BehaviorCode& b) {
    const std::uint64_t record = w.data.size();
    put_instances(w, b.instances);
    w.squeezed(std::uint32_t(b.methods.size()));
    for (const std::optional<CompiledMethod>& m : b.methods) {
        const std::uint64_t slot = w.data.size();
        put_flag(w, m.has_value());
        if (m) put_method(w, *m);
        w.end_chunk(slot);
    }
    // An enclosing list shorter than the methods counts its missing entries as empty.
    for (std::size_t j = 0; j < b.methods.size(); ++j) {
        const bool present = j < b.enclosing.size() && b.enclosing[j].has_value();
        put_flag(w, present);
        if (present) w.squeezed(*b.enclosing[j]);
    }
    put_replicated(w, b.replicated);
    w.end_chunk(record);
}

}  // namespace

VMClass VMClass::parse(std::span<const std::uint8_t> payload, std::uint64_t behavior_count) {
    Reader r(payload);
    qb::Contents& in = r.in();
    // The chunk's size is not used: the class reads on to the payload's end.
    const qb::ChunkHead head = qb::begin_chunk(in);
    if (head.id != kPayloadChunk) throw qb::FormatError("VMC2: unsupported version " + std::to_string(head.id));

    VMClass cls;
    cls.change_information = in.block();
    cls.classes.resize(r.count(in.u32(), kClassEntryBytes));
    for (ClassEntry& c : cls.classes) {
        c.name = r.text();
        c.value = std::int32_t(in.squeezed());
    }
    cls.natives.resize(r.count(in.u32(), kNativeBytes));
    for (NativeImport& n : cls.natives) {
        n.class_index = in.squeezed();
        n.signature = r.text();
    }
    cls.instance_classes.resize(r.count(in.u32(), 1));
    for (std::uint32_t& c : cls.instance_classes) c = in.squeezed();
    cls.behaviors.resize(r.count(behavior_count, kBehaviorBytes));
    for (BehaviorCode& b : cls.behaviors) b = read_behavior(r);
    cls.global_refs.resize(r.count(in.u32(), kGlobalRefBytes));
    for (GlobalRef& g : cls.global_refs) {
        g.kind = in.u32();
        g.name = r.text();
    }

    bool stopped = false;
    if (in.remaining() >= 4) {
        cls.behavior_members.resize(r.count(in.u32(), kBehaviorMemberBytes));
        for (BehaviorMember& m : cls.behavior_members) {
            m.offset = in.u32();
            m.behavior = in.u32();
        }
    }
    if (in.remaining() >= 4) stopped = !read_finals(r, cls);
    if (!stopped && in.remaining() >= 1) cls.member_size = in.squeezed();
    cls.trailing.assign(in.data.begin() + std::ptrdiff_t(in.pos), in.data.end());
    return cls;
}

std::vector<std::uint8_t> VMClass::write() const {
    qb::ContentsWriter w;
    const std::uint64_t chunk = w.begin_chunk(kPayloadChunk);
    w.block(change_information);
    w.u32(std::uint32_t(classes.size()));
    for (const ClassEntry& c : classes) {
        put_text(w, c.name);
        w.squeezed(std::uint32_t(c.value));
    }
    w.u32(std::uint32_t(natives.size()));
    for (const NativeImport& n : natives) {
        w.squeezed(n.class_index);
        put_text(w, n.signature);
    }
    w.u32(std::uint32_t(instance_classes.size()));
    for (std::uint32_t c : instance_classes) w.squeezed(c);
    for (const BehaviorCode& b : behaviors) put_behavior(w, b);
    w.u32(std::uint32_t(global_refs.size()));
    for (const GlobalRef& g : global_refs) {
        w.u32(g.kind);
        put_text(w, g.name);
    }
    w.u32(std::uint32_t(behavior_members.size()));
    for (const BehaviorMember& m : behavior_members) {
        w.u32(m.offset);
        w.u32(m.behavior);
    }
    // A class read up to an unknown final instance keeps the declared count;
    // the instances it did not read are in the trailing bytes.
    w.u32(unread_final_count.value_or(std::uint32_t(finals.size())));
    for (const FinalInstance& f : finals) {
        w.squeezed(f.class_index);
        w.data.insert(w.data.end(), f.data.begin(), f.data.end());
    }
    if (member_size) w.squeezed(*member_size);
    w.data.insert(w.data.end(), trailing.begin(), trailing.end());
    w.end_chunk(chunk);
    return std::move(w.data);
}

std::vector<qb::Reference> class_behavior_refs(std::span<const std::uint8_t> links) {
    qb::Contents in{qb::Bytes(links.begin(), links.end()), 0};
    in.seek(qb::begin_chunk(in).end);
    const qb::ChunkHead list = qb::begin_chunk(in);
    std::vector<qb::Reference> refs;
    if (list.id != 2) return refs;
    // Every entry takes at least its presence byte, so the walk ends with the chunk.
    while (in.pos < list.end) {
        if (in.u8() == 0) break;
        refs.push_back(qb::Reference::read(in));
    }
    return refs;
}

}  // namespace vm
