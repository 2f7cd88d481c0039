// Images: the header chunk, pixel planes raw or packed, sub-images and RGBA.
#include <gtest/gtest.h>

#include "assets/avi.h"
#include "assets/image.h"
#include "testkit/asset_builders.h"
#include "testkit/avi_writer.h"
#include "testkit/expect.h"
#include "testkit/field_writer.h"

namespace {

using testkit::Bytes;
using testkit::ImageHeader;
using testkit::ImagePlanes;

// Parses the contents alone, with no object or payload around them.
qb::Image header_of(const ImageHeader& header) { return qb::read_image_header(header.bytes()); }

// Stores the payload under the name that belongs to sub_image and reads the same sub-image back.
// Without a payload the record is absent, which is not the same as an empty one. The builder and
// the file end with the call; the returned image stays usable because it holds its plane bytes
// itself.
qb::Image read(const ImageHeader& header, const std::optional<Bytes>& payload, std::uint8_t sub_image = 0,
               std::string_view class_path = "Image\\Standard") {
    testkit::ObjectsBuilder b;
    auto image = b.add("Picture", class_path).contents(header.bytes());
    if (payload) image.ex(testkit::image_payload_name(sub_image), 0, *payload);
    const qb::ObjectsFile file = b.open();
    return qb::read_image(file, file.objects[0], sub_image);
}

ImageHeader square(std::int32_t side) { return ImageHeader().width(side).height(side); }

}  // namespace

