// Texture coordinates and corner colours of texture managers.
#include <gtest/gtest.h>

#include "assets/texture.h"
#include "testkit/asset_builders.h"
#include "testkit/expect.h"
#include "testkit/field_writer.h"

namespace {

using testkit::Bytes;
using testkit::DataChannel;

// Fills the six coordinates with consecutive values from base, so a swapped corner or axis shows.
// uv(3, 0.5f) has (4.5, 5.5) at its last corner; halves are exact in float and can be compared
// directly.
qb::FaceUv uv(std::uint32_t face, float base) {
    return {face, {{{base, base + 1}, {base + 2, base + 3}, {base + 4, base + 5}}}};
}

// Makes one manager whose children are the given channels in the given order, which matters
// because the first usable one wins. A final child index without an object is added each time, so
// each caller also checks that such a child does no harm.
std::vector<qb::CornerColour> colours_of(const std::vector<std::pair<std::string, DataChannel>>& channels) {
    testkit::ObjectsBuilder b;
    auto manager = b.add("Texture", "TextureManager");
    std::vector<std::uint32_t> children;
    for (const auto& [class_path, channel] : channels)
        children.push_back(b.add("channel", class_path).contents(channel.bytes()).index());
    children.push_back(999);  // names no object
    manager.children(children);
    const qb::ObjectsFile file = b.open();
    return qb::read_corner_colours(file, manager.index());
}

const std::string kChannel = "DataChannel\\UnitFloats";

}  // namespace

TEST(TextureUvs, ReadsEntries) {
    testkit::ObjectsBuilder b;
    b.add("t", "TextureManager").ex("ObjExtCon", 0, testkit::texture_uvs({uv(3, 0.5f), uv(9, 10)}));
    // Has no extended contents at all, which must read as an empty list, not as an error.
    b.add("none", "TextureManager");
    const qb::ObjectsFile file = b.open();
    const auto uvs = qb::read_texture_uvs(file, file.objects[0]);
    ASSERT_EQ(uvs.size(), 2u);
    EXPECT_EQ(uvs[1].face, 9u);
    EXPECT_EQ(uvs[1].uv, uv(9, 10).uv);
    EXPECT_EQ(uvs[0].uv[2], (std::array<float, 2>{4.5f, 5.5f}));
    EXPECT_TRUE(qb::read_texture_uvs(file, file.objects[1]).empty());
}

