/*
 * Serialises a camera lens into one version-tagged chunk.
 */
#include "testkit/camera_builders.h"

#include "data/contents.h"
#include "testkit/objects_builder.h"

namespace testkit {

std::vector<std::uint8_t> CameraLensRecord::bytes() const {
    qb::ContentsWriter body;
    // An empty block still writes its zero length, so version 4 starts with four zero bytes.
    if (version > 2) {
        body.u32(std::uint32_t(block.size()));
        body.data.insert(body.data.end(), block.begin(), block.end());
    }
    body.f32(field_of_view);
    if (version != 3) {
        body.f32(near);
        body.f32(far);
    }
    return chunk(version, body.data);
}

}  // namespace testkit
