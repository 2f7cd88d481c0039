#pragma once
// The inverse transforms of the Indeo decoder: each turns one block of
// dequantised coefficients into 16-bit samples of a band buffer. All inverse
// transforms share one signature and all DC transforms another, because a
// band stores one of each and calls it for every coded block.
#include <cstdint>

// in: blk x blk coefficients in row order; out: row r at out + r * pitch
// (pitch in samples); flags: one byte per column, 0 meaning an all-zero
// column whatever its coefficients.
using oi_inv_transform_fn = void (*)(const std::int32_t* in, std::int16_t* out, std::int32_t pitch,
                                     const std::uint8_t* flags);
// dc: the block's one DC coefficient; blk_size: the block's side.
using oi_dc_transform_fn = void (*)(const std::int32_t* dc, std::int16_t* out, std::int32_t pitch,
                                    std::int32_t blk_size);

void oi_inverse_slant_8x8(const std::int32_t* in, std::int16_t* out, std::int32_t pitch, const std::uint8_t* flags);
void oi_inverse_slant_4x4(const std::int32_t* in, std::int16_t* out, std::int32_t pitch, const std::uint8_t* flags);
void oi_row_slant8(const std::int32_t* in, std::int16_t* out, std::int32_t pitch, const std::uint8_t* flags);
void oi_col_slant8(const std::int32_t* in, std::int16_t* out, std::int32_t pitch, const std::uint8_t* flags);
void oi_row_slant4(const std::int32_t* in, std::int16_t* out, std::int32_t pitch, const std::uint8_t* flags);
void oi_col_slant4(const std::int32_t* in, std::int16_t* out, std::int32_t pitch, const std::uint8_t* flags);
void oi_put_pixels_8x8(const std::int32_t* in, std::int16_t* out, std::int32_t pitch, const std::uint8_t* flags);
void oi_put_pixels_4x4(const std::int32_t* in, std::int16_t* out, std::int32_t pitch, const std::uint8_t* flags);

void oi_dc_slant_2d(const std::int32_t* dc, std::int16_t* out, std::int32_t pitch, std::int32_t blk_size);
void oi_dc_row_slant(const std::int32_t* dc, std::int16_t* out, std::int32_t pitch, std::int32_t blk_size);
void oi_dc_col_slant(const std::int32_t* dc, std::int16_t* out, std::int32_t pitch, std::int32_t blk_size);
void oi_put_dc_pixel_8x8(const std::int32_t* dc, std::int16_t* out, std::int32_t pitch, std::int32_t blk_size);
void oi_put_dc_pixel_4x4(const std::int32_t* dc, std::int16_t* out, std::int32_t pitch, std::int32_t blk_size);

// The Haar transforms of the format's transform table. Streams that would
// need them are refused by the headers as unsupported, so these do nothing.
void oi_inverse_haar_8x8(const std::int32_t* in, std::int16_t* out, std::int32_t pitch, const std::uint8_t* flags);
void oi_inverse_haar_4x4(const std::int32_t* in, std::int16_t* out, std::int32_t pitch, const std::uint8_t* flags);
void oi_row_haar8(const std::int32_t* in, std::int16_t* out, std::int32_t pitch, const std::uint8_t* flags);
void oi_col_haar8(const std::int32_t* in, std::int16_t* out, std::int32_t pitch, const std::uint8_t* flags);
void oi_row_haar4(const std::int32_t* in, std::int16_t* out, std::int32_t pitch, const std::uint8_t* flags);
void oi_col_haar4(const std::int32_t* in, std::int16_t* out, std::int32_t pitch, const std::uint8_t* flags);
void oi_dc_haar_2d(const std::int32_t* dc, std::int16_t* out, std::int32_t pitch, std::int32_t blk_size);

// One slant kernel on one vector of eight (four) values, with the final
// (y + 1) >> 1 when compensate is not 0. Not used by the decoder.
void slant8_fn(const std::int32_t* in, std::int32_t* out, std::int32_t compensate);
void slant4_fn(const std::int32_t* in, std::int32_t* out, std::int32_t compensate);
