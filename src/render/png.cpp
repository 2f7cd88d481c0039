/*
 * Encodes RGBA pixels as a PNG in memory and writes it to disk through a temporary file. write_png
 * finishes the encoding before it opens anything, so a bad size or a zlib error leaves the disk
 * untouched. Separately, file_in_folder reduces a given name to its last part and places it in a
 * folder.
 */
#include "render/png.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace glu {

namespace {

// Most significant byte first, as PNG stores its integers: 800 becomes 00 00 03 20.
void put_u32be(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v >> 24));
    out.push_back(std::uint8_t(v >> 16));
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

// A chunk's length, type, data and CRC; the CRC covers the type and the data.
void put_chunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data, std::size_t size) {
    put_u32be(out, std::uint32_t(size));
    const auto* type_bytes = reinterpret_cast<const std::uint8_t*>(type);
    out.insert(out.end(), type_bytes, type_bytes + 4);
    if (size) out.insert(out.end(), data, data + size);
    uLong crc = crc32(0, type_bytes, 4);
    // For a null buffer zlib returns the starting value instead of continuing the sum, so IEND's
    // empty data must not reach it.
    if (size) crc = crc32_z(crc, data, size);
    put_u32be(out, std::uint32_t(crc));
}

// A buffer left uninitialised: the PNG's two buffers are a few megabytes
// that would otherwise be zeroed only to be overwritten.
using Buffer = std::unique_ptr<std::uint8_t[]>;

// Each output row is a filter byte 0 (None) and the source row.
Buffer filtered_rows(std::size_t width, std::size_t height, const std::uint8_t* pixels, bool flip) {
    // Source rows are tightly packed, four bytes a pixel; a 2 x 2 image becomes 2 * (8 + 1) = 18
    // bytes.
    const std::size_t row = width * 4;
    Buffer out(new std::uint8_t[(row + 1) * height]);
    std::uint8_t* p = out.get();
    for (std::size_t i = 0; i < height; ++i) {
        const std::size_t r = flip ? height - 1 - i : i;
        *p++ = 0;
        if (row) std::memcpy(p, pixels + r * row, row);
        p += row;
    }
    return out;
}

std::string failure(const std::string& path, const std::string& reason) {
    return "cannot write " + path + ": " + reason;
}

// write may accept only part of the data, so it repeats from where the last call stopped; an
// interrupted call is retried.
void write_all(int fd, const std::vector<std::uint8_t>& bytes, const std::string& path) {
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 is an error too, since retrying it could loop forever.
        if (n <= 0) throw std::runtime_error(failure(path, n < 0 ? std::strerror(errno) : "nothing written"));
        p += n;
        left -= std::size_t(n);
    }
}

}  // namespace

std::vector<std::uint8_t> encode_png(int width, int height, const std::uint8_t* pixels, bool flip) {
    if (width < 0 || height < 0) throw std::invalid_argument("PNG: negative size");
    // Widened before multiplying: 30000 x 30000 needs about 3.6 billion bytes, too many for an
    // int.
    const std::size_t raw_size = (std::size_t(width) * 4 + 1) * std::size_t(height);
    const Buffer raw = filtered_rows(std::size_t(width), std::size_t(height), pixels, flip);
    // compressBound always suffices for compress2.
    uLongf packed_size = compressBound(uLong(raw_size));
    const Buffer packed(new std::uint8_t[packed_size]);
    // packed_size goes in as the buffer's capacity and comes out as the compressed length.
    if (compress2(packed.get(), &packed_size, raw.get(), uLong(raw_size), 6) != Z_OK)
        throw std::runtime_error("PNG: zlib failed");

    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::uint8_t> out(kSignature, kSignature + 8);
    // Signature, IHDR (12 bytes of framing and 13 of data), IDAT's framing and data, and IEND.
    out.reserve(8 + 25 + 12 + packed_size + 12);
    std::vector<std::uint8_t> header;
    put_u32be(header, std::uint32_t(width));
    put_u32be(header, std::uint32_t(height));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, filter 0, no interlace
    put_chunk(out, "IHDR", header.data(), header.size());
    put_chunk(out, "IDAT", packed.get(), packed_size);
    put_chunk(out, "IEND", nullptr, 0);
    return out;
}

// The target is replaced only by the final rename, so a failure before it leaves an existing file
// as it was and removes the temporary one.
void write_png(const std::string& path, int width, int height, const std::uint8_t* pixels, bool flip) {
    const std::vector<std::uint8_t> bytes = encode_png(width, height, pixels, flip);
    // Beside the target, so the rename stays on one file system.
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error(failure(path, std::strerror(errno)));
    try {
        write_all(fd, bytes, path);
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    // close can report a write error that was held back, so it is checked before the rename.
    if (::close(fd) != 0) {
        // Saved first because unlink may overwrite errno.
        const int error = errno;
        ::unlink(temp.c_str());
        throw std::runtime_error(failure(path, std::strerror(error)));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        throw std::runtime_error(failure(path, std::strerror(error)));
    }
}

// Both slashes separate parts, and a ".." in any part rejects the name. Other folders are dropped:
// "a/b\c" with ".png" gives c.png in folder.
std::optional<std::filesystem::path> file_in_folder(const std::filesystem::path& folder, std::string_view name,
                                                    std::string_view extension) {
    // System calls end a path at a NUL, which would cut off the extension.
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    std::string_view last;
    for (std::size_t start = 0;;) {
        const std::size_t end = name.find_first_of("/\\", start);
        last = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (last == "..") return std::nullopt;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // Catches an empty name and one ending in a separator, such as "a/".
    if (last.empty() || last == ".") return std::nullopt;
    std::string file(last);
    // Appended, not substituted: "shot.v2" becomes "shot.v2.png".
    file += extension;
    return folder / file;
}

}  // namespace glu
