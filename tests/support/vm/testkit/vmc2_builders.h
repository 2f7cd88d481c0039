#pragma once
// Compiled-class payloads ("VMC2") for tests: a class that fills every field
// of the format, a field-by-field writer for payloads that VMClass::write
// would not make, and class objects that carry a payload in an objects file.
//
//   auto payload = testkit::Vmc2Writer().empty_tables().u32(0).payload();  // no global refs
//   auto obj = testkit::add_class_object(file, "Robot", cls, {behavior});
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/objects_builder.h"
#include "vm/vmcode.h"

namespace testkit {

// A class of two behaviors with every table filled: class entries, natives,
// instance classes, global references, behavior members, final instances of
// the six classes whose size the reader knows, a member size; methods with
// events, event tables, instance slots (with and without extra), interface
// locals, replicated entries, a nested method and an empty method slot.
vm::VMClass sample_vmclass();

// The payload's fields one by one, in the format's encodings.
class Vmc2Writer {
public:
    Vmc2Writer& u8(std::uint8_t v);
    Vmc2Writer& u32(std::uint32_t v);
    Vmc2Writer& squeezed(std::uint32_t v);  // shortest form
    Vmc2Writer& squeezed_u32(std::uint32_t v);  // the byte 255 and a u32, whatever the value
    // The format's text: a u32 of its length plus `zeros`, its bytes, `zeros` zero bytes.
    Vmc2Writer& text(std::string_view text, std::uint32_t zeros = 1);
    Vmc2Writer& block(qb::ByteView bytes);
    Vmc2Writer& raw(qb::ByteView bytes);
    // A size head for the fields up to the matching end_record (records nest).
    Vmc2Writer& begin_record();
    Vmc2Writer& end_record();
    // The fields of a class up to its behaviors, all empty: change
    // information and the class, native and instance-class counts.
    Vmc2Writer& empty_tables();
    // The fields in a chunk (id 13 unless told otherwise).
    Bytes payload(std::uint8_t chunk_id = 13) const;

private:
    qb::ContentsWriter w_;
    std::vector<std::uint64_t> records_;
};

// Links bytes whose second chunk (id 2) lists the behaviors.
Bytes class_links(const std::vector<Ref>& behaviors);

// A class object: contents a class header (chunk id 3) naming the class, its
// links the behaviors, and the class's payload as its "VMC2" entry.
ObjectsBuilder::Object add_class_object(ObjectsBuilder& file, std::string_view name, const vm::VMClass& cls,
                                        const std::vector<ObjectsBuilder::Object>& behaviors,
                                        std::string_view class_path = "Behavior");

}  // namespace testkit
