#pragma once
// A little-endian field writer for the encoders of stored layouts: fields are
// appended in the order the layout's table lists them.
//
//   authoring::FieldWriter w;
//   w.chunk(4, [&](authoring::FieldWriter& w) { w.block("renderer").u32(0).f32(1.5f); });
//   authoring::Bytes contents = w.take();
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "data/contents.h"

namespace authoring {

class FieldWriter {
public:
    FieldWriter& u8(std::uint8_t v) {
        out_.data.push_back(v);
        return *this;
    }
    FieldWriter& u16(std::uint16_t v) {
        out_.u16(v);
        return *this;
    }
    FieldWriter& u32(std::uint32_t v) {
        out_.u32(v);
        return *this;
    }
    FieldWriter& f32(float v) {
        out_.f32(v);
        return *this;
    }
    template <class Floats>
    FieldWriter& floats(const Floats& values) {
        for (float v : values) out_.f32(v);
        return *this;
    }
    FieldWriter& floats(std::initializer_list<float> values) {
        for (float v : values) out_.f32(v);
        return *this;
    }
    FieldWriter& bytes(std::span<const std::uint8_t> b) {
        out_.data.insert(out_.data.end(), b.begin(), b.end());
        return *this;
    }
    // A u32-length block of the raw bytes of text (NULs kept).
    FieldWriter& block(std::string_view text) {
        out_.u32(std::uint32_t(text.size()));
        out_.data.insert(out_.data.end(), text.begin(), text.end());
        return *this;
    }
    // A chunk around what body writes.
    template <class Body>
    FieldWriter& chunk(std::uint8_t id, Body&& body) {
        const auto at = out_.begin_chunk(id);
        body(*this);
        out_.end_chunk(at);
        return *this;
    }

    std::vector<std::uint8_t> take() { return std::move(out_.data); }

private:
    qb::ContentsWriter out_;
};

// The bytes of several chunks (or any parts) one after another.
inline std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace authoring
