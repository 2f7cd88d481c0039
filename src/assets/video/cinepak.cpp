#include "assets/video/cinepak.h"

#include <algorithm>
#include <cstring>

#include "data/byte_order.h"

namespace qb {

// A bounded view of a frame, a strip or a chunk. Every read goes through
// take(), which gives null when the bytes do not fit: the caller then stops
// that part of the decoding, as the decoder's rules say.
class CinepakDecoder::Reader {
public:
    Reader(const std::uint8_t* begin, const std::uint8_t* end) : p_(begin), end_(end) {}

    std::size_t remaining() const { return std::size_t(end_ - p_); }
    const std::uint8_t* position() const { return p_; }
    const std::uint8_t* end() const { return end_; }

    // The next n bytes, or null (and nothing read) when fewer remain.
    const std::uint8_t* take(std::size_t n) {
        if (n > remaining()) return nullptr;
        const std::uint8_t* at = p_;
        p_ += n;
        return at;
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

namespace {

constexpr std::uint8_t clamp_byte(int v) { return std::uint8_t(std::clamp(v, 0, 255)); }

// Colour k of an entry: the four luma bytes share one chroma pair; U / 2
// rounds toward zero. Grey entries have no chroma bytes.
void convert_entry(const std::uint8_t* stored, bool grey, std::uint8_t* out) {
    const int u = grey ? 0 : std::int8_t(stored[4]);
    const int v = grey ? 0 : std::int8_t(stored[5]);
    for (int k = 0; k < 4; ++k) {
        const int y = stored[k];
        out[3 * k + 0] = clamp_byte(y + 2 * v);
        out[3 * k + 1] = clamp_byte(y - u / 2 - v);
        out[3 * k + 2] = clamp_byte(y + 2 * u);
    }
}

// The flag bits of partial codebooks and block chunks: 32-bit words taken
// from the most significant bit, a new word read when the last is used up.
class FlagBits {
public:
    // False when a new word is needed and does not fit.
    template <class Reader> bool next(Reader& in, bool& bit) {
        if (left_ == 0) {
            const std::uint8_t* word = in.take(4);
            if (!word) return false;
            word_ = load_be32(word);
            left_ = 32;
        }
        bit = (word_ >> 31) != 0;
        word_ <<= 1;
        --left_;
        return true;
    }

private:
    std::uint32_t word_ = 0;
    int left_ = 0;
};

}  // namespace

CinepakDecoder::CinepakDecoder(std::int32_t width, std::int32_t height)
    : width_(std::max(width, 0)), height_(std::max(height, 0)),
      picture_(std::size_t(width_) * std::size_t(height_) * 3, 0) {}

bool CinepakDecoder::decode(std::span<const std::uint8_t> frame) {
    drawn_ = false;
    decode_frame(frame);
    return drawn_;
}

void CinepakDecoder::decode_frame(std::span<const std::uint8_t> frame) {
    Reader in(frame.data(), frame.data() + frame.size());
    // Flags, size, width, height, strip count.
    const std::uint8_t* header = in.take(10);
    if (!header) return;
    const std::uint8_t flags = header[0];
    const std::uint32_t count = load_be16(header + 8);
    std::int64_t running = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Id, size, top, left, bottom, right.
        const std::uint8_t* strip_start = in.take(12);
        if (!strip_start) return;
        const std::uint32_t size = load_be24(strip_start + 1);
        const std::int64_t top = load_be16(strip_start + 4), left = load_be16(strip_start + 6);
        const std::int64_t bottom = load_be16(strip_start + 8), right = load_be16(strip_start + 10);
        // A frame may claim 65535 strips; states are made only for strips
        // that are reached, which each take at least 12 bytes.
        if (strips_.size() <= i) strips_.resize(i + 1);
        Strip& strip = strips_[i];
        strip.top = top != 0 ? top : running;
        strip.bottom = top != 0 ? bottom : running + bottom;
        strip.left = left;
        strip.right = right;
        if (size <= 11) return;
        const std::uint8_t* strip_end = strip_start + std::min<std::size_t>(size, in.end() - strip_start);
        if (i > 0 && !(flags & 1)) {
            std::memcpy(strip.v4, strips_[i - 1].v4, sizeof strip.v4);
            std::memcpy(strip.v1, strips_[i - 1].v1, sizeof strip.v1);
        }
        decode_strip(strip, Reader(in.position(), strip_end));
        running = strip.bottom;
        in = Reader(strip_end, in.end());
    }
}

void CinepakDecoder::decode_strip(Strip& strip, Reader chunks) {
    while (const std::uint8_t* chunk_start = chunks.take(4)) {
        const std::uint8_t id = chunk_start[0];
        const std::uint32_t size = load_be24(chunk_start + 1);
        if (size < 4) return;
        const std::uint8_t* chunk_end = chunk_start + std::min<std::size_t>(size, chunks.end() - chunk_start);
        const Reader data(chunks.position(), chunk_end);
        if (id >= 0x20 && id <= 0x27) {
            load_codebook((id & 0x02) ? strip.v1 : strip.v4, id, data);
        } else if (id >= 0x30 && id <= 0x32) {
            // The block map ends the strip: a codebook after it is not read.
            return draw_blocks(strip, id, data);
        }
        chunks = Reader(chunk_end, chunks.end());
    }
}

void CinepakDecoder::load_codebook(Entry* book, std::uint8_t id, Reader in) {
    const bool grey = (id & 0x04) != 0;
    const std::size_t entry_size = grey ? 4 : 6;
    const bool partial = (id & 0x01) != 0;
    FlagBits flags;
    for (int index = 0; index < 256; ++index) {
        bool take = true;
        if (partial && !flags.next(in, take)) return;
        if (!take) continue;
        const std::uint8_t* entry = in.take(entry_size);
        if (!entry) return;
        convert_entry(entry, grey, book[index]);
    }
}

void CinepakDecoder::draw_blocks(const Strip& strip, std::uint8_t id, Reader in) {
    FlagBits flags;
    for (std::int64_t y = strip.top; y < strip.bottom; y += 4) {
        for (std::int64_t x = strip.left; x < strip.right; x += 4) {
            bool coded = true, v4 = false;
            if (id == 0x31 && !flags.next(in, coded)) return;
            if (!coded) continue;
            if (id != 0x32 && !flags.next(in, v4)) return;
            // The block's four rows of four pixels. An entry's colours are
            // top-left, top-right, bottom-left, bottom-right: a V4 block
            // puts one entry in each quarter, a V1 block spreads one entry's
            // colours over two by two pixels each.
            Block block;
            if (v4) {
                const std::uint8_t* index = in.take(4);
                if (!index) return;
                for (int half = 0; half < 2; ++half) {
                    const Entry& left = strip.v4[index[2 * half]];
                    const Entry& right = strip.v4[index[2 * half + 1]];
                    for (int row = 0; row < 2; ++row) {
                        std::memcpy(block[2 * half + row], left + 6 * row, 6);
                        std::memcpy(block[2 * half + row] + 6, right + 6 * row, 6);
                    }
                }
            } else {
                const std::uint8_t* index = in.take(1);
                if (!index) return;
                const Entry& entry = strip.v1[*index];
                for (int half = 0; half < 2; ++half) {
                    for (int col = 0; col < 4; ++col) std::memcpy(block[2 * half] + 3 * col, entry + 6 * half + 3 * (col >> 1), 3);
                    std::memcpy(block[2 * half + 1], block[2 * half], 12);
                }
            }
            draw(x, y, block);
        }
    }
}

void CinepakDecoder::draw(std::int64_t x, std::int64_t y, const Block& block) {
    const std::size_t stride = std::size_t(width_) * 3;
    if (x >= 0 && y >= 0 && x + 4 <= width_ && y + 4 <= height_) {
        std::uint8_t* at = picture_.data() + std::size_t(y) * stride + std::size_t(x) * 3;
        for (int row = 0; row < 4; ++row) std::memcpy(at + row * stride, block[row], 12);
        drawn_ = true;
        return;
    }
    for (int row = 0; row < 4; ++row) {
        const std::int64_t py = y + row;
        if (py < 0 || py >= height_) continue;
        std::uint8_t* line = picture_.data() + std::size_t(py) * stride;
        for (int col = 0; col < 4; ++col) {
            const std::int64_t px = x + col;
            if (px < 0 || px >= width_) continue;
            std::memcpy(line + px * 3, block[row] + 3 * col, 3);
            drawn_ = true;
        }
    }
}

}  // namespace qb
