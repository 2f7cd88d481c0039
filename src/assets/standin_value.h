/*
 * Describes animated numbers and colours as trees of shared nodes. The readers do no reading:
 * read_float_value gives a constant 0, read_color_value opaque white and child_float no value,
 * while the embedded and advanced reference readers raise FormatError.
 */
#pragma once
// Stand-in for the animated value types until their readers land; replaced by
// "assets/value.h" then. Only what this branch uses.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/contents.h"
#include "data/objects_file.h"
#include "data/scene.h"

namespace qb {

// Declaring the type is enough here, because a shared_ptr member may point to an incomplete type.
struct Image;

struct Interpolation {
    std::string name = "Lerp Type";
    bool invert = false;
    bool split = false;
    // Used when split is set: at 0.5, times 0.25 and 0.75 both map to 0.5, so the curve rises and
    // then falls back.
    float split_point = 0.5f;
    float parameter = 0.5f;
    std::vector<float> points;
};

struct FloatValue {
    ObjectRef source;
    bool animated = false;
    float constant = 0;
    float from = 0;
    float to = 1;
    float rate = 1;
    Interpolation interpolation;
    // Negative means that the value has no function and the operands are not used.
    std::int32_t function = -1;
    std::array<std::shared_ptr<FloatValue>, 3> operands;
};

struct ColorValue {
    std::array<float, 4> constant{1, 1, 1, 1};
    std::shared_ptr<ColorValue> base;
    std::shared_ptr<FloatValue> modulator;
    std::shared_ptr<Image> image;
};

inline FloatValue read_float_value(const World&, const ObjectRef&, int) { return {}; }
inline ColorValue read_color_value(const World&, const ObjectRef&) { return {}; }
inline FloatValue read_embedded_float(Contents&) { throw FormatError("stand-in: read_embedded_float"); }
inline ColorValue read_embedded_color(Contents&) { throw FormatError("stand-in: read_embedded_color"); }
inline ObjectRef read_advanced_reference(const World&, const ObjectsFile&, Contents&) {
    throw FormatError("stand-in: read_advanced_reference");
}
inline std::optional<float> child_float(const World&, const ObjectRef&, const std::string&) {
    return std::nullopt;
}

}  // namespace qb
