// The Indeo 5 dialect ("IV50"): picture header with the group-of-pictures
// header of intra frames, band and macroblock headers, buffer rotation.
#include "assets/video/ivi_internal.h"

namespace {

// Frame types: 0 intra, 1 inter, 2 scalable inter, 3 inter that does not
// become a reference, 4 null frame.

// Frame flag bits.
constexpr std::uint32_t kPicHeaderSize = 0x01, kPicInQ = 0x08, kPicChecksum = 0x10, kPicExtension = 0x20,
                        kPicMbCodebook = 0x40, kPicBandDataSize = 0x80;
// Group flag bits.
constexpr std::uint32_t kGopHeaderSize = 0x01, kGopUnsupportedFormat = 0x02, kGopExtraBits = 0x08,
                        kGopLockWord = 0x20, kGopTileSize = 0x40;
// Band flag bits.
constexpr std::uint32_t kBandEmpty = 0x01, kBandInheritMv = 0x02, kBandQdelta = 0x04, kBandInheritQdelta = 0x08,
                        kBandCorrections = 0x10, kBandExtension = 0x20, kBandRvmap = 0x40, kBandCodebook = 0x80;

// Reads the halfpel, macroblock and block bits of one band description and
// sets the band's sizes; notes a change. 0, or -2 for 4x4 luma blocks.
std::int32_t read_band_sizes(oi_bitreader* r, oi_band* band, bool luma, bool* changed) {
    // Kept as 0 or 1, because later code uses it both as a shift count and as a mask on motion
    // vectors.
    band->halfpel = std::int32_t(oi_read_bit(r));
    const std::uint32_t mb_bit = oi_read_bit(r), blk_bit = oi_read_bit(r);
    std::int32_t blk_size, mb_size;
    if (luma) {
        if (blk_bit) return OI_UNSUPPORTED;
        blk_size = 8;
        mb_size = mb_bit ? 8 : 16;
    } else {
        // The block bit halves the block and the macroblock bit drops the 2x2 grouping. For
        // example, block bit 1 with macroblock bit 0 gives 4x4 blocks in 8x8 macroblocks.
        blk_size = 8 >> blk_bit;
        mb_size = mb_bit ? blk_size : 2 * blk_size;
    }
    // The flag is only ever raised here, so one variable can collect changes over several bands
    // before the caller decides about the tiles.
    if (band->mb_size != mb_size || band->blk_size != blk_size) *changed = true;
    band->mb_size = mb_size;
    band->blk_size = blk_size;
    return OI_OK;
}

void copy_band_settings(const oi_band& from, oi_band* to, bool* changed) {
    // The comparison has to come before the sizes are overwritten, or a change in the target band
    // would go unnoticed and its tiles would keep the old macroblock size.
    if (to->mb_size != from.mb_size || to->blk_size != from.blk_size) *changed = true;
    to->mb_size = from.mb_size;
    to->blk_size = from.blk_size;
    to->halfpel = from.halfpel;
    to->scan = from.scan;
    to->scan_size = from.scan_size;
    to->two_d_transform = from.two_d_transform;
    to->transform_size = from.transform_size;
    to->inv_transform = from.inv_transform;
    to->dc_transform = from.dc_transform;
    to->coeff_limit = from.coeff_limit;
    to->intra_base = from.intra_base;
    to->inter_base = from.inter_base;
    to->intra_scale = from.intra_scale;
    to->inter_scale = from.inter_scale;
}

// A group header that fails after changing a band's sizes leaves tiles built
// for the old ones; the next header that brings the same sizes again sees no
// change, so the tiles themselves are compared too.
bool tiles_match_bands(const oi_decoder* dec) {
    for (const oi_plane& plane : dec->planes) {
        for (std::int32_t b = 0; b < plane.num_bands; ++b) {
            const oi_band& band = plane.bands[b];
            // Looking at the first tile is enough, since oi_init_tiles gives all tiles of one band
            // the same macroblock size. A band without tiles counts as a mismatch.
            if (band.tiles.empty() || band.tiles[0].mb_size != band.mb_size) return false;
        }
    }
    return true;
}

// Reads the group header in stream order: flags, tile size, band counts, picture size, then the
// luma and chroma descriptions. Planes are rebuilt as soon as the picture configuration is known,
// tiles only once the block sizes of all bands are known. An error can return midway, so fields
// read up to then stay changed.
std::int32_t decode_gop_hdr(oi_decoder* dec) {
    oi_bitreader* r = &dec->reader;
    // Set first and cleared only on the last step, so an early return leaves the decoder refusing
    // frames in oi_decode_frame until a later group header is read to its end.
    dec->gop_invalid = 1;
    dec->gop_flags = std::int32_t(oi_read_bits(r, 8));
    if (dec->gop_flags & kGopHeaderSize) dec->gop_hdr_size = std::int32_t(oi_read_bits(r, 16));
    if (dec->gop_flags & kGopLockWord) dec->lock_word = std::int32_t(oi_read_bits(r, 32));
    oi_pic_config config{};
    if (dec->gop_flags & kGopTileSize) {
        const std::uint32_t code = oi_read_bits(r, 2);
        if (code == 3) return OI_INVALID_DATA;  // 512 is not a tile size
        // Codes 0, 1 and 2 give square tiles of 64, 128 and 256 luma samples.
        config.tile_width = config.tile_height = 64 << code;
    }
    // The two-bit field maps 0 to 1 band and 1 to 4 bands. The chroma bit works the same way, and
    // only a count of 1 for both goes on.
    config.luma_bands = 3 * std::int32_t(oi_read_bits(r, 2)) + 1;
    config.chroma_bands = 3 * std::int32_t(oi_read_bit(r)) + 1;
    if (config.luma_bands != 1 || config.chroma_bands != 1) {
        dec->scalable = 1;
        return OI_UNSUPPORTED;
    }
    const std::uint32_t size_index = oi_read_bits(r, 4);
    // Index 15 is an escape for sizes outside the table: the size follows explicitly, height
    // before width. Table entries are in units of four samples.
    if (size_index == 15) {
        config.luma_height = std::int32_t(oi_read_bits(r, 13));
        config.luma_width = std::int32_t(oi_read_bits(r, 13));
    } else {
        config.luma_width = oi_ivi5_pic_sizes[size_index][0] * 4;
        config.luma_height = oi_ivi5_pic_sizes[size_index][1] * 4;
    }
    if (dec->gop_flags & kGopUnsupportedFormat) return OI_UNSUPPORTED;
    if (const std::int32_t bad = oi_check_picture_size(config.luma_width, config.luma_height)) return bad;
    // Chroma has a quarter of the luma side, rounded up so that no luma column or row is left
    // without chroma: a width of 6 gives 2.
    config.chroma_width = (config.luma_width + 3) >> 2;
    config.chroma_height = (config.luma_height + 3) >> 2;
    // The configuration starts zeroed, so a zero here means that no tile size was sent. One tile
    // then covers the whole picture.
    if (config.tile_width == 0) {
        config.tile_width = config.luma_width;
        config.tile_height = config.luma_height;
    }
    bool rebuild_tiles = false;
    // An equal configuration keeps the planes and with them their sample buffers. Otherwise
    // oi_init_planes drops everything, including the record of which buffers are valid references,
    // and dec->config is updated only after it succeeds.
    if (!dec->planes_ready || !(config == dec->config)) {
        if (const std::int32_t result = oi_init_planes(dec, &config)) {
            dec->planes_ready = 0;
            return result;
        }
        dec->planes_ready = 1;
        dec->config = config;
        rebuild_tiles = true;
    }

    // The band settings are written after the planes are set up, because oi_init_planes replaces
    // each plane with a fresh one and would wipe them.
    oi_band* luma = &dec->planes[0].bands[0];
    if (const std::int32_t result = read_band_sizes(r, luma, true, &rebuild_tiles)) return result;
    if (oi_read_bit(r)) return OI_UNSUPPORTED;  // extended transforms
    luma->inv_transform = oi_inverse_slant_8x8;
    luma->dc_transform = oi_dc_slant_2d;
    luma->transform_size = 8;
    luma->coeff_limit = 64;
    luma->scan = oi_zigzag_scan_8x8;
    luma->scan_size = 64;
    luma->two_d_transform = 1;
    luma->intra_base = oi_ivi5_base_quant_8x8_intra[0];
    luma->inter_base = oi_ivi5_base_quant_8x8_inter[0];
    luma->intra_scale = oi_ivi5_scale_quant_8x8_intra[0];
    luma->inter_scale = oi_ivi5_scale_quant_8x8_inter[0];
    if (oi_read_bits(r, 2) != 0) return OI_INVALID_DATA;

    oi_band* chroma = &dec->planes[1].bands[0];
    if (const std::int32_t result = read_band_sizes(r, chroma, false, &rebuild_tiles)) return result;
    if (oi_read_bit(r)) return OI_UNSUPPORTED;
    chroma->inv_transform = oi_inverse_slant_4x4;
    chroma->dc_transform = oi_dc_slant_2d;
    chroma->transform_size = 4;
    chroma->coeff_limit = 16;
    chroma->scan = oi_direct_scan_4x4;
    chroma->scan_size = 16;
    chroma->two_d_transform = 1;
    // The transform, scan and tables set here are for 4x4 blocks, so a description with 8x8 chroma
    // blocks is refused. Its sizes are already stored in the band by now.
    if (chroma->blk_size != 4) return OI_INVALID_DATA;
    chroma->intra_base = oi_ivi5_base_quant_4x4_intra;
    chroma->inter_base = oi_ivi5_base_quant_4x4_inter;
    chroma->intra_scale = oi_ivi5_scale_quant_4x4_intra;
    chroma->inter_scale = oi_ivi5_scale_quant_4x4_inter;
    if (oi_read_bits(r, 2) != 0) return OI_INVALID_DATA;

    // The header describes chroma once; the second chroma plane takes over the settings of the
    // first.
    copy_band_settings(*chroma, &dec->planes[2].bands[0], &rebuild_tiles);
    if (rebuild_tiles || !tiles_match_bands(dec)) {
        if (const std::int32_t result = oi_init_tiles(dec, config.tile_width, config.tile_height)) {
            // Half-built tiles are not kept: the next group header builds them again.
            dec->planes_ready = 0;
            return result;
        }
    }

    if (dec->gop_flags & kGopExtraBits) {
        if (oi_read_bits(r, 3) != 0) return OI_INVALID_DATA;
        if (oi_read_bit(r)) oi_skip_bits(r, 24);
    }
    oi_align(r);
    // 23 bits are skipped and one is read next, which makes the 24 asked for here.
    if (oi_bits_left(r) < 24) return OI_INVALID_DATA;
    oi_skip_bits(r, 23);
    if (oi_read_bit(r)) {
        // Each 16-bit word announces another one with its top bit. Running out of data is an
        // error, even though the bits that read as 0 there would end the chain.
        for (;;) {
            const std::uint32_t word = oi_read_bits(r, 16);
            if (r->overread) return OI_INVALID_DATA;
            if (!(word & 0x8000)) break;
        }
    }
    oi_align(r);
    if (r->overread) return OI_INVALID_DATA;
    dec->gop_invalid = 0;
    return OI_OK;
}

}  // namespace

