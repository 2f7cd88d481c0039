// The Indeo 4 dialect ("IV41"): picture, band and macroblock headers and the
// rotation of the four band buffers.
#include <cstdio>
#include <cstdlib>

#include "assets/video/ivi_internal.h"
#include "data/switches.h"

namespace {

// Frame types: 0 intra, 1 second intra type, 2 inter, 3 bidirectional, 4 inter
// that does not become a reference, 5 and 6 null frames, 7 invalid.
bool is_reference(std::int32_t type) { return type >= 0 && type <= 2; }

// What read_transform copies into a band for one transform id. A null inverse marks an id that has
// no transform and is refused.
struct TransformEntry {
    oi_inv_transform_fn inverse;
    oi_dc_transform_fn dc;
    std::int32_t two_d;
};

// Indexed by the 5-bit transform id. The Haar entries are refused as
// unsupported before they are used.
const TransformEntry transforms[18] = {
    {oi_inverse_haar_8x8, oi_dc_haar_2d, 1},
    {oi_row_haar8, oi_dc_haar_2d, 0},
    {oi_col_haar8, oi_dc_haar_2d, 0},
    {oi_put_pixels_8x8, oi_put_dc_pixel_8x8, 1},
    {oi_inverse_slant_8x8, oi_dc_slant_2d, 1},
    {oi_row_slant8, oi_dc_row_slant, 1},
    {oi_col_slant8, oi_dc_col_slant, 1},
    {nullptr, nullptr, 0},
    {nullptr, nullptr, 0},
    {nullptr, nullptr, 0},
    {oi_inverse_haar_4x4, oi_dc_haar_2d, 1},
    {oi_inverse_slant_4x4, oi_dc_slant_2d, 1},
    {nullptr, nullptr, 0},
    {oi_row_haar4, oi_dc_haar_2d, 0},
    {oi_col_haar4, oi_dc_haar_2d, 0},
    {oi_row_slant4, oi_dc_row_slant, 0},
    {oi_col_slant4, oi_dc_col_slant, 0},
    {nullptr, nullptr, 0},
};

// A coefficient order and its length: 64 entries for 8x8 blocks, 16 for 4x4.
struct ScanEntry {
    const std::uint8_t* table;
    std::int32_t size;
};

// Indexed by the 4-bit scan index; 15 is unsupported.
const ScanEntry scans[15] = {
    {oi_zigzag_scan_8x8, 64},     {oi_alternate_scan_8x8, 64},  {oi_horizontal_scan_8x8, 64},
    {oi_vertical_scan_8x8, 64},   {oi_zigzag_scan_8x8, 64},     {oi_direct_scan_4x4, 16},
    {oi_alternate_scan_4x4, 16},  {oi_vertical_scan_4x4, 16},   {oi_horizontal_scan_4x4, 16},
    {oi_direct_scan_4x4, 16},     {oi_horizontal_scan_8x8, 64}, {oi_horizontal_scan_8x8, 64},
    {oi_horizontal_scan_8x8, 64}, {oi_horizontal_scan_8x8, 64}, {oi_horizontal_scan_8x8, 64},
};

// OI_DEBUG is looked up once per process, at the first trace point reached.
bool tracing() {
    static const bool on = qb::switch_on(qb::Switch::kOiDebug);
    return on;
}

// The band count of one plane; 0 means invalid.
std::int32_t plane_subdivision(oi_bitreader* r) {
    // Code 3 is an undivided plane. Code 2 splits it into four bands, accepted only if each of the
    // four codes that follow is again 3, so a deeper split gives 0.
    switch (oi_read_bits(r, 2)) {
    case 3: return 1;
    case 2:
        for (int i = 0; i < 4; ++i)
            if (oi_read_bits(r, 2) != 3) return 0;
        return 4;
    default: return 0;
    }
}

// Code 15 means one tile over the whole side; the others are multiples of 32, so 0 gives 32 and 14
// gives 480.
std::int32_t tile_side(std::uint32_t code, std::int32_t picture_side) {
    return code == 15 ? picture_side : std::int32_t(code + 1) * 32;
}

// Reads the transform, scan and matrix ids in stream order and checks each against band->blk_size,
// which the caller must have set already. Fields are stored as they are read, so a failure can
// leave the band partly updated. The two output ids serve only the caller's trace line.
std::int32_t read_transform(oi_decoder* dec, oi_band* band, std::int32_t* transform_id, std::int32_t* scan_index) {
    oi_bitreader* r = &dec->reader;
    const std::uint32_t id = oi_read_bits(r, 5);
    *transform_id = std::int32_t(id);
    // The range test comes first because a 5-bit id reaches 31 while the table ends at 17.
    if (id > 17 || !transforms[id].inverse) return OI_UNSUPPORTED;
    // Ids below 10 work on 8x8 blocks, the rest on 4x4. With the Haar ids refused, 3 to 6 remain
    // for 8x8 and 11, 15 and 16 for 4x4.
    if (id < 10) {
        if (band->blk_size != 8) return OI_INVALID_DATA;
        if (id <= 2) return OI_UNSUPPORTED;
        band->transform_size = 8;
        band->coeff_limit = 64;
    } else {
        if (id == 10 || id == 13 || id == 14) return OI_UNSUPPORTED;
        band->transform_size = 4;
        if (band->blk_size != 4) return OI_INVALID_DATA;
        band->coeff_limit = 16;
    }
    band->inv_transform = transforms[id].inverse;
    band->dc_transform = transforms[id].dc;
    band->two_d_transform = transforms[id].two_d;

    const std::uint32_t scan = oi_read_bits(r, 4);
    *scan_index = std::int32_t(scan);
    if (scan == 15) return OI_UNSUPPORTED;
    // Scans 5 to 9 are the 16-entry ones. Matching them to the block size keeps a 64-entry scan
    // from being used on a 4x4 block.
    const bool needs_4x4 = scan >= 5 && scan <= 9;
    if (band->blk_size != (needs_4x4 ? 4 : 8)) return OI_INVALID_DATA;
    band->scan = scans[scan].table;
    band->scan_size = scans[scan].size;

    const std::uint32_t matrix = oi_read_bits(r, 5);
    if (matrix == 31) return OI_UNSUPPORTED;
    if (matrix > 21) return OI_INVALID_DATA;
    band->quant_mat = std::int32_t(matrix);
    return OI_OK;
}

// Picks the base matrices from quant_mat and blk_size. It runs for every band header that gets
// this far, even when the transform is kept or the band is empty, so the pointers follow the
// band's current fields.
void set_matrices(oi_band* band) {
    const std::int32_t row = oi_ivi4_quant_index_to_tab[band->quant_mat];
    if (band->blk_size == 8) {
        band->intra_base = oi_ivi4_quant_8x8_intra[row];
        band->inter_base = oi_ivi4_quant_8x8_inter[row];
    } else if (band->blk_size == 4 && row <= 4) {
        band->intra_base = oi_ivi4_quant_4x4_intra[row];
        band->inter_base = oi_ivi4_quant_4x4_inter[row];
    } else {
        // The 4x4 tables have no such row; a band that keeps this matrix cannot decode.
        band->intra_base = band->inter_base = nullptr;
    }
    band->intra_scale = band->inter_scale = nullptr;
}

}  // namespace

