/*
 * Decodes Indeo 4 and Indeo 5 frames into 8-bit planes, with the dialects supplying headers and
 * buffer rotation and the shared code doing the rest. A frame goes from oi_decode through the
 * dialect's picture header to decode_frame_body, which decodes each band tile by tile into 16-bit
 * buffers and then converts them for output. A single bit reader in the decoder runs through all
 * of this, so headers, macroblock data and blocks must be read in stream order. Planes must exist
 * before tiles, and block sizes must be set before the tiles are built.
 */
#include "assets/video/ivi.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "assets/video/ivi_internal.h"

// ---------------------------------------------------------------------------
// Bit reader and codebooks

void oi_init_reader(oi_bitreader* r, const std::uint8_t* data, std::uint64_t bytes) {
    r->data = data;
    // A null pointer gives an empty reader, whose first read sets overread instead of touching
    // memory.
    r->size = data ? bytes * 8 : 0;
    r->pos = 0;
    r->overread = 0;
}

std::uint32_t oi_read_bits(oi_bitreader* r, int n) {
    if (n <= 0) return 0;
    if (oi_bits_left(r) < std::uint64_t(n)) {
        // Bits past the end read as 0.
        std::uint32_t v = 0;
        for (int i = 0; r->pos < r->size; ++i, ++r->pos) v |= std::uint32_t(r->data[r->pos >> 3] >> (r->pos & 7) & 1) << i;
        // The flag stays set until the reader is initialised again, so callers can read several
        // fields and check once at the end.
        r->overread = 1;
        return v;
    }
    const std::uint64_t first = r->pos >> 3;
    const int shift = int(r->pos & 7);
    // Counts the bytes the field touches: 6 bits starting at bit 5 need (5 + 6 + 7) >> 3 = 2. A
    // 32-bit field at bit 7 needs 5 bytes, which is why the value is gathered in 64 bits.
    const int bytes = (shift + n + 7) >> 3;
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t(r->data[first + i]) << (8 * i);
    r->pos += std::uint64_t(n);
    // Bits are taken from the low end of each byte upwards. The mask is built in 64 bits because
    // shifting a 32-bit one by 32 would be undefined.
    return std::uint32_t((v >> shift) & ((std::uint64_t(1) << n) - 1));
}

void oi_skip_bits(oi_bitreader* r, std::uint64_t n) {
    if (oi_bits_left(r) < n) {
        r->pos = r->size;
        r->overread = 1;
        return;
    }
    r->pos += n;
}

// Position 13 moves to 16, and a position already on a byte boundary stays. Aligning does not set
// overread.
void oi_align(oi_bitreader* r) { r->pos = std::min((r->pos + 7) & ~std::uint64_t(7), r->size); }

// Row i covers 1 << xbits[i] consecutive symbols starting at offs[i]. With extra bits of 1, 2 and
// 3 the rows start at 0, 2 and 6 and the book ends at 14. Rows past num_rows get no symbols.
void oi_build_codebook(oi_codebook* cb, std::int32_t num_rows, const std::uint8_t* xbits) {
    cb->num_rows = num_rows;
    cb->offs[0] = 0;
    for (int i = 0; i < 16; ++i) {
        cb->xbits[i] = i < num_rows ? xbits[i] : 0;
        cb->offs[i + 1] = cb->offs[i] + (i < num_rows ? 1 << cb->xbits[i] : 0);
    }
}

// The row is the number of leading 1 bits, and the last row needs no closing 0. With the rows 1, 2
// and 3 extra bits wide, the bits 1 0 choose row 1, and the extra bits 1 0 add 2 to its start 2,
// giving symbol 4.
std::int32_t oi_read_symbol(oi_bitreader* r, const oi_codebook* cb) {
    int row = 0;
    // A code must have some length: a lone row without extra bits costs one
    // bit, whatever its value.
    if (cb->num_rows == 1 && cb->xbits[0] == 0) {
        oi_read_bit(r);
        return 0;
    }
    while (row < cb->num_rows - 1 && oi_read_bit(r)) ++row;
    // The extra bits are the one field assembled most significant bit first.
    std::int32_t value = 0;
    for (int i = 0; i < cb->xbits[row]; ++i) value = value << 1 | std::int32_t(oi_read_bit(r));
    return cb->offs[row] + value;
}

// Odd symbols are positive and even ones negative or zero: 0, 1, 2, 3, 4 become 0, 1, -1, 2, -2. A
// symbol above 255 fails and leaves the value untouched.
bool oi_read_signed(oi_bitreader* r, const oi_codebook* cb, std::int32_t* value) {
    const std::int32_t s = oi_read_symbol(r, cb);
    if (s > 255) return false;
    *value = (s & 1) ? (s >> 1) + 1 : -(s >> 1);
    return true;
}

std::int32_t oi_dec_huff_desc(oi_bitreader* r, std::int32_t present, std::int32_t which, oi_codebook* cb) {
    const oi_huff_desc* table = which == 0 ? oi_mb_huff_desc : oi_blk_huff_desc;
    // Entry 7 of the preset table is the default. In the stream, selectors 0 to 6 name a preset,
    // while 7 announces a codebook spelled out row by row.
    if (!present) {
        oi_build_codebook(cb, table[7].num_rows, table[7].xbits);
        return OI_OK;
    }
    const std::uint32_t selector = oi_read_bits(r, 3);
    if (selector < 7) {
        oi_build_codebook(cb, table[selector].num_rows, table[selector].xbits);
        return OI_OK;
    }
    const std::int32_t rows = std::int32_t(oi_read_bits(r, 4));
    // oi_read_symbol needs at least one row. A row may have up to 15 extra bits, so custom
    // codebooks can yield symbols far above 255, and readers of symbols check for that.
    if (rows == 0) return OI_INVALID_DATA;
    std::uint8_t xbits[16] = {};
    for (int i = 0; i < rows; ++i) xbits[i] = std::uint8_t(oi_read_bits(r, 4));
    oi_build_codebook(cb, rows, xbits);
    return OI_OK;
}

