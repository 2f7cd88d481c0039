#include "data/lzrw3a.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "data/byte_order.h"

namespace qb::lzrw3a {
namespace {

// Every table entry starts at 0, so the first copies may read from these
// 18 characters that stand before the output.
constexpr char kPrefix[] = "123456789012345678";
constexpr std::size_t kPrefixSize = sizeof kPrefix - 1;
constexpr std::size_t kFlagWordSize = 4;
constexpr std::uint8_t kCopyMode = 1;
constexpr unsigned kMaxCopy = 18;
constexpr unsigned kGroupItems = 16;
constexpr std::size_t kGroupInput = 2 + 2 * kGroupItems;         // control word and 16 copy items
constexpr std::size_t kGroupOutput = kMaxCopy * kGroupItems;
// Copies move whole 8-byte words and may write up to 24 bytes past their end.
constexpr std::size_t kSlack = 24;

std::string length_message(std::uint64_t decoded, std::uint64_t expected) {
    return "LZRW3-A: decoded " + std::to_string(decoded) + " bytes, expected " +
           std::to_string(expected);
}

std::uint32_t row_of(const std::uint8_t* p) {
    const std::uint32_t h = (std::uint32_t(p[0]) << 8) ^ (std::uint32_t(p[1]) << 4) ^ p[2];
    return ((40543u * h) >> 4) & 511u;
}

// The decoder's state. Positions count from the first character of the
// prefix. The hot loop works on local copies of these fields: stores into the
// history are byte stores, which could alias any member and would force
// reloads after every byte.
struct State {
    std::uint8_t* history;
    std::uint32_t* table;
    std::size_t length;
    unsigned cycle;
    unsigned literals;  // latest literals not yet entered into the table

    [[gnu::always_inline]] void enter(std::size_t position) {
        table[row_of(history + position) * 8 + cycle] = std::uint32_t(position);
        cycle = (cycle + 1) & 7;
    }

    [[gnu::always_inline]] void literal(std::uint8_t byte) {
        history[length++] = byte;
        if (literals == 2) {
            enter(length - 3);
            return;
        }
        ++literals;
    }

    [[gnu::always_inline]] void copy(unsigned b0, unsigned b1) {
        const unsigned index = (b0 & 0xF0) << 4 | b1;
        const unsigned count = (b0 & 15) + 3;
        const std::size_t p = length;
        const std::size_t s = table[index];  // always below p: entries name decoded positions
        std::uint8_t* h = history;
        const std::size_t distance = p - s;
        if (distance >= 8) {
            // Each word's source was written before the word is read.
            std::memcpy(h + p, h + s, 8);
            std::memcpy(h + p + 8, h + s + 8, 8);
            if (count > 16) std::memcpy(h + p + 16, h + s + 16, 8);
        } else {
            // A close source repeats what this copy has just written.
            for (unsigned k = 0; k < count; ++k) h[p + k] = h[s + k];
        }
        length = p + count;
        if (literals != 0) {
            enter(p - literals);
            if (literals == 2) enter(p - 1);
            literals = 0;
        }
        table[(index & ~7u) + cycle] = std::uint32_t(p);
        cycle = (cycle + 1) & 7;
    }
};

class Decoder {
public:
    Decoder(ByteView body, std::uint64_t expected) : in_(body.data()), end_(in_ + body.size()) {
        // Each two bytes of body give at most 18 bytes of output: the stored
        // size is trusted only that far, so a hostile size cannot ask for
        // more memory than the stream could ever fill.
        const std::uint64_t most = std::uint64_t(body.size()) / 2 * kMaxCopy;
        limit_ = kPrefixSize + std::min(expected, most);
        history_.resize(limit_ + kSlack);
        std::memcpy(history_.data(), kPrefix, kPrefixSize);
    }

    // Decodes the body and returns the decoded length.
    std::uint64_t run();
    // The output: the history without the prefix, moved out.
    Bytes take(std::uint64_t decoded) {
        history_.erase(history_.begin(), history_.begin() + std::ptrdiff_t(kPrefixSize));
        history_.resize(decoded);
        return std::move(history_);
    }

private:
    std::uint64_t count_rest(const std::uint8_t* in, std::uint32_t control) const;

    const std::uint8_t* in_;
    const std::uint8_t* end_;
    Bytes history_;
    std::size_t limit_ = 0;  // the history never grows past this
    std::array<std::uint32_t, 4096> table_{};
};

std::uint64_t Decoder::run() {
    const std::uint8_t* in = in_;
    const std::uint8_t* const end = end_;
    const std::size_t limit = limit_;
    State st{history_.data(), table_.data(), kPrefixSize, 0, 0};
    std::uint32_t control = 1;
    while (in < end) {
        if (control == 1) {
            if (end - in < 2) throw FormatError("LZRW3-A: truncated control word");
            const std::uint32_t word = load_le16(in);
            in += 2;
            if (in == end) break;
            // A whole group fits both the input left and the room left:
            // decode it without checking each item.
            if (std::size_t(end - in) >= kGroupInput && st.length + kGroupOutput <= limit) {
                for (unsigned k = 0; k < kGroupItems; ++k) {
                    if (word >> k & 1) {
                        st.copy(in[0], in[1]);
                        in += 2;
                    } else {
                        st.literal(*in++);
                    }
                }
                continue;
            }
            control = word | 0x10000u;
        }
        const bool is_copy = control & 1;
        control >>= 1;
        if (!is_copy) {
            if (st.length == limit) return st.length - kPrefixSize + count_rest(in, control << 1);
            st.literal(*in++);
            continue;
        }
        if (end - in < 2) throw FormatError("LZRW3-A: truncated copy item");
        if (st.length + (in[0] & 15u) + 3 > limit)
            return st.length - kPrefixSize + count_rest(in, control << 1 | 1);
        st.copy(in[0], in[1]);
        in += 2;
    }
    return st.length - kPrefixSize;
}

// The output has passed the expected size, so decoding has failed; the rest
// is walked only to count the decoded length for the message (and to find
// any truncation, which is reported first, as a full decode would).
std::uint64_t Decoder::count_rest(const std::uint8_t* in, std::uint32_t control) const {
    std::uint64_t counted = 0;
    while (in < end_) {
        if (control == 1) {
            if (end_ - in < 2) throw FormatError("LZRW3-A: truncated control word");
            control = std::uint32_t{load_le16(in)} | 0x10000u;
            in += 2;
            if (in == end_) break;
        }
        const bool is_copy = control & 1;
        control >>= 1;
        if (!is_copy) {
            ++in;
            ++counted;
            continue;
        }
        if (end_ - in < 2) throw FormatError("LZRW3-A: truncated copy item");
        counted += (in[0] & 15u) + 3;
        in += 2;
    }
    return counted;
}

}  // namespace

Bytes decompress(ByteView stream, std::uint64_t expected) {
    if (stream.size() < kFlagWordSize) throw FormatError("LZRW3-A: stream too short");
    const ByteView body = stream.subspan(kFlagWordSize);
    if (stream[0] == kCopyMode) return Bytes(body.begin(), body.end());

    Decoder decoder(body, expected);
    const std::uint64_t decoded = decoder.run();
    if (decoded != expected) throw FormatError(length_message(decoded, expected));
    return decoder.take(decoded);
}

}  // namespace qb::lzrw3a