// Reads the picture header and leaves the reader byte-aligned at the first band. An intra frame
// carries its group header right after the frame number; a null frame ends there and has no flags
// or codebook.
std::int32_t oi_ivi5_decode_pic_hdr(oi_decoder* dec) {
    oi_bitreader* r = &dec->reader;
    if (oi_read_bits(r, 5) != 0x1F || r->overread) return OI_INVALID_DATA;
    // The old type is saved before it is overwritten, because oi_ivi5_switch_buffers completes the
    // rotation for the previous frame from it.
    dec->prev_frame_type = dec->frame_type;
    dec->frame_type = std::int32_t(oi_read_bits(r, 3));
    if (dec->frame_type > 4) return OI_INVALID_DATA;
    dec->frame_num = std::int32_t(oi_read_bits(r, 8));
    if (dec->frame_type == 0) {
        if (const std::int32_t result = decode_gop_hdr(dec)) return result;
    }
    // The decoder never accepts several bands, so a scalable inter frame is always invalid.
    if (dec->frame_type == 2) return OI_INVALID_DATA;
    if (dec->frame_type == 4) {
        oi_align(r);
        return r->overread ? OI_INVALID_DATA : OI_OK;
    }
    dec->pic_flags = std::int32_t(oi_read_bits(r, 8));
    dec->in_q = (dec->pic_flags & kPicInQ) != 0;
    if (dec->pic_flags & kPicHeaderSize) dec->pic_hdr_size = std::int32_t(oi_read_bits(r, 24));
    if (dec->pic_flags & kPicChecksum) dec->checksum = std::int32_t(oi_read_bits(r, 16));
    if (dec->pic_flags & kPicExtension) oi_skip_hdr_extension(r);
    // Sets the codebook that all macroblock headers of this frame use. Without the flag the
    // default is loaded again, so a codebook from an earlier frame does not carry over.
    if (const std::int32_t result = oi_dec_huff_desc(r, dec->pic_flags & kPicMbCodebook, 0, &dec->mb_codebook))
        return result;
    if (oi_bits_left(r) < 3) return OI_INVALID_DATA;
    oi_skip_bits(r, 3);
    oi_align(r);
    return r->overread ? OI_INVALID_DATA : OI_OK;
}

