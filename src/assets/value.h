#pragma once
// Animated values: constants, curves between two values, math functions over
// other values, and colours (constant, alpha-modulated, or sampled from a
// picture). Read once from value objects or inline chunks, then evaluated,
// often every frame.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assets/image.h"
#include "data/contents.h"
#include "data/objects_file.h"
#include "data/scene.h"

namespace qb {

// Lets the running game override the constant of a value by the object it was
// read from. An empty resolver overrides nothing.
using ValueResolver = std::function<std::optional<float>(const ObjectRef&)>;

struct Interpolation {
    std::string name = "Lerp Type";  // selects the curve at each evaluation
    bool invert = false;
    bool split = false;
    float split_point = 0.5f;
    float parameter = 0.5f;     // shape of "Gamma Type", "Bias Type" and "Gain Type"
    std::vector<float> points;  // control values of "Spline Type"

    // The curve at t, blended between from and to.
    float value(float from, float to, float t) const;
};

struct FloatValue {
    ObjectRef source;  // the value object read; null for inline values
    bool animated = false;
    float constant = 0.0f;
    float from = 0.0f;
    float to = 1.0f;
    float rate = 1.0f;  // anything but exactly 1 makes the curve repeat
    Interpolation interpolation;
    std::int32_t function = -1;  // negative: no math function
    std::array<std::shared_ptr<FloatValue>, 3> operands;

    // Never raises and never allocates. Operands shared within one value
    // are evaluated once per call and time: a function node remembers its
    // last result, so values are evaluated on one thread only.
    float eval(float t, const ValueResolver& resolver) const;

private:
    struct Pass;
    float eval_function(float t, const ValueResolver& resolver, Pass& pass) const;
    float eval_operand(const std::shared_ptr<FloatValue>& operand, float t, float own,
                       const ValueResolver& resolver, Pass& pass) const;

    // The last result of a function node in an evaluation: its pass and time.
    mutable std::uint64_t memo_pass_ = 0;
    mutable std::uint32_t memo_time_ = 0;
    mutable float memo_value_ = 0.0f;
};

struct ColorValue {
    std::array<float, 4> constant{1.0f, 1.0f, 1.0f, 1.0f};  // red, green, blue, alpha
    std::shared_ptr<ColorValue> base;
    std::shared_ptr<FloatValue> modulator;  // scales the alpha of base
    std::shared_ptr<Image> image;           // its first row is sampled

    std::array<float, 4> eval(float t, const ValueResolver& resolver) const;
};

// The value readers never raise for malformed data: they return what they
// read before the fault. Outside callers pass depth 0.
FloatValue read_float_value(const World& world, const ObjectRef& ref, int depth);
ColorValue read_color_value(const World& world, const ObjectRef& ref);

// Inline values inside another object's chunk data; they leave the position
// at the end of their chunk and raise FormatError when it is cut short.
FloatValue read_embedded_float(Contents& contents);
ColorValue read_embedded_color(Contents& contents);

// A stored reference chunk, resolved in file; null when it names nothing.
ObjectRef read_advanced_reference(const World& world, const ObjectsFile& file, Contents& contents);

// The named "Value\\FLOAT" child of ref evaluated at time 0, if any.
std::optional<float> child_float(const World& world, const ObjectRef& ref, const std::string& name);
// The named "Value\\BOOL" child of ref; false when there is none.
bool child_bool(const ObjectRef& ref, const std::string& name);

}  // namespace qb
