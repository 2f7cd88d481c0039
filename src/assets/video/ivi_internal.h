#pragma once
// The Indeo decoder's own structures, shared by the frame loop (ivi.cpp) and
// the two header dialects (indeo4.cpp, indeo5.cpp). Not for other users: they
// see only ivi.h.
#include <cstdint>
#include <vector>

#include "assets/video/ivi.h"
#include "assets/video/tables.h"
#include "assets/video/transforms.h"

// Bits are taken from the least significant bit of each byte upward, and a
// field is assembled least significant bit first. A read past the end yields
// 0 bits and sets overread; nothing ever reads outside the buffer.
struct oi_bitreader {
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;  // bits
    std::uint64_t pos = 0;   // bits
    std::uint32_t overread = 0;
};

void oi_init_reader(oi_bitreader* r, const std::uint8_t* data, std::uint64_t bytes);
std::uint32_t oi_read_bits(oi_bitreader* r, int n);  // n <= 32
inline std::uint32_t oi_read_bit(oi_bitreader* r) { return oi_read_bits(r, 1); }
void oi_skip_bits(oi_bitreader* r, std::uint64_t n);  // clamps to the end, setting overread
void oi_align(oi_bitreader* r);                        // never past the end
inline std::uint64_t oi_bits_left(const oi_bitreader* r) { return r->size - r->pos; }

// A codebook: a row is chosen by a run of 1 bits, then xbits[row] bits (most
// significant first) are added to offs[row].
struct oi_codebook {
    std::int32_t num_rows = 0;
    std::uint8_t xbits[16] = {};
    std::int32_t offs[17] = {};
};

void oi_build_codebook(oi_codebook* cb, std::int32_t num_rows, const std::uint8_t* xbits);
// A symbol; values above 255 are invalid and left to the caller to refuse.
std::int32_t oi_read_symbol(oi_bitreader* r, const oi_codebook* cb);
// A symbol turned signed: odd s gives (s >> 1) + 1, even s gives -(s >> 1).
// Returns false for an invalid symbol.
bool oi_read_signed(oi_bitreader* r, const oi_codebook* cb, std::int32_t* value);

// which: 0 the macroblock table, 1 the block table. present 0 takes the
// default descriptor 7 without reading.
std::int32_t oi_dec_huff_desc(oi_bitreader* r, std::int32_t present, std::int32_t which, oi_codebook* cb);
void oi_skip_hdr_extension(oi_bitreader* r);

struct oi_pic_config {
    std::int32_t luma_width, luma_height;
    std::int32_t chroma_width, chroma_height;
    std::int32_t tile_width, tile_height;
    std::int32_t luma_bands, chroma_bands;
    friend bool operator==(const oi_pic_config&, const oi_pic_config&) = default;
};

// Pictures above this size in either direction are refused: the decoder
// serves AVI streams, whose reader takes nothing wider than 4096, and one bad
// header must not be able to ask for gigabytes of planes.
constexpr std::int32_t kOiMaxPictureSide = 4096;
// 0, or the result code for a picture size of a header: -1 for a zero side,
// -2 for a side above kOiMaxPictureSide.
std::int32_t oi_check_picture_size(std::int32_t width, std::int32_t height);

struct oi_mb {
    std::int32_t xpos, ypos;
    std::int32_t buf_offs;  // offset of the top-left sample in the band buffer
    std::int32_t type;      // 0 intra, 1 forward, 2 backward, 3 bidirectional
    std::int32_t cbp;       // bit k: block k is coded
    std::int32_t q_delta;
    std::int32_t mv_x, mv_y;    // forward vector, in half pixels for half-pel bands
    std::int32_t bmv_x, bmv_y;  // backward vector
};

struct oi_tile {
    std::int32_t xpos = 0, ypos = 0, width = 0, height = 0;
    std::int32_t mb_size = 0;
    std::int32_t empty = 0;
    std::int32_t data_size = 0;
    std::int32_t num_mbs = 0;
    std::vector<oi_mb> mbs;
    // The macroblocks of the same-numbered tile of the Y plane's first band;
    // null for that band itself.
    oi_mb* ref_mbs = nullptr;
};

struct oi_band {
    std::int32_t plane = 0, band_num = 0;
    std::int32_t width = 0, height = 0;
    std::int32_t aligned_height = 0, pitch = 0;
    std::vector<std::int16_t> bufs[4];
    std::int16_t* buf = nullptr;       // the buffers chosen for this frame
    std::int16_t* ref_buf = nullptr;
    std::int16_t* bref_buf = nullptr;
    std::int32_t mb_size = 0, blk_size = 0;
    std::int32_t halfpel = 0;
    std::int32_t inherit_mv = 0, inherit_qdelta = 0, qdelta_present = 0;
    std::int32_t quant_mat = 0, glob_quant = 0;
    const std::uint8_t* scan = nullptr;
    std::int32_t scan_size = 0;  // entries of the scan table
    std::int32_t two_d_transform = 0;
    std::int32_t transform_size = 0;
    oi_inv_transform_fn inv_transform = nullptr;
    oi_dc_transform_fn dc_transform = nullptr;
    const std::uint16_t* intra_base = nullptr;
    const std::uint16_t* inter_base = nullptr;
    const std::uint8_t* intra_scale = nullptr;
    const std::uint8_t* inter_scale = nullptr;
    oi_codebook codebook;
    std::int32_t num_corr = 0;
    std::uint8_t corr[61 * 2] = {};
    std::int32_t rvmap_sel = 8;
    std::int32_t empty = 0;
    std::int32_t data_size = 0, checksum = 0;
    std::vector<oi_tile> tiles;
    std::int32_t coeff_limit = 0;  // scan positions a block may use; 0: blk_size squared
};

