/*
 * Makes compiled-class payloads in three ways: a ready sample class with its tables filled, a
 * writer that emits single fields in whatever order and with whatever values a test wants, and a
 * class object that holds a payload inside an objects file. The writer appends to one buffer and
 * keeps a stack of open record positions, so records must be closed in the reverse of the order
 * they were opened. Wrapping the buffer in its chunk comes last and leaves the writer unchanged.
 */
#include "testkit/vmc2_builders.h"

#include <cstring>

#include "testkit/vm_assembler.h"

namespace testkit {

namespace {

Bytes text_data(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Bytes count up from the first value, so filled(12, 1) is 1 to 12 and each byte shows its own
// position. Values past 255 wrap to 0.
Bytes filled(std::size_t n, std::uint8_t first) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(first + i);
    return out;
}

}  // namespace

vm::VMClass sample_vmclass() {
    using vm::Op;
    vm::VMClass cls;
    cls.change_information = {1, 0, 0, 0, 0x78, 0x56, 0x34, 0x12};
    cls.classes = {{"CObject::CVector", 3},      {"CObject::CText", 0},
                   {"CObject::CColorRGBA", 1},   {"CObject::CCoordinateSystem", 2},
                   {"CObject::CGUID", 0},        {"CGenericEvent::CNamedHandle", 7},
                   {"CActor", -1}};
    // The number is a position in the class table above: 6 is CActor and 0 is CVector.
    cls.natives = {{6, "Name()"}, {0, "Length()"}};
    cls.instance_classes = {0, 1, 300};

    // The last argument makes this a state and not a function. The frame size is given twice, in
    // the Enter instruction and in the method's record, and the two agree.
    auto main = make_method("B1:Main()", VmAssembler().enter(32).op(Op::Yield).code(), 32, false);
    main.event_table = {2, 0xFFFFFFFF};
    main.instances = {{0, 8, false, 0, {}}, {1, 12, true, 4, 70000}, {2, 16, false, 2, {}}};
    main.interfaces = {{20, 1, 1}, {24, 0, 0}};
    main.instance_count = 2;
    main.replicated = {{0, 4, 4}, {2, 8, 0}};
    auto handler = make_method("B1:Handler(int)", VmAssembler().enter(16).code(), 16);
    handler.is_handler = true;
    handler.not_handler = false;
    handler.event = 1;
    handler.param_size = 4;
    handler.result_size = 4;
    auto inner = make_method("B1:Inner()", VmAssembler().enter(8).code(), 8);
    inner.is_handler = true;
    inner.not_handler = false;
    inner.event = 0;
    auto f = make_method("B2:f()", VmAssembler().enter(8).op(Op::Return).code(), 8);
    f.parent_method = 0;

    ClassBuilder b;
    // In the first behavior main gets index 0, the empty slot 1, handler 2 and inner 3; the 0
    // passed with inner names main as its enclosing method. The second behavior starts again at 0
    // with f.
    b.method(main).empty_slot().method(handler).method(inner, 0).behavior().method(f);
    // Takes just the behaviors from the builder, so its empty class tables do not replace those
    // filled above. This overwrites the whole list, so the behavior's own instances and replicated
    // entries have to be set after it.
    cls.behaviors = b.build().behaviors;
    cls.behaviors[0].instances = {{6, 0, false, 0, {}}, {0, 4, true, 1, {}}};
    cls.behaviors[0].replicated = {{0, 12, 4}, {3, 16, 1}};

    cls.global_refs = {{1, "Arena"}, {2, "Camera"}};
    cls.behavior_members = {{20, 1}, {28, 0}};
    Bytes text = {5};
    const Bytes hello = text_data("hello");
    text.insert(text.end(), hello.begin(), hello.end());
    cls.finals = {{0, filled(12, 1)},  {1, text},          {2, filled(16, 0x20)},
                  {3, filled(36, 0x40)}, {4, filled(16, 0x80)}, {5, {3, 0, 0, 0, 'a', 'b', 'c'}}};
    cls.member_size = 32;
    return cls;
}

Vmc2Writer& Vmc2Writer::u8(std::uint8_t v) {
    w_.data.push_back(v);
    return *this;
}

Vmc2Writer& Vmc2Writer::u32(std::uint32_t v) {
    w_.u32(v);
    return *this;
}

Vmc2Writer& Vmc2Writer::squeezed(std::uint32_t v) {
    w_.squeezed(v);
    return *this;
}

Vmc2Writer& Vmc2Writer::squeezed_u32(std::uint32_t v) {
    // Writes the long form even for small values, so 3 takes five bytes here.
    w_.data.push_back(0xFF);
    w_.u32(v);
    return *this;
}

Vmc2Writer& Vmc2Writer::text(std::string_view text, std::uint32_t zeros) {
    // The stated length covers the zeros: "ab" with one zero is written as length 3 and three
    // bytes, and with none as length 2 and no terminator.
    w_.u32(std::uint32_t(text.size()) + zeros);
    w_.data.insert(w_.data.end(), text.begin(), text.end());
    w_.data.insert(w_.data.end(), zeros, 0);
    return *this;
}

Vmc2Writer& Vmc2Writer::block(qb::ByteView bytes) {
    w_.block(bytes);
    return *this;
}

Vmc2Writer& Vmc2Writer::raw(qb::ByteView bytes) {
    w_.data.insert(w_.data.end(), bytes.begin(), bytes.end());
    return *this;
}

Vmc2Writer& Vmc2Writer::begin_record() {
    // Writes nothing yet and just remembers where the record starts.
    records_.push_back(w_.data.size());
    return *this;
}

Vmc2Writer& Vmc2Writer::end_record() {
    // Closes the innermost open record. One must be open, because back() on an empty vector is
    // undefined.
    w_.end_chunk(records_.back());
    records_.pop_back();
    return *this;
}

Vmc2Writer& Vmc2Writer::empty_tables() { return block({}).u32(0).u32(0).u32(0); }

Bytes Vmc2Writer::payload(std::uint8_t chunk_id) const { return chunk(chunk_id, w_.data); }

Bytes class_links(const std::vector<Ref>& behaviors) {
    // The first chunk is written even though it is empty, since the behavior list has to be the
    // second.
    Bytes links = link_chunk(1, {});
    const Bytes list = link_chunk(2, behaviors, true);
    links.insert(links.end(), list.begin(), list.end());
    return links;
}

ObjectsBuilder::Object add_class_object(ObjectsBuilder& file, std::string_view name, const vm::VMClass& cls,
                                        const std::vector<ObjectsBuilder::Object>& behaviors,
                                        std::string_view class_path) {
    std::vector<Ref> refs;
    // Behaviors are referred to by their index as local objects, so they must belong to the same
    // objects file as the class.
    for (const ObjectsBuilder::Object& b : behaviors) refs.push_back(Ref::local(b.index()));
    ObjectsBuilder::Object object = file.add(name, class_path);
    object.contents(class_header(3, std::string(name), std::string(class_path)))
        .links(class_links(refs))
        .ex("VMC2", 0, cls.write());
    return object;
}

}  // namespace testkit
