/*
 * Reads pictures into separate byte planes keyed by plane number, and joins them into RGBA on
 * request. read_image parses the header first, then either decodes the first video frame or
 * unpacks a payload of plane records. The main image takes its plane size from the header, while a
 * sub-image has its size worked out from the length of its data. Images without pixel data come
 * back with the header fields alone, and malformed data raises.
 */
#include "assets/image.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "assets/avi.h"
#include "assets/data_walk.h"
#include "data/byte_order.h"

namespace qb {

namespace {

constexpr std::int32_t kMaxSide = 8192;
constexpr int kMaxInferredPlanes = 8;

std::int32_t read_plane_number(const Bytes& pixels, std::uint64_t offset) {
    return std::int32_t(load_le32(pixels.data() + offset));
}

// A sub-image's header does not give its size: find the number of planes
// (1 to 8) whose records, each a plane number and n bytes, and a terminator
// fill the data exactly.
std::optional<std::uint64_t> infer_plane_size(const Bytes& pixels) {
    const std::uint64_t length = pixels.size();
    for (std::uint64_t count = 1; count <= kMaxInferredPlanes; ++count) {
        const std::uint64_t overhead = 4 + 4 * count;
        // The length is unsigned, so it must be compared before the subtraction, which would
        // otherwise wrap to a huge size.
        if (length < overhead || (length - overhead) % count != 0) continue;
        const std::uint64_t n = (length - overhead) / count;
        bool fits = true;
        for (std::uint64_t k = 0; k < count && fits; ++k)
            fits = read_plane_number(pixels, k * (n + 4)) >= 0;
        if (fits && read_plane_number(pixels, count * (n + 4)) < 0) return n;
    }
    return std::nullopt;
}

// 1 to 8 planes inferred from the data: a square picture when n is a square,
// otherwise one row.
void size_sub_image(Image& image, std::uint64_t n) {
    // Keeps the cast to a signed 32-bit width in range when the picture becomes one row.
    if (n > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
        throw FormatError("Image: implausible size");
    // The rounded root is only a guess; the integer product decides. 64 bytes give 8 x 8, while 60
    // bytes give 60 x 1.
    const auto side = std::uint64_t(std::llround(std::sqrt(double(n))));
    if (side * side == n) {
        image.width = image.height = std::int32_t(side);
        return;
    }
    image.width = std::int32_t(n);
    image.height = 1;
}

// A first byte below 2 means the rest is stored raw; otherwise a 32-bit length and a compressed
// block of that length follow.
Bytes pixel_data(const Bytes& payload) {
    Contents in{payload};
    const std::uint8_t mark = in.u8();
    if (mark < 2) return Bytes(payload.begin() + 1, payload.end());
    const std::uint32_t length = in.u32();
    return Contents::decompress(in.bytes(length));
}

// Each record is a plane number and plane_size bytes, and a negative number ends the list. A plane
// number that occurs twice keeps the later bytes.
void read_planes(const Bytes& pixels, std::uint64_t plane_size, Image& image) {
    Contents in{pixels};
    for (;;) {
        const auto plane = std::int32_t(in.u32());
        if (plane < 0) return;
        // bytes() checks the size against what remains before anything is copied.
        const ByteView bytes = in.bytes(plane_size);
        image.planes[plane].assign(bytes.begin(), bytes.end());
    }
}

}  // namespace

Image read_image_header(const std::vector<std::uint8_t>& contents) {
    Contents in{contents};
    Image image;
    const ChunkHead head = begin_chunk(in);
    image.name = read_trimmed_text(in);
    if (head.id <= 2)
        throw FormatError("Image: unsupported QB_CImage version " + std::to_string(head.id));
    image.format = in.u32();
    image.width = std::int32_t(in.u32());
    image.height = std::int32_t(in.u32());
    // The flag is optional: it is read only when the chunk's body has not ended yet.
    if (in.pos < head.end) image.mipmapped = in.u8() != 0;
    // Five bytes are needed, four for the float, which is read only to step over it, and one for
    // the flag. Version 3 never takes this branch.
    if (head.id != 3 && head.end >= in.pos + 5) {
        in.f32();
        image.detail = in.u8() != 0;
    }
    in.seek(head.end);
    // A negative height is as implausible as a negative width.
    if (image.width < 0 || image.height < 0 || image.width > kMaxSide || image.height > kMaxSide)
        throw FormatError("Image: implausible size");
    return image;
}

// An AVI object's main picture comes from its own contents. Its sub-images, like all pictures of
// other classes, come from a payload.
Image read_image(const ObjectsFile& file, const ObjectInfo& info, std::uint8_t sub_image) {
    const ObjectsFile::ObjectData& data = file.object_data(info);
    Image image = read_image_header(data.contents);
    if (info.class_path == "Image\\AVI" && sub_image == 0)
        return read_avi_image(data.contents, std::move(image));

    // The brace list makes a two-character string that keeps its zero bytes: sub-image 3 is named
    // by the bytes 0 and 3.
    const std::string payload_name{char(0), char(sub_image)};
    const std::optional<ObjectsFile::ExPayload> payload = file.ex_payload(data, payload_name);
    if (!payload) return image;
    // The header check caps both sides at 8192, so the product is at most 2^26 and cannot wrap to
    // zero.
    if (sub_image == 0 && std::uint32_t(image.width) * std::uint32_t(image.height) == 0)
        return image;

    const Bytes pixels = pixel_data(payload->bytes);
    std::uint64_t plane_size = std::uint64_t(image.width) * std::uint64_t(image.height);
    if (sub_image != 0) {
        // Eight bytes hold just one plane number and the terminator, with no pixels between them.
        if (pixels.size() <= 8) return image;
        const std::optional<std::uint64_t> n = infer_plane_size(pixels);
        if (!n) throw FormatError("Image: cannot infer sub-image layout");
        size_sub_image(image, *n);
        plane_size = *n;
    }
    read_planes(pixels, plane_size, image);
    return image;
}

// The video's size replaces the header's even when no frame could be decoded; the other header
// fields stay.
Image read_avi_image(const std::vector<std::uint8_t>& contents, Image header) {
    const AviVideo video = decode_avi(avi_of_image(contents), 1);
    header.width = std::int32_t(video.width);
    header.height = video.height;
    if (video.frames.empty()) return header;

    // Only the first picture is made; the renderer plays the others itself.
    const std::vector<std::uint8_t>& rgb = video.frames.front();
    const std::size_t pixels = rgb.size() / 3;
    for (std::int32_t plane = Image::kRed; plane <= Image::kBlue; ++plane) {
        std::vector<std::uint8_t>& out = header.planes[plane];
        out.resize(pixels);
        // The plane number doubles as the byte offset within a pixel, so kRed to kBlue must be 0,
        // 1 and 2 in the decoder's order.
        for (std::size_t k = 0; k < pixels; ++k) out[k] = rgb[3 * k + std::size_t(plane)];
    }
    return header;
}

std::vector<std::uint8_t> Image::rgba() const {
    // Multiplying in 64 bits avoids overflow, and a negative product gives an empty result.
    const std::int64_t signed_pixels = std::int64_t(width) * std::int64_t(height);
    const auto pixels = std::size_t(signed_pixels > 0 ? signed_pixels : 0);
    // Filling with 255 makes pixels opaque when there is no usable alpha plane.
    std::vector<std::uint8_t> out(4 * pixels, 255);

    // A plane counts when it exists and is long enough; a fallback is taken
    // only when the plane does not exist at all.
    auto source = [&](std::int32_t plane, std::int32_t fallback) -> const std::uint8_t* {
        auto it = planes.find(plane);
        if (it == planes.end()) it = planes.find(fallback);
        if (it == planes.end() || it->second.size() < pixels) return nullptr;
        return it->second.data();
    };
    const std::uint8_t* colour[3] = {source(kRed, kGrey), source(kGreen, kGrey),
                                     source(kBlue, kGrey)};
    const std::uint8_t* alpha = source(kAlpha, kOtherAlpha);
    for (std::size_t k = 0; k < pixels; ++k) {
        // A grey plane fills every colour whose own plane is absent. A colour plane that is too
        // short gives 0 instead, even if grey exists.
        for (std::size_t c = 0; c < 3; ++c) out[4 * k + c] = colour[c] ? colour[c][k] : 0;
        if (alpha) out[4 * k + 3] = alpha[k];
    }
    return out;
}

}  // namespace qb
