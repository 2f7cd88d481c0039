#pragma once
// Builders of RIFF / AVI files for the AVI reader's tests: a tree of chunks
// and lists written with the format's sizes and padding, and a short form for
// a file with one video stream.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

using Bytes = std::vector<std::uint8_t>;

// A chunk (code + data) or a list (code "LIST" or "RIFF", a list type and children).
struct RiffNode {
    std::string code;
    std::string list_type;  // lists only
    Bytes data;             // chunks only
    std::vector<RiffNode> children;
    bool is_list = false;
    std::optional<std::uint32_t> stored_size;  // overrides the size written in the head

    Bytes bytes() const;
};

RiffNode riff_chunk(std::string code, Bytes data);
RiffNode riff_list(std::string list_type, std::vector<RiffNode> children);
// The whole file: "RIFF", size, "AVI ", children.
RiffNode avi_file(std::vector<RiffNode> children);

// The FOURCC "abcd" as a little-endian u32.
std::uint32_t fourcc(const char (&code)[5]);

// "strh" data (56 bytes): stream type, handler, length (frames) at offset 32.
Bytes avi_strh(const std::string& type, std::uint32_t handler, std::uint32_t length);
// "strf" data of a video stream: a 40-byte bitmap header.
Bytes avi_strf_video(std::uint32_t width, std::int32_t height, std::uint16_t bit_count, std::uint32_t compression);
// "avih" data (56 bytes).
Bytes avi_avih(std::uint32_t width, std::uint32_t height, std::uint32_t frames);

struct AviVideoFormat {
    std::uint32_t width = 0;
    std::int32_t height = 0;        // positive: bottom-up rows for "DIB " frames
    std::uint32_t compression = 0;  // 0 for "DIB "
    std::uint16_t bit_count = 24;
    std::optional<std::uint32_t> length;  // the stream's declared length; default the frame count
};

// The "strl" list of a video stream.
RiffNode avi_video_strl(const AviVideoFormat& format, std::uint32_t frames);

// A playable file: "hdrl" with the main header and one video stream, then
// "movi" with one chunk per frame named "00dc" (or frame_code).
Bytes make_avi(const AviVideoFormat& format, const std::vector<Bytes>& frames, const std::string& frame_code = "00dc");

// 24-bit uncompressed frame rows from RGB pixels (rows top to bottom): blue,
// green, red per pixel, rows padded to four bytes, bottom row first when
// bottom_up.
Bytes dib_frame(const Bytes& rgb, std::uint32_t width, std::uint32_t height, bool bottom_up);

// The data of the stream-0 frame chunks ("00dc", "00db") of an AVI file, in
// file order: for re-muxing frames another tool made.
std::vector<Bytes> avi_frame_chunks(const Bytes& avi);

}  // namespace testkit
