/*
 * Checks the MD5 code against published digests, against itself when a message arrives in pieces,
 * and against external tools. The one-shot md5() gives the reference digest for the piecewise Md5
 * object, whose update() calls must all come before finish(). Digests are compared as bytes among
 * themselves and as lower-case hex text with what the tools print.
 */
#include "data/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>

#include "testkit/command.h"
#include "testkit/expect.h"
#include "testkit/packed_contents.h"
#include "testkit/require_tool.h"
#include "testkit/temp_dir.h"

namespace {

std::string hex(const qb::Md5Digest& digest) {
    std::string out;
    // Two hex digits and the NUL that snprintf writes.
    char two[3];
    for (auto b : digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

std::string md5_hex(std::string_view text) { return hex(qb::md5(testkit::bytes(text))); }

TEST(Md5, Rfc1321TestSuite) {
    const struct {
        std::string_view message;
        std::string_view digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(md5_hex(c.message), c.digest);
    }
}

TEST(Md5, DigestBytesAreInPrintedOrder) {
    const auto digest = qb::md5({});
    EXPECT_EQ(digest[0], 0xd4);
    EXPECT_EQ(digest[15], 0x7e);
}

// A message given in pieces has the digest of the whole: every length
// around the padding and block boundaries, cut at every place, and in
// pieces of every small size.
TEST(Md5, InPiecesDigestsTheWhole) {
    // Padding adds at least one byte and an 8-byte length to blocks of 64, so 55 bytes still fit
    // one block and 56 need a second; 119 and 120 are the same step one block later.
    for (std::size_t n : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 300}) {
        const auto data = testkit::mixed_sample(n, std::uint32_t(n) + 7);
        const qb::Md5Digest whole = qb::md5(data);
        // Cuts at 0 and at n make one of the two updates empty, which must leave the digest
        // unchanged.
        for (std::size_t cut = 0; cut <= n; ++cut) {
            qb::Md5 h;
            h.update(std::span(data).first(cut));
            h.update(std::span(data).subspan(cut));
            ASSERT_EQ(h.finish(), whole) << n << " bytes cut at " << cut;
        }
        // Pieces longer than 64 bytes make one update fill a started block and go on into the
        // next. The last piece is cut to what is left, and for n = 0 there is no update at all.
        for (std::size_t piece = 1; piece <= 70; ++piece) {
            qb::Md5 h;
            for (std::size_t at = 0; at < n; at += piece) h.update(std::span(data).subspan(at, std::min(piece, n - at)));
            ASSERT_EQ(h.finish(), whole) << n << " bytes in pieces of " << piece;
        }
    }
}

// Every length around the padding boundaries (55/56 and 63/64 bytes modulo
// 64) and a few larger inputs, against coreutils md5sum and python3's hashlib.
class Md5Against : public ::testing::TestWithParam<const char*> {};

TEST_P(Md5Against, ToolOverManyLengths) {
    const std::string tool = GetParam();
    const std::string program = tool == "md5sum" ? "md5sum" : "python3";
    if (!testkit::require_tool(program)) return;

    testkit::TempDir dir;
    std::vector<std::size_t> lengths;
    // 0 to 200 passes the padding step three times, at 55/56, 119/120 and 183/184.
    for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    for (std::size_t n : {511, 512, 513, 4096, 65537, 1000003}) lengths.push_back(n);

    std::string files;
    std::vector<std::string> ours;
    // The file arguments and our digests grow in the same order, so line k of the tool's output
    // belongs to lengths[k].
    for (std::size_t n : lengths) {
        const auto data = testkit::mixed_sample(n, std::uint32_t(n));
        files += " " + testkit::shell_quote(dir.write("m" + std::to_string(n), data).string());
        ours.push_back(hex(qb::md5(data)));
    }
    // md5sum prints the file name after the digest, so cut keeps the first field; the python3
    // program prints the bare digest. Both then give one line for each file.
    const std::string command =
        tool == "md5sum"
            ? "md5sum" + files + " | cut -d' ' -f1"
            : "python3 -c 'import hashlib,sys\nfor f in sys.argv[1:]: "
              "print(hashlib.md5(open(f,\"rb\").read()).hexdigest())'" + files;
    const auto out = testkit::capture(command);
    ASSERT_TRUE(out) << command;
    std::istringstream lines(*out);
    for (std::size_t k = 0; k < lengths.size(); ++k) {
        std::string line;
        // A missing line ends the test here, as the tool must have stopped early.
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(ours[k], line) << "length " << lengths[k];
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, Md5Against, ::testing::Values("md5sum", "python3"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
