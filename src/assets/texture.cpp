/*
 * Reads the per-face texture coordinates and the corner colours of a texture manager. The two
 * differ in how they treat bad input: read_texture_uvs lets faults reach its caller, whereas
 * read_corner_colours tries one child channel after another through read_channel and gives an
 * empty list if none serves.
 */
#include "assets/texture.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include "assets/data_walk.h"
#include "data/read_faults.h"

namespace qb {

namespace {

// Stored size of one entry: 4 bytes of face index and 3 corners of 2 floats, 4 + 3 * 2 * 4.
constexpr std::uint64_t kFaceUvBytes = 28;

// One data channel; nothing when it is not a usable "ColorRGB" channel.
std::optional<std::vector<CornerColour>> read_channel(const ObjectsFile& file, std::uint32_t index) {
    Contents in{file.object_data(file.objects[index]).contents};
    const ChunkHead head = begin_chunk(in);
    in.skip(in.u32());
    const std::string name = read_trimmed_text(in);
    // Whatever follows the name in its chunk is passed over, so that the next begin_chunk meets
    // the element chunk.
    in.seek(head.end);
    if (name != "ColorRGB") return std::nullopt;

    if (begin_chunk(in).id != 1) return std::nullopt;
    // As signed numbers, stored values of 2^31 and up turn negative and fail the test below.
    const auto stride = std::int32_t(in.u32());
    const auto count = std::int32_t(in.u32());
    // Three bytes of each element are read, so a smaller stride would reach past the last one.
    if (stride < 3 || count < 1) return std::nullopt;
    // bytes() tests the 64-bit product against what remains before anything grows.
    const ByteView elements = in.bytes(std::uint64_t(stride) * std::uint64_t(count));

    std::vector<CornerColour> colours;
    colours.reserve(std::size_t(count));
    for (std::uint64_t i = 0; i < std::uint64_t(count); ++i) {
        // Bytes beyond the third are ignored: with a stride of 4 the second colour starts at byte
        // 4, and bytes 255, 0, 51 give 1, 0, 0.2.
        const std::uint8_t* element = elements.data() + i * std::uint64_t(stride);
        colours.push_back({float(element[0]) / 255.0f, float(element[1]) / 255.0f,
                           float(element[2]) / 255.0f});
    }
    return colours;
}

}  // namespace

std::vector<FaceUv> read_texture_uvs(const ObjectsFile& file, const ObjectInfo& info) {
    const std::optional<ObjectsFile::ExPayload> payload =
        file.ex_payload(file.object_data(info), "ObjExtCon");
    // A missing payload is no fault; it means no coordinates.
    if (!payload) return {};
    Contents in{payload->bytes};
    const ChunkHead head = begin_chunk(in);
    if (head.id != 1)
        throw FormatError("TextureManager: unsupported extended contents version " +
                          std::to_string(head.id));
    const std::uint32_t count = in.u32();
    std::vector<FaceUv> uvs;
    // The stored count is not trusted for memory: if it claims a million entries with 56 bytes
    // left, room for 2 is reserved and the loop fails on the third.
    uvs.reserve(std::min<std::uint64_t>(count, in.remaining() / kFaceUvBytes));
    for (std::uint32_t i = 0; i < count; ++i) {
        FaceUv entry;
        entry.face = in.u32();
        for (auto& corner : entry.uv) {
            corner[0] = in.f32();
            corner[1] = in.f32();
        }
        uvs.push_back(entry);
    }
    in.seek(head.end);
    return uvs;
}

std::vector<CornerColour> read_corner_colours(const ObjectsFile& file, std::uint32_t index) {
    if (index >= file.objects.size()) return {};
    for (std::uint32_t child : valid_children(file, file.objects[index])) {
        if (file.objects[child].class_path != "DataChannel\\UnitFloats") continue;
        try {
            if (auto colours = read_channel(file, child)) return std::move(*colours);
        } catch (const std::exception& e) {
            rethrow_out_of_memory(e);
            // A broken channel is passed over; a later one may serve.
        }
    }
    return {};
}

}  // namespace qb
