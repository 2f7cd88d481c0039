#pragma once
// A small PNG writer for the screenshot runs: 8-bit RGBA, no interlacing,
// every row unfiltered, one zlib stream. The renderer's own writer replaces it.
#include <cstdint>
#include <filesystem>
#include <span>

namespace app {

// Writes width x height RGBA pixels, top row first, through a temporary file
// renamed into place. False when the file could not be written.
bool write_png_file(const std::filesystem::path& path, int width, int height, std::span<const std::uint8_t> rgba);

}  // namespace app
