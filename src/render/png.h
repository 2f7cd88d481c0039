#pragma once
// The program's PNG writer: RGBA, 8 bits a channel, one IDAT chunk of a
// zlib stream at level 6 with filter None on every row. Snapshots,
// screenshots, captures and texture dumps are written with it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glu {

// The whole file for width x height RGBA pixels (rows of width * 4 bytes,
// back to back). With flip the last row comes first: what GL reads back is
// bottom-up, a PNG is top-down. Raises std::invalid_argument for a negative
// size.
std::vector<std::uint8_t> encode_png(int width, int height, const std::uint8_t* pixels, bool flip);

// Writes encode_png's bytes to path through a temporary file beside it,
// renamed into place, so a failed write never leaves half a picture under
// the name. Raises std::runtime_error "cannot write PATH: REASON" when the
// file cannot be written.
void write_png(const std::string& path, int width, int height, const std::uint8_t* pixels, bool flip);

// The file for a data object's name inside folder: the name's last part
// ('/' and '\\' both separate parts) followed by extension. Nothing when a
// part is "..", the last part is empty or ".", or the name holds a NUL: a
// name from the data never leads a file out of its folder.
std::optional<std::filesystem::path> file_in_folder(const std::filesystem::path& folder, std::string_view name,
                                                    std::string_view extension);

}  // namespace glu