// The extension is a chain of chunks, each with its length in bytes in front, closed by a zero
// length. Running out of data also ends the loop; the caller sees that in overread.
void oi_skip_hdr_extension(oi_bitreader* r) {
    while (!r->overread) {
        const std::uint32_t length = oi_read_bits(r, 8);
        if (length == 0 || r->overread) return;
        oi_skip_bits(r, std::uint64_t(length) * 8);
    }
}

// ---------------------------------------------------------------------------
// Planes and tiles

std::int32_t oi_check_picture_size(std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return OI_INVALID_DATA;
    if (width > kOiMaxPictureSide || height > kOiMaxPictureSide) return OI_UNSUPPORTED;
    return OI_OK;
}

namespace {

std::int32_t round_up(std::int32_t v, std::int32_t to) { return (v + to - 1) / to * to; }
std::int32_t ceil_div(std::int32_t a, std::int32_t b) { return (a + b - 1) / b; }

}  // namespace

void oi_free_planes(oi_decoder* dec) {
    for (oi_plane& plane : dec->planes) plane = oi_plane{};
    // Swapping with an empty vector gives the memory back, whereas clear() would keep the
    // capacity.
    for (auto& out : dec->out) std::vector<std::uint8_t>().swap(out);
    dec->out_width = dec->out_height = dec->out_chroma_width = dec->out_chroma_height = 0;
    dec->have_picture = 0;
    // With the samples gone no buffer may serve as a reference, so the next frame that decodes
    // must be an intra frame.
    std::fill(std::begin(dec->ref_valid), std::end(dec->ref_valid), 0);
}

std::int32_t oi_init_planes(oi_decoder* dec, const oi_pic_config* config) {
    // The old planes go first, so a refused size or failed allocation leaves the decoder without a
    // picture, not with a mix of old and new planes.
    oi_free_planes(dec);
    if (const std::int32_t bad = oi_check_picture_size(config->luma_width, config->luma_height)) return bad;
    if (config->luma_width > dec->max_width || config->luma_height > dec->max_height) return OI_UNSUPPORTED;
    if (config->luma_bands < 1 || config->luma_bands > 4 || config->chroma_bands < 1 || config->chroma_bands > 4)
        return OI_UNSUPPORTED;
    try {
        for (int p = 0; p < 3; ++p) {
            oi_plane& plane = dec->planes[p];
            plane.width = p == 0 ? config->luma_width : config->chroma_width;
            plane.height = p == 0 ? config->luma_height : config->chroma_height;
            plane.num_bands = p == 0 ? config->luma_bands : config->chroma_bands;
            // Padding lets macroblocks that start inside the picture run past its right and bottom
            // edges. A luma width of 130 gets a pitch of 144.
            const std::int32_t align = p == 0 ? 16 : 8;
            for (int b = 0; b < plane.num_bands; ++b) {
                oi_band& band = plane.bands[b];
                band.plane = p;
                band.band_num = b;
                // With several bands, each holds half the samples per side, rounded up.
                band.width = plane.num_bands == 1 ? plane.width : (plane.width + 1) >> 1;
                band.height = plane.num_bands == 1 ? plane.height : (plane.height + 1) >> 1;
                band.pitch = round_up(band.width, align);
                band.aligned_height = round_up(band.height, align);
                for (auto& buf : band.bufs) buf.assign(std::size_t(band.pitch) * std::size_t(band.aligned_height), 0);
            }
        }
        const std::size_t luma = std::size_t(config->luma_width) * std::size_t(config->luma_height);
        const std::size_t chroma = std::size_t(config->chroma_width) * std::size_t(config->chroma_height);
        dec->out[0].assign(luma, 0);
        dec->out[1].assign(chroma, 128);
        dec->out[2].assign(chroma, 128);
        dec->out[3].assign(luma, 255);
    } catch (const std::bad_alloc&) {
        oi_free_planes(dec);
        return OI_OUT_OF_MEMORY;
    }
    dec->out_width = config->luma_width;
    dec->out_height = config->luma_height;
    dec->out_chroma_width = config->chroma_width;
    dec->out_chroma_height = config->chroma_height;
    return OI_OK;
}

std::int32_t oi_tile_mb_count(const oi_tile* tile, std::int32_t mb_size) {
    return ceil_div(tile->width, mb_size) * ceil_div(tile->height, mb_size);
}