// Types 5 and 6 carry no picture data; the header parser has already refused type 7.
std::int32_t oi_ivi4_is_nonnull(const oi_decoder* dec) { return dec->frame_type <= 4; }

// Parses the picture header in stream order, rebuilding planes and tiles when the layout changes.
// Optional fields follow a flag bit, and even those that are discarded must be consumed to keep
// the reader in step.
std::int32_t oi_ivi4_decode_pic_hdr(oi_decoder* dec) {
    oi_bitreader* r = &dec->reader;
    if (oi_read_bits(r, 18) != 0x3FFF8) return OI_INVALID_DATA;
    // Saved before the new type overwrites it, since oi_ivi4_switch_buffers compares the two. Null
    // frames move this pair along as well.
    dec->prev_frame_type = dec->frame_type;
    dec->frame_type = std::int32_t(oi_read_bits(r, 3));
    if (dec->frame_type == 7) return OI_INVALID_DATA;
    dec->transparency = std::int32_t(oi_read_bit(r));
    if (oi_read_bit(r)) return OI_INVALID_DATA;
    dec->data_size = oi_read_bit(r) ? std::int32_t(oi_read_bits(r, 24)) : 0;
    if (tracing())
        std::fprintf(stderr, "[iv41] frame type %d transp %d data size %d\n", dec->frame_type, dec->transparency,
                     dec->data_size);
    // A null frame's header ends here, so the layout, codebooks and quantiser of the earlier frame
    // stay in place.
    if (!oi_ivi4_is_nonnull(dec)) return OI_OK;

    if (oi_read_bit(r)) oi_skip_bits(r, 32);
    oi_pic_config config{};
    const std::uint32_t size_index = oi_read_bits(r, 3);
    // Index 7 means the size is stored explicitly, height before width; the tile codes below come
    // in the same order.
    if (size_index == 7) {
        config.luma_height = std::int32_t(oi_read_bits(r, 16));
        config.luma_width = std::int32_t(oi_read_bits(r, 16));
    } else {
        config.luma_width = oi_ivi4_pic_sizes[size_index][0];
        config.luma_height = oi_ivi4_pic_sizes[size_index][1];
    }
    if (oi_read_bit(r)) {
        config.tile_height = tile_side(oi_read_bits(r, 4), config.luma_height);
        config.tile_width = tile_side(oi_read_bits(r, 4), config.luma_width);
    } else {
        config.tile_width = config.luma_width;
        config.tile_height = config.luma_height;
    }
    if (oi_read_bits(r, 2) != 0) return OI_UNSUPPORTED;  // chroma formats other than 4:1:0
    if (const std::int32_t bad = oi_check_picture_size(config.luma_width, config.luma_height)) return bad;
    // Chroma sides are a quarter of the luma sides, rounded up: 322 luma columns need (322 + 3) >>
    // 2 = 81 chroma columns.
    config.chroma_width = (config.luma_width + 3) >> 2;
    config.chroma_height = (config.luma_height + 3) >> 2;
    config.luma_bands = plane_subdivision(r);
    config.chroma_bands = plane_subdivision(r);
    if (config.luma_bands == 0 || config.chroma_bands == 0) return OI_INVALID_DATA;
    // Four bands are a valid layout but are not decoded: the picture is marked scalable and
    // refused before any planes are built for it.
    if (config.luma_bands != 1 || config.chroma_bands != 1) {
        dec->scalable = 1;
        return OI_UNSUPPORTED;
    }
    if (tracing())
        std::fprintf(stderr, "[iv41] %dx%d tiles %dx%d bands %d/%d\n", config.luma_width, config.luma_height,
                     config.tile_width, config.tile_height, config.luma_bands, config.chroma_bands);

    // Planes are rebuilt only for a new layout, because the pictures in them serve as references
    // for later frames. Clearing planes_ready on failure makes the next frame with picture data
    // try again, even if its layout equals the stored one.
    if (!dec->planes_ready || !(config == dec->config)) {
        if (const std::int32_t result = oi_init_planes(dec, &config)) {
            dec->planes_ready = 0;
            return result;
        }
        dec->planes_ready = 1;
        dec->config = config;
        for (int p = 0; p < 3; ++p) {
            for (int b = 0; b < dec->planes[p].num_bands; ++b) {
                // Starting sizes, in place before the tiles are built and until a non-empty band
                // header sends its own.
                dec->planes[p].bands[b].mb_size = p == 0 ? 16 : 4;
                dec->planes[p].bands[b].blk_size = p == 0 ? 8 : 4;
            }
        }
        if (const std::int32_t result = oi_init_tiles(dec, config.tile_width, config.tile_height)) {
            // Half-built tiles are not kept: the next frame builds them again.
            dec->planes_ready = 0;
            return result;
        }
    }

    dec->frame_num = oi_read_bit(r) ? std::int32_t(oi_read_bits(r, 20)) : 0;
    if (oi_read_bit(r)) oi_skip_bits(r, 8);
    const std::int32_t mb_present = std::int32_t(oi_read_bit(r));
    if (const std::int32_t result = oi_dec_huff_desc(r, mb_present, 0, &dec->mb_codebook)) return result;
    const std::int32_t blk_present = std::int32_t(oi_read_bit(r));
    // This block codebook is also the fallback for bands that bring none of their own.
    if (const std::int32_t result = oi_dec_huff_desc(r, blk_present, 1, &dec->blk_codebook)) return result;
    // Three bits give 0 to 7, so 8 can only mean that no table was chosen. The band header uses
    // the same convention.
    dec->rvmap_sel = oi_read_bit(r) ? std::int32_t(oi_read_bits(r, 3)) : 8;
    oi_read_bit(r);  // no effect
    dec->in_q = std::int32_t(oi_read_bit(r));
    dec->pic_quant = std::int32_t(oi_read_bits(r, 5));
    if (oi_read_bit(r)) oi_skip_bits(r, 3);
    dec->checksum = oi_read_bit(r) ? std::int32_t(oi_read_bits(r, 16)) : 0;
    while (oi_read_bit(r) && !r->overread) oi_skip_bits(r, 8);
    // The loop above also stops when the data runs out, which must be told apart from its normal
    // end.
    if (r->overread) return OI_INVALID_DATA;
    if (oi_read_bit(r)) return OI_UNSUPPORTED;
    if (r->overread) return OI_INVALID_DATA;
    oi_align(r);
    return OI_OK;
}

