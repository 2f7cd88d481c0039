#pragma once
// What the script compiler reads and the engine never writes: p-code chunks
// (a behavior's script as named source elements), behavior objects with the
// links that name their globals and referenced behaviors, class objects that
// list their behaviors, and "Class" objects whose "VMC2" payload declares
// native classes and methods.
//
//   authoring::PCodeBuilder p("Walker");
//   p.members("int steps;");
//   const int air = p.state("Air", "Sleep(1);");
//   p.function("Land", "return;", air);             // nested in Air
//   authoring::ObjectsBuilder b;
//   auto walker = authoring::add_behavior(b, "Walker", p, authoring::BehaviorLinks::referencing({Ref::local(1)}));
//   authoring::NativeDeclarations natives;
//   natives.classes = {{"CObject::CText", 7}};
//   natives.natives = {{0, "string Name()"}};
//   authoring::add_native_class(b, "CText", natives);
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "authoring/objects_builder.h"

namespace authoring {

// One element of a p-code chunk as stored. chunk_id is the method chunk's id
// (9 and above store the mode) or the source-element chunk's id (0 stores
// nothing but the head). The two optional bytes of a method chunk are written
// only when set; tail is appended inside the chunk, after the known fields.
struct PCodeItem {
    std::uint32_t kind = 1;  // as stored: 1 method, 2 include, 3 class, anything for bad input
    std::uint8_t chunk_id = 9;
    std::string name;
    std::string text;
    std::uint32_t mode = 0;
    std::optional<std::uint8_t> export_byte = 1;   // 0 means exported
    std::optional<std::uint8_t> disable_byte = 0;  // non-zero means disabled
    std::int32_t parent = -1;
    Bytes tail;
};

// The global chunk of a version-5 p-code: id 1 stores a text, ids 2 and above
// a list of lines (id 3 and above with a u32 before each line).
struct PCodeGlobals {
    std::uint8_t chunk_id = 3;
    std::string name = "Globals";
    std::string text;
    std::vector<std::string> lines;
    Bytes tail;
};

// An element of the given kind, chunk id and name; everything else as above.
PCodeItem pcode_item(std::uint32_t kind, std::uint8_t chunk_id, std::string_view name,
                     std::string_view text = {}, std::int32_t parent = -1);

class PCodeBuilder {
public:
    explicit PCodeBuilder(std::string_view behavior_name = "Behavior");

    PCodeBuilder& version(std::uint8_t v);  // the outer chunk id, 5 unless told
    PCodeBuilder& import(std::string_view text);
    PCodeBuilder& globals(const std::vector<std::string>& lines);
    PCodeBuilder& members(std::string_view text);
    // Full control over the fixed elements (kind and parent are not stored).
    PCodeItem& import_item() { return import_; }
    PCodeGlobals& globals_item() { return globals_; }
    PCodeItem& members_item() { return members_; }

    // List elements; each returns the new element's index. A parent of -1
    // is none.
    int state(std::string_view name, std::string_view text, int parent = -1);
    int function(std::string_view name, std::string_view text, int parent = -1, bool exported = false);
    int include(std::string_view name, std::string_view text, int parent = -1);
    int class_element(std::string_view name, std::string_view text, int parent = -1);
    int add(PCodeItem item);
    PCodeItem& item(int index) { return items_.at(std::size_t(index)); }

    // Stores this element count instead of the number of elements (elements
    // and parents are written as they are).
    PCodeBuilder& stored_count(std::int32_t count);
    PCodeBuilder& tail(qb::ByteView bytes);  // inside the outer chunk, after its fields

    Bytes bytes() const;  // the p-code chunk

private:
    static PCodeItem fixed_item(std::uint32_t kind, std::uint8_t chunk_id, std::string_view name) {
        return pcode_item(kind, chunk_id, name);
    }

    std::uint8_t version_ = 5;
    std::string name_;
    PCodeItem import_ = fixed_item(100, 1, "");
    PCodeGlobals globals_;
    PCodeItem members_ = fixed_item(102, 9, "Members");
    std::vector<PCodeItem> items_;
    std::optional<std::int32_t> stored_count_;
    Bytes tail_;
};

// The links bytes of a behavior object: a first chunk (skipped by every
// reader), then a chunk holding the global slot chunk and the reference chunk.
struct BehaviorLinks {
    std::vector<std::optional<Ref>> globals;  // nullopt: a slot stored without object (flag 0)
    std::vector<Ref> refs;                    // the referenced behaviors
    std::uint8_t slot_chunk_id = 2;           // only 2 is read as a slot list
    bool terminate_refs = false;              // a flag 0 after the references
    Bytes refs_tail;                          // raw bytes after that, inside the reference chunk
    Bytes bytes() const;

    static BehaviorLinks referencing(std::vector<Ref> refs) {
        BehaviorLinks links;
        links.refs = std::move(refs);
        return links;
    }
};

// A behavior object ("Behavior") whose contents are the p-code chunk.
ObjectsBuilder::Object add_behavior(ObjectsBuilder& b, std::string_view name, const PCodeBuilder& pcode,
                                    const BehaviorLinks& links = {});

// The class header at the start of a class object's contents. Version 3 and
// above store the class path and, when method_names is set, the method-name
// list of an earlier compilation.
struct ClassHeader {
    std::uint8_t version = 3;
    std::string name;
    std::string class_path;
    std::optional<std::vector<std::string>> method_names;
    Bytes bytes() const;
};

// Links that list a class's behaviors: a first chunk, then a chunk (id 2
// unless told) of presence bytes and references.
Bytes class_links(const std::vector<Ref>& behaviors, std::uint8_t id = 2, bool terminate = false);

// A class object: the class header as contents, its behaviors in its links.
ObjectsBuilder::Object add_class(ObjectsBuilder& b, std::string_view name, std::string_view class_path,
                                 const std::vector<Ref>& behaviors);

// The tables of a "VMC2" payload that declare natives: class entries (full
// name, value) and native imports (class index, signature). behavior_count
// empty behavior records are written in place of the class's behaviors.
struct NativeDeclarations {
    struct ClassEntry {
        std::string name;
        std::int32_t value = 0;
    };
    struct Import {
        std::uint32_t class_index = 0;
        std::string signature;
    };
    std::vector<ClassEntry> classes;
    std::vector<Import> natives;
    std::uint32_t behavior_count = 0;
};

// A compiled-class payload holding only the given tables (every other list
// empty, no member size).
Bytes vmc2_payload(const NativeDeclarations& declarations, std::uint8_t chunk_id = 13);

// A native class declaration: an object of class "Class" with a class header
// and the payload in its extended-data entry "VMC2".
ObjectsBuilder::Object add_native_class(ObjectsBuilder& b, std::string_view name,
                                        const NativeDeclarations& declarations);
ObjectsBuilder::Object add_native_class(ObjectsBuilder& b, std::string_view name, qb::ByteView payload);

}  // namespace authoring
