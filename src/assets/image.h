#pragma once
// Pictures: an image object's header chunk and its 8-bit pixel planes, stored
// raw or packed in an extended-data payload, and their conversion to RGBA.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "data/contents.h"
#include "data/objects_file.h"

namespace qb {

struct Image {
    // Plane numbers. Grey stands in for each colour that has no plane of its
    // own; the second alpha is used only when plane 3 is missing.
    static constexpr std::int32_t kRed = 0, kGreen = 1, kBlue = 2, kAlpha = 3, kGrey = 4,
                                  kOtherAlpha = -1;

    std::string name;
    std::uint32_t format = 0;  // kept, not interpreted
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool mipmapped = true;
    bool detail = false;
    // One byte per pixel, rows top to bottom.
    std::map<std::int32_t, std::vector<std::uint8_t>> planes;

    // width x height pixels of red, green, blue, alpha.
    std::vector<std::uint8_t> rgba() const;
};

// The header chunk at the start of an image object's contents, without planes.
Image read_image_header(const std::vector<std::uint8_t>& contents);

// An image object with its planes. sub_image picks the pixel payload
// (0 is the picture itself).
Image read_image(const ObjectsFile& file, const ObjectInfo& info, std::uint8_t sub_image);

// The picture of an "Image\\AVI" object: the header already read from its
// contents, completed from the AVI file that the contents carry. read_image
// calls it for such objects; this is the one place where AVI pictures enter.
Image read_avi_image(const std::vector<std::uint8_t>& contents, Image header);

}  // namespace qb
