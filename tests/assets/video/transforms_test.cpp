/*
 * Runs the inverse transforms directly on small hand-made coefficient blocks and checks the 16-bit
 * samples they write. The one-dimensional slant kernels are pinned to literal numbers first,
 * because the two-dimensional case later computes its expected rows with the 4-point kernel. Each
 * DC shortcut is held against the full transform it stands in for. The other cases fix the edges:
 * which columns may be skipped, how wide values are narrowed, how overflow behaves and how far a
 * block may write.
 */
#include "assets/video/transforms.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <vector>

namespace {

constexpr int kPitch = 10;  // wider than a block: rows must land pitch apart

// A canvas of 9 rows by 10 samples, larger than an 8x8 block by one row and two columns. It starts
// filled with 777, so a sample that still holds 777 was not written, and a write just past the
// block shows.
struct Out {
    std::vector<std::int16_t> samples = std::vector<std::int16_t>(kPitch * 9, 777);
    std::int16_t at(int r, int c) const { return samples[std::size_t(r * kPitch + c)]; }
    std::int16_t* data() { return samples.data(); }
};

const std::uint8_t kAllColumns[8] = {1, 1, 1, 1, 1, 1, 1, 1};
// Matches a block whose only coefficient is in[0]: a column's flag must be set when it holds a
// nonzero coefficient.
const std::uint8_t kColumnZero[8] = {1, 0, 0, 0, 0, 0, 0, 0};

TEST(Transforms, SlantKernelsOnSingleInputs) {
    const struct {
        const char* name;
        std::vector<std::int32_t> in, expected;
    } cases[] = {
        {"S8 of s1", {0, 8, 0, 0, 0, 0, 0, 0}, {12, 9, 5, 2, -2, -5, -9, -12}},
        {"S8 of s3", {0, 0, 0, 8, 0, 0, 0, 0}, {5, 0, -8, -13, 13, 8, 0, -5}},
        {"S4 of x1", {0, 8, 0, 0}, {10, 4, -4, -10}},
        {"S4 of x3", {0, 0, 0, 8}, {4, -10, 10, -4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int32_t> out(c.in.size()), compensated(c.in.size());
        (c.in.size() == 8 ? slant8_fn : slant4_fn)(c.in.data(), out.data(), 0);
        EXPECT_EQ(out, c.expected);
        (c.in.size() == 8 ? slant8_fn : slant4_fn)(c.in.data(), compensated.data(), 1);
        // The last argument turns on compensation, which halves each output and rounds halves up:
        // 5 becomes 3, -5 becomes -2 and 10 becomes 5.
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(compensated[i], (out[i] + 1) >> 1);
    }
}

TEST(Transforms, LoneDcGivesAFlatBlockRoundedUpHalf) {
    // The flat value is (dc + 1) >> 1, so 5 gives 3 and -5 gives -2. Halving in both passes would
    // turn 5 into 3 and then 2.
    for (const auto& [dc, flat] : {std::pair{5, 3}, std::pair{-5, -2}, std::pair{0, 0}}) {
        for (int n : {8, 4}) {
            SCOPED_TRACE(testing::Message() << "dc " << dc << " size " << n);
            // The rest of the array is zero; the 4x4 transform reads only the first 16 entries, as
            // a block with a pitch of 4.
            std::int32_t in[64] = {dc};
            Out full, quick;
            (n == 8 ? oi_inverse_slant_8x8 : oi_inverse_slant_4x4)(in, full.data(), kPitch, kColumnZero);
            oi_dc_slant_2d(&dc, quick.data(), kPitch, n);
            for (int r = 0; r < n; ++r)
                for (int c = 0; c < n; ++c) {
                    EXPECT_EQ(full.at(r, c), flat);
                    EXPECT_EQ(quick.at(r, c), flat);
                }
            EXPECT_EQ(full.at(0, n), 777);  // nothing beyond the block
            EXPECT_EQ(quick.at(n, 0), 777);
        }
    }
}

// Each DC variant writes what its full transform writes for a block whose
// only coefficient is in[0].
TEST(Transforms, DcVariantsMatchTheirFullTransforms) {
    const struct {
        const char* name;
        oi_inv_transform_fn full;
        oi_dc_transform_fn dc;
        int n;
    } cases[] = {
        {"slant 8x8", oi_inverse_slant_8x8, oi_dc_slant_2d, 8},
        {"slant 4x4", oi_inverse_slant_4x4, oi_dc_slant_2d, 4},
        {"row slant 8", oi_row_slant8, oi_dc_row_slant, 8},
        {"column slant 8", oi_col_slant8, oi_dc_col_slant, 8},
        {"row slant 4", oi_row_slant4, oi_dc_row_slant, 4},
        {"column slant 4", oi_col_slant4, oi_dc_col_slant, 4},
        {"pixels 8x8", oi_put_pixels_8x8, oi_put_dc_pixel_8x8, 8},
        {"pixels 4x4", oi_put_pixels_4x4, oi_put_dc_pixel_4x4, 4},
    };
    for (const auto& c : cases) {
        for (std::int32_t dc : {1, 6, -7, 1000}) {
            SCOPED_TRACE(testing::Message() << c.name << " dc " << dc);
            std::int32_t in[64] = {dc};
            Out full, quick;
            c.full(in, full.data(), kPitch, kColumnZero);
            c.dc(&dc, quick.data(), kPitch, c.n);
            // Compares the whole canvas, margins included, so a shortcut must write the same
            // positions as the full transform, zeros too, and leave the same ones alone.
            EXPECT_EQ(full.samples, quick.samples);
        }
    }
}

TEST(Transforms, UnflaggedColumnsContributeNothingExceptToRowTransforms) {
    std::int32_t in[64] = {};
    in[3] = 40;       // row 0, column 3
    in[8 + 3] = -24;  // row 1, column 3
    const std::uint8_t no_flags[8] = {};
    // These two trust the flags: with none set, the coefficients in column 3 are ignored and the
    // block comes out zero. A caller that forgets a flag loses that column.
    for (auto transform : {oi_inverse_slant_8x8, oi_col_slant8}) {
        Out out;
        transform(in, out.data(), kPitch, no_flags);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) EXPECT_EQ(out.at(r, c), 0);
    }
    Out rows, rows_flagged;
    oi_row_slant8(in, rows.data(), kPitch, no_flags);
    oi_row_slant8(in, rows_flagged.data(), kPitch, kAllColumns);
    // The row transform gives the same result with no flags and with all of them, so it does not
    // depend on them.
    EXPECT_EQ(rows.samples, rows_flagged.samples);
    EXPECT_NE(rows.at(0, 0), 0);
    // A row of zeros is still written; skipping it would leave 777 here.
    EXPECT_EQ(rows.at(2, 0), 0);  // an all-zero row
}

TEST(Transforms, TwoDimensionalIsColumnsThenCompensatedRows) {
    std::int32_t in[16] = {};
    in[1] = 8;   // row 0, column 1
    in[4] = 8;   // row 1, column 0
    Out out;
    oi_inverse_slant_4x4(in, out.data(), kPitch, kAllColumns);
    // Columns (uncompensated): column 0 is S4(0, 8, 0, 0) = (10, 4, -4, -10);
    // column 1 is S4(8, 0, 0, 0) = (8, 8, 8, 8). Then each row is S4 of
    // (col0, col1, 0, 0), compensated.
    const std::int32_t col0[4] = {10, 4, -4, -10};
    for (int r = 0; r < 4; ++r) {
        const std::int32_t row[4] = {col0[r], 8, 0, 0};
        std::int32_t expected[4];
        // Only the row pass is compensated. The column results go in at full precision, so the
        // halving and its rounding happen once.
        slant4_fn(row, expected, 1);
        for (int c = 0; c < 4; ++c) EXPECT_EQ(out.at(r, c), expected[c]) << r << "," << c;
    }
}

TEST(Transforms, OutputsKeepTheLow16Bits) {
    // 65537 is 0x10001, whose low half is 1, and -65539 likewise keeps -3. Clipping would give
    // 32767 and -32768 instead.
    std::int32_t in[64] = {65537, -65536 - 3};
    Out out;
    oi_put_pixels_8x8(in, out.data(), kPitch, kAllColumns);
    EXPECT_EQ(out.at(0, 0), 1);
    EXPECT_EQ(out.at(0, 1), -3);
    const std::int32_t dc = 65537;
    oi_put_dc_pixel_4x4(&dc, out.data(), kPitch, 4);
    EXPECT_EQ(out.at(0, 0), 1);
    // The canvas is reused and held -3 here, so this 0 shows that the DC variant clears the rest
    // of its block.
    EXPECT_EQ(out.at(0, 1), 0);
}

TEST(Transforms, OverflowWrapsInsteadOfTrapping) {
    // Hostile coefficients overflow 32 bits; the arithmetic wraps (checked
    // under the undefined-behaviour sanitizer).
    std::int32_t in[64];
    for (int i = 0; i < 64; ++i) in[i] = i % 2 ? INT_MAX : INT_MIN;
    Out out;
    // No samples are compared for these calls; they only have to run without trapping.
    for (auto transform : {oi_inverse_slant_8x8, oi_row_slant8, oi_col_slant8, oi_inverse_slant_4x4}) transform(in, out.data(), kPitch, kAllColumns);
    const std::int32_t dc = INT_MAX;
    oi_dc_slant_2d(&dc, out.data(), kPitch, 8);
    // INT_MAX + 1 wraps to INT_MIN. Halved, its low 16 bits are all zero, so the expected sample
    // is 0.
    EXPECT_EQ(out.at(7, 7), std::int16_t(std::uint16_t(std::uint32_t(INT_MIN) >> 1)));
}

TEST(Transforms, DcBlockSizeBoundsWhatIsWritten) {
    const std::int32_t dc = 9;
    Out one;
    oi_dc_row_slant(&dc, one.data(), kPitch, 1);
    // (9 + 1) >> 1 is 5, and with size 1 it is the only sample written.
    EXPECT_EQ(one.at(0, 0), 5);
    EXPECT_EQ(one.at(0, 1), 777);
    EXPECT_EQ(one.at(1, 0), 777);
    for (int size : {0, -4}) {
        for (auto transform : {oi_dc_slant_2d, oi_dc_row_slant, oi_dc_col_slant}) {
            Out none;
            transform(&dc, none.data(), kPitch, size);
            // A zero or negative size must write nothing, so the canvas still equals a fresh one.
            EXPECT_EQ(none.samples, Out().samples);
        }
    }
}

}  // namespace