struct oi_plane {
    std::int32_t width = 0, height = 0, num_bands = 0;
    oi_band bands[4];
};

struct oi_decoder {
    std::int32_t indeo4 = 0;
    // oi_limit_picture's bound on a header's luma size.
    std::int32_t max_width = kOiMaxPictureSide, max_height = kOiMaxPictureSide;
    oi_bitreader reader;
    const std::uint8_t* frame_data = nullptr;
    std::uint64_t frame_size = 0;
    oi_pic_config config{};
    std::int32_t planes_ready = 0;
    oi_plane planes[3];
    // A private copy: band corrections swap entries and undo the swaps after the band.
    oi_rvmap rvmap_tabs[9];

    std::int32_t frame_type = 0, prev_frame_type = 0, frame_num = 0;
    // Indeo 5 group-of-pictures and frame fields.
    std::int32_t gop_flags = 0, gop_hdr_size = 0, lock_word = 0, pic_flags = 0, pic_hdr_size = 0, checksum = 0;
    oi_codebook mb_codebook;
    std::int32_t scalable = 0;
    std::int32_t gop_invalid = 0;
    std::int32_t transparency = 0;
    std::int32_t buf_switch = 0;
    std::int32_t dst_buf = 0, ref_buf = 1, ref2_buf = 0, bref_buf = 3;
    std::int32_t ref2_ready = 0;
    std::int32_t ref_valid[4] = {};
    std::int32_t have_picture = 0;
    std::int32_t data_size = 0;
    oi_codebook blk_codebook;
    std::int32_t rvmap_sel = 8;
    std::int32_t in_q = 0;  // the Y plane's first band carries quantiser deltas
    std::int32_t pic_quant = 0;

    // The output: Y, the plane-1 output (v), the plane-2 output (u), and a
    // luma-sized plane of 255 that is never exposed.
    std::vector<std::uint8_t> out[4];
    std::int32_t out_width = 0, out_height = 0, out_chroma_width = 0, out_chroma_height = 0;
    std::int32_t key_picture = 0;
};

std::int32_t oi_init_planes(oi_decoder* dec, const oi_pic_config* config);
std::int32_t oi_init_tiles(oi_decoder* dec, std::int32_t tile_width, std::int32_t tile_height);
void oi_free_planes(oi_decoder* dec);

// The recombination of a Y plane split into four bands. Streams that need it
// are refused as unsupported, so these do nothing.
void oi_recompose_haar(oi_decoder* dec);
void oi_recompose53(oi_decoder* dec);

// The Indeo 4 dialect.
std::int32_t oi_ivi4_decode_pic_hdr(oi_decoder* dec);
std::int32_t oi_ivi4_decode_band_hdr(oi_decoder* dec, oi_band* band);
std::int32_t oi_ivi4_decode_mb_info(oi_decoder* dec, oi_band* band, oi_tile* tile);
void oi_ivi4_switch_buffers(oi_decoder* dec);
std::int32_t oi_ivi4_is_nonnull(const oi_decoder* dec);

// The Indeo 5 dialect.
std::int32_t oi_ivi5_decode_pic_hdr(oi_decoder* dec);
std::int32_t oi_ivi5_decode_band_hdr(oi_decoder* dec, oi_band* band);
std::int32_t oi_ivi5_decode_mb_info(oi_decoder* dec, oi_band* band, oi_tile* tile);
void oi_ivi5_switch_buffers(oi_decoder* dec);

// What the macroblock readers carry from one macroblock of a tile to the next.
struct oi_mb_context {
    oi_bitreader* r = nullptr;
    const oi_codebook* cb = nullptr;  // the macroblock codebook
    std::int32_t mv_scale = 0;
    bool first_luma = false;  // the band is the Y plane's first
    std::int32_t pred_x = 0, pred_y = 0;  // motion vectors are coded as differences
};
// Reads what follows the skip bit of a coded macroblock; a result code.
using oi_coded_mb_reader = std::int32_t (*)(oi_decoder* dec, const oi_band* band, oi_mb_context* c, oi_mb* mb,
                                            const oi_mb* ref);
// The macroblock loop of both dialects: places each macroblock of the tile and
// reads the skipped ones, which both code alike; `coded` reads the others.
std::int32_t oi_decode_mb_info(oi_decoder* dec, oi_band* band, oi_tile* tile, oi_coded_mb_reader coded);
// Adds the next coded difference (y, then x) to the predicted motion vector;
// false when it cannot be read.
bool oi_read_mv_delta(oi_mb_context* c);
// A coded macroblock's quantiser delta: inherited from ref (0 without one),
// or read when the macroblock has blocks or is of the Y plane's first band of
// a picture that codes deltas. False when it cannot be read.
bool oi_read_q_delta(const oi_decoder* dec, const oi_band* band, oi_mb_context* c, oi_mb* mb, const oi_mb* ref);
// A coded macroblock's motion vector: ref's, scaled, when it is inherited
// (ref not null), else the next predicted one. False when it cannot be read.
bool oi_read_mv(oi_mb_context* c, const oi_mb* inherited, oi_mb* mb);

// Shared by both macroblock readers: (v + (v > 0) + scale - 1) >> scale.
std::int32_t oi_scale_mv(std::int32_t v, std::int32_t mv_scale);
// mv_scale of a band: the Y plane's first band against this one.
std::int32_t oi_mv_scale(const oi_decoder* dec, const oi_band* band);
// ceil(width / mb_size) * ceil(height / mb_size) of a tile.
std::int32_t oi_tile_mb_count(const oi_tile* tile, std::int32_t mb_size);
// Places a tile's macroblocks (position and buffer offset), rows from the top.
void oi_place_mb(const oi_band* band, const oi_tile* tile, std::int32_t index, oi_mb* mb);
