// The generated tables against values the format fixes; the generator itself
// copies the numbers file, so these catch a stale or hand-edited tables.cpp.
#include "assets/video/tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Widens a whole table to ints so that one EXPECT_EQ compares it with a literal list and prints
// its entries as numbers. The length comes from the array type, so a missing or extra entry fails
// too; a prefix of a table needs an explicit pointer range instead.
template <class T, std::size_t N> std::vector<int> values(const T (&a)[N]) { return {std::begin(a), std::end(a)}; }

TEST(IndeoTables, RunValueMapsHaveTheirSpecialSymbols) {
    // Each pair is the end-of-block symbol, then the escape symbol, of the map with that index.
    const int special[9][2] = {{5, 2}, {0, 38}, {2, 11}, {0, 35}, {0, 34}, {2, 33}, {2, 13}, {2, 38}, {4, 11}};
    for (int m = 0; m < 9; ++m) {
        SCOPED_TRACE(m);
        const oi_rvmap& map = oi_rvmap_tabs[m];
        EXPECT_EQ(map.eob_sym, special[m][0]);
        EXPECT_EQ(map.esc_sym, special[m][1]);
        EXPECT_EQ(map.runtab[map.eob_sym], 0);
        EXPECT_EQ(map.valtab[map.esc_sym], 0);
    }
    const std::vector<int> runs(oi_rvmap_tabs[0].runtab, oi_rvmap_tabs[0].runtab + 12);
    const std::vector<int> vals(oi_rvmap_tabs[0].valtab, oi_rvmap_tabs[0].valtab + 12);
    // The zeros at symbols 2 and 5 are map 0's escape and end-of-block. The others pair up by
    // index: symbol 8 is run 2 with value 1, symbol 9 run 2 with value -1.
    EXPECT_EQ(runs, (std::vector<int>{1, 1, 0, 1, 1, 0, 1, 1, 2, 2, 1, 1}));
    EXPECT_EQ(vals, (std::vector<int>{1, -1, 0, 2, -2, 0, 3, -3, 1, -1, 4, -4}));
}

TEST(IndeoTables, DefaultCodebooks) {
    EXPECT_EQ(oi_mb_huff_desc[7].num_rows, 12);
    EXPECT_EQ(std::vector<int>(oi_mb_huff_desc[7].xbits, oi_mb_huff_desc[7].xbits + 12),
              (std::vector<int>{0, 4, 4, 4, 3, 3, 2, 3, 2, 2, 2, 2}));
    EXPECT_EQ(oi_blk_huff_desc[7].num_rows, 9);
    // Extra bits fix where each row's symbols start: row 0 has 3 and covers 0 to 7, row 1 has 4
    // and covers 8 to 23, so one wrong entry shifts the symbols of the rows after it.
    EXPECT_EQ(std::vector<int>(oi_blk_huff_desc[7].xbits, oi_blk_huff_desc[7].xbits + 9),
              (std::vector<int>{3, 4, 4, 5, 5, 5, 6, 5, 5}));
}

TEST(IndeoTables, ScansArePermutations) {
    for (const auto* scan : {oi_zigzag_scan_8x8, oi_horizontal_scan_8x8, oi_vertical_scan_8x8, oi_alternate_scan_8x8}) {
        std::vector<int> sorted(scan, scan + 64);
        std::sort(sorted.begin(), sorted.end());
        // Sorted, a permutation equals its own indices. If 5 stood twice and 6 were missing,
        // sorted[6] would be 5.
        for (int i = 0; i < 64; ++i) EXPECT_EQ(sorted[i], i);
    }
    for (const auto* scan : {oi_horizontal_scan_4x4, oi_vertical_scan_4x4, oi_alternate_scan_4x4, oi_direct_scan_4x4}) {
        std::vector<int> sorted(scan, scan + 16);
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < 16; ++i) EXPECT_EQ(sorted[i], i);
    }
    // A permutation can still be the wrong scan, so the order is pinned as well. Positions are row
    // * 8 + column: 8 is row 1, column 0.
    EXPECT_EQ(std::vector<int>(oi_zigzag_scan_8x8, oi_zigzag_scan_8x8 + 10), (std::vector<int>{0, 1, 8, 16, 9, 2, 3, 10, 17, 24}));
    EXPECT_EQ(values(oi_direct_scan_4x4), (std::vector<int>{0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15}));
}

TEST(IndeoTables, QuantisationTables) {
    EXPECT_EQ(values(oi_ivi4_quant_index_to_tab), (std::vector<int>{0, 1, 0, 2, 1, 3, 0, 4, 1, 5, 0, 1, 6, 7, 8, 0, 1, 2, 2, 3, 3, 4}));
    EXPECT_EQ(std::vector<int>(oi_ivi4_quant_8x8_intra[0], oi_ivi4_quant_8x8_intra[0] + 8),
              (std::vector<int>{43, 342, 385, 470, 555, 555, 598, 726}));
    // The decoder's dequantisation cases compute with this entry and with 342 and 385 above.
    EXPECT_EQ(oi_ivi4_quant_8x8_intra[0][63], 1793);
    EXPECT_EQ(values(oi_ivi4_quant_4x4_inter[4]), std::vector<int>(16, 43));
    EXPECT_EQ(std::vector<int>(oi_ivi5_base_quant_8x8_intra[0], oi_ivi5_base_quant_8x8_intra[0] + 8),
              (std::vector<int>{26, 46, 54, 66, 70, 74, 78, 90}));
    EXPECT_EQ(values(oi_ivi5_base_quant_4x4_inter), (std::vector<int>{30, 62, 74, 82, 62, 74, 82, 86, 74, 82, 86, 94, 82, 86, 94, 102}));
    EXPECT_EQ(values(oi_ivi5_scale_quant_4x4_intra),
              (std::vector<int>{1, 11, 11, 13, 13, 13, 14, 15, 16, 17, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32}));
    EXPECT_EQ(oi_ivi5_scale_quant_8x8_inter[0][23], 74);
}

TEST(IndeoTables, PictureSizes) {
    EXPECT_EQ(oi_ivi4_pic_sizes[6][0], 176);
    EXPECT_EQ(oi_ivi4_pic_sizes[6][1], 144);
    EXPECT_EQ(oi_ivi4_pic_sizes[7][0], 0);
    // Indeo 5 sizes are stored in units of four samples, so this entry holds 60 x 45; the Indeo 4
    // sizes above are in samples.
    EXPECT_EQ(oi_ivi5_pic_sizes[7][0] * 4, 240);
    EXPECT_EQ(oi_ivi5_pic_sizes[7][1] * 4, 180);
    EXPECT_EQ(oi_ivi5_pic_sizes[12][0], 0);
}

}  // namespace