std::int32_t oi_ivi5_decode_band_hdr(oi_decoder* dec, oi_band* band) {
    oi_bitreader* r = &dec->reader;
    const std::uint32_t flags = oi_read_bits(r, 8);
    band->empty = (flags & kBandEmpty) != 0;
    if (band->empty) return OI_OK;  // exactly 8 bits: no alignment
    band->data_size = (dec->pic_flags & kPicBandDataSize) ? std::int32_t(oi_read_bits(r, 24)) : 0;
    // Reset before the flags are looked at, so corrections of an earlier frame are not applied
    // again, and a refused count leaves none.
    band->num_corr = 0;
    band->inherit_mv = (flags & kBandInheritMv) != 0;
    band->qdelta_present = (flags & kBandQdelta) != 0;
    // Without quantiser deltas of its own the band inherits them.
    band->inherit_qdelta = band->qdelta_present ? (flags & kBandInheritQdelta) != 0 : 1;
    if (flags & kBandCorrections) {
        const std::int32_t count = std::int32_t(oi_read_bits(r, 8));
        // The limit is in pairs: 61 of them fill 122 bytes of corr.
        if (count > 61) return OI_INVALID_DATA;
        band->num_corr = count;
        for (std::int32_t i = 0; i < 2 * count; ++i) band->corr[i] = std::uint8_t(oi_read_bits(r, 8));
    }
    // Three bits can name tables 0 to 7; without them the ninth table, index 8, is used.
    band->rvmap_sel = (flags & kBandRvmap) ? std::int32_t(oi_read_bits(r, 3)) : 8;
    if (const std::int32_t result = oi_dec_huff_desc(r, flags & kBandCodebook, 1, &band->codebook)) return result;
    band->checksum = oi_read_bit(r) ? std::int32_t(oi_read_bits(r, 16)) : 0;
    band->glob_quant = std::int32_t(oi_read_bits(r, 5));
    if (flags & kBandExtension) {
        oi_align(r);
        oi_skip_hdr_extension(r);
    }
    oi_align(r);
    return r->overread ? OI_INVALID_DATA : OI_OK;
}

