#pragma once
// Objects files made through the exact model and its writer
// (data/objects_model.h), and encoders for what the engine reads inside them
// but never writes: references, children and link chunks. The sample game's
// data and every test's are made with it.
//
//   authoring::ObjectsBuilder b;
//   auto hull = b.add("Hull", "Mesh\\Standard").contents(mesh).ex("ObjExtCon", 0, extra);
//   b.add("Ship", "Actor").children({hull}).link_chunk(2, {authoring::Ref::local(hull.index())});
//   qb::ObjectsFile file = b.open();   // or b.bytes()
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "data/contents.h"
#include "data/objects_file.h"
#include "data/objects_model.h"

namespace authoring {

using Bytes = std::vector<std::uint8_t>;

// A deterministic GUID: the marker "tarnek-test\0" in bytes 0 to 11 and n
// big-endian in bytes 12 to 15, so GUIDs order as their numbers do and
// str() ends in n's hex digits.
qb::Guid guid(std::uint32_t n);
qbo::Guid to_model(const qb::Guid& g);

// One stored reference (as qb::Reference::read takes it) in a chosen form.
struct Ref {
    Bytes bytes;  // kind byte, then the index if the form has one

    static Ref none();                    // kind 0
    static Ref empty_kind(std::uint8_t kind);  // kinds 5 to 49: one byte, no reference
    static Ref local(std::uint32_t index);     // shortest form: 50 + index up to 205, else kind 1
    static Ref local16(std::uint16_t index);   // kind 1 and a u16
    static Ref pool(std::uint32_t index);      // shortest of kinds 2 (u8), 3 (u16), 4 (u32)
    static Ref pool8(std::uint8_t index);
    static Ref pool16(std::uint16_t index);
    static Ref pool32(std::uint32_t index);
};

// Presence byte 1 and the reference, per entry; `terminate` adds the
// presence byte 0 that ends a run before its chunk does.
Bytes ref_run(const std::vector<Ref>& refs, bool terminate = false);
// A chunk (id, one- or five-byte size, body) made with qb::ContentsWriter.
Bytes chunk(std::uint8_t id, qb::ByteView body);
// The same in place: a chunk of w around what body() writes to w.
template <class Body>
void write_chunk(qb::ContentsWriter& w, std::uint8_t id, Body&& body) {
    const auto at = w.begin_chunk(id);
    body();
    w.end_chunk(at);
}
inline void append(Bytes& out, qb::ByteView more) { out.insert(out.end(), more.begin(), more.end()); }
// Children bytes: a chunk (id 1 unless told otherwise) around a run of references.
Bytes children_chunk(const std::vector<std::uint32_t>& local_indices);
Bytes children_chunk(const std::vector<Ref>& refs, std::uint8_t id = 1);
// One chunk of links bytes: a run of references in a chunk of the given id.
Bytes link_chunk(std::uint8_t id, const std::vector<Ref>& refs, bool terminate = false);

class ObjectsBuilder {
public:
    // A handle to one object of the builder; every setter returns the handle.
    class Object {
    public:
        std::uint32_t index() const { return index_; }
        qb::Guid guid() const;
        qbo::Object& model() const;  // for anything the setters do not cover

        Object& name(std::string_view name);  // stored with one final NUL, like the game's
        Object& class_path(std::string_view class_path);
        Object& guid(const qb::Guid& g);
        Object& contents(qb::ByteView bytes);
        Object& text(std::string_view text);  // contents from characters
        // Raw links bytes, appended; link_chunk appends one chunk of references.
        Object& links(qb::ByteView bytes);
        Object& link_chunk(std::uint8_t id, const std::vector<Ref>& refs);
        // Children bytes: replaced by a chunk of local references, or raw.
        Object& children(std::initializer_list<Object> children);
        Object& children(const std::vector<std::uint32_t>& local_indices);
        Object& child_refs(const std::vector<Ref>& refs, std::uint8_t id = 1);
        Object& children_bytes(qb::ByteView bytes);
        // An extended-data entry, appended. The name is stored as given: pass
        // std::string_view("VMC2\0", 5) for a name with its NUL.
        Object& ex(std::string_view name, std::uint8_t kind, qb::ByteView payload);
        // Packed contents: the writer stores the contents with method 0.
        Object& packed();
        // Packed contents given verbatim (any method), written unchecked.
        Object& packed_stream(qb::ByteView stored);
        Object& flags(std::uint32_t flags);  // the whole flags word
        Object& flag(std::uint8_t flag);
        Object& stamp(std::uint32_t stamp);
        Object& info_version(std::uint8_t version);  // 1 to 4 (the writer takes any)
        Object& wide_size();      // the record's size field in five bytes
        Object& wide_ext_size();  // the extension's size field in five bytes
        Object& info_tail(qb::ByteView bytes);
        Object& ext_tail(qb::ByteView bytes);

    private:
        friend class ObjectsBuilder;
        Object(ObjectsBuilder* builder, std::uint32_t index) : builder_(builder), index_(index) {}
        qbo::Info& info() const { return model().info; }

        ObjectsBuilder* builder_;
        std::uint32_t index_;
    };

    // Objects added without a GUID get guid(guid_base + index); give each
    // file of one world its own base. Copying a builder copies its model;
    // handles keep pointing at the builder that made them.
    explicit ObjectsBuilder(std::uint32_t guid_base = 0x10000);

    // A version-4 object with the given name and class, no contents, and a
    // default GUID. Adding objects never invalidates handles.
    Object add(std::string_view name, std::string_view class_path);
    Object object(std::uint32_t index) { return Object(this, index); }
    std::uint32_t size() const { return std::uint32_t(file_.objects.size()); }

    // The GUID pool: adds a GUID (or finds it) and returns its index.
    std::uint32_t pool(const qb::Guid& g);

    ObjectsBuilder& agent(std::string_view name);  // the transfer agent's name
    ObjectsBuilder& file_guid(const qb::Guid& g);  // the transfer agent's GUID
    qbo::Info& agent_info() { return file_.agent; }
    ObjectsBuilder& signature_without_nul();
    ObjectsBuilder& wide_header_size();
    ObjectsBuilder& wide_contents_size();
    ObjectsBuilder& contents_version(std::uint8_t version);
    ObjectsBuilder& pool_flag(std::uint8_t flag);
    ObjectsBuilder& contents_tail(qb::ByteView bytes);
    ObjectsBuilder& header_tail(qb::ByteView bytes);
    ObjectsBuilder& trailing(qb::ByteView bytes);

    qbo::File& model() { return file_; }
    const qbo::File& model() const { return file_; }
    Bytes bytes() const { return file_.write(); }
    qb::ObjectsFile open() const { return qb::ObjectsFile(bytes()); }

private:
    qbo::File file_;
    std::uint32_t guid_base_;
};

}  // namespace authoring
