#pragma once
// A Cinepak frame encoder for tests: frames are written strip by strip and
// chunk by chunk, so tests can make what ffmpeg's encoder never makes
// (partial codebooks, grey entries, all-V1 block chunks, odd strip layouts).
// The frame header carries the real frame size, width and height, so that
// other decoders accept the frames too.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace testkit {

class CinepakFrame {
public:
    using Bytes = std::vector<std::uint8_t>;
    // Y0..Y3, then U and V as signed bytes; grey chunks write only the Ys.
    using Entry = std::array<std::uint8_t, 6>;

    // flags bit 0 set: strips do not start from the previous strip's codebooks.
    CinepakFrame(std::uint16_t width, std::uint16_t height, std::uint8_t flags = 0);

    // Starts a strip with its stored rectangle (top 0 makes it relative to
    // the previous strip: rows running .. running + bottom).
    CinepakFrame& strip(std::uint16_t top, std::uint16_t left, std::uint16_t bottom, std::uint16_t right,
                        std::uint8_t id = 0x10);

    // A full codebook chunk: entries from index 0 (ids 0x20, 0x22 colour,
    // 0x24, 0x26 grey).
    CinepakFrame& codebook(std::uint8_t id, const std::vector<Entry>& entries);
    // A partial codebook chunk (ids 0x21, 0x23, 0x25, 0x27): entries[i]
    // replaces index i when present. Flag words cover indices up to the last
    // given one.
    CinepakFrame& update_codebook(std::uint8_t id, const std::vector<std::optional<Entry>>& entries);

    // One block of a block chunk: V1 (one index), V4 (four indices) or skipped (0x31 only).
    struct Block {
        enum Kind { kSkip, kV1, kV4 } kind = kV1;
        std::array<std::uint8_t, 4> index{};
        static Block skip() { return {kSkip, {}}; }
        static Block v1(std::uint8_t i) { return {kV1, {i, 0, 0, 0}}; }
        static Block v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return {kV4, {a, b, c, d}}; }
    };
    // A block chunk (0x30, 0x31 or 0x32) of blocks in row order.
    CinepakFrame& blocks(std::uint8_t id, const std::vector<Block>& blocks);
    // Any chunk, its data as given.
    CinepakFrame& chunk(std::uint8_t id, const Bytes& data);

    // Stores another strip count than the strips written.
    CinepakFrame& claim_strips(std::uint16_t count);
    // Stores another size in the current strip's header.
    CinepakFrame& claim_strip_size(std::uint32_t size);

    Bytes bytes() const;

private:
    struct Strip {
        std::uint8_t id;
        std::uint16_t top, left, bottom, right;
        Bytes chunks;
        std::optional<std::uint32_t> stored_size;
    };

    Strip& current();

    std::uint16_t width_, height_;
    std::uint8_t flags_;
    std::vector<Strip> strips_;
    std::optional<std::uint16_t> claimed_strips_;
};

}  // namespace testkit
