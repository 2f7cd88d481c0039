/*
 * Encodes small RGBA pictures as PNG and checks the result from several sides: fixed offsets and
 * CRCs, the rows through zlib, and whole files through Python, pngcheck and libpng. The helpers
 * that find and inflate the compressed rows rest on the chunk layout that the one-pixel test pins
 * down. Later tests cover writing to disk, where a picture is replaced whole or an error names the
 * path, and turning a name from the data into a path inside a folder.
 */
#include "render/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "testkit/command.h"
#include "testkit/expect.h"
#include "testkit/require_tool.h"
#include "testkit/screenshot.h"
#include "testkit/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Pixels whose every byte tells its row, column and channel apart.
Bytes pattern(int width, int height) {
    // The sum is cut to its low 8 bits, so larger pictures wrap: y 47, x 63, c 3 gives 752 + 252 +
    // 3 + 20727 = 21734, stored as 230. The product term makes the step between rows differ from
    // column to column.
    Bytes out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) out.push_back(std::uint8_t(y * 16 + x * 4 + c + 7 * y * x));
    return out;
}

// Reads a big-endian number, so the bytes 0, 0, 0, 13 give 13. The precondition is that at + 3
// lies inside b.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The 16 spare bytes let a stream that is a little too long inflate, so that the caller sees the
// wrong size; they also keep the buffer from being empty when nothing is expected. uncompress
// takes the capacity in out_size and leaves the real length there.
Bytes inflate_all(const std::uint8_t* data, std::size_t size, std::size_t expected) {
    Bytes out(expected + 16);
    uLongf out_size = uLongf(out.size());
    EXPECT_EQ(uncompress(out.data(), &out_size, data, uLong(size)), Z_OK);
    out.resize(out_size);
    return out;
}