namespace {

// The rest of a coded macroblock: type, block pattern, quantiser delta and
// motion vector.
std::int32_t read_coded_mb(oi_decoder* dec, const oi_band* band, oi_mb_context* c, oi_mb* mb, const oi_mb* ref) {
    // The stream order is fixed: type, block pattern, quantiser delta, vector. An inherited type
    // costs no bit, nor does the type in an intra frame, where it can only be intra.
    if (band->inherit_mv && ref) {
        mb->type = ref->type;
    } else if (dec->frame_type == 0) {
        mb->type = 0;
    } else {
        mb->type = std::int32_t(oi_read_bit(c->r));
    }
    // One bit per block, four when the macroblock holds 2x2 blocks. Bit k belongs to block k in
    // decode_blocks.
    mb->cbp = std::int32_t(oi_read_bits(c->r, band->blk_size != band->mb_size ? 4 : 1));
    // Zero stands when oi_read_q_delta finds that no delta was sent. That helper looks at the
    // block pattern, so the pattern must be read before it.
    mb->q_delta = 0;
    if (band->qdelta_present && !oi_read_q_delta(dec, band, c, mb, ref)) return OI_INVALID_DATA;
    mb->mv_x = mb->mv_y = 0;
    if (mb->type == 0) return OI_OK;
    if (!oi_read_mv(c, band->inherit_mv ? ref : nullptr, mb)) return OI_INVALID_DATA;
    return OI_OK;
}

}  // namespace

