/*
 * Builds small AVI files in memory and checks what qb::decode_avi and the frame-by-frame
 * qb::AviReader make of them. The expected pictures come from generated pixel patterns, or from
 * ffmpeg decoding the same bytes. The cases cover the walk through the RIFF chunks, uncompressed
 * and Cinepak frames, files that must give no pictures, and the limits on how much picture memory
 * a small file may claim. Throughout, the declared stream length is checked apart from the number
 * of pictures, because the two may differ.
 */
#include "assets/avi.h"

#include <gtest/gtest.h>

#include <climits>

#include "testkit/avi_writer.h"
#include "testkit/cinepak_writer.h"
#include "testkit/expect.h"
#include "testkit/ffmpeg.h"
#include "testkit/require_tool.h"

namespace {

using testkit::AviVideoFormat;
using testkit::Bytes;
using testkit::fourcc;
using testkit::make_avi;
using testkit::riff_chunk;
using testkit::riff_list;
using Block = testkit::CinepakFrame::Block;

// Joins the pictures in stream order without gaps, the layout in which ffmpeg's raw output is
// compared.
Bytes all_frames(const qb::AviVideo& video) {
    Bytes out;
    for (const Bytes& f : video.frames) out.insert(out.end(), f.begin(), f.end());
    return out;
}

// Pixels whose value tells where they are: red = 10x + 1, green = 10y + 2, blue = x ^ y.
Bytes pattern(std::uint32_t width, std::uint32_t height, int seed = 0) {
    // The casts wrap at 256, so positions repeat in pictures wider or higher than about 25 pixels.
    // The seed changes red and blue but not green. With seed 0, pixel (1, 1) is 11, 12, 0.
    Bytes rgb;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            rgb.insert(rgb.end(), {std::uint8_t(10 * x + 1 + seed), std::uint8_t(10 * y + 2), std::uint8_t(x ^ y ^ seed)});
    return rgb;
}

// Compression 0 with 24 bits is uncompressed BGR. A positive height means the rows are stored
// bottom-up, a negative one top-down. The empty last field leaves the declared length to the
// writer, which then uses the number of frames.
Bytes dib_avi(std::uint32_t width, std::int32_t height, const std::vector<Bytes>& frames) {
    return make_avi({width, height, 0, 24, {}}, frames);
}

// Decodes the file with ffmpeg and with decode_avi, which must give the same bytes.
void expect_same_as_ffmpeg(const Bytes& avi, std::size_t frames) {
    // The ASSERTs leave this helper but not the test that called it. They come before the
    // comparison because the iterators below rely on both buffers holding all the frames.
    const qb::AviVideo video = qb::decode_avi(avi);
    ASSERT_EQ(video.frames.size(), frames);
    const Bytes expected = testkit::ffmpeg_decode(avi, "rgb24");
    ASSERT_EQ(expected.size(), frames * video.width * std::size_t(video.height) * 3);
    const Bytes ours = all_frames(video);
    // Comparing frame by frame names the frame that differs instead of printing whole buffers. All
    // pictures of a stream have one size n, so frame f starts at f * n.
    for (std::size_t f = 0; f < frames; ++f) {
        const std::size_t n = video.frames[f].size();
        EXPECT_TRUE(std::equal(ours.begin() + f * n, ours.begin() + (f + 1) * n, expected.begin() + f * n))
            << "frame " << f << " differs";
    }
}

TEST(Avi, UncompressedFramesTurnBottomUpBgrIntoTopDownRgb) {
    const Bytes top_down = pattern(2, 2);
    // Positive height: the first file row is the bottom row.
    const Bytes file_rows = testkit::dib_frame(top_down, 2, 2, true);
    // Index 3 * 2 + 2 = 8 skips the two pixels of the top row and then red and green of the pixel
    // below.
    ASSERT_EQ(file_rows[0], top_down[3 * 2 + 2]);  // blue of the bottom-left pixel comes first
    const qb::AviVideo up = qb::decode_avi(dib_avi(2, 2, {file_rows}));
    ASSERT_EQ(up.frames.size(), 1u);
    EXPECT_EQ(up.frames[0], top_down);
    EXPECT_EQ(up.compression, "DIB ");
    // Negative height: rows are stored top-down, and the height reads as its absolute value.
    const qb::AviVideo down = qb::decode_avi(dib_avi(2, -2, {testkit::dib_frame(top_down, 2, 2, false)}));
    ASSERT_EQ(down.frames.size(), 1u);
    EXPECT_EQ(down.height, 2);
    EXPECT_EQ(down.frames[0], top_down);
}

TEST(Avi, UncompressedRowsArePaddedToFourBytes) {
    const Bytes rgb = pattern(5, 3);
    Bytes rows = testkit::dib_frame(rgb, 5, 3, false);
    ASSERT_EQ(rows.size(), 3u * 16);  // 15 bytes of a row of 5 rounded up to 16
    // One byte is missing, 47 instead of 48. It is mere padding of the last row, yet the chunk
    // must count as too short.
    Bytes short_rows(rows.begin(), rows.end() - 1);
    const qb::AviVideo video = qb::decode_avi(dib_avi(5, -3, {rows, short_rows, rows}));
    // The short chunk adds nothing.
    ASSERT_EQ(video.frames.size(), 2u);
    // Picture 1 is the third chunk, which moves up because the short one left no gap.
    EXPECT_EQ(video.frames[1], rgb);
    // The length is the one declared in the header, not the number of pictures decoded.
    EXPECT_EQ(video.stream_frames, 3u);
}

// This differs from Cinepak and Indeo, where a stream that starts with an empty or failing chunk
// still gets a picture for it.
TEST(Avi, ZeroSizeUncompressedChunkRepeatsThePreviousPicture) {
    const Bytes rgb = pattern(4, 2);
    const Bytes rows = testkit::dib_frame(rgb, 4, 2, false);
    const qb::AviVideo video = qb::decode_avi(dib_avi(4, -2, {{}, rows, {}}));
    ASSERT_EQ(video.frames.size(), 2u);  // before any picture a zero-size chunk adds nothing
    EXPECT_EQ(video.frames[1], rgb);
}

TEST(Avi, FramesAreStreamZeroChunksInsideMovi) {
    const Bytes rows = testkit::dib_frame(pattern(2, 2), 2, 2, false);
    // The seed gives these chunks other pixels, so a chunk taken by mistake shows up in the
    // pictures and not just in the count.
    const Bytes other = testkit::dib_frame(pattern(2, 2, 7), 2, 2, false);
    // The declared length of 9 matches no count of chunks here, which proves that it is read from
    // the header.
    const AviVideoFormat format{2, -2, 0, 24, 9};
    const Bytes avi = testkit::avi_file({
        riff_list("hdrl", {testkit::avi_video_strl(format, 0)}),
        riff_chunk("00dc", other),  // outside "movi": not a frame
        riff_list("movi", {
            riff_chunk("01dc", other),  // stream 1
            riff_chunk("00db", rows),
            riff_chunk("00xc", rows),   // the third character is not tested
            riff_chunk("00dx", other),  // nor a code ending in another letter
            riff_list("rec ", {riff_chunk("00dc", rows)}),  // lists nested in "movi" count
        }),
        riff_chunk("00dc", other),
    }).bytes();
    const qb::AviVideo video = qb::decode_avi(avi);
    EXPECT_EQ(video.frames.size(), 3u);
    for (const Bytes& f : video.frames) EXPECT_EQ(f, pattern(2, 2));
    EXPECT_EQ(video.stream_frames, 9u);
}

TEST(Avi, DeeplyNestedListsAreWalkedWithoutRecursion) {
    // 200000 lists, each the only content of the one around it, with a
    // frame chunk at the bottom: a recursive walk would exhaust the stack.
    const int depth = 200000;
    const Bytes rows = testkit::dib_frame(pattern(2, 2), 2, 2, false);
    const Bytes head = testkit::avi_file({riff_list("hdrl", {testkit::avi_video_strl({2, -2, 0, 24, 1}, 0)})}).bytes();
    Bytes avi(head.begin(), head.end());
    // The frame chunk at the bottom: 8 bytes of id and size, then two rows of 6 bytes padded to 8,
    // which makes 24.
    const std::size_t inner = 8 + rows.size();
    for (int level = 0; level < depth; ++level) {
        // A list's size leaves out its own id and size field but counts its 4-byte type, the 12
        // header bytes of each list inside it and the frame chunk. The innermost list has 4 + 24 =
        // 28, the outermost 4 + 12 * 199999 + 24 = 2400016.
        const std::uint32_t size = std::uint32_t(4 + 12 * (depth - 1 - level) + inner);
        avi.insert(avi.end(), {'L', 'I', 'S', 'T', std::uint8_t(size), std::uint8_t(size >> 8), std::uint8_t(size >> 16),
                               std::uint8_t(size >> 24)});
        avi.insert(avi.end(), {'m', 'o', 'v', 'i'});
    }
    const Bytes frame = riff_chunk("00dc", rows).bytes();
    avi.insert(avi.end(), frame.begin(), frame.end());
    // The header was finished before the lists were appended, so its RIFF size is too small. Bytes
    // 4 to 7 are rewritten, low byte first, to cover everything after the first 8 bytes.
    const std::uint32_t riff_size = std::uint32_t(avi.size() - 8);
    for (int i = 0; i < 4; ++i) avi[4 + i] = std::uint8_t(riff_size >> (8 * i));
    const qb::AviVideo video = qb::decode_avi(avi);
    ASSERT_EQ(video.frames.size(), 1u);
    EXPECT_EQ(video.frames[0], pattern(2, 2));
}

// The audio stream's length of 77 is passed over, and the second video stream changes neither
// length nor size. The frame chunk is still found under "00", although the video stream is listed
// second.
TEST(Avi, StreamLengthComesFromTheFirstVideoStream) {
    const Bytes rows = testkit::dib_frame(pattern(2, 2), 2, 2, false);
    const Bytes avi = testkit::avi_file({
        riff_list("hdrl", {
            riff_list("strl", {riff_chunk("strh", testkit::avi_strh("auds", 0, 77)),
                               riff_chunk("strf", Bytes(40, 1))}),
            testkit::avi_video_strl({2, -2, 0, 24, 5}, 0),
            testkit::avi_video_strl({8, 8, fourcc("cvid"), 24, 6}, 0),
        }),
        riff_list("movi", {riff_chunk("00dc", rows)}),
    }).bytes();
    const qb::AviVideo video = qb::decode_avi(avi);
    EXPECT_EQ(video.stream_frames, 5u);
    EXPECT_EQ(video.width, 2u);
    EXPECT_EQ(video.frames.size(), 1u);
}

TEST(Avi, ChunkRunningPastTheEndIsCut) {
    const Bytes rgb = pattern(2, 2);
    Bytes avi = dib_avi(2, -2, {testkit::dib_frame(rgb, 2, 2, false), testkit::dib_frame(rgb, 2, 2, false)});
    // The second frame is left with 13 of its 16 bytes. The sizes in the chunk headers stay as
    // they were, so they now point past the end of the file.
    avi.erase(avi.end() - 3, avi.end());  // the second frame loses bytes: cut, then too short
    const qb::AviVideo video = qb::decode_avi(avi);
    EXPECT_EQ(video.frames.size(), 1u);
    EXPECT_EQ(video.stream_frames, 2u);
}

// A file can be refused and still report what its headers say. The height then keeps its raw
// value, such as -5000, whereas a picture that is accepted reports the absolute value.
TEST(Avi, UnusableFilesGiveNoPictures) {
    const Bytes rows = testkit::dib_frame(pattern(2, 2), 2, 2, false);
    // A video stream header without its format: the declared length is still read.
    const Bytes no_format = testkit::avi_file({
        riff_list("hdrl", {riff_list("strl", {riff_chunk("strh", testkit::avi_strh("vids", 0, 7))})}),
        riff_list("movi", {riff_chunk("00dc", rows)}),
    }).bytes();
    // The sizes lie just outside the limit of 4096 or far beyond it. INT_MIN stands apart because
    // its absolute value does not fit an int, so negating it would overflow. The last case gives
    // the length 0 explicitly, which must not be replaced by the count of two chunks.
    const struct {
        const char* name;
        Bytes avi;
        std::uint32_t width;
        std::int32_t height;
        std::string compression;
        std::uint32_t stream_frames;
    } cases[] = {
        {"not RIFF", testkit::bytes("RIFX\0\0\0\0AVI "), 0, 0, "", 0},
        {"not AVI", testkit::bytes("RIFF\0\0\0\0WAVE"), 0, 0, "", 0},
        {"no stream", testkit::avi_file({riff_list("movi", {riff_chunk("00dc", rows)})}).bytes(), 0, 0, "", 0},
        {"no video format", no_format, 0, 0, "", 7},
        {"width 0", dib_avi(0, 2, {rows}), 0, 2, "DIB ", 1},
        {"width 4097", dib_avi(4097, 1, {rows}), 4097, 1, "DIB ", 1},
        {"16 bits per pixel", make_avi({2, 2, 0, 16, {}}, {rows}), 2, 2, "DIB ", 1},
        {"unknown compression", make_avi({2, 2, fourcc("XVID"), 24, {}}, {rows}), 2, 2, "XVID", 1},
        {"height INT_MIN", dib_avi(2, INT_MIN, {rows}), 2, INT_MIN, "DIB ", 1},
        {"height 4097", dib_avi(2, 4097, {rows}), 2, 4097, "DIB ", 1},
        {"height -5000", dib_avi(2, -5000, {rows}), 2, -5000, "DIB ", 1},
        {"declared length 0 kept", make_avi({4097, 1, 0, 24, 0}, {rows, rows}), 4097, 1, "DIB ", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qb::AviVideo video = qb::decode_avi(c.avi);
        EXPECT_TRUE(video.frames.empty());
        EXPECT_EQ(video.width, c.width);
        EXPECT_EQ(video.height, c.height);
        EXPECT_EQ(video.compression, c.compression);
        EXPECT_EQ(video.stream_frames, c.stream_frames);
    }
}

// The counterpart of the refused width 4097. A row takes 4096 * 3 = 12288 bytes, a multiple of 4,
// so it needs no padding.
TEST(Avi, WidestAcceptedPicture) {
    const Bytes rgb(4096 * 3, 9);
    const qb::AviVideo video = qb::decode_avi(dib_avi(4096, 1, {testkit::dib_frame(rgb, 4096, 1, true)}));
    ASSERT_EQ(video.frames.size(), 1u);
    EXPECT_EQ(video.frames[0], rgb);
}

TEST(Avi, DecodedPicturesAreCappedInTotal) {
    // Tiny Cinepak frames that each draw one block add a 1024 x 1024 picture
    // (3 MiB): a few hundred bytes of frames justify no more than 64 MiB of
    // new pictures, and the rest of the stream is dropped.
    const Bytes one_block = testkit::CinepakFrame(1024, 1024)
                                .strip(0, 0, 4, 4)
                                .codebook(0x26, {{7, 7, 7, 7, 0, 0}})
                                .blocks(0x32, {Block::v1(0)})
                                .bytes();
    const qb::AviVideo video = qb::decode_avi(make_avi({1024, 1024, fourcc("cvid"), 24, {}}, std::vector<Bytes>(30, one_block)));
    // 21 pictures of 3 MiB make 63 MiB, and one more would make 66. Each frame draws its block
    // again and so counts as a new picture, even though the pixels do not change.
    EXPECT_EQ(video.frames.size(), 21u);
    EXPECT_EQ(video.stream_frames, 30u);
}

// A picture costs no more than its data justifies: one larger than 4 MiB is
// decoded only when the stream's frames hold at least 1/64 of its size; a
// few bytes that declare 4096 x 4096 make no decoder at all.
TEST(Avi, PicturesTheDataCannotJustifyAreRefused) {
    const Bytes one_block = testkit::CinepakFrame(4096, 4096)
                                .strip(0, 0, 4, 4)
                                .codebook(0x26, {{7, 7, 7, 7, 0, 0}})
                                .blocks(0x32, {Block::v1(0)})
                                .bytes();
    // 1536 * 1536 * 3 = 7077888 bytes, so the frames must hold at least 110592. A hundredth is
    // 70778 bytes and falls short. Rows of 4608 bytes need no padding, so the whole picture is
    // exactly the product.
    const std::size_t side = 1536;  // 6.75 MiB a picture
    const struct {
        const char* name;
        Bytes avi;
        std::size_t frames;
    } cases[] = {
        {"cinepak, one tiny frame", make_avi({4096, 4096, fourcc("cvid"), 24, {}}, {one_block}), 0},
        {"cinepak, 200 empty chunks", make_avi({4096, 4096, fourcc("cvid"), 24, {}}, std::vector<Bytes>(200, Bytes{})), 0},
        {"indeo 5, a frame of a few bytes", make_avi({4096, 4096, fourcc("IV50"), 24, {}}, {Bytes(16, 0)}), 0},
        {"indeo 4, no frame", make_avi({4096, 4096, fourcc("IV41"), 24, {}}, {}), 0},
        {"uncompressed, cut to 1/100", dib_avi(std::uint32_t(side), -std::int32_t(side), {Bytes(side * side * 3 / 100, 9)}), 0},
        {"uncompressed, whole", dib_avi(std::uint32_t(side), -std::int32_t(side), {Bytes(side * side * 3, 9)}), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qb::AviVideo video = qb::decode_avi(c.avi);
        EXPECT_EQ(video.frames.size(), c.frames);
        qb::AviReader reader(c.avi);
        // A refused file must end at the first call, not hand out a kNone for each of its chunks.
        // The 200 empty chunks would show the difference.
        EXPECT_EQ(reader.next() == qb::AviReader::Frame::kEnd, c.frames == 0);
    }
}

// Frames that repeat the picture before them share its bytes: 200 empty
// chunks of a 1024 x 1024 video cost one picture, not 200.
TEST(Avi, RepeatedFramesShareOnePicture) {
    // At 3 MiB a picture stays under the 4 MiB from which the data has to justify it, so even
    // empty chunks are decoded. Repeats do not count towards the 64 MiB of new pictures either, or
    // the 200 frames would be cut off at 21.
    const struct {
        const char* name;
        std::uint32_t compression;
        std::vector<Bytes> chunks;
        std::size_t first_shared;  // frames from this one on share the one before
    } cases[] = {
        {"cinepak, empty chunks", fourcc("cvid"), std::vector<Bytes>(200, Bytes{}), 1},
        {"cinepak, frames that draw nothing", fourcc("cvid"),
         std::vector<Bytes>(200, testkit::CinepakFrame(1024, 1024).bytes()), 1},
        {"uncompressed, empty chunks after a picture", 0,
         [] {
             std::vector<Bytes> chunks(200, Bytes{});
             // An uncompressed stream needs a real picture first, since an empty chunk before it
             // would add no frame and the count would fall below 200.
             chunks[0] = Bytes(1024 * 1024 * 3, 9);
             return chunks;
         }(),
         1},
        {"indeo, frames that fail", fourcc("IV50"), std::vector<Bytes>(200, Bytes{0}), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qb::AviVideo video = qb::decode_avi(make_avi({1024, 1024, c.compression, 24, {}}, c.chunks));
        ASSERT_EQ(video.frames.size(), 200u);
        EXPECT_EQ(video.frames[0].size(), std::size_t(1024) * 1024 * 3);
        // Equal pixels would not prove sharing, as copies are equal too, so what shared() returns
        // is compared instead.
        for (std::size_t k = c.first_shared; k < video.frames.size(); ++k)
            ASSERT_EQ(video.frames.shared(k), video.frames.shared(0)) << k;
    }
}

TEST(Avi, FrameLimitDecodesOnlyTheFirstFrames) {
    std::vector<Bytes> chunks;
    // A different seed for each frame makes a wrong or misplaced picture visible.
    for (int seed = 0; seed < 3; ++seed) chunks.push_back(testkit::dib_frame(pattern(2, 2, seed), 2, 2, false));
    // A limit of 0 means no pictures rather than no limit, and 5 goes past the end and gives the 3
    // there are. The declared length stays 3 in each case.
    for (const std::size_t limit : {0u, 1u, 2u, 5u}) {
        const qb::AviVideo video = qb::decode_avi(dib_avi(2, -2, chunks), limit);
        const qb::AviVideo all = qb::decode_avi(dib_avi(2, -2, chunks));
        ASSERT_EQ(video.frames.size(), std::min<std::size_t>(limit, 3)) << limit;
        for (std::size_t k = 0; k < video.frames.size(); ++k) EXPECT_EQ(video.frames[k], all.frames[k]);
        EXPECT_EQ(video.stream_frames, 3u);
    }
}

// The frame-by-frame reader gives decode_avi's pictures in one buffer that
// every frame reuses.
TEST(AviReader, GivesTheSamePicturesInOneBuffer) {
    const Bytes dib = testkit::dib_frame(pattern(2, 2), 2, 2, false);
    // An uncompressed chunk gives kNone when it is empty before any picture, and also when it is
    // too short, as the 3 bytes are. After a picture an empty chunk gives kRepeat. Cinepak reports
    // kNew even for an empty first chunk.
    const struct {
        const char* name;
        Bytes avi;
        std::vector<qb::AviReader::Frame> frames;
    } cases[] = {
        {"uncompressed", dib_avi(2, -2, {{}, dib, {}, Bytes(3), testkit::dib_frame(pattern(2, 2, 5), 2, 2, false)}),
         {qb::AviReader::Frame::kNone, qb::AviReader::Frame::kNew, qb::AviReader::Frame::kRepeat,
          qb::AviReader::Frame::kNone, qb::AviReader::Frame::kNew}},
        {"cinepak", make_avi({8, 4, fourcc("cvid"), 24, {}},
                             {{}, testkit::CinepakFrame(8, 4).strip(0, 0, 4, 8).codebook(0x26, {{50, 60, 70, 80, 0, 0}})
                                      .blocks(0x32, {Block::v1(0), Block::v1(0)}).bytes(), {}}),
         {qb::AviReader::Frame::kNew, qb::AviReader::Frame::kNew, qb::AviReader::Frame::kRepeat}},
        {"not a video", Bytes(40, 0), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qb::AviVideo all = qb::decode_avi(c.avi);
        qb::AviReader reader(c.avi);
        EXPECT_EQ(reader.video().width, all.width);
        EXPECT_EQ(reader.video().stream_frames, all.stream_frames);
        // Taken before the first call to next(), so the buffer must exist from construction on and
        // must not be reallocated by a later frame.
        const std::uint8_t* buffer = reader.picture().data();
        std::vector<Bytes> pictures;
        std::vector<qb::AviReader::Frame> frames;
        for (auto frame = reader.next(); frame != qb::AviReader::Frame::kEnd; frame = reader.next()) {
            frames.push_back(frame);
            // The picture has to be copied here, because the next frame is written over it. A
            // kRepeat adds the same picture once more, and a kNone adds nothing, just as
            // decode_avi does.
            if (frame != qb::AviReader::Frame::kNone) pictures.push_back(reader.picture());
            EXPECT_EQ(reader.picture().data(), buffer);
        }
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(all.frames, pictures);
    }
}

TEST(Avi, UncompressedFramesMatchFfmpeg) {
    if (!testkit::require_tool("ffmpeg")) return;
    // A width of 65 makes rows of 195 bytes padded to 196, so wrong padding would shift each
    // following row.
    const Bytes avi = testkit::ffmpeg_encode("testsrc=size=65x47:rate=10", 3, {"-c:v", "rawvideo", "-pix_fmt", "bgr24"});
    expect_same_as_ffmpeg(avi, 3);
}

TEST(Avi, CinepakFromFfmpegMatchesFfmpeg) {
    if (!testkit::require_tool("ffmpeg")) return;
    // With 8 frames and a key frame interval of 3 to 5, each stream holds key frames as well as
    // frames that build on the picture before them.
    const struct {
        const char* name;
        std::string source;
        std::vector<std::string> args;
    } cases[] = {
        {"colour, several strips", "testsrc=size=96x72:rate=10",
         {"-c:v", "cinepak", "-min_strips", "3", "-max_strips", "3", "-g", "4"}},
        {"grey", "testsrc2=size=64x48:rate=10", {"-c:v", "cinepak", "-pix_fmt", "gray", "-g", "3"}},
        {"moving", "mandelbrot=size=72x52:rate=10",
         {"-c:v", "cinepak", "-max_strips", "5", "-g", "5", "-skip_empty_cb", "1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same_as_ffmpeg(testkit::ffmpeg_encode(c.source, 8, c.args), 8);
    }
}

TEST(Avi, CinepakFromTheTestKitMatchesFfmpeg) {
    if (!testkit::require_tool("ffmpeg")) return;
    using Entry = testkit::CinepakFrame::Entry;
    std::vector<Entry> colours, greys;
    // 256 entries fill a codebook, so every byte is a valid index in the blocks below. The casts
    // wrap at 256: for i = 40, i * 7 = 280 becomes 24.
    for (int i = 0; i < 256; ++i) {
        colours.push_back({std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7), std::uint8_t(i * 13),
                           std::uint8_t(i * 3), std::uint8_t(100 - i)});
        greys.push_back({std::uint8_t(i), std::uint8_t(i + 1), std::uint8_t(i + 2), std::uint8_t(i + 3), 0, 0});
    }
    // A picture of 32 x 24 has 48 blocks of 4 x 4, and each of the two strips of 12 rows takes 24
    // of them.
    std::vector<Block> mixed, v1s, updates;
    for (int i = 0; i < 48; ++i) {
        // Every third block names four codebook entries and the others one, so both kinds
        // alternate within a strip.
        mixed.push_back(i % 3 ? Block::v1(std::uint8_t(i * 5)) : Block::v4(std::uint8_t(i), std::uint8_t(i + 9), 200, 3));
        v1s.push_back(Block::v1(std::uint8_t(255 - i)));
        // Half of these blocks are skipped and must keep the pixels of the first frame.
        updates.push_back(i % 4 == 0 ? Block::v4(1, 2, 3, 4) : i % 4 == 1 ? Block::v1(77) : Block::skip());
    }
    // Every third of the 70 entries is replaced, from 0 to 69, and the rest must keep their
    // values. The flags for 70 entries need three 32-bit words, the last one partly used.
    std::vector<std::optional<Entry>> partial(70);
    for (int i = 0; i < 70; i += 3) partial[i] = Entry{250, 0, 128, 60, 0x80, 0x7F};
    // The second frame depends on the first. Its first strip updates parts of the codebooks and
    // skips blocks, and its second strip brings no codebook at all and draws with entries carried
    // over. Swapping the frames would change what is tested.
    const std::vector<Bytes> frames = {
        testkit::CinepakFrame(32, 24).strip(1, 0, 12, 32).codebook(0x20, colours).codebook(0x22, colours)
            .blocks(0x30, std::vector<Block>(mixed.begin(), mixed.begin() + 24))
            .strip(0, 0, 12, 32, 0x11).codebook(0x24, greys).codebook(0x26, greys)
            .blocks(0x30, std::vector<Block>(mixed.begin() + 24, mixed.end())).bytes(),
        testkit::CinepakFrame(32, 24).strip(1, 0, 12, 32, 0x11).update_codebook(0x21, partial).update_codebook(0x27, partial)
            .blocks(0x31, std::vector<Block>(updates.begin(), updates.begin() + 24))
            .strip(0, 0, 12, 32, 0x11).blocks(0x32, std::vector<Block>(v1s.begin(), v1s.begin() + 24)).bytes(),
    };
    expect_same_as_ffmpeg(make_avi({32, 24, fourcc("cvid"), 24, {}}, frames), 2);
}

}  // namespace
