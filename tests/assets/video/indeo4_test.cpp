// The Indeo 4 dialect: picture and band headers, macroblock information,
// buffer rotation and the OI_DEBUG trace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "assets/video/ivi.h"
#include "assets/video/ivi_internal.h"
#include "testkit/ffmpeg.h"
#include "testkit/indeo_writer.h"
#include "testkit/temp_dir.h"

namespace {

namespace indeo = testkit::indeo;
using testkit::indeo::Bytes;

// Owns one Indeo 4 decoder and the last frame it returned. Since frame persists between calls, y()
// reads the latest decoded picture, and it needs a successful decode first because the plane
// pointers start out null.
struct Decoder {
    Decoder() : dec(oi_create(indeo::fourcc(true))) {}
    ~Decoder() { oi_destroy(dec); }
    std::int32_t decode(const Bytes& b) { return oi_decode(dec, b.data(), b.size(), &frame); }
    int y(int x, int row) const { return frame.y[row * frame.y_stride + x]; }
    oi_decoder* dec;
    oi_frame frame{};
};

// Every luma block of the frame gets the lone DC value dc (as seen after the
// transform: (dc + 1) >> 1 in every sample).
indeo::Frame flat(int type, int dc, int width = 32, int height = 16) {
    indeo::Frame f = indeo::frame(true, type, width, height);
    bool first = true;
    for (indeo::Macroblock& mb : f.bands[0].tiles[0].mbs) {
        mb.type = 0;
        mb.cbp = first ? 1 : 0;  // DC prediction carries the value to the other blocks
        if (first) mb.blocks = {indeo::Block{{{0, dc}}}};
        first = false;
    }
    return f;
}

TEST(Indeo4, NullFramesReadOnlyTheirFirstBits) {
    Decoder d;
    // Supplies the picture that the null frames repeat.
    ASSERT_EQ(d.decode(indeo::write(flat(0, 20))), OI_OK);
    for (int type : {5, 6}) {
        indeo::BitWriter w;
        w.bits(0x3FFF8, 18);
        w.bits(std::uint32_t(type), 3);
        w.bits(0, 2);
        w.bit(true);  // a data size follows
        w.bits(1234, 24);
        w.bits(0xFFFF, 16);  // never read
        // The inner call reports that there is no new picture. oi_decode below turns that into
        // success and hands out the previous picture with new_picture at 0.
        EXPECT_EQ(oi_decode_frame(d.dec, w.bytes().data(), w.bytes().size()), OI_NO_PICTURE);
        // 18 + 3 + 2 + 1 + 24 = 48 bits: the reader stops right after the data size.
        EXPECT_EQ(d.dec->reader.pos, 48u);
        ASSERT_EQ(d.decode(w.bytes()), OI_OK);
        EXPECT_EQ(d.frame.new_picture, 0);
        EXPECT_EQ(d.y(0, 0), 138);
    }
}

TEST(Indeo4, IntraFramesReadTheTransformEvenWhenToldToKeepIt) {
    Decoder d;
    indeo::Frame f = flat(0, 20);
    f.bands[0].keep_transform = true;  // written anyway on an intra frame
    f.bands[0].transform_id = 3;       // copies coefficients: only sample 0 gets the DC
    ASSERT_EQ(d.decode(indeo::write(f)), OI_OK);
    // The DC of 20 is copied without the halving of the usual transform, hence 128 + 20 and not
    // 138.
    EXPECT_EQ(d.y(0, 0), 148);
    EXPECT_EQ(d.y(1, 0), 128);
    EXPECT_EQ(d.dec->planes[0].bands[0].inv_transform, oi_put_pixels_8x8);
}

TEST(Indeo4, TileCodes) {
    const struct {
        int tile_w, tile_h;
    } cases[] = {{32, 32}, {64, 48}, {64, 32}};
    for (const auto& c : cases) {
        Decoder d;
        ASSERT_EQ(d.decode(indeo::write(indeo::frame(true, 0, 64, 48, c.tile_w, c.tile_h))), OI_OK);
        EXPECT_EQ(d.dec->config.tile_width, c.tile_w);
        EXPECT_EQ(d.dec->config.tile_height, c.tile_h);
        // Partial tiles count as whole ones, so the division rounds up: 64 x 48 gives 2 * 2 = 4
        // tiles of 32 x 32, 1 of 64 x 48 and 1 * 2 = 2 of 64 x 32.
        const std::size_t tiles = std::size_t((64 + c.tile_w - 1) / c.tile_w) * std::size_t((48 + c.tile_h - 1) / c.tile_h);
        EXPECT_EQ(d.dec->planes[0].bands[0].tiles.size(), tiles);
    }
}

TEST(Indeo4, EmptyMacroblocksAreRefusedOnlyInTypeZeroFrames) {
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        Decoder d;
        // The type 1 frame needs a reference for its empty macroblock, so a good picture comes
        // first.
        ASSERT_EQ(d.decode(indeo::write(flat(0, 20))), OI_OK);
        indeo::Frame f = flat(type, 10);
        f.bands[0].tiles[0].mbs[1].empty = true;
        EXPECT_EQ(d.decode(indeo::write(f)), type == 0 ? OI_INVALID_DATA : OI_OK);
    }
}

