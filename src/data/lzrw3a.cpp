#include "data/lzrw3a.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace qb::lzrw3a {
namespace {

// Every table entry starts at 0, so the first copies may read from these
// 18 characters that stand before the output.
constexpr char kPrefix[] = "123456789012345678";
constexpr std::size_t kPrefixSize = sizeof kPrefix - 1;
constexpr unsigned kMaxCopy = 18;
constexpr std::size_t kFlagWordSize = 4;
constexpr std::uint8_t kCopyMode = 1;

std::string length_message(std::uint64_t decoded, std::uint64_t expected) {
    return "LZRW3-A: decoded " + std::to_string(decoded) + " bytes, expected " +
           std::to_string(expected);
}

// The decoder's history and hash table. Positions count from the first
// character of the prefix.
class Decoder {
public:
    Decoder(ByteView body, std::uint64_t expected) : in_(body.data()), end_(in_ + body.size()) {
        // Each two bytes of body give at most 18 bytes of output: the stored
        // size is trusted only that far, so a hostile size cannot ask for
        // more memory than the stream could ever fill.
        const std::uint64_t most = std::uint64_t(body.size()) / 2 * kMaxCopy;
        limit_ = kPrefixSize + std::min(expected, most);
        // Room for one whole copy past the limit lets copies move a fixed 18 bytes.
        history_.resize(limit_ + kMaxCopy);
        std::memcpy(history_.data(), kPrefix, kPrefixSize);
        length_ = kPrefixSize;
    }

    void run();
    std::uint64_t decoded() const { return length_ - kPrefixSize + counted_; }
    Bytes result() const {
        return Bytes(history_.begin() + std::ptrdiff_t(kPrefixSize),
                     history_.begin() + std::ptrdiff_t(length_));
    }

private:
    static std::uint32_t row_of(const std::uint8_t* p) {
        const std::uint32_t h = (std::uint32_t(p[0]) << 8) ^ (std::uint32_t(p[1]) << 4) ^ p[2];
        return ((40543u * h) >> 4) & 511u;
    }
    void enter(std::size_t position) {
        table_[row_of(history_.data() + position) * 8 + cycle_] = std::uint32_t(position);
        cycle_ = (cycle_ + 1) & 7;
    }
    void literal();
    void copy(unsigned index, unsigned length);
    void count_rest(std::uint32_t control);

    const std::uint8_t* in_;
    const std::uint8_t* end_;
    Bytes history_;
    std::size_t length_ = 0;
    std::size_t limit_ = 0;        // the history never grows past this
    std::uint64_t counted_ = 0;    // output past the limit, counted but not kept
    std::array<std::uint32_t, 4096> table_{};
    unsigned cycle_ = 0;
    unsigned literals_ = 0;        // latest literals not yet entered into the table
};

void Decoder::literal() {
    history_[length_++] = *in_++;
    if (literals_ == 2) {
        enter(length_ - 3);
        return;
    }
    ++literals_;
}

void Decoder::copy(unsigned index, unsigned length) {
    const std::size_t p = length_;
    const std::size_t s = table_[index];  // always below p: entries name decoded positions
    std::uint8_t* h = history_.data();
    if (p - s >= kMaxCopy) {
        std::memcpy(h + p, h + s, kMaxCopy);  // the bytes past length are rewritten later
    } else {
        // The source overlaps what this copy writes: byte by byte repeats it.
        for (unsigned k = 0; k < length; ++k) h[p + k] = h[s + k];
    }
    length_ = p + length;
    if (literals_ != 0) {
        enter(p - literals_);
        if (literals_ == 2) enter(p - 1);
        literals_ = 0;
    }
    table_[(index & ~7u) + cycle_] = std::uint32_t(p);
    cycle_ = (cycle_ + 1) & 7;
}

void Decoder::run() {
    std::uint32_t control = 1;
    while (in_ < end_) {
        if (control == 1) {
            if (end_ - in_ < 2) throw FormatError("LZRW3-A: truncated control word");
            control = std::uint32_t(in_[0] | in_[1] << 8) | 0x10000u;
            in_ += 2;
            if (in_ == end_) return;
        }
        const bool is_copy = control & 1;
        control >>= 1;
        if (!is_copy) {
            if (length_ == limit_) return count_rest(control << 1);
            literal();
            continue;
        }
        if (end_ - in_ < 2) throw FormatError("LZRW3-A: truncated copy item");
        const unsigned b0 = in_[0], b1 = in_[1];
        const unsigned length = (b0 & 15) + 3;
        if (length_ + length > limit_) return count_rest(control << 1 | 1);
        in_ += 2;
        copy((b0 & 0xF0) << 4 | b1, length);
    }
}

// The output has passed the expected size, so decoding has failed; the rest
// is walked only to find the decoded length for the message (and any
// truncation, which is reported first, as a full decode would).
void Decoder::count_rest(std::uint32_t control) {
    while (in_ < end_) {
        if (control == 1) {
            if (end_ - in_ < 2) throw FormatError("LZRW3-A: truncated control word");
            control = std::uint32_t(in_[0] | in_[1] << 8) | 0x10000u;
            in_ += 2;
            if (in_ == end_) return;
        }
        const bool is_copy = control & 1;
        control >>= 1;
        if (!is_copy) {
            ++in_;
            ++counted_;
            continue;
        }
        if (end_ - in_ < 2) throw FormatError("LZRW3-A: truncated copy item");
        counted_ += (in_[0] & 15u) + 3;
        in_ += 2;
    }
}

}  // namespace

Bytes decompress(ByteView stream, std::uint64_t expected) {
    if (stream.size() < kFlagWordSize) throw FormatError("LZRW3-A: stream too short");
    const ByteView body = stream.subspan(kFlagWordSize);
    if (stream[0] == kCopyMode) return Bytes(body.begin(), body.end());

    Decoder decoder(body, expected);
    decoder.run();
    if (decoder.decoded() != expected) throw FormatError(length_message(decoder.decoded(), expected));
    return decoder.result();
}

}  // namespace qb::lzrw3a
