// The compiled-class payload "VMC2": reading, writing, round trips, and the
// behavior references of class objects.
#include <gtest/gtest.h>

#include "data/contents.h"
#include "testkit/expect.h"
#include "testkit/objects_builder.h"
#include "testkit/vm_assembler.h"
#include "testkit/vmc2_builders.h"
#include "vm/vmcode.h"

namespace {

using testkit::expect_error;
using testkit::Ref;
using testkit::Vmc2Writer;

// A method's fields as the writer stores them, with no lists.
Vmc2Writer& plain_method(Vmc2Writer& w, const std::string& signature) {
    // The code block is one 12-byte instruction, opcode 1 with the operands 8 and 0.
    w.text(signature).block(testkit::bytes({1, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0}));
    w.u8(1).u8(1).u8(0).u8(0);  // a function, not a handler
    w.squeezed(0).u32(0);       // no instance slots, no interface locals
    // The 8 is the frame size that the record test reads back.
    w.squeezed(8).squeezed(0).squeezed(0).squeezed(0).squeezed(4);
    // Returns the writer with the record still open, so a caller can add bytes of its own before
    // end_record().
    return w.text("B:" + signature).u32(0xFFFFFFFF).squeezed(0);
}

// The first byte is the chunk id 13 and the second the size of what follows: 7 * 4 = 28, or 0x1C,
// which makes 30 bytes with the head. A member size of 8 adds one byte, so the size becomes 0x1D.
// An absent member size is left out rather than written as zero.
TEST(Vmc2, EmptyClassIsThirtyBytes) {
    vm::VMClass empty;
    std::vector<std::uint8_t> expected = {0x0D, 0x1C};
    expected.resize(30, 0);  // seven u32 zeros: change information, six counts
    EXPECT_EQ(empty.write(), expected);
    EXPECT_EQ(vm::VMClass::parse(expected, 0), empty);

    empty.member_size = 8;
    expected[1] = 0x1D;
    expected.push_back(8);
    EXPECT_EQ(empty.write(), expected);
    EXPECT_EQ(vm::VMClass::parse(expected, 0), empty);
}

TEST(Vmc2, RoundTripOfEveryField) {
    const vm::VMClass cls = testkit::sample_vmclass();
    const auto payload = cls.write();
    // Guards the sample itself: if it shrank to fit a short chunk size, the round trip would still
    // pass but no longer cover the long form.
    ASSERT_GT(payload.size(), 255u) << "a chunk size in its five-byte form";
    const vm::VMClass back = vm::VMClass::parse(payload, 2);
    EXPECT_EQ(back, cls);
    EXPECT_EQ(back.write(), payload);
    // A final's data is kept as stored, length prefix included, and the width of the prefix
    // differs by class: one squeezed byte before "hello", four bytes before "abc". Code that reads
    // a final's text has to step over the right prefix.
    EXPECT_EQ(back.finals[1].data, testkit::bytes({5, 'h', 'e', 'l', 'l', 'o'})) << "the squeezed length stays";
    EXPECT_EQ(back.finals[5].data, testkit::bytes({3, 0, 0, 0, 'a', 'b', 'c'}));
}

// The payload stores one enclosing link for each method slot and no count of links. A list shorter
// than the four slots is therefore filled up with empty links on writing, and the parsed class
// differs from the original until its list is cut back to one entry.
TEST(Vmc2, ShortEnclosingListsAreWrittenAsEmptyLinks) {
    vm::VMClass cls = testkit::sample_vmclass();
    cls.behaviors[0].enclosing.resize(1);
    vm::VMClass back = vm::VMClass::parse(cls.write(), 2);
    EXPECT_EQ(back.behaviors[0].enclosing,
              (std::vector<std::optional<std::uint32_t>>{std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    back.behaviors[0].enclosing.resize(1);
    EXPECT_EQ(back, cls);
}

// An instance has no size of its own in the payload, so the reader must know the class to find
// where the next one begins. At a class it does not know it stops, names that class, and keeps the
// remaining bytes untouched so that writing gives the same payload again.
TEST(Vmc2, StopsAtAFinalInstanceOfAClassOfUnknownSize) {
    const struct {
        const char* name;
        std::uint32_t class_index;
        std::string stop_class;
    } cases[] = {
        {"a class not among the six", 6, "CActor"},
        {"an index past the class table", 300, "#300"},
        {"an empty class name", 7, "#7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vm::VMClass cls = testkit::sample_vmclass();
        // Takes index 7 in the class table. An entry without a name is reported by its number,
        // just as an index outside the table is.
        cls.classes.push_back({"", 0});
        // Goes in at position 1, so that exactly one final is read before the stop and the ones
        // behind it stay unread.
        cls.finals.insert(cls.finals.begin() + 1, {c.class_index, testkit::bytes({9, 9, 9})});
        const auto payload = cls.write();

        const vm::VMClass back = vm::VMClass::parse(payload, 2);
        EXPECT_EQ(back.stop_class, c.stop_class);
        EXPECT_EQ(back.unread_final_count, 7u);
        ASSERT_EQ(back.finals.size(), 1u);
        EXPECT_EQ(back.finals[0], cls.finals[0]);
        EXPECT_FALSE(back.member_size) << "read only when the reader did not stop";
        ASSERT_FALSE(back.trailing.empty());
        // Reading the index with squeezed() matters for 300, which does not fit the one-byte form.
        qb::Contents trailing{back.trailing, 0};
        EXPECT_EQ(trailing.squeezed(), c.class_index) << "the trailing bytes begin with the class index";
        EXPECT_EQ(back.write(), payload);
        EXPECT_EQ(vm::VMClass::parse(back.write(), 2), back);
    }
}

// What follows the global references is told apart by how many bytes are left. Fewer than four
// cannot hold the next count, so they are taken as a member size; with none left, everything after
// is absent.
TEST(Vmc2, OptionalFieldsAtTheEnd) {
    // Ending right after the global references: no members, finals or member size.
    vm::VMClass cls = vm::VMClass::parse(Vmc2Writer().empty_tables().u32(0).payload(), 0);
    EXPECT_TRUE(cls.behavior_members.empty());
    EXPECT_TRUE(cls.finals.empty());
    EXPECT_FALSE(cls.member_size);
    EXPECT_TRUE(cls.trailing.empty());

    // One to three bytes after them: a member size, the rest trailing.
    cls = vm::VMClass::parse(Vmc2Writer().empty_tables().u32(0).raw(testkit::bytes({8, 1, 2})).payload(), 0);
    EXPECT_TRUE(cls.behavior_members.empty());
    EXPECT_EQ(cls.member_size, 8u);
    EXPECT_EQ(cls.trailing, testkit::bytes({1, 2}));
    // 254 announces a two-byte value, low byte first: 0x10, 0x01 gives 0x110. All three bytes
    // belong to the member size, so nothing trails.
    cls = vm::VMClass::parse(Vmc2Writer().empty_tables().u32(0).raw(testkit::bytes({254, 0x10, 0x01})).payload(), 0);
    EXPECT_EQ(cls.member_size, 0x110u);
    EXPECT_TRUE(cls.trailing.empty());

    // A final count larger than the instances present, where the payload ends.
    Vmc2Writer w;
    w.block({}).u32(1).text("CObject::CVector").squeezed(0).u32(0).u32(0);
    // The zeros are the counts of global references and behavior members; then five finals are
    // announced but only one is present, class index 0 with its 12 bytes. Reaching the end of the
    // payload here is accepted and is not reported as a stop at an unknown class.
    w.u32(0).u32(0).u32(5).squeezed(0).raw(std::vector<std::uint8_t>(12, 7));
    cls = vm::VMClass::parse(w.payload(), 0);
    ASSERT_EQ(cls.finals.size(), 1u);
    EXPECT_EQ(cls.finals[0].data, std::vector<std::uint8_t>(12, 7));
    EXPECT_FALSE(cls.unread_final_count);
    EXPECT_TRUE(cls.stop_class.empty());
    EXPECT_FALSE(cls.member_size);
}

// The second argument of text() is the number of zero bytes stored after the characters. Reading
// removes them, so "NoZero" with none and "Zeros" with three both come back as plain names.
TEST(Vmc2, TextsAndSqueezedValuesAsStored) {
    Vmc2Writer w;
    w.block({}).u32(4);
    w.text("NoZero", 0).squeezed(1);
    w.text("Zeros", 3).squeezed_u32(2);  // a long form of a small value
    // The explicit length 7 is needed because a plain literal would end at the inner zero. The
    // value 254 cannot be stored as a single byte, since that byte announces the two-byte form.
    w.text(std::string_view("In\0side", 7)).squeezed(254);
    w.text("CObject::CText").squeezed(0);
    w.u32(0).u32(0).u32(0);
    w.u32(0).u32(1).squeezed(3).squeezed(300);  // a text final of 300 bytes: a 254 length
    w.raw(std::vector<std::uint8_t>(300, 'x'));
    const auto payload = w.payload();
    const vm::VMClass cls = vm::VMClass::parse(payload, 0);
    ASSERT_EQ(cls.classes.size(), 4u);
    EXPECT_EQ(cls.classes[0].name, "NoZero");
    EXPECT_EQ(cls.classes[1].name, "Zeros");
    EXPECT_EQ(cls.classes[1].value, 2);
    EXPECT_EQ(cls.classes[2].name, std::string("In\0side", 7)) << "inner zero bytes stay";
    EXPECT_EQ(cls.classes[2].value, 254);
    ASSERT_EQ(cls.finals.size(), 1u);
    // Three bytes of length (254 and two more) and 300 characters make 303, because the prefix
    // stays part of the data.
    EXPECT_EQ(cls.finals[0].data.size(), 303u);
    // Written back in the writer's own forms: one zero per text, shortest
    // squeezed values; so the bytes differ and the class does not.
    const auto written = cls.write();
    EXPECT_NE(written, payload);
    EXPECT_EQ(vm::VMClass::parse(written, 0), cls);
}

// The size in front of each record decides where the next one begins, not the last field read.
// This lets records carry additional fields, and the extra bytes here would otherwise be taken for
// the next method, link or count.
TEST(Vmc2, BytesAfterTheKnownFieldsOfARecordAreSkipped) {
    Vmc2Writer w;
    w.empty_tables();
    w.begin_record().squeezed(0).squeezed(3);
    w.begin_record().u8(0).raw(testkit::bytes({9, 9, 9})).end_record();  // an empty slot with more bytes
    plain_method(w.begin_record().u8(1), "f()").raw(testkit::bytes({7, 7})).end_record();
    plain_method(w.begin_record().u8(2), "g()").end_record();  // any non-zero flag is set
    // One link for each of the three method slots: a flag byte, followed by an index only when the
    // flag is set. This reads as none, 1, none.
    w.u8(0).u8(1).squeezed(1).u8(0);                              // enclosing links
    w.squeezed(0).raw(testkit::bytes({1, 2, 3})).end_record();
    w.u32(0);
    const vm::VMClass cls = vm::VMClass::parse(w.payload(), 1);
    ASSERT_EQ(cls.behaviors.size(), 1u);
    const vm::BehaviorCode& b = cls.behaviors[0];
    ASSERT_EQ(b.methods.size(), 3u);
    EXPECT_FALSE(b.methods[0]);
    ASSERT_TRUE(b.methods[1]);
    EXPECT_EQ(b.methods[1]->qualified_name, "B:f()");
    EXPECT_EQ(b.methods[1]->frame_size, 8u);
    EXPECT_EQ(b.methods[2]->name, "g()");
    EXPECT_EQ(b.enclosing, (std::vector<std::optional<std::uint32_t>>{std::nullopt, 1u, std::nullopt}));
    // Empty only if the reader left the behavior record at its stated end; otherwise 1, 2, 3 would
    // have shifted the count of global references.
    EXPECT_TRUE(cls.trailing.empty());
}

// The offsets in the messages count from the chunk head: two bytes of head and 16 of empty tables
// put the first behavior record at 18. Counts are checked against the bytes left before anything
// is read, using the least size of an entry: 0x40000000 classes * 5 = 5368709120 bytes, 3 natives
// * 5 = 15, and 2^32 - 1 interface locals * 9 = 38654705655. For 2^62 behaviors the product does
// not fit 64 bits and is held at the maximum instead of wrapping round to a small number.
TEST(Vmc2, RejectsMalformedPayloads) {
    const auto empty = vm::VMClass().write();
    Vmc2Writer overrun;  // a behavior record of one byte whose fields take three
    // The size byte is at 18 and the record covers only byte 19, so its end is 20, the offset in
    // the message.
    overrun.empty_tables().u8(1).squeezed(0).squeezed(0).squeezed(0).u32(0);
    Vmc2Writer method_overrun;  // a method record whose size leaves out its flag
    // The inner size byte at 21 is zero, so the method record ends at 22, before its flag.
    method_overrun.empty_tables().begin_record().squeezed(0).squeezed(1).u8(0).u8(0).u8(0).squeezed(0).end_record();
    Vmc2Writer past_end;  // a behavior record whose size reaches past the payload
    // The three fields themselves can be read; it is the stated end, 19 + 200 = 219, that lies
    // outside the 26 bytes.
    past_end.empty_tables().u8(200).squeezed(0).squeezed(0).squeezed(0).u32(0);
    Vmc2Writer interfaces;  // a method with 2^32 - 1 interface locals
    interfaces.empty_tables().begin_record().squeezed(0).squeezed(1).begin_record().u8(1);
    interfaces.text("f()").block({}).u8(1).u8(1).u8(0).u8(0).squeezed(0).u32(0xFFFFFFFF).end_record().end_record();

    const struct {
        const char* name;
        std::vector<std::uint8_t> payload;
        std::uint64_t behaviors;
        std::string message;
    } cases[] = {
        {"another chunk id", Vmc2Writer().empty_tables().u32(0).payload(12), 0, "VMC2: unsupported version 12"},
        {"a class count larger than the bytes", Vmc2Writer().block({}).u32(0x40000000).payload(), 0,
         "Contents: read of 5368709120 bytes at 10 exceeds size 10"},
        {"a native count larger than the bytes", Vmc2Writer().block({}).u32(0).u32(3).squeezed(0).payload(), 0,
         "Contents: read of 15 bytes at 14 exceeds size 15"},
        {"a behavior count larger than the bytes", empty, std::uint64_t(1) << 62,
         "Contents: read of 18446744073709551615 bytes at 18 exceeds size 30"},
        {"an interface count larger than the bytes", interfaces.payload(), 1,
         "Contents: read of 38654705655 bytes at 44 exceeds size 44"},
        {"data that ends inside a field", Vmc2Writer().block({}).u32(1).text("CObject::CVector").payload(), 0,
         "Contents: read of 1 bytes at 31 exceeds size 31"},
        {"a record read past its size", overrun.payload(), 1, "VMC2: record runs past its end at 20"},
        {"a method record without its flag", method_overrun.payload(), 1, "VMC2: record runs past its end at 22"},
        {"a record that ends past the payload", past_end.payload(), 1, "Contents: seek past end"},
        {"no chunk head", {}, 0, "Contents: read of 1 bytes at 0 exceeds size 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_error<qb::FormatError>([&] { vm::VMClass::parse(c.payload, c.behaviors); }, c.message);
    }
}

TEST(Vmc2, BehaviorReferencesOfClassObjects) {
    using qb::Reference;
    // The references come back in stored order, and the 16-bit local form gives the same kind of
    // reference as the short one.
    EXPECT_EQ(vm::class_behavior_refs(testkit::class_links({Ref::local(3), Ref::pool(300), Ref::local16(2)})),
              (std::vector<Reference>{{Reference::kLocal, 3}, {Reference::kPool, 300}, {Reference::kLocal, 2}}));

    // Another id for the second chunk: no references.
    auto links = testkit::link_chunk(1, {Ref::local(1)});
    const auto other = testkit::link_chunk(5, {Ref::local(2)});
    links.insert(links.end(), other.begin(), other.end());
    EXPECT_TRUE(vm::class_behavior_refs(links).empty());

    // A zero byte before the chunk's end ends the list.
    links = testkit::link_chunk(1, {});
    // The first run is closed with a zero byte, so the reference to 2 behind it lies inside the
    // chunk but is not part of the list.
    auto body = testkit::ref_run({Ref::local(1)}, true);
    const auto after = testkit::ref_run({Ref::local(2)});
    body.insert(body.end(), after.begin(), after.end());
    const auto list = testkit::chunk(2, body);
    links.insert(links.end(), list.begin(), list.end());
    EXPECT_EQ(vm::class_behavior_refs(links), (std::vector<Reference>{{Reference::kLocal, 1}}));

    // Links too short for the two chunk heads.
    expect_error<qb::FormatError>([] { vm::class_behavior_refs(testkit::link_chunk(1, {Ref::local(1)})); },
                                  "Contents: read of 1 bytes at 4 exceeds size 4");
    expect_error<qb::FormatError>([] { vm::class_behavior_refs({}); }, "Contents: read of 1 bytes at 0 exceeds size 0");
}

}  // namespace