TEST(Indeo4, BidirectionalFramesPredictFromTheTwoLastReferences) {
    Decoder d;
    ASSERT_EQ(d.decode(indeo::write(flat(0, 40))), OI_OK);   // samples 20
    ASSERT_EQ(d.decode(indeo::write(flat(2, -20))), OI_OK);  // samples -10, the most recent
    indeo::Frame b = indeo::frame(true, 3, 32, 16);
    indeo::Macroblock& both = b.bands[0].tiles[0].mbs[0];
    both.type = 3;  // both references, averaged
    // Both references are flat, so the vectors do not alter the predicted samples. They are set
    // only so that the stored values can be checked below.
    both.mv_x = 2;
    both.bmv_x = 3;
    b.bands[0].tiles[0].mbs[1].type = 1;  // forward: the most recent reference
    ASSERT_EQ(d.decode(indeo::write(b)), OI_OK);
    // The references hold 148 and 118, and their average is 133.
    EXPECT_EQ(d.y(0, 0), 128 + (20 - 10) / 2);
    EXPECT_EQ(d.y(31, 15), 128 - 10);
    // The backward vector is the negation of the predictors after both deltas.
    const oi_mb& mb = d.dec->planes[0].bands[0].tiles[0].mbs[0];
    EXPECT_EQ(mb.mv_x, 2);
    EXPECT_EQ(mb.bmv_x, 3);
    // The bidirectional picture goes to a buffer of its own, which leaves both references intact.
    EXPECT_EQ(d.dec->dst_buf, 3);
    // Type 2 drops the forward prediction, and every type but 3 the backward
    // one: an uncoded type 2 macroblock keeps what its destination buffer
    // held, here the bidirectional picture above.
    indeo::Frame back = indeo::frame(true, 3, 32, 16);
    back.bands[0].tiles[0].mbs[0].type = 2;
    back.bands[0].tiles[0].mbs[0].bmv_x = 1;
    ASSERT_EQ(d.decode(indeo::write(back)), OI_OK);
    EXPECT_EQ(d.dec->planes[0].bands[0].tiles[0].mbs[0].bmv_x, 1);
    // The frame before was also type 3, so the buffers did not rotate and buffer 3 is the
    // destination again, still holding 133.
    EXPECT_EQ(d.y(0, 0), 128 + (20 - 10) / 2);
}

// The rows form one sequence: each starts from the indices the row before left, so they cannot be
// reordered or run alone. Types 0 and 2 count as references here, 3 and 4 do not. In the third row
// (dst, ref, bref) goes from (0, 1, 3) to (3, 0, 1).
TEST(Indeo4, BufferRotation) {
    oi_decoder* dec = oi_create(indeo::fourcc(true));
    const struct {
        int prev, type, dst, ref, bref;
    } steps[] = {
        {0, 0, 1, 0, 3},  // both references: dst and ref swap
        {0, 2, 0, 1, 3},
        {2, 3, 3, 0, 1},  // only the previous one: (bref, dst, ref)
        {3, 4, 3, 0, 1},  // neither: unchanged
        {4, 2, 3, 0, 1},
    };
    for (const auto& s : steps) {
        // The rotation works from these two types, so setting them directly replaces decoding a
        // stream.
        dec->prev_frame_type = s.prev;
        dec->frame_type = s.type;
        oi_ivi4_switch_buffers(dec);
        EXPECT_EQ(dec->dst_buf, s.dst);
        EXPECT_EQ(dec->ref_buf, s.ref);
        EXPECT_EQ(dec->bref_buf, s.bref);
    }
    oi_destroy(dec);
}