// Parses one band header into a band that keeps its state between frames. An empty band skips all
// settings and retains the earlier ones, yet still passes through matrix selection and alignment.
std::int32_t oi_ivi4_decode_band_hdr(oi_decoder* dec, oi_band* band) {
    oi_bitreader* r = &dec->reader;
    const std::int32_t plane = std::int32_t(oi_read_bits(r, 2));
    const std::int32_t band_num = std::int32_t(oi_read_bits(r, 4));
    // The caller chooses the band, and the stream must name the same one, or the data would be
    // decoded into the wrong place.
    if (plane != band->plane || band_num != band->band_num) return OI_INVALID_DATA;
    band->empty = std::int32_t(oi_read_bit(r));
    if (!band->empty) {
        if (oi_read_bit(r)) oi_skip_bits(r, 16);
        band->halfpel = std::int32_t(oi_read_bits(r, 2));
        if (band->halfpel >= 2) return OI_UNSUPPORTED;
        band->checksum = oi_read_bit(r) ? std::int32_t(oi_read_bits(r, 16)) : 0;
        const std::uint32_t size_index = oi_read_bits(r, 2);
        if (size_index == 3) return OI_INVALID_DATA;
        // A kept transform fits only the block size it was read for, so the old size is needed for
        // the comparison below.
        const std::int32_t old_blk_size = band->blk_size;
        // Index 0 gives 16-pixel macroblocks with 8-pixel blocks, 1 gives 8 with 8, and 2 gives 4
        // with 4.
        band->mb_size = 16 >> size_index;
        band->blk_size = 8 >> (size_index >> 1);
        band->inherit_mv = std::int32_t(oi_read_bit(r));
        band->inherit_qdelta = std::int32_t(oi_read_bit(r));
        band->glob_quant = std::int32_t(oi_read_bits(r, 5));
        const bool keep_transform = oi_read_bit(r);
        // Frames of type 0 read a transform even when the bit asks to keep the old one, so they do
        // not depend on earlier band headers for it.
        if (!keep_transform || dec->frame_type == 0) {
            std::int32_t transform_id = 0, scan_index = 0;
            if (const std::int32_t result = read_transform(dec, band, &transform_id, &scan_index)) return result;
            if (tracing())
                std::fprintf(stderr, "[iv41]   band %d.%d mb %d blk %d halfpel %d transform %d scan %d quant %d\n",
                             band->plane, band->band_num, band->mb_size, band->blk_size, band->halfpel, transform_id,
                             scan_index, band->quant_mat);
        } else if (band->blk_size != old_blk_size) {
            return OI_INVALID_DATA;
        }
        // The 4x4 tables have rows 0 to 4 only. Checked here for kept matrices as well as new
        // ones.
        if (oi_ivi4_quant_index_to_tab[band->quant_mat] > 4 && band->blk_size == 4) return OI_INVALID_DATA;
        // An earlier header that failed after changing blk_size can leave an 8x8 transform on a
        // 4x4 band, which the comparison with the old size cannot notice.
        if (band->transform_size == 8 && band->blk_size < 8) return OI_INVALID_DATA;
        if (oi_read_bit(r)) {
            if (oi_dec_huff_desc(r, 1, 1, &band->codebook) != OI_OK) return OI_INVALID_DATA;
        } else {
            band->codebook = dec->blk_codebook;
        }
        band->rvmap_sel = oi_read_bit(r) ? std::int32_t(oi_read_bits(r, 3)) : 8;
        band->num_corr = 0;
        if (oi_read_bit(r)) {
            const std::int32_t count = std::int32_t(oi_read_bits(r, 8));
            // Each correction takes two bytes, so at most 122 are stored in corr. The count is
            // kept only once it has passed this limit.
            if (count > 61) return OI_INVALID_DATA;
            band->num_corr = count;
            for (std::int32_t i = 0; i < 2 * count; ++i) band->corr[i] = std::uint8_t(oi_read_bits(r, 8));
        }
    }
    set_matrices(band);
    oi_align(r);
    // A band that asks to keep its transform before one was ever read has no scan. Empty bands are
    // exempt because they have no coefficients to place.
    if (!band->empty && !band->scan) return OI_INVALID_DATA;
    return r->overread ? OI_INVALID_DATA : OI_OK;
}

