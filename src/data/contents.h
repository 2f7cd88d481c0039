#pragma once
// The primitive encodings of all stored data: little-endian integers and
// floats, squeezed integers, blocks, strings, sizes, chunks, GUIDs and compact
// object references, with their reader and writer.
#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The error of every reader of stored data.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Contents packed with the obsolete method 5; some readers skip such objects.
class ObsoleteCompression : public FormatError {
public:
    using FormatError::FormatError;
};

// A 16-byte object identifier in stored byte order, ordered bytewise.
struct Guid {
    std::array<std::uint8_t, 16> bytes{};

    // 8-4-4-4-12 lower-case hex in Windows GUID order (bytes 3 2 1 0, 5 4, 7 6, 8..15).
    std::string str() const;
    bool is_zero() const;

    friend bool operator==(const Guid&, const Guid&) = default;
    friend auto operator<=>(const Guid&, const Guid&) = default;
};

struct Contents;

// A reference stored inside object data: none, a local object index, or an
// index into the file's GUID pool.
struct Reference {
    enum Kind : std::uint32_t { kNone = 0, kLocal = 1, kPool = 2 };

    std::uint32_t kind = kNone;
    std::uint32_t index = 0;

    static Reference read(Contents& in);
    friend bool operator==(const Reference&, const Reference&) = default;
};

struct ChunkHead {
    std::uint8_t id = 0;
    std::uint64_t end = 0;  // absolute position just past the chunk's body
};

// The reader of all stored data: a byte vector and a position. Every read
// tests the remaining length first and raises FormatError.
struct Contents {
    Bytes data;
    std::uint64_t pos = 0;

    std::uint64_t size() const { return data.size(); }
    std::uint64_t remaining() const { return data.size() - pos; }
    bool at_end() const { return pos >= data.size(); }

    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    float f32();
    Guid guid();
    std::uint32_t squeezed();
    Bytes block();
    std::string string();
    ByteView bytes(std::uint64_t n);  // a view into data, valid while data is unchanged
    void skip(std::uint64_t n);
    void seek(std::uint64_t p);
    void need(std::uint64_t n) const;

    // Unpacks packed contents (methods 0, 5, 6, 7).
    static Bytes decompress(ByteView packed);
};

ChunkHead begin_chunk(Contents& in);
std::uint64_t begin_sized(Contents& in);

// The appending writer matching Contents. Single bytes are pushed onto data.
struct ContentsWriter {
    Bytes data;

    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void f32(float v);
    void block(ByteView bytes);
    void string(std::string_view text);
    void squeezed(std::uint32_t v);
    void guid_pool(const std::vector<Guid>& guids);
    std::uint64_t begin_chunk(std::uint8_t id);
    void end_chunk(std::uint64_t size_pos);
};

// The "Contents: read of N bytes at P exceeds size S" message.
std::string read_message(std::uint64_t n, std::uint64_t pos, std::uint64_t size);

}  // namespace qb