TEST(ImageHeader, OptionalTrailingFields) {
    // Headers not given a version here are version 4. Mipmapped defaults to true and detail to
    // false when their bytes are missing. The five extra bytes of the second case would be a float
    // and a set detail byte in version 4, but version 3 must not look at them. In the third case
    // three bytes are too few for the float, so the detail byte is never reached and no error is
    // raised.
    const struct {
        const char* name;
        ImageHeader header;
        bool mipmapped, detail;
    } cases[] = {
        {"version 3 without trailing bytes", ImageHeader().version(3), true, false},
        {"version 3 reads no float", ImageHeader().version(3).mipmapped(false).extra({0, 0, 0, 0, 1}), false, false},
        {"version 4 with the flag only", ImageHeader().mipmapped(false).extra({1, 1, 1}), false, false},
        {"version 4 with float and detail", ImageHeader().mipmapped(false).detail(true), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qb::Image image = header_of(c.header);
        EXPECT_EQ(image.mipmapped, c.mipmapped);
        EXPECT_EQ(image.detail, c.detail);
    }
}

TEST(ImageHeader, NameFormatAndSize) {
    // The explicit length 6 keeps the two zero bytes in the stored name, which a plain literal
    // would lose; the reader drops them. 8192 is the largest side accepted, as the next test
    // refuses 8193.
    const qb::Image image = header_of(ImageHeader().name(std::string("wall\0\0", 6)).format(21).width(8192).height(8192));
    EXPECT_EQ(image.name, "wall");
    EXPECT_EQ(image.format, 21u);
    EXPECT_EQ(image.width, 8192);
    EXPECT_EQ(image.height, 8192);
    EXPECT_EQ(header_of(ImageHeader().name(std::string("\0\0", 2))).name, "");
    // The header alone never brings pixels; planes are filled from a payload or a video.
    EXPECT_TRUE(header_of(ImageHeader()).planes.empty());
}

TEST(ImageHeader, RejectsMalformed) {
    // Versions below 3 are refused, and so are sides on either outer side of the range 0 to 8192.
    // A side of 0 is not an error: it gives an image without planes.
    const struct {
        const char* name;
        ImageHeader header;
        std::string message;
    } cases[] = {
        {"version 2", ImageHeader().version(2), "Image: unsupported QB_CImage version 2"},
        {"version 0", ImageHeader().version(0), "Image: unsupported QB_CImage version 0"},
        {"width 8193", ImageHeader().width(8193), "Image: implausible size"},
        {"height 8193", ImageHeader().height(8193), "Image: implausible size"},
        {"negative width", ImageHeader().width(-1), "Image: implausible size"},
        {"negative height", ImageHeader().height(-5), "Image: implausible size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole message is compared, so the wording and the version number in it are part of
        // what is fixed here.
        testkit::expect_error<qb::FormatError>([&] { header_of(c.header); }, c.message);
    }
}

TEST(Image, PlanesRawAndPacked) {
    // Both storage forms must give the same planes, so one set of expectations serves both passes.
    for (bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "packed" : "raw");
        const qb::Image image =
            read(square(2), ImagePlanes().planes({{0, {1, 2, 3, 4}}, {3, {5, 6, 7, 8}}, {0, {9, 9, 9, 9}}}).packed(packed).bytes());
        // Three records leave two planes, because plane 0 is stored twice.
        ASSERT_EQ(image.planes.size(), 2u);
        EXPECT_EQ(image.planes.at(0), (Bytes{9, 9, 9, 9}));  // the later record wins
        EXPECT_EQ(image.planes.at(3), (Bytes{5, 6, 7, 8}));
    }
    // Mark 1 is raw as well.
    EXPECT_EQ(read(square(1), ImagePlanes().mark(1).planes({{4, {77}}}).bytes()).planes.at(4), Bytes{77});
}

TEST(Image, NoPlanesWithoutPixelsOrSize) {
    EXPECT_TRUE(read(square(2), std::nullopt).planes.empty());
    // With a height of 0 the plane size is 0, so the stored byte is not taken as a pixel and the
    // payload is not reported as bad.
    EXPECT_TRUE(read(ImageHeader().width(4).height(0), ImagePlanes().planes({{0, {1}}}).bytes()).planes.empty());
    // An AVI picture does not take its pixels from the payload: contents
    // that end after the header carry no AVI and are cut short.
    testkit::expect_error<qb::FormatError>(
        [&] { read(square(1), ImagePlanes().planes({{0, {1}}}).bytes(), 0, "Image\\AVI"); },
        "Contents: read of 1 bytes at 25 exceeds size 25");
}

TEST(Image, RejectsShortPixels) {
    // The 11 bytes are a plane number (4), three pixels and a terminator (4); the mark byte before
    // them is not counted. A 2 x 2 plane takes four bytes, so it swallows the first byte of the
    // terminator and ends at 8. The next plane number then needs four bytes where three are left.
    testkit::expect_error<qb::FormatError>(
        [&] { read(square(2), ImagePlanes().planes({{0, {1, 2, 3}}}).terminator(0).bytes()); },
        "Contents: read of 4 bytes at 8 exceeds size 11");
    // A mark byte with nothing behind it: even the first plane number is missing, since the list
    // must be closed by a terminator and cannot simply end.
    testkit::expect_error<qb::FormatError>([&] { read(square(2), Bytes{0}); },
                                           "Contents: read of 4 bytes at 0 exceeds size 0");
}

TEST(Image, SubImageLayoutIsInferred) {
    // The header says 64 x 64, but sub-images take their size from the payload's length. A plane
    // whose byte count is a square number becomes a square picture, and another count becomes one
    // row. The last case holds 4 x (4 + 9) + 4 = 56 bytes; taking off one plane number and one
    // terminator leaves 48, so it reads as 48 x 1.
    const struct {
        const char* name;
        ImagePlanes planes;
        std::int32_t width, height;
        std::size_t count;
    } cases[] = {
        {"one plane of 16 bytes is 4 x 4", ImagePlanes().planes({{0, Bytes(16, 1)}}), 4, 4, 1},
        {"one plane of 12 bytes is 12 x 1", ImagePlanes().planes({{0, Bytes(12, 1)}}), 12, 1, 1},
        {"one plane of 1 byte is 1 x 1", ImagePlanes().planes({{0, {1}}}), 1, 1, 1},
        // One plane always fits first (its terminator is the last four
        // bytes), so several planes read as one long plane.
        {"four planes of 9 bytes read as one", ImagePlanes().planes({{0, Bytes(9, 1)}, {1, Bytes(9, 2)}, {2, Bytes(9, 3)}, {3, Bytes(9, 4)}}), 48, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sub-image 2 is used because sub-image 0 takes its size from the header.
        const qb::Image image = read(square(64), c.planes.bytes(), 2);
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_EQ(image.planes.size(), c.count);
    }
    // Eight bytes or fewer hold no picture.
    EXPECT_TRUE(read(square(64), ImagePlanes().planes({{0, {}}}).bytes(), 2).planes.empty());
    // A terminator of 7 is not negative, so the payload cannot be read as one closed plane, and
    // five pixel bytes fit no other layout. This raises an error, unlike the payload of 8 bytes
    // above, which just gives no picture.
    testkit::expect_error<qb::FormatError>(
        [&] { read(square(64), ImagePlanes().planes({{0, Bytes(5, 1)}}).terminator(7).bytes(), 1); },
        "Image: cannot infer sub-image layout");
}

TEST(Image, Rgba) {
    qb::Image image;
    image.width = 2;
    image.height = 2;
    image.planes = {{0, {10, 11, 12, 13}}, {1, {20, 21, 22, 23}}, {2, {30, 31, 32, 33}}, {3, {40, 41, 42, 43}}};
    // Byte k of planes 0 to 3 gives the four channels of pixel k, so the result is 4 x width x
    // height bytes long.
    EXPECT_EQ(image.rgba(), (Bytes{10, 20, 30, 40, 11, 21, 31, 41, 12, 22, 32, 42, 13, 23, 33, 43}));

    image.planes = {{4, {1, 2, 3, 4}}};
    // Plane 4 stands in for each colour plane that is absent, and alpha is 255 when neither plane
    // 3 nor plane -1 exists.
    EXPECT_EQ(image.rgba(), (Bytes{1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255, 4, 4, 4, 255}));
    image.planes = {{0, {9, 9, 9, 9}}, {4, {1, 2, 3, 4}}, {-1, {7, 7, 7, 7}}};
    // Red has its own plane, green and blue fall back to plane 4, and alpha comes from plane -1
    // because plane 3 is absent.
    EXPECT_EQ(image.rgba(), (Bytes{9, 1, 1, 7, 9, 2, 2, 7, 9, 3, 3, 7, 9, 4, 4, 7}));
    // A short plane is no source and does not fall back to grey.
    image.planes = {{0, {9}}, {4, {1, 2, 3, 4}}, {3, {5}}, {-1, {7, 7, 7, 7}}};
    // Presence alone decides the source, length comes after. Red stays 0 rather than taking grey
    // from plane 4, and alpha becomes 255 rather than the 7 of plane -1.
    EXPECT_EQ(image.rgba(), (Bytes{0, 1, 1, 255, 0, 2, 2, 255, 0, 3, 3, 255, 0, 4, 4, 255}));
    image.planes.clear();
    // Without planes the picture is opaque black, not empty; only a size of 0 gives no bytes.
    EXPECT_EQ(image.rgba(), (Bytes{0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
    image.width = 0;
    EXPECT_TRUE(image.rgba().empty());
}

// A picture of varied pixels, stored as four planes, comes back pixel for
// pixel, raw and packed.
TEST(Image, PictureRoundTrips) {
    // Width and height are odd and unequal, so swapped sides or rows of a rounded length would
    // show up.
    const int width = 37, height = 23;
    Bytes pixels;
    std::vector<testkit::Plane> planes{{0, {}}, {1, {}}, {2, {}}, {3, {}}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The casts keep the low eight bits. x * y reaches 36 * 22 = 792 and the last channel
            // 252 + 286 = 538, so those two wrap, while the first two stay below 256. Each channel
            // follows its own rule, so exchanged planes are noticed.
            const std::uint8_t rgba[4] = {std::uint8_t(x * 7), std::uint8_t(y * 11), std::uint8_t(x * y),
                                          std::uint8_t(x * 7 + y * 13)};
            for (int plane = 0; plane < 4; ++plane) {
                pixels.push_back(rgba[plane]);
                // Both buffers are filled in the same pass, row by row: pixels interleaved, planes
                // one channel each.
                planes[std::size_t(plane)].second.push_back(rgba[plane]);
            }
        }
    for (bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "packed" : "raw");
        const qb::Image image =
            read(ImageHeader().width(width).height(height), ImagePlanes().planes(planes).packed(packed).bytes());
        EXPECT_EQ(image.rgba(), pixels);
    }
}

// The stored layout spelled field by field: the header chunk of versions 3
// and 4, and a raw pixel payload of plane records ended by a negative plane
// number.
TEST(Image, StoredFieldByField) {
    using testkit::FieldWriter;
    // Plane 3 is stored before plane 0 to show that the number decides and not the position.
    // 0x80000000 is the lowest 32-bit signed value, so it counts as negative and ends the list.
    const Bytes payload = FieldWriter().u8(0).u32(3).bytes(Bytes{1, 2, 3, 4, 5, 6}).u32(0).bytes(Bytes{7, 8, 9, 10, 11, 12})
                              .u32(0x80000000u).take();
    const struct {
        std::uint8_t version;
        bool detail;
    } cases[] = {{3, false}, {4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.version));
        FieldWriter header;
        // In order: name, format, width, height, the mipmapped byte, a float and the detail byte.
        // Both versions get the same bytes, so only the version number explains why detail is
        // false for 3 and true for 4.
        header.chunk(c.version, [](FieldWriter& w) { w.block(std::string("wall\0", 5)).u32(21).u32(3).u32(2).u8(0).f32(1.5f).u8(1); });
        testkit::ObjectsBuilder b;
        b.add("Picture", "Image\\Standard").contents(header.take()).ex(testkit::image_payload_name(0), 0, payload);
        const qb::ObjectsFile file = b.open();
        const qb::Image image = qb::read_image(file, file.objects[0], 0);
        EXPECT_EQ(image.name, "wall");
        EXPECT_EQ(image.format, 21u);
        EXPECT_EQ(image.width, 3);
        EXPECT_EQ(image.height, 2);
        EXPECT_FALSE(image.mipmapped);
        EXPECT_EQ(image.detail, c.detail);
        EXPECT_EQ(image.planes, (std::map<std::int32_t, Bytes>{{0, {7, 8, 9, 10, 11, 12}}, {3, {1, 2, 3, 4, 5, 6}}}));
    }
}

namespace {

// A 3x2 picture whose bytes are all different, as rgb rows top to bottom.
Bytes sample_rgb() {
    Bytes rgb;
    // The last value is 10 + 7 * 17 = 129, so nothing wraps and all 18 bytes stay distinct.
    for (int i = 0; i < 3 * 3 * 2; ++i) rgb.push_back(std::uint8_t(10 + 7 * i));
    return rgb;
}

// Adds no pixel payload, so any planes in the result must come from the video inside the contents.
qb::Image read_avi_object(const Bytes& contents, std::uint8_t sub_image = 0) {
    testkit::ObjectsBuilder b;
    b.add("Screen", "Image\\AVI").contents(contents);
    const qb::ObjectsFile file = b.open();
    return qb::read_image(file, file.objects[0], sub_image);
}

TEST(AviImage, KeepsTheFirstPictureAsPlanes) {
    const Bytes first = sample_rgb();
    // 0x99 is 153, above the largest byte of the first picture, so one byte from the second frame
    // would be seen.
    Bytes second(first.size(), 0x99);
    testkit::AviVideoFormat format;
    format.width = 3;
    format.height = 2;  // bottom-up rows
    const Bytes avi = testkit::make_avi(
        format, {testkit::dib_frame(first, 3, 2, true), testkit::dib_frame(second, 3, 2, true)});

    // The AVI's size replaces the header's.
    const qb::Image image = read_avi_object(testkit::avi_image_contents(square(64), avi));
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    ASSERT_EQ(image.planes.size(), 3u);
    for (std::int32_t plane = 0; plane < 3; ++plane) {
        SCOPED_TRACE(plane);
        const auto& bytes = image.planes.at(plane);
        ASSERT_EQ(bytes.size(), 6u);
        // Planes run from the top row down although the frames are stored bottom-up. For plane 2
        // and pixel 4 the source is byte 3 * 4 + 2 = 14, with the value 10 + 98 = 108.
        for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(bytes[k], first[3 * k + std::size_t(plane)]);
    }

    // Sub-images other than 0 are read as ordinary payloads (none here).
    const qb::Image sub = read_avi_object(testkit::avi_image_contents(square(64), avi), 1);
    // The header's size stays, because the video is looked at for sub-image 0 only.
    EXPECT_EQ(sub.width, 64);
    EXPECT_TRUE(sub.planes.empty());
}

// The contents that carry the AVI file spelled field by field: after the
// header chunk, a chunk of id 2 holding a chunk of id 1 with a presence byte
// and the file as a block.
TEST(AviImage, ContentsFieldByField) {
    using testkit::FieldWriter;
    testkit::AviVideoFormat format;
    format.width = 3;
    format.height = 2;
    const Bytes avi = testkit::make_avi(format, {testkit::dib_frame(sample_rgb(), 3, 2, true)});
    FieldWriter contents;
    // This header stops after the height, as the trailing fields are optional. Its 64 x 64 must
    // give way to the video's 3 x 2.
    contents.chunk(4, [](FieldWriter& w) { w.block("movie").u32(0).u32(64).u32(64); });
    contents.chunk(2, [&](FieldWriter& w) {
        w.chunk(1, [&](FieldWriter& w) {
            // The length field has to equal the file's size: the reader takes that many bytes as
            // the AVI.
            w.u8(1).u32(std::uint32_t(avi.size())).bytes(avi);
        });
    });
    const qb::Image image = read_avi_object(contents.take());
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.planes.size(), 3u);
}

TEST(AviImage, UndecodableFramesGiveTheDecodedSizeAndNoPlanes) {
    testkit::AviVideoFormat format;
    format.width = 5;
    // A negative height marks rows stored from the top down; the image reports the plain value 4.
    format.height = -4;
    format.compression = testkit::fourcc("XXXX");
    const Bytes avi = testkit::make_avi(format, {Bytes(60, 1)});
    const qb::Image image = read_avi_object(testkit::avi_image_contents(square(64), avi));
    // The size comes from the video's format and not from a decoded frame, so it replaces the
    // header's 64 x 64 even when no frame can be decoded.
    EXPECT_EQ(image.width, 5);
    EXPECT_EQ(image.height, 4);
    EXPECT_TRUE(image.planes.empty());
}

// An image whose embedded video declares a huge picture over a few bytes of
// frames is the picture half of a decompression bomb: its size is read, no
// picture is made (the decoders are never asked to).
TEST(AviImage, AHugePictureOverAFewBytesGivesNoPlanes) {
    for (const std::uint32_t compression : {testkit::fourcc("cvid"), testkit::fourcc("IV50"), testkit::fourcc("IV41")}) {
        SCOPED_TRACE(compression);
        // At 24 bits a picture of this size takes 4096 x 4096 x 3 = 50,331,648 bytes, while the
        // three frames hold 192 together. Several compressions are tried, as the limit must not
        // depend on one decoder.
        const Bytes avi = testkit::make_avi({4096, 4096, compression, 24, {}}, std::vector<Bytes>(3, Bytes(64, 0x55)));
        const qb::Image image = read_avi_object(testkit::avi_image_contents(square(64), avi));
        EXPECT_EQ(image.width, 4096);
        EXPECT_EQ(image.height, 4096);
        EXPECT_TRUE(image.planes.empty());
    }
}

TEST(AviImage, ContentsWithoutAnAvi) {
    const Bytes avi = testkit::make_avi({}, {});
    // The trailing arguments are the outer chunk id, the inner chunk id and the presence byte.
    // Each case spoils one of them; left out, they give 2, 1 and a set presence byte, the form
    // checked at the end of this test.
    const struct {
        const char* name;
        Bytes contents;
    } cases[] = {
        {"second chunk of id 1", testkit::avi_image_contents(square(8), avi, 1, 1)},
        {"inner chunk of id 2", testkit::avi_image_contents(square(8), avi, 2, 2)},
        {"presence byte 0", testkit::avi_image_contents(square(8), avi, 2, 1, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(qb::avi_of_image(c.contents).empty());
        const qb::Image image = read_avi_object(c.contents);
        // The header's 8 x 8 is gone as well: for this class the size is replaced even when there
        // is no video to take it from.
        EXPECT_EQ(image.width, 0);  // nothing decoded
        EXPECT_TRUE(image.planes.empty());
    }
    EXPECT_EQ(qb::avi_of_image(testkit::avi_image_contents(square(8), avi)), avi);
}

TEST(AviImage, BlockLongerThanTheContentsRaises) {
    Bytes contents = testkit::avi_image_contents(square(8), testkit::bytes("RIFF"));
    // The block still claims four bytes but has three left. A cut block is an error, whereas a
    // wrong id or a cleared presence byte only means that there is no video.
    contents.pop_back();
    const std::size_t block_at = contents.size() - 3;  // after the block's length field
    testkit::expect_error<qb::FormatError>(
        [&] { qb::avi_of_image(contents); },
        "Contents: read of 4 bytes at " + std::to_string(block_at) + " exceeds size " +
            std::to_string(contents.size()));
}

}  // namespace
