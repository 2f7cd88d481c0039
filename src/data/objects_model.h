#pragma once
// The exact model of an objects file. Unlike the loading reader it keeps every
// byte the format carries (size encodings, leftover chunk bytes, the packed
// form beside the unpacked one, bytes after the end), so that a file read and
// written back comes out byte for byte as it was. Recordings are written
// through it.
#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qbo {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::string_view kSignature2 = "Quenvartis Bolravinthexa Objects File2";
inline constexpr std::string_view kOldSignature = "Quenvartis Bolravinthexa Objects File";

// The one error of this namespace.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How a size field was stored. `wide` is the five-byte form holding a value
// that would have fitted in one byte; it is kept so the file writes back alike.
enum class ChunkSize : std::uint8_t { minimal = 0, wide = 1 };

struct Guid {
    std::array<std::uint8_t, 16> bytes{};

    // Lower-case hex in Windows GUID order (bytes 3 2 1 0, 5 4, 7 6, 8..15), no braces.
    std::string str() const;
    // Accepts the text of str(), with or without braces and dashes, in either case.
    static Guid parse(std::string_view text);

    friend bool operator==(const Guid&, const Guid&) = default;
};

// One object-info record with its extension. Fields the version lacks stay
// at their defaults and are not written.
struct Info {
    std::uint8_t version = 4;
    ChunkSize size = ChunkSize::minimal;
    Bytes name;        // Latin-1 as stored, a final NUL included
    Bytes class_path;  // likewise
    Guid guid;                // version 2 and above
    std::uint8_t flag = 0;    // version 3 and above
    std::uint32_t stamp = 0;  // version 3 and above
    std::uint32_t flags = 0;  // version 4; bit 1 (value 2) marks packed contents
    Bytes tail;               // record bytes after the defined fields
    ChunkSize ext_size = ChunkSize::minimal;
    std::uint32_t data_offset = 0;
    Bytes ext_tail;  // extension bytes after data_offset

    // The stored bytes as text, one final NUL dropped; no code-page conversion.
    std::string name_text() const;
    std::string class_text() const;
};

struct Ex {
    Bytes name;
    std::uint8_t kind = 0;
    Bytes payload;
};

struct Object {
    Info info;
    Bytes contents;  // unpacked
    Bytes packed;    // the stored packed form while info.flags has bit 1 set
    bool keep_packed = false;  // write `packed` as it is, unchecked against `contents`
    Bytes links;
    Bytes children;
    std::vector<Ex> ex;
};

struct File {
    Bytes signature;  // as stored, possibly with one final NUL
    std::uint8_t format = 2;
    std::uint8_t header_version = 9;
    ChunkSize header_size = ChunkSize::minimal;
    Info agent;
    std::uint8_t contents_version = 1;
    ChunkSize contents_size = ChunkSize::minimal;
    Bytes contents_block;  // the fields from here to end_flag exist in contents version 1 only
    Guid contents_guid;
    std::uint8_t pool_flag = 1;
    std::vector<Guid> pool;  // empty unless pool_flag is 1; at most 65535
    std::uint8_t end_flag = 1;
    Bytes contents_tail;  // for another contents version, the whole chunk body
    Bytes header_tail;
    std::vector<Object> objects;
    Bytes trailing;
    std::vector<std::string> notes;  // misplaced records and payloads met by read(); never written

    // Reads and validates a whole file; with header_only the data records are
    // not touched and every object holds its record only.
    static File read(ByteView bytes, bool header_only = false);
    // Data records and payloads in canonical order, all offsets computed.
    Bytes write() const;
};

// Stored bytes as text: one final NUL (the writer's terminator) is dropped, a
// second one stays part of the text.
std::string text_of(ByteView bytes);

std::string to_hex(ByteView bytes);
Bytes from_hex(std::string_view text);  // skips tab, line feed, carriage return and space
std::string latin1_to_utf8(ByteView latin1);
Bytes utf8_to_latin1(std::string_view utf8);

// The packed-contents decoder, its failures raised as qbo::Error.
Bytes decompress(ByteView packed);

// A bounds-checked little-endian reader. Positions in its messages are
// positions in its own data (inside the header block, while that is read).
class Reader {
public:
    explicit Reader(ByteView bytes) : data(bytes), limit(bytes.size()) {}

    void need(std::uint64_t n) const;
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    Guid guid();
    Bytes bytes(std::uint64_t n);  // a copy
    void seek(std::uint64_t p);    // p may equal limit
    // Reads a size field; returns the end of the sized range, which must lie
    // before limit. pos stays right after the size field.
    std::uint64_t sized(ChunkSize* form = nullptr);
    // Reads an id byte and a size field; returns the id.
    std::uint8_t chunk(std::uint64_t& end, ChunkSize* form = nullptr);

    ByteView data;
    std::uint64_t pos = 0;
    std::uint64_t limit = 0;
};

// The appending writer of the model; size fields are inserted after their body.
struct Writer {
    Bytes bytes;

    void u8(std::uint8_t v) { bytes.push_back(v); }
    void append(ByteView b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void block(ByteView b);  // u32 length, then the bytes
    // Inserts at `at` the size field of everything appended since.
    void end_chunk(std::uint64_t at, ChunkSize form);
};

}  // namespace qbo
