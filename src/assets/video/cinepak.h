#pragma once
// The Cinepak decoder of one video ("cvid" AVI streams). Each frame is a set
// of horizontal strips; each strip carries two codebooks of 2 x 2 pixel
// patches and a map of 4 x 4 pixel blocks drawn from them. Frames may update
// only part of the picture, so the picture and the codebooks carry over from
// one frame to the next.
#include <cstdint>
#include <span>
#include <vector>

namespace qb {

class CinepakDecoder {
public:
    // The picture starts black; width and height are the video's.
    CinepakDecoder(std::int32_t width, std::int32_t height);

    // Decodes one frame chunk into the picture. Malformed data never raises:
    // every read is bounded by the chunk, strip and frame ends, and what
    // cannot be read leaves the rest of the picture as it was. False when the
    // frame drew no pixel, so that the picture is unchanged.
    bool decode(std::span<const std::uint8_t> frame);

    // width x height pixels of red, green, blue, rows top to bottom.
    const std::vector<std::uint8_t>& picture() const { return picture_; }

    // Strip states made so far: a frame's stored strip count makes none
    // until its strips are actually reached.
    std::size_t strip_count() const { return strips_.size(); }

private:
    // A codebook entry: four colours (top-left, top-right, bottom-left,
    // bottom-right) of red, green, blue, converted when loaded.
    using Entry = std::uint8_t[12];
    // A 4 x 4 pixel block: four rows of red, green, blue.
    using Block = std::uint8_t[4][12];
    struct Strip {
        Entry v4[256] = {};
        Entry v1[256] = {};
        // Rows top <= y < bottom, columns left <= x < right. Wide enough that
        // the running position of 65535 relative strips cannot overflow.
        std::int64_t top = 0, bottom = 0, left = 0, right = 0;
    };
    class Reader;

    void decode_frame(std::span<const std::uint8_t> frame);
    void decode_strip(Strip& strip, Reader chunks);
    static void load_codebook(Entry* book, std::uint8_t id, Reader in);
    void draw_blocks(const Strip& strip, std::uint8_t id, Reader in);
    void draw(std::int64_t x, std::int64_t y, const Block& block);

    std::int32_t width_;
    std::int32_t height_;
    std::vector<std::uint8_t> picture_;
    std::vector<Strip> strips_;
    bool drawn_ = false;
};

}  // namespace qb
