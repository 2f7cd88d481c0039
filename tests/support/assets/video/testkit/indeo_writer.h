#pragma once
// A writer of Indeo 4 ("IV41") and Indeo 5 ("IV50") frames for tests: picture,
// group, band and macroblock headers, default or chosen codebooks, and blocks
// of known coefficients coded through the run/value maps. It writes what the
// decoder reads, field by field; tests choose every value, including wrong
// ones.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "assets/video/ivi.h"

namespace testkit::indeo {

using Bytes = std::vector<std::uint8_t>;

// Bits least significant first, as the decoder reads them.
class BitWriter {
public:
    void bits(std::uint32_t value, int n);
    void bit(bool b) { bits(b ? 1 : 0, 1); }
    void align();
    std::uint64_t position() const { return pos_; }
    void pad_to(std::uint64_t position);
    void patch(std::uint64_t position, std::uint32_t value, int n);
    void truncate(std::uint64_t position);
    const Bytes& bytes() const { return out_; }

private:
    Bytes out_;
    std::uint64_t pos_ = 0;
};

// A codebook choice: a predefined descriptor 0..7, or custom extra bits per row.
struct Codebook {
    int selector = 7;               // 7 with custom rows writes a custom descriptor
    std::vector<std::uint8_t> custom;  // extra bits of each row; empty for the predefined ones
};

// One coded block: coefficients as (scan position, stored value), positions
// rising. The value is stored through the run/value map, or escaped.
struct Block {
    std::vector<std::pair<int, int>> coeffs;
    bool force_escape = false;  // escape every coefficient
};

struct Macroblock {
    bool empty = false;
    int type = 0;     // 0 intra, 1 forward, 2 backward, 3 bidirectional
    int cbp = 0;      // bit k: block k coded; blocks holds one entry per set bit
    int q_delta = 0;
    int mv_x = 0, mv_y = 0;    // the decoder's vectors after the macroblock is read
    int bmv_x = 0, bmv_y = 0;
    std::vector<Block> blocks;
};

struct Tile {
    bool empty = false;
    std::vector<Macroblock> mbs;
    std::optional<std::uint32_t> data_size;  // overrides the size written
};

struct Band {
    bool empty = false;
    // Indeo 4 band fields.
    int halfpel = 0;
    int size_index = 0;  // 0: 16 / 8, 1: 8 / 8, 2: 4 / 4 (macroblock / block)
    bool keep_transform = false;
    int transform_id = 4;
    int scan_index = 0;
    int quant_mat = 0;
    // Both dialects.
    bool inherit_mv = false;
    bool inherit_qdelta = false;
    bool qdelta_present = false;  // Indeo 5
    int glob_quant = 0;
    std::optional<Codebook> codebook;  // a band codebook of its own
    int rvmap_sel = 8;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> corrections;
    std::vector<Tile> tiles;
};

struct Frame {
    bool indeo4 = true;
    int frame_type = 0;
    int width = 0, height = 0;
    int tile_width = 0, tile_height = 0;  // 0: the whole picture
    bool in_q = false;
    int pic_quant = 0;
    std::optional<Codebook> mb_codebook;   // absent: the default
    std::optional<Codebook> blk_codebook;  // Indeo 4 frame block codebook
    // Indeo 5 group header: band descriptions.
    int luma_mb_bit = 0;    // 0: 16x16 macroblocks, 1: 8x8
    int chroma_mb_bit = 1;  // 1: 4x4 macroblocks
    int luma_halfpel = 0, chroma_halfpel = 0;
    Band bands[3];
};

// The band's tiles for a picture: tile rectangles and macroblock counts as
// the decoder makes them, each macroblock default (intra, nothing coded).
std::vector<Tile> layout(int band_width, int band_height, int tile_width, int tile_height, int mb_size);
// Band sizes of plane p for a frame.
int plane_width(const Frame& f, int plane);
int plane_height(const Frame& f, int plane);
// A frame with every band laid out: Y macroblocks of 16, chroma of 4.
Frame frame(bool indeo4, int frame_type, int width, int height, int tile_width = 0, int tile_height = 0);

Bytes write(const Frame& frame);

// The FOURCC of the dialect.
std::uint32_t fourcc(bool indeo4);

}  // namespace testkit::indeo

namespace testkit::indeo {

// A sequence of frames with pseudo-random content that exercises the coding
// tools: intra and inter macroblocks, empty macroblocks and tiles, motion
// vectors kept inside the picture, dequantisation, escapes and, for Indeo 4,
// every accepted transform and scan.
struct SequenceOptions {
    bool indeo4 = true;
    int width = 64, height = 48;
    int tile = 0;  // tile side; 0 for the whole picture
    int frames = 4;
    unsigned seed = 1;
    bool halfpel = false;         // half-pel luma vectors
    bool inherit_chroma = false;  // chroma bands inherit types and vectors from luma
    bool bidirectional = false;   // Indeo 4: bidirectional frames (type 3) among the others
};

std::vector<Bytes> random_sequence(const SequenceOptions& options);

}  // namespace testkit::indeo

namespace testkit::indeo {

// A decoded picture as the decoder hands it out: 4:1:0 planes of one value
// each, for tests of the conversions to RGB.
struct FlatPicture {
    int width = 0, height = 0;
    Bytes y, u, v;

    oi_frame frame() const;
};

FlatPicture flat_picture(int width, int height, std::uint8_t y, std::uint8_t u, std::uint8_t v);

}  // namespace testkit::indeo
