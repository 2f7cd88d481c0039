/*
 * Builds a whole PNG image in memory before it touches the disk. Each row is copied behind a
 * filter byte, the rows are deflated by zlib in one call, and put_chunk wraps the result. The
 * bytes go to a temporary file that takes the target's name last, so an earlier failure leaves an
 * existing picture alone.
 */
#include "app/png_file.h"

#include <zlib.h>

#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

namespace app {

namespace {

// Highest byte first, as PNG stores its numbers: 800 (0x320) goes out as 00 00 03 20.
void put_u32be(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}

// A chunk: its length, its type, its data and the CRC of type and data.
void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
    put_u32be(out, std::uint32_t(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, out.data() + start, uInt(out.size() - start));
    put_u32be(out, std::uint32_t(crc));
}

}  // namespace

bool write_png_file(const std::filesystem::path& path, int width, int height, std::span<const std::uint8_t> rgba) {
    if (width <= 0 || height <= 0 || rgba.size() != std::size_t(width) * std::size_t(height) * 4) return false;
    const std::size_t stride = std::size_t(width) * 4;
    std::vector<std::uint8_t> raw;
    // One extra byte per row holds the filter: a 2 x 2 picture takes (8 + 1) * 2 = 18 bytes.
    raw.reserve((stride + 1) * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // filter: none
        raw.insert(raw.end(), rgba.begin() + std::ptrdiff_t(y * stride), rgba.begin() + std::ptrdiff_t((y + 1) * stride));
    }
    // The worst-case size going in; compress2 overwrites it with the real length, which the resize
    // then cuts to.
    uLongf packed_size = compressBound(uLong(raw.size()));
    std::vector<std::uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), uLong(raw.size()), Z_BEST_SPEED) != Z_OK) return false;
    packed.resize(packed_size);

    std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    put_u32be(header, std::uint32_t(width));
    put_u32be(header, std::uint32_t(height));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, no filter set, no interlace
    put_chunk(file, "IHDR", header);
    put_chunk(file, "IDAT", packed);
    put_chunk(file, "IEND", {});

    const std::filesystem::path temporary = path.string() + ".tmp";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    // fclose stands first so that the file is closed even after a short write. It also flushes, so
    // a full disk may show only here.
    if (std::fclose(f) != 0 || !written) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (!error) return true;
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return false;
}

}  // namespace app
