/*
 * Turns in-memory descriptions of scripts and classes into the chunked bytes the script compiler
 * reads, and hangs those bytes on objects of an ObjectsBuilder. PCodeBuilder gathers elements in
 * call order and writes nothing until bytes() runs, when the version decides which sections
 * appear. The put_ helpers append to one ContentsWriter, and each begin_chunk is paired with an
 * end_chunk after the last field. Links and class headers are serialized the same way, while
 * native declarations go through vm::VMClass and end up as an extended-data payload.
 */
#include "authoring/script/pcode_builder.h"

#include <utility>

#include "vm/vmcode.h"

namespace authoring {

namespace {

// Texts of the stored data: length plus one, the bytes, one zero byte.
void put_text(qb::ContentsWriter& w, std::string_view text) {
    // The length counts the closing zero, so "Main" is stored as 5, four letters and a zero, and
    // an empty text as 1 and a zero.
    w.u32(std::uint32_t(text.size() + 1));
    w.data.insert(w.data.end(), text.begin(), text.end());
    w.data.push_back(0);
}

void put_bytes(qb::ContentsWriter& w, qb::ByteView bytes) { w.data.insert(w.data.end(), bytes.begin(), bytes.end()); }

// Used for the import element and for list elements of any kind but 1. The tail is written even
// for chunk id 0, which leaves out name and text.
void put_source_element(qb::ContentsWriter& w, const PCodeItem& item) {
    const auto at = w.begin_chunk(item.chunk_id);
    if (item.chunk_id != 0) {
        put_text(w, item.name);
        put_text(w, item.text);
    }
    put_bytes(w, item.tail);
    w.end_chunk(at);
}

void put_method(qb::ContentsWriter& w, const PCodeItem& item) {
    const auto at = w.begin_chunk(item.chunk_id);
    if (item.chunk_id >= 9) w.u32(item.mode);
    put_text(w, item.name);
    put_text(w, item.text);
    if (item.export_byte) w.data.push_back(*item.export_byte);
    // The two bytes are told apart by position alone. A disable byte without an export byte would
    // land in the export byte's place, so it is dropped when export_byte is unset.
    if (item.export_byte && item.disable_byte) w.data.push_back(*item.disable_byte);
    put_bytes(w, item.tail);
    w.end_chunk(at);
}

// The id picks the layout: 0 stores the name alone, 1 adds the text, 2 a count and the lines, 3
// and above also a running number from 0 before each line. Lines set under id 1, or a text under
// id 2, are not written.
void put_globals(qb::ContentsWriter& w, const PCodeGlobals& globals) {
    const auto at = w.begin_chunk(globals.chunk_id);
    put_text(w, globals.name);
    if (globals.chunk_id == 1) put_text(w, globals.text);
    if (globals.chunk_id >= 2) {
        w.u32(std::uint32_t(globals.lines.size()));
        std::uint32_t n = 0;
        for (const auto& line : globals.lines) {
            if (globals.chunk_id >= 3) w.u32(n++);  // a number the reader skips
            put_text(w, line);
        }
    }
    put_bytes(w, globals.tail);
    w.end_chunk(at);
}

}  // namespace

// ---- p-code ------------------------------------------------------------------

PCodeItem pcode_item(std::uint32_t kind, std::uint8_t chunk_id, std::string_view name, std::string_view text,
                     std::int32_t parent) {
    PCodeItem item;
    item.kind = kind;
    item.chunk_id = chunk_id;
    item.name = name;
    item.text = text;
    item.parent = parent;
    return item;
}

PCodeBuilder::PCodeBuilder(std::string_view behavior_name) : name_(behavior_name) {}

PCodeBuilder& PCodeBuilder::version(std::uint8_t v) {
    version_ = v;
    return *this;
}

// The name is set here only, so a p-code of version 3 or above without this call still carries an
// import chunk, with empty name and text.
PCodeBuilder& PCodeBuilder::import(std::string_view text) {
    import_.name = "Import";
    import_.text = text;
    return *this;
}

PCodeBuilder& PCodeBuilder::globals(const std::vector<std::string>& lines) {
    globals_.lines = lines;
    return *this;
}

PCodeBuilder& PCodeBuilder::members(std::string_view text) {
    members_.text = text;
    return *this;
}

// Mode stays at its default 0, which marks a state; the default export byte 1 is stored with it.
int PCodeBuilder::state(std::string_view name, std::string_view text, int parent) {
    return add(pcode_item(1, 9, name, text, parent));
}

int PCodeBuilder::function(std::string_view name, std::string_view text, int parent, bool exported) {
    PCodeItem item = pcode_item(1, 9, name, text, parent);
    item.mode = 1;
    // The stored flag is inverted: 0 means exported, 1 means not.
    item.export_byte = std::uint8_t(exported ? 0 : 1);
    return add(std::move(item));
}

int PCodeBuilder::include(std::string_view name, std::string_view text, int parent) {
    return add(pcode_item(2, 1, name, text, parent));
}

int PCodeBuilder::class_element(std::string_view name, std::string_view text, int parent) {
    return add(pcode_item(3, 1, name, text, parent));
}

// The index returned is what later calls pass as parent. Parents are not checked here, so bad ones
// can be stored on purpose. Growing the vector may move the elements, so a reference from item()
// must not be kept across an add.
int PCodeBuilder::add(PCodeItem item) {
    items_.push_back(std::move(item));
    return int(items_.size() - 1);
}

PCodeBuilder& PCodeBuilder::stored_count(std::int32_t count) {
    stored_count_ = count;
    return *this;
}

PCodeBuilder& PCodeBuilder::tail(qb::ByteView bytes) {
    tail_.assign(bytes.begin(), bytes.end());
    return *this;
}

// Version 1 stores just the name and the tail, 2 adds the element list, 3 and above the import
// chunk before it, and exactly 5 also the globals and members between the two. The builder is left
// unchanged, so it can be extended and written again.
Bytes PCodeBuilder::bytes() const {
    qb::ContentsWriter w;
    const auto at = w.begin_chunk(version_);
    put_text(w, name_);
    if (version_ >= 2) {
        if (version_ >= 3) put_source_element(w, import_);
        if (version_ == 5) {
            put_globals(w, globals_);
            put_method(w, members_);
        }
        w.u32(std::uint32_t(stored_count_.value_or(std::int32_t(items_.size()))));
        for (const auto& item : items_) {
            w.u32(item.kind);
            if (item.kind == 1)
                put_method(w, item);
            else
                put_source_element(w, item);
        }
        // Parents follow as a separate run after all the elements, in the same order. No parent,
        // -1, is stored as 0xFFFFFFFF.
        for (const auto& item : items_) w.u32(std::uint32_t(item.parent));
    }
    put_bytes(w, tail_);
    w.end_chunk(at);
    return std::move(w.data);
}

// ---- behavior and class objects --------------------------------------------------

Bytes BehaviorLinks::bytes() const {
    // The nested chunks are built from the inside out, because chunk() wraps a finished run of
    // bytes. An empty slot takes one byte, 0; a filled one takes 1 and then the reference's bytes.
    qb::ContentsWriter slots;
    for (const auto& slot : globals) {
        slots.data.push_back(slot ? 1 : 0);
        if (slot) put_bytes(slots, slot->bytes);
    }
    qb::ContentsWriter inner;
    put_bytes(inner, chunk(slot_chunk_id, slots.data));
    Bytes ref_list = ref_run(refs, terminate_refs);
    ref_list.insert(ref_list.end(), refs_tail.begin(), refs_tail.end());
    put_bytes(inner, chunk(1, ref_list));

    qb::ContentsWriter out;
    put_bytes(out, chunk(1, {}));
    put_bytes(out, chunk(2, inner.data));
    return std::move(out.data);
}

ObjectsBuilder::Object add_behavior(ObjectsBuilder& b, std::string_view name, const PCodeBuilder& pcode,
                                    const BehaviorLinks& links) {
    auto object = b.add(name, "Behavior");
    object.contents(pcode.bytes()).links(links.bytes());
    return object;
}

// An unset method_names writes flag 0 and no list, whereas a set but empty one writes flag 1 and a
// count of 0. The count is written by squeezed(), not as a plain u32 like the counts in p-code.
Bytes ClassHeader::bytes() const {
    qb::ContentsWriter w;
    const auto at = w.begin_chunk(version);
    if (version >= 2) put_text(w, name);
    if (version >= 3) {
        put_text(w, class_path);
        w.data.push_back(method_names ? 1 : 0);
        if (method_names) {
            w.squeezed(std::uint32_t(method_names->size()));
            for (const auto& method : *method_names) put_text(w, method);
        }
    }
    w.end_chunk(at);
    return std::move(w.data);
}

Bytes class_links(const std::vector<Ref>& behaviors, std::uint8_t id, bool terminate) {
    Bytes out = chunk(1, {});
    const Bytes list = link_chunk(id, behaviors, terminate);
    out.insert(out.end(), list.begin(), list.end());
    return out;
}

ObjectsBuilder::Object add_class(ObjectsBuilder& b, std::string_view name, std::string_view class_path,
                                 const std::vector<Ref>& behaviors) {
    auto object = b.add(name, "Class");
    ClassHeader header;
    header.name = name;
    header.class_path = class_path;
    object.contents(header.bytes()).links(class_links(behaviors));
    return object;
}

// ---- native class declarations ---------------------------------------------------

Bytes vmc2_payload(const NativeDeclarations& declarations, std::uint8_t chunk_id) {
    // Class entries keep their order, since each native names its class by index into that table.
    vm::VMClass declared;
    for (const auto& entry : declarations.classes) declared.classes.push_back({entry.name, entry.value});
    for (const auto& import : declarations.natives)
        declared.natives.push_back({import.class_index, import.signature});
    declared.behaviors.resize(declarations.behavior_count);
    Bytes payload = declared.write();
    payload[0] = chunk_id;  // the payload is one chunk; its id is the version
    return payload;
}

// The other overload first gives the object empty links, which are then replaced. With a
// behavior_count of 2, the links list two none references to match the payload's two records.
ObjectsBuilder::Object add_native_class(ObjectsBuilder& b, std::string_view name,
                                        const NativeDeclarations& declarations) {
    auto object = add_native_class(b, name, vmc2_payload(declarations));
    // The payload holds one behavior record per behavior reference of the links.
    object.model().links = class_links(std::vector<Ref>(declarations.behavior_count, Ref::none()));
    return object;
}

ObjectsBuilder::Object add_native_class(ObjectsBuilder& b, std::string_view name, qb::ByteView payload) {
    auto object = b.add(name, "Class");
    ClassHeader header;
    header.name = name;
    // The explicit length 5 keeps the zero byte as part of the entry's name; a view made from the
    // bare literal would stop after four characters.
    object.contents(header.bytes())
        .links(class_links({}))
        .ex(std::string_view("VMC2\0", 5), 0, payload);
    return object;
}

}  // namespace authoring