// Each row changes one field of a frame that is otherwise valid. OI_UNSUPPORTED marks values the
// decoder recognises but does not handle, OI_INVALID_DATA those that contradict the rest of the
// header, such as an 8x8 transform on the 4x4 blocks of bands[1].
TEST(Indeo4, UnsupportedAndMalformedHeaders) {
    const struct {
        const char* name;
        void (*edit)(indeo::Frame&);
        std::int32_t result;
    } cases[] = {
        {"Haar transform", [](indeo::Frame& f) { f.bands[0].transform_id = 0; }, OI_UNSUPPORTED},
        {"missing transform", [](indeo::Frame& f) { f.bands[0].transform_id = 8; }, OI_UNSUPPORTED},
        {"transform above 17", [](indeo::Frame& f) { f.bands[0].transform_id = 20; }, OI_UNSUPPORTED},
        {"8x8 transform on 4x4 blocks", [](indeo::Frame& f) { f.bands[1].transform_id = 4; }, OI_INVALID_DATA},
        {"scan 15", [](indeo::Frame& f) { f.bands[0].scan_index = 15; }, OI_UNSUPPORTED},
        {"4x4 scan on 8x8 blocks", [](indeo::Frame& f) { f.bands[0].scan_index = 6; }, OI_INVALID_DATA},
        {"matrix 31", [](indeo::Frame& f) { f.bands[0].quant_mat = 31; }, OI_UNSUPPORTED},
        {"matrix 22", [](indeo::Frame& f) { f.bands[0].quant_mat = 22; }, OI_INVALID_DATA},
        {"4x4 matrix row above 4", [](indeo::Frame& f) { f.bands[1].quant_mat = 9; }, OI_INVALID_DATA},
        {"half-pel code 2", [](indeo::Frame& f) { f.bands[0].halfpel = 2; }, OI_UNSUPPORTED},
        {"block size code 3", [](indeo::Frame& f) { f.bands[0].size_index = 3; }, OI_INVALID_DATA},
        {"62 corrections", [](indeo::Frame& f) { f.bands[0].corrections.assign(62, {1, 2}); }, OI_INVALID_DATA},
        {"zero-row block codebook", [](indeo::Frame& f) { f.bands[0].codebook = indeo::Codebook{7, {}}; f.bands[0].codebook->custom.clear(); }, OI_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The edit works on a new frame and the decoder is new as well, so no row inherits
        // settings from another.
        indeo::Frame f = flat(0, 8);
        c.edit(f);
        Decoder d;
        Bytes bytes;
        try {
            bytes = indeo::write(f);
        } catch (const std::invalid_argument&) {
            continue;  // the writer refuses it too
        }
        EXPECT_EQ(d.decode(bytes), c.result);
    }
}

TEST(Indeo4, PictureHeaderFaults) {
    // Writes a header by hand, bit by bit, to reach values outside a normal frame. Type 0, chroma
    // format 0 and luma code 3 are the ordinary choices, and each call below departs from them in
    // one place.
    auto header = [](int type, int chroma_format, int luma_code) {
        indeo::BitWriter w;
        w.bits(0x3FFF8, 18);
        w.bits(std::uint32_t(type), 3);
        w.bits(0, 3);
        w.bit(false);
        w.bits(1, 3);  // 320 x 240
        w.bit(false);
        w.bits(std::uint32_t(chroma_format), 2);
        w.bits(std::uint32_t(luma_code), 2);
        w.bits(3, 2);
        // Zero bits to read on into, so that a case fails on its bad field and not on running out
        // of data.
        w.bits(0, 64);
        return w.bytes();
    };
    Decoder d;
    EXPECT_EQ(d.decode(header(7, 0, 3)), OI_INVALID_DATA);
    EXPECT_EQ(d.decode(header(0, 1, 3)), OI_UNSUPPORTED);
    EXPECT_EQ(d.decode(header(0, 0, 0)), OI_INVALID_DATA);
    // Luma code 2 announces four more codes. The decoder takes the 3 meant for chroma as the first
    // and zeros for the others.
    EXPECT_EQ(d.decode(header(0, 0, 2)), OI_INVALID_DATA);  // four codes that are not all 3
    EXPECT_EQ(d.dec->scalable, 0);
    indeo::BitWriter w;  // four luma bands: scalable, unsupported
    w.bits(0x3FFF8, 18);
    w.bits(0, 3);
    w.bits(0, 3);
    w.bit(false);
    w.bits(1, 3);
    w.bit(false);
    w.bits(0, 2);
    w.bits(2, 2);
    w.bits(0xFF, 8);  // four codes of 3
    w.bits(3, 2);
    w.bits(0, 64);
    EXPECT_EQ(d.decode(w.bytes()), OI_UNSUPPORTED);
    // The flag is set before the frame is refused, unlike in the mismatched case above, where it
    // stayed 0.
    EXPECT_EQ(d.dec->scalable, 1);
    const Bytes bad_start = {0, 0, 0, 0, 0, 0};
    EXPECT_EQ(d.decode(bad_start), OI_INVALID_DATA);
}

// Decodes one frame twice, dropping OI_DEBUG in between: the variable is
// read once per process, so both decodes trace when it was set at start.
TEST(Indeo4Trace, DecodeTwice) {
    Decoder d;
    EXPECT_EQ(d.decode(indeo::write(indeo::frame(true, 0, 64, 48, 32, 32))), OI_OK);
    unsetenv("OI_DEBUG");
    EXPECT_EQ(d.decode(indeo::write(indeo::frame(true, 0, 64, 48, 32, 32))), OI_OK);
}

// Runs this test program again under env with only Indeo4Trace.DecodeTwice selected, and returns
// its output. A new process is needed because a change to OI_DEBUG in this one could come after
// the variable was read.
std::string run_self(const std::vector<std::string>& env_args) {
    testkit::TempDir dir;
    const std::string log = (dir / "out.txt").string();
    std::vector<std::string> argv = {"env"};
    // Assignments and options must come before the program name, as env takes everything after it
    // as arguments of the program.
    argv.insert(argv.end(), env_args.begin(), env_args.end());
    // The link is resolved here, in the parent. Passed on as it is, /proc/self/exe would name env
    // itself by the time env opens it.
    argv.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
    argv.push_back("--gtest_filter=Indeo4Trace.DecodeTwice");
    // Exit code 0 also means that the expectations inside the child passed.
    EXPECT_EQ(testkit::run_process(argv, log).exit_code, 0);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Indeo4Trace, HeadersPrintWhenOiDebugIsSetAtStart) {
    // One line for the picture header, one for the sizes, then one for the band of each plane:
    // luma with 8x8 blocks and two chroma planes with 4x4 blocks.
    const std::string lines =
        "[iv41] frame type 0 transp 0 data size 0\n"
        "[iv41] 64x48 tiles 32x32 bands 1/1\n"
        "[iv41]   band 0.0 mb 16 blk 8 halfpel 0 transform 4 scan 0 quant 0\n"
        "[iv41]   band 1.0 mb 4 blk 4 halfpel 0 transform 11 scan 5 quant 0\n"
        "[iv41]   band 2.0 mb 4 blk 4 halfpel 0 transform 11 scan 5 quant 0\n";
    const std::string traced = run_self({"OI_DEBUG="});
    // The text must appear twice in a row, once per decode, which shows that removing the variable
    // between them did not stop the trace.
    EXPECT_NE(traced.find(lines + lines), std::string::npos) << traced;
    // -u removes the variable for the child even when the test run itself was started with it.
    const std::string quiet = run_self({"-u", "OI_DEBUG"});
    EXPECT_EQ(quiet.find("[iv41]"), std::string::npos) << quiet;
}

}  // namespace