namespace {

// The rest of a coded macroblock: type, block pattern, quantiser delta,
// motion vectors (a second, backward one for type 3).
std::int32_t read_coded_mb(oi_decoder* dec, const oi_band* band, oi_mb_context* c, oi_mb* mb, const oi_mb* ref) {
    // An inherited type costs no bits and needs a reference macroblock. Otherwise types 0 and 1 of
    // frame imply intra, and only bidirectional frames spend two bits, giving types 0 to 3.
    if (band->inherit_mv) {
        if (!ref) return OI_INVALID_DATA;
        mb->type = ref->type;
    } else if (dec->frame_type <= 1) {
        mb->type = 0;
    } else {
        mb->type = std::int32_t(oi_read_bits(c->r, dec->frame_type == 3 ? 2 : 1));
    }
    // One bit per block: four when a 16-pixel macroblock holds 8-pixel blocks, one when both sizes
    // are equal.
    mb->cbp = std::int32_t(oi_read_bits(c->r, band->blk_size != band->mb_size ? 4 : 1));
    mb->q_delta = 0;
    if (!oi_read_q_delta(dec, band, c, mb, ref)) return OI_INVALID_DATA;
    // Cleared before the intra return, so an intra macroblock does not keep a vector from an
    // earlier frame.
    mb->mv_x = mb->mv_y = 0;
    if (mb->type == 0) return OI_OK;
    if (!oi_read_mv(c, band->inherit_mv ? ref : nullptr, mb)) return OI_INVALID_DATA;
    if (mb->type == 3 && !band->inherit_mv) {
        if (!oi_read_mv_delta(c)) return OI_INVALID_DATA;
        // The backward vector is the updated predictor with its sign turned: a pred_x of 3 gives a
        // bmv_x of -3.
        mb->bmv_x = -c->pred_x;
        mb->bmv_y = -c->pred_y;
    }
    // Type 2 has only a backward vector. It was read into the forward fields, so it is moved over
    // negated: mv_x 5 becomes bmv_x -5 and mv_x 0.
    if (mb->type == 2) {
        mb->bmv_x = -mb->mv_x;
        mb->bmv_y = -mb->mv_y;
        mb->mv_x = mb->mv_y = 0;
    }
    return OI_OK;
}

}  // namespace

// The shared macroblock routine gets read_coded_mb as a callback for the part that is specific to
// this dialect.
std::int32_t oi_ivi4_decode_mb_info(oi_decoder* dec, oi_band* band, oi_tile* tile) {
    return oi_decode_mb_info(dec, band, tile, read_coded_mb);
}

// Chooses the buffers from the current and previous frame types, so both must have been set by
// oi_ivi4_decode_pic_hdr. If the previous frame was no reference, nothing moves and its buffer can
// be drawn over.
void oi_ivi4_switch_buffers(oi_decoder* dec) {
    const bool now = is_reference(dec->frame_type), before = is_reference(dec->prev_frame_type);
    if (now && before) {
        std::swap(dec->dst_buf, dec->ref_buf);
    } else if (before) {
        // A non-reference frame after a reference one needs both latest references kept, so all
        // three indices rotate: dst 0, ref 1, bref 2 become dst 2, ref 0, bref 1. The plain swap
        // above would leave the older reference as the drawing target.
        const std::int32_t dst = dec->dst_buf, ref = dec->ref_buf, bref = dec->bref_buf;
        dec->dst_buf = bref;
        dec->ref_buf = dst;
        dec->bref_buf = ref;
    }
}