TEST(TextureUvs, RejectsMalformed) {
    // One entry takes 34 bytes: version, chunk length, a four-byte count from offset 2, then 4 for
    // the face and 24 for six floats.
    Bytes claims_more = testkit::texture_uvs({uv(0, 0)});
    claims_more[2] = 0xFF;  // the count's low byte: 255 entries in 28 bytes
    // With the other three bytes the count becomes 0x7FFFFFFF. The one stored entry still reads,
    // and the error comes from the face of the second, at offset 34, where the data ends.
    claims_more[3] = 0xFF;
    claims_more[4] = 0xFF;
    claims_more[5] = 0x7F;
    const struct {
        const char* name;
        Bytes payload;
        std::string message;
    } cases[] = {
        {"version 2", testkit::texture_uvs({uv(0, 0)}, 2), "TextureManager: unsupported extended contents version 2"},
        {"count beyond the data", claims_more, "Contents: read of 4 bytes at 34 exceeds size 34"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::ObjectsBuilder b;
        b.add("t", "TextureManager").ex("ObjExtCon", 0, c.payload);
        const qb::ObjectsFile file = b.open();
        testkit::expect_error<qb::FormatError>([&] { qb::read_texture_uvs(file, file.objects[0]); }, c.message);
    }
}

TEST(CornerColours, ReadsTheFirstUsableChannel) {
    // With a stride of 4 the last byte of each element, here 9, is skipped. Colours are bytes
    // divided by 255: 51 gives 0.2 and 102 gives 0.4.
    const Bytes two = {255, 0, 51, 9, 0, 255, 102, 9};
    EXPECT_EQ(colours_of({{kChannel, DataChannel().stride(4).elements(two)}}),
              (std::vector<qb::CornerColour>{{1, 0, 0.2f}, {0, 1, 0.4f}}));
    EXPECT_TRUE(colours_of({}).empty());

    // For the huge count, stride times count cut to 32 bits would be 1 and seem to fit the three
    // stored bytes, so the size check must not wrap. A stride of 2 has no room for three colours,
    // and a count of 3 needs nine bytes.
    const struct {
        const char* name;
        DataChannel passed_over;
        std::string class_path = kChannel;
    } cases[] = {
        {"stride 2", DataChannel().stride(2).elements({1, 2})},
        {"count 0", DataChannel().count(0).elements({1, 2, 3})},
        {"negative count", DataChannel().count(std::int32_t(0x80000000)).elements({1, 2, 3})},
        {"huge count", DataChannel().stride(0x7FFFFFFF).count(0x7FFFFFFF).elements({1, 2, 3})},
        {"chunk of id 2", DataChannel().id(2).elements({1, 2, 3})},
        {"more elements than stored", DataChannel().count(3).elements({1, 2, 3})},
        {"name in other case", DataChannel().name("colorRGB").elements({1, 2, 3})},
        {"name with a further character", DataChannel().name(std::string("ColorRGB\0x", 10)).elements({1, 2, 3})},
        {"another class", DataChannel().elements({1, 2, 3}), "DataChannel\\UnitFloats\\More"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Blue can only come from the second channel: the first was passed over and the white
        // third never reached. Its name ends in two zeros, which are allowed, unlike the zero
        // followed by x above; the explicit length 10 keeps them in the string.
        const auto colours = colours_of({{c.class_path, c.passed_over},
                                         {kChannel, DataChannel().name(std::string("ColorRGB\0\0", 10)).elements({0, 0, 255})},
                                         {kChannel, DataChannel().elements({255, 255, 255})}});
        EXPECT_EQ(colours, (std::vector<qb::CornerColour>{{0, 0, 1}}));
    }
}

// Both layouts spelled field by field: the coordinates entry of a texture
// manager (face, then u and v of each corner) and a data channel (an ignored
// block and the name in chunk A, then stride, count and elements in chunk B).
TEST(TextureUvs, StoredFieldByField) {
    using testkit::FieldWriter;
    testkit::ObjectsBuilder b;
    FieldWriter ext;
    // Version 1, a count of 1, face 7 and six floats. The 999 lies after the chunk and must not be
    // taken for another entry.
    ext.chunk(1, [](FieldWriter& w) { w.u32(1).u32(7).floats({0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f}); }).u32(999);
    b.add("t", "TextureManager").ex("ObjExtCon", 0, ext.take());
    const qb::ObjectsFile file = b.open();
    const auto uvs = qb::read_texture_uvs(file, file.objects[0]);
    ASSERT_EQ(uvs.size(), 1u);
    EXPECT_EQ(uvs[0].face, 7u);
    EXPECT_EQ(uvs[0].uv, uv(7, 0.5f).uv);
}

TEST(CornerColours, StoredFieldByField) {
    using testkit::FieldWriter;
    FieldWriter channel;
    // The name is the second block, here with one closing zero, and the number after it is left
    // unread.
    channel.chunk(4, [](FieldWriter& w) { w.block("ignored").block(std::string("ColorRGB\0", 9)).u32(5); });
    // Stride 4, count 2, then eight bytes: 255, 0, 51 gives (1, 0, 0.2) and 102, 255, 0 gives
    // (0.4, 1, 0).
    channel.chunk(1, [](FieldWriter& w) { w.u32(4).u32(2).bytes(Bytes{255, 0, 51, 9, 102, 255, 0, 9}); });
    testkit::ObjectsBuilder b;
    auto manager = b.add("Texture", "TextureManager");
    // The object is called "other" on purpose of the check: a channel is chosen by its class and
    // the name stored in its contents, not by its object name.
    manager.children({b.add("other", kChannel).contents(channel.take()).index()});
    const qb::ObjectsFile file = b.open();
    EXPECT_EQ(qb::read_corner_colours(file, manager.index()),
              (std::vector<qb::CornerColour>{{1, 0, 0.2f}, {0.4f, 1, 0}}));
}
