#pragma once
// The AVI reader: walks a RIFF "AVI " file, takes the format of the first
// video stream, collects that stream's frame chunks and decodes every one to a
// 24-bit RGB picture: uncompressed 24-bit frames ("DIB "), Cinepak ("cvid")
// and Indeo 4 / Indeo 5 ("IV41", "IV50").
#include <cstdint>
#include <string>
#include <vector>

struct oi_frame;

namespace qb {

struct AviVideo {
    std::uint32_t width = 0;        // 0 when no video format was found
    std::int32_t height = 0;        // the absolute value once the format is accepted
    std::string compression;        // the format's four bytes, "DIB " for code 0
    std::uint32_t stream_frames = 0;  // the stream's declared length, or the chunk count
    // One picture per frame chunk, in stream order: width x height pixels of
    // red, green, blue, rows top to bottom.
    std::vector<std::vector<std::uint8_t>> frames;
};

// Never raises for malformed data: a file it cannot use yields no pictures.
AviVideo decode_avi(const std::vector<std::uint8_t>& bytes);

// The AVI file that an "Image\\AVI" object's contents carry after the image
// header, or nothing. Raises FormatError when the contents are cut short.
std::vector<std::uint8_t> avi_of_image(const std::vector<std::uint8_t>& contents);

// The two dithered conversions of a decoded Indeo picture into rgb, three
// bytes per pixel, rows of frame.width pixels. The table conversion serves
// Indeo 4 streams and widths that are not a multiple of 8.
void intel_rgb24_table(const oi_frame& frame, std::uint8_t* rgb);
void intel_rgb24_mmx(const oi_frame& frame, std::uint8_t* rgb);

}  // namespace qb
