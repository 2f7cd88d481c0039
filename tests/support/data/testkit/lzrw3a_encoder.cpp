/*
 * Compresses bytes into LZRW3-A items while replaying the table updates a decoder would make.
 * compress() asks the Model for the longest match at each position, writes a copy or a literal
 * through StreamWriter, then tells the Model which one it was. That report must follow every item,
 * or later table indexes would name the wrong positions.
 */
#include "testkit/lzrw3a_encoder.h"

#include <array>
#include <stdexcept>

namespace testkit::lzrw3a {

StreamWriter::StreamWriter(std::uint8_t flag) : out_{flag, 0, 0, 0} {}

StreamWriter& StreamWriter::control_word() {
    control_at_ = out_.size();
    out_.push_back(0);
    out_.push_back(0);
    items_in_group_ = 0;
    return *this;
}

// The item count starts at 16, so the first item opens a control word by itself. Bits fill from
// the lowest: a copy as item 10 of its group, counting from 0, sets bit 2 of the second control
// byte.
void StreamWriter::next_item(bool is_copy) {
    if (items_in_group_ == 16) control_word();
    if (is_copy) out_[control_at_ + items_in_group_ / 8] |= std::uint8_t(1u << (items_in_group_ % 8));
    ++items_in_group_;
}

StreamWriter& StreamWriter::literal(std::uint8_t byte) {
    next_item(false);
    out_.push_back(byte);
    return *this;
}

StreamWriter& StreamWriter::copy(unsigned index, unsigned length) {
    if (index > 4095 || length < 3 || length > 18)
        throw std::invalid_argument("lzrw3a::StreamWriter: copy index or length out of range");
    next_item(true);
    // The index's high 4 bits share a byte with the length less 3: index 0x123 with length 5 gives
    // 0x12, then 0x23.
    out_.push_back(std::uint8_t((index >> 8) << 4 | (length - 3)));
    out_.push_back(std::uint8_t(index));
    return *this;
}

namespace {

constexpr char kPrefix[] = "123456789012345678";
constexpr std::size_t kPrefixSize = 18;
constexpr unsigned kMaxCopy = 18;

// The decoder's state, updated by the same rules as the decoder so that the
// compressor always knows what each table entry will hold.
class Model {
public:
    // The prefix gives the table's initial entries, all 0, a real position to refer to before any
    // input is decoded.
    explicit Model(std::span<const std::uint8_t> input) : history_(kPrefix, kPrefix + kPrefixSize) {
        history_.insert(history_.end(), input.begin(), input.end());
    }

    std::size_t size() const { return history_.size(); }
    std::uint32_t row_at(std::size_t p) const {
        const std::uint32_t h =
            (std::uint32_t(history_[p]) << 8) ^ (std::uint32_t(history_[p + 1]) << 4) ^ history_[p + 2];
        // The mask gives rows 0 to 511; with 8 entries each they fill the 4096-entry table.
        return ((40543u * h) >> 4) & 511u;
    }
    std::uint32_t entry(unsigned index) const { return table_[index]; }
    std::uint8_t at(std::size_t p) const { return history_[p]; }

    // How many bytes from p (at most 18) equal those from s. Comparing with
    // the final bytes is what a byte-by-byte overlapping copy reproduces.
    unsigned match(std::size_t s, std::size_t p) const {
        // Entries name positions before p, so the bound on p + n covers s + n as well.
        unsigned n = 0;
        while (n < kMaxCopy && p + n < history_.size() && history_[s + n] == history_[p + n]) ++n;
        return n;
    }

    // The decoder appended a literal; its end is now p + 1.
    void after_literal(std::size_t p) {
        // A position is entered only once its three bytes are decoded, so the literal at p enters
        // p - 2.
        if (literals_ == 2) {
            enter(p + 1 - 3);
            return;
        }
        ++literals_;
    }

    // The decoder copied to p through table entry index.
    void after_copy(std::size_t p, unsigned index) {
        // Literals still waiting are entered now, as the copy supplies their missing bytes. With
        // literals at 18 and 19 and a copy at 20, 18 is entered, then 19.
        if (literals_ != 0) {
            enter(p - literals_);
            if (literals_ == 2) enter(p - 1);
            literals_ = 0;
        }
        // The copy's own position goes into the row it was found through, not a newly hashed one.
        // The slot comes from cycle_, which all rows share.
        table_[(index & ~7u) + cycle_] = std::uint32_t(p);
        cycle_ = (cycle_ + 1) & 7;
    }

private:
    void enter(std::size_t p) {
        table_[row_at(p) * 8 + cycle_] = std::uint32_t(p);
        cycle_ = (cycle_ + 1) & 7;
    }

    std::vector<std::uint8_t> history_;
    std::array<std::uint32_t, 4096> table_{};
    unsigned cycle_ = 0;
    unsigned literals_ = 0;
};

}  // namespace

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> input) {
    Model model(input);
    StreamWriter out;
    std::size_t p = kPrefixSize;
    while (p < model.size()) {
        unsigned best_length = 0, best_index = 0;
        // Hashing reads three bytes, so the last two positions can only become literals.
        if (p + 3 <= model.size()) {
            const unsigned row = model.row_at(p);
            for (unsigned k = 0; k < 8; ++k) {
                const unsigned length = model.match(model.entry(row * 8 + k), p);
                // Strictly longer, so the lowest slot wins a tie.
                if (length > best_length) best_length = length, best_index = row * 8 + k;
            }
        }
        if (best_length >= 3) {
            out.copy(best_index, best_length);
            model.after_copy(p, best_index);
            p += best_length;
        } else {
            out.literal(model.at(p));
            model.after_literal(p);
            ++p;
        }
    }
    return out.bytes();
}

std::vector<std::uint8_t> store(std::span<const std::uint8_t> input) {
    std::vector<std::uint8_t> out{1, 0, 0, 0};
    out.insert(out.end(), input.begin(), input.end());
    return out;
}

}  // namespace testkit::lzrw3a
