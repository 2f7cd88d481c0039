#pragma once
// A camera's lens as the game view reads it: the data of a "Camera" object,
// one chunk whose id is the record version. Above version 2 a length-prefixed
// block comes first; version 3 ends after the field of view.
//
//   b.add("Lens", "Camera").contents(testkit::CameraLensRecord{.field_of_view = 60}.bytes());
#include <cstdint>
#include <vector>

namespace testkit {

struct CameraLensRecord {
    std::uint8_t version = 4;
    std::vector<std::uint8_t> block{};  // the skipped block's bytes, versions 3 and up
    float field_of_view = 60.0f;
    float near = 10.0f;
    float far = 100000.0f;
    std::vector<std::uint8_t> bytes() const;
};

}  // namespace testkit
