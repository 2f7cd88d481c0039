#pragma once
// A writer of RIFF trees for the music tests: chunks, lists and forms with
// their sizes and pad bytes, the little-endian fields inside them, GUIDs and
// UTF-16 texts. It knows nothing of the music library's reader; the format
// builders (music_builders.h, dls_builder.h) are made of it.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A chainable field of a builder: `Band().name("x").guid(g)`.
#define TESTKIT_MUSIC_FIELD(Type, name, ...) \
    auto& name(Type value) {                 \
        name##_ = std::move(value);          \
        return *this;                        \
    }                                        \
    Type name##_ = Type{__VA_ARGS__};

namespace testkit::music {

using Bytes = std::vector<std::uint8_t>;

struct Guid {
    std::array<std::uint8_t, 16> bytes{};
    bool operator==(const Guid&) const = default;
};

// A GUID that differs from the GUID of every other seed.
Guid guid(std::uint32_t seed);

// Little-endian fields appended in the order a layout lists them.
class Fields {
public:
    Fields& u8(std::uint8_t v);
    Fields& u16(std::uint16_t v);
    Fields& s16(std::int16_t v) { return u16(std::uint16_t(v)); }
    Fields& u32(std::uint32_t v);
    Fields& s32(std::int32_t v) { return u32(std::uint32_t(v)); }
    Fields& f64(double v);
    Fields& fourcc(std::string_view four);  // exactly four characters
    Fields& guid(const Guid& g);
    Fields& bytes(std::span<const std::uint8_t> b);
    Fields& zeros(std::size_t n);
    // UTF-8 text as UTF-16LE units and a zero unit.
    Fields& utf16z(std::string_view text);
    // UTF-8 text as exactly `units` UTF-16LE units, cut or zero-filled.
    Fields& utf16_fixed(std::string_view text, std::size_t units);
    // 8-bit text and a zero byte.
    Fields& cstring(std::string_view text);

    std::size_t size() const { return data_.size(); }
    const Bytes& data() const { return data_; }
    Bytes take() { return std::move(data_); }

private:
    Bytes data_;
};

// The UTF-16 units of UTF-8 text (surrogate pairs beyond the BMP).
std::vector<std::uint16_t> utf16_units(std::string_view text);

// One chunk of a RIFF tree. A plain chunk has a body; a "RIFF" or "LIST"
// chunk has a type and children. The stored size is the true one unless
// `declared_size` makes it lie.
struct Chunk {
    std::string id;  // four characters
    std::string type;  // four characters, for "RIFF" and "LIST"
    Bytes body;  // plain chunks
    std::vector<Chunk> children;
    std::optional<std::uint32_t> declared_size;

    static Chunk plain(std::string_view id, Bytes body);
    static Chunk plain(std::string_view id, Fields fields) { return plain(id, fields.take()); }
    static Chunk list(std::string_view type, std::vector<Chunk> children);
    static Chunk riff(std::string_view type, std::vector<Chunk> children);

    bool is_container() const { return id == "RIFF" || id == "LIST"; }
    Chunk& lie_about_size(std::uint32_t size) {
        declared_size = size;
        return *this;
    }

    // The whole chunk: identifier, size, (type,) body or children, and one
    // pad byte after an odd size (counted in no size).
    Bytes bytes() const;
    // The size field's true value: the body, or 4 + the children's bytes.
    std::uint32_t true_size() const;
};

// "LIST" "UNFO" with the name in a "UNAM" chunk.
Chunk unfo(std::string_view name);
// "LIST" "INFO" with the name in an "INAM" chunk.
Chunk info(std::string_view name);
// A "vers" chunk: most significant word first.
Chunk version(std::uint32_t ms, std::uint32_t ls);
// A "guid" chunk.
Chunk guid_chunk(const Guid& g);

// A time signature as the music files store it: beats per measure, the
// note value of a beat, grids per beat (4 bytes).
struct TimeSignature {
    std::uint8_t beats = 4;
    std::uint8_t beat = 4;
    std::uint16_t grids = 4;
    void write(Fields& f) const { f.u8(beats).u8(beat).u16(grids); }
};

}  // namespace testkit::music