std::int32_t oi_ivi5_decode_mb_info(oi_decoder* dec, oi_band* band, oi_tile* tile) {
    // The first luma band has no reference macroblocks, so a header that asks it to inherit
    // vectors or quantiser deltas is refused before a macroblock is read.
    if (!tile->ref_mbs && (band->inherit_mv || (band->qdelta_present && band->inherit_qdelta))) return OI_INVALID_DATA;
    return oi_decode_mb_info(dec, band, tile, read_coded_mb);
}

// Works in two steps before each frame: first it rotates the buffers for the frame just finished,
// then it sets them for the new one. After an intra frame in buffer 0, an inter frame reads 0 and
// writes 1, and the next inter frame reads 1 and writes 0.
void oi_ivi5_switch_buffers(oi_decoder* dec) {
    switch (dec->prev_frame_type) {
    case 0:
    case 1:
        dec->ref_buf = dec->buf_switch;
        dec->buf_switch ^= 1;
        dec->dst_buf = dec->buf_switch;
        break;
    case 2: {
        std::int32_t next;
        // Buffer 2 joins as the first destination, and from then on two buffers trade places. With
        // destination 0, the first pass makes 0 the reference and 2 the destination; a second pass
        // swaps them back.
        if (!dec->ref2_ready) {
            dec->ref2_ready = 1;
            next = 2;
        } else {
            next = dec->ref2_buf;
        }
        dec->ref2_buf = dec->dst_buf;
        dec->ref_buf = dec->dst_buf;
        dec->dst_buf = next;
        break;
    }
    // A type 3 or null frame rotates nothing afterwards, so the next inter frame keeps the same
    // reference and may overwrite what a type 3 frame wrote.
    default: break;
    }
    switch (dec->frame_type) {
    case 0:
        dec->buf_switch = 0;
        dec->dst_buf = 0;
        dec->ref_buf = 1;
        dec->ref2_ready = 0;
        break;
    case 1:
        dec->dst_buf = dec->buf_switch;
        dec->ref_buf = dec->buf_switch ^ 1;
        dec->ref2_ready = 0;
        break;
    default: break;
    }
}