TEST(Png, OnePixelHasTheExactLayout) {
    const Bytes pixel = {0x10, 0x20, 0x30, 0x40};
    const Bytes png = glu::encode_png(1, 1, pixel.data(), false);
    EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), testkit::bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
    // IHDR: length 13, type, 1 x 1, depth 8, colour type 6, three zeros, CRC.
    EXPECT_EQ(Bytes(png.begin() + 8, png.begin() + 29),
              testkit::bytes({0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0}));
    // A chunk's CRC covers its type and data but not its length: 4 + 13 = 17 bytes from offset 12.
    EXPECT_EQ(be32(png, 29), std::uint32_t(crc32(0, png.data() + 12, 17)));
    // The 8-byte signature and the 25-byte IHDR chunk end at 33, so the length of IDAT stands
    // there, its type at 37 and its data from 41.
    const std::uint32_t n = be32(png, 33);
    EXPECT_EQ(Bytes(png.begin() + 37, png.begin() + 41), testkit::bytes("IDAT"));
    EXPECT_EQ(inflate_all(png.data() + 41, n, 5), testkit::bytes({0, 0x10, 0x20, 0x30, 0x40}));
    EXPECT_EQ(be32(png, 41 + n), std::uint32_t(crc32(0, png.data() + 37, 4 + n)));
    EXPECT_EQ(Bytes(png.begin() + 45 + n, png.end()),
              testkit::bytes({0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
    // The stream is zlib's level 6: its header says so (FLEVEL 2, default).
    EXPECT_EQ(png[41], 0x78);
    // The top two bits of 0x9C are 10, a level field of 2; its low five bits make 0x789C a
    // multiple of 31, as the zlib format demands.
    EXPECT_EQ(png[42], 0x9C);
}

// Rows in the file, filter bytes included, as an independent inflate sees them.
Bytes stored_rows(const Bytes& png, std::size_t expected) {
    // Offsets 33 and 41 hold for any picture size, since what comes before has a fixed length.
    // Just the first IDAT is inflated, so the encoder has to put the whole picture into one.
    const std::uint32_t n = be32(png, 33);
    return inflate_all(png.data() + 41, n, expected);
}

TEST(Png, FlipPutsTheLastRowFirst) {
    const int width = 3, height = 4;
    const Bytes pixels = pattern(width, height);
    const std::size_t row = width * 4;
    for (const bool flip : {false, true}) {
        SCOPED_TRACE(flip ? "flip" : "no flip");
        const Bytes rows = stored_rows(glu::encode_png(width, height, pixels.data(), flip), (row + 1) * height);
        ASSERT_EQ(rows.size(), (row + 1) * height);
        for (int i = 0; i < height; ++i) {
            // With 4 rows and flip, stored row 0 comes from source row 3. Each stored row takes 13
            // bytes, a filter byte and 3 pixels of 4.
            const int source = flip ? height - 1 - i : i;
            EXPECT_EQ(rows[std::size_t(i) * (row + 1)], 0) << "filter byte of row " << i;
            EXPECT_TRUE(std::equal(pixels.begin() + std::ptrdiff_t(std::size_t(source) * row),
                                   pixels.begin() + std::ptrdiff_t(std::size_t(source + 1) * row),
                                   rows.begin() + std::ptrdiff_t(std::size_t(i) * (row + 1) + 1)))
                << "row " << i;
        }
    }
}

TEST(Png, EmptySizes) {
    // No rows: the zlib stream of empty input.
    const Bytes none = glu::encode_png(5, 0, nullptr, false);
    EXPECT_EQ(be32(none, 20), 0u);
    EXPECT_TRUE(stored_rows(none, 0).empty());
    // No columns: a filter byte per row.
    EXPECT_EQ(stored_rows(glu::encode_png(0, 3, nullptr, true), 3), Bytes(3, 0));
    testkit::expect_error<std::invalid_argument>([] { glu::encode_png(-1, 1, nullptr, false); },
                                                 "PNG: negative size");
}

// Python's zlib and struct read the file back: every chunk's CRC, the header
// fields, the filter bytes and the pixels against a raw copy.
constexpr const char* kPythonReader = R"(
import struct, sys, zlib
png = open(sys.argv[1], 'rb').read()
raw = open(sys.argv[2], 'rb').read()
width, height = int(sys.argv[3]), int(sys.argv[4])
assert png[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
pos, chunks = 8, []
while pos < len(png):
    n, kind = struct.unpack('>I4s', png[pos:pos + 8])
    data = png[pos + 8:pos + 8 + n]
    crc, = struct.unpack('>I', png[pos + 8 + n:pos + 12 + n])
    assert crc == zlib.crc32(kind + data), kind
    chunks.append((kind, data))
    pos += 12 + n
assert [k for k, _ in chunks] == [b'IHDR', b'IDAT', b'IEND'], chunks
assert struct.unpack('>IIBBBBB', chunks[0][1]) == (width, height, 8, 6, 0, 0, 0)
rows = zlib.decompress(chunks[1][1])
stride = width * 4 + 1
assert len(rows) == stride * height
for y in range(height):
    assert rows[y * stride] == 0, 'filter'
    # The file is top-down; the raw copy is bottom-up (written flipped).
    source = height - 1 - y
    assert rows[y * stride + 1:(y + 1) * stride] == raw[source * width * 4:(source + 1) * width * 4], y
print('ok')
)";

TEST(Png, IndependentReadersAgree) {
    if (!testkit::require_tools({"python3", "pngcheck"})) return;
    const testkit::TempDir dir;
    for (const auto& [width, height] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{64, 48}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const Bytes pixels = pattern(width, height);
        const auto png = dir / "out.png";
        // Flipping on writing treats the pixels as bottom-up, which is how both the script and
        // from_gl_rows take the raw copy.
        glu::write_png(png.string(), width, height, pixels.data(), true);
        const auto raw = dir.write("raw.bin", pixels);
        const auto script = dir.write("read.py", kPythonReader);
        const auto said = testkit::capture("python3 " + testkit::shell_quote(script.string()) + " " +
                                           testkit::shell_quote(png.string()) + " " +
                                           testkit::shell_quote(raw.string()) + " " + std::to_string(width) + " " +
                                           std::to_string(height) + " 2>&1");
        // Standard error joins the output, so the message of a failed Python assertion shows up in
        // this comparison.
        EXPECT_EQ(said.value_or("python failed"), "ok\n");
        EXPECT_TRUE(testkit::capture("pngcheck -q " + testkit::shell_quote(png.string())).has_value());
        // libpng, as the screenshot goldens are read.
        const auto picture = testkit::read_png(png);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->rgba, testkit::from_gl_rows(width, height, pixels).rgba);
    }
}

TEST(Png, WriteReplacesTheFileWhole) {
    const testkit::TempDir dir;
    const auto path = (dir / "shot.png").string();
    const Bytes small = pattern(2, 2), large = pattern(9, 9);
    // The larger picture goes first, so that any of its tail left behind would make the second
    // file differ.
    glu::write_png(path, 9, 9, large.data(), false);
    glu::write_png(path, 2, 2, small.data(), false);
    EXPECT_EQ(testkit::read_file(path), glu::encode_png(2, 2, small.data(), false));
    // Nothing but the picture is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Png, FailedWriteIsReported) {
    const testkit::TempDir dir;
    const Bytes pixels = pattern(2, 2);
    std::filesystem::create_directory(dir / "folder");
    const struct {
        const char* name;
        std::filesystem::path path;
        const char* reason;
    } cases[] = {
        {"missing folder", dir / "missing" / "shot.png", "No such file or directory"},
        // The temporary file is written; the rename onto the folder fails.
        {"a folder in the way", dir / "folder", "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::expect_error<std::runtime_error>(
            [&] { glu::write_png(c.path.string(), 2, 2, pixels.data(), false); },
            "cannot write " + c.path.string() + ": " + c.reason);
    }
    // No temporary file stays behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "folder.tmp"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
}

// The name is split at both kinds of slash and the last part gets the extension, so /etc/passwd
// ends as passwd.png in the folder. A part that is exactly two dots refuses the name wherever it
// stands, even when the last part is a plain x, while a..b passes.
TEST(FileInFolder, NamesFromTheDataStayInTheFolder) {
    const std::filesystem::path folder = "/dump";
    const struct {
        const char* name;
        // A view with its own length carries the NUL through as one of three characters; a plain C
        // string would end after the a.
        std::string_view data_name;
        const char* expected;  // null: refused
    } cases[] = {
        {"plain", "RobotMain", "/dump/RobotMain.png"},
        {"spaces and dots", "Font Ariel.v2", "/dump/Font Ariel.v2.png"},
        {"slash parts", "Textures/Robot", "/dump/Robot.png"},
        {"backslash parts", "Textures\\Robot\\Main", "/dump/Main.png"},
        {"absolute", "/etc/passwd", "/dump/passwd.png"},
        {"parent part", "../outside", nullptr},
        {"parent part after a backslash", "a\\..\\..\\x", nullptr},
        {"only a parent", "..", nullptr},
        {"empty", "", nullptr},
        {"ends in a separator", "Robot\\", nullptr},
        {"dot", "a/.", nullptr},
        {"NUL inside", std::string_view("a\0b", 3), nullptr},
        {"dots inside a part", "a..b", "/dump/a..b.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = glu::file_in_folder(folder, c.data_name, ".png");
        if (!c.expected) {
            // The dereference runs just when the check fails, and then path does hold a value.
            EXPECT_FALSE(path) << *path;
            continue;
        }
        ASSERT_TRUE(path);
        EXPECT_EQ(path->string(), c.expected);
    }
}

}  // namespace
