/*
 * Builds Cinepak frames in memory, big-endian, and serialises them at the end. Chunk builders
 * append finished chunks to the newest strip, so a strip must be started first; bytes() then puts
 * the strip and frame heads around them. Sizes are derived from the data unless a claimed value
 * replaces them, and ids and indices are written as given.
 */
#include "testkit/cinepak_writer.h"

#include <stdexcept>

namespace testkit {
namespace {

using Bytes = CinepakFrame::Bytes;

void put_be(Bytes& out, std::uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out.push_back(std::uint8_t(v >> (8 * i)));
}

void set_be32(Bytes& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = std::uint8_t(v >> (24 - 8 * i));
}

// Flag bits interleaved with data as the decoder reads them: a 32-bit word
// is placed wherever the next bit is needed and the last word is used up.
class FlagWriter {
public:
    explicit FlagWriter(Bytes& out) : out_(out) {}
    void bit(bool b) {
        // used_ starts at 32, so the first bit places a word and a writer given no bits adds
        // nothing. at_ is an offset because out_ grows, and may reallocate, between bits.
        if (used_ == 32) {
            at_ = out_.size();
            put_be(out_, 0, 4);
            word_ = 0;
            used_ = 0;
        }
        if (b) word_ |= 1u << (31 - used_);
        ++used_;
        // Rewriting the word after each bit leaves no flush step to forget; bits 1, 0, 1 read as
        // 0xA0000000 at once.
        set_be32(out_, at_, word_);
    }

private:
    Bytes& out_;
    std::size_t at_ = 0;
    std::uint32_t word_ = 0;
    int used_ = 32;
};

void put_entry(Bytes& out, const CinepakFrame::Entry& e, bool grey) {
    out.insert(out.end(), e.begin(), e.begin() + (grey ? 4 : 6));
}

}  // namespace

CinepakFrame::CinepakFrame(std::uint16_t width, std::uint16_t height, std::uint8_t flags)
    : width_(width), height_(height), flags_(flags) {}

CinepakFrame::Strip& CinepakFrame::current() {
    if (strips_.empty()) throw std::logic_error("CinepakFrame: chunk before the first strip");
    return strips_.back();
}

CinepakFrame& CinepakFrame::strip(std::uint16_t top, std::uint16_t left, std::uint16_t bottom, std::uint16_t right,
                                  std::uint8_t id) {
    strips_.push_back({id, top, left, bottom, right, {}, {}});
    return *this;
}

CinepakFrame& CinepakFrame::codebook(std::uint8_t id, const std::vector<Entry>& entries) {
    Bytes data;
    for (const Entry& e : entries) put_entry(data, e, id & 0x04);
    return chunk(id, data);
}

CinepakFrame& CinepakFrame::update_codebook(std::uint8_t id, const std::vector<std::optional<Entry>>& entries) {
    Bytes data;
    FlagWriter flags(data);
    for (const auto& e : entries) {
        // The flag goes first: it may have to place a new word ahead of the entry's bytes.
        flags.bit(e.has_value());
        if (e) put_entry(data, *e, id & 0x04);
    }
    return chunk(id, data);
}

CinepakFrame& CinepakFrame::blocks(std::uint8_t id, const std::vector<Block>& blocks) {
    Bytes data;
    FlagWriter flags(data);
    for (const Block& b : blocks) {
        // In a 0x31 chunk a skip costs one 0 bit, V1 is 1 then 0, and V4 is 1 then 1; 0x30 has the
        // second bit alone and 0x32 has no flags.
        if (id == 0x31) {
            flags.bit(b.kind != Block::kSkip);
            if (b.kind == Block::kSkip) continue;
        }
        if (id != 0x32) flags.bit(b.kind == Block::kV4);
        if (b.kind == Block::kV4) {
            data.insert(data.end(), b.index.begin(), b.index.end());
        } else {
            data.push_back(b.index[0]);
        }
    }
    return chunk(id, data);
}

CinepakFrame& CinepakFrame::chunk(std::uint8_t id, const Bytes& data) {
    Bytes& out = current().chunks;
    out.push_back(id);
    // The stored size counts the 4-byte chunk head: two colour entries are 12 bytes and store 16.
    put_be(out, std::uint32_t(data.size() + 4), 3);
    out.insert(out.end(), data.begin(), data.end());
    return *this;
}

CinepakFrame& CinepakFrame::claim_strips(std::uint16_t count) {
    claimed_strips_ = count;
    return *this;
}

CinepakFrame& CinepakFrame::claim_strip_size(std::uint32_t size) {
    current().stored_size = size;
    return *this;
}

Bytes CinepakFrame::bytes() const {
    Bytes body;
    for (const Strip& s : strips_) {
        body.push_back(s.id);
        // 12 is the strip head itself: id, 3-byte size and four 16-bit coordinates.
        put_be(body, s.stored_size.value_or(std::uint32_t(s.chunks.size() + 12)), 3);
        put_be(body, s.top, 2);
        put_be(body, s.left, 2);
        put_be(body, s.bottom, 2);
        put_be(body, s.right, 2);
        body.insert(body.end(), s.chunks.begin(), s.chunks.end());
    }
    Bytes out;
    out.push_back(flags_);
    put_be(out, std::uint32_t(body.size() + 10), 3);
    put_be(out, width_, 2);
    put_be(out, height_, 2);
    put_be(out, claimed_strips_.value_or(std::uint16_t(strips_.size())), 2);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace testkit