std::int32_t oi_init_tiles(oi_decoder* dec, std::int32_t tile_width, std::int32_t tile_height) {
    if (tile_width < 1 || tile_height < 1) return OI_INVALID_DATA;
    try {
        for (int p = 0; p < 3; ++p) {
            oi_plane& plane = dec->planes[p];
            // Tile sizes are given in luma samples. Four luma bands halve them, and chroma takes a
            // quarter rounded up, so a 64-sample tile becomes 16 in chroma.
            const std::int32_t tw = p == 0 ? (plane.num_bands == 4 ? tile_width >> 1 : tile_width) : (tile_width + 3) >> 2;
            const std::int32_t th = p == 0 ? (plane.num_bands == 4 ? tile_height >> 1 : tile_height) : (tile_height + 3) >> 2;
            for (int b = 0; b < plane.num_bands; ++b) {
                oi_band& band = plane.bands[b];
                band.tiles.clear();
                // The dialect must have stored the band sizes beforehand; a macroblock size still
                // at zero would divide by zero in the count below.
                if (tw < 1 || th < 1 || band.mb_size < 1) return OI_INVALID_DATA;
                for (std::int32_t y = 0; y < band.height; y += th) {
                    for (std::int32_t x = 0; x < band.width; x += tw) {
                        oi_tile tile;
                        tile.xpos = x;
                        tile.ypos = y;
                        tile.width = std::min(tw, band.width - x);
                        tile.height = std::min(th, band.height - y);
                        tile.mb_size = band.mb_size;
                        // Partial macroblocks at the edges count as whole ones: a 100x64 tile with
                        // 16-sample macroblocks has 7 * 4 = 28.
                        tile.num_mbs = oi_tile_mb_count(&tile, band.mb_size);
                        tile.mbs.assign(std::size_t(tile.num_mbs), oi_mb{});
                        band.tiles.push_back(std::move(tile));
                    }
                }
                // The first luma band is the one others inherit from, so it has no reference
                // macroblocks itself.
                if (p == 0 && b == 0) continue;
                std::vector<oi_tile>& first = dec->planes[0].bands[0].tiles;
                for (std::size_t t = 0; t < band.tiles.size(); ++t) {
                    // Macroblock i of a tile is paired with ref_mbs[i], without a further bound
                    // check later. Tile order and macroblock counts must therefore agree with the
                    // first luma band.
                    if (dec->planes[0].num_bands < 1 || t >= first.size() || first[t].num_mbs != band.tiles[t].num_mbs)
                        return OI_INVALID_DATA;
                    // This points into storage owned by the first luma band. Rebuilding or freeing
                    // that band's tiles leaves it dangling until this loop sets it again.
                    band.tiles[t].ref_mbs = first[t].mbs.data();
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return OI_OUT_OF_MEMORY;
    }
    return OI_OK;
}

void oi_recompose_haar(oi_decoder*) {}
void oi_recompose53(oi_decoder*) {}

// ---------------------------------------------------------------------------
// Shared macroblock helpers

std::int32_t oi_scale_mv(std::int32_t v, std::int32_t mv_scale) {
    if (mv_scale == 0) return v;
    // Shifts the vector down with rounding. For a scale of 1, halves go away from zero: 3 gives (3
    // + 1) >> 1 = 2, and -3 gives -3 >> 1 = -2.
    return (v + (v > 0) + mv_scale - 1) >> mv_scale;
}

std::int32_t oi_mv_scale(const oi_decoder* dec, const oi_band* band) {
    // Macroblock sizes 16, 8 and 4 count as 2, 1 and 0, so the difference is the shift between the
    // two sizes: luma 16 with chroma 8 gives 1. It is negative when the band's macroblocks are the
    // larger ones, which decode_tiles refuses.
    return (dec->planes[0].bands[0].mb_size >> 3) - (band->mb_size >> 3);
}

void oi_place_mb(const oi_band* band, const oi_tile* tile, std::int32_t index, oi_mb* mb) {
    // Macroblocks are numbered row by row inside the tile. A 40-sample tile with 16-sample
    // macroblocks has 3 per row, so index 4 lies in column 1 of row 1.
    const std::int32_t per_row = ceil_div(tile->width, band->mb_size);
    mb->xpos = tile->xpos + index % per_row * band->mb_size;
    mb->ypos = tile->ypos + index / per_row * band->mb_size;
    mb->buf_offs = mb->ypos * band->pitch + mb->xpos;
}

// The vertical part comes first in the stream. Deltas add up in the context, which belongs to one
// tile, so prediction does not cross tile borders.
bool oi_read_mv_delta(oi_mb_context* c) {
    std::int32_t dy = 0, dx = 0;
    if (!oi_read_signed(c->r, c->cb, &dy) || !oi_read_signed(c->r, c->cb, &dx)) return false;
    c->pred_y += dy;
    c->pred_x += dx;
    return true;
}

bool oi_read_q_delta(const oi_decoder* dec, const oi_band* band, oi_mb_context* c, oi_mb* mb, const oi_mb* ref) {
    if (band->inherit_qdelta) {
        mb->q_delta = ref ? ref->q_delta : 0;
        return true;
    }
    // A macroblock without coded blocks sends no delta, except in the first luma band of a picture
    // with in_q set. The caller's preset value then stays.
    if (!mb->cbp && !(c->first_luma && dec->in_q)) return true;
    return oi_read_signed(c->r, c->cb, &mb->q_delta);
}

bool oi_read_mv(oi_mb_context* c, const oi_mb* inherited, oi_mb* mb) {
    // Inherited vectors bypass the running prediction, so they do not shift later vectors of the
    // tile that are read as deltas.
    if (inherited) {
        mb->mv_x = oi_scale_mv(inherited->mv_x, c->mv_scale);
        mb->mv_y = oi_scale_mv(inherited->mv_y, c->mv_scale);
        return true;
    }
    if (!oi_read_mv_delta(c)) return false;
    mb->mv_x = c->pred_x;
    mb->mv_y = c->pred_y;
    return true;
}

// Both dialects share this loop: it handles position and skipped macroblocks, and the coded
// callback reads the rest in the dialect's own layout. A tile's macroblock headers all come before
// its block data.
std::int32_t oi_decode_mb_info(oi_decoder* dec, oi_band* band, oi_tile* tile, oi_coded_mb_reader coded) {
    // The count must fit the band's present macroblock size, since both mbs and ref_mbs are
    // indexed up to it.
    if (tile->num_mbs != oi_tile_mb_count(tile, band->mb_size)) return OI_INVALID_DATA;
    oi_mb_context c;
    c.r = &dec->reader;
    c.cb = &dec->mb_codebook;
    c.mv_scale = oi_mv_scale(dec, band);
    c.first_luma = band->plane == 0 && band->band_num == 0;
    for (std::int32_t i = 0; i < tile->num_mbs; ++i) {
        oi_mb& mb = tile->mbs[std::size_t(i)];
        const oi_mb* ref = tile->ref_mbs ? &tile->ref_mbs[i] : nullptr;
        oi_place_mb(band, tile, i, &mb);
        mb.bmv_x = mb.bmv_y = 0;
        if (!oi_read_bit(c.r)) {
            if (const std::int32_t result = coded(dec, band, &c, &mb, ref)) return result;
            continue;
        }
        // Skipped: no blocks; the motion vector is inherited or zero.
        if (dec->frame_type == 0) return OI_INVALID_DATA;
        mb.type = 1;
        mb.cbp = 0;
        mb.q_delta = 0;
        if (c.first_luma && dec->in_q && !oi_read_signed(c.r, c.cb, &mb.q_delta)) return OI_INVALID_DATA;
        mb.mv_x = mb.mv_y = 0;
        if (band->inherit_mv && ref) {
            mb.mv_x = oi_scale_mv(ref->mv_x, c.mv_scale);
            mb.mv_y = oi_scale_mv(ref->mv_y, c.mv_scale);
        }
    }
    // The block data that follows starts on a byte boundary.
    oi_align(c.r);
    return c.r->overread ? OI_INVALID_DATA : OI_OK;
}

// ---------------------------------------------------------------------------
// Blocks and motion compensation

namespace {

// The last offset at which a block of side n starts inside the band buffer.
std::int64_t last_block_offset(const oi_band& band, std::int32_t n) {
    // For a pitch and height of 16 and 8x8 blocks this is 256 - (7 * 16 + 8) = 136, which is row
    // 8, column 8. It turns negative when the buffer is smaller than the block, so that no offset
    // passes.
    return std::int64_t(band.pitch) * band.aligned_height - (std::int64_t(n - 1) * band.pitch + n);
}

// A whole-sample displacement plus the kind of averaging: bit 0 of the type means half a sample to
// the right, bit 1 half a sample down.
struct Prediction {
    std::int32_t mv_x = 0, mv_y = 0;
    std::int32_t type = -1;  // 0..3 as below, -1 unused
};

// One prediction of a sample: a copy, or the average of two or four
// neighbours, rounding down.
inline std::int32_t predict(const std::int16_t* s, std::int32_t pitch, std::int32_t type) {
    switch (type) {
    case 0: return s[0];
    case 1: return (s[0] + s[1]) >> 1;
    case 2: return (s[0] + s[pitch]) >> 1;
    default: return (s[0] + s[1] + s[pitch] + s[pitch + 1]) >> 2;
    }
}

// Checks a used prediction and returns its source, or null when it would
// read outside the reference buffer.
const std::int16_t* prediction_source(const oi_band& band, const std::int16_t* ref, const Prediction& p,
                                      std::int64_t offset) {
    if (!ref) return nullptr;
    const std::int64_t r = std::int64_t(p.mv_y) * band.pitch + offset + p.mv_x;
    // Averaging reads beyond the block: one more sample for types 1 and 3, one more row for types
    // 2 and 3. The last permitted offset shrinks by as much.
    const std::int64_t limit = last_block_offset(band, band.blk_size) - ((p.type > 1 ? band.pitch : 0) + (p.type & 1));
    if (r < 0 || r > limit) return nullptr;
    return ref + r;
}

// Stores (add false) or adds (add true) the block's prediction; samples wrap.
std::int32_t mc_block(const oi_band& band, std::int64_t offset, const Prediction& fwd, const Prediction& bwd, bool add) {
    // Everything is checked before the first sample is written, so a refused block leaves the
    // destination as it was.
    if (offset < 0 || offset > last_block_offset(band, band.blk_size)) return OI_INVALID_DATA;
    const std::int16_t* f = nullptr;
    const std::int16_t* b = nullptr;
    if (fwd.type >= 0 && !(f = prediction_source(band, band.ref_buf, fwd, offset))) return OI_INVALID_DATA;
    if (bwd.type >= 0 && !(b = prediction_source(band, band.bref_buf, bwd, offset))) return OI_INVALID_DATA;
    // With neither prediction in use the block is left untouched.
    if (!f && !b) return OI_OK;
    const std::int32_t pitch = band.pitch;
    std::int16_t* dst = band.buf + offset;
    for (std::int32_t y = 0; y < band.blk_size; ++y) {
        for (std::int32_t x = 0; x < band.blk_size; ++x) {
            const std::int32_t at = y * pitch + x;
            std::int32_t value;
            if (f && b) {
                // Each direction is rounded down on its own before the two are averaged, so
                // summing all samples first would give different results.
                value = (predict(f + at, pitch, fwd.type) + predict(b + at, pitch, bwd.type)) >> 1;
            } else {
                value = f ? predict(f + at, pitch, fwd.type) : predict(b + at, pitch, bwd.type);
            }
            if (add) value += dst[at];
            dst[at] = std::int16_t(std::uint16_t(value));
        }
    }
    return OI_OK;
}

// Half-pel bands keep the half pixel in the vector's low bit.
Prediction split_vector(const oi_band& band, std::int32_t x, std::int32_t y) {
    if (!band.halfpel) return {x, y, 0};
    // The arithmetic shift rounds down, so negative vectors work too: -3 becomes -2 plus a half,
    // and its low bit is set.
    return {x >> 1, y >> 1, (y & 1) << 1 | (x & 1)};
}

// Adding as unsigned makes overflow wrap, where a signed addition with values from the stream
// would be undefined.
std::int32_t wrap_add(std::int32_t a, std::int32_t b) { return std::int32_t(std::uint32_t(a) + std::uint32_t(b)); }

// What one coded block needs from its macroblock. prev_dc points at the tile's running value,
// which intra blocks update, and quant has already been clamped and mapped through the scale
// table.
struct BlockArgs {
    const oi_rvmap* rvmap;
    Prediction fwd, bwd;
    std::int32_t* prev_dc;
    bool intra;
    std::int32_t quant;
    std::int64_t offset;
};

// Reads run and value pairs up to the end symbol, dequantises them into a coefficient matrix and
// transforms it into the band buffer. For inter blocks the prediction is added afterwards.
std::int32_t decode_coded_block(oi_bitreader* r, const oi_band& band, const BlockArgs& a) {
    const std::int32_t ts = band.transform_size;
    if (!band.scan || a.offset < 0 || a.offset > last_block_offset(band, ts)) return OI_INVALID_DATA;
    std::int32_t coeffs[64] = {};
    std::uint8_t col_flags[8] = {};
    const std::int32_t limit = band.coeff_limit ? band.coeff_limit : band.blk_size * band.blk_size;
    const std::uint16_t* base = a.intra ? band.intra_base : band.inter_base;
    std::int32_t pos = -1;
    for (;;) {
        const std::int32_t sym = oi_read_symbol(r, &band.codebook);
        if (sym > 255 || r->overread) return OI_INVALID_DATA;
        if (sym == a.rvmap->eob_sym) break;
        std::int32_t run, value;
        if (sym == a.rvmap->esc_sym) {
            const std::int32_t first = oi_read_symbol(r, &band.codebook);
            const std::int32_t lo = oi_read_symbol(r, &band.codebook);
            const std::int32_t hi = oi_read_symbol(r, &band.codebook);
            if (first > 255 || lo > 255 || hi > 255 || r->overread) return OI_INVALID_DATA;
            run = first + 1;
            // An escape spells out run and value in three more symbols. With 2, 5 and 1 the run is
            // 3 and v is 1 << 6 | 5 = 69, which is odd and so becomes 35.
            const std::int32_t v = hi << 6 | lo;
            value = (v & 1) ? (v >> 1) + 1 : -(v >> 1);
        } else {
            run = a.rvmap->runtab[sym];
            value = a.rvmap->valtab[sym];
        }
        // The position starts at -1, so a run of 1 reaches the first scan entry. A zero run at the
        // start would stay at -1, and the test below stops it before it indexes the scan.
        pos += run;
        // A block must end with the end-of-block symbol inside its limit.
        if (pos >= limit || pos == -1) return OI_INVALID_DATA;
        const std::int32_t index = band.scan[pos];
        const std::int32_t q = std::int32_t(base[index]) * a.quant;
        // Products below 1024 leave the value as it is. Above that, value is multiplied by s and
        // moved away from zero: with q = 2048, s is 4 and the extra is 2, so 3 becomes 14 and -3
        // becomes -14. Zero stays zero.
        if (q >= 1024) {
            const std::int32_t s = q >> 9;
            const std::int32_t sign = (value > 0) - (value < 0);
            value = value * s + sign * (((s ^ 1) - 1) >> 1);
        }
        coeffs[index] = value;
        // Notes which columns hold a nonzero coefficient, for the inverse transform. The mask
        // gives the column because the block size is a power of two.
        if (value) col_flags[index & (band.blk_size - 1)] = 1;
    }
    // An end symbol straight away is an error: a block marked as coded must hold at least one
    // pair, and empty blocks are expressed by the block pattern.
    if (pos == -1) return OI_INVALID_DATA;
    if (a.intra && band.two_d_transform) {
        // The first coefficient of an intra block is sent as the difference from the previous
        // intra block's. The column flag is raised again, because the sum can be nonzero where the
        // difference was zero.
        coeffs[0] = wrap_add(coeffs[0], *a.prev_dc);
        *a.prev_dc = coeffs[0];
        if (coeffs[0]) col_flags[0] = 1;
    }
    if (band.blk_size < ts) return OI_INVALID_DATA;
    band.inv_transform(coeffs, band.buf + a.offset, band.pitch, col_flags);
    if (a.intra) return OI_OK;
    return mc_block(band, a.offset, a.fwd, a.bwd, true);
}

std::int32_t decode_blocks(oi_decoder* dec, oi_band& band, oi_tile& tile) {
    const std::int32_t blocks = band.blk_size != band.mb_size ? 4 : 1;
    const std::int32_t max_quant = dec->indeo4 ? 31 : 23;
    // Starts at zero for each tile, so DC prediction does not cross tile borders.
    std::int32_t prev_dc = 0;
    for (oi_mb& mb : tile.mbs) {
        const bool intra = mb.type == 0;
        // The sum is clamped before it serves as an index into the scale table: a global quantiser
        // of 10 with a delta of -3 selects entry 7.
        std::int32_t quant = std::clamp(wrap_add(mb.q_delta, band.glob_quant), 0, max_quant);
        if (const std::uint8_t* scale = intra ? band.intra_scale : band.inter_scale) quant = scale[quant];
        Prediction fwd, bwd;
        if (!intra) {
            fwd = split_vector(band, mb.mv_x, mb.mv_y);
            bwd = split_vector(band, mb.bmv_x, mb.bmv_y);
            // Type 1 predicts from the forward reference alone, type 2 from the backward one alone
            // and type 3 from both. A type of -1 switches a direction off.
            if (mb.type == 2) fwd.type = -1;
            if (mb.type != 3) bwd.type = -1;
        }
        for (std::int32_t k = 0; k < blocks; ++k) {
            // Blocks run top left, top right, bottom left, bottom right. Block 3 is moved by one
            // block width and by one block height of rows.
            const std::int64_t offset = std::int64_t(mb.buf_offs) + (k & 1) * band.blk_size +
                                        std::int64_t(k >> 1) * band.pitch * band.blk_size;
            std::int32_t result;
            if (mb.cbp >> k & 1) {
                const BlockArgs args{&dec->rvmap_tabs[band.rvmap_sel], fwd, bwd, &prev_dc, intra, quant, offset};
                result = decode_coded_block(&dec->reader, band, args);
            } else if (intra) {
                // The DC transform writes straight into the band without going through mc_block,
                // so its bounds are checked here. The block is built from the running DC alone.
                if (offset < 0 || offset > last_block_offset(band, band.blk_size)) return OI_INVALID_DATA;
                const std::int32_t dc = prev_dc;
                band.dc_transform(&dc, band.buf + offset, band.pitch, band.blk_size);
                result = OI_OK;
            } else {
                // Without a residual the prediction is stored, not added, since the buffer still
                // holds samples of an older frame.
                result = mc_block(band, offset, fwd, bwd, false);
            }
            if (result != OI_OK) return OI_INVALID_DATA;
        }
    }
    return OI_OK;
}

// An empty tile has no macroblock headers in the stream, but its macroblocks are still filled in,
// because other bands may inherit from them. The samples then come from the reference, moved only
// if a vector was inherited.
std::int32_t decode_empty_tile(oi_band& band, oi_tile& tile, std::int32_t mv_scale) {
    if (tile.num_mbs != oi_tile_mb_count(&tile, band.mb_size)) return OI_INVALID_DATA;
    const bool clear = !band.qdelta_present && band.plane == 0 && band.band_num == 0;
    bool moved = false;
    for (std::int32_t i = 0; i < tile.num_mbs; ++i) {
        oi_mb& mb = tile.mbs[std::size_t(i)];
        oi_place_mb(&band, &tile, i, &mb);
        mb.type = 1;
        mb.cbp = 0;
        if (clear) {
            mb.q_delta = band.glob_quant;
            mb.mv_x = mb.mv_y = 0;
        }
        if (tile.ref_mbs) {
            const oi_mb& ref = tile.ref_mbs[i];
            if (band.inherit_qdelta) mb.q_delta = ref.q_delta;
            if (band.inherit_mv) {
                mb.mv_x = oi_scale_mv(ref.mv_x, mv_scale);
                mb.mv_y = oi_scale_mv(ref.mv_y, mv_scale);
                moved = moved || mb.mv_x || mb.mv_y;
            }
        }
        // Every macroblock's vector is checked, also one kept from the last
        // decode in a band without reference macroblocks.
        const std::int64_t x = std::int64_t(mb.xpos) + (mb.mv_x >> band.halfpel);
        const std::int64_t y = std::int64_t(mb.ypos) + (mb.mv_y >> band.halfpel);
        if (x < 0 || x + band.mb_size + (mb.mv_x & band.halfpel) > band.pitch || y < 0 ||
            y + band.mb_size + (mb.mv_y & band.halfpel) > band.aligned_height)
            return OI_INVALID_DATA;
    }
    if (band.inherit_mv && moved) {
        const std::int32_t blocks = band.blk_size != band.mb_size ? 4 : 1;
        for (const oi_mb& mb : tile.mbs) {
            const Prediction fwd = split_vector(band, mb.mv_x, mb.mv_y);
            for (std::int32_t k = 0; k < blocks; ++k) {
                const std::int64_t offset = std::int64_t(mb.buf_offs) + (k & 1) * band.blk_size +
                                            std::int64_t(k >> 1) * band.pitch * band.blk_size;
                if (mc_block(band, offset, fwd, Prediction{}, false) != OI_OK) return OI_INVALID_DATA;
            }
        }
        return OI_OK;
    }
    if (!band.ref_buf) return OI_INVALID_DATA;
    for (std::int32_t y = 0; y < tile.height; ++y) {
        const std::size_t at = std::size_t(tile.ypos + y) * std::size_t(band.pitch) + std::size_t(tile.xpos);
        // Copies the tile's visible rows without the padding. memmove allows the two buffers to be
        // the same.
        std::memmove(band.buf + at, band.ref_buf + at, std::size_t(tile.width) * sizeof(std::int16_t));
    }
    return OI_OK;
}

std::int32_t decode_tiles(oi_decoder* dec, oi_band& band) {
    oi_bitreader* r = &dec->reader;
    const std::int32_t mv_scale = oi_mv_scale(dec, &band);
    if (mv_scale < 0) return OI_INVALID_DATA;
    for (oi_tile& tile : band.tiles) {
        // Tiles may date from before a failed header that changed the band's sizes; their
        // macroblock lists would not fit.
        if (tile.mb_size != band.mb_size) return OI_INVALID_DATA;
        const std::uint64_t start = r->pos;
        tile.empty = std::int32_t(oi_read_bit(r));
        if (tile.empty) {
            if (const std::int32_t result = decode_empty_tile(band, tile, mv_scale)) return result;
            continue;
        }
        // One bit says whether a size follows. It takes 8 bits, and the value 255 announces a
        // 24-bit size instead. A tile that is not empty must state its size.
        std::uint32_t size = oi_read_bit(r) ? oi_read_bits(r, 8) : 0;
        if (size == 255) size = oi_read_bits(r, 24);
        oi_align(r);
        if (size == 0) return OI_INVALID_DATA;
        tile.data_size = std::int32_t(size);
        std::int32_t result = dec->indeo4 ? oi_ivi4_decode_mb_info(dec, &band, &tile)
                                          : oi_ivi5_decode_mb_info(dec, &band, &tile);
        if (result == OI_OK) result = decode_blocks(dec, band, tile);
        // The size counts from the tile's first bit.
        const std::uint64_t end = start + std::uint64_t(size) * 8;
        if (end > r->size) return OI_INVALID_DATA;
        // The next tile starts at the stated end, however many bits this one used. The reader is
        // moved even when the tile failed.
        r->pos = end;
        if (result != OI_OK) return result;
    }
    return OI_OK;
}

void swap_corrections(oi_rvmap& map, const oi_band& band, bool undo) {
    for (std::int32_t n = 0; n < band.num_corr; ++n) {
        // Undoing runs backwards because pairs may share entries: after swapping (1, 2) and then
        // (2, 3), only (2, 3) followed by (1, 2) restores the table.
        const std::int32_t i = undo ? band.num_corr - 1 - n : n;
        const std::uint8_t a = band.corr[2 * i], b = band.corr[2 * i + 1];
        std::swap(map.runtab[a], map.runtab[b]);
        std::swap(map.valtab[a], map.valtab[b]);
        // The special symbols move along with their entries. If eob_sym equals a, then a ^ a ^ b
        // leaves b, and the other way round.
        if (map.eob_sym == a || map.eob_sym == b) map.eob_sym ^= a ^ b;
        if (map.esc_sym == a || map.esc_sym == b) map.esc_sym ^= a ^ b;
    }
}

// Header fields can leave a band's block size, transform and scan out of step
// (a header that fails half-way keeps what it read, and later frames may keep
// the transform and scan). Such a band would index past its scan or matrix.
bool band_consistent(const oi_band& band) {
    const std::int32_t n = band.blk_size * band.blk_size;
    return (band.blk_size == 4 || band.blk_size == 8) && band.transform_size == band.blk_size && band.scan &&
           band.scan_size == n && band.coeff_limit <= n && band.inv_transform && band.dc_transform &&
           band.intra_base && band.inter_base;
}

std::int32_t decode_band(oi_decoder* dec, oi_band& band) {
    const std::int32_t header = dec->indeo4 ? oi_ivi4_decode_band_hdr(dec, &band) : oi_ivi5_decode_band_hdr(dec, &band);
    if (header != OI_OK) return header;
    if (band.empty) {
        // An empty band repeats the reference picture, padding included. The copy is left out when
        // both are the same buffer, as memcpy must not overlap.
        if (band.ref_buf && band.ref_buf != band.buf)
            std::memcpy(band.buf, band.ref_buf, band.bufs[0].size() * sizeof(std::int16_t));
        return OI_OK;
    }
    if (band.rvmap_sel < 0 || band.rvmap_sel > 8) return OI_INVALID_DATA;
    if (!band_consistent(band)) return OI_INVALID_DATA;
    oi_rvmap& map = dec->rvmap_tabs[band.rvmap_sel];
    swap_corrections(map, band, false);
    // The result is kept until the corrections are undone. The table belongs to the decoder, so
    // returning early on an error would leave it altered for later bands and frames.
    const std::int32_t result = decode_tiles(dec, band);
    swap_corrections(map, band, true);
    oi_align(&dec->reader);
    return result;
}

void output_plane(const oi_band& band, std::int32_t width, std::int32_t height, std::uint8_t* out) {
    if (band.bufs[0].empty()) return;
    for (std::int32_t y = 0; y < height; ++y) {
        const std::int16_t* src = band.buf + std::size_t(y) * band.pitch;
        std::uint8_t* dst = out + std::size_t(y) * width;
        // Band samples are centred on zero: 0 becomes 128, while -200 and 200 end at 0 and 255.
        // Rows lose their padding here, since the output is exactly as wide as the picture.
        for (std::int32_t x = 0; x < width; ++x) dst[x] = std::uint8_t(std::clamp(src[x] + 128, 0, 255));
    }
}

std::int32_t decode_frame_body(oi_decoder* dec) {
    if (dec->indeo4) {
        oi_ivi4_switch_buffers(dec);
    } else {
        oi_ivi5_switch_buffers(dec);
    }
    const bool null_frame = dec->indeo4 ? !oi_ivi4_is_nonnull(dec) : dec->frame_type == 4;
    // A null frame has nothing to decode; it repeats the last picture, or fails when there has
    // been none yet.
    if (null_frame) return dec->have_picture ? OI_NO_PICTURE : OI_NO_REFERENCE;
    if (dec->frame_type != 0 && !dec->ref_valid[dec->ref_buf]) return OI_NO_REFERENCE;
    // The destination stops being a valid reference until all its bands are decoded. If one fails,
    // later inter frames cannot predict from the half-written buffer.
    dec->ref_valid[dec->dst_buf] = 0;
    for (oi_plane& plane : dec->planes) {
        for (std::int32_t b = 0; b < plane.num_bands; ++b) {
            oi_band& band = plane.bands[b];
            // The buffer roles change from frame to frame, so the pointers are set anew before
            // each band is decoded.
            band.buf = band.bufs[dec->dst_buf].data();
            band.ref_buf = band.bufs[dec->ref_buf].data();
            band.bref_buf = dec->indeo4 ? band.bufs[dec->bref_buf].data() : nullptr;
            if (const std::int32_t result = decode_band(dec, band)) return result;
        }
    }
    dec->ref_valid[dec->dst_buf] = 1;
    output_plane(dec->planes[0].bands[0], dec->out_width, dec->out_height, dec->out[0].data());
    output_plane(dec->planes[1].bands[0], dec->out_chroma_width, dec->out_chroma_height, dec->out[1].data());
    output_plane(dec->planes[2].bands[0], dec->out_chroma_width, dec->out_chroma_height, dec->out[2].data());
    dec->have_picture = 1;
    dec->key_picture = dec->frame_type == 0;
    return OI_OK;
}

// The plane pointers lead into the decoder's own output, so the caller must not free them. The
// next decoded picture overwrites the samples, and new planes or oi_destroy make the pointers
// invalid.
void fill_frame(const oi_decoder* dec, bool new_picture, oi_frame* out) {
    *out = oi_frame{};
    out->width = dec->out_width;
    out->height = dec->out_height;
    out->chroma_width = dec->out_chroma_width;
    out->chroma_height = dec->out_chroma_height;
    out->y = dec->out[0].data();
    // U comes from the third plane and V from the second, the reverse of the order in which the
    // stream stores them.
    out->u = dec->out[2].data();
    out->v = dec->out[1].data();
    out->y_stride = dec->out_width;
    out->uv_stride = dec->out_chroma_width;
    out->reserved_plane = nullptr;
    out->reserved_stride = dec->out_width;
    out->new_picture = new_picture;
    out->key_picture = new_picture && dec->frame_type == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Interface

oi_decoder* oi_create(std::uint32_t fourcc) {
    // Bit 5 of the two letters is the case bit: "iv50" is "IV50".
    const std::uint32_t code = fourcc & ~std::uint32_t(0x2020);
    const bool indeo4 = code == 0x31345649;  // "IV41"
    const bool indeo5 = code == 0x30355649;  // "IV50"
    if (!indeo4 && !indeo5) return nullptr;
    oi_decoder* dec = new (std::nothrow) oi_decoder;
    if (!dec) return nullptr;
    dec->indeo4 = indeo4;
    // Each decoder needs its own copy, because swap_corrections changes the tables while a band is
    // decoded.
    std::memcpy(dec->rvmap_tabs, oi_rvmap_tabs, sizeof dec->rvmap_tabs);
    oi_build_codebook(&dec->mb_codebook, oi_mb_huff_desc[7].num_rows, oi_mb_huff_desc[7].xbits);
    oi_build_codebook(&dec->blk_codebook, oi_blk_huff_desc[7].num_rows, oi_blk_huff_desc[7].xbits);
    return dec;
}

std::int32_t oi_decode_frame(oi_decoder* dec, const std::uint8_t* data, std::uint64_t size) {
    if (!dec || !data) return OI_INVALID_DATA;
    // Only the pointer is kept here, and the reader works directly on the caller's bytes, so they
    // must stay in place during the call.
    dec->frame_data = data;
    dec->frame_size = size;
    oi_init_reader(&dec->reader, data, size);
    const std::int32_t header = dec->indeo4 ? oi_ivi4_decode_pic_hdr(dec) : oi_ivi5_decode_pic_hdr(dec);
    if (header != OI_OK) return header;
    // Inter frames bring no group header, so they get past this point only if the last one was
    // read successfully and planes and tiles exist.
    if (dec->gop_invalid || !dec->planes_ready) return OI_INVALID_DATA;
    return decode_frame_body(dec);
}

std::int32_t oi_decode(oi_decoder* dec, const std::uint8_t* data, std::uint64_t size, oi_frame* out) {
    if (!dec || !out) return OI_INVALID_DATA;
    // An empty packet asks for the last picture again, reported as not new, and leaves the
    // decoder's state alone.
    if (size == 0) {
        if (!dec->have_picture) return OI_NO_REFERENCE;
        fill_frame(dec, false, out);
        return OI_OK;
    }
    const std::int32_t result = oi_decode_frame(dec, data, size);
    // Negative codes are errors. A null frame's result continues, and fill_frame then hands out
    // the kept picture as not new.
    if (result < 0) return result;
    fill_frame(dec, result == OI_OK, out);
    return OI_OK;
}

void oi_limit_picture(oi_decoder* dec, std::int32_t width, std::int32_t height) {
    if (!dec) return;
    // The limit takes effect when oi_init_planes next runs; existing planes stay. Negative limits
    // become 0, which refuses pictures of any size.
    dec->max_width = std::clamp(width, 0, kOiMaxPictureSide);
    dec->max_height = std::clamp(height, 0, kOiMaxPictureSide);
}

void oi_destroy(oi_decoder* dec) {
    if (!dec) return;
    oi_free_planes(dec);
    delete dec;
}

// The strings are constants, not to be freed by the caller. Codes without a case of their own give
// the default text.
const char* oi_error_string(std::int32_t code) {
    switch (code) {
    case OI_OK: return "ok";
    case OI_INVALID_DATA: return "invalid data";
    case OI_UNSUPPORTED: return "unsupported feature";
    case OI_OUT_OF_MEMORY: return "out of memory";
    case OI_NO_REFERENCE: return "no reference frame";
    default: return "unknown error";
    }
}
